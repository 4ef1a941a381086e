// Exit codes and messages on bad input, damaged files, help, and the progress bar.
#include <algorithm>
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

// Runs the tool as a user would and checks its exit status, stdout and stderr when something is
// wrong, when help is asked for and when a progress bar may be drawn. Bad input is driven by
// tables of arguments and expected messages. The damage tests share a fixture that breaks one
// packet header of the sample, and measure the tool's output against the units that DeliveredUnits
// returns for the same file. The progress tests run the tool with and without a terminal on
// stderr.
const std::string kSample = "samples/rv20-ac3-176x144.rm";

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the bundled sample, "%" for the scratch directory
    int status;
    std::string starts;  // the stderr line begins with this
    std::string mentions = {};  // and names this further on
};

TEST(Errors, ExitCodesAndOneLineMessages) {
    TempDir dir;
    rmtest::WriteFile(dir / "text.rm", rmtest::Text("this is not a RealMedia file\n"));
    rmtest::WriteFile(dir / "empty.rm", {});
    const std::string sample = RepoPath(kSample).string();
    const std::string scratch = dir.path().string();

    // Status 1 is for a file or plug-in that cannot be opened or read, 2 for a command line that
    // cannot be carried out, which includes a stream number the file does not have. Where the
    // expected start ends in a newline it pins the whole message, since only one line is allowed.
    const std::vector<ErrorCase> cases = {
        {"missing_file", {"info", "%/missing.rm"}, 1, "%/missing.rm: No such file or directory\n"},
        {"missing_file_packets", {"packets", "%/missing.rm"}, 1, "%/missing.rm: No such file or directory\n"},
        {"not_realmedia", {"info", "%/text.rm"}, 1, "%/text.rm: not a RealMedia file\n"},
        {"empty_file", {"packets", "%/empty.rm"}, 1, "%/empty.rm: not a RealMedia file\n"},
        {"directory", {"packets", "%"}, 1, "%: Is a directory\n"},
        {"not_realmedia_extract",
         {"extract", "%/text.rm", "--stream", "0", "-o", "%/x"},
         1,
         "%/text.rm: not a RealMedia file\n"},
        {"plugin_missing", {"info", "@", "--plugin", "%/none.so"}, 1, "rmdemux: cannot load %/none.so: "},
        {"no_command", {}, 2, "rmdemux: a command is required: "},
        {"unknown_command", {"probe", "@"}, 2, "rmdemux: ", "probe"},
        {"missing_file_argument", {"info"}, 2, "rmdemux info: ", "FILE"},
        {"unknown_option", {"packets", "@", "--bogus"}, 2, "rmdemux packets: ", "--bogus"},
        {"stream_not_a_number", {"packets", "@", "--stream", "one"}, 2, "rmdemux packets: ", "--stream"},
        {"negative_stream", {"packets", "@", "--stream", "-1"}, 2, "rmdemux packets: ", "-1"},
        {"no_such_stream", {"packets", "@", "--stream", "9"}, 2, "@: no stream 9 (streams: 0, 1)\n"},
        {"json_and_csv", {"packets", "@", "--json", "--csv"}, 2, "rmdemux packets: ", "--csv"},
        {"bad_time", {"seek", "@", "soon"}, 2, "rmdemux seek: invalid time 'soon': "},
        {"bad_clock", {"seek", "@", "1:75"}, 2, "rmdemux seek: invalid time '1:75': "},
        {"seek_missing_time", {"seek", "@"}, 2, "rmdemux seek: ", "TIME"},
        {"extract_without_output", {"extract", "@", "--stream", "1"}, 2, "rmdemux extract: ", "--output"},
        {"extract_without_stream", {"extract", "@", "-o", "%/x"}, 2, "rmdemux extract: ", "--stream"},
        {"extract_no_such_stream", {"extract", "@", "--stream", "4", "-o", "%/x"}, 2, "@: no stream 4 "},
    };
    // Each search starts again at the front of the text, so an inserted path must not contain the
    // mark it replaces, or the loop would not end. '@' is expanded first, so the sample's path
    // must not contain '%' either.
    const auto expand = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, sample);
        for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, scratch);
        return text;
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(a));
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        const std::string starts = expand(c.starts);
        EXPECT_EQ(r.err.rfind(starts, 0), 0u) << r.err;
        // The search begins behind the expected start, so "probe" must turn up after "rmdemux: ".
        // Cases that leave mentions empty pass here, as an empty string is found at any position
        // within the text. If stderr is shorter than the start, find gives npos and the check
        // fails.
        EXPECT_NE(r.err.find(c.mentions, starts.size()), std::string::npos) << r.err;
    }
    // Failed commands leave no output file behind.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"empty.rm", "text.rm"}));
}

