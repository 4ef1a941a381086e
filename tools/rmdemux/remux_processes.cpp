/*
 * Runs each pending file in a forked child and follows the children through one pipe each. A child
 * remuxes its file, sends progress frames and then a single result frame, and exits; the parent
 * polls the pipes, reassembles frames, and on end of file reaps the child and settles its FileJob.
 * Children share nothing with the parent after the fork, so whatever the parent should know about
 * a file must travel in the result message. Both ends of a frame are in this file and must be
 * changed together.
 */
#include "tools/rmdemux/remux_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/rmdemux/progress.h"
#include "tools/rmdemux/text.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// A child tells its parent how far it got and, at the end, what became of its file, in
// frames of a type byte, a 4-byte length and the payload.
constexpr uint8_t kProgressFrame = 'p';
constexpr uint8_t kResultFrame = 'r';
// One type byte and four length bytes; the payload is not counted in the length of the header.
constexpr size_t kFrameHeader = 5;
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// Damage lines a file's result carries at most; the count says how many there were.
constexpr size_t kMaxWarnings = 20;

// Drops a leading file name, since the name is shown separately: for "a.rm", "a.rm: no streams"
// becomes "no streams". Other messages pass unchanged.
std::string Reason(const std::string& input, const std::string& message) {
    const std::string prefix = input + ": ";
    return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// ---- The child's side -------------------------------------------------------------------

void WriteFully(int fd, std::span<const uint8_t> bytes) {
    // A pipe may accept only part of the bytes, so the rest is offered again until none are left.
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
    // The length goes out in the machine's own byte order, which is enough because both ends are
    // the same program on the same machine.
    std::memcpy(header + 1, &length, sizeof length);
    WriteFully(fd, header);
    WriteFully(fd, payload);
}

// The keys here are the ones Settle reads back; a field not listed keeps its default in the
// parent.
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
    // With 50 warnings the first 20 travel; damage_problems is sent separately and is not cut.
    const size_t kept = std::min(r.warnings.size(), kMaxWarnings);
    j["warnings"] = std::vector<std::string>(r.warnings.begin(), r.warnings.begin() + static_cast<ptrdiff_t>(kept));
    return j;
}

