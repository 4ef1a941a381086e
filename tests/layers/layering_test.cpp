// The plug-in's layers, lowest first: abi/ (binary records), io/ (byte source), rm/ (file
// model), demux/ (the demuxer), plugin/ (the C boundary). A file may include its own
// layer, a lower one and the standard library; nothing in the core includes the host side,
// the tools or the tests. The tools see the core only through a named set of its headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLayers = {"abi", "io", "rm", "ra", "demux", "plugin"};

// The core's headers that tools/ may include: the binary records and the file model's
// readers that a host reads a file's own facts with. A new public header joins this list.
const std::vector<std::string> kToolVisibleCoreHeaders = {
    "abi/abi.h",         "io/results.h",      "rm/codec_records.h", "rm/file_info_properties.h", "rm/fourcc.h",
    "rm/media_packet.h", "rm/packet_times.h", "rm/packet_walker.h", "rm/realmedia_file.h",       "ra/bare_audio_file.h",
};

// Position of a directory in kLayers; kLayers.size() for anything outside the core.
size_t Rank(const std::string& directory) {
    return static_cast<size_t>(std::find(kLayers.begin(), kLayers.end(), directory) - kLayers.begin());
}

struct Include {
    std::string file;  // relative to the repository
    std::string target;  // what is between the quotes or angle brackets
    bool quoted = false;
};

// The include directive on a line, if there is one.
std::optional<Include> ParseInclude(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) return std::nullopt;
    const size_t end = line.find(line[at] == '"' ? '"' : '>', at + 1);
    if (end == std::string::npos) return std::nullopt;
    return Include{"", line.substr(at + 1, end - at - 1), line[at] == '"'};
}

std::vector<Include> IncludesOf(const fs::path& root, const std::string& layer) {
    std::vector<Include> out;
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::optional<Include> inc = ParseInclude(line);
            if (!inc) continue;
            inc->file = fs::relative(entry.path(), root).string();
            out.push_back(*inc);
        }
    }
    return out;
}

TEST(Layering, EachLayerIncludesOnlyItselfLowerLayersAndTheStandardLibrary) {
    const fs::path root = RMVB_REPO_ROOT;
    for (const std::string& layer : kLayers) {
        const std::vector<Include> includes = IncludesOf(root, layer);
        EXPECT_FALSE(includes.empty()) << layer << "/ has no sources: the layer list is out of date";
        for (const Include& inc : includes) {
            if (!inc.quoted) {
                // The standard library's headers are named without a directory.
                EXPECT_EQ(inc.target.find('/'), std::string::npos) << inc.file << " includes <" << inc.target << ">";
                continue;
            }
            const std::string directory = inc.target.substr(0, inc.target.find('/'));
            EXPECT_LE(Rank(directory), Rank(layer)) << inc.file << " includes \"" << inc.target << "\"";
        }
    }
}

TEST(Layering, TheBinaryRecordsIncludeNothingOfTheProject) {
    for (const Include& inc : IncludesOf(RMVB_REPO_ROOT, "abi")) {
        EXPECT_FALSE(inc.quoted) << inc.file << " includes \"" << inc.target << "\"";
    }
}

TEST(Layering, TheToolsIncludeOnlyTheNamedHeadersOfTheCore) {
    const fs::path root = RMVB_REPO_ROOT;
    for (const std::string& header : kToolVisibleCoreHeaders) {
        EXPECT_TRUE(fs::is_regular_file(root / header)) << header << " is listed for the tools but is not there";
    }
    for (const Include& inc : IncludesOf(root, "tools")) {
        if (!inc.quoted) continue;
        const std::string directory = inc.target.substr(0, inc.target.find('/'));
        if (Rank(directory) == kLayers.size()) continue;  // the host side, the tools themselves
        const bool listed = std::find(kToolVisibleCoreHeaders.begin(), kToolVisibleCoreHeaders.end(), inc.target) !=
                            kToolVisibleCoreHeaders.end();
        EXPECT_TRUE(listed) << inc.file << " includes \"" << inc.target
                            << "\", which is not among the core's headers for the tools";
    }
}

}  // namespace