TEST(Errors, JsonOfAnUnreadableFileIsAnEntryWithItsError) {
    TempDir dir;
    const std::string bare = (dir / "bare.ra").string();
    // The space after \x04 ends the escape; a hex digit in its place would be read as part of it.
    // The file begins like RealAudio but is too short for its header, so its error differs from
    // that of an empty file.
    rmtest::WriteFile(bare, rmtest::Text(".ra\xFD\x00\x04 the rest of a RealAudio stream"));
    const std::string empty = (dir / "empty.rm").string();
    rmtest::WriteFile(empty, {});
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"info", bare, "--json"}, bare + ": a RealAudio file that cannot be read: the file ends inside its header"},
        {{"packets", empty, "--json"}, empty + ": not a RealMedia file"},
        {{"check", empty, "--json"}, empty + ": not a RealMedia file"},
        {{"seek", empty, "1", "--json"}, empty + ": not a RealMedia file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 1);
        // The whole entry is compared, so a further key such as "streams" or "warnings" beside the
        // error would fail the test.
        EXPECT_EQ(ParseOneFile(r.out), json({{"file", c.args[1]}, {"error", c.error}}));
        EXPECT_EQ(r.err, c.error + "\n");
    }
}

TEST(Errors, HelpOnEveryCommandAndVersion) {
    // The first entry spells out its type so that the element type of the list can be deduced; the
    // bare braces after it are converted to that type.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"info", "--help"},
                                                 {"packets", "--help"},
                                                 {"seek", "--help"},
                                                 {"extract", "--help"},
                                                 {"-h"},
                                                 {"packets", "-h"}}) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // With two arguments the first is a command, so {"info", "--help"} must show "Usage:
        // rmdemux info ". A lone option must show the usage of the tool itself.
        const std::string usage = args.size() > 1 ? "Usage: rmdemux " + args[0] + " " : "Usage: rmdemux ";
        EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
    }
    const RunResult version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    // The newline belongs to the expected text, so nothing may follow the version number on the
    // first line.
    EXPECT_EQ(version.out.rfind(std::string("rmdemux ") + RMDEMUX_VERSION + "\n", 0), 0u) << version.out;
    // The plug-in loaded by default is the one built next to the tool, or for an installed
    // tool the one the install put in lib/.
    const std::filesystem::path tool_dir = std::filesystem::path(ToolPath()).parent_path();
    // Either place is accepted. For a tool in /opt/bin the plug-in may be /opt/bin/librmvbdemux.so
    // or lie under /opt/lib; for the second only the start of the path is compared.
    EXPECT_TRUE(version.out.find("plug-in: " + (tool_dir / "librmvbdemux.so (").string()) != std::string::npos ||
                version.out.find("plug-in: " + (tool_dir.parent_path() / "lib").string()) != std::string::npos)
        << version.out;
    EXPECT_NE(version.out.find("RMVB File Demuxer"), std::string::npos) << version.out;
}

// A build without the sheet's libraries says so in the help, and the command is unknown.
TEST(Errors, SheetIsThereOrTheHelpSaysWhyNot) {
    const RunResult help = RunTool({"--help"});
    const RunResult sheet = RunTool({"sheet", "--help"});
    // The missing file tells the two builds apart: a known command fails on the file with status
    // 1, an unknown one is a usage error with status 2 before any file matters.
    const RunResult run = RunTool({"sheet", "missing.rm"});
    if (RMDEMUX_HAS_SHEET_BUILT) {
        EXPECT_EQ(sheet.status, 0) << sheet.err;
        EXPECT_NE(sheet.out.find("Usage: rmdemux sheet "), std::string::npos) << sheet.out;
        EXPECT_EQ(run.status, 1) << run.err;
    } else {
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(help.out.find("The sheet command (a contact sheet of keyframes as PNG) is not part of this build"),
                  std::string::npos)
            << help.out;
    }
}

