#include "tools/rmdemux/damage.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "io/results.h"
#include "rm/media_packet.h"
#include "rm/packet_times.h"
#include "rm/packet_walker.h"
#include "tools/rmdemux/container_view.h"
#include "tools/rmdemux/header_reader.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

void UnitRuns::Add(uint32_t stream, int64_t time) {
    const auto last = last_time_.find(stream);
    if (last == last_time_.end() || last->second != time) ++runs_[stream];
    last_time_[stream] = time;
}

const char* DamageKindName(DamageKind kind) {
    switch (kind) {
        case DamageKind::kDataCut: return "data_cut";
        case DamageKind::kTruncatedPacket: return "truncated_packet";
        case DamageKind::kMissingPackets: return "missing_packets";
        case DamageKind::kMissingDataChunk: return "missing_data_chunk";
        case DamageKind::kBrokenPacketHeader: return "broken_packet_header";
        case DamageKind::kStoppedEarly: return "stopped_early";
        case DamageKind::kSkippedRange: return "skipped_range";
        case DamageKind::kUnitsDropped: return "units_dropped";
    }
    return "unknown";
}

std::string DamageKindText(DamageKind kind, uint64_t count) {
    const bool one = count == 1;
    switch (kind) {
        case DamageKind::kDataCut: return one ? "data chunk cut short" : "data chunks cut short";
        case DamageKind::kTruncatedPacket: return one ? "truncated packet" : "truncated packets";
        case DamageKind::kMissingPackets: return one ? "chunk missing packets" : "chunks missing packets";
        case DamageKind::kMissingDataChunk: return one ? "missing data chunk" : "missing data chunks";
        case DamageKind::kBrokenPacketHeader: return one ? "broken packet header" : "broken packet headers";
        case DamageKind::kStoppedEarly: return "early stop";
        case DamageKind::kSkippedRange: return one ? "skipped range" : "skipped ranges";
        case DamageKind::kUnitsDropped: return one ? "stream dropping units" : "streams dropping units";
    }
    return "unknown";
}

void DamageReport::Count(const DamageProblem& problem, uint64_t occurrences) {
    problem_count += occurrences;
    counts[static_cast<size_t>(problem.kind)] += occurrences;
    if (problem.kind == DamageKind::kSkippedRange && problem.end && *problem.end > problem.offset) {
        skipped_bytes += *problem.end - problem.offset;
    }
}

void DamageReport::Add(DamageProblem problem, uint64_t occurrences) {
    Count(problem, occurrences);
    if (problems.size() < kListedProblems) problems.push_back(std::move(problem));
}

void DamageReport::AddFirst(DamageProblem problem) {
    Count(problem, 1);
    if (problems.size() >= kListedProblems) problems.pop_back();
    problems.insert(problems.begin(), std::move(problem));
}

std::string DamageReport::Summary() const {
    if (problem_count == 0) return {};
    std::string text = std::to_string(problem_count) + (problem_count == 1 ? " problem: " : " problems: ");
    bool first = true;
    for (size_t i = 0; i < kDamageKinds; ++i) {
        if (counts[i] == 0) continue;
        const auto kind = static_cast<DamageKind>(i);
        text += (first ? "" : ", ") + std::to_string(counts[i]) + " " + DamageKindText(kind, counts[i]);
        if (kind == DamageKind::kSkippedRange && skipped_bytes > 0) {
            text += " (" + std::to_string(skipped_bytes) + (skipped_bytes == 1 ? " byte)" : " bytes)");
        }
        first = false;
    }
    return text;
}

