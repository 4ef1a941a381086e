/*
 * Turns the description of one stream into a StreamPlan: caps for a source pad, or null caps and a
 * refusal text. PlanStream picks the video or the audio path. Video depends on the FourCC alone,
 * with the extra data adding optional fields. AC3, RAAC and RACP are also settled by FourCC, while
 * other audio must first yield a readable layout, since frame sizes, codec data and reordering
 * come from it. Nothing is kept between calls.
 */
#include "gst/stream_caps.h"

#include <cmath>
#include <numeric>

#include "host/realaudio_layout.h"

namespace rmvbgst {

namespace {

// The fixed fields of the video header before the bytes RealVideo decoders take:
// size, "VIDO", FourCC, width, height, bits per pixel, an unknown word, the frame rate.
constexpr size_t kVideoFixedFields = 26;

// The caller must make sure that four bytes exist at `at`. Each byte is widened before the shift,
// because a byte of 0x80 or more shifted by 24 would overflow a signed int.
uint32_t BigEndian32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
}

// Copies the bytes, so the buffer stays valid after the plug-in's extra data is gone. The caller
// owns the reference.
GstBuffer* BufferOf(std::span<const uint8_t> bytes) { return gst_buffer_new_memdup(bytes.data(), bytes.size()); }

void SetCodecData(GstCaps* caps, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    GstBuffer* buffer = BufferOf(bytes);
    gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, buffer, nullptr);
    // The caps hold their own reference by now; this drops the one from BufferOf, which would leak
    // otherwise.
    gst_buffer_unref(buffer);
}

// The header stores the rate in 16.16 fixed point; the plug-in gives it as a double.
void SetFrameRate(GstCaps* caps, double rate) {
    // An unusable rate leaves the field out and the stream is still planned. The upper bound also
    // keeps the numerator within a gint: 1000 * 65536 is 65,536,000.
    if (!std::isfinite(rate) || rate <= 0 || rate > 1000) return;
    int64_t numerator = std::llround(rate * 65536.0);
    int64_t denominator = 65536;
    // Reduces the fraction: 12.5 gives 819200/65536, the divisor is 32768, and the caps say 25/2.
    const int64_t divisor = std::gcd(numerator, denominator);
    if (divisor > 0) {
        numerator /= divisor;
        denominator /= divisor;
    }
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, static_cast<gint>(numerator),
                        static_cast<gint>(denominator), nullptr);
}

StreamPlan PlanVideo(const StreamInfo& info, std::span<const uint8_t> extra) {
    StreamPlan plan;
    plan.video = true;
    plan.realvideo = rmhost::RealVideoVersionOf(info.fourcc);
    int version = 0;
    switch (plan.realvideo) {
        case rmhost::RealVideoVersion::kRv10: version = 1; break;
        case rmhost::RealVideoVersion::kRv20: version = 2; break;
        case rmhost::RealVideoVersion::kRv30: version = 3; break;
        case rmhost::RealVideoVersion::kRv40: version = 4; break;
        case rmhost::RealVideoVersion::kOther: break;
    }
    // Version 0 stands for kOther. Returning before any caps exist leaves plan.caps null, which is
    // what denies the stream a pad.
    if (version == 0) {
        plan.refusal = "video codec " + FourCCText(info.fourcc) + " is not supported";
        return plan;
    }
    GstCaps* caps = gst_caps_new_simple("video/x-pn-realvideo", "rmversion", G_TYPE_INT, version, "width", G_TYPE_INT,
                                        static_cast<gint>(info.width), "height", G_TYPE_INT,
                                        static_cast<gint>(info.height), nullptr);
    SetFrameRate(caps, info.frame_rate);
    // Both words must be present: subformat at bytes 26 to 29, format at 30 to 33, so 34 bytes at
    // least. With less, the caps go out without these fields and without codec_data.
    if (extra.size() >= kVideoFixedFields + 8) {
        gst_caps_set_simple(caps, "format", G_TYPE_INT, static_cast<gint>(BigEndian32(extra, kVideoFixedFields + 4)),
                            "subformat", G_TYPE_INT, static_cast<gint>(BigEndian32(extra, kVideoFixedFields)), nullptr);
        // The codec data starts at the subformat word, so it repeats both words read above.
        SetCodecData(caps, extra.subspan(kVideoFixedFields));
    }
    plan.caps.reset(caps);
    return plan;
}

