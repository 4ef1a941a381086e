#include "tools/rmdemux/remux_batch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/rmdemux/commands.h"
#include "tools/rmdemux/progress.h"
#include "tools/rmdemux/report_json.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

enum class Outcome { kOk, kPartial, kFailed, kSkipped };

constexpr const char* kOutcomeNames[] = {"ok", "partial", "failed", "skipped"};

// A child tells its parent how far it got and, at the end, what became of its file, in
// frames of a type byte, a 4-byte length and the payload.
constexpr uint8_t kProgressFrame = 'p';
constexpr uint8_t kResultFrame = 'r';
constexpr size_t kFrameHeader = 5;
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// Damage lines a file's result carries at most; the count says how many there were.
constexpr size_t kMaxWarnings = 20;

struct FileJob {
    InputFile input;
    fs::path output_base;
    int64_t size = 0;

    bool done = false;
    Outcome outcome = Outcome::kFailed;
    int status = kExitOk;
    std::string error;  // without the file name
    std::string message;  // the error as raised, for the report
    RemuxResult result;
};

std::string Reason(const std::string& input, const std::string& message) {
    const std::string prefix = input + ": ";
    return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// ---- The child's side -------------------------------------------------------------------

void WriteFully(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the parent is gone: nobody is left to tell
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

void SendFrame(int fd, uint8_t type, std::span<const uint8_t> payload) {
    uint8_t header[kFrameHeader] = {type};
    const auto length = static_cast<uint32_t>(payload.size());
    std::memcpy(header + 1, &length, sizeof length);
    WriteFully(fd, header);
    WriteFully(fd, payload);
}

Json ResultMessage(const RemuxResult& r) {
    Json j;
    j["output"] = r.output;
    j["skipped"] = r.skipped;
    j["replaced"] = r.replaced;
    j["has_video"] = r.has_video;
    j["codec_ids"] = r.codec_ids;
    j["blocks"] = r.blocks;
    j["bytes"] = r.bytes;
    j["duration_ms"] = r.duration_ms;
    j["damage_problems"] = r.damage_problems;
    j["damage_summary"] = r.damage_summary;
    j["damage"] = r.damage;
    const size_t kept = std::min(r.warnings.size(), kMaxWarnings);
    j["warnings"] = std::vector<std::string>(r.warnings.begin(), r.warnings.begin() + static_cast<ptrdiff_t>(kept));
    return j;
}

[[noreturn]] void RunChild(const FileJob& job, const RemuxOptions& options, const std::string& plugin, int fd,
                           pid_t parent) {
    // The child dies with its parent, and removes its temporary output on the way.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(kExitFailure);
    Json message;
    int status = kExitOk;
    try {
        if (!options.out_dir.empty()) {
            std::error_code code;
            fs::create_directories(job.output_base.parent_path(), code);
            if (code) throw ToolError(kExitFailure, job.output_base.parent_path().string() + ": " + code.message());
        }
        RemuxRequest request;
        request.input = job.input.path;
        request.output = job.output_base.string();
        request.add_extension = true;
        request.no_clobber = options.no_clobber;
        request.streams = options.streams;
        request.strict = options.strict;
        auto last = std::chrono::steady_clock::time_point{};
        request.progress = [fd, &last](int64_t done, int64_t) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last < kProgressInterval) return;
            last = now;
            uint8_t payload[sizeof done];
            std::memcpy(payload, &done, sizeof done);
            SendFrame(fd, kProgressFrame, payload);
        };
        message = ResultMessage(RemuxFile(request, plugin));
    } catch (const ToolError& e) {
        status = e.exit_code();
        message["error"] = e.what();
    } catch (const std::bad_alloc&) {
        status = kExitFailure;
        message["error"] = "out of memory";
    } catch (const std::exception& e) {
        status = kExitFailure;
        message["error"] = e.what();
    }
    message["status"] = status;
    // CBOR keeps the bytes of file names as they are, UTF-8 or not.
    SendFrame(fd, kResultFrame, Json::to_cbor(message));
    ::_exit(status);
}

// ---- The parent's side ------------------------------------------------------------------

struct Running {
    pid_t pid = -1;
    int fd = -1;
    size_t job = 0;
    std::vector<uint8_t> received;
    int64_t done = 0;
    std::optional<Json> result;
};

