// `rmdemux check` and the damage warnings of `packets` and `info`: damaged copies of the
// bundled sample name each problem with the byte where it is; several files in one run,
// each with its own result; names that are not UTF-8.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/file_io.h"
#include "rm/packet_walker.h"
#include "rm/realmedia_file.h"
#include "tests/cli/fixtures.h"
#include "tests/cli/tool_runner.h"
#include "tests/support/rm_writer.h"

namespace rmcli {
namespace {

using nlohmann::json;

constexpr const char* kSample = "samples/rv20-ac3-176x144.rm";  // one DATA chunk at 357, 175 packets

std::vector<std::string> Kinds(const json& problems) {
    std::vector<std::string> kinds;
    for (const json& p : problems) kinds.push_back(p.at("kind"));
    return kinds;
}

// Seconds as the tool writes them in messages ("0.060 s").
std::string Format3(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

const json* Problem(const json& problems, const std::string& kind) {
    for (const json& p : problems) {
        if (p.at("kind") == kind) return &p;
    }
    return nullptr;
}

class CheckTest : public testing::Test {
protected:
    void SetUp() override { sample_ = ReadBytes(RepoPath(kSample)); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = dir_ / name;
        rmtest::WriteFile(path, bytes);
        return path.string();
    }
    std::vector<uint8_t> Prefix(size_t size) const {
        return std::vector<uint8_t>(sample_.begin(), sample_.begin() + static_cast<std::ptrdiff_t>(size));
    }

    TempDir dir_;
    std::vector<uint8_t> sample_;
};

// The ranges `check` names as skipped are what the plug-in's walk reports passing over:
// from the damaged header or the packet that runs into damage, to where the walk goes on.
class Skips final : public rmvb::WalkObserver {
public:
    void OnDamage(const rmvb::WalkDamage& damage) override {
        ranges.emplace_back(damage.at, damage.resumed_at.value_or(-1));
    }
    std::vector<std::pair<int64_t, int64_t>> ranges;  // -1: to the chunk's end
};

TEST_F(CheckTest, SkippedRangesAreWhereTheWalkPassedOverDamage) {
    const size_t p30 = PacketOffset(sample_, 30);
    const size_t p60 = PacketOffset(sample_, 60);
    const size_t p61 = PacketOffset(sample_, 61);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"two broken headers",
         [&](std::vector<uint8_t>& b) {
             b[p30] = 0x7F;
             b[p60 + 1] = 0x33;
         }},
        // Its length then leads into the middle of the packet behind it.
        {"a length grown by 40", [&](std::vector<uint8_t>& b) { b[p60 + 3] = static_cast<uint8_t>(b[p60 + 3] + 40); }},
        {"a zeroed block", [&](std::vector<uint8_t>& b) { std::fill_n(b.begin() + p61 - 300, 2000, uint8_t{0}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = sample_;
        c.damage(bytes);
        rmhost::MemorySource source(bytes);
        const HostIo io = source.io();
        rmvb::Status status = rmvb::Status::kOk;
        rmvb::CRealMediaFile file(&io, status);
        ASSERT_EQ(status, rmvb::Status::kOk);
        rmvb::ByteSourceReader reader(file);
        rmvb::PacketWalker walker(file, reader);
        Skips skips;
        walker.set_observer(&skips);
        for (rmvb::WalkStep step = walker.Next(); step != rmvb::WalkStep::kEnd; step = walker.Next()) {
            if (step == rmvb::WalkStep::kReadFailed) break;
            static_cast<void>(walker.Keep());
        }
        ASSERT_FALSE(skips.ranges.empty());
        const int64_t chunk_end = rmvb::ChunkByteEnd(file.data_chunks.at(0), file.GetLength());

        const json j = ParseOneFile(RunTool({"check", Write("skips.rm", bytes), "--json"}).out);
        std::vector<std::pair<int64_t, int64_t>> named;
        for (const json& p : j.at("problems")) {
            if (p.at("kind") != "skipped_range" || p.at("end").is_null()) continue;
            named.emplace_back(p.at("offset").get<int64_t>(), p.at("end").get<int64_t>());
        }
        for (auto& [at, resumed] : skips.ranges) {
            if (resumed < 0) resumed = chunk_end;
        }
        EXPECT_EQ(named, skips.ranges) << j.dump(2);
    }
}

TEST_F(CheckTest, EachDamageIsNamedWhereItIs) {
    const size_t p74 = PacketOffset(sample_, 74);
    const size_t p75 = PacketOffset(sample_, 75);
    const size_t p60 = PacketOffset(sample_, 60);
    std::vector<uint8_t> broken = sample_;
    broken[p60] = 0x7F;  // packet version 0x7Fxx: passed over to the next plausible packet
    std::vector<uint8_t> chunk_id = sample_;
    std::copy_n("INDX", 4, chunk_id.begin() + static_cast<std::ptrdiff_t>(p60));  // where reading ends as ever
    std::vector<uint8_t> zeroed = sample_;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(p60) + 100, 4096, uint8_t{0});
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::vector<std::string> kinds;
        std::string offset_kind;  // the problem whose offset is checked
        size_t offset;
    };
    const std::vector<Case> cases = {
        {"cut_in_packet",
         Prefix(p74 + 40),
         {"data_cut", "truncated_packet", "missing_packets"},
         "truncated_packet",
         p74},
        {"cut_in_header",
         Prefix(p74 + 5),
         {"data_cut", "truncated_packet", "missing_packets"},
         "truncated_packet",
         p74},
        {"cut_between", Prefix(p75), {"data_cut", "missing_packets"}, "missing_packets", 357},
        {"broken_header", broken, {"skipped_range", "missing_packets"}, "skipped_range", p60},
        {"zeroed_block",
         zeroed,
         {"skipped_range", "missing_packets"},
         "skipped_range",
         p60},  // packet 60 runs into the zeros
        {"chunk_id_in_data",
         chunk_id,
         {"broken_packet_header", "missing_packets", "stopped_early"},
         "stopped_early",
         p60},
        {"no_data", Prefix(357), {"missing_data_chunk"}, "missing_data_chunk", 357},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Write(c.name + ".rm", c.bytes);
        const RunResult r = RunTool({"check", file, "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        const json j = ParseOneFile(r.out);
        EXPECT_EQ(j.at("status"), "damaged");
        EXPECT_EQ(Kinds(j.at("problems")), c.kinds) << j.dump(2);
        const json* p = Problem(j.at("problems"), c.offset_kind);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->at("offset").get<size_t>(), c.offset);

        // The text names the same problems, one line each after the file's line.
        const RunResult text = RunTool({"check", file});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out.rfind(file + ": damaged (", 0), 0u) << text.out;
        EXPECT_EQ(static_cast<size_t>(std::count(text.out.begin(), text.out.end(), '\n')), 1 + c.kinds.size())
            << text.out;

        // `packets` warns of the same problems, one line each, damage passed over included.
        const RunResult packets = RunTool({"packets", file});
        EXPECT_EQ(packets.status, 0) << packets.err;
        EXPECT_EQ(static_cast<size_t>(std::count(packets.err.begin(), packets.err.end(), '\n')), c.kinds.size())
            << packets.err;
        EXPECT_EQ(packets.err.rfind("warning: " + file + ": ", 0), 0u) << packets.err;
    }

    // The cut inside a packet: how much of it is there, and where the last whole one ends.
    const json j = ParseOneFile(RunTool({"check", Write("cut.rm", Prefix(p74 + 40)), "--json"}).out);
    const json& problems = j.at("problems");
    EXPECT_EQ(Problem(problems, "truncated_packet")
                  ->at("message")
                  .get<std::string>()
                  .find("the file ends inside the packet at byte " + std::to_string(p74) + " (stream "),
              0u);
    EXPECT_NE(Problem(problems, "missing_packets")
                  ->at("message")
                  .get<std::string>()
                  .find("declares 175 packets; 74 were found, the last ending at byte " + std::to_string(p74)),
              std::string::npos);
    EXPECT_EQ(j.at("declared_packets"), 175);
    EXPECT_EQ(j.at("present_packets"), 74);

    // A skipped range: its bytes and the times on either side; the units of every other
    // packet still come out.
    const json skipped = ParseOneFile(RunTool({"check", Write("broken.rm", broken), "--json"}).out);
    const json* range = Problem(skipped.at("problems"), "skipped_range");
    ASSERT_NE(range, nullptr);
    const size_t p61 = PacketOffset(sample_, 61);
    EXPECT_EQ(range->at("end").get<size_t>(), p61);
    EXPECT_NE(range->at("message").get<std::string>().find("; reading skipped bytes " + std::to_string(p60) + " to " +
                                                           std::to_string(p61) + " (" + std::to_string(p61 - p60) +
                                                           " bytes, "),
              std::string::npos)
        << range->dump();
    EXPECT_EQ(skipped.at("present_packets"), 174);
    EXPECT_EQ(skipped.at("units"), 174);
}

// Forty cuts through the data: every one is damage for `check` and a warning for
// `packets` and `info`, which still exit 0 with what there is.
TEST_F(CheckTest, EveryTruncationIsReported) {
    const size_t first = PacketOffset(sample_, 0);
    const size_t last = sample_.size() - 11;  // the last packet's final byte is gone
    for (size_t i = 0; i < 40; ++i) {
        const size_t size = first + 1 + (last - first - 1) * i / 39;
        SCOPED_TRACE(size);
        const std::string file = Write("cut.rm", Prefix(size));
        EXPECT_EQ(RunTool({"check", file}).status, 1);
        const RunResult packets = RunTool({"packets", file});
        EXPECT_EQ(packets.status, 0);
        EXPECT_NE(packets.err.find("warning: " + file + ": the data chunk at byte 357 declares 175 packets; "),
                  std::string::npos)
            << packets.err;
        const RunResult info = RunTool({"info", file, "--json"});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.err.find("warning: " + file + ": "), std::string::npos);
        EXPECT_FALSE(ParseOneFile(info.out).at("warnings").empty());
    }
}

// Damage without end costs bounded output: the first problems listed, the rest counted
// in one summary line, in every command.
TEST_F(CheckTest, EndlessDamageListsTheFirstProblemsAndCountsTheRest) {
    const std::vector<rmtest::Bytes> payloads(400, rmtest::Bytes(40, uint8_t{0x11}));
    const std::vector<uint8_t> intact = StoredAudioFile(payloads);
    std::vector<uint8_t> bytes = intact;
    // 133 broken headers, each with two sound packets behind it where reading resumes.
    for (size_t i = 1; i < payloads.size(); i += 3) bytes[PacketOffset(intact, i)] = 0x7F;
    const std::string file = Write("scattered.rm", bytes);

    const json j = ParseOneFile(RunTool({"check", file, "--json"}).out);
    EXPECT_EQ(j.at("problems").size(), 100u);
    const json& damage = j.at("damage");
    EXPECT_EQ(damage.at("listed"), 100);
    EXPECT_GE(damage.at("problems").get<uint64_t>(), 133u);
    EXPECT_EQ(damage.at("by_kind").at("skipped_range").get<uint64_t>(), 133u);
    EXPECT_EQ(damage.at("bytes_skipped").get<uint64_t>() % 52, 0u) << damage;  // whole 52-byte packets

    const RunResult text = RunTool({"check", file});
    EXPECT_EQ(LineCount(text.out), 102u);  // the file's line, 100 problems, the summary
    const std::string last = text.out.substr(text.out.rfind('\n', text.out.size() - 2) + 1);
    EXPECT_EQ(last.rfind("  " + std::to_string(damage.at("problems").get<uint64_t>() - 100) + " more not listed; ", 0),
              0u)
        << last;
    EXPECT_NE(last.find(" skipped ranges ("), std::string::npos) << last;

    for (const std::vector<std::string>& args : {std::vector<std::string>{"packets", file}, {"info", file}}) {
        SCOPED_TRACE(args.front());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LE(LineCount(r.err), 101u);
    }
    const RunResult packets = RunTool({"packets", file});
    EXPECT_EQ(LineCount(packets.err), 101u);
    EXPECT_NE(packets.err.find("more not listed; "), std::string::npos) << packets.err.substr(0, 400);
}

TEST_F(CheckTest, CleanFilesAreOk) {
    std::vector<std::string> files = {RepoPath(kSample).string()};
    for (const char* name : {"ac3-only.rm", "cook-22k-stereo.ra", "rv10-ac3-352x288.rm", "rv10-ac3-560x320.rmvb",
                             "rv10-dnet-176x144-1997.rm", "rv10-dnet-176x144-index.rv",
                             "rv40-320x240-producer11-videoonly.rv", "rv40-cook-240x180-producer11.rv"}) {
        const auto path = RepoPath(std::string("../shared/samples/") + name);
        if (std::filesystem::exists(path)) files.push_back(path.string());
    }
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& file : files) EXPECT_NE(r.out.find(file + ": ok ("), std::string::npos) << r.out;

