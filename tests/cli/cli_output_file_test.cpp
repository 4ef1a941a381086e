// Where `extract -o OUT` writes: devices, FIFOs and pipes are written straight and stay
// what they were, symlinks stay links, a replaced file keeps its mode, and no failure,
// limit or signal leaves a temporary file or a damaged OUT behind.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/fixtures.h"
#include "tests/cli/plugin_reference.h"
#include "tests/cli/tool_runner.h"

namespace rmcli {
namespace {

using rmtest::Bytes;

// Follows the extracted bytes to each kind of destination, then looks at the bytes, the exit
// status, the messages and the directory afterwards. Plain runs go through RunTool; cases that
// need a pipe, a redirection or a limit go through Bash; the signal tests hold a Child and wait
// until its output is open before they signal it. SampleAudio and ExtractArgs must name the same
// sample and stream, as one gives the bytes expected from the other. Tests on TemporaryKind run
// once for each way of making the temporary file, chosen by an environment variable set before the
// tool starts.
const std::string kSample = "samples/rv20-ac3-176x144.rm";

// Joins the units of stream 1 as DeliveredUnits returns them, so the expected bytes do not come
// from the `extract` output under test. The file is read again on each call.
std::vector<uint8_t> SampleAudio() {
    std::vector<uint8_t> bytes;
    for (const auto& u : DeliveredUnits(RepoPath(kSample), 1, 1))
        bytes.insert(bytes.end(), u.bytes.begin(), u.bytes.end());
    return bytes;
}

// Passes `out` on untouched, so a trailing slash or a /dev name reaches the tool exactly as the
// test wrote it.
std::vector<std::string> ExtractArgs(const std::string& out) {
    return {"extract", RepoPath(kSample).string(), "--stream", "1", "-o", out};
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    rmtest::WriteFile(path, Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::filesystem::path& path) {
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs `script` with bash; $0 is the tool, $1... are `args`.
RunResult Bash(const std::string& script, const std::vector<std::string>& args) {
    // Paths travel as arguments and are not pasted into the script, so "$1" in double quotes is
    // enough for any file name.
    std::vector<std::string> all = {"-c", script, ToolPath()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("bash", all);
}

// The two ways a replacement is made: an unnamed O_TMPFILE file, or a named temporary
// file as on a filesystem without O_TMPFILE.
class TemporaryKind : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Set in the test process, for the programs it starts later to inherit. The last argument
        // replaces a value that is already there.
        if (GetParam()) ::setenv("RMDEMUX_NAMED_TEMPORARY", "1", 1);
    }
    // TearDown also runs when a test body returns early on a failed ASSERT, so the setting cannot
    // leak into the next test.
    void TearDown() override { ::unsetenv("RMDEMUX_NAMED_TEMPORARY"); }
};

// Becomes the last part of the test's name, where gtest accepts only letters, digits and
// underscores and needs each name to be unique.
std::string KindName(const testing::TestParamInfo<bool>& info) { return info.param ? "Named" : "Unnamed"; }

// ---- Nodes that are not regular files ---------------------------------------------------

TEST(OutputNodes, DevicesAreWrittenStraightAndStayDevices) {
    if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    TempDir dir;
    // On Linux, character devices 1:3 and 1:7 are the ones behind /dev/null and /dev/full. Own
    // nodes in the temporary directory are used, so a tool that replaced its output would not harm
    // the system's.
    ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((dir / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);

    const RunResult to_null = RunTool(ExtractArgs((dir / "null").string()));
    EXPECT_EQ(to_null.status, 0) << to_null.err;
    const RunResult to_full = RunTool(ExtractArgs((dir / "full").string()));
    // The full device fails each write with ENOSPC, so the error must surface as a failure and no
    // success line may appear on stdout.
    EXPECT_EQ(to_full.status, 1);
    EXPECT_EQ(to_full.err, (dir / "full").string() + ": No space left on device\n");
    EXPECT_EQ(to_full.out, "");

    for (const auto& [name, minor] : {std::pair{"null", 3u}, std::pair{"full", 7u}}) {
        struct stat status {};
        // lstat looks at the node itself. Had the tool renamed a finished file over it, this would
        // now be a regular file.
        ASSERT_EQ(::lstat((dir / name).c_str(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode)) << name;
        // minor( is a function-like macro from sys/sysmacros.h; the second minor has no
        // parenthesis after it and is the loop variable.
        EXPECT_EQ(::minor(status.st_rdev), minor) << name;
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"full", "null"}));
}

TEST(OutputNodes, ADirectoryIsRefusedAndLeftEmpty) {
    TempDir dir;
    std::filesystem::create_directory(dir / "d");
    // The third path does not exist, but its trailing slash asks for a directory, so it gets the
    // same error and must not be created as a file.
    for (const std::string& out : {(dir / "d").string(), (dir / "d").string() + "/", (dir / "new").string() + "/"}) {
        SCOPED_TRACE(out);
        const RunResult r = RunTool(ExtractArgs(out));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, out + ": Is a directory\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir / "d"));
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"d"});
}

TEST(OutputNodes, AFifoIsWrittenToItsReader) {
    TempDir dir;
    const auto fifo = dir / "pipe";
    // In the script below, s=$? keeps the tool's status, which `wait` would overwrite. The wait
    // itself lets cat finish its copy before the test reads it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader starts first; the tool's open waits for it as a shell's `>` would.
    const RunResult r = Bash("cat \"$1\" > \"$2\" & \"$0\" extract \"$3\" --stream 1 -o \"$1\"; s=$?; wait; exit $s",
                             {fifo.string(), (dir / "read").string(), RepoPath(kSample).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / "read"), SampleAudio());
    struct stat status {};
    ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"pipe", "read"}));
}

