#include "tools/rmdemux/matroska_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <ebml/EbmlHead.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/EbmlVersion.h>
#include <ebml/IOCallback.h>
#include <ebml/MemIOCallback.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxCues.h>
#include <matroska/KaxCuesData.h>
#include <matroska/KaxInfo.h>
#include <matroska/KaxSeekHead.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTags.h>
#include <matroska/KaxTracks.h>
#include <matroska/KaxVersion.h>

namespace rmdemux {

namespace {

using namespace libebml;
using namespace libmatroska;

constexpr uint64_t kTimestampScale = 1000000;  // block times in milliseconds
constexpr uint64_t kNsPerMs = 1000000;

// When a new cluster starts: block times relative to the cluster are 16-bit, and a
// cluster's bytes are held in memory until it is written.
constexpr int64_t kMaxRelativeMs = 30000;
constexpr int64_t kLongClusterMs = 5000;
constexpr int64_t kAudioClusterMs = 1000;
constexpr uint64_t kMaxClusterBytes = uint64_t{8} << 20;

// Counts what is rendered and hands it to the sink, if there is one. Matroska is written
// front to back, so nothing ever seeks.
class SinkIo : public IOCallback {
public:
    explicit SinkIo(ByteSink* sink) : sink_(sink) {}

    uint32 read(void*, size_t) override { throw std::logic_error("the Matroska output is not read back"); }
    void setFilePointer(int64, seek_mode) override {
        throw std::logic_error("the Matroska output is written front to back");
    }
    size_t write(const void* buffer, size_t size) override {
        if (sink_ != nullptr && size > 0) sink_->Write({static_cast<const uint8_t*>(buffer), size});
        position_ += size;
        return size;
    }
    uint64 getFilePointer() override { return position_; }
    void close() override {}

private:
    ByteSink* sink_;
    uint64_t position_ = 0;
};

// Bytes `element` takes when rendered (default values left out, as when writing).
uint64_t RenderedSize(EbmlElement& element, bool with_defaults = false) {
    SinkIo counter(nullptr);
    element.Render(counter, with_defaults);
    return counter.getFilePointer();
}

void SetUtf8(EbmlUnicodeString& element, const std::string& text) { element.SetValueUTF8(text); }

std::unique_ptr<KaxTracks> MakeTracks(const MatroskaHeader& header, std::vector<KaxTrackEntry*>& entries) {
    auto tracks = std::make_unique<KaxTracks>();
    for (size_t i = 0; i < header.tracks.size(); ++i) {
        const MatroskaTrack& track = header.tracks[i];
        auto& entry = AddNewChild<KaxTrackEntry>(*tracks);
        entry.SetGlobalTimecodeScale(kTimestampScale);
        GetChild<KaxTrackNumber>(entry).SetValue(i + 1);
        GetChild<KaxTrackUID>(entry).SetValue(track.uid);
        GetChild<KaxTrackType>(entry).SetValue(track.video ? MATROSKA_TRACK_TYPE_VIDEO : MATROSKA_TRACK_TYPE_AUDIO);
        GetChild<KaxCodecID>(entry).SetValue(track.codec_id);
        if (!track.codec_private.empty()) {
            GetChild<KaxCodecPrivate>(entry).CopyBuffer(track.codec_private.data(),
                                                        static_cast<uint32>(track.codec_private.size()));
        }
        GetChild<KaxTrackFlagLacing>(entry).SetValue(0);
        GetChild<KaxTrackLanguage>(entry).SetValue("und");
        if (track.default_duration_ns > 0) GetChild<KaxTrackDefaultDuration>(entry).SetValue(track.default_duration_ns);
        if (track.video) {
            auto& video = GetChild<KaxTrackVideo>(entry);
            GetChild<KaxVideoPixelWidth>(video).SetValue(track.pixel_width);
            GetChild<KaxVideoPixelHeight>(video).SetValue(track.pixel_height);
        } else {
            auto& audio = GetChild<KaxTrackAudio>(entry);
            GetChild<KaxAudioSamplingFreq>(audio).SetValue(track.sampling_frequency);
            GetChild<KaxAudioChannels>(audio).SetValue(track.channels);
            if (track.bit_depth > 0) GetChild<KaxAudioBitDepth>(audio).SetValue(track.bit_depth);
        }
        entries.push_back(&entry);
    }
    return tracks;
}

std::unique_ptr<KaxInfo> MakeInfo(const MatroskaHeader& header, double duration_ms) {
    auto info = std::make_unique<KaxInfo>();
    GetChild<KaxTimecodeScale>(*info).SetValue(kTimestampScale);
    auto& duration = GetChild<KaxDuration>(*info);
    duration.SetPrecision(EbmlFloat::FLOAT_64);
    duration.SetValue(duration_ms);
    SetUtf8(GetChild<KaxMuxingApp>(*info), "libebml v" + EbmlCodeVersion + " + libmatroska v" + KaxCodeVersion);
    SetUtf8(GetChild<KaxWritingApp>(*info), header.writing_app);
    if (!header.title.empty()) SetUtf8(GetChild<KaxTitle>(*info), header.title);
    return info;
}

std::unique_ptr<KaxTags> MakeTags(const MatroskaHeader& header) {
    if (header.tags.empty()) return nullptr;
    auto tags = std::make_unique<KaxTags>();
    auto& tag = AddNewChild<KaxTag>(*tags);
    // Targets with the default type value 50: the whole file.
    GetChild<KaxTagTargetTypeValue>(GetChild<KaxTagTargets>(tag)).SetValue(50);
    for (const MatroskaTag& entry : header.tags) {
        auto& simple = AddNewChild<KaxTagSimple>(tag);
        SetUtf8(GetChild<KaxTagName>(simple), entry.name);
        SetUtf8(GetChild<KaxTagString>(simple), entry.value);
    }
    return tags;
}

void AddSeek(KaxSeekHead& head, const EbmlId& id, uint64_t position) {
    auto& seek = AddNewChild<KaxSeek>(head);
    std::array<binary, 4> bytes{};
    id.Fill(bytes.data());
    GetChild<KaxSeekID>(seek).CopyBuffer(bytes.data(), static_cast<uint32>(id.GetLength()));
    GetChild<KaxSeekPosition>(seek).SetValue(position);
}

std::unique_ptr<KaxCues> MakeCues(const MatroskaPlan& plan, uint64_t first_cluster) {
    auto cues = std::make_unique<KaxCues>();
    cues->SetGlobalTimecodeScale(kTimestampScale);
    std::vector<uint64_t> positions;
    uint64_t at = first_cluster;
    for (const uint64_t size : plan.cluster_sizes) {
        positions.push_back(at);
        at += size;
    }
    for (const MatroskaPlan::Cue& cue : plan.cues) {
        auto& point = AddNewChild<KaxCuePoint>(*cues);
        GetChild<KaxCueTime>(point).SetValue(cue.time_ms);
        auto& where = AddNewChild<KaxCueTrackPositions>(point);
        GetChild<KaxCueTrack>(where).SetValue(cue.track + 1);
        GetChild<KaxCueClusterPosition>(where).SetValue(positions.at(cue.cluster));
    }
    return cues;
}

}  // namespace

struct MatroskaWriter::State {
    State(const MatroskaHeader& header_in, ByteSink* sink) : header(&header_in), io(sink) {
        tracks = MakeTracks(header_in, entries);
        const size_t count = header_in.tracks.size();
        cued_in_cluster.assign(count, false);
        last_time.assign(count, 0);
        last_gap.assign(count, 0);
        seen.assign(count, false);
        cluster_cues.SetGlobalTimecodeScale(kTimestampScale);
        for (size_t i = 0; i < count; ++i) {
            if (header_in.tracks[i].video) {
                cue_video_track = i;
                break;
            }
        }
    }