    // Packets and info of an intact file warn of nothing.
    const RunResult packets = RunTool({"packets", files.front(), "--json"});
    EXPECT_EQ(packets.err, "");
    EXPECT_TRUE(ParseOneFile(packets.out).at("warnings").empty());
}

// A video frame whose packet holds no slice the plug-in can read gives no unit.
TEST_F(CheckTest, DroppedUnitsAreCounted) {
    const rmtest::Bytes frame = rmtest::Seq(80);
    rmtest::RmWriter w;
    std::vector<rmtest::Packet> packets;
    for (uint32_t i = 0; i < 6; ++i) {
        packets.push_back({.stream = 0,
                           .time_ms = 40 * i,
                           .flags = rmtest::kKeyframe,
                           .payload = i == 3 ? rmtest::Bytes{0x00} : rmtest::RvWholeFrame(frame)});
    }
    w.Rmf({.header_count = 3})
        .Prop({.num_packets = 6, .duration = 240, .num_streams = 1})
        .Mdpr({.stream = 0,
               .duration = 240,
               .name = "video",
               .mime = "video/x-pn-realvideo",
               .type_specific = rmtest::RealVideoHeader({.fourcc = "RV20", .width = 176, .height = 144})})
        .Data(packets);
    const std::string file = Write("dropped.rm", w.Buffer());
    const RunResult r = RunTool({"check", file, "--json"});
    EXPECT_EQ(r.status, 1) << r.out;
    const json j = ParseOneFile(r.out);
    EXPECT_EQ(Kinds(j.at("problems")), std::vector<std::string>{"units_dropped"});
    EXPECT_EQ(j.at("units"), 5);
    EXPECT_NE(r.out.find("stream 0: 1 unit dropped; its packets hold 6 distinct times, 5 came out"), std::string::npos);
}

