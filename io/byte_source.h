// Positioned, buffered reading over the host's I/O callbacks: a 2048-byte window,
// big-endian integer reads and a 32-bit bit peek. The only path to the file's bytes.
#ifndef RMVB_IO_BYTE_SOURCE_H
#define RMVB_IO_BYTE_SOURCE_H

#include <cstdint>
#include <memory>
#include <span>

#include "abi/abi.h"
#include "io/results.h"

namespace rmvb {

class CByteSource {
public:
    static constexpr int64_t kWindowSize = 2048;

    // Always yields an object; with a negative status it may only be destroyed. Keeps a
    // copy of *io.
    CByteSource(const HostIo* io, Status& status);
    CByteSource(const CByteSource&) = delete;
    CByteSource& operator=(const CByteSource&) = delete;

    // kOk when all count bytes were delivered, kReadFailed otherwise (what was delivered stays).
    Status Read(void* destination, int64_t count);
    // Clamps to [0, length] and empties the bit buffer; never calls the host.
    void Seek(int64_t target);

    int64_t GetPos() const { return position_ - bit_count_ / 8; }
    int64_t GetLength() const { return length_; }
    int64_t GetRemaining() const { return GetLength() - GetPos(); }

    // Next 32 bits in file order without consuming them; 0 when they cannot be read.
    [[nodiscard]] uint32_t PeekBits32();

    Status ReadBytes(void* destination, int64_t count);
    // ReadBytes of count bytes that the window already holds: consumes them the same way,
    // without a host call, and returns them (valid until the next read). Null, changing
    // nothing, when the window does not hold them all.
    [[nodiscard]] const uint8_t* ReadFromWindow(int64_t count);
    // The bytes the window holds from GetPos() on, without reading or consuming any; empty
    // when it does not hold GetPos(). Valid until the next read.
    std::span<const uint8_t> Buffered() const;
    // Big-endian reads at GetPos(); on failure the value is left unchanged.
    Status ReadU8(uint8_t& value);
    Status ReadBE16(uint16_t& value);
    Status ReadBE32(uint32_t& value);

private:
    bool HostSeek(int64_t target);

    HostIo io_{};
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t window_start_ = 0;
    int64_t window_length_ = 0;
    int64_t capacity_ = 0;
    int64_t position_ = 0;
    int64_t length_ = 0;
    uint64_t bit_buffer_ = 0;
    int32_t bit_count_ = 0;
};

}  // namespace rmvb

#endif
