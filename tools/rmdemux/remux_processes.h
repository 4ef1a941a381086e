// The processes of a batch remux: each file of the job is remuxed by a child process of
// its own, at most `parallel` at once; a child tells its parent how far it got and what
// became of its file through a pipe, and the parent draws one progress line for the job.
#ifndef RMDEMUX_REMUX_PROCESSES_H
#define RMDEMUX_REMUX_PROCESSES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rmdemux/remux_batch.h"

namespace rmdemux {

// Remuxes the jobs not yet done and settles each. Throws ToolError when no process can
// be started at all.
void RunJobs(std::vector<FileJob>& jobs, const RemuxOptions& options, const std::string& plugin, uint32_t parallel);

}  // namespace rmdemux

#endif