// A file without index whose times begin at 5 s: `check` names the packets around damage
// at the times `packets` shows for them, the start time subtracted.
TEST_F(CheckTest, TimesAreThoseThatPacketsShows) {
    std::vector<rmtest::Packet> packets;
    for (uint32_t i = 0; i < 10; ++i) {
        packets.push_back(
            {.stream = 0, .time_ms = 5000 + 20 * i, .flags = rmtest::kKeyframe, .payload = rmtest::Seq(40)});
    }
    rmtest::RmWriter w;
    w.Rmf({.header_count = 3})
        .Prop({.max_packet_size = 52, .num_packets = 10, .duration = 5200, .num_streams = 1})
        .Mdpr(
            {.stream = 0,
             .max_packet_size = 52,
             .duration = 5200,
             .name = "audio",
             .mime = "audio/x-pn-realaudio",
             .type_specific = rmtest::RealAudioV4(
                 {.fourcc = "cook", .sample_rate = 44100, .channels = 2, .frame_size = 600, .coded_frame_size = 600})})
        .Data(packets);
    std::vector<uint8_t> bytes = w.Buffer();
    bytes[PacketOffset(bytes, 4)] = 0x7F;  // a broken header between the packets at 5.060 and 5.100 s
    const std::string file = Write("late.rm", bytes);

    const json shown = ParseOneFile(RunTool({"packets", file, "--json"}).out).at("packets");
    std::vector<double> times;
    for (const json& p : shown) times.push_back(p.at("time").get<double>());
    ASSERT_EQ(times.size(), 9u);
    const double before = times[3];
    const double after = times[4];
    EXPECT_NEAR(before, 0.060, 1e-9);

    const json j = ParseOneFile(RunTool({"check", file, "--json"}).out);
    const json* range = Problem(j.at("problems"), "skipped_range");
    ASSERT_NE(range, nullptr) << j.dump();
    EXPECT_NEAR(range->at("time").get<double>(), before, 1e-9);
    EXPECT_NE(range->at("message").get<std::string>().find(Format3(before) + " to " + Format3(after)),
              std::string::npos)
        << range->dump();
}

