// Failing host I/O: the whole host path runs once per host call index k with call k
// failing (a short or empty read, a failed seek, a size of 0 or -1). Nothing may crash or
// stay allocated, and the answers are those of a shorter file: what came before the failure
// is what a clean run gives, and what the failure cuts short is a prefix of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "host/file_io.h"
#include "host/media_info.h"
#include "tests/robustness/fixtures.h"
#include "tests/robustness/host_path.h"

namespace rmrobust {
namespace {

using rmhost::Fault;
using rmhost::HostCallKind;

// A subject is either a file on disk or a generated fixture, and an empty path is what selects the
// fixture.
struct Subject {
    std::string name;
    std::string path;  // relative to the repo root; empty for a fixture
    std::string fixture;  // name in AllFixtures()
    size_t stride = 1;  // every stride-th call index is made to fail
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Subject.
void PrintTo(const Subject& subject, std::ostream* os) { *os << subject.name; }

std::vector<uint8_t> Load(const Subject& subject) {
    if (subject.path.empty()) {
        // The two long files aren't part of AllFixtures(), so their names are matched before the
        // search.
        if (subject.fixture == "long-indexed") return LongFile(true).Buffer();
        if (subject.fixture == "long-no-index") return LongFile(false).Buffer();
        for (auto& [name, bytes] : AllFixtures()) {
            if (name == subject.fixture) return bytes;
        }
        // An unknown fixture name gives no bytes, just as a file that can't be opened does below;
        // the test treats both as absent and skips.
        return {};
    }
    std::ifstream in(std::filesystem::path(RMVB_REPO_ROOT) / subject.path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Fault> FaultsFor(HostCallKind kind) {
    // With no default case, the compiler can warn when a new kind of call is added. Check calls
    // get no fault, so their indices cause no run.
    switch (kind) {
        case HostCallKind::Read: return {Fault::ShortRead, Fault::EmptyRead};
        case HostCallKind::Seek: return {Fault::FailedSeek};
        case HostCallKind::Size: return {Fault::SizeZero, Fault::SizeNegative};
        case HostCallKind::Check: return {};
    }
    return {};
}

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::ShortRead: return "short read";
        case Fault::EmptyRead: return "empty read";
        case Fault::FailedSeek: return "failed seek";
        case Fault::SizeZero: return "size 0";
        case Fault::SizeNegative: return "size -1";
    }
    return "?";
}

// Compares the description of a unit as well as its bytes, so a correct payload with a wrong time
// or keyframe flag counts as different.
bool SameUnit(const rmtest::Unit& a, const rmtest::Unit& b) {
    return a.stream_kind == b.stream_kind && a.stream_number == b.stream_number && a.fourcc == b.fourcc &&
           a.time1 == b.time1 && a.time2 == b.time2 && a.keyframe == b.keyframe && a.data_size2 == b.data_size2 &&
           a.reserved2 == b.reserved2 && a.bytes == b.bytes;
}

bool SameUnits(const std::vector<rmtest::Unit>& a, const std::vector<rmtest::Unit>& b) {
    // The four-iterator form also compares lengths, so a missing or extra unit at the end gives
    // false.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameUnit);
}

// The units delivered before a failure ended the reading: the clean run's first ones.
bool IsPrefix(const std::vector<rmtest::Unit>& got, const std::vector<rmtest::Unit>& clean) {
    // The size test must come first: this form of std::equal takes no end for clean and would read
    // past it if got were longer. An empty got is a valid prefix.
    return got.size() <= clean.size() && std::equal(got.begin(), got.end(), clean.begin(), SameUnit);
}

// Only the low byte of kind decides: 0x0102 counts as video, 0x0201 does not.
bool IsVideo(const StreamSummary& s) { return (s.kind & 0xFF) == 2; }

// A description cut short: its video streams and its other streams each begin the clean lists.
bool IsShorterDescription(const std::vector<StreamSummary>& got, const std::vector<StreamSummary>& clean) {
    // Each group is checked as a prefix on its own because the combined list needn't be one. With
    // a clean list of V, A1, A2, a result of just A1 passes: no video, and A1 begins the others.
    // A2 alone fails, since A1 is missing before it.
    for (const bool video : {true, false}) {
        std::vector<StreamSummary> g;
        std::vector<StreamSummary> c;
        std::copy_if(got.begin(), got.end(), std::back_inserter(g), [&](auto& s) { return IsVideo(s) == video; });
        std::copy_if(clean.begin(), clean.end(), std::back_inserter(c), [&](auto& s) { return IsVideo(s) == video; });
        if (g.size() > c.size() || !std::equal(g.begin(), g.end(), c.begin())) return false;
    }
    return true;
}

void ExpectSameAfterOpen(const PathOutcome& got, const PathOutcome& clean) {
    // Everything settled before the first unit is read. A fault in a later phase can't change any
    // of it.
    EXPECT_EQ(got.probed, clean.probed);
    EXPECT_EQ(got.probe_streams, clean.probe_streams);
    EXPECT_EQ(got.streams, clean.streams);
    EXPECT_EQ(got.max_packet_size, clean.max_packet_size);
    EXPECT_EQ(got.extra, clean.extra);
}

void ExpectSameSeeks(const PathOutcome& got, const PathOutcome& clean) {
    EXPECT_EQ(got.seek_results, clean.seek_results);
    // Guards the indexing below. A failed ASSERT leaves this helper only, so the caller goes on
    // with its other checks.
    ASSERT_EQ(got.after_seek.size(), clean.after_seek.size());
    for (size_t i = 0; i < got.after_seek.size(); ++i) {
        EXPECT_TRUE(SameUnits(got.after_seek[i], clean.after_seek[i])) << "after seek " << i;
    }
}

// What a demuxer whose open failed answers.
void ExpectUnopened(const PathOutcome& got) {
    EXPECT_TRUE(got.streams.empty());
    EXPECT_TRUE(got.all.empty());
    EXPECT_TRUE(got.one.empty());
    // A seek on an unopened demuxer answers 0, one answer for each seek the run makes.
    for (const int64_t t : got.seek_results) EXPECT_EQ(t, 0);
    for (const auto& units : got.after_seek) EXPECT_TRUE(units.empty());
}

// One call fails per run, so the phase it falls in decides which answers may be shorter; the
// answers of the other phases must match the clean run wherever they don't depend on it.
void CheckAnswers(const PathOutcome& got, const PathOutcome& clean, Phase phase, Fault fault) {
    const bool size_fault = fault == Fault::SizeZero || fault == Fault::SizeNegative;
    switch (phase) {
        case Phase::Probe:
            // Without a usable size the probe has to refuse the file. A failed read or seek may
            // end either way, but a probe that succeeds may only have lost streams.
            if (size_fault) {
                EXPECT_FALSE(got.probed);
            }
            if (got.probed) {
                EXPECT_TRUE(IsShorterDescription(got.probe_streams, clean.probe_streams));
            }
            // Probing and opening are separate steps, so a fault while probing must leave no trace
            // in the opened demuxer.
            EXPECT_EQ(got.streams, clean.streams);
            EXPECT_EQ(got.extra, clean.extra);
            EXPECT_TRUE(SameUnits(got.all, clean.all));
            EXPECT_TRUE(SameUnits(got.one, clean.one));
            ExpectSameSeeks(got, clean);
            break;
        case Phase::Create:
            EXPECT_EQ(got.probe_streams, clean.probe_streams);
            EXPECT_TRUE(IsShorterDescription(got.streams, clean.streams));
            // After a read or seek fault the open may still succeed with fewer streams, so the
            // units are left uncompared here; a size fault must make it fail outright.
            if (size_fault) ExpectUnopened(got);
            for (size_t i = 0; i < got.streams.size(); ++i) {
                // A shortened list can shift positions, so the extra data is matched by stream,
                // not by index: if got holds only A1 and clean holds V, A1, then extra[0] is
                // compared with extra[1].
                const auto c = std::find(clean.streams.begin(), clean.streams.end(), got.streams[i]);
                ASSERT_NE(c, clean.streams.end());
                EXPECT_EQ(got.extra[i], clean.extra[static_cast<size_t>(c - clean.streams.begin())]);
            }
            break;
        case Phase::ReadAll:
            ExpectSameAfterOpen(got, clean);
            EXPECT_TRUE(IsPrefix(got.all, clean.all)) << got.all.size() << " of " << clean.all.size() << " units";
            // The fault is over after one call, so the other reads and the seeks have to recover
            // fully.
            EXPECT_TRUE(SameUnits(got.one, clean.one));
            ExpectSameSeeks(got, clean);
            break;
        case Phase::ReadOne:
            ExpectSameAfterOpen(got, clean);
            EXPECT_TRUE(SameUnits(got.all, clean.all));
            EXPECT_TRUE(IsPrefix(got.one, clean.one)) << got.one.size() << " of " << clean.one.size() << " units";
            ExpectSameSeeks(got, clean);
            break;
        // A failed call can change both the seek answer and the units after it, so neither is
        // compared; only the earlier results are.
        case Phase::Seeks:
            ExpectSameAfterOpen(got, clean);
            EXPECT_TRUE(SameUnits(got.all, clean.all));
            EXPECT_TRUE(SameUnits(got.one, clean.one));
            break;
        case Phase::ExtraData:
        case Phase::Destroy: ADD_FAILURE() << "a host call in a phase that makes none"; break;
    }
}

class HostFaults : public ::testing::TestWithParam<Subject> {};

TEST_P(HostFaults, EveryFailingCallCutsTheCleanRunShort) {
    const Subject& subject = GetParam();
    const std::vector<uint8_t> bytes = Load(subject);
    if (bytes.empty()) GTEST_SKIP() << subject.path << " is not there";
    // The counter covers the whole process, so only its change during this test is checked.
    const int32_t unknown_before = MFIUnknownPointerCount();

    rmhost::RecordingSource clean_source(bytes);
    std::vector<std::pair<size_t, Phase>> phase_ends;
    // The callback stores how many calls had been made when each phase ended. With ends of 5 for
    // Probe and 9 for Create, calls 0 to 4 belong to Probe and 5 to 8 to Create.
    const PathOutcome clean =
        RunHostPath(clean_source, [&](Phase p) { phase_ends.emplace_back(clean_source.calls().size(), p); });
    // Checked before any fault is injected, so a record left by the clean run isn't blamed on a
    // failing call.
    ASSERT_EQ(MFILiveRecordCount(), 0);
    ASSERT_TRUE(clean.probed);
    ASSERT_FALSE(clean.all.empty());
    const std::vector<rmhost::HostCall> calls = clean_source.calls();

    size_t runs = 0;
    // A stride of 7 tries calls 0, 7, 14 and so on, which saves time on a file that needs many
    // calls.
    for (size_t k = 0; k < calls.size(); k += subject.stride) {
        // Every call before k is the clean run's, so the phase of call k is known from it.
        const auto end = std::find_if(phase_ends.begin(), phase_ends.end(), [k](auto& e) { return k < e.first; });
        ASSERT_NE(end, phase_ends.end());
        for (const Fault fault : FaultsFor(calls[k].kind)) {
            SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls.size()) + " fails as " +
                         FaultName(fault));
            // A new source for each run starts the call numbers at 0 again, and the fault must be
            // set before the path runs.
            rmhost::RecordingSource source(bytes);
            source.InjectFault(k, fault);
            const PathOutcome got = RunHostPath(source);
            CheckAnswers(got, clean, end->second, fault);
            ASSERT_EQ(MFILiveRecordCount(), 0) << "host records left alive";
            ++runs;
            // One failing call index tells the story; the rest would repeat it.
            if (HasFailure()) return;
        }
    }
    // Keeps the test from passing without having injected a single fault.
    EXPECT_GT(runs, 0u);
    RecordProperty("host_calls", static_cast<int>(calls.size()));
    RecordProperty("faulted_runs", static_cast<int>(runs));
    EXPECT_EQ(MFIUnknownPointerCount(), unknown_before);
}

std::vector<Subject> Subjects() {
    std::vector<Subject> subjects;
    // The fixture name serves twice, as the label and as the key Load searches for.
    for (const auto& [name, bytes] : AllFixtures()) subjects.push_back({name, "", name, 1});
    subjects.push_back({"long_indexed", "", "long-indexed", 1});
    subjects.push_back({"long_no_index", "", "long-no-index", 1});
    subjects.push_back({"bundled_rv20_ac3", "samples/rv20-ac3-176x144.rm", "", 1});
    subjects.push_back({"ac3_only", "../shared/samples/ac3-only.rm", "", 1});
    subjects.push_back({"rv10_ac3_352x288", "../shared/samples/rv10-ac3-352x288.rm", "", 7});
    return subjects;
}

std::string SubjectName(const ::testing::TestParamInfo<Subject>& info) {
    std::string name = info.param.name;
    // GoogleTest allows only letters, digits and underscores in parameter names, so "rv40-index"
    // becomes "rv40_index". Names that differ only in this character would collide.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, HostFaults, ::testing::ValuesIn(Subjects()), SubjectName);

}  // namespace
}  // namespace rmrobust
