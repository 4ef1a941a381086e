// Bare RealAudio files (".ra" 0xFD): remuxed to Matroska they decode as their source
// does, for the samples and for bare files written from the RealAudio streams of
// RealMedia samples (where the tool has remux); check names a cut and a header that lies,
// extract writes dnet as AC-3.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/tool_runner.h"
#include "tests/support/rm_writer.h"

namespace rmcli {
namespace {

namespace fs = std::filesystem;

// The samples lie outside the directory RepoPath starts from, so each test here skips when its
// sample is absent.
fs::path Sample(const std::string& name) { return RepoPath("../shared/samples/" + name); }

#ifdef RMDEMUX_HAVE_REMUX
// Takes two digits per byte, so "0aff" gives 0x0a, 0xff. An odd last digit is dropped, and
// std::stoi throws on a pair that does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A bare file made of a RealMedia stream: its RealAudioFormat record (the codec data)
// followed by its payloads in order, dnet ones byte-swapped back as stored.
std::vector<uint8_t> BareFromStream(const TempDir& dir, const fs::path& source, uint32_t stream, bool swapped) {
    const RunResult info = RunTool({"info", "--json", "-v", source.string()});
    EXPECT_EQ(info.status, 0) << info.err;
    std::vector<uint8_t> bytes;
    const nlohmann::json description = ParseJson(info.out);
    for (const auto& s : description["files"][0]["streams"]) {
        // The match is on the reported stream number, not the position in the array. Without a
        // match `bytes` stays empty and the result would have no header before its payloads.
        if (s["stream"] == stream) bytes = FromHex(s["extradata"].get<std::string>());
    }
    const fs::path units = dir / "units.raw";
    const RunResult extract =
        RunTool({"extract", source.string(), "--stream", std::to_string(stream), "-o", units.string()});
    EXPECT_EQ(extract.status, 0) << extract.err;
    std::vector<uint8_t> payloads = ReadBytes(units);
    // Extract writes dnet in normal AC-3 order, so each pair is exchanged to get the stored order
    // back: 0B 77 becomes 77 0B. An odd last byte would stay where it is.
    if (swapped) {
        for (size_t i = 0; i + 1 < payloads.size(); i += 2) std::swap(payloads[i], payloads[i + 1]);
    }
    bytes.insert(bytes.end(), payloads.begin(), payloads.end());
    return bytes;
}

// Runs the tool's remux into `dir` and returns the output path; `more` goes at the end of the
// command line, for options such as a stream choice. A failed run is recorded with EXPECT, as
// ASSERT cannot be used in a function that returns a value.
fs::path Remux(const TempDir& dir, const fs::path& input, const std::string& name, std::vector<std::string> more = {}) {
    const fs::path out = dir / name;
    std::vector<std::string> args = {"remux", input.string(), "-o", out.string()};
    args.insert(args.end(), more.begin(), more.end());
    const RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

TEST(BareAudio, SamplesRemuxToMatroskaThatDecodesAsTheSource) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "needs ffmpeg";
    const struct {
        const char* sample;
        const char* codec;
        const char* title;
        // ffmpeg reads the 24 bytes after the last whole dnet frame into that frame, which
        // then fails to decode: the source's PCM ends one frame (1536 samples) short.
        size_t frames_ffmpeg_drops;
        // Multiplied by the frame count to give the expected difference in length: 1536 * 2 * 2 =
        // 6144 bytes for dnet, 0 for the other sample.
        size_t frame_pcm_bytes;
    } cases[] = {
        {"realaudio-v3-14_4.ra", "A_REAL/14_4", "Welcome to RealAudio 2.0.", 0, 0},
        {"realaudio-only-v4-dnet.ra", "A_AC3/BSID9", "Welcome to RealAudio 3.0", 1, 1536 * 2 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        const fs::path source = Sample(c.sample);
        // GTEST_SKIP returns from the test body, so a missing sample also ends the cases that
        // follow it.
        if (!fs::exists(source)) GTEST_SKIP() << source << " is not there";
        TempDir dir;
        const fs::path out = dir / "out.mka";
        const RunResult r = RunTool({"remux", source.string(), "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.codec), std::string::npos) << r.out;
        // With p=0 the csv writer leaves out the section name, so the output is the bare title and
        // a newline and can be compared whole.
        const RunResult probe = RunProgram(
            "ffprobe", {"-v", "error", "-show_entries", "format_tags=title", "-of", "csv=p=0", out.string()});
        EXPECT_EQ(probe.out, std::string(c.title) + "\n");
        const std::vector<uint8_t> ours = DecodePcm(out);
        const std::vector<uint8_t> theirs = DecodePcm(source);
        ASSERT_FALSE(theirs.empty());
        // The Matroska file decodes its last dnet frame as well, so ours is longer by the frames
        // ffmpeg drops from the source. The comparison below therefore runs over the source's
        // length only.
        EXPECT_EQ(ours.size(), theirs.size() + c.frames_ffmpeg_drops * c.frame_pcm_bytes);
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin())) << "the audio decodes differently";
    }
}

// Each case turns one RealMedia stream into a bare file, remuxes that, and checks that the audio
// survived. How it is checked depends on whether ffmpeg can decode the bare file itself.
TEST(BareAudio, FilesWrittenFromRealMediaStreamsRemuxAsTheirSource) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "needs ffmpeg";
    const struct {
        const char* sample;
        uint32_t stream;
        // True for dnet, whose extracted bytes must be swapped back to their stored order.
        bool swapped;
        // ffmpeg finds no codec data in a bare cook file: its units are compared instead.
        bool ffmpeg_decodes_bare;
    } cases[] = {
        {"rv10-dnet-176x144-1997.rm", 0, true, true},
        {"rv30-sipr-640x424-declared.rm", 0, false, true},
        {"rv40-cook-240x180-producer11.rv", 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        const fs::path source = Sample(c.sample);
        if (!fs::exists(source)) GTEST_SKIP() << source << " is not there";
        TempDir dir;
        const fs::path bare = dir / "bare.ra";
        rmtest::WriteFile(bare, BareFromStream(dir, source, c.stream, c.swapped));
        const fs::path mka = Remux(dir, bare, "bare.mka");
        if (c.ffmpeg_decodes_bare) {
            const std::vector<uint8_t> pcm = DecodePcm(bare);
            // Without this, two decodes that both produced nothing would compare as equal.
            ASSERT_FALSE(pcm.empty());
            EXPECT_TRUE(DecodePcm(mka) == pcm) << "the audio decodes differently";
        } else {
            const fs::path from_bare = dir / "bare.units";
            const fs::path from_source = dir / "source.units";
            // The bare file holds a single stream, so it is number 0 there whatever number it had
            // in the source.
            ASSERT_EQ(RunTool({"extract", bare.string(), "--stream", "0", "-o", from_bare.string()}).status, 0);
            ASSERT_EQ(
                RunTool({"extract", source.string(), "--stream", std::to_string(c.stream), "-o", from_source.string()})
                    .status,
                0);
            const std::vector<uint8_t> ours = ReadBytes(from_bare);
            ASSERT_FALSE(ours.empty());
            EXPECT_TRUE(ours == ReadBytes(from_source)) << "the units differ from the source's";
            // Matching units do not show that the codec data came through. Remuxing the same
            // stream straight from the source gives a second Matroska file, and both must decode
            // alike.
            const fs::path from_rm = Remux(dir, source, "source.mka", {"--stream", std::to_string(c.stream)});
            EXPECT_TRUE(DecodePcm(mka) == DecodePcm(from_rm)) << "the audio decodes differently";
        }
    }
}

#endif

// The expected duration agrees with the other tests of this sample: 163 frames of 20 bytes are
// 3260 bytes, and 3.260 s makes that 20 ms a frame.
TEST(BareAudio, InfoGivesTheTextsTheCodecAndWhoReadsIt) {
    const fs::path source = Sample("realaudio-v3-14_4.ra");
    if (!fs::exists(source)) GTEST_SKIP() << source << " is not there";
    const RunResult r = RunTool({"info", source.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"Format:       RealAudio 3 (.ra[253])\n", "Duration:     00:00:03.260 (3.260 s)\n",
          "Title:        Welcome to RealAudio 2.0.\n", "Author:       The RealAudioTeam\n",
          "Copyright:    1996 Progressive Networks\n", "Stream 0: audio, RealAudio 14.4 (lpcJ) \"LPCJ Audio\"\n",
          "    codec tag:        lpcJ as stored, LPCJ from the RealAudio reader\n",
          "    codec data:       99 bytes\n"}) {
        // Each expected text ends in its newline, so nothing may follow the value on that line.
        // The order of the lines is not checked.
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
}

// Runs the sample through check three times: whole, cut short, and with a changed size in its
// header. Check exits with 0 for the first and 1 for the other two.
TEST(BareAudio, CheckNamesACutAndAHeaderThatLies) {
    const std::vector<uint8_t> v3 = ReadBytes(Sample("realaudio-v3-14_4.ra"));
    if (v3.empty()) GTEST_SKIP() << "realaudio-v3-14_4.ra is not there";
    TempDir dir;
    const fs::path whole = dir / "whole.ra";
    rmtest::WriteFile(whole, v3);
    const RunResult ok = RunTool({"check", whole.string()});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_EQ(ok.out, whole.string() + ": ok (163 units from 163 packets)\n");

    // Cut inside the 20-byte frame after 100: the 100 whole ones are read.
    const fs::path cut = dir / "cut.ra";
    // The first 99 bytes are the header, kept unchanged so that it still declares 3260 bytes. The
    // 2010 bytes after it are 100 frames of 20 and half of another.
    rmtest::WriteFile(cut, std::vector<uint8_t>(v3.begin(), v3.begin() + 99 + 2010));
    const RunResult damaged = RunTool({"check", cut.string()});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out.find("damaged (100 units from 100 of 163 declared packets)"), std::string::npos)
        << damaged.out;
    EXPECT_NE(damaged.out.find("the header declares 3260 bytes of data; the file holds 2010"), std::string::npos)
        << damaged.out;
    // Unlike check, packets exits with 0 on the cut file: it lists the 100 whole packets and
    // reports the shortfall on the error stream, which keeps the JSON parseable.
    const RunResult listed = RunTool({"packets", "--json", cut.string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(ParseJson(listed.out)["files"][0]["packets"].size(), 100u);
    EXPECT_NE(listed.err.find("declares 3260 bytes"), std::string::npos) << listed.err;

    // A header that declares less data than the file holds: the rest is not read.
    std::vector<uint8_t> short_declared = v3;
    // Byte 20 is the higher of the size's two low bytes. The declared 3260 is 0x0cbc, so replacing
    // 0x0c and leaving 0xbc gives the smaller size.
    short_declared[20] = 0x03;  // 0x03bc = 956 bytes
    const fs::path lies = dir / "lies.ra";
    rmtest::WriteFile(lies, short_declared);
    const RunResult lying = RunTool({"check", "--json", lies.string()});
    EXPECT_EQ(lying.status, 1);
    const nlohmann::json document = ParseJson(lying.out);
    const nlohmann::json& report = document["files"][0];
    EXPECT_EQ(report["units"], 47);  // 956 / 20
    // The 47 frames take 940 of the 956 bytes, leaving 16 that make no whole frame, and another
    // 2304 bytes lie past the declared end. The count is asserted because the lines below index
    // the array.
    ASSERT_EQ(report["problems"].size(), 2u) << lying.out;
    EXPECT_EQ(report["problems"][0]["kind"], "skipped_range");
    EXPECT_EQ(report["problems"][1]["kind"], "truncated_packet");
}

TEST(BareAudio, ExtractWritesDnetAsAc3InNormalByteOrder) {
    const fs::path source = Sample("realaudio-only-v4-dnet.ra");
    if (!fs::exists(source)) GTEST_SKIP() << source << " is not there";
    TempDir dir;
    const fs::path out = dir / "out.ac3";
    const RunResult r = RunTool({"extract", source.string(), "--stream", "0", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> ac3 = ReadBytes(out);
    // Only whole frames are written: 125 of 480 bytes, 60000 in all. The 24 bytes that follow the
    // last one in the source are left out.
    ASSERT_EQ(ac3.size(), 125u * 480u);
    const std::vector<uint8_t> stored = ReadBytes(source);
    for (size_t frame = 0; frame < 125; ++frame) {
        const size_t at = frame * 480;
        // 0B 77 is the AC-3 sync word. Finding it at every multiple of 480 shows both that the
        // byte order is normal and that the frames stay aligned.
        ASSERT_EQ(ac3[at], 0x0B) << frame;
        ASSERT_EQ(ac3[at + 1], 0x77) << frame;
        // Audio data starts at byte 140 of the source. Bytes are stored in swapped pairs, so
        // output byte 2 of a frame is stored byte 3: for frame 1, ac3[482] must equal stored[623].
        ASSERT_EQ(ac3[at + 2], stored[140 + at + 3]) << frame;
    }
}

}  // namespace
}  // namespace rmcli
