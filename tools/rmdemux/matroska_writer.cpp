#include "tools/rmdemux/matroska_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include <ebml/EbmlHead.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/EbmlVersion.h>
#include <ebml/MemIOCallback.h>
#include <matroska/KaxInfo.h>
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

// When a new cluster starts: block times relative to the cluster are 16-bit; a cluster is
// held in memory until it is written; a block more than the reorder of B-frames before the
// cluster's start, or far after it, belongs in a cluster of its own.
constexpr int64_t kLongClusterMs = 5000;
constexpr int64_t kMaxBackwardsMs = 1000;
constexpr int64_t kAudioClusterMs = 1000;
constexpr int64_t kMinVideoClusterMs = 250;
constexpr uint64_t kMaxClusterBytes = uint64_t{8} << 20;
constexpr uint64_t kMaxClusterBlocks = 16384;

// A block time further than this from both neighbours of its track is taken to be damage
// and left out of the duration.
constexpr uint64_t kOutlierMs = 60000;

// Element IDs written here, as their bytes read big-endian.
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kSeekHeadId = 0x114D9B74;
constexpr uint32_t kSeekId = 0x4DBB;
constexpr uint32_t kSeekIdId = 0x53AB;
constexpr uint32_t kSeekPositionId = 0x53AC;
constexpr uint32_t kInfoId = 0x1549A966;
constexpr uint32_t kTracksId = 0x1654AE6B;
constexpr uint32_t kTagsId = 0x1254C367;
constexpr uint32_t kClusterId = 0x1F43B675;
constexpr uint32_t kTimestampId = 0xE7;
constexpr uint32_t kSimpleBlockId = 0xA3;
constexpr uint32_t kCuesId = 0x1C53BB6B;
constexpr uint32_t kCuePointId = 0xBB;
constexpr uint32_t kCueTimeId = 0xB3;
constexpr uint32_t kCueTrackPositionsId = 0xB7;
constexpr uint32_t kCueTrackId = 0xF7;
constexpr uint32_t kCueClusterPositionId = 0xF1;
constexpr uint8_t kVoidId = 0xEC;

// An element size of eight bytes, for sizes filled in later.
constexpr size_t kWideSize = 8;

// The seek head's room: four entries with 8-byte positions take 89 bytes; a void fills
// the rest, so the head's layout never depends on the positions.
constexpr uint64_t kSeekRoom = 96;
// Bytes a codec ID may grow by after the tracks are written ("/BSID10").
constexpr size_t kTracksSlack = 8;

using Bytes = std::vector<uint8_t>;

