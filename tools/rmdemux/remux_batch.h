// `rmdemux remux` over several files and directories: each file is remuxed in a process
// of its own (-j at once), so that the files share no memory, no signal handling and no
// failure; the parent draws one progress line for the job and ends with a summary table
// (ok / partial / failed / skipped) and, with --report, the same as JSON.
#ifndef RMDEMUX_REMUX_BATCH_H
#define RMDEMUX_REMUX_BATCH_H

#include <filesystem>
#include <string>

#include "tools/rmdemux/directory_inputs.h"
#include "tools/rmdemux/remux_command.h"

namespace rmdemux {

// Returns the exit status: the highest of any file's. Throws ToolError for a wrong
// command line.
int RunRemuxBatch(const RemuxOptions& options, const std::string& plugin);

// Where the output of `input` goes, without its extension: beside the input, or in
// `out_dir` under the input's directory relative to its directory argument.
std::filesystem::path OutputBase(const InputFile& input, const std::string& out_dir);

}  // namespace rmdemux

#endif
