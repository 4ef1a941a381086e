// HostIo records for the benchmarks: lean hosts over a memory map and over pread (the
// host side may be as fast as it likes; the plug-in's calls stay what they are), and a
// mapped host that folds every call it receives into a digest.
#ifndef RMVB_BENCH_HOST_IO_H
#define RMVB_BENCH_HOST_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "abi/abi.h"

namespace bench {

// A running 64-bit digest of words and byte ranges (FNV-style mixing, 8 bytes a step).
class Digest {
public:
    void Add(uint64_t word);
    void AddBytes(const uint8_t* bytes, size_t count);
    uint64_t value() const { return state_; }

private:
    uint64_t state_ = 0xCBF29CE484222325ull;
};

// The file mapped read-only for the lifetime of the object.
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();

    bool Open(const std::string& path, std::string* error);
    std::span<const uint8_t> bytes() const { return {data_, length_}; }

private:
    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
};

// Reads are copies out of a mapping. With a digest, every call (kind, arguments, position
// on entry, result) is added to it.
class MapHost {
public:
    explicit MapHost(std::span<const uint8_t> bytes, Digest* calls = nullptr) : bytes_(bytes), calls_(calls) {}
    MapHost(const MapHost&) = delete;
    MapHost& operator=(const MapHost&) = delete;

    HostIo io();
    uint64_t reads() const { return reads_; }
    // The bytes the reads asked for, placed or not.
    uint64_t requested() const { return requested_; }

private:
    static uint32_t ReadFn(void* opaque, void* buffer, uint32_t count);
    static int32_t SeekFn(void* opaque, int64_t position, int32_t origin);
    static int64_t SizeFn(void* opaque);
    static int32_t CheckFn(void* opaque);

    std::span<const uint8_t> bytes_;
    Digest* calls_;
    int64_t position_ = 0;
    uint64_t reads_ = 0;
    uint64_t requested_ = 0;
};

// Reads pread at the position of the last seek: each read one pread, or, with a block size,
// through a host-side read-ahead buffer. The read-ahead grows while reads follow each other
// (doubling up to the block size) and falls back to the size of the read after a jump, so
// that reads of scattered packet headers do not pull in the bytes between them.
class PreadHost {
public:
    explicit PreadHost(uint32_t block = 0) : block_(block) {}
    PreadHost(const PreadHost&) = delete;
    PreadHost& operator=(const PreadHost&) = delete;
    ~PreadHost();

    bool Open(const std::string& path, std::string* error);
    HostIo io();

private:
    static uint32_t ReadFn(void* opaque, void* buffer, uint32_t count);
    static int32_t SeekFn(void* opaque, int64_t position, int32_t origin);
    static int64_t SizeFn(void* opaque);
    static int32_t CheckFn(void* opaque);

    uint32_t ReadAt(int64_t offset, uint8_t* out, uint32_t count) const;

    int fd_ = -1;
    int64_t length_ = 0;
    int64_t position_ = 0;
    uint32_t block_;
    std::unique_ptr<uint8_t[]> cache_;
    int64_t cache_start_ = 0;
    uint32_t cache_length_ = 0;
    int64_t last_end_ = -1;  // where the last read ended
    uint32_t ahead_ = 0;  // the current read-ahead
};

// The host calls of one session, recorded so that a replay makes them again through the same
// HostIo, with the same arguments and into the same kind of destination: the host's share of
// the work, without the plug-in's.
class CallLog {
public:
    struct Call {
        enum class Kind : uint8_t { kRead, kSeek, kSize, kCheck };
        Kind kind = Kind::kRead;
        int32_t origin = 0;  // seek
        uint32_t count = 0;  // read
        int64_t position = 0;  // seek
        // Where a read wrote: into the host's packet buffer at this offset, else into the
        // plug-in's own storage.
        bool into_packet_buffer = false;
        uint32_t offset = 0;
    };

    CallLog() = default;
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // A HostIo that records every call and forwards it to inner; valid while this log lives.
    HostIo Recorder(const HostIo& inner);
    // The session's packet buffer, once it exists, so that reads into it are told apart.
    void SetPacketBuffer(const uint8_t* data, uint32_t size);
    uint32_t packet_buffer_size() const { return buffer_size_; }
    const std::vector<Call>& calls() const { return calls_; }

    // Makes every recorded call again through io. Reads into the packet buffer land in
    // packet_buffer (packet_buffer_size() bytes) at their offsets, the others at the start
    // of scratch (at least as large as the largest of them).
    void Replay(const HostIo& io, uint8_t* packet_buffer, uint8_t* scratch) const;

private:
    static uint32_t ReadFn(void* opaque, void* buffer, uint32_t count);
    static int32_t SeekFn(void* opaque, int64_t position, int32_t origin);
    static int64_t SizeFn(void* opaque);
    static int32_t CheckFn(void* opaque);

    HostIo inner_{};
    std::vector<Call> calls_;
    uintptr_t buffer_ = 0;
    uint32_t buffer_size_ = 0;
};

// Puts the whole file in the page cache by reading it once with read(2), after dropping
// what was cached of it.
bool WarmPageCache(const std::string& path, std::string* error);

}  // namespace bench

#endif
