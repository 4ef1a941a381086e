// HostIo callback records over a file, a memory buffer or a mapped file, and a
// recording source for tests that logs every host call and injects faults.
//
// All sources share one behaviour: `read` places bytes from the position set by the
// last `seek` (0 at first) and advances it; `seek` accepts only origin 0 and a position
// in [0, size] and returns 0, else -1 without moving; `size` gives the length; `check`
// gives 1. The HostIo's opaque pointer is the source itself, so a source is neither
// copyable nor movable and must outlive every HostIo obtained from it.
#ifndef RMVB_HOST_FILE_IO_H
#define RMVB_HOST_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "abi/abi.h"

namespace rmhost {

class IoSource {
public:
    IoSource(const IoSource&) = delete;
    IoSource& operator=(const IoSource&) = delete;
    virtual ~IoSource() = default;

    // The callback record over this source.
    HostIo io();

    // The operations behind the callbacks.
    virtual uint32_t Read(void* buffer, uint32_t count);
    virtual int32_t Seek(int64_t position, int32_t origin);
    virtual int64_t Size();
    virtual int32_t Check();

    int64_t position() const { return position_; }

protected:
    IoSource() = default;
    void ResetPosition() { position_ = 0; }

    virtual int64_t Length() const = 0;
    // Copies up to `count` bytes at `offset`; the range lies within [0, Length()].
    // Returns the bytes placed.
    virtual uint32_t ReadAt(int64_t offset, uint8_t* buffer, uint32_t count) = 0;

private:
    int64_t position_ = 0;
};

// A file read with pread: one pread per read, or, with a read-ahead size, reads served
// from a block of that many bytes read in one pread (reads of a block or more go
// straight to the caller's buffer).
class FileSource : public IoSource {
public:
    FileSource() = default;
    explicit FileSource(uint32_t read_ahead) : read_ahead_(read_ahead) {}
    ~FileSource() override;

    // Opens `path` for reading, closing any file open before; on failure `error`
    // (if given) receives a message and the source is empty.
    bool Open(const std::string& path, std::string* error = nullptr);
    void Close();
    bool is_open() const { return fd_ >= 0; }

protected:
    int64_t Length() const override { return length_; }
    uint32_t ReadAt(int64_t offset, uint8_t* buffer, uint32_t count) override;

private:
    // pread until `count` bytes or the end; the bytes placed.
    uint32_t PreadFully(int64_t offset, uint8_t* buffer, uint32_t count) const;

    int fd_ = -1;
    int64_t length_ = 0;
    uint32_t read_ahead_ = 0;
    std::vector<uint8_t> block_;  // read_ahead_ bytes once used
    int64_t block_start_ = 0;  // block_ holds the file's bytes [block_start_, + block_size_)
    uint32_t block_size_ = 0;
};

// Bytes held in memory (a private copy).
class MemorySource : public IoSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

    const std::vector<uint8_t>& bytes() const { return bytes_; }

protected:
    int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }
    uint32_t ReadAt(int64_t offset, uint8_t* buffer, uint32_t count) override;

private:
    std::vector<uint8_t> bytes_;
};

// A file mapped read-only into memory.
class MappedSource : public IoSource {
public:
    MappedSource() = default;
    ~MappedSource() override;

    // Maps `path`, unmapping any file mapped before; on failure `error` (if given)
    // receives a message and the source is empty.
    bool Open(const std::string& path, std::string* error = nullptr);
    void Close();
    bool is_open() const { return open_; }

protected:
    int64_t Length() const override { return static_cast<int64_t>(length_); }
    uint32_t ReadAt(int64_t offset, uint8_t* buffer, uint32_t count) override;

private:
    const uint8_t* map_ = nullptr;  // null for an empty file
    size_t length_ = 0;
    bool open_ = false;
};

enum class HostCallKind { Read, Seek, Size, Check };

struct HostCall {
    HostCallKind kind;
    int64_t argument;  // Read: count; Seek: target position; Size, Check: 0
    int64_t position;  // the source's position when the call came in
    int64_t result;  // Read: bytes placed; Seek, Size, Check: the value returned
};

enum class Fault {
    ShortRead,  // read places half the bytes it could (rounded down)
    EmptyRead,  // read places nothing
    FailedSeek,  // seek returns -1 and does not move
    SizeZero,  // size returns 0
    SizeNegative,  // size returns -1
};

// A memory source that logs every host call and can make chosen calls fail.
class RecordingSource : public MemorySource {
public:
    using MemorySource::MemorySource;

    // Makes the call with this 0-based index (counting calls of every kind) fail as
    // `fault`. A fault meant for another kind of call than the one at that index has
    // no effect.
    void InjectFault(size_t call_index, Fault fault) { faults_[call_index] = fault; }
    void set_check_result(int32_t result) { check_result_ = result; }

    const std::vector<HostCall>& calls() const { return calls_; }
    size_t CountCalls(HostCallKind kind) const;

    uint32_t Read(void* buffer, uint32_t count) override;
    int32_t Seek(int64_t position, int32_t origin) override;
    int64_t Size() override;
    int32_t Check() override;

private:
    // The fault planned for the call about to be logged, if it is of this kind.
    bool Faulted(Fault fault) const;
    void Log(HostCallKind kind, int64_t argument, int64_t position, int64_t result);

    std::vector<HostCall> calls_;
    std::map<size_t, Fault> faults_;
    int32_t check_result_ = 1;
};

}  // namespace rmhost

#endif  // RMVB_HOST_FILE_IO_H
