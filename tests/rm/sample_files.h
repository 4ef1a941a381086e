// Real RealMedia files for the container tests: the shared samples, the bundled sample,
// and files made at test time with FFmpeg's command-line tool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/rm_writer.h"

namespace rmtest {

struct SampleFile {
    const char* name;
    const char* path;  // relative to the repo root; null for a file made with ffmpeg
    const char* ffmpeg_args;  // inputs and encoders of a made file
};

const std::vector<SampleFile>& SampleFiles();

// The full path of an executable found on PATH.
std::optional<std::filesystem::path> FindTool(std::string_view name);

// The sample's path, making it first when it comes from ffmpeg. Without it, `why_not`
// says why (no ffmpeg, sample missing, ffmpeg failed).
std::optional<std::filesystem::path> SamplePath(const SampleFile& file, std::string& why_not);

Bytes ReadWholeFile(const std::filesystem::path& path);

// Standard output of a shell command; null when it cannot be run or exits non-zero.
std::optional<std::string> CommandOutput(const std::string& command);

}  // namespace rmtest