    bool writing = false;
    const MatroskaHeader* header = nullptr;
    MatroskaPlan plan;  // writing: the measured plan
    MatroskaPlan learned;  // what this pass has seen
    SinkIo io;
    KaxSegment segment;
    std::unique_ptr<KaxTracks> tracks;
    std::vector<KaxTrackEntry*> entries;
    KaxCues cluster_cues;  // Render wants one; the cues are made from the plan instead
    std::optional<size_t> cue_video_track;  // the video track whose keyframes start clusters
    uint64_t data_start = 0;  // position of the segment's first child
    uint64_t first_cluster = 0;  // relative to data_start

    std::unique_ptr<KaxCluster> cluster;
    // The writing pass's copies of the open cluster's frames: one store, allocated once
    // and reused, so that writing does not fault in fresh memory for every cluster; a
    // frame larger than the store alone gets its own.
    std::unique_ptr<uint8_t[]> store;
    uint64_t store_used = 0;
    std::vector<std::vector<uint8_t>> oversized;
    int64_t cluster_start_ms = 0;
    uint64_t cluster_bytes = 0;
    std::vector<bool> cued_in_cluster;

    std::vector<uint64_t> last_time;
    std::vector<uint64_t> last_gap;
    std::vector<bool> seen;

    bool NeedsNewCluster(size_t track, int64_t time_ms, bool keyframe, size_t size) const {
        if (!cluster) return true;
        const int64_t relative = time_ms - cluster_start_ms;
        if (relative > kMaxRelativeMs || relative < -kMaxRelativeMs) return true;
        if (cluster_bytes + size > kMaxClusterBytes) return true;
        if (relative >= kLongClusterMs) return true;
        if (cue_video_track) return keyframe && track == *cue_video_track;
        return keyframe && relative >= kAudioClusterMs;
    }