// Takes the whole frames out of `running.received`.
void TakeFrames(Running& running) {
    size_t at = 0;
    while (running.received.size() - at >= kFrameHeader) {
        uint32_t length = 0;
        std::memcpy(&length, running.received.data() + at + 1, sizeof length);
        if (running.received.size() - at - kFrameHeader < length) break;
        const std::span<const uint8_t> payload(running.received.data() + at + kFrameHeader, length);
        if (running.received[at] == kProgressFrame && length == sizeof running.done) {
            std::memcpy(&running.done, payload.data(), sizeof running.done);
        } else if (running.received[at] == kResultFrame) {
            running.result = Json::from_cbor(payload.begin(), payload.end(), true, false);
            if (running.result->is_discarded()) running.result.reset();
        }
        at += kFrameHeader + length;
    }
    running.received.erase(running.received.begin(), running.received.begin() + static_cast<ptrdiff_t>(at));
}

void Settle(FileJob& job, const Running& running, int wait_status) {
    job.done = true;
    if (!running.result || !running.result->is_object()) {
        job.outcome = Outcome::kFailed;
        job.status = kExitFailure;
        if (WIFSIGNALED(wait_status)) {
            const int signal_number = WTERMSIG(wait_status);
            job.error =
                "the remux ended by signal " + std::to_string(signal_number) + " (" + ::strsignal(signal_number) + ")";
        } else {
            job.error = "the remux ended without a result";
        }
        return;
    }
    const Json& j = *running.result;
    job.status = j.value("status", kExitFailure);
    if (j.contains("error")) {
        job.outcome = Outcome::kFailed;
        job.message = j["error"].get<std::string>();
        job.error = Reason(job.input.path, job.message);
        return;
    }
    RemuxResult& r = job.result;
    r.output = j.value("output", std::string());
    r.skipped = j.value("skipped", false);
    r.replaced = j.value("replaced", false);
    r.has_video = j.value("has_video", false);
    r.codec_ids = j.value("codec_ids", std::vector<std::string>());
    r.blocks = j.value("blocks", uint64_t{0});
    r.bytes = j.value("bytes", uint64_t{0});
    r.duration_ms = j.value("duration_ms", uint64_t{0});
    r.damage_problems = j.value("damage_problems", uint64_t{0});
    r.warnings = j.value("warnings", std::vector<std::string>());
    r.damage_summary = j.value("damage_summary", std::string());
    if (j.contains("damage")) r.damage = j["damage"];
    job.outcome = r.skipped ? Outcome::kSkipped : r.damage_problems > 0 ? Outcome::kPartial : Outcome::kOk;
}

// The file's warnings and failure on stderr as soon as it is done.
void TellDone(const FileJob& job, Progress& progress) {
    if (job.outcome != Outcome::kFailed && job.result.warnings.empty()) return;
    progress.Clear();
    std::fflush(stdout);
    const std::string file = TerminalText(job.input.path);
    if (job.outcome == Outcome::kFailed)
        std::fprintf(stderr, "%s: %s\n", file.c_str(), TerminalText(job.error).c_str());
    for (const std::string& warning : job.result.warnings) {
        std::fprintf(stderr, "warning: %s: %s\n", file.c_str(), TerminalText(warning).c_str());
    }
    if (job.result.damage_problems > job.result.warnings.size()) {
        std::fprintf(stderr, "warning: %s: %s\n", file.c_str(), TerminalText(job.result.damage_summary).c_str());
    }
}

uint32_t JobCount(const RemuxOptions& options, size_t files) {
    uint32_t jobs = options.jobs;
    if (jobs == 0) {
        const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        jobs = cores > 0 ? static_cast<uint32_t>(std::min<long>(cores, 1024)) : 1;
    }
    return static_cast<uint32_t>(std::clamp<size_t>(files, 1, jobs));
}

