#include "tools/rmdemux/damage.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "io/results.h"
#include "rm/media_packet.h"
#include "rm/packet_resync.h"
#include "tools/rmdemux/container_view.h"
#include "tools/rmdemux/session.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

void UnitRuns::Add(uint32_t stream, int64_t time) {
    const auto last = last_time_.find(stream);
    if (last == last_time_.end() || last->second != time) ++runs_[stream];
    last_time_[stream] = time;
}

namespace {

constexpr int64_t kDataHeaderSize = 18;

std::string Seconds3(uint32_t ms) { return Format("%.3f s", static_cast<double>(ms) / 1000.0); }

std::string Bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// One data chunk's extent: from its header to its declared end, clipped to the file.
struct ChunkExtent {
    int64_t start = 0;         // the chunk header
    int64_t declared_end = 0;  // start + declared size; the file's length when the size is too small to hold the header
};

ChunkExtent ExtentOf(const rmvb::DataChunk& chunk, int64_t file_size) {
    ChunkExtent e;
    e.start = chunk.position - kDataHeaderSize;
    e.declared_end = chunk.declared_size >= kDataHeaderSize ? e.start + int64_t{chunk.declared_size} : file_size;
    return e;
}

// A walked packet, for naming where things are.
struct PacketMark {
    int64_t end = -1;  // -1: none yet
    uint32_t time_ms = 0;
    uint16_t stream = 0;
};

class Walker {
public:
    Walker(rmvb::CRealMediaFile& file, const ReadingObserved& observed, DamageReport& report)
        : file_(file), observed_(observed), report_(report), size_(file.GetLength()), resync_(file) {}

    void Run() {
        const auto& chunks = file_.data_chunks;
        // One chunk declaring no packets is read to its end, as the plug-in does.
        const bool to_end = chunks.size() == 1 && chunks.front().packet_count == 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (WalkChunk(chunks[i], to_end)) short_chunks_.insert(i);
        }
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

private:
    void Add(DamageKind kind, int64_t offset, std::optional<int64_t> end, std::optional<uint32_t> time,
             std::string message) {
        report_.problems.push_back({kind, offset, end, time, std::move(message)});
    }

