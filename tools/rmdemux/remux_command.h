// `rmdemux remux FILE... [-o OUT.mkv | --out-dir DIR]`: the streams of RealMedia files in
// Matroska files, without re-encoding. One file with -o is written where -o says; without
// -o every file (and every RealMedia file of a directory) is remuxed beside its input or
// into --out-dir, several at once, with a summary at the end (see remux_batch.h). Builds
// without libebml and libmatroska leave the command out and say so in the help.
#ifndef RMDEMUX_REMUX_COMMAND_H
#define RMDEMUX_REMUX_COMMAND_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace rmdemux {

struct RemuxOptions {
    std::vector<std::string> files;  // files and directories
    std::string output;  // -o: one input file only
    std::string out_dir;
    bool recursive = false;
    bool no_clobber = false;
    uint32_t jobs = 0;  // 0: one per core
    std::string report;  // --report FILE.json
    std::vector<uint32_t> streams;  // empty: every described stream
    bool strict = false;
};

// One file to remux.
struct RemuxRequest {
    std::string input;
    // The output ("-": standard output). With `add_extension`, ".mkv" is appended, or
    // ".mka" when none of the chosen streams is video.
    std::string output;
    bool add_extension = false;
    // An output that exists already is left alone (RemuxResult::skipped).
    bool no_clobber = false;
    std::vector<uint32_t> streams;  // empty: every described stream
    // Damage passed over fails the file (ToolError, exit 1) and nothing is written.
    bool strict = false;
    // Called as the input is read, with the bytes of it dealt with so far and its size.
    // Without it, large files get a progress bar on a terminal.
    std::function<void(int64_t done, int64_t size)> progress;
};

struct RemuxResult {
    std::string output;  // the path written, or the one that was there when skipped
    bool skipped = false;
    bool replaced = false;  // an existing file was replaced
    bool has_video = false;
    std::vector<std::string> codec_ids;  // one per track
    uint64_t blocks = 0;
    uint64_t bytes = 0;  // written
    uint64_t duration_ms = 0;
    int64_t input_size = 0;
    // Damage that reading passed over: the output holds what could be read.
    uint64_t damage_problems = 0;
    // Units left out so that what is written stays whole: the packets of incomplete audio
    // super-blocks.
    uint64_t dropped_units = 0;
    // The listed problems (the first `damage_listed`), then what else the remux passed over
    // or left out; one line each, without the file name.
    std::vector<std::string> warnings;
    size_t damage_listed = 0;
    std::string damage_summary;  // "3 problems: ..."; empty when clean
    nlohmann::ordered_json damage;  // the counts, as reports write them
};

// Remuxes one file. Throws ToolError when the file cannot be remuxed; whatever was at the
// output is left as it was then.
RemuxResult RemuxFile(const RemuxRequest& request, const std::string& plugin);

class RemuxCommand {
public:
    // Adds the command to `app` (or the note that this build has none).
    explicit RemuxCommand(CLI::App& app);

    bool parsed() const;
    // Returns the exit code or throws ToolError.
    int Run(const std::string& plugin) const;

private:
    CLI::App* command_ = nullptr;
    RemuxOptions options_;
};

}  // namespace rmdemux

#endif