// ---- Standard output --------------------------------------------------------------------

TEST(OutputStdout, DataGoesDownThePipeAndStatusToStderr) {
    TempDir dir;
    // A pipeline's status is that of its last command, here cat; PIPESTATUS[0] brings back the
    // tool's.
    const RunResult r = Bash("\"$0\" extract \"$1\" --stream 1 -o - | cat > \"$2\"; exit ${PIPESTATUS[0]}",
                             {RepoPath(kSample).string(), (dir / "piped").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The line that normally goes to stdout moves to stderr, since a single byte of text in the
    // pipe would corrupt the audio.
    EXPECT_EQ(r.err, "stream 1 (AC3): 115 units, 32044 bytes written to standard output as raw AC-3\n");
    EXPECT_EQ(ReadBytes(dir / "piped"), SampleAudio());
}

// The names of standard output are standard output: a pipe is written, a file stdout
// appends to is appended to.
TEST(OutputStdout, ItsNamesAreStandardOutput) {
    // Three names for the same descriptor. Treated as ordinary paths, they could be opened anew or
    // replaced instead of being written through descriptor 1.
    for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const RunResult piped = Bash("\"$0\" extract \"$1\" --stream 1 -o \"$2\" | cat > \"$3\"; exit ${PIPESTATUS[0]}",
                                     {RepoPath(kSample).string(), name, (dir / "piped").string()});
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "stream 1 (AC3): 115 units, 32044 bytes written to standard output as raw AC-3\n");
        EXPECT_EQ(ReadBytes(dir / "piped"), SampleAudio());

        // Old content shows whether the append position is respected: a truncated or replaced log
        // would lose "before".
        WriteText(dir / "log", "before");
        const RunResult appended = Bash("exec \"$0\" extract \"$1\" --stream 1 -o \"$2\" >> \"$3\"",
                                        {RepoPath(kSample).string(), name, (dir / "log").string()});
        ASSERT_EQ(appended.status, 0) << appended.err;
        const std::vector<uint8_t> audio = SampleAudio();
        std::vector<uint8_t> expected = {'b', 'e', 'f', 'o', 'r', 'e'};
        expected.insert(expected.end(), audio.begin(), audio.end());
        EXPECT_EQ(ReadBytes(dir / "log"), expected);
    }
}

