/*
 * Serves reads at a logical position from a window of file bytes, going to the host only for what
 * the window lacks. Small reads refill the window, while large ones go straight to the caller's
 * memory. Peeked bits sit in a separate buffer and push the raw position ahead of the logical one,
 * so the public byte reads first step back over them.
 */
#include "io/byte_source.h"

#include <algorithm>
#include <cstring>

#include "io/byte_order.h"
#include "io/results.h"

namespace rmvb {

CByteSource::CByteSource(const HostIo* io, Status& status) {
    if (io == nullptr) {
        status = Status::kNoIo;
        return;
    }
    io_ = *io;
    status = Status::kOk;
    length_ = io_.size(io_.opaque);
    if (length_ > 0) {
        status = AllocationResult([this] {
            buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(kWindowSize));
            // Set only once the allocation has succeeded, so the capacity never promises storage
            // that is not there.
            capacity_ = kWindowSize;
        });
    } else {
        status = Status::kFormatError;
    }
}

void CByteSource::Seek(int64_t target) {
    position_ = std::min(std::max<int64_t>(target, 0), length_);
    // Clearing the count is enough: stale bits left in the buffer are shifted above the 32 that a
    // later peek returns.
    bit_count_ = 0;
}

bool CByteSource::HostSeek(int64_t target) { return io_.seek(io_.opaque, target, 0) == 0; }

Status CByteSource::Read(void* destination, int64_t count) {
    if (count < 0) return Status::kReadFailed;
    if (count == 0) return Status::kOk;
    auto* out = static_cast<uint8_t*>(destination);

    if (window_start_ <= position_ && position_ < window_start_ + window_length_) {
        const int64_t n = std::min(count, window_start_ + window_length_ - position_);
        std::memcpy(out, buffer_.get() + (position_ - window_start_), static_cast<size_t>(n));
        out += n;
        position_ += n;
        count -= n;
    }

    // Whole windows bypass the buffer, which keeps its content. With nothing buffered, a read of
    // 5000 bytes takes two direct pieces of 2048 and leaves 904 for the loop below.
    while (count > capacity_) {
        if (!HostSeek(position_)) return Status::kReadFailed;
        const uint32_t got = io_.read(io_.opaque, out, static_cast<uint32_t>(kWindowSize));
        if (got != static_cast<uint32_t>(kWindowSize)) return Status::kReadFailed;
        position_ += kWindowSize;
        out += kWindowSize;
        count -= kWindowSize;
    }

    if (count == 0) return Status::kOk;

    for (;;) {
        // Clipped to the end of the file, so a host read shorter than the chunk is a real failure.
        // At the end itself the chunk is 0 and the read fails before any host call.
        const int64_t chunk = std::min(length_ - position_, capacity_);
        const int64_t n = std::min(count, chunk);
        if (n <= 0) return Status::kReadFailed;
        if (!HostSeek(position_)) return Status::kReadFailed;
        // The host writes into the window's storage: until the read is known to be whole,
        // the window holds nothing.
        window_length_ = 0;
        const uint32_t got = io_.read(io_.opaque, buffer_.get(), static_cast<uint32_t>(chunk));
        if (got != static_cast<uint32_t>(chunk)) return Status::kReadFailed;
        window_start_ = position_;
        window_length_ = chunk;
        std::memcpy(out, buffer_.get(), static_cast<size_t>(n));
        position_ += n;
        out += n;
        count -= n;
        if (count == 0) return Status::kOk;
    }
}

// Bits stay buffered, so a second peek returns the same value without reading. After four bytes
// are taken in, position_ is 4 ahead and GetPos() subtracts them again.
uint32_t CByteSource::PeekBits32() {
    while (bit_count_ < 32) {
        uint8_t byte = 0;
        // Shift only once the byte is in, so a failed read leaves the buffered bits intact.
        if (Read(&byte, 1) != Status::kOk) return 0;
        bit_buffer_ = (bit_buffer_ << 8) | byte;
        bit_count_ += 8;
    }
    return static_cast<uint32_t>(bit_buffer_ >> (bit_count_ - 32));
}

Status CByteSource::ReadBytes(void* destination, int64_t count) {
    // Gives peeked bytes back, so a read after a peek starts with the very bytes that were peeked.
    Seek(GetPos());
    return Read(destination, count);
}

const uint8_t* CByteSource::ReadFromWindow(int64_t count) {
    const int64_t at = GetPos();
    // When the position lies past the window, the right side is negative and even a count of 0 is
    // refused.
    if (count < 0 || at < window_start_ || count > window_start_ + window_length_ - at) return nullptr;
    Seek(at);
    position_ += count;
    return buffer_.get() + (at - window_start_);
}

std::span<const uint8_t> CByteSource::Buffered() const {
    const int64_t at = GetPos();
    if (at < window_start_ || at >= window_start_ + window_length_) return {};
    return {buffer_.get() + (at - window_start_), static_cast<size_t>(window_start_ + window_length_ - at)};
}

Status CByteSource::ReadU8(uint8_t& value) { return ReadBytes(&value, 1); }

// A failed read leaves the destination as it was: the parsers read straight into their
// records, and a field cut short by the end of the file must not take half a value.
Status CByteSource::ReadBE16(uint16_t& value) {
    uint8_t b[2] = {0, 0};
    const Status r = ReadBytes(b, 2);
    if (r == Status::kOk) value = LoadBE16(b);
    return r;
}

Status CByteSource::ReadBE32(uint32_t& value) {
    uint8_t b[4] = {0, 0, 0, 0};
    const Status r = ReadBytes(b, 4);
    if (r == Status::kOk) value = LoadBE32(b);
    return r;
}

}  // namespace rmvb