    // True when the file ends inside one of the chunk's packets or before its declared count.
    bool WalkChunk(const rmvb::DataChunk& chunk, bool to_end) {
        const ChunkExtent extent = ExtentOf(chunk, size_);
        const uint64_t declared = chunk.packet_count;
        uint64_t present = 0;
        int64_t position = chunk.position;
        PacketMark last;
        bool cut = false;
        bool truncated = false;
        rmvb::MediaPacketHeader header;
        // After a resynchronisation the chunk also ends at its byte end.
        bool resynchronised = false;
        const int64_t chunk_end = rmvb::ChunkByteEnd(chunk, size_);
        while (to_end || present < declared) {
            if (position >= size_ || (resynchronised && position >= chunk_end)) break;
            file_.Seek(position);
            const rmvb::Status r = rmvb::ReadMediaPacketHeader(file_, header);
            const bool bad = r == rmvb::kFormatError || (r == rmvb::kOk && header.length < rmvb::kPacketHeaderSize);
            if (bad) {
                // The plug-in's own rule decides what is damage and where it reads on.
                const rmvb::ResyncResult found = resync_.AfterBadHeader(file_, position, r, header, chunk_end);
                const std::optional<uint32_t> before = last.end >= 0 ? std::optional(last.time_ms) : std::nullopt;
                if (found.kind != rmvb::ResyncResult::kNotDamage) {
                    const int64_t resume = found.kind == rmvb::ResyncResult::kResumed ? found.position : chunk_end;
                    const auto next = found.kind == rmvb::ResyncResult::kResumed ? TimeOfPacketAt(resume) : std::nullopt;
                    Add(DamageKind::kSkippedRange, position, resume, before,
                        "a broken packet header at byte " + std::to_string(position) + after(last) +
                            "; reading skipped bytes " + std::to_string(position) + " to " + std::to_string(resume) +
                            " (" + Bytes(resume - position) +
                            (before && next ? ", " + Seconds3(*before) + " to " + Seconds3(*next) : std::string()) +
                            ")" + (found.kind == rmvb::ResyncResult::kResumed ? "" : ", the rest of its chunk"));
                    position = resume;
                    resynchronised = true;
                    continue;
                }
                if (r == rmvb::kFormatError) {
                    // Where the packets end as they always did: damage only inside the chunk's bytes.
                    if (position < chunk_end) {
                        Add(DamageKind::kBrokenPacketHeader, position, std::nullopt, before,
                            "no packet header at byte " + std::to_string(position) + after(last));
                        cut = true;
                    }
                    break;
                }
            }
            // After damage the count no longer says where the packets end; a header that
            // cannot be read there ends the chunk, as it ends the plug-in's reading.
            if (r != rmvb::kOk && resynchronised) break;
            const int64_t length = std::max<int64_t>(header.length, rmvb::kPacketHeaderSize);
            if (r != rmvb::kOk || position + length > size_) {
                const std::string there = r == rmvb::kOk ? std::to_string(size_ - position) + " of its " + Bytes(length)
                                                         : Bytes(size_ - position) + " of its 12-byte header";
                truncated = true;
                Add(DamageKind::kTruncatedPacket, position, size_,
                    r == rmvb::kOk ? std::optional(header.timestamp) : std::nullopt,
                    "the file ends inside the packet at byte " + std::to_string(position) +
                        (r == rmvb::kOk ? Format(" (stream %u, ", header.stream_number) + Seconds3(header.timestamp) + ")"
                                        : std::string()) +
                        ": " + there + (size_ - position == 1 ? " is there" : " are there"));
                cut = true;
                break;
            }
            if (first_time_at_.empty() || first_time_at_.rbegin()->first < position) {
                first_time_at_.emplace(position, header.timestamp);
                if (first_time_at_.size() > kTimeMarks) Thin();
            }
            ++present;
            packet_runs_.Add(header.stream_number, header.timestamp);
            position += length;
            last = {position, header.timestamp, header.stream_number};
            if (position <= observed_.stopped_at) last_before_stop_ = last;
        }
        report_.declared_packets += to_end ? present : declared;
        report_.present_packets += present;
        if (!to_end && present < declared) {
            Add(DamageKind::kMissingPackets, chunk.position - kDataHeaderSize, std::nullopt,
                last.end >= 0 ? std::optional(last.time_ms) : std::nullopt,
                "the data chunk at byte " + std::to_string(extent.start) + " declares " + std::to_string(declared) +
                    " packets; " + std::to_string(present) + (present == 1 ? " was" : " were") + " found" +
                    (last.end >= 0 ? ", the last ending at byte " + std::to_string(last.end) + " (" +
                                         Seconds3(last.time_ms) + ")"
                                   : std::string()) +
                    (cut ? "" : ", then the chunk ends"));
        }
        // Packets ran out where the file does.
        return truncated || (!to_end && present < declared && position >= size_);
    }

    // The time of the packet whose header starts at `position`, if one does.
    std::optional<uint32_t> TimeOfPacketAt(int64_t position) {
        file_.Seek(position);
        rmvb::MediaPacketHeader header;
        if (rmvb::ReadMediaPacketHeader(file_, header) != rmvb::kOk) return std::nullopt;
        return header.timestamp;
    }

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