TEST(OutputStdout, WriteErrorsAreOneLineAndExit1) {
    TempDir dir;
    // More than a pipe holds, so the writer meets the closed pipe.
    std::vector<Bytes> payloads;
    // 40 payloads of 60000 bytes make 2,400,000 bytes, while a Linux pipe holds 65536 by default.
    for (uint8_t i = 0; i < 40; ++i) payloads.push_back(rmtest::Seq(60000, i));
    const auto big = dir / "big.rm";
    rmtest::WriteFile(big, StoredAudioFile(payloads));
    std::string warning =
        "warning: stream 0 (COOK) is written as the raw units stored in the file; most players cannot read them";
#ifdef RMDEMUX_HAVE_REMUX
    // The hint repeats the input path but always suggests the fixed name OUT.mka, even with
    // standard output as the destination.
    warning.append("; 'rmdemux remux ").append(big.string());
    warning.append(" --stream 0 -o OUT.mka' writes it to Matroska, which players read");
#endif
    warning += "\n";

    const RunResult closed =
        Bash("\"$0\" extract \"$1\" --stream 0 -o - | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", {big.string()});
    // Status 1 with a message means that the tool saw the write fail. Death by SIGPIPE would give
    // 128 + 13 = 141 and no message.
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, warning + "standard output: Broken pipe\n");

    const RunResult full = Bash("exec \"$0\" extract \"$1\" --stream 1 -o - > /dev/full", {RepoPath(kSample).string()});
    EXPECT_EQ(full.status, 1);
    // AC-3 brings no warning about raw units, so the error is all there is on stderr.
    EXPECT_EQ(full.err, "standard output: No space left on device\n");

    // A listing on a full stdout says so once, too.
    const RunResult listing = Bash("exec \"$0\" packets \"$1\" > /dev/full", {RepoPath(kSample).string()});
    EXPECT_EQ(listing.status, 1);
    // A listing makes many writes; one newline shows that the failure is reported once and not for
    // each of them.
    EXPECT_EQ(std::count(listing.err.begin(), listing.err.end(), '\n'), 1) << listing.err;
    EXPECT_NE(listing.err.find("No space left on device"), std::string::npos) << listing.err;
}

TEST(OutputStdout, ATerminalIsRefused) {
    // A pseudo-terminal gives the tool a real terminal as stdout even when the tests run without
    // one. O_NOCTTY keeps it from becoming the test's controlling terminal, and the other side can
    // be opened only after grantpt and unlockpt.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a static buffer, so the name is copied into a string at once.
    const std::string terminal = ::ptsname(master);
    const RunResult r =
        Bash("exec \"$0\" extract \"$1\" --stream 1 -o - > \"$2\"", {RepoPath(kSample).string(), terminal});
    ::close(master);
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the start, so this tests how the message begins.
    EXPECT_EQ(r.err.rfind("standard output is a terminal", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// ---- Regular files and links ------------------------------------------------------------

TEST_P(TemporaryKind, AReplacedFileKeepsItsModeAndANewOneGetsTheUmasks) {
    TempDir dir;
    // None of these is 0644, the mode a new file gets under the common umask 022, so a mode that
    // was not carried over would show.
    for (const mode_t mode : {0600, 0640, 0755}) {
        const auto out = dir / "kept.ac3";
        WriteText(out, "previous");
        ASSERT_EQ(::chmod(out.c_str(), mode), 0);
        const RunResult r = RunTool(ExtractArgs(out.string()));
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat status {};
        ASSERT_EQ(::stat(out.c_str(), &status), 0);
        // 07777 drops the file type and keeps the permission bits together with set-user-ID,
        // set-group-ID and sticky.
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(ReadBytes(out), SampleAudio());
    }
    const auto fresh = dir / "fresh.ac3";
    ASSERT_EQ(RunTool(ExtractArgs(fresh.string())).status, 0);
    // umask can be read only by setting it, so it is set to 0 and put back on the next line. With
    // 022 the new file must have 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fresh.ac3", "kept.ac3"}));
}

TEST_P(TemporaryKind, ASymlinkStaysALinkAndItsTargetIsReplacedInItsOwnDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir / "far");
    WriteText(dir / "far" / "real.ac3", "previous");
    ::chmod((dir / "far" / "real.ac3").c_str(), 0600);
    // A relative target counts from the directory of the link, not from the working directory of
    // the tool.
    std::filesystem::create_symlink("far/real.ac3", dir / "link");
    std::filesystem::create_symlink("link", dir / "chain");  // a link to a link
    std::filesystem::create_symlink("far/later.ac3", dir / "dangling");  // its target is made

    for (const char* name : {"link", "chain", "dangling"}) {
        SCOPED_TRACE(name);
        const RunResult r = RunTool(ExtractArgs((dir / name).string()));
        ASSERT_EQ(r.status, 0) << r.err;
        // A rename onto the link's own name would have turned it into a regular file.
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name));
    }
    EXPECT_EQ(ReadBytes(dir / "far" / "real.ac3"), SampleAudio());
    EXPECT_EQ(ReadBytes(dir / "far" / "later.ac3"), SampleAudio());
    struct stat status {};
    ASSERT_EQ(::stat((dir / "far" / "real.ac3").c_str(), &status), 0);
    // The file has been replaced twice by now, through "link" and through "chain", and must still
    // have the mode set at the start.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"chain", "dangling", "far", "link"}));
    // Counts the entries in the target's directory, where a forgotten temporary file would lie:
    // just real.ac3 and later.ac3 are expected.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "far"), {}), 2);
}

