#include "demux/demuxer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "demux/aac_splitter.h"
#include "demux/media_time.h"
#include "rm/codec_records.h"
#include "rm/fourcc.h"

namespace rmvb {

namespace {

constexpr uint32_t kDefaultMaxPacketSize = 0x100000;
// A RealVideo frame spans several packets: the host's buffer is made for this many of the
// largest a stream declares.
constexpr uint32_t kPacketsPerBuffer = 16;
// A frame rate of at most 1 fps (16.16 fixed point) in the codec record is taken as unset.
constexpr uint32_t kLowestFrameRate = 0x10000;
constexpr double kUnsetFrameRate = 25.0;
// Zero bytes that damaged frames may hand out: a few times the file, plus a constant that
// leaves room for the gaps of a small damaged file. Tied to the file alone, so that a
// small file declaring a huge packet buffer gets no more than any other small file.
constexpr uint64_t kZeroFillPerFileByte = 4;
constexpr uint64_t kZeroFillBase = uint64_t{1} << 20;

// Copies a NUL-terminated UTF-16 text into a field of capacity code units, NUL included.
void CopyText(uint16_t* field, size_t capacity, const uint16_t* text) {
    size_t i = 0;
    for (; i + 1 < capacity && text[i] != 0; ++i) field[i] = text[i];
    field[i] = 0;
}

// "%c%c%c%c Video": each FourCC byte becomes one code unit, a zero byte ends the text.
void WriteStreamName(StreamInfo& info, const char* kind_word) {
    uint16_t text[16] = {};
    size_t n = 0;
    for (int i = 0; i < 4; ++i) text[n++] = static_cast<uint8_t>(info.fourcc >> (8 * i));
    text[n++] = ' ';
    for (const char* c = kind_word; *c != 0; ++c) text[n++] = static_cast<uint8_t>(*c);
    text[n] = 0;
    std::memcpy(info.name, text, sizeof(uint16_t) * (n + 1));
    CopyText(info.name2, std::size(info.name2), text);
}

// A stream of a file whose packets are read to its end lasts as long as the file.
double StreamSeconds(const StreamHeader& header, std::optional<double> file_seconds) {
    return file_seconds ? *file_seconds : header.duration / 1000.0;
}

void DescribeVideo(ProgramInfo* program, const StreamHeader& header, std::optional<double> file_seconds) {
    StreamInfo* info = MFIAddStream(program, static_cast<int32_t>(rmvb_abi::kStreamKindVideo), header.stream_number, 0);
    const RealVideoFormat format = ReadRealVideoFormat(header.type_specific_data);
    info->duration = StreamSeconds(header, file_seconds);
    info->fourcc = format.subtype;
    info->bit_rate = header.avg_bit_rate;
    info->width = format.width;
    info->height = format.height;
    info->frame_rate = format.frame_rate <= kLowestFrameRate ? kUnsetFrameRate : format.frame_rate / 65536.0;
    const double frames = info->frame_rate * info->duration + 0.5;
    info->frame_count = frames >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(frames);
    if (header.probed_width != 0 && header.probed_height != 0 && header.probed_width <= format.width &&
        header.probed_height <= format.height) {
        info->width = header.probed_width;
        info->height = header.probed_height;
        info->declared_width = format.width;
        info->declared_height = format.height;
    }
    WriteStreamName(*info, "Video");
}

// False when the stream's format is not supported: its record is erased again. An AAC
// stream's extra data becomes its AudioSpecificConfig.
bool DescribeAudio(ProgramInfo* program, StreamHeader& header, std::optional<double> file_seconds) {
    StreamInfo* info = MFIAddStream(program, static_cast<int32_t>(rmvb_abi::kStreamKindAudio), header.stream_number, 0);
    info->duration = StreamSeconds(header, file_seconds);
    info->bit_rate = header.avg_bit_rate;
    const RealAudioFormat format = ReadRealAudioFormat(header.type_specific_data);
    if (!format.supported()) {
        MFIEraseStream(program, static_cast<int32_t>(info->kind), static_cast<int32_t>(info->stream_number));
        return false;
    }
    info->channels = format.channels;
    info->sample_rate = format.sample_rate;
    info->frame_size = format.frame_size;
    info->bits_per_sample = format.sample_size == 0 ? 16u : format.sample_size;
    const uint32_t bits = info->bits_per_sample * info->sample_rate * info->channels;
    info->bytes_per_second = static_cast<int32_t>(bits) / 8;
    info->audio_duration = info->duration;

    const uint32_t codec = format.codec_fourcc;
    if (codec == FourCC("DNET")) {
        info->fourcc = FourCC("AC3 ");
    } else if (codec == FourCC("RAAC") || codec == FourCC("RACP")) {
        info->fourcc = codec;
        ByteArray& data = header.type_specific_data;
        const AacCodecData aac = ReadAacCodecData(data, format.codec_data_offset);
        if (aac.has_config) {
            if (aac.config_size > 0) std::memmove(data.data(), data.data() + aac.config_offset, aac.config_size);
            data.SetCount(aac.config_size);  // never grows the array
        } else {
            data.SetCount(2);
            BuildAacConfig(static_cast<int32_t>(info->sample_rate), info->channels, data.data());
        }
    } else {
        info->fourcc = codec;
    }
    WriteStreamName(*info, "Audio");
    return true;
}

StreamBranch BranchOf(uint32_t codec) {
    if (codec == FourCC("AC3 ")) return StreamBranch::kAc3;
    if ((codec & 0xFFFFu) == (FourCC("RV\0\0") & 0xFFFFu)) return StreamBranch::kVideo;
    if (codec == FourCC("RAAC") || codec == FourCC("RACP")) return StreamBranch::kAac;
    return StreamBranch::kPassThrough;
}

}  // namespace

bool RMVBDemuxer::Open(uint32_t fourcc, const uint16_t* name, const HostIo& io) {
    // What a failed open keeps stays observable: the default buffer size, and the file
    // once it could be read.
    Status status = Status::kOk;
    auto file = std::make_unique<CRealMediaFile>(&io, status);
    if (IsError(status)) {
        max_packet_size_hint_ = kDefaultMaxPacketSize;
        return false;
    }

    const bool read_to_end = ReadsToEnd(file->data_chunks);
    auto reader = std::make_unique<ByteSourceReader>(*file);
    auto walker = std::make_unique<PacketWalker>(*file, *reader);
    TimeSpan span{0, MsToTime(file->properties.duration)};
    if (const auto scanned = ScanIndex(*file, *walker)) span = *scanned;

    std::unique_ptr<MediaFileInfo, MediaInfoRelease> media_info(MFICreate());
    if (media_info == nullptr) {
        // Without a description nothing is read, but seeking works on the file.
        max_packet_size_hint_ = kDefaultMaxPacketSize;
        AdoptFile(std::move(file), std::move(reader), std::move(walker), span);
        return false;
    }
    media_info->fourcc = fourcc;
    CopyText(media_info->name, std::size(media_info->name), name);
    CopyText(media_info->name2, std::size(media_info->name2), name);
    MFIAddProgram(media_info.get(), 1, 1);
    ProgramInfo* program = media_info->program;
    const double seconds = static_cast<double>(span.duration) / kTimeUnitsPerSecond;
    media_info->duration = seconds;
    program->duration = seconds;

    const std::optional<double> file_seconds = read_to_end ? std::optional<double>(seconds) : std::nullopt;
    uint32_t max_packet_size = kDefaultMaxPacketSize;
    // The header of each described stream number (the last one, should several share it).
    std::map<uint32_t, StreamHeader*> headers;
    for (const auto& header : file->streams) {
        const uint32_t wanted = header->max_packet_size * kPacketsPerBuffer;
        if (wanted > max_packet_size) max_packet_size = wanted;
        if (header->mime_type == kRealVideoMime) {
            DescribeVideo(program, *header, file_seconds);
            headers[header->stream_number] = header.get();
        } else if (header->mime_type == kRealAudioMime) {
            if (DescribeAudio(program, *header, file_seconds)) headers[header->stream_number] = header.get();
        }
    }
    // A crafted header must not make the host allocate gigabytes.
    if (max_packet_size > kMaxPacketSizeCap) max_packet_size = kMaxPacketSizeCap;

    // The host library may move its records while streams are added: they are taken once
    // all are in (the last one, should several share a number).
    std::map<uint32_t, StreamInfo*> infos;
    for (int32_t i = 0; i < program->stream_count_a; ++i) {
        infos[program->streams_a[i].stream_number] = &program->streams_a[i];
    }
    for (int32_t i = 0; i < program->stream_count_b; ++i) {
        infos[program->streams_b[i].stream_number] = &program->streams_b[i];
    }

    // One record per stream number of either map, in number order.
    std::vector<StreamState> streams;
    auto header = headers.begin();
    auto info = infos.begin();
    while (header != headers.end() || info != infos.end()) {
        const uint32_t number = info == infos.end() || (header != headers.end() && header->first < info->first)
                                    ? header->first
                                    : info->first;
        StreamState& stream = streams.emplace_back();
        stream.stream_number = number;
        if (header != headers.end() && header->first == number) stream.header = (header++)->second;
        if (info != infos.end() && info->first == number) {
            stream.info = (info++)->second;
            stream.branch = BranchOf(stream.info->fourcc);
        }
    }

    AdoptFile(std::move(file), std::move(reader), std::move(walker), span);
    media_info_ = std::move(media_info);
    streams_ = std::move(streams);
    max_packet_size_hint_ = max_packet_size;
    // Room for the gaps of damaged frames in any real file, and a bound for crafted ones.
    video_frames_ = VideoFrameAssembler(
        max_packet_size, kZeroFillBase + kZeroFillPerFileByte * static_cast<uint64_t>(file_->GetLength()));
    return true;
}

void RMVBDemuxer::AdoptFile(std::unique_ptr<CRealMediaFile> file, std::unique_ptr<ByteSourceReader> reader,
                            std::unique_ptr<PacketWalker> walker, TimeSpan span) {
    file_ = std::move(file);
    reader_ = std::move(reader);
    walker_ = std::move(walker);
    start_time_ = span.start;
    duration_ = span.duration;
    PlaceCursorAtBeginning();
}

ExtraData* RMVBDemuxer::GetExtraData(uint32_t stream) const {
    const StreamState* found = FindStream(stream);
    if (found == nullptr || found->header == nullptr) return nullptr;
    const ByteArray& data = found->header->type_specific_data;
    if (data.count() == 0) return nullptr;
    ExtraData* extra = MallocExtraData();
    if (extra == nullptr) return nullptr;
    extra->data = VxMalloc(data.count());
    // Without a buffer the host still owns the record: hand it over empty.
    extra->size = extra->data != nullptr ? data.count() : 0;
    if (extra->data != nullptr) std::memcpy(extra->data, data.data(), data.count());
    return extra;
}

StreamState* RMVBDemuxer::FindStream(uint32_t stream_number) {
    return const_cast<StreamState*>(std::as_const(*this).FindStream(stream_number));
}

const StreamState* RMVBDemuxer::FindStream(uint32_t stream_number) const {
    const auto found = std::lower_bound(streams_.begin(), streams_.end(), stream_number,
                                        [](const StreamState& s, uint32_t n) { return s.stream_number < n; });
    return found != streams_.end() && found->stream_number == stream_number ? &*found : nullptr;
}

void RMVBDemuxer::PlaceCursorAtBeginning() {
    if (walker_) walker_->Rewind();
}

void RMVBDemuxer::DiscardReadingState() {
    for (StreamState& stream : streams_) {
        stream.queue.Clear();
        stream.queue_listed = false;
        stream.assembly.Reset();
    }
    serving_order_.clear();
}

}  // namespace rmvb
