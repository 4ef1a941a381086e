/*
 * Starts programs with posix_spawn, collects their exit status and output, and gives tests helpers
 * to check that output. RunProgram blocks until the program ends, and RunTool, HaveFfmpeg and
 * DecodePcm all go through it. Child splits the same work in two: its constructor spawns, and Wait
 * or the destructor reaps. Output normally lands in files inside a temporary directory and is read
 * back once the process has ended, so the strings in a RunResult outlive that directory. The JSON
 * helpers report bad input as a GoogleTest failure and return null instead of throwing a parse
 * error.
 */
#include "tests/cli/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace rmcli {

namespace {

// A file that cannot be opened gives an empty string, because the stream iterator is then at its
// end from the start.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int ExitStatus(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // Follows the shell convention: a child killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

// Opens a pseudo-terminal; returns the master descriptor and the slave's path.
int OpenTerminal(std::string& slave_path) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return -1;
    // The slave side can be opened only after grantpt and unlockpt have succeeded on the master.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr) {
        ::close(master);
        return -1;
    }
    // ptsname may return a static buffer that a later call overwrites, so the name is copied.
    slave_path = ::ptsname(master);
    return master;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, RunOptions options) {
    // Removed on every return path, so both capture files must be read into the result before
    // then.
    TempDir capture;
    const std::string out_path = (capture / "stdout").string();
    const std::string err_path = (capture / "stderr").string();

    int master = -1;
    std::string slave_path;
    if (options.stderr_terminal) {
        master = OpenTerminal(slave_path);
        if (master < 0) throw std::runtime_error("cannot open a pseudo-terminal");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input sees end of file at once instead of waiting on the test's own
    // stdin.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // With a file rather than a pipe, the child can write any amount while nobody reads, so
    // waiting first and reading afterwards cannot deadlock.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.stderr_terminal) {
        posix_spawn_file_actions_addopen(&actions, 2, slave_path.c_str(), O_RDWR | O_NOCTTY, 0);
        // The child inherits the master descriptor, which was opened without close-on-exec;
        // closing it there leaves the parent as its holder.
        posix_spawn_file_actions_addclose(&actions, master);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in argv_text, which must not be changed or resized until
    // the spawn call has returned.
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = program.find('/') == std::string::npos
                            ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                            : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    // The posix_spawn functions return the error number itself, hence strerror(spawned) and not
    // errno. A program that cannot be started is reported as status 127, as a shell does, so
    // callers such as HaveFfmpeg need no exception handling.
    if (spawned != 0) {
        if (master >= 0) ::close(master);
        result.status = 127;
        result.err = program + ": " + std::strerror(spawned);
        return result;
    }

    int wait_status = 0;
    if (master >= 0) {
        // Drain the terminal while the child runs, so it never blocks on a full buffer.
        bool exited = false;
        for (;;) {
            pollfd fd{master, POLLIN, 0};
            // While the child runs, poll waits up to 50 ms, which also sets how often its exit is
            // checked. Once it has exited the timeout is 0, so the loop takes whatever output is
            // still buffered and stops at the first pass that finds none.
            if (::poll(&fd, 1, exited ? 0 : 50) > 0 && (fd.revents & POLLIN) != 0) {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) {
                    result.err.append(buffer, static_cast<size_t>(n));
                    continue;
                }
            }
            if (exited) break;
            // Noting the exit does not leave the loop: output written just before the child ended
            // may still be unread, so at least one more poll follows.
            if (::waitpid(pid, &wait_status, WNOHANG) == pid) exited = true;
        }
        ::close(master);
    } else {
        // A signal handled by the test process can interrupt waitpid, which is then simply called
        // again.
        while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        result.err = ReadText(err_path);
    }
    result.status = ExitStatus(wait_status);
    result.out = ReadText(out_path);
    return result;
}

Child::Child(const std::string& program, const std::vector<std::string>& args) {
    std::string pattern = (std::filesystem::temp_directory_path() / "rmdemux-child-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so pattern holds the real directory name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    capture_ = pattern;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (capture_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (capture_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(program + ": " + std::strerror(spawned));
}

Child::~Child() {
    // After Wait the pid may already belong to another process, so it must not be signalled again.
    // Otherwise SIGKILL comes first, so that the blocking Wait is sure to end, and the capture
    // directory is removed last because Wait reads from it.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    std::error_code ignored;
    std::filesystem::remove_all(capture_, ignored);
}

RunResult Child::Wait() {
    int wait_status = 0;
    while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // Tells the destructor that there is no process left to kill or wait for.
    reaped_ = true;
    RunResult result;
    result.status = ExitStatus(wait_status);
    result.out = ReadText(capture_ / "stdout");
    result.err = ReadText(capture_ / "stderr");
    return result;
}

std::string ToolPath() {
    const char* chosen = std::getenv("RMDEMUX_UNDER_TEST");
    // A variable that is set but empty counts as unset.
    return chosen != nullptr && *chosen != '\0' ? chosen : RMDEMUX_PATH;
}

RunResult RunTool(const std::vector<std::string>& args, RunOptions options) {
    return RunProgram(ToolPath(), args, options);
}

bool HaveFfmpeg() {
    // The static makes ffmpeg run once per test process; later calls reuse the answer.
    static const bool present = RunProgram("ffmpeg", {"-hide_banner", "-version"}).status == 0;
    return present;
}

std::vector<uint8_t> DecodePcm(const std::filesystem::path& input) {
    TempDir work;
    const std::filesystem::path pcm = work / "decoded.pcm";
    const RunResult r = RunProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", input.string(), "-map", "0:a:0", "-f",
                                              "s16le", "-acodec", "pcm_s16le", pcm.string()});
    EXPECT_EQ(r.status, 0) << "ffmpeg failed on " << input << ": " << r.err;
    // EXPECT_EQ records the failure but carries on, so the empty result has to be returned
    // explicitly.
    if (r.status != 0) return {};
    return ReadBytes(pcm);
}

std::filesystem::path RepoPath(const std::string& relative) { return std::filesystem::path(RMVB_REPO_ROOT) / relative; }

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

nlohmann::json ParseJson(const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        ADD_FAILURE() << "not JSON: " << e.what() << "\n" << text.substr(0, 2000);
        // nullptr converts to a JSON null, which ParseOneFile then rejects as not being an object.
        return nullptr;
    }
}

// A last line without a line break is not counted: "a\nb" gives 1.
size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

nlohmann::json ParseOneFile(const std::string& text) {
    const nlohmann::json document = ParseJson(text);
    // The order matters: value() throws on anything but an object, and indexing a const document
    // requires the key to exist. A missing format_version reads as 0 and is rejected.
    if (!document.is_object() || document.value("format_version", 0) != 1 || !document.contains("files") ||
        !document["files"].is_array() || document["files"].size() != 1) {
        ADD_FAILURE() << "not a one-file document: " << text.substr(0, 2000);
        return nullptr;
    }
    return document["files"][0];
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rmdemux-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    // Directory iteration has no specified order, so sorting lets tests compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace rmcli