TEST(Errors, ChosenPluginIsTheOneLoaded) {
    const std::string sample = RepoPath(kSample).string();
    // The "plugin_missing" case above shows that a path which cannot be loaded ends in status 1,
    // so status 0 with both streams listed means that the given plug-in was used.
    const RunResult r = RunTool({"info", sample, "--json", "--plugin", RMVB_PLUGIN_PATH});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseOneFile(r.out).at("streams").size(), 2u);
    // Before the command as well as after it.
    EXPECT_EQ(RunTool({"--plugin", RMVB_PLUGIN_PATH, "info", sample}).status, 0);
}

// ---- Damaged files ----------------------------------------------------------------------------

// The bundled sample with the header of media packet 60 (of 175) overwritten by a chunk
// identifier: the packets of the data chunk end there for the plug-in.
class DamagedFile : public testing::Test {
protected:
    void SetUp() override {
        healthy_ = ReadBytes(RepoPath(kSample));
        damaged_ = healthy_;
        // Packets count from 0, so 60 whole packets stand before this offset, which is the "60
        // were found" of the warnings. It is taken while damaged_ is still an intact copy.
        damage_at_ = PacketOffset(damaged_, 60);
        // Four bytes are overwritten in place, without the string's closing zero. The size stays
        // the same and everything behind the header keeps its offset.
        for (size_t i = 0; i < 4; ++i) damaged_[damage_at_ + i] = static_cast<uint8_t>("INDX"[i]);
        path_ = (dir_ / "damaged.rm").string();
        rmtest::WriteFile(path_, damaged_);
    }

    TempDir dir_;
    std::vector<uint8_t> healthy_;
    std::vector<uint8_t> damaged_;
    size_t damage_at_ = 0;
    std::string path_;
};

