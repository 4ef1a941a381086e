// `rmdemux sheet FILE... [-o OUT.png] [--count N] [--width W]`: a contact sheet of each
// file's video, keyframes spread over its duration in one PNG grid. Builds without
// libavcodec, libswscale and cairo leave the command out and say so in the help.
#ifndef RMDEMUX_SHEET_COMMAND_H
#define RMDEMUX_SHEET_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace rmdemux {

struct SheetOptions {
    std::vector<std::string> inputs;  // files and directories
    std::string output;  // one input only
    std::string out_dir;
    std::string frames_dir;  // the decoded pictures before scaling, for comparison
    uint32_t count = 16;
    uint32_t width = 1280;
};

class SheetCommand {
public:
    // Adds the command to `app` (or the note that this build has none).
    explicit SheetCommand(CLI::App& app);

    bool parsed() const;
    // Returns the exit code or throws ToolError.
    int Run(const std::string& plugin) const;

private:
    CLI::App* command_ = nullptr;
    SheetOptions options_;
};

}  // namespace rmdemux

#endif
