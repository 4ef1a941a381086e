#include "demux/demuxer.h"

#include <cstring>

#include "rm/codec_records.h"
#include "rm/fourcc.h"

namespace rmvb {

namespace {

constexpr uint32_t kDefaultMaxPacketSize = 0x100000;
constexpr double kTimeUnitsPerSecond = 10000000.0;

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

}  // namespace

void FrameAssembly::Reset() {
    frame_time = 0;
    frame_keyframe = false;
    merged = false;
    oversized = false;
    slice_offsets.clear();
    covered = 0;
    extent = 0;
    start = 0;
    table_room = 0;
}

RMVBDemuxer::RMVBDemuxer(uint32_t tag) : tag_(tag) {}

RMVBDemuxer::~RMVBDemuxer() {
    Close();
    stream_queues_.clear();
    queue_by_stream_.clear();
    info_by_stream_.clear();
    header_by_stream_.clear();
    file_.reset();
    assemblies_.clear();
}

void RMVBDemuxer::Close() {
    stream_queues_.clear();
    queue_by_stream_.clear();
    spare_stores_.clear();
    for (auto& [stream, assembly] : assemblies_) assembly.Reset();
    io_copy_.reset();
    routes_.clear();
    last_route_ = nullptr;
    last_route_stream_ = UINT32_MAX;
    if (media_info_ != nullptr) MFIRelease(media_info_);
    media_info_ = nullptr;
    read_to_end_ = false;
}

int32_t RMVBDemuxer::Open(uint32_t fourcc, const uint16_t* name, const HostIo& io) {
    Close();

    io_copy_ = std::make_unique<HostIo>(io);
    max_packet_size_hint_ = kDefaultMaxPacketSize;

    file_.reset();
    packets_before_chunk_.clear();
    header_by_stream_.clear();
    info_by_stream_.clear();
    assemblies_.clear();

    int32_t status = 0;
    auto file = std::make_unique<CRealMediaFile>(io_copy_.get(), status);
    if (status < 0) return 0;
    file_ = std::move(file);

    start_time_ = 0;
    duration_ = static_cast<int64_t>(uint64_t{file_->properties.duration} * 10000u);
    read_to_end_ = file_->data_chunks.size() == 1 && file_->data_chunks.front().packet_count == 0;
    ScanIndex();
    PlaceCursorAtBeginning();

    media_info_ = MFICreate();
    if (media_info_ == nullptr) return 0;
    media_info_->fourcc = fourcc;
    CopyText(media_info_->name, std::size(media_info_->name), name);
    CopyText(media_info_->name2, std::size(media_info_->name2), name);
    MFIAddProgram(media_info_, 1, 1);
    ProgramInfo* program = media_info_->program;
    const double seconds = static_cast<double>(duration_) / kTimeUnitsPerSecond;
    media_info_->duration = seconds;
    program->duration = seconds;

    for (const auto& header : file_->streams) {
        const uint32_t wanted = header->max_packet_size * 16u;
        if (wanted > max_packet_size_hint_) max_packet_size_hint_ = wanted;
        if (header->mime_type == kRealVideoMime) {
            DescribeVideo(program, *header);
        } else if (header->mime_type == kRealAudioMime) {
            DescribeAudio(program, *header);
        }
    }
    // A crafted header must not make the host allocate gigabytes.
    if (max_packet_size_hint_ > kMaxPacketSizeCap) max_packet_size_hint_ = kMaxPacketSizeCap;
    // Room for the gaps of damaged frames in any real file, and a bound for crafted ones.
    zero_fill_budget_ = 4 * uint64_t{max_packet_size_hint_} + 4 * static_cast<uint64_t>(file_->GetLength());

    for (int32_t i = 0; i < program->stream_count_a; ++i) {
        info_by_stream_[program->streams_a[i].stream_number] = &program->streams_a[i];
    }
    for (int32_t i = 0; i < program->stream_count_b; ++i) {
        info_by_stream_[program->streams_b[i].stream_number] = &program->streams_b[i];
    }

    for (auto& [stream, info] : info_by_stream_) {
        StreamRoute route;
        route.info = info;
        if (auto h = header_by_stream_.find(stream); h != header_by_stream_.end()) route.header = h->second;
        const uint32_t codec = info->fourcc;
        if (codec == FourCC("AC3 ")) {
            route.branch = Branch::kAc3;
        } else if ((codec & 0xFFFFu) == (FourCC("RV\0\0") & 0xFFFFu)) {
            route.branch = Branch::kVideo;
            route.assembly = &assemblies_[stream];
        } else if (codec == FourCC("RAAC") || codec == FourCC("RACP")) {
            route.branch = Branch::kAac;
        }
        routes_.emplace(stream, route);
    }
    return 1;
}

double RMVBDemuxer::StreamDuration(const StreamHeader& header) const {
    if (read_to_end_) return static_cast<double>(duration_) / kTimeUnitsPerSecond;
    return header.duration / 1000.0;
}

void RMVBDemuxer::DescribeVideo(ProgramInfo* program, StreamHeader& header) {
    StreamInfo* info = MFIAddStream(program, 2, header.stream_number, 0);
    const RealVideoFormat format = ReadRealVideoFormat(header.type_specific_data);
    info->duration = StreamDuration(header);
    info->fourcc = format.subtype;
    info->bit_rate = header.avg_bit_rate;
    info->width = format.width;
    info->height = format.height;
    info->frame_rate = format.frame_rate <= 0x10000u ? 25.0 : format.frame_rate / 65536.0;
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
    header_by_stream_[info->stream_number] = &header;
}

void RMVBDemuxer::DescribeAudio(ProgramInfo* program, StreamHeader& header) {
    StreamInfo* info = MFIAddStream(program, 3, header.stream_number, 0);
    info->duration = StreamDuration(header);
    info->bit_rate = header.avg_bit_rate;
    const RealAudioFormat format = ReadRealAudioFormat(header.type_specific_data);
    if (!format.supported()) {
        MFIEraseStream(program, static_cast<int32_t>(info->kind), static_cast<int32_t>(info->stream_number));
        return;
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
            data.SetCount(aac.config_size);
        } else {
            data.SetCount(2);
            BuildAacConfig(static_cast<int32_t>(info->sample_rate), info->channels, data.data());
        }
    } else {
        info->fourcc = codec;
    }
    WriteStreamName(*info, "Audio");
    header_by_stream_[info->stream_number] = &header;
}