// Never returns: it leaves through _exit, so that the child neither unwinds into the parent's loop
// nor runs its exit handlers or flushes stdio buffers copied by the fork.
[[noreturn]] void RunChild(const FileJob& job, const RemuxOptions& options, const std::string& plugin, int fd,
                           pid_t parent) {
    // The child dies with its parent, and removes its temporary output on the way.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the prctl call, in which case no signal would follow. A
    // changed parent id reveals that.
    if (::getppid() != parent) ::_exit(kExitFailure);
    Json message;
    int status = kExitOk;
    try {
        if (!options.out_dir.empty()) {
            std::error_code code;
            // Made here rather than in the parent, so a directory that cannot be created fails
            // this file alone.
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
        // Starts at the clock's epoch, so the first report is not held back by the interval. The
        // callback keeps a reference to it, which is valid because RemuxFile runs within this
        // scope.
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
    // Set after the try block, because the assignment of ResultMessage replaces the whole object.
    message["status"] = status;
    // CBOR keeps the bytes of file names as they are, UTF-8 or not.
    SendFrame(fd, kResultFrame, Json::to_cbor(message));
    ::_exit(status);
}

// ---- The parent's side ------------------------------------------------------------------

struct Running {
    // One live child. `job` is an index into the list given to RunJobs, `received` holds bytes not
    // yet forming a whole frame, and `result` stays empty until a readable result frame arrives.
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
    // Reads do not respect frame borders. A progress frame takes 5 + 8 = 13 bytes; if 20 have
    // arrived, the first 13 are used, and the 7 left hold a header and 2 payload bytes, so they
    // wait for the next read.
    while (running.received.size() - at >= kFrameHeader) {
        uint32_t length = 0;
        std::memcpy(&length, running.received.data() + at + 1, sizeof length);
        // Compared by subtraction, which the loop condition keeps from going below zero, so a
        // large length cannot overflow a sum.
        if (running.received.size() - at - kFrameHeader < length) break;
        const std::span<const uint8_t> payload(running.received.data() + at + kFrameHeader, length);
        // The length must match exactly before the copy into `done`. A frame that fits neither
        // case is stepped over.
        if (running.received[at] == kProgressFrame && length == sizeof running.done) {
            std::memcpy(&running.done, payload.data(), sizeof running.done);
        } else if (running.received[at] == kResultFrame) {
            // The last two arguments demand that the whole payload be used and turn off
            // exceptions: bad input yields a discarded value, which is treated as no result.
            running.result = Json::from_cbor(payload.begin(), payload.end(), true, false);
            if (running.result->is_discarded()) running.result.reset();
        }
        at += kFrameHeader + length;
    }
    running.received.erase(running.received.begin(), running.received.begin() + static_cast<ptrdiff_t>(at));
}

// The result frame decides the outcome; the wait status matters only when a child ended without
// sending a usable one, for example when it was killed.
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
    // A missing status counts as failure.
    job.status = j.value("status", kExitFailure);
    if (j.contains("error")) {
        job.outcome = Outcome::kFailed;
        // The full message is kept for the report, the shortened one for places that already name
        // the file.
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
    // Skipping is tested first, and damage makes an otherwise finished file partial.
    job.outcome = r.skipped ? Outcome::kSkipped : r.damage_problems > 0 ? Outcome::kPartial : Outcome::kOk;
}

// The file's warnings and failure on stderr as soon as it is done.
void TellDone(const FileJob& job, Progress& progress) {
    // A failed job carries an empty result, so it gets its error line and none of the warnings
    // below.
    if (job.outcome != Outcome::kFailed && job.result.warnings.empty()) return;
    // The progress line is cleared first so that the messages do not run into it.
    progress.Clear();
    std::fflush(stdout);
    const std::string file = TerminalText(job.input.path);
    if (job.outcome == Outcome::kFailed)
        std::fprintf(stderr, "%s: %s\n", file.c_str(), TerminalText(job.error).c_str());
    for (const std::string& warning : job.result.warnings) {
        std::fprintf(stderr, "warning: %s: %s\n", file.c_str(), TerminalText(warning).c_str());
    }
    // Fewer lines than problems means some were not listed, as with 50 problems and 20 lines; the
    // summary then gives the whole extent.
    if (job.result.damage_problems > job.result.warnings.size()) {
        std::fprintf(stderr, "warning: %s: %s\n", file.c_str(), TerminalText(job.result.damage_summary).c_str());
    }
}

}  // namespace

// Fills in the jobs in place and returns when all are done. The vector must not change size
// meanwhile, as running children refer to it by index.
void RunJobs(std::vector<FileJob>& jobs, const RemuxOptions& options, const std::string& plugin, uint32_t parallel) {
    int64_t total = 0;
    for (const FileJob& job : jobs) total += job.size;
    Progress progress(total, Progress::ShouldShow(total));
    // Taken before any fork, so a child can compare it with its parent id.
    const pid_t self = ::getpid();
    std::vector<Running> running;
    size_t next = 0;
    size_t finished = 0;
    int64_t finished_bytes = 0;
    // Jobs settled beforehand count as finished from the start, since their sizes are part of the
    // total.
    for (const FileJob& job : jobs) {
        if (job.done) {
            ++finished;
            finished_bytes += job.size;
        }
    }
    const auto draw = [&] {
        int64_t done = finished_bytes;
        // Limited to the size measured earlier, so a file that has grown since cannot push the bar
        // past its share.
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
                // With children still running, a lack of descriptors may pass: `next` has not
                // moved, so the same job is tried again after the next poll. With none running
                // there is nothing to wait for.
                if (!running.empty()) break;
                throw ToolError(kExitFailure,
                                std::string("rmdemux remux: cannot make a pipe: ") + std::strerror(errno));
            }
            // Text still buffered at the fork would exist in both processes and could be printed
            // twice.
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                // The child inherits the read ends of its siblings' pipes. Left open, they would
                // keep those pipes from breaking when the parent is gone.
                for (const Running& r : running) ::close(r.fd);
                RunChild(jobs[next], options, plugin, fds[1], self);
            }
            // Saved before close can change errno. The parent must drop its write end, or the pipe
            // would never report its end after the child exits.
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
        // The fill loop leaves this empty only when no job remains; a failure to start with
        // nothing running has thrown.
        if (running.empty()) break;

        std::vector<pollfd> polled;
        for (const Running& r : running) polled.push_back({r.fd, POLLIN, 0});
        // Wakes after at most 100 ms even without news, so that the progress line is redrawn and a
        // postponed start is retried.
        const int ready = ::poll(polled.data(), polled.size(), 100);
        if (ready < 0 && errno != EINTR) {
            throw ToolError(kExitFailure, std::string("rmdemux remux: poll: ") + std::strerror(errno));
        }
        // Backwards, because erasing an entry shifts those after it: the lower indexes still to
        // visit keep matching between `polled` and `running`.
        for (size_t i = polled.size(); i-- > 0;) {
            if (ready <= 0 || polled[i].revents == 0) continue;
            Running& r = running[i];
            uint8_t buffer[64 << 10];
            const ssize_t got = ::read(r.fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // One read per child and round; poll reports the pipe again if more is waiting, so a
            // busy child does not hold up the others.
            if (got > 0) {
                r.received.insert(r.received.end(), buffer, buffer + got);
                TakeFrames(r);
                continue;
            }
            // End of the pipe: the child is done.
            ::close(r.fd);
            // Collects the child so that it does not remain as a zombie. An interrupted wait is
            // repeated, otherwise the status would be missing.
            int wait_status = 0;
            while (::waitpid(r.pid, &wait_status, 0) < 0 && errno == EINTR) {
            }
            FileJob& job = jobs[r.job];
            Settle(job, r, wait_status);
            // The file's full size replaces its reported progress once the entry is erased, so its
            // bytes are not counted twice.
            ++finished;
            finished_bytes += job.size;
            TellDone(job, progress);
            running.erase(running.begin() + static_cast<ptrdiff_t>(i));
        }
        draw();
    }
    progress.Finish();
}

}  // namespace rmdemux
