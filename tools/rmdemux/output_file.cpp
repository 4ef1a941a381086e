// 64-bit file offsets in the 32-bit build as well.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "tools/rmdemux/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

namespace {

constexpr const char* kStdoutName = "standard output";
// Small units are gathered into writes of this size.
constexpr size_t kBufferSize = size_t{128} << 10;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit
constexpr int kNameAttempts = 100;
// Set (to anything) to use a named temporary file where O_TMPFILE would serve, as on a
// filesystem without it; lets the tests reach that path.
constexpr const char* kNamedTemporaryVariable = "RMDEMUX_NAMED_TEMPORARY";

[[noreturn]] void Fail(int exit_code, const std::string& name, int error) {
    throw ToolError(exit_code, name + ": " + std::strerror(error));
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// ---- Signals ----------------------------------------------------------------------------

// Signals sent from outside whose default action ends the process. Faults (SIGSEGV, ...)
// are left to the default and the sanitizers.
std::vector<int> EndingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGTERM, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
    return signals;
}

sigset_t EndingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : EndingSignals()) sigaddset(&set, s);
    return set;
}

// The named temporary file the handler removes; fixed storage, as the handler may not
// allocate.
volatile std::sig_atomic_t g_armed = 0;
int g_temporary_dir = -1;
std::array<char, 32> g_temporary_name{};

extern "C" void RemoveTemporaryAndEnd(int signal_number) {
    if (g_armed != 0) ::unlinkat(g_temporary_dir, g_temporary_name.data(), 0);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered with the default action once the handler returns
}

void Arm(int dir_fd, const std::string& name) {
    if (name.size() >= g_temporary_name.size()) throw std::logic_error("temporary name too long");
    std::memcpy(g_temporary_name.data(), name.c_str(), name.size() + 1);
    g_temporary_dir = dir_fd;
    g_armed = 1;
}

void Disarm() { g_armed = 0; }

// The ending signals held back for a few system calls that must not be cut in two.
class HeldSignals {
public:
    HeldSignals() {
        const sigset_t set = EndingSignalSet();
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous_{};
};

// Dispositions for the life of an output: SIGPIPE and SIGXFSZ ignored so that a closed
// pipe or the file-size limit become write errors, and with `remove_temporary` the
// ending signals the caller does not ignore routed through RemoveTemporaryAndEnd.
class SignalScope {
public:
    explicit SignalScope(bool remove_temporary) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (const int s : {SIGPIPE, SIGXFSZ}) Replace(s, ignore);
        if (!remove_temporary) return;
        struct sigaction action {};
        action.sa_handler = RemoveTemporaryAndEnd;
        action.sa_mask = EndingSignalSet();
        for (const int s : EndingSignals()) {
            struct sigaction current {};
            if (::sigaction(s, nullptr, &current) != 0) continue;
            // An ignored signal (nohup's SIGHUP) stays ignored.
            if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
            Replace(s, action);
        }
    }
    ~SignalScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

private:
    void Replace(int signal_number, const struct sigaction& action) {
        struct sigaction previous {};
        if (::sigaction(signal_number, &action, &previous) == 0) saved_.emplace_back(signal_number, previous);
    }

    std::vector<std::pair<int, struct sigaction>> saved_;
};

// ---- Paths ------------------------------------------------------------------------------

bool IsOneOf(const struct stat& status, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        struct stat other {};
        if (::stat(input.c_str(), &other) == 0 && other.st_dev == status.st_dev && other.st_ino == status.st_ino) {
            return true;
        }
    }
    return false;
}

// `path` with the symbolic links of its last component followed: the file to write.
std::string FollowLinks(const std::string& path, const std::string& name) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        if (hops == kMaxLinkHops) Fail(kExitFailure, name, ELOOP);
        std::vector<char> text(4096);
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length < 0) Fail(kExitFailure, name, errno);
        if (static_cast<size_t>(length) == text.size()) Fail(kExitFailure, name, ENAMETOOLONG);
        const std::string link(text.data(), static_cast<size_t>(length));
        const size_t slash = current.rfind('/');
        current = link.front() == '/' || slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
    }
}

// ".rmdemux-" and six letters or digits: short, so any OUT name that fits its directory
// has a temporary name that fits too.
std::string TemporaryName() {
    static uint64_t state = 0;
    if (state == 0) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        state = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
                (static_cast<uint64_t>(::getpid()) << 40) ^ 0x9E3779B97F4A7C15ull;
    }
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = ".rmdemux-";
    for (int i = 0; i < 6; ++i) {
        // splitmix64 step
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        name.push_back(kLetters[z % (sizeof kLetters - 1)]);
    }
    return name;
}

