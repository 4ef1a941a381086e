#include "tools/rmdemux/sheet_tiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "rm/fourcc.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

namespace {

// The codec data libavcodec takes starts behind the 26-byte video format record.
constexpr std::size_t kFormatRecordSize = 26;

struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

AVCodecID DecoderFor(uint32_t fourcc) {
    if (fourcc == rmvb::FourCC("RV10")) return AV_CODEC_ID_RV10;
    if (fourcc == rmvb::FourCC("RV20")) return AV_CODEC_ID_RV20;
    if (fourcc == rmvb::FourCC("RV30")) return AV_CODEC_ID_RV30;
    if (fourcc == rmvb::FourCC("RV40") || fourcc == rmvb::FourCC("RV41")) return AV_CODEC_ID_RV40;
    return AV_CODEC_ID_NONE;
}

std::string AvErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// A keyframe decoded on its own by a decoder opened for it alone, so that no earlier
// picture can leak into it; the frame is flushed out of a decoder that holds frames back.
SheetTile DecodeKeyframe(const StreamEntry& video, const std::vector<uint8_t>& record, const UnitView& unit) {
    SheetTile tile;
    tile.time = unit.time;
    const AVCodec* codec = avcodec_find_decoder(DecoderFor(video.info->fourcc));
    if (codec == nullptr) {
        tile.problem = "no decoder";
        return tile;
    }
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!context || !packet || !frame) throw std::bad_alloc();
    if (record.size() > kFormatRecordSize) {
        const std::size_t size = record.size() - kFormatRecordSize;
        auto* extra = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extra == nullptr) throw std::bad_alloc();
        std::memcpy(extra, record.data() + kFormatRecordSize, size);
        context->extradata = extra;  // freed with the context
        context->extradata_size = static_cast<int>(size);
    }
    // The size the codec header declares, as FFmpeg's reader of the file gives it.
    if (record.size() >= 16) {
        context->width = (record[12] << 8) | record[13];
        context->height = (record[14] << 8) | record[15];
    }
    context->thread_count = 1;
    int status = avcodec_open2(context.get(), codec, nullptr);
    if (status < 0) {
        tile.problem = "decoder refused the stream: " + AvErrorText(status);
        return tile;
    }
    if (unit.bytes.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        tile.problem = "keyframe too large";
        return tile;
    }
    if (av_new_packet(packet.get(), static_cast<int>(unit.bytes.size())) < 0) throw std::bad_alloc();
    std::copy(unit.bytes.begin(), unit.bytes.end(), packet->data);
    packet->flags = AV_PKT_FLAG_KEY;
    status = avcodec_send_packet(context.get(), packet.get());
    if (status < 0) {
        tile.problem = AvErrorText(status);
        return tile;
    }
    status = avcodec_receive_frame(context.get(), frame.get());
    if (status == AVERROR(EAGAIN)) {
        avcodec_send_packet(context.get(), nullptr);
        status = avcodec_receive_frame(context.get(), frame.get());
    }
    if (status < 0) {
        tile.problem = AvErrorText(status);
        return tile;
    }
    tile.picture = std::move(frame);
    return tile;
}

}  // namespace

bool CanDecode(const StreamEntry& video) {
    // Damage is reported per tile in the tool's words; libavcodec's own lines would only repeat it.
    av_log_set_level(AV_LOG_QUIET);
    return video.video && avcodec_find_decoder(DecoderFor(video.info->fourcc)) != nullptr;
}

std::vector<int64_t> PickKeyframes(UnitSource& source, const StreamEntry& video, double duration, uint32_t count) {
    const double span = std::max(duration, 0.0) * static_cast<double>(kUnitsPerSecond);
    std::set<int64_t> taken;
    // From the start to the end inclusive, so that the first and the last keyframe are shown.
    const double steps = count > 1 ? count - 1 : 1;
    for (uint32_t i = 0; i < count; ++i) {
        const auto target = static_cast<int64_t>(span * i / steps);
        const int64_t next_target = i + 1 < count ? static_cast<int64_t>(span * (i + 1) / steps) : INT64_MAX;
        source.Seek(target, video.number());
        UnitView unit;
        // The seek lands on a keyframe. Where it does not (damage), the search for one goes
        // no further than the next time, whose own seek covers what lies beyond.
        while (source.Next(unit, video.number())) {
            if (unit.keyframe) {
                taken.insert(unit.time);
                break;
            }
            if (unit.time >= next_target) break;
        }
    }
    return {taken.begin(), taken.end()};
}

SheetTile DecodeKeyframeAt(UnitSource& source, const StreamEntry& video, int64_t time) {
    const std::vector<uint8_t> record = source.ExtraData(video.number());
    source.Seek(time, video.number());
    UnitView unit;
    while (source.Next(unit, video.number()) && unit.time <= time) {
        if (unit.keyframe && unit.time == time) return DecodeKeyframe(video, record, unit);
    }
    SheetTile tile;
    tile.time = time;
    tile.problem = "keyframe not found again";
    return tile;
}

}  // namespace rmdemux