TEST_P(TemporaryKind, ANameOf254BytesWorks) {
    TempDir dir;
    // Linux allows 255 bytes in a file name, so a temporary name made by adding two or more
    // characters to OUT's would be too long.
    const auto out = dir / std::string(254, 'a');
    for (int round = 0; round < 2; ++round) {  // made, then replaced
        const RunResult r = RunTool(ExtractArgs(out.string()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadBytes(out), SampleAudio());
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{std::string(254, 'a')});
}

TEST_P(TemporaryKind, TheInputByAnyPathIsRefused) {
    TempDir dir;
    const auto input = dir / "in.rm";
    std::filesystem::copy_file(RepoPath(kSample), input);
    // A hard link is the same file under another name with no link to follow, so comparing paths,
    // even resolved ones, would not reveal it.
    std::filesystem::create_hard_link(input, dir / "hard");
    std::filesystem::create_symlink("in.rm", dir / "soft");
    for (const char* name : {"in.rm", "hard", "soft"}) {
        SCOPED_TRACE(name);
        const RunResult r = RunTool({"extract", input.string(), "--stream", "1", "-o", (dir / name).string()});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, (dir / name).string() + ": is the input file; give another output\n");
    }
    // Standard output sent into the input is refused as well.
    const RunResult appended = Bash("exec \"$0\" extract \"$1\" --stream 1 -o - >> \"$1\"", {input.string()});
    // Here no output path is given at all; the input has to be recognised from the open
    // descriptor.
    EXPECT_EQ(appended.status, 2);
    EXPECT_EQ(ReadBytes(input), ReadBytes(RepoPath(kSample)));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"hard", "in.rm", "soft"}));
}

// A file-size limit makes the write fail: OUT is left as it was, nothing else remains.
TEST_P(TemporaryKind, AFileSizeLimitIsAWriteErrorThatLeavesOutAsItWas) {
    // The input has its own directory, so the listing of `dir` at the end concerns the output
    // alone.
    TempDir input;
    std::vector<Bytes> payloads;
    for (uint8_t i = 0; i < 20; ++i) payloads.push_back(rmtest::Seq(60000, i));
    rmtest::WriteFile(input / "big.rm", StoredAudioFile(payloads));
    TempDir dir;
    const auto out = dir / "out.raw";
    WriteText(out, "previous");
    // bash counts this limit in units of 1024 bytes, so 64 allows 65536 bytes, while the 20
    // payloads need 1,200,000. exec hands the limit on to the tool.
    const RunResult r = Bash("ulimit -f 64; exec \"$0\" extract \"$1\" --stream 0 -o \"$2\"",
                             {(input / "big.rm").string(), out.string()});
    // Going over the limit raises SIGXFSZ, which kills a process by default. Status 1 and the
    // message show that the tool gets the write error instead.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(out.string() + ": File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(out), "previous");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.raw"});
}

// ---- Signals ----------------------------------------------------------------------------

