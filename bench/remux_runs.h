// Timing a whole program run (rmdemux remux, mkvmerge) in a child process: wall time
// and the child's peak resident memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct ProgramRun {
    double seconds = 0;
    int64_t peak_rss_kib = -1;  // the program's own peak (VmHWM); -1 when it ended before it was read
};

// Runs argv[0] (searched in PATH) with its output discarded; nullopt when it cannot be
// started, is killed or exits with a status above `max_status` (mkvmerge: 1 = warnings).
std::optional<ProgramRun> TimeProgram(const std::vector<std::string>& argv, int max_status = 0);

}  // namespace bench