int32_t RMVBDemuxer::BuildAacConfig(int32_t sample_rate, uint32_t channels, uint8_t* out) {
    static constexpr int32_t kBounds[] = {92017, 75132, 55426, 46009, 37566, 27713,
                                          23004, 18783, 13856, 11502, 9391};
    uint32_t index = 11;
    for (uint32_t i = 0; i < std::size(kBounds); ++i) {
        if (sample_rate >= kBounds[i]) {
            index = i;
            break;
        }
    }
    out[0] = static_cast<uint8_t>(0x08 | ((index >> 1) & 7));
    out[1] = static_cast<uint8_t>((((index << 4) | channels) << 3) & 0xFF);
    return 2;
}

ExtraData* RMVBDemuxer::GetExtraData(uint32_t stream) const {
    const auto found = header_by_stream_.find(stream);
    if (found == header_by_stream_.end()) return nullptr;
    const ByteArray& data = found->second->type_specific_data;
    if (data.count() == 0) return nullptr;
    ExtraData* extra = MallocExtraData();
    if (extra == nullptr) return nullptr;
    extra->data = VxMalloc(data.count());
    // Without a buffer the host still owns the record: hand it over empty.
    extra->size = extra->data != nullptr ? data.count() : 0;
    if (extra->data != nullptr) std::memcpy(extra->data, data.data(), data.count());
    return extra;
}

void RMVBDemuxer::PlaceCursorAtBeginning() {
    cursor_ = ReadCursor{};
    if (file_ && !file_->data_chunks.empty()) {
        cursor_.chunk = 0;
        cursor_.pending_position = file_->data_chunks.front().position;
    }
}

void RMVBDemuxer::DiscardReadingState() {
    for (const auto& queue : stream_queues_) spare_stores_[queue->stream_number] = std::move(queue->store);
    stream_queues_.clear();
    queue_by_stream_.clear();
    for (auto& [stream, assembly] : assemblies_) assembly.Reset();
}

}  // namespace rmvb