// Several files: one block or entry each, in order; a file that fails has its error and
// does not stop the others; the exit status says a file failed.
TEST_F(CheckTest, SeveralFiles) {
    const std::string good = RepoPath(kSample).string();
    const std::string cut = Write("cut.rm", Prefix(40000));
    const std::string missing = (dir_ / "missing.rm").string();
    const std::string odd = Write("name-\xFF\x1B.rm", sample_);  // not UTF-8, with an ESC

    const RunResult check = RunTool({"check", good, cut, missing, odd});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out.find(good + ": ok ("), 0u) << check.out;
    EXPECT_NE(check.out.find(cut + ": damaged ("), std::string::npos);
    EXPECT_NE(check.err.find(missing + ": No such file or directory"), std::string::npos) << check.err;
    // The listing names every file given, the unreadable ones with the reason.
    EXPECT_NE(check.out.find("\n" + missing + ": cannot be read (No such file or directory)\n"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find((dir_ / "name-[255][27].rm").string() + ": ok ("), std::string::npos) << check.out;
    EXPECT_EQ(RunTool({"check", good, odd}).status, 0);
    // A name's control bytes are escaped in messages too; seek's document takes any name.
    const RunResult gone = RunTool({"info", (dir_ / "gone\x1B[2J.rm").string()});
    EXPECT_EQ(gone.err, (dir_ / "gone[27][2J.rm").string() + ": No such file or directory\n");
    const RunResult seek = RunTool({"seek", odd, "1", "--json"});
    EXPECT_EQ(seek.status, 0) << seek.err;
    EXPECT_EQ(ParseOneFile(seek.out).at("file"), (dir_ / "name-\uFFFD\x1B.rm").string());

    const RunResult info = RunTool({"info", good, missing, odd, "--json"});
    EXPECT_EQ(info.status, 1);
    const json files = ParseJson(info.out).at("files");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].at("file"), good);
    EXPECT_EQ(files[0].at("streams").size(), 2u);
    EXPECT_EQ(files[1], json({{"file", missing}, {"error", missing + ": No such file or directory"}}));
    EXPECT_EQ(ParseJson(info.out).at("format_version"), 1);
    EXPECT_EQ(files[2].at("file"), (dir_ / "name-\uFFFD\x1B.rm").string());
    EXPECT_EQ(RunTool({"info", good, odd, "--json"}).status, 0);

    const RunResult text = RunTool({"info", good, odd});
    EXPECT_EQ(text.out.find("==> " + good + " <==\nFile:         " + good + " ("), 0u) << text.out;
    EXPECT_NE(text.out.find("\n\n==> " + (dir_ / "name-[255][27].rm").string() + " <==\n"), std::string::npos);

    const json listed = ParseJson(RunTool({"packets", good, cut, "--json"}).out).at("files");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].at("packets").size(), 175u);
    EXPECT_FALSE(listed[1].at("warnings").empty());
    const RunResult csv = RunTool({"packets", good, cut, "--csv"});
    EXPECT_EQ(csv.out.rfind("file," + good + "\npacket,", 0), 0u);
    EXPECT_NE(csv.out.find("\nfile," + cut + "\npacket,"), std::string::npos);
}

}  // namespace
}  // namespace rmcli