void PutId(Bytes& out, uint32_t id) {
    const int bytes = (32 - std::countl_zero(id) + 7) / 8;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

// An element size as an EBML variable-length number of `width` bytes (0: the fewest).
void PutSize(Bytes& out, uint64_t size, size_t width = 0) {
    if (width == 0) {
        width = 1;
        while (width < 8 && size >= (uint64_t{1} << (7 * width)) - 1) ++width;
    }
    const uint64_t marked = size | (uint64_t{1} << (7 * width));
    for (size_t i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(marked >> (8 * i)));
}

size_t UIntWidth(uint64_t value) {
    return value == 0 ? 1 : static_cast<size_t>((64 - std::countl_zero(value) + 7) / 8);
}

void PutUInt(Bytes& out, uint32_t id, uint64_t value, size_t width = 0) {
    if (width == 0) width = UIntWidth(value);
    PutId(out, id);
    PutSize(out, width);
    for (size_t i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutMaster(Bytes& out, uint32_t id, const Bytes& body) {
    PutId(out, id);
    PutSize(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// A void element of exactly `size` bytes (at least 2).
void PutVoid(Bytes& out, uint64_t size) {
    if (size < 2) throw std::logic_error("no void element of that size");
    out.push_back(kVoidId);
    const size_t width = size - 2 <= 126 ? 1 : kWideSize;
    PutSize(out, size - 1 - width, width);
    out.insert(out.end(), size - 1 - width, 0);
}

Bytes Rendered(EbmlElement& element, bool with_defaults = false) {
    MemIOCallback memory;
    element.Render(memory, with_defaults);
    const binary* data = memory.GetDataBuffer();
    return Bytes(data, data + memory.GetDataBufferSize());
}

void SetUtf8(EbmlUnicodeString& element, const std::string& text) { element.SetValueUTF8(text); }

Bytes EbmlHeadBytes() {
    EbmlHead head;
    GetChild<EDocType>(head).SetValue("matroska");
    GetChild<EDocTypeVersion>(head).SetValue(4);
    GetChild<EDocTypeReadVersion>(head).SetValue(2);
    return Rendered(head, true);
}

Bytes TracksBytes(const MatroskaHeader& header) {
    KaxTracks tracks;
    for (size_t i = 0; i < header.tracks.size(); ++i) {
        const MatroskaTrack& track = header.tracks[i];
        auto& entry = AddNewChild<KaxTrackEntry>(tracks);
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
    }
    return Rendered(tracks);
}

// The info element, and where in it the eight bytes of the duration's value are.
struct InfoBytes {
    Bytes bytes;
    size_t duration_at = 0;
};

InfoBytes InfoFor(const MatroskaHeader& header, double duration_ms) {
    KaxInfo info;
    GetChild<KaxTimecodeScale>(info).SetValue(kTimestampScale);
    auto& duration = GetChild<KaxDuration>(info);
    duration.SetPrecision(EbmlFloat::FLOAT_64);
    duration.SetValue(duration_ms);
    SetUtf8(GetChild<KaxMuxingApp>(info), "libebml v" + EbmlCodeVersion + " + libmatroska v" + KaxCodeVersion);
    SetUtf8(GetChild<KaxWritingApp>(info), header.writing_app);
    if (!header.title.empty()) SetUtf8(GetChild<KaxTitle>(info), header.title);
    InfoBytes out{Rendered(info, true), 0};
    // The duration comes first after the timestamp scale: its ID and a size of 8.
    const std::array<uint8_t, 3> mark = {0x44, 0x89, 0x88};
    const auto at = std::search(out.bytes.begin(), out.bytes.end(), mark.begin(), mark.end());
    if (at == out.bytes.end()) throw std::logic_error("the duration is not where it is written");
    out.duration_at = static_cast<size_t>(at - out.bytes.begin()) + mark.size();
    return out;
}

std::array<uint8_t, 8> DoubleBytes(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    std::array<uint8_t, 8> out{};
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
    return out;
}

Bytes TagsBytes(const MatroskaHeader& header) {
    if (header.tags.empty()) return {};
    KaxTags tags;
    auto& tag = AddNewChild<KaxTag>(tags);
    // Targets with the default type value 50: the whole file.
    GetChild<KaxTagTargetTypeValue>(GetChild<KaxTagTargets>(tag)).SetValue(50);
    for (const MatroskaTag& entry : header.tags) {
        auto& simple = AddNewChild<KaxTagSimple>(tag);
        SetUtf8(GetChild<KaxTagName>(simple), entry.name);
        SetUtf8(GetChild<KaxTagString>(simple), entry.value);
    }
    return Rendered(tags);
}

// The seek head with its void: exactly kSeekRoom bytes. Positions from the segment's data.
Bytes SeekRoom(const std::vector<std::pair<uint32_t, uint64_t>>& entries) {
    Bytes body;
    for (const auto& [id, position] : entries) {
        Bytes seek;
        PutId(seek, kSeekIdId);
        PutSize(seek, 4);
        for (int i = 3; i >= 0; --i) seek.push_back(static_cast<uint8_t>(id >> (8 * i)));
        PutUInt(seek, kSeekPositionId, position, 8);
        PutMaster(body, kSeekId, seek);
    }
    Bytes room;
    if (!entries.empty()) PutMaster(room, kSeekHeadId, body);
    PutVoid(room, kSeekRoom - room.size());
    return room;
}

void PutCuePoint(Bytes& out, uint64_t time_ms, uint32_t track_number, uint64_t position) {
    Bytes where;
    PutUInt(where, kCueTrackId, track_number);
    PutUInt(where, kCueClusterPositionId, position);
    Bytes point;
    PutUInt(point, kCueTimeId, time_ms);
    PutMaster(point, kCueTrackPositionsId, where);
    PutMaster(out, kCuePointId, point);
}

uint64_t CuePointSize(uint64_t time_ms, uint32_t track_number, uint64_t position) {
    // CueTime, CueTrack and CueClusterPosition: ID, 1-byte size, value.
    const uint64_t where = 2 + UIntWidth(track_number) + 2 + UIntWidth(position);
    const uint64_t point = 2 + UIntWidth(time_ms) + 1 + 1 + where;
    return 1 + 1 + point;
}

// The end of one track's blocks in time, leaving out isolated outliers: a block whose
// time lies far from those of both its neighbours (the first and the last block have one).
class TrackEnd {
public:
    void Add(uint64_t time) {
        if (pending_) {
            const bool far_next = Distance(time, *pending_) > kOutlierMs;
            Decide(prev_far_.value_or(far_next) && far_next);
            prev_far_ = far_next;
        }
        pending_ = time;
    }

    void Finish() {
        if (pending_) Decide(prev_far_.value_or(false));
        pending_.reset();
    }

    bool seen() const { return end_.has_value(); }
    uint64_t end() const { return end_.value_or(0); }
    uint64_t last_gap() const { return last_gap_; }
    uint64_t outliers() const { return outliers_; }
    uint64_t furthest_outlier() const { return furthest_outlier_; }

private:
    static uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

    void Decide(bool outlier) {
        const uint64_t time = *pending_;
        if (outlier) {
            ++outliers_;
            furthest_outlier_ = std::max(furthest_outlier_, time);
            return;
        }
        if (end_ && time > *end_) last_gap_ = time - *end_;
        if (!end_ || time > *end_) end_ = time;
    }

    std::optional<uint64_t> pending_;
    std::optional<bool> prev_far_;
    std::optional<uint64_t> end_;
    uint64_t last_gap_ = 0;
    uint64_t outliers_ = 0;
    uint64_t furthest_outlier_ = 0;
};

enum class Mode { kMeasure, kPlanned, kOnePass };

}  // namespace

struct MatroskaWriter::State {
    State(const MatroskaHeader& header_in, ByteSink* sink_in, Mode mode_in)
        : header(header_in), sink(sink_in), mode(mode_in), ends(header_in.tracks.size()) {
        cued_in_cluster.assign(header_in.tracks.size(), false);
        for (size_t i = 0; i < header_in.tracks.size(); ++i) {
            if (header_in.tracks[i].video) {
                cue_video_track = i;
                break;
            }
        }
    }

    MatroskaHeader header;
    ByteSink* sink;
    Mode mode;
    MatroskaPlan plan;  // planned: the measured plan
    MatroskaPlan learned;  // what this pass has seen
    std::optional<size_t> cue_video_track;  // the video track whose keyframes start clusters
    uint64_t written = 0;  // bytes handed to the sink
    uint64_t segment_data = 0;  // position of the segment's first child
    uint64_t first_cluster = 0;  // from segment_data
    uint64_t info_size = 0;
    uint64_t tracks_size = 0;  // one pass: the tracks' room
    uint64_t tracks_at = 0;  // one pass: where they are
    uint64_t tags_size = 0;
    size_t duration_at = 0;  // one pass: where the duration's value is
    uint64_t segment_size_at = 0;  // one pass: where the segment's size is

    bool open = false;
    Bytes cluster;  // the open cluster's body, held until it is written
    int64_t cluster_start_ms = 0;
    uint64_t cluster_blocks = 0;
    std::vector<bool> cued_in_cluster;
    std::vector<TrackEnd> ends;

    void Emit(std::span<const uint8_t> bytes) {
        if (mode != Mode::kMeasure) sink->Write(bytes);
        written += bytes.size();
    }

    bool NeedsNewCluster(size_t track, int64_t time_ms, bool keyframe, size_t size) const {
        if (!open) return true;
        const int64_t relative = time_ms - cluster_start_ms;
        if (relative >= kLongClusterMs || relative < -kMaxBackwardsMs) return true;
        if (cluster.size() + size > kMaxClusterBytes || cluster_blocks >= kMaxClusterBlocks) return true;
        // Keyframes closer together share a cluster (and its one cue): a file of tiny
        // keyframes would otherwise make a cluster and a cue point of every frame.
        if (cue_video_track) return keyframe && track == *cue_video_track && relative >= kMinVideoClusterMs;
        return keyframe && relative >= kAudioClusterMs;
    }

    void StartCluster(uint64_t time_ms) {
        cluster.clear();
        PutUInt(cluster, kTimestampId, time_ms);
        cluster_start_ms = static_cast<int64_t>(time_ms);
        cluster_blocks = 0;
        open = true;
        std::fill(cued_in_cluster.begin(), cued_in_cluster.end(), false);
    }

    // The cluster's position from the first cluster.
    uint64_t cluster_position() const { return learned.cluster_bytes; }

    void FlushCluster() {
        if (!open) return;
        Bytes head;
        PutId(head, kClusterId);
        PutSize(head, cluster.size());
        Emit(head);
        Emit(cluster);
        learned.cluster_bytes += head.size() + cluster.size();
        ++learned.clusters;
        open = false;
    }

    void AddCue(uint64_t time_ms, size_t track) {
        const MatroskaPlan::Cue cue{time_ms, static_cast<uint32_t>(track), cluster_position()};
        if (mode == Mode::kPlanned) {
            // The plan holds the cues already: check this pass makes the same.
            if (next_cue >= plan.cues.size() || !(plan.cues[next_cue] == cue)) {
                throw MatroskaPlanMismatch("the units differ from those of the first reading");
            }
            ++next_cue;
            return;
        }
        learned.cues.push_back(cue);
    }
    size_t next_cue = 0;

    void WriteCues(const std::vector<MatroskaPlan::Cue>& cues) {
        if (cues.empty()) return;
        uint64_t size = 0;
        for (const MatroskaPlan::Cue& cue : cues)
            size += CuePointSize(cue.time_ms, cue.track + 1, first_cluster + cue.cluster);
        Bytes out;
        PutId(out, kCuesId);
        PutSize(out, size, kWideSize);
        constexpr size_t kChunk = 64 << 10;
        for (const MatroskaPlan::Cue& cue : cues) {
            PutCuePoint(out, cue.time_ms, cue.track + 1, first_cluster + cue.cluster);
            if (out.size() >= kChunk) {
                Emit(out);
                out.clear();
            }
        }
        Emit(out);
    }

    uint64_t CuesSize(const std::vector<MatroskaPlan::Cue>& cues) const {
        if (cues.empty()) return 0;
        uint64_t size = 0;
        for (const MatroskaPlan::Cue& cue : cues)
            size += CuePointSize(cue.time_ms, cue.track + 1, first_cluster + cue.cluster);
        return 4 + kWideSize + size;
    }

    // The cues follow `cluster_bytes` of clusters, when there are cues.
    std::vector<std::pair<uint32_t, uint64_t>> SeekEntries(bool cues, uint64_t cluster_bytes) const {
        std::vector<std::pair<uint32_t, uint64_t>> entries;
        uint64_t at = kSeekRoom;
        entries.emplace_back(kInfoId, at);
        at += info_size;
        entries.emplace_back(kTracksId, at);
        at += tracks_size;
        if (tags_size > 0) entries.emplace_back(kTagsId, at);
        at += tags_size;
        if (cues) entries.emplace_back(kCuesId, first_cluster + cluster_bytes);
        return entries;
    }

    void SetHeadSizes(uint64_t info, uint64_t tracks, uint64_t tags) {
        info_size = info;
        tracks_size = tracks;
        tags_size = tags;
        first_cluster = kSeekRoom + info + tracks + tags;
    }

    void Finish() {
        FlushCluster();
        double end_ms = 0;
        for (size_t i = 0; i < ends.size(); ++i) {
            ends[i].Finish();
            learned.outliers += ends[i].outliers();
            learned.furthest_outlier_ms = std::max(learned.furthest_outlier_ms, ends[i].furthest_outlier());
            if (!ends[i].seen()) continue;
            const MatroskaTrack& track = header.tracks[i];
            const double last = track.default_duration_ns > 0
                                    ? static_cast<double>(track.default_duration_ns) / kTimestampScale
                                    : static_cast<double>(ends[i].last_gap());
            end_ms = std::max(end_ms, static_cast<double>(ends[i].end()) + last);
        }
        learned.duration_ms = end_ms;
    }
};

MatroskaWriter::MatroskaWriter(const MatroskaHeader& header)
    : state_(std::make_unique<State>(header, nullptr, Mode::kMeasure)) {}

MatroskaWriter::MatroskaWriter(const MatroskaHeader& header, const MatroskaPlan& plan, ByteSink& sink)
    : state_(std::make_unique<State>(header, &sink, Mode::kPlanned)) {
    State& s = *state_;
    s.plan = plan;
    const InfoBytes info = InfoFor(header, plan.duration_ms);
    const Bytes tracks = TracksBytes(header);
    const Bytes tags = TagsBytes(header);
    s.SetHeadSizes(info.bytes.size(), tracks.size(), tags.size());
    const uint64_t segment_size = s.first_cluster + plan.cluster_bytes + s.CuesSize(plan.cues);

    Bytes head = EbmlHeadBytes();
    PutId(head, kSegmentId);
    PutSize(head, segment_size, kWideSize);
    s.Emit(head);
    s.segment_data = s.written;
    s.Emit(SeekRoom(s.SeekEntries(!plan.cues.empty(), plan.cluster_bytes)));
    s.Emit(info.bytes);
    s.Emit(tracks);
    s.Emit(tags);
}

MatroskaWriter::MatroskaWriter(const MatroskaHeader& header, ByteSink& sink, OnePass)
    : state_(std::make_unique<State>(header, &sink, Mode::kOnePass)) {
    State& s = *state_;
    if (!sink.rewritable()) throw std::logic_error("one pass needs a rewritable output");
    const InfoBytes info = InfoFor(header, 0);
    Bytes tracks = TracksBytes(header);
    const Bytes tags = TagsBytes(header);
    // Codec IDs may still grow (SetCodecId): the tracks get room for a few bytes more each.
    const uint64_t tracks_room = tracks.size() + 16 + kTracksSlack * header.tracks.size();
    PutVoid(tracks, tracks_room - tracks.size());
    s.SetHeadSizes(info.bytes.size(), tracks.size(), tags.size());
    // Filled in by Finish: the segment's size (unknown until then), the seek head (a void
    // meanwhile) and the duration.
    Bytes head = EbmlHeadBytes();
    PutId(head, kSegmentId);
    s.segment_size_at = head.size();
    PutSize(head, (uint64_t{1} << 56) - 1, kWideSize);
    s.Emit(head);
    s.segment_data = s.written;
    Bytes room;
    PutVoid(room, kSeekRoom);
    s.Emit(room);
    s.duration_at = static_cast<size_t>(s.written) + info.duration_at;
    s.Emit(info.bytes);
    s.tracks_at = s.written;
    s.Emit(tracks);
    s.Emit(tags);
}

MatroskaWriter::~MatroskaWriter() = default;

void MatroskaWriter::SetCodecId(size_t track, const std::string& codec_id) {
    State& s = *state_;
    if (s.mode == Mode::kPlanned) throw std::logic_error("the tracks are written already");
    if (codec_id.size() > s.header.tracks.at(track).codec_id.size() + kTracksSlack) {
        throw std::logic_error("no room for that codec ID");
    }
    s.header.tracks.at(track).codec_id = codec_id;
}

void MatroskaWriter::AddBlock(size_t track, uint64_t time_ms, bool keyframe, std::span<const uint8_t> bytes) {
    State& s = *state_;
    // Times stay within what 64-bit nanoseconds hold.
    const auto time =
        static_cast<int64_t>(std::min<uint64_t>(time_ms, std::numeric_limits<int64_t>::max() / kTimestampScale));
    if (s.NeedsNewCluster(track, time, keyframe, bytes.size())) {
        s.FlushCluster();
        s.StartCluster(static_cast<uint64_t>(time));
    }
    const bool video = s.header.tracks[track].video;
    if (keyframe && !s.cued_in_cluster[track] && (video || !s.cue_video_track)) {
        s.AddCue(static_cast<uint64_t>(time), track);
        s.cued_in_cluster[track] = true;
    }

    Bytes& c = s.cluster;
    Bytes number;
    PutSize(number, track + 1);
    PutId(c, kSimpleBlockId);
    PutSize(c, number.size() + 3 + bytes.size());
    c.insert(c.end(), number.begin(), number.end());
    const auto relative = static_cast<uint16_t>(static_cast<int16_t>(time - s.cluster_start_ms));
    c.push_back(static_cast<uint8_t>(relative >> 8));
    c.push_back(static_cast<uint8_t>(relative));
    c.push_back(keyframe ? 0x80 : 0x00);
    // The measuring pass only counts the bytes.
    if (s.mode == Mode::kMeasure) {
        c.resize(c.size() + bytes.size());
    } else {
        c.insert(c.end(), bytes.begin(), bytes.end());
    }
    ++s.cluster_blocks;
    ++s.learned.blocks;
    s.ends[track].Add(static_cast<uint64_t>(time));
}

MatroskaPlan MatroskaWriter::Finish() {
    State& s = *state_;
    s.Finish();
    switch (s.mode) {
        case Mode::kMeasure: return s.learned;
        case Mode::kPlanned: {
            if (s.next_cue != s.plan.cues.size() || s.learned.cluster_bytes != s.plan.cluster_bytes ||
                s.learned.blocks != s.plan.blocks) {
                throw MatroskaPlanMismatch("the units differ from those of the first reading");
            }
            s.WriteCues(s.plan.cues);
            s.learned.cues = s.plan.cues;
            return s.learned;
        }
        case Mode::kOnePass: {
            s.WriteCues(s.learned.cues);
            Bytes size;
            PutSize(size, s.written - s.segment_data, kWideSize);
            s.sink->Rewrite(s.segment_size_at, size);
            s.sink->Rewrite(s.segment_data, SeekRoom(s.SeekEntries(!s.learned.cues.empty(), s.learned.cluster_bytes)));
            s.sink->Rewrite(s.duration_at, DoubleBytes(s.learned.duration_ms));
            Bytes tracks = TracksBytes(s.header);
            PutVoid(tracks, s.tracks_size - tracks.size());
            s.sink->Rewrite(s.tracks_at, tracks);
            return s.learned;
        }
    }
    return s.learned;
}

uint64_t MatroskaWriter::bytes_written() const { return state_->written; }

}  // namespace rmdemux