// Runs the jobs not yet done, `parallel` at once.
void RunJobs(std::vector<FileJob>& jobs, const RemuxOptions& options, const std::string& plugin, uint32_t parallel) {
    int64_t total = 0;
    for (const FileJob& job : jobs) total += job.size;
    Progress progress(total, Progress::ShouldShow(total));
    const pid_t self = ::getpid();
    std::vector<Running> running;
    size_t next = 0;
    size_t finished = 0;
    int64_t finished_bytes = 0;
    for (const FileJob& job : jobs) {
        if (job.done) {
            ++finished;
            finished_bytes += job.size;
        }
    }
    const auto draw = [&] {
        int64_t done = finished_bytes;
        for (const Running& r : running) done += std::clamp<int64_t>(r.done, 0, jobs[r.job].size);
        progress.SetLabel(std::to_string(finished) + "/" + std::to_string(jobs.size()) + " files");
        progress.Update(done);
    };
    while (true) {
        while (running.size() < parallel && next < jobs.size()) {
            if (jobs[next].done) {
                ++next;
                continue;
            }
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                if (!running.empty()) break;
                throw ToolError(kExitFailure,
                                std::string("rmdemux remux: cannot make a pipe: ") + std::strerror(errno));
            }
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                for (const Running& r : running) ::close(r.fd);
                RunChild(jobs[next], options, plugin, fds[1], self);
            }
            const int fork_error = errno;
            ::close(fds[1]);
            if (pid < 0) {
                ::close(fds[0]);
                if (!running.empty()) break;  // try again when a child has ended
                throw ToolError(kExitFailure,
                                std::string("rmdemux remux: cannot start a process: ") + std::strerror(fork_error));
            }
            running.push_back({pid, fds[0], next, {}, 0, std::nullopt});
            ++next;
        }
        if (running.empty()) break;

        std::vector<pollfd> polled;
        for (const Running& r : running) polled.push_back({r.fd, POLLIN, 0});
        const int ready = ::poll(polled.data(), polled.size(), 100);
        if (ready < 0 && errno != EINTR) {
            throw ToolError(kExitFailure, std::string("rmdemux remux: poll: ") + std::strerror(errno));
        }
        for (size_t i = polled.size(); i-- > 0;) {
            if (ready <= 0 || polled[i].revents == 0) continue;
            Running& r = running[i];
            uint8_t buffer[64 << 10];
            const ssize_t got = ::read(r.fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got > 0) {
                r.received.insert(r.received.end(), buffer, buffer + got);
                TakeFrames(r);
                continue;
            }
            // End of the pipe: the child is done.
            ::close(r.fd);
            int wait_status = 0;
            while (::waitpid(r.pid, &wait_status, 0) < 0 && errno == EINTR) {
            }
            FileJob& job = jobs[r.job];
            Settle(job, r, wait_status);
            ++finished;
            finished_bytes += job.size;
            TellDone(job, progress);
            running.erase(running.begin() + static_cast<ptrdiff_t>(i));
        }
        draw();
    }
    progress.Finish();
}

// Outputs of two inputs that would have one name: both take their input's full name
// ("a.rm.mkv", "a.rmvb.mkv"); where even that is taken, the later input fails.
void SeparateOutputs(std::vector<FileJob>& jobs) {
    std::map<fs::path, size_t> uses;
    for (const FileJob& job : jobs) {
        if (!job.done) ++uses[job.output_base];
    }
    for (FileJob& job : jobs) {
        if (!job.done && uses[job.output_base] > 1) {
            job.output_base = job.output_base.parent_path() / fs::path(job.input.path).filename();
        }
    }
    std::map<fs::path, const FileJob*> owner;
    for (FileJob& job : jobs) {
        if (job.done) continue;
        const auto [it, fresh] = owner.emplace(job.output_base, &job);
        if (fresh) continue;
        job.done = true;
        job.outcome = Outcome::kFailed;
        job.status = kExitFailure;
        job.error = "its output would be the same as that of " + it->second->input.path;
    }
}

std::string TrackText(const RemuxResult& r) {
    const size_t tracks = r.codec_ids.size();
    return std::to_string(tracks) + (tracks == 1 ? " track, " : " tracks, ") + ClockText(r.duration_ms / 1000.0);
}

std::string Notes(const FileJob& job) {
    const RemuxResult& r = job.result;
    switch (job.outcome) {
        case Outcome::kFailed: return job.error;
        case Outcome::kSkipped: return "the output exists";
        case Outcome::kOk:
        case Outcome::kPartial: break;
    }
    std::string notes = TrackText(r);
    if (job.outcome == Outcome::kPartial) {
        notes += ", " + std::to_string(r.damage_problems) + " damage problem" + (r.damage_problems == 1 ? "" : "s") +
                 " passed over";
    }
    if (r.replaced) notes += ", replaced the existing file";
    return notes;
}

std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

