// One file opened through the plug-in, as an ordinary host does it: a HostIo over the
// file, the probe for the description, a demuxer handle for reading, everything through
// the binary interface.
#ifndef RMDEMUX_SESSION_H
#define RMDEMUX_SESSION_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "host/file_io.h"
#include "host/plugin_loader.h"
#include "tools/rmdemux/read_tracker.h"
#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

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

struct InfoRelease {
    void operator()(MediaFileInfo* info) const;
};

struct HandleDestroy {
    const DemuxFunctionTable* table = nullptr;
    void operator()(void* handle) const;
};

class Session : public UnitSource {
public:
    // Opens `path`, loads the plug-in at `plugin_path` and asks it for the description
    // and a demuxer. Throws ToolError.
    Session(const std::string& path, const std::string& plugin_path);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& path() const override { return path_; }
    int64_t file_size() const override { return source_.length(); }
    // The position after the plug-in's last read or seek: bytes of the file consumed.
    int64_t position() const override { return source_.position(); }

    const MediaFileInfo& info() const { return *info_; }
    uint32_t format() const override { return info_->fourcc; }
    std::string format_name() const override;
    double duration() const override { return info_->duration; }
    // The content description, read with the container library (the binary interface
    // does not carry it); empty when its header walk fails.
    SourceTags Tags() const override;

    const std::vector<StreamEntry>& streams() const override { return streams_; }

    uint32_t max_unit_size() const override { return max_unit_size_; }
    std::vector<uint8_t> ExtraData(uint32_t stream) const override;

    // `only_stream` uses the plug-in's one-stream mode.
    bool Next(UnitView& unit, std::optional<uint32_t> only_stream) override;
    int64_t Seek(int64_t time, std::optional<uint32_t> stream) override;

    // After the last unit, what reading skipped (the largest ranges listed, the rest counted).
    SkippedBytes SkippedRanges() const override { return source_.Skipped(); }
    int64_t UnreadBytesAfterLastRead() const override { return source_.UnreadBytesAfter(source_.position()); }

private:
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

}  // namespace rmdemux

#endif