    rmvb::CRealMediaFile& file_;
    const ReadingObserved& observed_;
    DamageReport& report_;
    int64_t size_;
    rmvb::PacketResync resync_;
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
    const bool placed = std::any_of(file.data_chunks.begin(), file.data_chunks.end(), [&](const auto& chunk) {
        return chunk.position - kDataHeaderSize == data_offset;
    });
    if (file.data_chunks.empty()) {
        report.problems.push_back({DamageKind::kMissingDataChunk, data_offset != 0 ? data_offset : size, std::nullopt,
                                   std::nullopt,
                                   "the file has no data chunk" +
                                       (data_offset != 0 ? " (its properties place one at byte " +
                                                               std::to_string(data_offset) + ")"
                                                         : std::string())});
        suspect = true;
    } else if (data_offset != 0 && !placed) {
        report.problems.push_back({DamageKind::kMissingDataChunk, data_offset, std::nullopt, std::nullopt,
                                   "the file properties place a data chunk at byte " + std::to_string(data_offset) +
                                       ", where there is none"});
        suspect = true;
    }
    for (size_t i = 0; i < file.data_chunks.size(); ++i) {
        const rmvb::DataChunk& chunk = file.data_chunks[i];
        const ChunkExtent extent = ExtentOf(chunk, size);
        if (extent.declared_end > size) {
            cut.push_back(i);
            suspect = true;
        }
        if (chunk.next_data_header != 0) {
            const bool there = std::any_of(file.data_chunks.begin(), file.data_chunks.end(), [&](const auto& other) {
                return other.position - kDataHeaderSize == int64_t{chunk.next_data_header};
            });
            if (!there) {
                report.problems.push_back(
                    {DamageKind::kMissingDataChunk, extent.start, std::nullopt, std::nullopt,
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

ReadingObserved ObserveReading(const Session& session, const UnitRuns& runs, std::set<uint32_t> streams) {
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
    if (report.problems.empty()) return;
    std::fflush(stdout);
    for (const DamageProblem& p : report.problems) {
        std::fprintf(stderr, "warning: %s: %s\n", TerminalText(file).c_str(), p.message.c_str());
    }
}

std::string ProblemTimeText(const DamageProblem& problem) {
    return problem.time_ms ? Seconds3(*problem.time_ms) : std::string();
}

DamageReport AnalyseDamage(const std::string& path, const ReadingObserved& observed, DamageWalk walk) {
    DamageReport report;
    const auto view = ContainerView::Open(path);
    if (!view) return report;
    rmvb::CRealMediaFile& file = view->file();

    std::vector<size_t> cut;
    bool suspect = CheckDeclared(file, report, cut);
    const auto skipped = observed.read_units ? SkippedInData(file, observed)
                                             : std::vector<std::pair<int64_t, int64_t>>{};
    const bool stopped_early = observed.read_units && observed.unread_after_stop > kStoppedEarlySlack;
    suspect = suspect || stopped_early || !skipped.empty() || observed.unlisted_skipped_ranges > 0;
    if (walk == DamageWalk::kWhenSuspect && !suspect) return report;

    Walker walker(file, observed, report);
    walker.Run();
    for (const size_t i : cut) {
        if (walker.short_chunks().count(i) > 0) {
            report.problems.insert(report.problems.begin(), DataCut(file.data_chunks[i], file.GetLength()));
        }
    }

    if (stopped_early) {
        const PacketMark& last = walker.last_before_stop();
        const int64_t from = last.end >= 0 ? last.end : observed.stopped_at;
        report.problems.push_back(
            {DamageKind::kStoppedEarly, from, file.GetLength(), last.end >= 0 ? std::optional(last.time_ms) : std::nullopt,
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
        report.problems.push_back({DamageKind::kSkippedRange, begin, end, from,
                                   "reading skipped bytes " + std::to_string(begin) + " to " + std::to_string(end) +
                                       " (" + Bytes(end - begin) + times + ")"});
    }
    if (observed.unlisted_skipped_ranges > 0) {
        report.problems.push_back({DamageKind::kSkippedRange, 0, std::nullopt, std::nullopt,
                                   "reading skipped " + std::to_string(observed.unlisted_skipped_ranges) +
                                       " more ranges (" + Bytes(observed.unlisted_skipped_bytes) + ")"});
    }
    if (observed.read_units) {
        for (const auto& [stream, runs] : walker.packet_runs()) {
            if (observed.streams.count(stream) == 0) continue;
            const auto found = observed.unit_runs.find(stream);
            const uint64_t got = found != observed.unit_runs.end() ? found->second : 0;
            if (got >= runs) continue;
            report.problems.push_back(
                {DamageKind::kUnitsDropped, 0, std::nullopt, std::nullopt,
                 Format("stream %u: %llu units dropped; its packets hold %llu of distinct times, %llu came out", stream,
                        static_cast<unsigned long long>(runs - got), static_cast<unsigned long long>(runs),
                        static_cast<unsigned long long>(got))});
        }
    }
    return report;
}

}  // namespace rmdemux