void PrintSummary(const std::vector<FileJob>& jobs) {
    struct Row {
        std::string result, file, output, notes;
    };
    std::vector<Row> rows = {{"result", "file", "output", "notes"}};
    size_t counts[4] = {};
    size_t replaced = 0;
    for (const FileJob& job : jobs) {
        ++counts[static_cast<size_t>(job.outcome)];
        if (job.outcome == Outcome::kOk || job.outcome == Outcome::kPartial) replaced += job.result.replaced ? 1 : 0;
        const bool has_output = job.outcome != Outcome::kFailed && !job.result.output.empty();
        rows.push_back({kOutcomeNames[static_cast<size_t>(job.outcome)], TerminalText(job.input.path),
                        has_output ? TerminalText(job.result.output) : "-", TerminalText(Notes(job))});
    }
    size_t widths[3] = {};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.result.size());
        widths[1] = std::max(widths[1], row.file.size());
        widths[2] = std::max(widths[2], row.output.size());
    }
    std::string text;
    for (const Row& row : rows) {
        text += Padded(row.result, widths[0] + 2) + Padded(row.file, widths[1] + 2) +
                Padded(row.output, widths[2] + 2) + row.notes;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += "\n";
    }
    text += std::to_string(jobs.size()) + (jobs.size() == 1 ? " file: " : " files: ");
    for (size_t i = 0; i < 4; ++i) text += (i == 0 ? "" : ", ") + std::to_string(counts[i]) + " " + kOutcomeNames[i];
    if (replaced > 0) {
        text += "; " + std::to_string(replaced) + " existing output" + (replaced == 1 ? "" : "s") + " replaced";
    }
    WriteOut(text + "\n");
}

Json ReportEntry(const FileJob& job) {
    namespace rj = report_json;
    const RemuxResult& r = job.result;
    // The error as the listings write it: the message with the file's name.
    const std::string message = job.message.empty() ? job.input.path + ": " + job.error : job.message;
    Json j = job.outcome == Outcome::kFailed ? rj::ErrorEntry(job.input.path, message) : rj::FileEntry(job.input.path);
    j[rj::kStatus] = kOutcomeNames[static_cast<size_t>(job.outcome)];
    j["exit_status"] = job.status;
    j["size"] = job.size;
    j[rj::kOutput] = job.outcome == Outcome::kFailed || r.output.empty() ? Json(nullptr) : Json(ValidUtf8(r.output));
    if (job.outcome == Outcome::kFailed || job.outcome == Outcome::kSkipped) return j;
    j["replaced"] = r.replaced;
    j[rj::kTracks] = Json::array();
    for (const std::string& id : r.codec_ids) j[rj::kTracks].push_back({{"codec_id", id}});
    j[rj::kDuration] = static_cast<double>(r.duration_ms) / 1000.0;
    j["blocks"] = r.blocks;
    j["bytes_written"] = r.bytes;
    j[rj::kDamage] = r.damage;
    j[rj::kWarnings] = Json::array();
    for (const std::string& warning : r.warnings) j[rj::kWarnings].push_back(ValidUtf8(warning));
    return j;
}

void CheckDirectoryOption(const std::string& path, const char* what) {
    struct stat status {};
    if (!path.empty() && ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
        throw ToolError(kExitUsage, std::string("rmdemux remux: ") + what + " " + path + ": " + std::strerror(ENOTDIR));
    }
}

}  // namespace

fs::path OutputBase(const InputFile& input, const std::string& out_dir) {
    const fs::path path(input.path);
    const fs::path stem = path.stem();
    if (out_dir.empty()) return path.parent_path() / stem;
    return fs::path(out_dir) / input.relative_dir / stem;
}

int RunRemuxBatch(const RemuxOptions& options, const std::string& plugin) {
    CheckDirectoryOption(options.out_dir, "--out-dir");
    if (!options.report.empty()) {
        struct stat status {};
        if (::stat(options.report.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            throw ToolError(kExitUsage, "rmdemux remux: --report " + options.report + ": " + std::strerror(EISDIR));
        }
    }
    std::vector<FileJob> jobs;
    for (InputFile& input : ExpandInputs(options.files, options.recursive)) {
        FileJob job;
        job.output_base = OutputBase(input, options.out_dir);
        struct stat status {};
        if (::stat(input.path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) job.size = status.st_size;
        if (!input.error.empty()) {
            job.done = true;
            job.status = kExitFailure;
            job.error = input.error;
        }
        job.input = std::move(input);
        jobs.push_back(std::move(job));
    }
    if (jobs.empty())
        throw ToolError(kExitFailure, "rmdemux remux: no RealMedia files (.rm, .rmvb, .rv, .ra) were found");
    SeparateOutputs(jobs);
    RunJobs(jobs, options, plugin, JobCount(options, jobs.size()));
    PrintSummary(jobs);

    int status = kExitOk;
    for (const FileJob& job : jobs) status = std::max(status, job.status);
    if (!options.report.empty()) {
        report_json::FilesDocument document;
        std::vector<std::string> inputs;
        for (const FileJob& job : jobs) {
            document.Add(ReportEntry(job));
            inputs.push_back(job.input.path);
        }
        report_json::WriteReport(options.report, document, inputs);
    }
    return status;
}

}  // namespace rmdemux