    void StartCluster(uint64_t time_ms) {
        cluster = std::make_unique<KaxCluster>();
        cluster->SetParent(segment);
        cluster->InitTimecode(time_ms, kTimestampScale);
        cluster_start_ms = static_cast<int64_t>(time_ms);
        cluster_bytes = 0;
        store_used = 0;
        std::fill(cued_in_cluster.begin(), cued_in_cluster.end(), false);
    }

    void FlushCluster() {
        if (!cluster) return;
        const uint64_t before = io.getFilePointer();
        cluster->Render(io, cluster_cues);
        const uint64_t size = io.getFilePointer() - before;
        const size_t index = learned.cluster_sizes.size();
        if (writing && (index >= plan.cluster_sizes.size() || plan.cluster_sizes[index] != size)) {
            throw MatroskaPlanMismatch("the units differ from those of the first reading");
        }
        learned.cluster_sizes.push_back(size);
        cluster.reset();
        oversized.clear();
    }
};

MatroskaWriter::MatroskaWriter(const MatroskaHeader& header) : state_(std::make_unique<State>(header, nullptr)) {}

MatroskaWriter::MatroskaWriter(const MatroskaHeader& header, const MatroskaPlan& plan, ByteSink& sink)
    : state_(std::make_unique<State>(header, &sink)) {
    State& s = *state_;
    s.writing = true;
    s.plan = plan;

    auto info = MakeInfo(header, plan.duration_ms);
    auto tags = MakeTags(header);
    const uint64_t info_size = RenderedSize(*info, true);
    const uint64_t tracks_size = RenderedSize(*s.tracks);
    const uint64_t tags_size = tags ? RenderedSize(*tags) : 0;
    uint64_t clusters_size = 0;
    for (const uint64_t size : plan.cluster_sizes) clusters_size += size;

    // The seek head comes first and its size moves what follows: settle it by repeating
    // until the size stays (positions only grow, so this ends within a few rounds).
    uint64_t seek_head_size = 0;
    std::unique_ptr<KaxSeekHead> seek_head;
    for (int round = 0; round < 8; ++round) {
        seek_head = std::make_unique<KaxSeekHead>();
        uint64_t at = seek_head_size;
        AddSeek(*seek_head, EBML_ID(KaxInfo), at);
        at += info_size;
        AddSeek(*seek_head, EBML_ID(KaxTracks), at);
        at += tracks_size;
        if (tags) AddSeek(*seek_head, EBML_ID(KaxTags), at);
        at += tags_size + clusters_size;
        if (!plan.cues.empty()) AddSeek(*seek_head, EBML_ID(KaxCues), at);
        const uint64_t size = RenderedSize(*seek_head);
        if (size == seek_head_size) break;
        seek_head_size = size;
    }
    s.first_cluster = seek_head_size + info_size + tracks_size + tags_size;

    // The EBML head and the segment's head go through memory: libebml writes a segment
    // head of a given size only over one written before (with an unknown size).
    MemIOCallback start;
    EbmlHead head;
    GetChild<EDocType>(head).SetValue("matroska");
    GetChild<EDocTypeVersion>(head).SetValue(4);
    GetChild<EDocTypeReadVersion>(head).SetValue(2);
    head.Render(start, true);
    // The cues come from the planned cluster positions; their size completes the segment's.
    const uint64_t cues_size = plan.cues.empty() ? 0 : RenderedSize(*MakeCues(plan, s.first_cluster));
    const uint64_t segment_size = s.first_cluster + clusters_size + cues_size;
    s.segment.SetSizeInfinite(true);
    s.segment.WriteHead(start, 8);
    if (!s.segment.ForceSize(segment_size) || s.segment.OverwriteHead(start) == 0) {
        throw std::logic_error("the segment size cannot be written");
    }
    s.io.writeFully(start.GetDataBuffer(), start.GetDataBufferSize());
    s.data_start = s.io.getFilePointer();

    seek_head->Render(s.io);
    info->Render(s.io, true);
    s.tracks->Render(s.io);
    if (tags) tags->Render(s.io);
    if (s.io.getFilePointer() - s.data_start != s.first_cluster) {
        throw std::logic_error("Matroska head size differs from its measure");
    }
}

MatroskaWriter::~MatroskaWriter() = default;

void MatroskaWriter::AddBlock(size_t track, uint64_t time_ms, bool keyframe, std::span<const uint8_t> bytes) {
    State& s = *state_;
    const auto time = static_cast<int64_t>(std::min<uint64_t>(time_ms, std::numeric_limits<int64_t>::max() / kNsPerMs));
    if (s.NeedsNewCluster(track, time, keyframe, bytes.size())) {
        s.FlushCluster();
        s.StartCluster(static_cast<uint64_t>(time));
    }
    const auto cluster_index = static_cast<uint32_t>(s.learned.cluster_sizes.size());
    const bool video = s.header->tracks[track].video;
    if (keyframe && (video || (!s.cue_video_track && !s.cued_in_cluster[track]))) {
        s.learned.cues.push_back({static_cast<uint64_t>(time), static_cast<uint32_t>(track), cluster_index});
        s.cued_in_cluster[track] = true;
    }

    auto block = std::make_unique<KaxSimpleBlock>();
    block->SetParent(*s.cluster);
    // The writing pass keeps a copy of the bytes until the cluster is written; the
    // measuring pass only counts them (its sink never reads), so it points at them.
    binary* frame = const_cast<binary*>(bytes.data());
    if (s.writing && !bytes.empty()) {
        if (s.store_used + bytes.size() <= kMaxClusterBytes) {
            if (!s.store) s.store = std::make_unique_for_overwrite<uint8_t[]>(kMaxClusterBytes);
            frame = s.store.get() + s.store_used;
            s.store_used += bytes.size();
        } else {
            frame = s.oversized.emplace_back(bytes.begin(), bytes.end()).data();
        }
        std::copy(bytes.begin(), bytes.end(), frame);
    }
    auto buffer = std::make_unique<DataBuffer>(frame, static_cast<uint32>(bytes.size()), nullptr, false);
    block->AddFrame(*s.entries[track], static_cast<uint64_t>(time) * kNsPerMs, *buffer, LACING_NONE);
    buffer.release();  // the block owns its frames now
    block->SetKeyframe(keyframe);
    s.cluster->PushElement(*block.release());  // and the cluster its blocks
    s.cluster_bytes += bytes.size();
    ++s.learned.blocks;

    const auto t = static_cast<uint64_t>(time);
    if (s.seen[track] && t > s.last_time[track]) s.last_gap[track] = t - s.last_time[track];
    if (!s.seen[track] || t > s.last_time[track]) s.last_time[track] = t;
    s.seen[track] = true;
}

MatroskaPlan MatroskaWriter::Finish() {
    State& s = *state_;
    s.FlushCluster();
    double end_ms = 0;
    for (size_t i = 0; i < s.seen.size(); ++i) {
        if (!s.seen[i]) continue;
        const MatroskaTrack& track = s.header->tracks[i];
        const double last = track.default_duration_ns > 0 ? static_cast<double>(track.default_duration_ns) / kNsPerMs
                                                          : static_cast<double>(s.last_gap[i]);
        end_ms = std::max(end_ms, static_cast<double>(s.last_time[i]) + last);
    }
    s.learned.duration_ms = end_ms;
    if (!s.writing) return s.learned;

    if (s.learned.cluster_sizes != s.plan.cluster_sizes || s.learned.cues != s.plan.cues ||
        s.learned.blocks != s.plan.blocks) {
        throw MatroskaPlanMismatch("the units differ from those of the first reading");
    }
    if (!s.plan.cues.empty()) MakeCues(s.plan, s.first_cluster)->Render(s.io);
    return s.learned;
}

uint64_t MatroskaWriter::bytes_written() const { return state_->io.getFilePointer(); }

}  // namespace rmdemux