namespace {

constexpr int64_t kDataHeaderSize = 18;
constexpr int64_t kChunkHeaderSize = 10;

std::string Seconds3(uint32_t ms) { return Format("%.3f s", static_cast<double>(ms) / 1000.0); }

std::string Bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// One data chunk's extent: from its header to its declared end, clipped to the file.
struct ChunkExtent {
    int64_t start = 0;  // the chunk header
    int64_t declared_end = 0;  // start + declared size; the file's length when the size is too small to hold the header
};

ChunkExtent ExtentOf(const rmvb::DataChunk& chunk, int64_t file_size) {
    ChunkExtent e;
    e.start = chunk.position - kDataHeaderSize;
    // As the core reads it: a size that does not reach past the header gives the file's end.
    e.declared_end = chunk.declared_size > kDataHeaderSize ? e.start + int64_t{chunk.declared_size} : file_size;
    return e;
}

// A walked packet, for naming where things are.
struct PacketMark {
    int64_t end = -1;  // -1: none yet
    uint32_t time_ms = 0;
    uint16_t stream = 0;
};

// The plug-in's walk over the packets, observed: where it passes over damage, the chunks'
// counts against what is there and where the file ends inside a packet. Only formats what
// the walk reports; the walk reads through `reader` (packet headers and what a search
// passes over).
class Walker final : public rmvb::WalkObserver {
public:
    // Times are named as `packets` and `seek` show them: less `start_ms`, the plug-in's start time.
    Walker(const rmvb::CRealMediaFile& file, rmvb::PacketReader& reader, const ReadingObserved& observed,
           DamageReport& report, uint32_t start_ms)
        : file_(file),
          reader_(reader),
          observed_(observed),
          report_(report),
          size_(reader.Length()),
          start_ms_(start_ms) {}

    void Run() {
        rmvb::PacketWalker walker(file_, reader_);
        walker.set_observer(this);
        walker_ = &walker;
        to_end_ = walker.reads_to_end();
        Begin(0);
        for (;;) {
            const rmvb::WalkStep step = walker.Next();
            if (step == rmvb::WalkStep::kEnd) break;
            if (step == rmvb::WalkStep::kChunkEnd) {
                // Short of its count, inside its bytes and not for damage: a chunk begins
                // where a packet header should be, and the chunk's packets end there.
                const int64_t at = walker.position();
                if (!ended_ && !ended_by_damage_ && !walker.ChunkCountReached() && at < ChunkEnd() && at < size_) {
                    Add(DamageKind::kBrokenPacketHeader, at, std::nullopt,
                        last_.end >= 0 ? std::optional(last_.time_ms) : std::nullopt,
                        "no packet header at byte " + std::to_string(at) + after(last_));
                    cut_ = true;
                }
                Finish();
                if (ended_) break;
                Begin(chunk_ + 1);
                continue;
            }
            if (step == rmvb::WalkStep::kReadFailed) {
                ReadFailed(walker.position());
                Finish();
                break;
            }
            const rmvb::WalkedPacket& packet = walker.packet();
            const rmvb::MediaPacketHeader& header = packet.header;
            const uint32_t time = Shown(header.timestamp);
            const int64_t start = packet.start;
            const int64_t length = rmvb::kPacketHeaderSize + int64_t{header.payload_size()};
            if (start + length > size_) {
                ended_ = true;
                truncated_ = true;
                Add(DamageKind::kTruncatedPacket, start, size_, time,
                    "the file ends inside the packet at byte " + std::to_string(start) +
                        Format(" (stream %u, ", header.stream_number) + Seconds3(time) +
                        "): " + std::to_string(size_ - start) + " of its " + Bytes(length) + " are there");
                cut_ = true;
                Finish();
                break;
            }
            if (!walker.Keep()) continue;
            if (first_time_at_.empty() || first_time_at_.rbegin()->first < start) {
                first_time_at_.emplace(start, time);
                if (first_time_at_.size() > kTimeMarks) Thin();
            }
            ++present_;
            packet_runs_.Add(header.stream_number, header.timestamp);
            last_ = {start + length, time, header.stream_number};
            if (last_.end <= observed_.stopped_at) last_before_stop_ = last_;
        }
        walker_ = nullptr;
        report_.walked = true;
    }

    const PacketMark& last_before_stop() const { return last_before_stop_; }
    // Chunks (by index) whose packets the end of the file cut short.
    const std::set<size_t>& short_chunks() const { return short_chunks_; }
    const std::map<uint32_t, uint64_t>& packet_runs() const { return packet_runs_.runs(); }
    // Time of the first packet that starts at or after `offset`, of those walked.
    std::optional<uint32_t> TimeAt(int64_t offset) const {
        const auto found = first_time_at_.lower_bound(offset);
        if (found == first_time_at_.end()) return std::nullopt;
        return found->second;
    }

