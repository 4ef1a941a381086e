// Where the commands get a file's description and units from. A RealMedia file is read
// through the plug-in (Session); other files the tool reads on its own come through the
// same interface, so that every command treats them alike.
//
//   const std::unique_ptr<UnitSource> source = OpenUnitSource(path, plugin);
//   for (const StreamEntry& s : source->streams()) ...describe it...
//   UnitView unit;
//   while (source->Next(unit, std::nullopt)) ...use unit.bytes...
#ifndef RMDEMUX_UNIT_SOURCE_H
#define RMDEMUX_UNIT_SOURCE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "tools/rmdemux/damage.h"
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

// One stream of the description, in the plug-in's record: the FourCC the units are
// delivered as, sizes, rates, duration.
struct StreamEntry {
    const StreamInfo* info = nullptr;
    bool video = false;

    uint32_t number() const { return info->stream_number; }
    const char* kind_name() const { return video ? "video" : "audio"; }
};

// One unit: the bytes of a frame or an audio block, its time and keyframe flag.
struct UnitView {
    uint32_t stream = 0;
    int64_t time = 0;  // 100 ns
    bool keyframe = false;
    std::span<const uint8_t> bytes;
};

// The file's own texts, bytes as stored (Windows-1252 in the files of this era).
struct SourceTags {
    std::string title;
    std::string author;
    std::string copyright;
    std::string comment;
};

// A reader's own account of the file: the units its header declares, those there are
// and what is wrong.
struct ReaderFindings {
    uint64_t declared_units = 0;
    uint64_t present_units = 0;
    std::vector<DamageProblem> problems;
};

class UnitSource {
public:
    virtual ~UnitSource() = default;

    virtual const std::string& path() const = 0;
    virtual int64_t file_size() const = 0;
    // The position after the last read or seek: bytes of the file consumed.
    virtual int64_t position() const = 0;

    // The file type: its FourCC and name, and its duration in seconds.
    virtual uint32_t format() const = 0;
    virtual std::string format_name() const = 0;
    virtual double duration() const = 0;
    // The file's texts; empty members where it has none.
    virtual SourceTags Tags() const = 0;

    // Streams in stream-number order.
    virtual const std::vector<StreamEntry>& streams() const = 0;
    const StreamEntry* FindStream(uint32_t number) const;
    // The stream, or a usage error naming the streams there are.
    const StreamEntry& RequireStream(uint32_t number) const;

    // No unit is larger than this.
    virtual uint32_t max_unit_size() const = 0;
    // Codec initialisation bytes; empty when the stream has none.
    virtual std::vector<uint8_t> ExtraData(uint32_t stream) const = 0;

    // The next unit of any stream, or of `only_stream` only. The bytes stay valid until
    // the next call.
    virtual bool Next(UnitView& unit, std::optional<uint32_t> only_stream) = 0;
    // To the keyframe at or before `time` (100 ns) of `stream` (or of any stream);
    // returns the time reached.
    virtual int64_t Seek(int64_t time, std::optional<uint32_t> stream) = 0;

    // The byte ranges of the file no read has covered so far.
    virtual SkippedBytes SkippedRanges() const = 0;
    // Bytes from position() to the end of the file that no read covered.
    virtual int64_t UnreadBytesAfterLastRead() const = 0;

    // Who reads the file, for the texts that name it.
    virtual std::string reader_name() const { return "the plug-in"; }

    // The codec tag as the file stores it, where the description's FourCC is the
    // reader's own ("dnet" for "AC3 "); 0 when the source does not know it.
    virtual uint32_t StoredCodecTag(uint32_t /*stream*/) const { return 0; }

    // What the reader itself found wrong with the file (a cut, a header that lies), for
    // readers that the damage analysis of RealMedia files does not cover; none by default.
    virtual std::optional<ReaderFindings> OwnFindings() const { return std::nullopt; }

    // The "reading stopped" warning line when the last read ended well before the end of
    // the file and the rest was never read; empty otherwise.
    std::string StoppedEarlyWarning() const;
};

// Unread bytes at the end beyond which reading is taken to have stopped early: more than
// the plug-in's read window, so a healthy file's tail never trips it.
constexpr int64_t kStoppedEarlySlack = 4096;

// A failure unless `path` names a regular file that can be opened; the system's
// wording of why not. A FIFO without a writer is refused without waiting.
void RequireRegularFile(const std::string& path);

// Opens `path` with the reader for its kind: a bare RealAudio file with the tool's own
// reader, anything else through the plug-in at `plugin_path`. Throws ToolError.
std::unique_ptr<UnitSource> OpenUnitSource(const std::string& path, const std::string& plugin_path);

}  // namespace rmdemux

#endif
