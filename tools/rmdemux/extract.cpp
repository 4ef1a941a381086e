// `rmdemux extract`: one audio stream's units into a file players read. The output
// appears under its name only once everything has been written.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/rmdemux/adts.h"
#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/progress.h"
#include "tools/rmdemux/session.h"
#include "tools/rmdemux/text.h"

namespace rmdemux {

namespace {

std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

// The temporary file of the extraction in progress, for the signal handler: an
// interrupted extraction must not leave it behind.
std::array<char, 4096> g_pending_path{};
volatile std::sig_atomic_t g_pending = 0;
constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePendingAndEnd(int signal_number) {
    if (g_pending != 0) ::unlink(g_pending_path.data());
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Registers `path` with the handler for as long as it lives.
class PendingCleanup {
public:
    explicit PendingCleanup(const std::string& path) {
        if (path.size() >= g_pending_path.size()) return;
        std::memcpy(g_pending_path.data(), path.c_str(), path.size() + 1);
        g_pending = 1;
        struct sigaction action {};
        action.sa_handler = RemovePendingAndEnd;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kEndingSignals.size(); ++i) ::sigaction(kEndingSignals[i], &action, &previous_[i]);
        installed_ = true;
    }
    ~PendingCleanup() {
        if (!installed_) return;
        for (size_t i = 0; i < kEndingSignals.size(); ++i) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
        g_pending = 0;
    }
    PendingCleanup(const PendingCleanup&) = delete;
    PendingCleanup& operator=(const PendingCleanup&) = delete;

private:
    std::array<struct sigaction, kEndingSignals.size()> previous_{};
    bool installed_ = false;
};

// A temporary file next to the target, renamed over it by Commit and removed otherwise.
class PendingOutput {
public:
    explicit PendingOutput(std::string target) : target_(std::move(target)) {
        const size_t slash = target_.rfind('/');
        const std::string directory = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        std::vector<char> name;
        const std::string pattern = directory + "." + base + ".XXXXXX";
        name.assign(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        if (fd < 0) throw ToolError(kExitFailure, SystemError(target_));
        temp_path_ = name.data();
        cleanup_ = std::make_unique<PendingCleanup>(temp_path_);
        file_.reset(::fdopen(fd, "wb"));
        if (!file_) {
            const std::string error = SystemError(target_);
            ::close(fd);
            ::unlink(temp_path_.c_str());
            throw ToolError(kExitFailure, error);
        }
    }
    ~PendingOutput() {
        if (!committed_) {
            file_.reset();
            ::unlink(temp_path_.c_str());
        }
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    void Write(std::span<const uint8_t> bytes) {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
            throw ToolError(kExitFailure, SystemError(target_));
        }
        written_ += bytes.size();
    }

    void Commit() {
        // mkstemp makes the file private; give it the mode a new file normally gets.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(::fileno(file_.get()), 0666 & ~mask) != 0) throw ToolError(kExitFailure, SystemError(target_));
        if (std::fclose(file_.release()) != 0) throw ToolError(kExitFailure, SystemError(target_));
        if (::rename(temp_path_.c_str(), target_.c_str()) != 0) throw ToolError(kExitFailure, SystemError(target_));
        committed_ = true;
        cleanup_.reset();
    }

    uint64_t written() const { return written_; }

private:
    struct FileClose {
        void operator()(FILE* file) const { std::fclose(file); }
    };

    std::string target_;
    std::string temp_path_;
    std::unique_ptr<PendingCleanup> cleanup_;
    std::unique_ptr<FILE, FileClose> file_;
    bool committed_ = false;
    uint64_t written_ = 0;
};

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

enum class Container { kAdts, kAc3, kStored };

}  // namespace

int RunExtract(const ExtractOptions& options, const std::string& plugin) {
    Session session(options.file, plugin);
    const StreamEntry& entry = session.RequireStream(options.stream);
    const std::string fourcc = FourCCText(entry.info->fourcc);
    const std::string label = FourCCLabel(entry.info->fourcc);
    const std::string which = options.file + ": stream " + std::to_string(options.stream);
    if (entry.video) {
        throw ToolError(kExitFailure, which + " is RealVideo (" + label + "); extracting video is not supported yet");
    }
    if (SameFile(options.file, options.output)) {
        throw ToolError(kExitUsage, "rmdemux extract: the output " + options.output + " is the input file");
    }

    Container container = Container::kStored;
    AdtsFields adts;
    if (fourcc == "RAAC" || fourcc == "RACP") {
        const std::vector<uint8_t> config = session.ExtraData(options.stream);
        std::string error;
        const auto parsed = ParseAudioSpecificConfig(config, &error);
        const auto fields = parsed ? AdtsFieldsFor(*parsed, &error) : std::nullopt;
        if (!fields) throw ToolError(kExitFailure, which + " (AAC): " + error);
        adts = *fields;
        container = Container::kAdts;
    } else if (fourcc == "AC3 ") {
        container = Container::kAc3;
    } else {
        std::fprintf(stderr, "warning: stream %u (%s) is written as the raw units stored in the file; most players cannot read them\n",
                     options.stream, label.c_str());
    }

    PendingOutput output(options.output);
    Progress progress(session.file_size(), Progress::ShouldShow(session.file_size()));
    UnitView unit;
    uint64_t units = 0;
    while (session.Next(unit, options.stream)) {
        if (container == Container::kAdts) {
            if (unit.bytes.size() > kMaxAdtsPayload) {
                throw ToolError(kExitFailure, which + ": an AAC unit of " + std::to_string(unit.bytes.size()) +
                                                  " bytes at " + SecondsText(unit.time) +
                                                  " s does not fit an ADTS frame");
            }
            const AdtsHeader header = MakeAdtsHeader(adts, static_cast<uint32_t>(unit.bytes.size()));
            output.Write(header);
        }
        output.Write(unit.bytes);
        ++units;
        progress.Update(session.position());
    }
    progress.Finish();
    if (units == 0) throw ToolError(kExitFailure, which + " delivered no units; nothing was written");
    const std::string warning = session.StoppedEarlyWarning();
    output.Commit();

    static constexpr const char* kWhat[] = {"ADTS", "raw AC-3", "the stored units"};
    WriteOut("stream " + std::to_string(options.stream) + " (" + label + "): " + std::to_string(units) + " units, " +
             std::to_string(output.written()) + " bytes written to " + options.output + " as " +
             kWhat[static_cast<int>(container)] + "\n");
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    return kExitOk;
}

}  // namespace rmdemux