// The names of the process's own standard output. Opening them anew would replace a file
// stdout appends to, and fails for a pipe (its /proc link names no file), so they are
// written as "-" is.
bool NamesStandardOutput(const std::string& path) {
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1" ||
           path == "/proc/" + std::to_string(::getpid()) + "/fd/1";
}

}  // namespace

// ---- OutputFile::Target -----------------------------------------------------------------

class OutputFile::Target {
public:
    Target(const std::string& path, const std::vector<std::string>& inputs) : name_(path) {
        try {
            Open(path, inputs);
        } catch (...) {
            Abandon();
            if (dir_fd_ >= 0) ::close(dir_fd_);
            throw;
        }
    }

    ~Target() {
        Abandon();
        signals_.reset();
        if (dir_fd_ >= 0) ::close(dir_fd_);
    }

    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    void Write(std::span<const uint8_t> bytes) {
        if (committed_ || failed_) throw std::logic_error("write after commit or a failed write");
        written_ += bytes.size();
        if (buffer_.size() + bytes.size() > kBufferSize) Flush();
        if (bytes.size() >= kBufferSize) {
            WriteAll(bytes);
            return;
        }
        if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }

    void Commit() {
        if (committed_) throw std::logic_error("output committed twice");
        // After a failed write the output lacks bytes: it must not be put in place.
        if (failed_) throw std::logic_error("output committed after a failed write");
        Flush();
        if (kind_ == Kind::kStraight) {
            const int closed = ::close(std::exchange(fd_, -1));
            if (closed != 0) Fail(kExitFailure, name_, errno);
        } else if (kind_ != Kind::kStdout) {
            PutInPlace();
        }
        committed_ = true;
    }

    bool seekable() const { return kind_ == Kind::kUnnamed || kind_ == Kind::kNamed; }

    void Rewrite(uint64_t offset, std::span<const uint8_t> bytes) {
        if (committed_ || failed_) throw std::logic_error("write after commit or a failed write");
        if (!seekable() || offset > written_ || bytes.size() > written_ - offset) {
            throw std::logic_error("rewrite outside what was written");
        }
        Flush();
        while (!bytes.empty()) {
            const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                Fail(kExitFailure, name_, n < 0 ? errno : EIO);
            }
            bytes = bytes.subspan(static_cast<size_t>(n));
            offset += static_cast<uint64_t>(n);
        }
    }

    bool to_stdout() const { return kind_ == Kind::kStdout; }
    const std::string& name() const { return name_; }
    uint64_t written() const { return written_; }
    bool replaced() const { return replacing_; }

