// `remux` over several files and directories: where the outputs go and what they are
// called, what the summary and the JSON report say of each file, -n, -j, the refusals.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/fixtures.h"
#include "tests/cli/tool_runner.h"

namespace rmcli {
namespace {

using rmtest::Bytes;
namespace fs = std::filesystem;

// Each test runs the tool on files in a temporary directory and checks the exit status, the files
// left on disk, the summary rows on standard output and the messages on standard error; the first
// test also reads the JSON report. The inputs come from the video sample, AudioOnly and Damaged,
// and Tree arranges all three in nested directories. Tests that need the sample look for it before
// anything else, because fs::copy_file throws when its source is missing. Row finds one input's
// line in the summary, so the checks do not depend on the order of the rows.
const fs::path kVideoSample = RepoPath("samples/rv20-ac3-176x144.rm");

// Empty lines are kept; they do no harm in Row, where they give an empty name that equals no
// input's path.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The summary row of `file`: its words separated by runs of spaces.
std::string Row(const std::string& out, const fs::path& file) {
    // The second word must equal the whole path, so this works only for paths without spaces. The
    // full line is returned, so that callers can check both the result at its start and the note
    // after the name.
    for (const std::string& line : Lines(out)) {
        std::istringstream words(line);
        std::string result, name;
        words >> result >> name;
        if (name == file.string()) return line;
    }
    // With no row for the file, the callers' prefix checks get npos instead of 0 and fail with the
    // whole output shown.
    return {};
}

Bytes AudioOnly() {
    std::vector<Bytes> payloads;
    for (size_t i = 0; i < 20; ++i) payloads.push_back(rmtest::Seq(300, static_cast<uint8_t>(i)));
    return StoredAudioFile(payloads);
}

// The video sample with a chunk identifier where its 41st packet header should be:
// reading passes over what follows.
Bytes Damaged() {
    // The four bytes are overwritten in place, so the file keeps its size and everything after
    // them keeps its offset. Packets count from 0 here: 40 is the 41st.
    std::vector<uint8_t> bytes = ReadBytes(kVideoSample);
    const size_t at = PacketOffset(bytes, 40);
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>("INDX"[i]);
    return bytes;
}

// in/a.rm (video), in/sub/b.ra (audio only), in/sub/deeper/c.rmvb (damaged),
// in/sub/junk.rm (not RealMedia), in/notes.txt (not taken).
struct Tree {
    // `dir` must stay declared before `in`: members are initialized in the order of declaration,
    // and `in` is built from `dir`.
    TempDir dir;
    fs::path in = dir / "in";
    Tree() {
        // One call makes in, in/sub and in/sub/deeper, which must exist before the files below are
        // put there.
        fs::create_directories(in / "sub" / "deeper");
        fs::copy_file(kVideoSample, in / "a.rm");
        rmtest::WriteFile(in / "sub" / "b.ra", AudioOnly());
        rmtest::WriteFile(in / "sub" / "deeper" / "c.rmvb", Damaged());
        rmtest::WriteFile(in / "sub" / "junk.rm", rmtest::Seq(500));
        rmtest::WriteFile(in / "notes.txt", rmtest::Seq(10));
    }
};

TEST(RemuxBatch, DirectoryIntoOutDirKeepsTheLayoutAndSaysWhatBecameOfEachFile) {
    if (!fs::exists(kVideoSample)) GTEST_SKIP() << "samples/rv20-ac3-176x144.rm is not there";
    Tree tree;
    const fs::path out = tree.dir / "out";
    const fs::path report = tree.dir / "report.json";
    const RunResult r =
        RunTool({"remux", "-r", tree.in.string(), "--out-dir", out.string(), "--report", report.string(), "-j", "3"});
    EXPECT_EQ(r.status, 1) << "the highest status of any file: junk.rm failed\n" << r.err;

    EXPECT_TRUE(fs::is_regular_file(out / "a.mkv"));
    EXPECT_TRUE(fs::is_regular_file(out / "sub" / "b.mka")) << "no video: .mka";
    EXPECT_TRUE(fs::is_regular_file(out / "sub" / "deeper" / "c.mkv"));
    EXPECT_FALSE(fs::exists(out / "sub" / "junk.mkv"));
    EXPECT_FALSE(fs::exists(out / "notes.mkv"));

    // rfind with position 0 can match only at the very start, so it gives 0 for a row that begins
    // with the word and npos otherwise.
    EXPECT_EQ(Row(r.out, tree.in / "a.rm").rfind("ok ", 0), 0u) << r.out;
    EXPECT_EQ(Row(r.out, tree.in / "sub" / "b.ra").rfind("ok ", 0), 0u) << r.out;
    const std::string damaged = Row(r.out, tree.in / "sub" / "deeper" / "c.rmvb");
    EXPECT_EQ(damaged.rfind("partial ", 0), 0u) << r.out;
    EXPECT_NE(damaged.find("passed over"), std::string::npos) << damaged;
    const std::string junk = Row(r.out, tree.in / "sub" / "junk.rm");
    EXPECT_EQ(junk.rfind("failed ", 0), 0u) << r.out;
    EXPECT_NE(junk.find("not a RealMedia file"), std::string::npos) << junk;
    // a.rm and b.ra are ok, c.rmvb is partial and junk.rm failed: four files. notes.txt is not
    // counted, not even as skipped. The newline in the expected text also rules out a note on
    // replaced outputs after the counts.
    EXPECT_NE(r.out.find("4 files: 2 ok, 1 partial, 1 failed, 0 skipped\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(tree.in.string() + "/sub/junk.rm: not a RealMedia file"), std::string::npos) << r.err;

    const std::vector<uint8_t> report_bytes = ReadBytes(report);
    const nlohmann::json doc = ParseJson(std::string(report_bytes.begin(), report_bytes.end()));
    // Stops the test here if the report did not parse to an object, since the lookups by key below
    // need one.
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["format_version"], 1);
    ASSERT_EQ(doc["files"].size(), 4u);
    std::map<std::string, nlohmann::json> by_name;
    // The bare file name is enough as a key because no two inputs in the tree share one; a new
    // file in Tree must keep it so.
    for (const auto& entry : doc["files"]) by_name[fs::path(entry["file"].get<std::string>()).filename()] = entry;
    const nlohmann::json& a = by_name["a.rm"];
    EXPECT_EQ(a["status"], "ok");
    EXPECT_EQ(a["output"], (out / "a.mkv").string());
    EXPECT_FALSE(a.contains("error"));
    ASSERT_EQ(a["tracks"].size(), 2u);
    EXPECT_EQ(a["tracks"][0]["codec_id"], "V_REAL/RV20");
    EXPECT_NEAR(a["duration"].get<double>(), 4.0, 0.1);
    EXPECT_EQ(by_name["c.rmvb"]["status"], "partial");
    EXPECT_GT(by_name["c.rmvb"]["damage"]["problems"].get<int>(), 0);
    EXPECT_EQ(by_name["junk.rm"]["status"], "failed");
    EXPECT_EQ(by_name["junk.rm"]["error"], (tree.in / "sub" / "junk.rm").string() + ": not a RealMedia file");
    EXPECT_TRUE(by_name["junk.rm"]["output"].is_null());

    // The same job one file at a time writes the same bytes.
    const fs::path serial = tree.dir / "serial";
    // The status is 1 again because of junk.rm. Comparing bytes means that an output may hold
    // nothing that differs from run to run or depends on how many files are done at once.
    EXPECT_EQ(RunTool({"remux", "-r", tree.in.string(), "--out-dir", serial.string(), "-j", "1"}).status, 1);
    for (const char* name : {"a.mkv", "sub/b.mka", "sub/deeper/c.mkv"}) {
        EXPECT_EQ(ReadBytes(serial / name), ReadBytes(out / name)) << name;
    }
}

TEST(RemuxBatch, OutputsBesideTheInputsAndWithoutRecursionOnlyTheTopFiles) {
    if (!fs::exists(kVideoSample)) GTEST_SKIP() << "samples/rv20-ac3-176x144.rm is not there";
    Tree tree;
    // Only in/a.rm is taken, so junk.rm one level down cannot fail the job and the status is 0.
    const RunResult r = RunTool({"remux", tree.in.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(tree.in / "a.mkv"));
    EXPECT_FALSE(fs::exists(tree.in / "sub" / "b.mka")) << "without -r the directories inside are not taken";
    EXPECT_NE(r.out.find("1 file: 1 ok, 0 partial, 0 failed, 0 skipped\n"), std::string::npos) << r.out;

    // One file without -o: beside it, under its own name.
    const RunResult one = RunTool({"remux", (tree.in / "sub" / "b.ra").string()});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(fs::is_regular_file(tree.in / "sub" / "b.mka"));
}

TEST(RemuxBatch, NoClobberSkipsAndReplacingIsSaid) {
    if (!fs::exists(kVideoSample)) GTEST_SKIP() << "samples/rv20-ac3-176x144.rm is not there";
    TempDir dir;
    fs::copy_file(kVideoSample, dir / "a.rm");
    rmtest::WriteFile(dir / "b.rm", AudioOnly());
    // Seven bytes stand where a.rm's output would go, so any write to a.mkv shows up against
    // `before`.
    rmtest::WriteFile(dir / "a.mkv", rmtest::Seq(7));
    const std::vector<uint8_t> before = ReadBytes(dir / "a.mkv");

    const RunResult skipped = RunTool({"remux", "-n", (dir / "a.rm").string(), (dir / "b.rm").string()});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(ReadBytes(dir / "a.mkv"), before) << "-n leaves an existing output alone";
    EXPECT_EQ(Row(skipped.out, dir / "a.rm").rfind("skipped ", 0), 0u) << skipped.out;
    EXPECT_EQ(Row(skipped.out, dir / "b.rm").rfind("ok ", 0), 0u) << skipped.out;
    EXPECT_NE(skipped.out.find("2 files: 1 ok, 0 partial, 0 failed, 1 skipped\n"), std::string::npos) << skipped.out;

    // This run depends on the one before: a.mkv is still the seven bytes and b.mka was written by
    // the -n run, which makes two outputs to replace. The outputs lie in the directory given as
    // input, yet only the two .rm files count.
    const RunResult replaced = RunTool({"remux", dir.path().string()});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NE(ReadBytes(dir / "a.mkv"), before);
    EXPECT_NE(Row(replaced.out, dir / "a.rm").find("replaced the existing file"), std::string::npos) << replaced.out;
    EXPECT_NE(replaced.out.find("2 files: 2 ok, 0 partial, 0 failed, 0 skipped; 2 existing outputs replaced\n"),
              std::string::npos)
        << replaced.out;
}

// Two inputs whose outputs would share a name both take their full name; where that is
// taken too (the same name from two directories into one --out-dir), the later one fails.
TEST(RemuxBatch, InputsThatWouldShareAnOutput) {
    if (!fs::exists(kVideoSample)) GTEST_SKIP() << "samples/rv20-ac3-176x144.rm is not there";
    TempDir dir;
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    fs::copy_file(kVideoSample, dir / "x" / "a.rm");
    fs::copy_file(kVideoSample, dir / "x" / "a.rmvb");
    // This file has no video, so its output would end in .mka; it is still expected to clash with
    // the .mkv of x/a.rm.
    rmtest::WriteFile(dir / "y" / "a.rm", AudioOnly());
    const fs::path out = dir / "out";
    const RunResult r =
        RunTool({"remux", (dir / "x").string(), (dir / "y" / "a.rm").string(), "--out-dir", out.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    // x/a.rm and x/a.rmvb would both become a.mkv, so each keeps its old extension inside the new
    // name.
    EXPECT_TRUE(fs::is_regular_file(out / "a.rm.mkv"));
    EXPECT_TRUE(fs::is_regular_file(out / "a.rmvb.mkv"));
    const std::string later = Row(r.out, dir / "y" / "a.rm");
    EXPECT_EQ(later.rfind("failed ", 0), 0u) << r.out;
    EXPECT_NE(later.find("same as that of " + (dir / "x" / "a.rm").string()), std::string::npos) << later;
}

TEST(RemuxBatch, Refusals) {
    if (!fs::exists(kVideoSample)) GTEST_SKIP() << "samples/rv20-ac3-176x144.rm is not there";
    TempDir dir;
    fs::copy_file(kVideoSample, dir / "a.rm");
    fs::copy_file(kVideoSample, dir / "b.rm");
    rmtest::WriteFile(dir / "file", rmtest::Seq(3));
    const std::string a = (dir / "a.rm").string();
    const std::string b = (dir / "b.rm").string();
    const std::string out = (dir / "out.mkv").string();
    // Each message is a part of what standard error must contain, not the whole text.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"remux", a, b, "-o", out}, "-o takes one input file"},
        {{"remux", dir.path().string(), "-o", out}, "-o takes one input file"},
        {{"remux", a, "-o", out, "--out-dir", dir.path().string()}, "excludes"},
        {{"remux", a, b, "--out-dir", (dir / "file").string()}, "Not a directory"},
        {{"remux", a, b, "--report", dir.path().string()}, "Is a directory"},
        {{"remux", a, b, "-j", "0"}, "-j"},
        {{"remux", (dir / "nothing-here").string() + "/"}, "No such file"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunTool(c.args);
        EXPECT_NE(r.status, 0) << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.back() << ": " << r.err;
    }
    // The loop accepts any status but 0; a usage error must give exactly 2.
    EXPECT_EQ(RunTool({"remux", a, b, "-o", out}).status, 2);
    // A file's own usage error (a stream it lacks) is its status, and the job's.
    const RunResult missing = RunTool({"remux", a, b, "--stream", "9", "--out-dir", (dir / "out").string()});
    EXPECT_EQ(missing.status, 2) << missing.err;
    EXPECT_NE(missing.out.find("2 files: 0 ok, 0 partial, 2 failed, 0 skipped\n"), std::string::npos) << missing.out;
    EXPECT_NE(Row(missing.out, a).find("no stream 9"), std::string::npos) << missing.out;
    // The job with the missing stream was not refused as a whole but failed file by file, so its
    // output directory is cleared before the listing. remove_all does not mind if the directory is
    // not there.
    fs::remove_all(dir / "out");
    // What remains is just what the test put there: no out.mkv from the refused jobs, and no .mkv
    // beside an input.
    const std::vector<std::string> expected = {"a.rm", "b.rm", "file"};
    EXPECT_EQ(dir.Entries(), expected) << "a refused job writes nothing";
}

// One line for the whole job: the files done of all, the bytes of all files.
TEST(RemuxBatch, OneProgressLineForTheJob) {
    TempDir dir;
    std::vector<Bytes> payloads;
    // 100 payloads of 60,000 bytes make about 6,000,000 bytes a file. Two files are 12,000,000
    // bytes, and divided by 1,048,576 that is the 11.4 MiB expected below; counting one file alone
    // would give 5.7.
    for (size_t i = 0; i < 100; ++i) payloads.push_back(rmtest::Seq(60000, static_cast<uint8_t>(i)));
    rmtest::WriteFile(dir / "a.rm", StoredAudioFile(payloads));
    // The hard link gives a second input without storing the data twice; the job must still count
    // its bytes as those of a separate file.
    fs::create_hard_link(dir / "a.rm", dir / "b.rm");
    const RunResult r = RunTool({"remux", dir.path().string(), "--out-dir", (dir / "out").string(), "-j", "1"},
                                {.stderr_terminal = true});
    ASSERT_EQ(r.status, 0) << r.err;
    // The number of files done is left open, since the line is redrawn as the job goes on.
    EXPECT_NE(r.err.find("/2 files  "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" / 11.4 MiB"), std::string::npos) << r.err;  // both files, once each
    // Without this, size() - 4 would wrap around on shorter output and substr would throw.
    ASSERT_GE(r.err.size(), 4u);
    // The last four characters are a carriage return and the three-character terminal sequence
    // that erases to the end of the line, so no progress text stays on the screen.
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K");
}

}  // namespace
}  // namespace rmcli
