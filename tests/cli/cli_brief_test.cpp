// `info --brief` and `check --brief` over files and directories: one line per file, the
// files of directories (-r for those below), and --report with the entries --json gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/tool_runner.h"
#include "tests/support/rm_writer.h"

namespace rmcli {
namespace {

namespace fs = std::filesystem;

// Runs `info` and `check` with --brief on a scratch tree built afresh for each test and compares
// stdout line by line, together with the exit status and the report file. Each test skips before
// it builds a Tree, because the constructor copies the sample and would throw without it. The
// checks go by position: a.rm first, then sub/cut.rm, then sub/junk.rm, so the tool's listing
// order is part of what is tested.
const fs::path kSample = RepoPath("samples/rv20-ac3-176x144.rm");

// Only text closed by a newline counts as a line: "a\nb" gives just "a". The size checks in the
// tests therefore also fail if the tool leaves its last line open.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::string Text(const fs::path& file) {
    const std::vector<uint8_t> bytes = ReadBytes(file);
    return {bytes.begin(), bytes.end()};
}

// in/a.rm (the sample), in/sub/cut.rm (the sample cut in its data), in/sub/junk.rm (not
// RealMedia), in/notes.txt (not taken).
struct Tree {
    // These members are initialised in the order they are declared, each path from the ones above
    // it, and all before the constructor's body runs. Moving dir or in further down would build
    // paths from members not yet constructed.
    TempDir dir;
    fs::path in = dir / "in";
    fs::path a = in / "a.rm";
    fs::path cut = in / "sub" / "cut.rm";
    fs::path junk = in / "sub" / "junk.rm";
    Tree() {
        fs::create_directories(in / "sub");
        fs::copy_file(kSample, a);
        std::vector<uint8_t> bytes = ReadBytes(kSample);
        // Half the bytes keep the headers whole and end in the data chunk, so the file still opens
        // and is listed as damaged, not as unreadable.
        bytes.resize(bytes.size() / 2);
        rmtest::WriteFile(cut, bytes);
        rmtest::WriteFile(junk, rmtest::Seq(200));
        rmtest::WriteFile(in / "notes.txt", rmtest::Seq(10));
    }
};

TEST(Brief, InfoGivesOneLinePerFileOfTheDirectories) {
    if (!fs::exists(kSample)) GTEST_SKIP() << "samples/rv20-ac3-176x144.rm is not there";
    Tree tree;
    const RunResult r = RunTool({"info", "--brief", "-r", tree.in.string()});
    EXPECT_EQ(r.status, 1) << "junk.rm cannot be read\n" << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], tree.a.string() +
                            ": 00:00:03.970, video RealVideo 2.0 (RV20) 176x144, audio AC-3 (dnet) 44100 Hz 2 ch, "
                            "no index, intact");
    EXPECT_EQ(lines[1].rfind(tree.cut.string() + ": ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(", damaged (1 problem: 1 data chunk cut short)"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], tree.junk.string() + ": cannot be read (not a RealMedia file)");

    // Without -r only the directory's own files; a file named as well is listed again.
    const RunResult top = RunTool({"info", "--brief", tree.in.string(), tree.a.string()});
    // Status 0 because sub/ is not entered, so junk.rm is never opened. The two lines are both
    // a.rm, once from the directory and once by name.
    EXPECT_EQ(top.status, 0) << top.err;
    EXPECT_EQ(Lines(top.out).size(), 2u) << top.out;
    EXPECT_EQ(top.err, "") << "the line carries the verdict";
}

TEST(Brief, CheckGivesOneVerdictLinePerFile) {
    if (!fs::exists(kSample)) GTEST_SKIP() << "samples/rv20-ac3-176x144.rm is not there";
    Tree tree;
    const RunResult r = RunTool({"check", "--brief", "-r", tree.in.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], tree.a.string() + ": ok");
    EXPECT_EQ(lines[1].rfind(tree.cut.string() + ": damaged (", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], tree.junk.string() + ": cannot be read (not a RealMedia file)");
}

// The report holds what --json writes, whatever stdout shows.
TEST(Brief, ReportIsTheJsonListing) {
    if (!fs::exists(kSample)) GTEST_SKIP() << "samples/rv20-ac3-176x144.rm is not there";
    Tree tree;
    for (const char* command : {"info", "check"}) {
        // The report lies beside in/, not inside it, so the second run walks the same tree as the
        // first.
        const fs::path report = tree.dir / (std::string(command) + ".json");
        const RunResult brief = RunTool({command, "--brief", "-r", tree.in.string(), "--report", report.string()});
        EXPECT_EQ(brief.status, 1) << command << ": " << brief.err;
        const RunResult json = RunTool({command, "--json", "-r", tree.in.string()});
        EXPECT_EQ(Text(report), json.out) << command;
        const nlohmann::json doc = ParseJson(json.out);
        // This has to stop the test on a wrong count: operator[] on a const json array does not
        // check the index used below.
        ASSERT_EQ(doc["files"].size(), 3u) << command;
        EXPECT_EQ(doc["files"][2]["error"], tree.junk.string() + ": not a RealMedia file") << command;
    }
}

}  // namespace
}  // namespace rmcli
