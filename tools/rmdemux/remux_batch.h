// `rmdemux remux` over several files and directories: each file is remuxed in a process
// of its own (-j at once), so that the files share no memory, no signal handling and no
// failure; the parent draws one progress line for the job and ends with a summary table
// (ok / partial / failed / skipped) and, with --report, the same as JSON.
#ifndef RMDEMUX_REMUX_BATCH_H
#define RMDEMUX_REMUX_BATCH_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/rmdemux/directory_inputs.h"
#include "tools/rmdemux/remux_command.h"

namespace rmdemux {

enum class Outcome { kOk, kPartial, kFailed, kSkipped };

// "ok", "partial", "failed", "skipped".
const char* OutcomeName(Outcome outcome);

// One file of the job and, once done, what became of it.
struct FileJob {
    InputFile input;
    std::filesystem::path output_base;  // the output without its extension
    int64_t size = 0;

    bool done = false;
    Outcome outcome = Outcome::kFailed;
    int status = 0;  // the file's exit status
    std::string error;  // why it failed, without the file name
    std::string message;  // the error as raised, for the report
    RemuxResult result;
};

// Returns the exit status: the highest of any file's. Throws ToolError for a wrong
// command line.
int RunRemuxBatch(const RemuxOptions& options, const std::string& plugin);

// Where the output of `input` goes, without its extension: beside the input, or in
// `out_dir` under the input's directory relative to its directory argument.
std::filesystem::path OutputBase(const InputFile& input, const std::string& out_dir);

}  // namespace rmdemux

#endif
