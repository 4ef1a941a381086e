// `extract`: AC-3 and AAC come out as files ffmpeg decodes to the source's PCM, other
// audio as the stored units with a warning, video is refused; OUT appears only on success.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/fixtures.h"
#include "tests/cli/plugin_reference.h"
#include "tests/cli/tool_runner.h"

namespace rmcli {
namespace {

using nlohmann::json;
using rmtest::Bytes;

// Runs `extract` on sample recordings and on small files built in each test, then checks the exit
// status, both text streams, the bytes of OUT and what is left in the directory. Expected bytes
// come from a source other than the tool's own output: the units DeliveredUnits returns for the
// same file, the payloads the test put in, or the PCM ffmpeg decodes. The tests share no state.
// Each run has its own TempDir, so a listing of that directory shows a stray or missing file at
// once.
std::vector<uint8_t> Concatenated(const std::vector<rmtest::Unit>& units) {
    std::vector<uint8_t> bytes;
    for (const auto& u : units) bytes.insert(bytes.end(), u.bytes.begin(), u.bytes.end());
    return bytes;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    rmtest::WriteFile(path, Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::filesystem::path& path) {
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// ---- AC-3 from the real samples -----------------------------------------------------------

class Ac3SampleTest : public testing::TestWithParam<std::string> {};

TEST_P(Ac3SampleTest, ExtractIsTheUnitsAndDecodesLikeTheSource) {
    const std::filesystem::path file = RepoPath(GetParam());
    // Three of the sample paths lead outside the repository, so a checkout without them skips
    // instead of failing.
    if (!std::filesystem::exists(file)) GTEST_SKIP() << GetParam() << " is not here";
    const json info = ParseOneFile(RunTool({"info", file.string(), "--json"}).out);
    // Counts the streams really compared; without the check after the loop, a file in which no
    // stream matched would pass with nothing tested.
    int checked = 0;
    for (const json& stream : info.at("streams")) {
        // The code is four characters wide, so the trailing space is part of the comparison.
        if (stream.at("fourcc") != "AC3 ") continue;
        const auto number = stream.at("stream").get<uint32_t>();
        SCOPED_TRACE("stream " + std::to_string(number));
        // A new directory for each stream, so that the listing below must hold exactly one name.
        TempDir dir;
        const auto out = dir / "audio.ac3";
        const RunResult r = RunTool({"extract", file.string(), "--stream", std::to_string(number), "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("written to " + out.string()), std::string::npos) << r.out;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"audio.ac3"});

        const std::vector<uint8_t> written = ReadBytes(out);
        // The whole file is compared, so a header, padding or a lost unit would show even where
        // ffmpeg is not installed.
        EXPECT_EQ(written, Concatenated(DeliveredUnits(file, 1, number)));
        // AC-3 frames start with the sync word 0x0B77.
        ASSERT_GE(written.size(), 2u);
        EXPECT_EQ(written[0], 0x0B);
        EXPECT_EQ(written[1], 0x77);

        if (HaveFfmpeg()) {
            const auto pcm = DecodePcm(out);
            // Two failed decodes could both come back empty and compare equal, so emptiness is
            // ruled out first.
            EXPECT_FALSE(pcm.empty());
            // EXPECT_TRUE on == keeps a mismatch from printing every sample, as EXPECT_EQ would
            // try to do.
            EXPECT_TRUE(pcm == DecodePcm(file)) << "the extracted AC-3 decodes differently from the source";
        }
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no AC-3 stream in " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Samples, Ac3SampleTest,
                         testing::Values("samples/rv20-ac3-176x144.rm", "../shared/samples/ac3-only.rm",
                                         "../shared/samples/rv10-ac3-352x288.rm",
                                         "../shared/samples/rv10-ac3-560x320.rmvb"));

// ---- AAC ----------------------------------------------------------------------------------------

// ffmpeg encodes a tone as ADTS; the raw units go into a RealMedia file with the matching
// AudioSpecificConfig; the extracted ADTS must decode to the same PCM as both sources.
TEST(ExtractAac, DecodesLikeTheEncodedSource) {
    // Unlike the AC-3 test, nothing here can run without ffmpeg, as it also makes the source.
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const auto source = dir / "source.aac";
    // 1.5 s at 44100 Hz is 66150 samples; at 1024 samples a frame that is about 65 frames, well
    // over the 20 asserted below.
    const RunResult encoded = RunProgram(
        "ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5",
                   "-ac", "2", "-c:a", "aac", "-b:a", "96k", "-f", "adts", source.string()});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const std::vector<uint8_t> adts = ReadBytes(source);
    const AdtsStream split = SplitAdts(adts);
    ASSERT_TRUE(split.ok);
    ASSERT_GT(split.units.size(), 20u);

    AacFixture fixture;
    // Each pair is a width in bits and a value: object type, rate index, channels, then three zero
    // flag bits. ADTS stores the object type less one, hence the + 1. Profile 1, index 4 and 2
    // channels give 00010 0100 0010 000, the two bytes 0x12 0x10.
    fixture.config = Bits({{5, split.profile + 1}, {4, split.sampling_index}, {4, split.channel_config}, {3, 0}});
    fixture.units = split.units;
    const auto rm = dir / "aac.rm";
    rmtest::WriteFile(rm, AacFile(fixture));

    const auto out = dir / "out.aac";
    const RunResult r = RunTool({"extract", rm.string(), "--stream", "0", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> extracted = ReadBytes(out);
    const AdtsStream again = SplitAdts(extracted);
    ASSERT_TRUE(again.ok);
    // Payloads and the three header fields are compared, not the raw files, so other header bits
    // may differ from those ffmpeg wrote.
    EXPECT_EQ(again.units, split.units);
    EXPECT_EQ(again.profile, split.profile);
    EXPECT_EQ(again.sampling_index, split.sampling_index);
    EXPECT_EQ(again.channel_config, split.channel_config);

    const auto pcm = DecodePcm(out);
    EXPECT_FALSE(pcm.empty());
    EXPECT_TRUE(pcm == DecodePcm(source)) << "differs from decoding the encoder's ADTS";
    // ffmpeg reads the RealMedia file by itself here, which also shows that the fixture is a
    // proper file and not just one the tool accepts.
    EXPECT_TRUE(pcm == DecodePcm(rm)) << "differs from decoding the RealMedia file";
}

// One configuration and the header fields expected from it. `profile` is the ADTS value, one less
// than the object type in `config`: type 2 gives 1. With `with_config` false the fixture is built
// without a configuration and `config` stays empty.
struct AdtsCase {
    const char* name;
    Bytes config;
    bool with_config;
    uint32_t profile, sampling_index, channel_config;
};

// The ADTS fields follow the AudioSpecificConfig the plug-in hands over, whatever form it takes.
TEST(ExtractAac, HeadersFollowTheConfig) {
    // Rate index 15 means that a 24-bit rate follows, and ADTS has no room for one; 22050 Hz must
    // therefore come out as its table index, 7. The other rows with a configuration keep their
    // index, and their profile is the object type less one. In the SBR row that is the core type 2
    // after the extension rate, not the leading 5.
    const std::vector<AdtsCase> cases = {
        {"lc_44100_stereo", Bits({{5, 2}, {4, 4}, {4, 2}, {3, 0}}), true, 1, 4, 2},
        {"main_48000_mono", Bits({{5, 1}, {4, 3}, {4, 1}, {3, 0}}), true, 0, 3, 1},
        {"ltp_8000_5_1", Bits({{5, 4}, {4, 11}, {4, 6}, {3, 0}}), true, 3, 11, 6},
        {"explicit_rate", Bits({{5, 2}, {4, 15}, {24, 22050}, {4, 2}, {3, 0}}), true, 1, 7, 2},
        // SBR names the extension first: ADTS carries the core layer (LC at 24 kHz).
        {"sbr_explicit", Bits({{5, 5}, {4, 6}, {4, 2}, {4, 3}, {5, 2}, {3, 0}}), true, 1, 6, 2},
        // No configuration in the file: the plug-in makes one from the rate and channels.
        {"made_by_plugin", {}, false, 0, 4, 2},
    };
    for (const AdtsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        AacFixture fixture;
        fixture.config = c.config;
        fixture.with_config = c.with_config;
        // Lengths run 100, 137, 174 up to 285, and the second argument differs too, so units that
        // were swapped, joined or cut could not compare equal. The bytes are not real AAC, which
        // is why this test decodes nothing.
        for (size_t i = 0; i < 6; ++i) fixture.units.push_back(rmtest::Seq(100 + 37 * i, static_cast<uint8_t>(i)));
        fixture.per_packet = 3;
        const auto rm = dir / "in.rm";
        rmtest::WriteFile(rm, AacFile(fixture));
        const auto out = dir / "out.aac";
        const RunResult r = RunTool({"extract", rm.string(), "--stream", "0", "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const AdtsStream written = SplitAdts(ReadBytes(out));
        ASSERT_TRUE(written.ok);
        EXPECT_EQ(written.units, fixture.units);
        EXPECT_EQ(written.profile, c.profile);
        EXPECT_EQ(written.sampling_index, c.sampling_index);
        EXPECT_EQ(written.channel_config, c.channel_config);
    }
}

// A configuration ADTS cannot express fails the extraction and leaves OUT as it was.
TEST(ExtractAac, ConfigsAdtsCannotCarryAreRefused) {
    // ADTS has two bits for the profile, enough for object types 1 to 4. Type 31 is an escape: six
    // more bits are added to 32, here 32 + 10 = 42. Channel value 0 leaves the layout to be
    // described elsewhere, index 13 is reserved, and 12345 Hz is not in the rate table. The single
    // byte 0x12 holds the five type bits and just three of the four index bits.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"escaped_object_type", Bits({{5, 31}, {6, 10}, {4, 4}, {4, 2}, {3, 0}})},
        {"object_type_above_4", Bits({{5, 17}, {4, 4}, {4, 2}, {3, 0}})},
        {"channel_config_0", Bits({{5, 2}, {4, 4}, {4, 0}, {3, 0}})},
        {"reserved_rate_index", Bits({{5, 2}, {4, 13}, {4, 2}, {3, 0}})},
        {"rate_without_index", Bits({{5, 2}, {4, 15}, {24, 12345}, {4, 2}, {3, 0}})},
        {"too_short", Bytes{0x12}},
    };
    for (const auto& [name, config] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        AacFixture fixture;
        fixture.config = config;
        // Two ordinary units, so that the configuration is the one thing that differs between
        // these cases.
        fixture.units = {rmtest::Seq(50), rmtest::Seq(60)};
        const auto rm = dir / "in.rm";
        rmtest::WriteFile(rm, AacFile(fixture));
        const auto out = dir / "out.aac";
        // With old content in place, the checks below notice a run that truncates or removes OUT
        // before it fails.
        WriteText(out, "previous");
        const RunResult r = RunTool({"extract", rm.string(), "--stream", "0", "-o", out.string()});
        EXPECT_EQ(r.status, 1);
        // Only the start of the message is fixed; the reason after it may be worded freely for
        // each case.
        EXPECT_NE(r.err.find(rm.string() + ": stream 0 (AAC): "), std::string::npos) << r.err;
        // One newline means one message, with no second line from a later stage that failed in
        // turn.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(ReadText(out), "previous");
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.rm", "out.aac"}));
    }
}

// ---- Other audio, video, the output file -----------------------------------------------------

// What extract suggests for a stream it cannot write in a form players read, where the
// build has remux.
std::string RemuxHint(const std::string& file, uint32_t stream, const std::string& out) {
#ifdef RMDEMUX_HAVE_REMUX
    // The path goes in unquoted, so this matches the tool only for names the shell takes as they
    // are. `out` is the placeholder the tool prints, such as OUT.mka, not the path given to -o.
    // The leading semicolon joins the hint to the sentence before it, and callers add the newline.
    std::string hint = "; 'rmdemux remux ";
    hint.append(file).append(" --stream ").append(std::to_string(stream)).append(" -o ").append(out);
    return hint.append("' writes it to Matroska, which players read");
#else
    (void)file, (void)stream, (void)out;
    return "";
#endif
}

#ifdef RMDEMUX_HAVE_REMUX
// The suggested command works as given, and names that need quoting are quoted.
TEST(ExtractStored, TheSuggestedRemuxWorks) {
    TempDir dir;
    // The space and the apostrophe both break a command that is pasted without quoting.
    const auto rm = dir / "a cook's file.rm";
    rmtest::WriteFile(rm, StoredAudioFile({rmtest::Seq(600, 1), rmtest::Seq(600, 2)}));
    const RunResult r = RunTool({"extract", rm.string(), "--stream", "0", "-o", (dir / "x").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t from = r.err.find("'rmdemux remux ");
    ASSERT_NE(from, std::string::npos) << r.err;
    // Cuts out the text between the message's own quotes: from + 1 skips the opening one. The end
    // is found by the words after the closing quote, because the command holds quotes of its own.
    std::string command = r.err.substr(from + 1, r.err.find("' writes it") - from - 1);
    std::string quoted = "'";
    // Inside single quotes the shell has no escape, so an apostrophe is written by closing the
    // quote, adding \' and opening it again.
    quoted.append(dir.path().string()).append("/a cook'\\''s file.rm'");
    EXPECT_NE(command.find(quoted), std::string::npos) << command;
    command.replace(0, 7, "\"$0\"");  // the rmdemux under test
    // 7 is the length of OUT.mka, as it was of rmdemux above. The position is searched for after
    // that first replacement, which has already moved the text.
    command.replace(command.find("OUT.mka"), 7, (dir / "out.mka").string());
    // A real shell parses the line, so the quoting is tested as a user pasting it would meet it.
    const RunResult remux = RunProgram("bash", {"-c", command, ToolPath()});
    EXPECT_EQ(remux.status, 0) << command << "\n" << remux.err;
    EXPECT_GT(std::filesystem::file_size(dir / "out.mka"), 0u);
}
#endif

TEST(ExtractStored, OtherAudioIsWrittenAsStoredWithAWarning) {
    TempDir dir;
    const std::vector<Bytes> payloads = {rmtest::Seq(600, 1), rmtest::Seq(600, 2), rmtest::Seq(421, 3)};
    const auto rm = dir / "cook.rm";
    rmtest::WriteFile(rm, StoredAudioFile(payloads));
    const auto out = dir / "cook.raw";
    const RunResult r = RunTool({"extract", rm.string(), "--stream", "0", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // All of stderr is compared, so any further warning fails the test. The hint names OUT.mka
    // whatever path was given to -o.
    EXPECT_EQ(r.err,
              "warning: stream 0 (COOK) is written as the raw units stored in the file; most players cannot "
              "read them" +
                  RemuxHint(rm.string(), 0, "OUT.mka") + "\n");
    // The three payloads stand back to back with nothing between them: 600 + 600 + 421 = 1621
    // bytes.
    EXPECT_EQ(ReadBytes(out), rmtest::Cat({payloads[0], payloads[1], payloads[2]}));
}

TEST(ExtractRefusals, VideoIsRefusedAndNothingIsWritten) {
    const std::string file = RepoPath("samples/rv20-ac3-176x144.rm").string();
    TempDir dir;
    const RunResult fresh = RunTool({"extract", file, "--stream", "0", "-o", (dir / "video.rv").string()});
    EXPECT_EQ(fresh.status, 1);
    // The refusal starts with the input path and has no "warning:" in front, and for video the
    // hint suggests OUT.mkv instead of OUT.mka.
    EXPECT_EQ(fresh.err, file + ": stream 0 is RealVideo (RV20); extract writes audio only" +
                             RemuxHint(file, 0, "OUT.mkv") + "\n");
    EXPECT_EQ(fresh.out, "");
    EXPECT_TRUE(dir.Entries().empty());

    // The first run showed that no file is created; this one shows that an existing file is not
    // touched.
    WriteText(dir / "kept", "previous");
    EXPECT_EQ(RunTool({"extract", file, "--stream", "0", "-o", (dir / "kept").string()}).status, 1);
    EXPECT_EQ(ReadText(dir / "kept"), "previous");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kept"});
}

// --strict: damage passed over writes nothing, leaves OUT as it was and exits 1; an intact
// file is written as ever. `packets --strict` exits 1 on the same damage.
TEST(ExtractPartial, StrictWritesNothingFromADamagedFile) {
    const std::string intact = RepoPath("samples/rv20-ac3-176x144.rm").string();
    const std::vector<uint8_t> whole = ReadBytes(intact);
    TempDir dir;
    const auto rm = dir / "cut.rm";
    // Half of the file keeps the headers and some packets, so reading gets under way before it
    // meets the damage.
    rmtest::WriteFile(rm, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
    const auto out = dir / "audio.ac3";
    WriteText(out, "previous");
    const RunResult r = RunTool({"extract", rm.string(), "--stream", "1", "-o", out.string(), "--strict"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadText(out), "previous");
    const std::string refusal = out.string() + " was not written: reading passed over damage (--strict)\n";
    // Searched for and not compared whole, since warnings about the damage itself may stand on
    // stderr as well.
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    // The same OUT and option with the intact file must succeed, which shows that the damage
    // caused the refusal and not --strict alone.
    EXPECT_EQ(RunTool({"extract", intact, "--stream", "1", "-o", out.string(), "--strict"}).status, 0);
    EXPECT_EQ(ReadBytes(out), Concatenated(DeliveredUnits(intact, 1, 1)));

    // Three runs separate the causes: the cut file fails with --strict and passes without it, and
    // --strict passes on the intact file.
    EXPECT_EQ(RunTool({"packets", rm.string(), "--strict"}).status, 1);
    EXPECT_EQ(RunTool({"packets", rm.string()}).status, 0);
    EXPECT_EQ(RunTool({"packets", intact, "--strict"}).status, 0);
}

// A cut file gives what could be read, and extract says that the output is partial.
TEST(ExtractPartial, ACutFileGivesWhatCouldBeReadAndSaysSo) {
    const std::vector<uint8_t> whole = ReadBytes(RepoPath("samples/rv20-ac3-176x144.rm"));
    const size_t data = PacketOffset(whole, 0);
    // The cuts fall 5 bytes past the start of packet 40, halfway between the first packet and the
    // end, and 300 bytes before the end. With data at 1000 and a size of 9000, the middle one
    // would be at 5000.
    for (const size_t cut : {PacketOffset(whole, 40) + 5, (data + whole.size()) / 2, whole.size() - 300}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        TempDir dir;
        const auto rm = dir / "cut.rm";
        rmtest::WriteFile(rm, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        const auto out = dir / "audio.ac3";
        const RunResult r = RunTool({"extract", rm.string(), "--stream", "1", "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(" as raw AC-3 (partial)\n"), std::string::npos) << r.out;
        // Two separate warnings are required: this one names the input, the next one the output.
        EXPECT_NE(r.err.find("warning: " + rm.string() + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("warning: " + out.string() + " is partial: "), std::string::npos) << r.err;
        const std::vector<uint8_t> written = ReadBytes(out);
        // The reference reads the same cut file, so the expected bytes are what can be recovered
        // from it, not a prefix worked out by hand.
        EXPECT_EQ(written, Concatenated(DeliveredUnits(rm, 1, 1)));
        // Makes sure that the cut really cost some audio; otherwise the word "partial" would be
        // tested on a complete result.
        EXPECT_LT(written.size(), Concatenated(DeliveredUnits(RepoPath("samples/rv20-ac3-176x144.rm"), 1, 1)).size());
    }
}

TEST(ExtractOutput, UnwritablePlacesAndTheInputItselfAreRefused) {
    const std::string file = RepoPath("samples/rv20-ac3-176x144.rm").string();
    TempDir dir;
    // The directory "no" does not exist, and the error shows that extract does not create parent
    // directories.
    const std::string missing = (dir / "no" / "audio.ac3").string();
    const RunResult r = RunTool({"extract", file, "--stream", "1", "-o", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, missing + ": No such file or directory\n");

    // Replacing the input with its own audio would destroy it.
    const auto copy = dir / "copy.rm";
    // Works on a copy, so a failing tool would ruin that and not the sample the other tests read.
    std::filesystem::copy_file(file, copy);
    const RunResult self = RunTool({"extract", copy.string(), "--stream", "1", "-o", copy.string()});
    // Naming the input as the output exits with 2, while the unwritable path above exits with 1.
    EXPECT_EQ(self.status, 2);
    EXPECT_EQ(ReadBytes(copy), ReadBytes(file));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"copy.rm"});
}

}  // namespace
}  // namespace rmcli
