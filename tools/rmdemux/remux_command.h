// `rmdemux remux FILE -o OUT.mkv`: the streams of a RealMedia file in a Matroska file,
// without re-encoding. Builds without libebml and libmatroska leave the command out and
// say so in the help.
#ifndef RMDEMUX_REMUX_COMMAND_H
#define RMDEMUX_REMUX_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace rmdemux {

struct RemuxOptions {
    std::string file;
    std::string output;
    std::vector<uint32_t> streams;  // empty: every described stream
};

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