private:
    enum class Kind {
        kStdout,  // fd 1, written straight
        kStraight,  // a device, FIFO or socket, written straight
        kUnnamed,  // an O_TMPFILE file in dir_fd_
        kNamed,  // temp_name_ in dir_fd_
    };

    void Open(const std::string& path, const std::vector<std::string>& inputs) {
        if (path == "-" || NamesStandardOutput(path)) {
            OpenStdout(inputs);
            return;
        }
        const std::string target = FollowLinks(path, name_);
        struct stat status {};
        if (::stat(target.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) Fail(kExitUsage, name_, EISDIR);
            if (IsOneOf(status, inputs)) {
                throw ToolError(kExitUsage, name_ + ": is the input file; give another output");
            }
            if (!S_ISREG(status.st_mode)) {
                OpenStraight(target, status);
                return;
            }
            replacing_ = true;
            mode_ = status.st_mode & 07777;
            uid_ = status.st_uid;
            gid_ = status.st_gid;
        } else if (errno == ENOENT) {
            mode_ = 0666 & ~CurrentUmask();
        } else {
            Fail(kExitFailure, name_, errno);
        }
        OpenReplacement(target);
    }

    void OpenStdout(const std::vector<std::string>& inputs) {
        name_ = kStdoutName;
        if (::isatty(STDOUT_FILENO) != 0) {
            throw ToolError(kExitUsage, name_ + " is a terminal; give -o FILE or send it to a pipe or a file");
        }
        struct stat status {};
        if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) && IsOneOf(status, inputs)) {
            throw ToolError(kExitUsage, name_ + ": is the input file; give another output");
        }
        std::fflush(stdout);
        kind_ = Kind::kStdout;
        fd_ = STDOUT_FILENO;
        signals_.emplace(false);
    }

    // A device, FIFO or socket takes the bytes as they come; a FIFO's open waits for a reader.
    void OpenStraight(const std::string& target, const struct stat& status) {
        if (S_ISSOCK(status.st_mode)) {
            fd_ = ConnectSocket(target);
        } else {
            fd_ = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        }
        if (fd_ < 0) Fail(kExitFailure, name_, errno);
        kind_ = Kind::kStraight;
        signals_.emplace(false);
    }

    static int ConnectSocket(const std::string& target) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (target.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
        for (const int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
            const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            if (fd < 0) return -1;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
            const int error = errno;
            ::close(fd);
            errno = error;
            if (error != EPROTOTYPE) return -1;
        }
        return -1;
    }

    // The file that replaces `target` when committed: unnamed where the filesystem can,
    // else a hidden name the ending signals remove.
    void OpenReplacement(const std::string& target) {
        const size_t slash = target.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        final_name_ = slash == std::string::npos ? target : target.substr(slash + 1);
        if (final_name_.empty()) Fail(kExitUsage, name_, EISDIR);  // "OUT/" names a directory
        dir_fd_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) Fail(kExitFailure, name_, errno);

        const char* forced = std::getenv(kNamedTemporaryVariable);
        if (forced == nullptr || *forced == '\0') {
            fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                kind_ = Kind::kUnnamed;
                signals_.emplace(false);
                return;
            }
            // Filesystems (and kernels) without O_TMPFILE say so in one of these ways.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail(kExitFailure, name_, errno);
        }

        signals_.emplace(true);
        const HeldSignals held;
        for (int attempt = 0; fd_ < 0; ++attempt) {
            temp_name_ = TemporaryName();
            fd_ = ::openat(dir_fd_, temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ < 0 && (errno != EEXIST || attempt == kNameAttempts)) {
                temp_name_.clear();
                Fail(kExitFailure, name_, errno);
            }
        }
        kind_ = Kind::kNamed;
        Arm(dir_fd_, temp_name_);
    }

    void PutInPlace() {
        if (replacing_) {
            // The owner first: a change of owner clears the set-id bits the mode restores.
            struct stat now {};
            if (::fstat(fd_, &now) == 0 && (now.st_uid != uid_ || now.st_gid != gid_)) {
                [[maybe_unused]] const int ignored = ::fchown(fd_, uid_, gid_);  // allowed for root only
            }
        }
        if (::fchmod(fd_, mode_) != 0) Fail(kExitFailure, name_, errno);
        // Held from giving the unnamed file a name to the rename, so no signal leaves it.
        const HeldSignals held;
        try {
            if (kind_ == Kind::kUnnamed) LinkUnnamed();
            const int closed = ::close(std::exchange(fd_, -1));
            if (closed != 0) Fail(kExitFailure, name_, errno);
            if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name_.c_str()) != 0) {
                Fail(kExitFailure, name_, errno);
            }
        } catch (...) {
            Abandon();
            throw;
        }
        Disarm();
        temp_name_.clear();
    }

    // Gives the O_TMPFILE file a hidden name, for renameat to replace OUT atomically
    // (linkat cannot replace an existing name).
    void LinkUnnamed() {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0;; ++attempt) {
            const std::string name = TemporaryName();
            int linked = ::linkat(AT_FDCWD, self.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW);
            // Without /proc, AT_EMPTY_PATH does the same where the process may use it.
            if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH);
            if (linked == 0) {
                temp_name_ = name;
                kind_ = Kind::kNamed;
                return;
            }
            if (errno != EEXIST || attempt == kNameAttempts) Fail(kExitFailure, name_, errno);
        }
    }

    void Flush() {
        if (buffer_.empty()) return;
        WriteAll(buffer_);
        buffer_.clear();
    }

    void WriteAll(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                buffer_.clear();
                failed_ = true;
                Fail(kExitFailure, name_, n < 0 ? errno : EIO);
            }
            bytes = bytes.subspan(static_cast<size_t>(n));
        }
    }

    // Drops the unfinished output: the temporary goes, OUT stays as it was.
    void Abandon() {
        if (committed_) return;
        if (fd_ >= 0 && kind_ != Kind::kStdout) ::close(fd_);
        fd_ = -1;
        if (!temp_name_.empty()) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
        temp_name_.clear();
        Disarm();
    }

    std::string name_;
    Kind kind_ = Kind::kStdout;
    int fd_ = -1;
    int dir_fd_ = -1;
    std::string final_name_;
    std::string temp_name_;
    bool replacing_ = false;
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;
    bool committed_ = false;
    bool failed_ = false;
    std::optional<SignalScope> signals_;
};

// ---- OutputFile -------------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path, const std::vector<std::string>& inputs)
    : target_(std::make_unique<Target>(path, inputs)) {}

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::span<const uint8_t> bytes) { target_->Write(bytes); }

void OutputFile::Commit() { target_->Commit(); }

bool OutputFile::seekable() const { return target_->seekable(); }

void OutputFile::Rewrite(uint64_t offset, std::span<const uint8_t> bytes) { target_->Rewrite(offset, bytes); }

bool OutputFile::to_stdout() const { return target_->to_stdout(); }

const std::string& OutputFile::name() const { return target_->name(); }

uint64_t OutputFile::written() const { return target_->written(); }

bool OutputFile::replaced() const { return target_->replaced(); }

}  // namespace rmdemux