TEST_F(DamagedFile, PacketsAreReadAsFarAsThePlugInGoesWithAWarning) {
    const RunResult r = RunTool(Hashed({"packets", path_, "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The warnings name the damage where it is: the end of the last good packet.
    const std::string at = std::to_string(damage_at_);
    // Each text is the beginning of a warning, cut off before the parts not checked here, and may
    // stand anywhere in stderr. The count of three below rules out further lines.
    for (const std::string& line :
         {"warning: " + path_ + ": no packet header at byte " + at + ", where the last good packet (stream 0, ",
          "warning: " + path_ +
              ": the data chunk at byte 357 declares 175 packets; 60 were found, the last ending at byte " + at,
          "warning: " + path_ + ": reading stopped at byte " + at + ", where the last good packet"}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
    EXPECT_EQ(LineCount(r.err), 3u) << r.err;

    const json j = ParseOneFile(r.out);
    EXPECT_EQ(j.at("stopped_early"), true);
    EXPECT_EQ(j.at("warnings").size(), 3u);
    const json& packets = j.at("packets");
    const auto delivered = DeliveredUnits(path_);
    // The loop below indexes by the JSON's size, so this and the check that full is longer must
    // stop the test when they fail. Requiring more than 10 units keeps the comparison from passing
    // on next to nothing.
    ASSERT_EQ(packets.size(), delivered.size());
    ASSERT_GT(delivered.size(), 10u);
    // What came out is the start of what the undamaged file delivers.
    TempDir other;
    rmtest::WriteFile(other / "healthy.rm", healthy_);
    const auto full = DeliveredUnits(other / "healthy.rm");
    ASSERT_LT(delivered.size(), full.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        if (kHashing) {
            // Compared with the undamaged file's units, not with those delivered from the damaged
            // one: damage further on must not change what was read before it.
            EXPECT_EQ(packets[i].at("sha1").get<std::string>(), Sha1Hex(full[i].bytes)) << "unit " << i;
        }
        EXPECT_EQ(packets[i].at("time_100ns").get<int64_t>(), full[i].time1) << "unit " << i;
    }
}

TEST_F(DamagedFile, DescribedAndExtractedWithTheSameWarning) {
    const RunResult info = RunTool({"info", path_, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(ParseOneFile(info.out).at("streams").size(), 2u);

    // extract gives the warnings packets gives, and says that its output is partial.
    const RunResult listed = RunTool({"packets", path_});
    const auto out = dir_ / "audio.ac3";
    const RunResult r = RunTool({"extract", path_, "--stream", "1", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Equality, not a search: stderr must be exactly what `packets` printed for this file followed
    // by the one line about partial output, in that order.
    EXPECT_EQ(r.err, listed.err + "warning: " + out.string() +
                         " is partial: it holds the units that could be read, not all the file declares\n");
    EXPECT_NE(r.out.find("bytes written to " + out.string() + " as raw AC-3 (partial)\n"), std::string::npos) << r.out;
    std::vector<uint8_t> expected;
    // The output file is expected to be the bytes of stream 1's units joined in order, with
    // nothing before, between or after them.
    for (const auto& u : DeliveredUnits(path_, 1, 1)) expected.insert(expected.end(), u.bytes.begin(), u.bytes.end());
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(ReadBytes(out), expected);
}

// ---- Progress bar -------------------------------------------------------------------------------

// A file past the size from which the bar is drawn: 150 packets of 60000 bytes.
std::filesystem::path WriteLargeFile(const TempDir& dir) {
    std::vector<rmtest::Bytes> payloads;
    // The payloads come to 150 * 60000 = 9,000,000 bytes, about 8.58 MiB; packet headers add too
    // little to change the "8.6 MiB" looked for in the bar. The index stays below 256, so the cast
    // loses nothing.
    for (size_t i = 0; i < 150; ++i) payloads.push_back(rmtest::Seq(60000, static_cast<uint8_t>(i)));
    const auto path = dir / "large.rm";
    rmtest::WriteFile(path, StoredAudioFile(payloads));
    return path;
}

TEST(Progress, DrawnOnATerminalOnlyForLargeFiles) {
    TempDir dir;
    const auto large = WriteLargeFile(dir);
    const std::string size_text = " / 8.6 MiB";

    const RunResult shown = RunTool({"packets", large.string(), "--json"}, {.stderr_terminal = true});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The bar goes to stderr alone, so stdout must still parse as JSON while it is drawn.
    EXPECT_EQ(ParseOneFile(shown.out).at("packets").size(), 150u);
    // Redrawn in place and wiped at the end, so the terminal is left clean.
    EXPECT_EQ(shown.err.rfind("\r[", 0), 0u) << shown.err;
    EXPECT_NE(shown.err.find(size_text), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("%"), std::string::npos) << shown.err;
    // Without this stop, size() - 4 would wrap around on a shorter text and substr would throw.
    ASSERT_GE(shown.err.size(), 4u);
    // Four bytes: a carriage return, then the escape sequence that erases from the cursor to the
    // end of the line.
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K");
    EXPECT_EQ(shown.err.find('\n'), std::string::npos) << shown.err;

    const auto out = dir / "large.raw";
    const RunResult extract =
        RunTool({"extract", large.string(), "--stream", "0", "-o", out.string()}, {.stderr_terminal = true});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_NE(extract.err.find(size_text), std::string::npos) << extract.err;
    // Searched for anywhere, because here a warning shares stderr with the redrawn bar, unlike in
    // the `packets` run above, where no newline may appear.
    EXPECT_NE(extract.err.find("warning: stream 0 (COOK)"), std::string::npos) << extract.err;

    // Not a terminal: nothing at all.
    const RunResult piped = RunTool({"packets", large.string(), "--json"});
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    // A small file on a terminal: nothing either.
    const RunResult small = RunTool({"packets", RepoPath(kSample).string()}, {.stderr_terminal = true});
    ASSERT_EQ(small.status, 0);
    EXPECT_EQ(small.err, "");
}

}  // namespace
}  // namespace rmcli