    void OnDamage(const rmvb::WalkDamage& damage) override {
        const std::optional<uint32_t> before = last_.end >= 0 ? std::optional(last_.time_ms) : std::nullopt;
        const rmvb::MediaPacketHeader& header = damage.header;
        const uint32_t time = Shown(header.timestamp);
        const int64_t chunk_end = ChunkEnd();
        if (damage.kind == rmvb::WalkDamage::Kind::kBadHeader && !damage.resumed_at && chunk_end >= size_ &&
            header.length >= rmvb::kPacketHeaderSize && damage.at + header.length > size_) {
            // A whole header whose packet the end of the file cuts: the file is cut short.
            ended_ = true;
            truncated_ = true;
            cut_ = true;
            Add(DamageKind::kTruncatedPacket, damage.at, size_, time,
                "the file ends inside the packet at byte " + std::to_string(damage.at) +
                    Format(" (stream %u, ", header.stream_number) + Seconds3(time) +
                    "): " + std::to_string(size_ - damage.at) + " of its " + Bytes(header.length) + " are there");
            return;
        }
        if (!damage.resumed_at) ended_by_damage_ = true;
        const int64_t resume = damage.resumed_at.value_or(chunk_end);
        uint32_t next_time = 0;
        const bool has_next = damage.resumed_at && TimeOfPacketAt(*damage.resumed_at, next_time);
        const std::string what = damage.kind == rmvb::WalkDamage::Kind::kBadHeader
                                     ? "a broken packet header at byte " + std::to_string(damage.at) + after(last_)
                                     : Format("the packet at byte %lld (stream %u, ", static_cast<long long>(damage.at),
                                              header.stream_number) +
                                           Seconds3(time) + ") runs into damage";
        AddSkip(damage.at, resume, before, next_time, has_next, what);
    }

private:
    void Add(DamageKind kind, int64_t offset, std::optional<int64_t> end, std::optional<uint32_t> time,
             std::string message) {
        report_.Add({kind, offset, end, time, std::move(message)});
    }

    int64_t ChunkEnd() const { return rmvb::ChunkByteEnd(file_.data_chunks[chunk_], size_); }

    void Begin(size_t chunk) {
        chunk_ = chunk;
        ended_by_damage_ = false;
        present_ = 0;
        last_ = {};
        cut_ = false;
        truncated_ = false;
    }

    // What the chunk's count says against what was found; marks a chunk the end of the
    // file cut short.
    void Finish() {
        if (chunk_ >= file_.data_chunks.size()) return;
        const rmvb::DataChunk& chunk = file_.data_chunks[chunk_];
        const ChunkExtent extent = ExtentOf(chunk, size_);
        const uint64_t declared = chunk.packet_count;
        report_.declared_packets += to_end_ ? present_ : declared;
        report_.present_packets += present_;
        if (!to_end_ && present_ < declared) {
            Add(DamageKind::kMissingPackets, extent.start, std::nullopt,
                last_.end >= 0 ? std::optional(last_.time_ms) : std::nullopt,
                "the data chunk at byte " + std::to_string(extent.start) + " declares " + Counted(declared, "packet") +
                    "; " + std::to_string(present_) + (present_ == 1 ? " was" : " were") + " found" +
                    (last_.end >= 0 ? ", the last ending at byte " + std::to_string(last_.end) + " (" +
                                          Seconds3(last_.time_ms) + ")"
                                    : std::string()) +
                    (cut_ ? "" : ", then the chunk ends"));
        }
        // Packets ran out where the file does.
        const bool damaged = walker_->chunks()[chunk_].damaged;
        if (truncated_ || (!to_end_ && present_ < declared && walker_->position() >= size_ && !damaged)) {
            short_chunks_.insert(chunk_);
        }
    }