StreamPlan PlanAudio(const StreamInfo& info, std::span<const uint8_t> extra) {
    StreamPlan plan;
    const std::string codec = FourCCText(info.fourcc);
    const auto rate = static_cast<gint>(info.sample_rate);
    const auto channels = static_cast<gint>(info.channels);
    // The FourCC text is always four characters, hence the trailing blank in the comparison.
    if (codec == "AC3 ") {
        plan.caps.reset(
            gst_caps_new_simple("audio/x-ac3", "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels, nullptr));
        return plan;
    }
    if (codec == "RAAC" || codec == "RACP") {
        GstCaps* caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format", G_TYPE_STRING,
                                            "raw", "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels, nullptr);
        SetCodecData(caps, extra);
        plan.caps.reset(caps);
        return plan;
    }
    // Read only after the codecs above have returned, so a missing header cannot refuse them.
    const std::optional<rmhost::RealAudioLayout> layout = rmhost::ReadRealAudioLayout(extra);
    if (!layout) {
        plan.refusal = "audio codec " + codec + " has no readable codec header";
        return plan;
    }
    const char* media = "audio/x-pn-realaudio";
    // Stays 0 for ATRC alone, which then gets block_align below in place of raversion.
    int version = 0;
    if (codec == "COOK") {
        version = 8;
    } else if (codec == "ATRC") {
        media = "audio/x-vnd.sony.atrac3";
    } else if (codec == "28_8") {
        version = 2;
    } else if (codec == "LPCJ") {
        version = 1;
    } else {
        // sipr's stored order is its own; without a decode proving a reordering, its
        // stream is left out rather than handed to a decoder in the wrong order.
        plan.refusal = "audio codec " + codec + " is not supported";
        return plan;
    }
    const bool genr = layout->interleaver == rmhost::kInterleaverGenr;
    // The same choice as in SuperBlockReorder::For, so leaf_size matches the length of the frames
    // the reordering hands out.
    const uint32_t leaf = genr ? layout->sub_packet_size : layout->coded_frame_size;
    GstCaps* caps = gst_caps_new_simple(
        media, "flavor", G_TYPE_INT, static_cast<gint>(layout->flavor), "rate", G_TYPE_INT, rate, "channels",
        G_TYPE_INT, channels, "width", G_TYPE_INT,
        static_cast<gint>(layout->sample_size == 0 ? 16 : layout->sample_size), "leaf_size", G_TYPE_INT,
        static_cast<gint>(leaf), "packet_size", G_TYPE_INT, static_cast<gint>(layout->frame_size), "height", G_TYPE_INT,
        static_cast<gint>(layout->height), "bitrate", G_TYPE_INT, static_cast<gint>(info.bit_rate), nullptr);
    if (version != 0) gst_caps_set_simple(caps, "raversion", G_TYPE_INT, version, nullptr);
    // The ATRAC3 decoder reads the frame size from block_align.
    if (version == 0) gst_caps_set_simple(caps, "block_align", G_TYPE_INT, static_cast<gint>(leaf), nullptr);
    SetCodecData(caps, extra.subspan(layout->codec_data_offset, layout->codec_data_size));
    plan.caps.reset(caps);
    plan.reorder = SuperBlockReorder::For(*layout);
    // A null reorder is fine for Int0 or no interleaver, whose packets pass as stored. For others
    // it means an unknown interleaver or a geometry that For rejected, so the caps already built
    // are withdrawn.
    if (!plan.reorder && layout->interleaver != rmhost::kInterleaverInt0 && layout->interleaver != 0) {
        plan.caps.reset();
        plan.refusal = "audio codec " + codec + " has an interleaving that is not supported";
    }
    return plan;
}

}  // namespace

// The first character is the lowest byte: 0x30345652 gives 52 56 34 30, "RV40".
std::string FourCCText(uint32_t fourcc) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += static_cast<char>((fourcc >> (8 * i)) & 0xFFu);
    return text;
}

StreamPlan PlanStream(const StreamInfo& info, bool video, std::span<const uint8_t> extra) {
    return video ? PlanVideo(info, extra) : PlanAudio(info, extra);
}

}  // namespace rmvbgst
