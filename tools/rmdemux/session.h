// One file opened through the plug-in, as an ordinary host does it: a HostIo over the
// file, the probe for the description, a demuxer handle for reading, everything through
// the binary interface.
#ifndef RMDEMUX_SESSION_H
#define RMDEMUX_SESSION_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "host/file_io.h"
#include "host/plugin_loader.h"
#include "tools/rmdemux/read_tracker.h"

namespace rmdemux {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the file cannot be opened, read or handled
constexpr int kExitUsage = 2;  // the command line is wrong

// A failure reported as one line on stderr, ending the program with `exit_code`.
class ToolError : public std::runtime_error {
public:
    ToolError(int exit_code, const std::string& message) : std::runtime_error(message), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

private:
    int exit_code_;
};

// A file source that remembers which bytes the plug-in has read (in constant memory), so
// the host can tell where reading stopped and which ranges were never looked at.
class TrackedFileSource : public rmhost::FileSource {
public:
    // The plug-in reads a few KiB at a time; 256 KiB preads serve them in few system calls.
    static constexpr uint32_t kReadAhead = 256 << 10;

    TrackedFileSource() : FileSource(kReadAhead) {}

    uint32_t Read(void* buffer, uint32_t count) override;

    int64_t length() const { return Length(); }

    // Bytes in [from, length()) that no read has covered.
    int64_t UnreadBytesAfter(int64_t from) const { return reads_.UnreadBytesAfter(from, Length()); }
    // The ranges of the file no read has covered.
    SkippedBytes Skipped() const { return reads_.Skipped(Length()); }

private:
    ReadTracker reads_;
};

struct StreamEntry {
    const StreamInfo* info = nullptr;
    bool video = false;

    uint32_t number() const { return info->stream_number; }
    const char* kind_name() const { return video ? "video" : "audio"; }
};

struct UnitView {
    uint32_t stream = 0;
    int64_t time = 0;  // 100 ns
    bool keyframe = false;
    std::span<const uint8_t> bytes;
};

struct InfoRelease {
    void operator()(MediaFileInfo* info) const;
};

struct HandleDestroy {
    const DemuxFunctionTable* table = nullptr;
    void operator()(void* handle) const;
};

class Session {
public:
    // Opens `path`, loads the plug-in at `plugin_path` and asks it for the description
    // and a demuxer. Throws ToolError.
    Session(const std::string& path, const std::string& plugin_path);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& path() const { return path_; }
    int64_t file_size() const { return source_.length(); }
    // The position after the plug-in's last read or seek: bytes of the file consumed.
    int64_t position() const { return source_.position(); }

    const MediaFileInfo& info() const { return *info_; }
    // Streams in stream-number order.
    const std::vector<StreamEntry>& streams() const { return streams_; }
    const StreamEntry* FindStream(uint32_t number) const;
    // The stream, or a usage error naming the streams there are.
    const StreamEntry& RequireStream(uint32_t number) const;

    uint32_t max_unit_size() const { return max_unit_size_; }
    // Codec initialisation bytes; empty when the plug-in has none.
    std::vector<uint8_t> ExtraData(uint32_t stream) const;

    // The next unit of any stream, or of `only_stream` in the plug-in's one-stream mode.
    // The bytes stay valid until the next call.
    bool Next(UnitView& unit, std::optional<uint32_t> only_stream);
    int64_t Seek(int64_t time, std::optional<uint32_t> stream);

    // The byte ranges of the file the plug-in's reads have not covered so far: after the
    // last unit, what reading skipped (the largest ranges listed, the rest counted).
    SkippedBytes SkippedRanges() const { return source_.Skipped(); }

    // Bytes from position() to the end of the file that no read covered.
    int64_t UnreadBytesAfterLastRead() const { return source_.UnreadBytesAfter(source_.position()); }

    // The "reading stopped" warning line when the last read ended well before the end of
    // the file and the rest was never read; empty otherwise.
    std::string StoppedEarlyWarning() const;

private:
    bool IsRealAudioOnly();

    std::string path_;
    // Declared so that the handle goes first, then the description, the plug-in, the file.
    TrackedFileSource source_;
    std::unique_ptr<rmhost::LoadedPlugin> plugin_;
    std::unique_ptr<MediaFileInfo, InfoRelease> info_;
    std::unique_ptr<void, HandleDestroy> handle_;
    std::vector<StreamEntry> streams_;
    uint32_t max_unit_size_ = 0;
    std::vector<uint8_t> buffer_;
};

// Unread bytes at the end beyond which reading is taken to have stopped early: more than
// the plug-in's read window, so a healthy file's tail never trips it.
constexpr int64_t kStoppedEarlySlack = 4096;

}  // namespace rmdemux

#endif