    // A header that could not be read where the walk stood: reading ends there.
    void ReadFailed(int64_t at) {
        ended_ = true;
        const bool damaged = walker_->chunks()[chunk_].damaged;
        const int64_t chunk_end = ChunkEnd();
        cut_ = true;
        if (at >= size_ || (damaged && at >= chunk_end)) return;
        if (size_ - at < rmvb::kPacketHeaderSize) {
            // After damage the count no longer says where the packets end: bytes too few for
            // a header there end the chunk as they end the plug-in's reading.
            if (damaged) return;
            truncated_ = true;
            Add(DamageKind::kTruncatedPacket, at, size_, std::nullopt,
                "the file ends inside the packet at byte " + std::to_string(at) + ": " + Bytes(size_ - at) +
                    " of its 12-byte header " + (size_ - at == 1 ? "is" : "are") + " there");
        } else if (at < chunk_end) {
            Add(DamageKind::kBrokenPacketHeader, at, std::nullopt,
                last_.end >= 0 ? std::optional(last_.time_ms) : std::nullopt,
                "no packet header at byte " + std::to_string(at) + after(last_));
        }
    }

    // A range reading passed over: where it starts, where reading went on, the times on
    // either side where known.
    void AddSkip(int64_t from, int64_t resume, std::optional<uint32_t> before, uint32_t next_time, bool has_next,
                 const std::string& what) {
        Add(DamageKind::kSkippedRange, from, resume, before,
            what + "; reading skipped bytes " + std::to_string(from) + " to " + std::to_string(resume) + " (" +
                Bytes(resume - from) +
                (before && has_next ? ", " + Seconds3(*before) + " to " + Seconds3(next_time) : std::string()) + ")" +
                (has_next ? "" : ", the rest of its chunk"));
    }

    // The time of the packet whose header starts at `position`, if its header can be read.
    bool TimeOfPacketAt(int64_t position, uint32_t& time) {
        uint8_t h[rmvb::kPacketHeaderSize] = {};
        if (!reader_.ReadAt(position, h, rmvb::kPacketHeaderSize)) return false;
        time = Shown((uint32_t{h[6]} << 24) | (uint32_t{h[7]} << 16) | (uint32_t{h[8]} << 8) | h[9]);
        return true;
    }

    // A stored time as the plug-in hands it out; one before the start time (a packet
    // delivery drops) shows as 0.
    uint32_t Shown(uint32_t stored) const { return stored > start_ms_ ? stored - start_ms_ : 0; }

    static std::string after(const PacketMark& last) {
        if (last.end < 0) return ", the first of its chunk";
        return Format(", where the last good packet (stream %u, ", last.stream) + Seconds3(last.time_ms) + ") ends";
    }

    // Keeps every other mark, so naming times costs bounded memory on any file.
    void Thin() {
        bool keep = true;
        for (auto it = first_time_at_.begin(); it != first_time_at_.end(); keep = !keep) {
            it = keep ? std::next(it) : first_time_at_.erase(it);
        }
    }

    static constexpr size_t kTimeMarks = 1 << 16;

