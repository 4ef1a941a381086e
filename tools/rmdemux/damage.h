// Damage analysis: what a RealMedia file declares (data chunks, their sizes, packet
// counts and links) against what is there, walked with the container library, together
// with what reading the units through the plug-in observed (where reading stopped, the
// byte ranges it skipped, the units it gave). `check` prints every problem; `packets`,
// `extract` and `info` warn with them, and `extract` says its output is partial.
//
//   DamageReport report = AnalyseDamage(path, observed, DamageWalk::kWhenSuspect);
//   for (const DamageProblem& p : report.problems) Warn(path + ": " + p.message);  // the first 100
//   if (report.unlisted() > 0) Warn(path + ": " + report.Summary());
//   if (report.partial()) ...the units do not cover what the headers declare...
#ifndef RMDEMUX_DAMAGE_H
#define RMDEMUX_DAMAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rmdemux {

// What reading through the plug-in observed; a command that reads no units leaves it empty.
struct ReadingObserved {
    bool read_units = false;  // the units were read to the end of what the plug-in gives
    // Position after the plug-in's last read, and the bytes from there to the end of the
    // file that no read covered.
    int64_t stopped_at = 0;
    int64_t unread_after_stop = 0;
    // Byte ranges [begin, end) no read covered, in file order, before `stopped_at`; ranges
    // the tracker could not keep apart are only counted.
    std::vector<std::pair<int64_t, int64_t>> skipped;
    uint64_t unlisted_skipped_ranges = 0;
    int64_t unlisted_skipped_bytes = 0;
    // The streams whose units were read, and per stream the runs of consecutive units
    // with one time (see UnitRuns).
    std::set<uint32_t> streams;
    std::map<uint32_t, uint64_t> unit_runs;
};

// Counts, per stream, runs of consecutive units that share a time. The packets of one
// video frame share its time and the plug-in gives one unit for them; an audio packet
// gives one unit or several with their own times. So a stream whose units form fewer runs
// than its packets do lost units on the way.
class UnitRuns {
public:
    void Add(uint32_t stream, int64_t time);
    const std::map<uint32_t, uint64_t>& runs() const { return runs_; }

private:
    std::map<uint32_t, uint64_t> runs_;
    std::map<uint32_t, int64_t> last_time_;
};

enum class DamageKind {
    kDataCut,  // a data chunk declares more bytes than the file has
    kTruncatedPacket,  // the file ends inside a packet
    kMissingPackets,  // a data chunk declares packets that are not there
    kMissingDataChunk,  // a data chunk links to a next one that is not there
    kBrokenPacketHeader,  // no packet header where one should be, and reading ends there
    kStoppedEarly,  // reading stopped before the end; the rest was never read
    kSkippedRange,  // reading passed over damaged or never-read bytes inside the data
    kUnitsDropped,  // packets of a stream gave fewer units than they hold
};

struct DamageProblem {
    DamageKind kind;
    int64_t offset = 0;  // first byte concerned; 0 when the problem has no one place
    std::optional<int64_t> end;  // for ranges: one past the last byte
    // Time of the packet at or after `offset`, if known, as `packets` shows it (less the start time).
    std::optional<uint32_t> time_ms;
    std::string message;  // one line, without the file name
};

constexpr size_t kDamageKinds = 8;

// The name of a kind in JSON ("skipped_range").
const char* DamageKindName(DamageKind kind);
// The kind in running text, singular or plural ("skipped range", "skipped ranges").
std::string DamageKindText(DamageKind kind, uint64_t count);

// What the analysis found: every problem counted, the first kListedProblems kept with
// their messages, so that a file of endless damage costs bounded memory and output.
struct DamageReport {
    static constexpr size_t kListedProblems = 100;

    bool walked = false;  // the packets were walked (else only the declared sizes)
    uint64_t declared_packets = 0;  // by the data chunks walked
    uint64_t present_packets = 0;  // whole packets found there
    std::vector<DamageProblem> problems;  // the first kListedProblems, in the order found
    uint64_t problem_count = 0;  // every problem, listed or not
    std::array<uint64_t, kDamageKinds> counts{};  // per DamageKind
    int64_t skipped_bytes = 0;  // bytes of every skipped range, listed or not

    // Counts `problem` as `occurrences` problems of its kind (a summary of several) and
    // keeps it while fewer than kListedProblems are kept.
    void Add(DamageProblem problem, uint64_t occurrences = 1);
    // As Add, but kept before the others (a cause found after its effects); the last kept
    // one makes room.
    void AddFirst(DamageProblem problem);

    uint64_t count(DamageKind kind) const { return counts[static_cast<size_t>(kind)]; }
    uint64_t unlisted() const { return problem_count - problems.size(); }
    bool clean() const { return problem_count == 0; }
    // Fewer packets or bytes are there than the headers declare, or reading stopped or
    // skipped: the units do not cover the file.
    bool partial() const { return problem_count != 0; }
    // "3 problems: 2 skipped ranges (1204 bytes), 1 truncated packet"; empty when clean.
    std::string Summary() const;

private:
    void Count(const DamageProblem& problem, uint64_t occurrences);
};

enum class DamageWalk {
    kAlways,  // walk every packet as the plug-in reads it (`check`)
    kWhenSuspect,  // when the declared sizes, the reading or a step over the packet headers show a problem
    kDeclaredOnly,  // never: the declared sizes and links alone (`info`, which reads no units)
};

class ContainerView;
class UnitSource;
struct ReaderFindings;

// What `session` observed after its units were read to the end: where reading stopped,
// the bytes never read, the skipped ranges; `runs` counted the units of `streams`.
ReadingObserved ObserveReading(const UnitSource& session, const UnitRuns& runs, std::set<uint32_t> streams);

// Analyses `path` with what reading observed. A file the container library cannot read
// gives a report without problems (the plug-in's own refusal says why).
DamageReport AnalyseDamage(const std::string& path, const ReadingObserved& observed, DamageWalk walk);
// The same over a view of `path` already open, whose header walk it reuses.
DamageReport AnalyseDamage(ContainerView& view, const std::string& path, const ReadingObserved& observed,
                           DamageWalk walk);

// Adds the findings of a reader of its own (see UnitSource::OwnFindings): its unit
// counts stand for the packet counts, its problems join the report's.
void AddReaderFindings(const std::optional<ReaderFindings>& findings, DamageReport& report);

// Each listed problem as a "warning: FILE: ..." line on stderr, after stdout is flushed,
// then a summary line when some were not listed.
void WarnDamage(const std::string& file, const DamageReport& report);

}  // namespace rmdemux

#endif
