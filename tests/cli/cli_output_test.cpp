// `info`, `packets` and `seek` on the bundled sample and the real samples: the JSON
// parses and says what the plug-in delivers; CSV and the table carry the same units.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/fixtures.h"
#include "tests/cli/plugin_reference.h"
#include "tests/cli/tool_runner.h"

namespace rmcli {
namespace {

using nlohmann::json;

// The paths are handed to RepoPath. The first sample lies inside the repository tree, while the
// other three are reached through a sibling directory that a checkout may lack; SampleTest skips
// the paths that do not exist.
const std::vector<std::string> kSamples = {
    "samples/rv20-ac3-176x144.rm",
    "../shared/samples/ac3-only.rm",
    "../shared/samples/rv10-ac3-352x288.rm",
    "../shared/samples/rv10-ac3-560x320.rmvb",
};

// GoogleTest accepts only ASCII letters, digits and underscores in parameter names, so everything
// else is replaced: "rv20-ac3-176x144.rm" becomes "rv20_ac3_176x144_rm". Only the file name is
// used, so two samples with the same name in different directories would clash, since the names
// must be unique within the suite.
std::string TestName(const testing::TestParamInfo<std::string>& info) {
    std::string name = std::filesystem::path(info.param).filename().string();
    for (char& c : name) {
        // The cast matters because isalnum is undefined for negative values, and a plain char may
        // be signed.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Streams of a description in stream-number order, with their kind.
std::vector<std::pair<const StreamInfo*, std::string>> StreamsOf(const MediaFileInfo& info) {
    // The pointers lead into the description itself, so it has to outlive the returned vector.
    // Callers keep the InfoPtr in a local variable for that reason.
    std::vector<std::pair<const StreamInfo*, std::string>> streams;
    const ProgramInfo* program = info.program;
    // The kind comes from the array a stream sits in, not from a field of the stream.
    for (int32_t i = 0; i < program->stream_count_a; ++i) streams.emplace_back(&program->streams_a[i], "video");
    for (int32_t i = 0; i < program->stream_count_b; ++i) streams.emplace_back(&program->streams_b[i], "audio");
    // The two arrays are joined one after the other, so the numbers may interleave. Callers
    // compare the result with the tool's list by index, which works only when both are in
    // stream-number order.
    std::sort(streams.begin(), streams.end(),
              [](const auto& a, const auto& b) { return a.first->stream_number < b.first->stream_number; });
    return streams;
}

// The packet rows must be the delivered units, field for field.
void ExpectPacketsMatch(const json& packets, const std::vector<rmtest::Unit>& units, bool hashed) {
    // A size mismatch has to end the comparison, because the loop indexes both lists by the same
    // i. ASSERT leaves only this helper, and the calling test goes on after it.
    ASSERT_EQ(packets.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const json& p = packets[i];
        const rmtest::Unit& u = units[i];
        SCOPED_TRACE("unit " + std::to_string(i));
        EXPECT_EQ(p.at("stream").get<uint32_t>(), u.stream_number);
        EXPECT_EQ(p.at("time_100ns").get<int64_t>(), u.time1);
        // Times count 100 ns ticks, 1e7 to the second, so 25000000 must read 2.5. The tolerance of
        // 1e-9 s is a hundredth of a tick, which absorbs floating-point noise but still tells
        // neighbouring ticks apart.
        EXPECT_NEAR(p.at("time").get<double>(), static_cast<double>(u.time1) / 1e7, 1e-9);
        EXPECT_EQ(p.at("keyframe").get<bool>(), u.keyframe != 0);
        EXPECT_EQ(p.at("size").get<size_t>(), u.bytes.size());
        // Without hashing the key must be absent altogether; an empty digest would fail too.
        if (hashed) {
            EXPECT_EQ(p.at("sha1").get<std::string>(), Sha1Hex(u.bytes));
        } else {
            EXPECT_FALSE(p.contains("sha1"));
        }
    }
}

// The summary must tally the delivered units of each listed stream.
void ExpectSummaryMatches(const json& streams, const std::vector<rmtest::Unit>& units,
                          const std::vector<uint32_t>& listed) {
    // The rows must appear in the order of the listed numbers, because row i is checked against
    // listed[i].
    ASSERT_EQ(streams.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const json& s = streams[i];
        EXPECT_EQ(s.at("stream").get<uint32_t>(), listed[i]);
        uint64_t count = 0, bytes = 0, keyframes = 0;
        int64_t first = 0, last = 0;
        for (const rmtest::Unit& u : units) {
            if (u.stream_number != listed[i]) continue;
            // First and last follow delivery order and are not the smallest and largest time. If a
            // stream delivered times 0, 80 and 40, last would be 40.
            if (count == 0) first = u.time1;
            last = u.time1;
            ++count;
            bytes += u.bytes.size();
            keyframes += u.keyframe != 0 ? 1 : 0;
        }
        EXPECT_EQ(s.at("units").get<uint64_t>(), count);
        EXPECT_EQ(s.at("bytes").get<uint64_t>(), bytes);
        EXPECT_EQ(s.at("keyframes").get<uint64_t>(), keyframes);
        // A listed stream that delivered nothing still needs its row with zero counts. Its first
        // time must be null, because 0 would read as a real time at the start of the file.
        if (count > 0) {
            EXPECT_EQ(s.at("first_time_100ns").get<int64_t>(), first);
            EXPECT_EQ(s.at("last_time_100ns").get<int64_t>(), last);
        } else {
            EXPECT_TRUE(s.at("first_time_100ns").is_null());
        }
    }
}

// Fixture for the tests that run once per sample path. Each test starts the tool on the file and
// compares its output with what the reference helpers read from the same file, so no expected
// values are stored per sample.
class SampleTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the bodies can assume
        // that the file exists.
        if (!std::filesystem::exists(RepoPath(GetParam()))) GTEST_SKIP() << GetParam() << " is not here";
    }
    // The tool and the reference helpers get this same string, which lets the JSON "file" field be
    // compared with it directly.
    std::string file() const { return RepoPath(GetParam()).string(); }
};

TEST_P(SampleTest, InfoJsonIsTheProbedDescription) {
    const RunResult r = RunTool({"info", file(), "--json", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json j = ParseOneFile(r.out);
    const InfoPtr info = ProbeFile(file());
    // The description is dereferenced from here on, so a failed probe has to stop the test.
    ASSERT_TRUE(info);

    EXPECT_EQ(j.at("file"), file());
    EXPECT_EQ(j.at("size").get<uint64_t>(), std::filesystem::file_size(file()));
    EXPECT_EQ(j.at("format"), FourCCString(info->fourcc));
    EXPECT_EQ(j.at("format_name"), AsciiName(info->name, std::size(info->name)));
    EXPECT_DOUBLE_EQ(j.at("duration").get<double>(), info->duration);

    // The source is declared before the session built on it, so it is destroyed after the session.
    rmhost::FileSource source;
    ASSERT_TRUE(source.Open(file()));
    rmtest::PluginSession session(source);
    // The hint is checked against the open session, as the probed description is not the source of
    // this value.
    EXPECT_EQ(j.at("buffer_size_hint").get<uint32_t>(), session.max_packet_size());

    const auto streams = StreamsOf(*info);
    // Streams the plug-in does not describe are listed as data streams; the others follow it.
    json listed = json::array();
    // Data streams are filtered out first. Otherwise one of them between two described streams
    // would shift the index pairing below.
    for (const json& s : j.at("streams")) {
        if (s.at("kind") != "data") listed.push_back(s);
    }
    ASSERT_EQ(listed.size(), streams.size());
    // With no streams the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(streams.empty());
    for (size_t i = 0; i < streams.size(); ++i) {
        const StreamInfo& s = *streams[i].first;
        const json& js = listed[i];
        SCOPED_TRACE("stream " + std::to_string(s.stream_number));
        EXPECT_EQ(js.at("stream").get<uint32_t>(), s.stream_number);
        EXPECT_EQ(js.at("kind"), streams[i].second);
        EXPECT_EQ(js.at("fourcc"), FourCCString(s.fourcc));
        EXPECT_EQ(js.at("name"), AsciiName(s.name, std::size(s.name)));
        EXPECT_EQ(js.at("bit_rate").get<uint32_t>(), s.bit_rate);
        EXPECT_DOUBLE_EQ(js.at("duration").get<double>(), s.duration);
        // Each kind must carry its own fields and must lack a field typical of the other: no
        // sample_rate on video, no width on audio.
        if (streams[i].second == "video") {
            EXPECT_EQ(js.at("width").get<uint32_t>(), s.width);
            EXPECT_EQ(js.at("height").get<uint32_t>(), s.height);
            EXPECT_DOUBLE_EQ(js.at("frame_rate").get<double>(), s.frame_rate);
            EXPECT_EQ(js.at("frame_count").get<int32_t>(), s.frame_count);
            // The declared width is printed only when the description holds a nonzero one.
            EXPECT_EQ(js.contains("declared_width"), s.declared_width != 0);
            EXPECT_FALSE(js.contains("sample_rate"));
        } else {
            EXPECT_EQ(js.at("sample_rate").get<uint32_t>(), s.sample_rate);
            EXPECT_EQ(js.at("channels").get<uint32_t>(), s.channels);
            EXPECT_EQ(js.at("bits_per_sample").get<uint32_t>(), s.bits_per_sample);
            EXPECT_EQ(js.at("pcm_bytes_per_second").get<int32_t>(), s.bytes_per_second);
            EXPECT_EQ(js.at("frame_size").get<uint32_t>(), s.frame_size);
            EXPECT_FALSE(js.contains("width"));
        }
        std::vector<uint8_t> extra;
        session.ExtraDataBytes(s.stream_number, extra);
        EXPECT_EQ(js.at("extradata_size").get<size_t>(), extra.size());
        std::ostringstream hex;
        // Two lower-case digits per byte, high half first: 0x4F gives "4f". A stream without extra
        // data yields an empty string, and the key must still be there because at() throws when it
        // is missing.
        for (const uint8_t b : extra) hex << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
        EXPECT_EQ(js.at("extradata"), hex.str());
    }
}

TEST_P(SampleTest, InfoTextNamesEveryStream) {
    const RunResult r = RunTool({"info", file()});
    ASSERT_EQ(r.status, 0) << r.err;
    const InfoPtr info = ProbeFile(file());
    ASSERT_TRUE(info);
    for (const auto& [stream, kind] : StreamsOf(*info)) {
        // The expected text has the form "Stream 0: video". On failure the whole output is
        // printed, since a bare position would say little.
        EXPECT_NE(r.out.find("Stream " + std::to_string(stream->stream_number) + ": " + kind), std::string::npos)
            << r.out;
    }
    // Codec data in hex only on request.
    EXPECT_EQ(r.out.find("0000  "), std::string::npos);
    // Finding the same marker with -v keeps the check above meaningful: if the dump's format
    // changed, its absence alone would prove nothing. It also requires each sample to have codec
    // data to dump.
    EXPECT_NE(RunTool({"info", file(), "-v"}).out.find("0000  "), std::string::npos);
}

TEST_P(SampleTest, PacketsJsonIsEveryDeliveredUnit) {
    const RunResult r = RunTool(Hashed({"packets", file(), "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json j = ParseOneFile(r.out);
    const auto units = DeliveredUnits(file());
    // An empty reference would match an empty packet list, so the sample has to deliver at least
    // one unit.
    ASSERT_FALSE(units.empty());
    // Hashed prepares the arguments and kHashing says whether digests are expected, so the two
    // have to be used together.
    ExpectPacketsMatch(j.at("packets"), units, kHashing);

    const InfoPtr info = ProbeFile(file());
    std::vector<uint32_t> listed;
    for (const auto& [stream, kind] : StreamsOf(*info)) listed.push_back(stream->stream_number);
    ExpectSummaryMatches(j.at("streams"), units, listed);
    // No limit was given on the command line, so the run must not report an early stop.
    EXPECT_EQ(j.at("stopped_early"), false);
}

TEST_P(SampleTest, StreamOptionReadsInOneStreamMode) {
    const InfoPtr info = ProbeFile(file());
    ASSERT_TRUE(info);
    for (const auto& [stream, kind] : StreamsOf(*info)) {
        const uint32_t number = stream->stream_number;
        SCOPED_TRACE("stream " + std::to_string(number));
        const RunResult r = RunTool({"packets", file(), "--stream", std::to_string(number), "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = ParseOneFile(r.out);
        // The reference reads with the same single stream selected, instead of filtering a full
        // read, so both sides use the same mode.
        const auto units = DeliveredUnits(file(), 1, number);
        ASSERT_FALSE(units.empty());
        // This run does not go through Hashed, so the rows must have no digest even where hashing
        // is available.
        ExpectPacketsMatch(j.at("packets"), units, false);
        // The summary must shrink to the chosen stream; a row for another stream would fail the
        // size check.
        ExpectSummaryMatches(j.at("streams"), units, {number});
        EXPECT_EQ(j.at("stream").get<uint32_t>(), number);
    }
}

TEST_P(SampleTest, SeekReportsThePlugInsTimeAndNextUnits) {
    const InfoPtr info = ProbeFile(file());
    ASSERT_TRUE(info);
    const auto duration = static_cast<int64_t>(info->duration * 1e7);
    // Here -1 stands for a seek without --stream; the real stream numbers follow it.
    std::vector<int32_t> streams = {-1};
    for (const auto& [stream, kind] : StreamsOf(*info)) streams.push_back(static_cast<int32_t>(stream->stream_number));
    // The start, the middle and nine tenths of the file. For ten seconds these are 0, 50000000 and
    // 90000000 ticks. Multiplying before dividing keeps the integer division from losing more than
    // the last fraction.
    for (const int64_t time : {int64_t{0}, duration / 2, duration * 9 / 10}) {
        for (const int32_t stream : streams) {
            SCOPED_TRACE("time " + std::to_string(time) + " stream " + std::to_string(stream));
            // std::to_string prints six decimals, so the request is rounded to whole microseconds,
            // or ten ticks: 12345678 ticks go out as "1.234568".
            std::vector<std::string> args = {"seek",    file(), std::to_string(static_cast<double>(time) / 1e7),
                                             "--count", "4",    "--json"};
            args = Hashed(args);
            if (stream >= 0) {
                args.push_back("--stream");
                args.push_back(std::to_string(stream));
            }
            const RunResult r = RunTool(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const json j = ParseOneFile(r.out);
            // The command line carries the time in decimal seconds; the tool reads it exactly.
            const int64_t requested = j.at("requested_100ns").get<int64_t>();
            // In that example the tool reads back 12345680, two ticks off. Rounding costs about
            // five ticks at most, so ten leaves room.
            EXPECT_LE(std::llabs(requested - time), 10);
            // The reference seeks to the time the tool reports, not to the one computed above, so
            // rounding cannot send the two to different places.
            const SeekResult expected = SeekAndRead(file(), requested, stream, 4);
            EXPECT_EQ(j.at("reached_100ns").get<int64_t>(), expected.reached);
            ExpectPacketsMatch(j.at("packets"), expected.units, kHashing);
        }
    }
}

// Every TEST_P above is run once for each path, and TestName supplies the last part of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Samples, SampleTest, testing::ValuesIn(kSamples), TestName);

// A final newline adds no extra entry, while blank lines in between are kept. The line count of
// the table below depends on both.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Plain splitting on commas with no handling of quotes, so it suits only rows whose fields contain
// no comma.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    // getline reports no empty field after a final comma, so "a,b," would give two fields; this
    // adds the third.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

// CSV and the table list the same units as JSON, in the same order.
TEST(PacketFormats, CsvAndTableCarryTheJsonUnits) {
    const std::string file = RepoPath("samples/rv20-ac3-176x144.rm").string();
    const json j = ParseOneFile(RunTool(Hashed({"packets", file, "--json"})).out);
    const json& packets = j.at("packets");
    const json& streams = j.at("streams");

    const RunResult csv = RunTool(Hashed({"packets", file, "--csv"}));
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = Lines(csv.out);
    // The CSV has no heading and no separator: the packet rows come first and the summary rows
    // follow directly.
    ASSERT_EQ(rows.size(), packets.size() + streams.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto f = Split(rows[i]);
        ASSERT_EQ(f.size(), kHashing ? 7u : 6u) << rows[i];
        EXPECT_EQ(f[0], "packet");
        EXPECT_EQ(std::stoul(f[1]), packets[i].at("stream").get<uint32_t>());
        // The seconds column may be rounded to six decimals, hence half a microsecond of
        // tolerance. The exact time is compared in the next column.
        EXPECT_NEAR(std::stod(f[2]), packets[i].at("time").get<double>(), 5e-7);
        EXPECT_EQ(std::stoll(f[3]), packets[i].at("time_100ns").get<int64_t>());
        EXPECT_EQ(f[4], packets[i].at("keyframe").get<bool>() ? "1" : "0");
        EXPECT_EQ(std::stoul(f[5]), packets[i].at("size").get<size_t>());
        if (kHashing) {
            EXPECT_EQ(f[6], packets[i].at("sha1").get<std::string>());
        }
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        // Summary rows start after the packets: with 100 packets, summary 0 is row 100.
        const auto f = Split(rows[packets.size() + i]);
        ASSERT_EQ(f.size(), 8u) << rows[packets.size() + i];
        EXPECT_EQ(f[0], "summary");
        EXPECT_EQ(std::stoul(f[1]), streams[i].at("stream").get<uint32_t>());
        EXPECT_EQ(f[2], streams[i].at("kind").get<std::string>());
        EXPECT_EQ(std::stoull(f[3]), streams[i].at("units").get<uint64_t>());
        EXPECT_EQ(std::stoull(f[4]), streams[i].at("bytes").get<uint64_t>());
        EXPECT_EQ(std::stoull(f[7]), streams[i].at("keyframes").get<uint64_t>());
    }

    const RunResult table = RunTool({"packets", file});
    ASSERT_EQ(table.status, 0) << table.err;
    const auto lines = Lines(table.out);
    // Heading, one line per unit, a blank line, the summary heading and one line per stream.
    ASSERT_EQ(lines.size(), 1 + packets.size() + 2 + streams.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        // Extraction skips runs of spaces, so the column widths do not matter. It does need every
        // column filled, which the "-" for a non-key unit ensures: a blank there would let the
        // size be read as the key. The time is read only to step over it.
        std::istringstream row(lines[1 + i]);
        uint32_t stream = 0;
        double time = 0;
        std::string key;
        size_t size = 0;
        row >> stream >> time >> key >> size;
        EXPECT_EQ(stream, packets[i].at("stream").get<uint32_t>()) << lines[1 + i];
        EXPECT_EQ(key, packets[i].at("keyframe").get<bool>() ? "K" : "-");
        EXPECT_EQ(size, packets[i].at("size").get<size_t>());
    }
}

// An RV40 file declared 320x240 whose first frame codes 176x144: the probed size is the
// size, the declared one is shown beside it.
TEST(InfoSizes, ProbedSizeComesWithTheDeclaredOne) {
    TempDir dir;
    // Frame header bits 26..31: width code 1 (176), height code 2 (144).
    const rmtest::Bytes frame = rmtest::Cat({{0x00, 0x00, 0x00, 0x0A}, rmtest::Seq(60)});
    const auto file = dir / "rv40.rm";
    // The last header byte, 0x0A, is 00001010 and holds bits 24 to 31. Bits 26 to 28 are 001 and
    // bits 29 to 31 are 010, giving the two size codes. The declared 320x240 exists only in the
    // container, so the two sizes can be told apart.
    rmtest::WriteFile(file, VideoFile("RV40", 320, 240, {frame, frame, frame}));

    const RunResult r = RunTool({"info", file.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json document = ParseOneFile(r.out);
    const json& video = document.at("streams").at(0);
    EXPECT_EQ(video.at("kind"), "video");
    EXPECT_EQ(video.at("width"), 176);
    EXPECT_EQ(video.at("height"), 144);
    EXPECT_EQ(video.at("declared_width"), 320);
    EXPECT_EQ(video.at("declared_height"), 240);
    // The text output has to show both sizes together, in this exact form.
    EXPECT_NE(RunTool({"info", file.string()}).out.find("176x144 (declared 320x240)"), std::string::npos);

    // The same frames declared at their own size: no declared size.
    rmtest::WriteFile(file, VideoFile("RV40", 176, 144, {frame, frame, frame}));
    const json again = ParseOneFile(RunTool({"info", file.string(), "--json"}).out);
    const json& plain = again.at("streams").at(0);
    EXPECT_EQ(plain.at("width"), 176);
    // When the sizes agree the key is left out and does not repeat the width.
    EXPECT_FALSE(plain.contains("declared_width"));
}

}  // namespace
}  // namespace rmcli