constexpr size_t kLargePayloads = 1000;
// With 1000 payloads the output is 60,000,000 bytes, the size the ignored-signal test expects at
// the end.
constexpr size_t kLargePayloadSize = 60000;

// A stored-audio file large enough that its extraction is still running when signalled.
std::filesystem::path LargeInput(const TempDir& dir) {
    std::vector<Bytes> payloads;
    // The cast wraps after 255, so payload 256 equals payload 0; only the amount of data matters
    // here.
    for (size_t i = 0; i < kLargePayloads; ++i)
        payloads.push_back(rmtest::Seq(kLargePayloadSize, static_cast<uint8_t>(i)));
    const auto path = dir / "large.rm";
    rmtest::WriteFile(path, StoredAudioFile(payloads));
    return path;
}

// Waits until the child holds a file in `dir` open (its output under way); false when
// it ended first.
bool WaitForOutputOpen(pid_t pid, const std::filesystem::path& dir) {
    // The slash at the end keeps /tmp/ab from matching a file in /tmp/abc.
    const std::string prefix = dir.string() + "/";
    const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    // 200000 rounds with a 50 microsecond sleep give the child at least 10 seconds.
    for (int i = 0; i < 200000; ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
            std::error_code ignored;
            // Linux shows an unnamed O_TMPFILE file under the directory it was made in, so the
            // prefix finds both kinds of temporary file. A descriptor closed in the meantime reads
            // as an empty path and does not match.
            const auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
            if (target.rfind(prefix, 0) == 0) return true;
        }
        if (error) return false;
        siginfo_t info{};
        // WNOWAIT leaves the ended child to be collected, so Child::Wait can still get its status.
        // With WNOHANG the call also returns 0 when nothing has ended; si_pid then stays 0, which
        // is why it is compared.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Running out of time gives the same answer as a child that ended early.
    return false;
}

TEST_P(TemporaryKind, EndingSignalsLeaveNoTemporaryAndOutAsItWas) {
    TempDir input;
    const auto large = LargeInput(input);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal_number));
        // The large input is built once, but each signal gets a fresh directory, so leftovers can
        // be traced to one signal.
        TempDir dir;
        const auto out = dir / "out.raw";
        WriteText(out, "previous");
        Child child(ToolPath(), {"extract", large.string(), "--stream", "0", "-o", out.string()});
        // A signal sent before the output is open would prove nothing about cleaning up, and one
        // sent after the end would have no process to reach.
        ASSERT_TRUE(WaitForOutputOpen(child.pid(), dir.path())) << "the extraction ended before it was signalled";
        ASSERT_EQ(::kill(child.pid(), signal_number), 0);
        const RunResult r = child.Wait();
        // The shell's convention for an ending by signal: SIGTERM, number 15, must give 143.
        EXPECT_EQ(r.status, 128 + signal_number) << r.err;
        EXPECT_EQ(ReadText(out), "previous");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.raw"});
    }
}

// Under nohup SIGHUP is ignored, and stays ignored during the extraction.
TEST_P(TemporaryKind, AnIgnoredSignalStaysIgnored) {
    TempDir input;
    const auto large = LargeInput(input);
    TempDir dir;
    const auto out = dir / "out.raw";
    // An empty trap makes bash ignore SIGHUP, and an ignored signal stays ignored across exec.
    // "$@" passes on all the arguments after the tool's path.
    Child child("bash", {"-c", "trap '' HUP; exec \"$0\" \"$@\"", ToolPath(), "extract", large.string(), "--stream",
                         "0", "-o", out.string()});
    // If the extraction has already ended, no signal is sent, and the checks below still hold for
    // a normal run.
    if (WaitForOutputOpen(child.pid(), dir.path())) ::kill(child.pid(), SIGHUP);
    const RunResult r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    // The full size shows that the extraction ran to its end and was not cut short with a success
    // status.
    EXPECT_EQ(std::filesystem::file_size(out), kLargePayloads * kLargePayloadSize);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.raw"});
}

// Bool() yields false and true, so each TEST_P above runs as Unnamed and as Named.
INSTANTIATE_TEST_SUITE_P(Output, TemporaryKind, testing::Bool(), KindName);

}  // namespace
}  // namespace rmcli