    const rmvb::CRealMediaFile& file_;
    rmvb::PacketReader& reader_;
    const ReadingObserved& observed_;
    DamageReport& report_;
    int64_t size_;
    uint32_t start_ms_;
    rmvb::PacketWalker* walker_ = nullptr;
    bool to_end_ = false;
    bool ended_ = false;
    // The chunk being walked.
    size_t chunk_ = 0;
    uint64_t present_ = 0;
    PacketMark last_;
    bool cut_ = false;
    bool truncated_ = false;
    bool ended_by_damage_ = false;  // damage with nothing plausible behind it ended the chunk
    PacketMark last_before_stop_;
    std::set<size_t> short_chunks_;
    UnitRuns packet_runs_;
    std::map<int64_t, uint32_t> first_time_at_;  // packet start -> its time, thinned on large files
};

// Cheap checks on the declared sizes and links alone; true when something may be wrong.
// A chunk that declares more bytes than the file has goes to `cut` (by index): it is damage
// only when packets are missing too, as files made by some muxers declare ten bytes more
// than they write after their last packet.
bool CheckDeclared(const rmvb::CRealMediaFile& file, DamageReport& report, std::vector<size_t>& cut) {
    const int64_t size = file.GetLength();
    bool suspect = false;
    const int64_t data_offset = file.properties.data_offset;
    const bool placed = std::any_of(file.data_chunks.begin(), file.data_chunks.end(),
                                    [&](const auto& chunk) { return chunk.position - kDataHeaderSize == data_offset; });
    if (file.data_chunks.empty()) {
        report.Add({DamageKind::kMissingDataChunk, data_offset != 0 ? data_offset : size, std::nullopt, std::nullopt,
                    "the file has no data chunk" +
                        (data_offset != 0 ? " (its properties place one at byte " + std::to_string(data_offset) + ")"
                                          : std::string())});
        suspect = true;
    } else if (data_offset != 0 && !placed) {
        report.Add({DamageKind::kMissingDataChunk, data_offset, std::nullopt, std::nullopt,
                    "the file properties place a data chunk at byte " + std::to_string(data_offset) +
                        ", where there is none"});
        suspect = true;
    }
    for (size_t i = 0; i < file.data_chunks.size(); ++i) {
        const rmvb::DataChunk& chunk = file.data_chunks[i];
        const ChunkExtent extent = ExtentOf(chunk, size);
        if (extent.declared_end > size) {
            cut.push_back(i);
            // The ten bytes such muxers add alone do not call for walking every packet
            // (`packets` would read the file twice); `check` walks them all the same.
            if (extent.declared_end - size > kChunkHeaderSize) suspect = true;
        }
        if (chunk.next_data_header != 0) {
            const bool there = std::any_of(file.data_chunks.begin(), file.data_chunks.end(), [&](const auto& other) {
                return other.position - kDataHeaderSize == int64_t{chunk.next_data_header};
            });
            if (!there) {
                report.Add({DamageKind::kMissingDataChunk, extent.start, std::nullopt, std::nullopt,
                            "the data chunk at byte " + std::to_string(extent.start) + " names a next one at byte " +
                                std::to_string(chunk.next_data_header) + ", which is not there" +
                                (int64_t{chunk.next_data_header} >= size ? " (past the end of the file)" : "")});
                suspect = true;
            }
        }
    }
    return suspect;
}

DamageProblem DataCut(const rmvb::DataChunk& chunk, int64_t size) {
    const ChunkExtent extent = ExtentOf(chunk, size);
    return {DamageKind::kDataCut, extent.start, extent.declared_end, std::nullopt,
            "the data chunk at byte " + std::to_string(extent.start) + " declares " + Bytes(chunk.declared_size) +
                "; the file ends " + Bytes(extent.declared_end - size) + " short of them"};
}

// What a step over the packet headers found.
struct HeaderSteps {
    bool damaged = false;
    uint64_t declared_packets = 0;
    uint64_t present_packets = 0;
    UnitRuns packet_runs;
};

// Steps over every packet header by its length, reading the 12 bytes of each and nothing
// else (`reader` requests no more): damaged when one is not a sound header (version,
// length) where the previous one's length leads, or the packets do not end where their
// count and their chunk say. Where it finds none, the full walk finds none either (its
// tests of a packet's length look at the same next header), so this is both a cheap look
// for damage that reading passed over without a trace and what the full walk would count.
HeaderSteps StepOverHeaders(const rmvb::CRealMediaFile& file, rmvb::PacketReader& reader) {
    HeaderSteps steps;
    const int64_t size = reader.Length();
    const auto& chunks = file.data_chunks;
    const bool to_end = chunks.size() == 1 && chunks.front().packet_count == 0;
    uint8_t h[rmvb::kPacketHeaderSize] = {};
    for (const rmvb::DataChunk& chunk : chunks) {
        const int64_t chunk_end = rmvb::ChunkByteEnd(chunk, size);
        int64_t position = chunk.position;
        uint64_t present = 0;
        for (; to_end || present < chunk.packet_count; ++present) {
            if (position >= chunk_end) {
                // Past the end, a packet ran over it; at the end, fewer packets than declared.
                steps.damaged = position > chunk_end || !to_end;
                break;
            }
            if (!reader.ReadAt(position, h, rmvb::kPacketHeaderSize)) {
                steps.damaged = true;
                break;
            }
            const auto version = static_cast<uint16_t>((h[0] << 8) | h[1]);
            const auto length = static_cast<uint16_t>((h[2] << 8) | h[3]);
            if (version > 1 || length < rmvb::kPacketHeaderSize) {
                steps.damaged = true;
                break;
            }
            const auto stream = static_cast<uint16_t>((h[4] << 8) | h[5]);
            const uint32_t time = (uint32_t{h[6]} << 24) | (uint32_t{h[7]} << 16) | (uint32_t{h[8]} << 8) | h[9];
            steps.packet_runs.Add(stream, time);
            position += length;
        }
        if (!steps.damaged && position > chunk_end) steps.damaged = true;
        if (steps.damaged) return steps;
        steps.declared_packets += to_end ? present : chunk.packet_count;
        steps.present_packets += present;
    }
    return steps;
}

// The skipped ranges that lie inside the data chunks' bytes, clipped to them.
std::vector<std::pair<int64_t, int64_t>> SkippedInData(const rmvb::CRealMediaFile& file,
                                                       const ReadingObserved& observed) {
    std::vector<std::pair<int64_t, int64_t>> inside;
    const int64_t size = file.GetLength();
    for (const auto& [begin, end] : observed.skipped) {
        for (const rmvb::DataChunk& chunk : file.data_chunks) {
            const ChunkExtent extent = ExtentOf(chunk, size);
            const int64_t b = std::max(begin, chunk.position);
            const int64_t e = std::min({end, extent.declared_end, size});
            if (b < e) inside.emplace_back(b, e);
        }
    }
    return inside;
}

}  // namespace

