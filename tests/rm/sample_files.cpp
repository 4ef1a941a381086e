/*
 * Supplies the container tests with RealMedia files and with the helpers to run outside tools on
 * them. A table lists files that exist in the repository next to ones described only by ffmpeg
 * arguments, and SamplePath turns either kind of entry into a path. A made file goes into a
 * scratch directory shared by the whole process, so later requests for it reuse the first result.
 * Missing files or tools are reported through a reason string, which lets the caller skip, while
 * an unreadable file throws.
 */
#include "tests/rm/sample_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace rmtest {
namespace {

// A directory of this process for made files, removed at exit.
class ScratchDir {
public:
    // mkdtemp overwrites the X's in place, so it needs a writable string. On failure path_ stays
    // empty, which SamplePath checks before making a file.
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "rmvb-rm-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, while the other object still used it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Built on first use, so a run that makes no files creates no directory.
ScratchDir& Scratch() {
    static ScratchDir dir;
    return dir;
}

// A stream from popen has to be closed with pclose, which also waits for the child.
struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

}  // namespace

// Each entry sets either path or ffmpeg_args and leaves the other null. The vector is static and
// never changes, so pointers to its elements stay valid.
const std::vector<SampleFile>& SampleFiles() {
    static const std::vector<SampleFile> files = {
        {"shared_ac3_only", "../shared/samples/ac3-only.rm", nullptr},
        {"shared_rv10_ac3_352x288", "../shared/samples/rv10-ac3-352x288.rm", nullptr},
        {"shared_rv10_ac3_560x320", "../shared/samples/rv10-ac3-560x320.rmvb", nullptr},
        {"bundled_rv20_ac3_176x144", "samples/rv20-ac3-176x144.rm", nullptr},
        {"made_rv10_ac3", nullptr,
         "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
         "-c:v rv10 -c:a ac3 -ac 2"},
        {"made_rv20_ac3", nullptr,
         "-f lavfi -i testsrc=size=320x240:rate=15 -f lavfi -i sine=frequency=300:sample_rate=48000 -t 3 "
         "-c:v rv20 -b:v 300k -c:a ac3 -ac 1"},
        {"made_rv20_only", nullptr, "-f lavfi -i testsrc=size=176x144:rate=10 -t 2 -c:v rv20"},
        {"made_ac3_only", nullptr, "-f lavfi -i sine=frequency=500:sample_rate=32000 -t 1 -c:a ac3"},
    };
    return files;
}

std::optional<std::filesystem::path> FindTool(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view dirs(path);
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        // With "a:b" the first pass takes "a" and leaves "b". On the last entry colon is npos, and
        // substr then takes the rest.
        const std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> SamplePath(const SampleFile& file, std::string& why_not) {
    if (file.path != nullptr) {
        const std::filesystem::path path = std::filesystem::path(RMVB_REPO_ROOT) / file.path;
        if (!std::filesystem::exists(path)) {
            why_not = std::string("sample not present: ") + file.path;
            return std::nullopt;
        }
        return path;
    }
    const auto ffmpeg = FindTool("ffmpeg");
    if (!ffmpeg) {
        why_not = "ffmpeg is not installed";
        return std::nullopt;
    }
    if (Scratch().path().empty()) {
        why_not = "no scratch directory";
        return std::nullopt;
    }
    const std::filesystem::path out = Scratch().path() / (std::string(file.name) + ".rm");
    // Tests that share a made sample run ffmpeg for it once per process.
    if (std::filesystem::exists(out)) return out;
    const std::string command =
        ffmpeg->string() + " -nostdin -v error -y " + file.ffmpeg_args + " '" + out.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(out)) {
        why_not = "ffmpeg failed: " + command;
        return std::nullopt;
    }
    return out;
}

Bytes ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> CommandOutput(const std::string& command) {
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) out.append(chunk.data(), n);
    // The pipe is released first so that the deleter doesn't close it again. Closing by hand is
    // needed for the exit status; until here the deleter covers an exception from append.
    const int status = pclose(pipe.release());
    if (status != 0) return std::nullopt;
    return out;
}

}  // namespace rmtest
