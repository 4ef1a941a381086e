// Growable byte array with an explicit growth rule; holds type-specific data,
// packet payloads, frame slices and queue stores.
#ifndef RMVB_IO_BYTE_ARRAY_H
#define RMVB_IO_BYTE_ARRAY_H

#include <cstdint>
#include <memory>

namespace rmvb {

class ByteArray {
public:
    ByteArray() = default;
    explicit ByteArray(uint32_t grow_by) : grow_by_(grow_by) {}

    // n == 0 frees the storage; n <= capacity only changes the count; otherwise new
    // zero-filled storage is allocated and the bytes in use are carried over.
    // Throws std::bad_alloc, leaving the array unchanged, when the storage cannot be had.
    void SetCount(uint32_t n);

    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    uint32_t count() const { return count_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t grow_by() const { return grow_by_; }
    bool empty() const { return count_ == 0; }

private:
    std::unique_ptr<uint8_t[]> data_;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    uint32_t grow_by_ = 0;
};

}  // namespace rmvb

#endif