namespace {

// A stream whose packets hold more distinct times than units came out lost units.
void AddDroppedUnits(const ReadingObserved& observed, const std::map<uint32_t, uint64_t>& packet_runs,
                     DamageReport& report) {
    for (const auto& [stream, runs] : packet_runs) {
        if (observed.streams.count(stream) == 0) continue;
        const auto found = observed.unit_runs.find(stream);
        const uint64_t got = found != observed.unit_runs.end() ? found->second : 0;
        if (got >= runs) continue;
        const uint64_t dropped = runs - got;
        report.Add({DamageKind::kUnitsDropped, 0, std::nullopt, std::nullopt,
                    Format("stream %u: %llu %s dropped; its packets hold %llu distinct %s, %llu came out", stream,
                           static_cast<unsigned long long>(dropped), dropped == 1 ? "unit" : "units",
                           static_cast<unsigned long long>(runs), runs == 1 ? "time" : "times",
                           static_cast<unsigned long long>(got))});
    }
}

}  // namespace

void AddReaderFindings(const std::optional<ReaderFindings>& findings, DamageReport& report) {
    if (!findings) return;
    report.declared_packets = findings->declared_units;
    report.present_packets = findings->present_units;
    for (const DamageProblem& problem : findings->problems) report.Add(problem);
}

ReadingObserved ObserveReading(const UnitSource& session, const UnitRuns& runs, std::set<uint32_t> streams) {
    ReadingObserved observed;
    observed.read_units = true;
    observed.stopped_at = session.position();
    observed.unread_after_stop = session.UnreadBytesAfterLastRead();
    observed.streams = std::move(streams);
    observed.unit_runs = runs.runs();
    // The bytes from where reading stopped are the stopped-early problem, not a skip.
    const SkippedBytes skipped = session.SkippedRanges();
    for (const ByteRange& range : skipped.listed) {
        const int64_t end = std::min(range.end, observed.stopped_at);
        if (range.begin < end) observed.skipped.emplace_back(range.begin, end);
    }
    observed.unlisted_skipped_ranges = skipped.unlisted_ranges;
    observed.unlisted_skipped_bytes = skipped.unlisted_bytes;
    return observed;
}

void WarnDamage(const std::string& file, const DamageReport& report) {
    if (report.clean()) return;
    std::fflush(stdout);
    const std::string name = TerminalText(file);
    for (const DamageProblem& p : report.problems) {
        std::fprintf(stderr, "warning: %s: %s\n", name.c_str(), p.message.c_str());
    }
    if (report.unlisted() > 0) {
        std::fprintf(stderr, "warning: %s: %llu more not listed; %s\n", name.c_str(),
                     static_cast<unsigned long long>(report.unlisted()), report.Summary().c_str());
    }
}

DamageReport AnalyseDamage(const std::string& path, const ReadingObserved& observed, DamageWalk walk) {
    const auto view = ContainerView::Open(path);
    if (!view) return {};
    return AnalyseDamage(*view, path, observed, walk);
}

