// The commands. Each returns the exit code or throws ToolError.
#ifndef RMDEMUX_COMMANDS_H
#define RMDEMUX_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rmdemux {

enum class ListFormat { kText, kJson, kCsv };

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    bool verbose = false;
    bool brief = false;  // one line per file
    bool recursive = false;  // directories below directory arguments too
    std::string report;  // also write the JSON entries into this file
};

struct PacketsOptions {
    std::vector<std::string> files;
    std::optional<uint32_t> stream;
    ListFormat format = ListFormat::kText;
    bool hash = false;
    bool strict = false;  // exit 1 when reading passed over damage
};

struct SeekOptions {
    std::string file;
    std::string time;
    std::optional<uint32_t> stream;
    uint32_t count = 5;
    ListFormat format = ListFormat::kText;
    bool hash = false;
};

struct ExtractOptions {
    std::string file;
    uint32_t stream = 0;
    std::string output;
    bool strict = false;  // on damage passed over, write nothing and exit 1
};

struct CheckOptions {
    std::vector<std::string> files;
    bool json = false;
    bool brief = false;  // one verdict line per file
    bool recursive = false;  // directories below directory arguments too
    std::string report;  // also write the JSON entries into this file
};

int RunInfo(const InfoOptions& options, const std::string& plugin);
int RunPackets(const PacketsOptions& options, const std::string& plugin);
int RunSeek(const SeekOptions& options, const std::string& plugin);
int RunExtract(const ExtractOptions& options, const std::string& plugin);
int RunCheck(const CheckOptions& options, const std::string& plugin);

// Writes to stdout; a failed write (full disk, closed pipe) ends the program with an error.
void WriteOut(const std::string& text);

}  // namespace rmdemux

#endif
