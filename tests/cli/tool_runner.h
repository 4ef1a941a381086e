// Running rmdemux (or ffmpeg) as a child process and collecting what it printed, plus
// the paths and temporary directories the command-line tests share.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rmcli {

struct RunResult {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

struct RunOptions {
    // stderr goes to a pseudo-terminal (stdout stays a file), as in an interactive shell.
    bool stderr_terminal = false;
};

// Runs `program` (searched in PATH when it has no slash) with `args`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, RunOptions options = {});

// The program under test: $RMDEMUX_UNDER_TEST when set (an installed rmdemux, say),
// else the rmdemux built with the tests.
std::string ToolPath();

// Runs the program under test.
RunResult RunTool(const std::vector<std::string>& args, RunOptions options = {});

// A program started without waiting for it; stdin is /dev/null, stdout and stderr are
// collected as RunProgram does.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args);
    ~Child();  // a child still running is killed and reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the child to end.
    RunResult Wait();

private:
    std::filesystem::path capture_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The ffmpeg command line is present.
bool HaveFfmpeg();

// Decodes the first audio stream of `input` to 16-bit PCM with ffmpeg; empty on failure.
std::vector<uint8_t> DecodePcm(const std::filesystem::path& input);

// A path given relative to the repository root.
std::filesystem::path RepoPath(const std::string& relative);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

// Parses a tool's stdout; a parse failure is a test failure and gives null.
nlohmann::json ParseJson(const std::string& text);

// The line breaks in `text`.
size_t LineCount(const std::string& text);

// The one file's entry of a tool's JSON document ({"format_version", "files": [ENTRY]});
// another shape is a test failure and gives null.
nlohmann::json ParseOneFile(const std::string& text);

// A fresh directory removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

}  // namespace rmcli