DamageReport AnalyseDamage(ContainerView& view, const std::string& path, const ReadingObserved& observed,
                           DamageWalk walk) {
    DamageReport report;
    rmvb::CRealMediaFile& file = view.file();

    std::vector<size_t> cut;
    bool suspect = CheckDeclared(file, report, cut);
    const auto skipped =
        observed.read_units ? SkippedInData(file, observed) : std::vector<std::pair<int64_t, int64_t>>{};
    const bool stopped_early = observed.read_units && observed.unread_after_stop > kStoppedEarlySlack;
    suspect = suspect || stopped_early || !skipped.empty() || observed.unlisted_skipped_ranges > 0;
    if (walk == DamageWalk::kDeclaredOnly) {
        // Without a walk a cut chunk is named by its sizes alone, past the ten bytes some
        // muxers leave out.
        for (auto it = cut.rbegin(); it != cut.rend(); ++it) {
            const size_t i = *it;
            const ChunkExtent extent = ExtentOf(file.data_chunks[i], file.GetLength());
            if (extent.declared_end - file.GetLength() > kChunkHeaderSize) {
                report.AddFirst(DataCut(file.data_chunks[i], file.GetLength()));
            }
        }
        return report;
    }
    HeaderReader reader;
    const bool opened = reader.Open(path);
    if (!suspect && opened) {
        const HeaderSteps steps = StepOverHeaders(file, reader);
        if (!steps.damaged) {
            if (walk == DamageWalk::kWhenSuspect) return report;
            // The full walk would find these packets and no damage: its bytes are not read.
            report.walked = true;
            report.declared_packets = steps.declared_packets;
            report.present_packets = steps.present_packets;
            if (observed.read_units) AddDroppedUnits(observed, steps.packet_runs.runs(), report);
            return report;
        }
    }

    // The walk reads the headers through the tool's reader, or through the model's own
    // byte source should the file not open a second time.
    rmvb::ByteSourceReader model_reader(file);
    rmvb::PacketReader& packet_reader = opened ? static_cast<rmvb::PacketReader&>(reader) : model_reader;
    // One more pass over the packet headers, taken only here where damage is suspected, so
    // that reading an intact file costs no more.
    const uint32_t start_ms = rmvb::StartTimeMs(file, packet_reader);
    Walker walker(file, packet_reader, observed, report, start_ms);
    walker.Run();
    for (const size_t i : cut) {
        if (walker.short_chunks().count(i) > 0) {
            report.AddFirst(DataCut(file.data_chunks[i], file.GetLength()));
        }
    }

    if (stopped_early) {
        const PacketMark& last = walker.last_before_stop();
        const int64_t from = last.end >= 0 ? last.end : observed.stopped_at;
        report.Add({DamageKind::kStoppedEarly, from, file.GetLength(),
                    last.end >= 0 ? std::optional(last.time_ms) : std::nullopt,
                    "reading stopped at byte " + std::to_string(from) +
                        (last.end >= 0 ? Format(", where the last good packet (stream %u, ", last.stream) +
                                             Seconds3(last.time_ms) + ") ends"
                                       : std::string()) +
                        "; the last " + Bytes(observed.unread_after_stop) + " of the file were never read"});
    }
    for (const auto& [begin, end] : skipped) {
        const auto from = walker.TimeAt(begin);
        std::optional<uint32_t> to = walker.TimeAt(end);
        std::string times;
        if (from && to) {
            times = ", " + Seconds3(*from) + " to " + Seconds3(*to);
        } else if (from) {
            times = ", from " + Seconds3(*from);
        }
        report.Add({DamageKind::kSkippedRange, begin, end, from,
                    "reading skipped bytes " + std::to_string(begin) + " to " + std::to_string(end) + " (" +
                        Bytes(end - begin) + times + ")"});
    }
    if (observed.unlisted_skipped_ranges > 0) {
        report.Add({DamageKind::kSkippedRange, 0, std::nullopt, std::nullopt,
                    "reading skipped " + std::to_string(observed.unlisted_skipped_ranges) + " more ranges (" +
                        Bytes(observed.unlisted_skipped_bytes) + ")"},
                   observed.unlisted_skipped_ranges);
        report.skipped_bytes += observed.unlisted_skipped_bytes;
    }
    if (observed.read_units) AddDroppedUnits(observed, walker.packet_runs(), report);
    return report;
}

}  // namespace rmdemux
