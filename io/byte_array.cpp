/*
 * Resizes a byte buffer that grows in steps and gives storage back only when emptied.
 */
#include "io/byte_array.h"

#include <algorithm>
#include <cstring>

namespace rmvb {

void ByteArray::SetCount(uint32_t n) {
    if (n == 0) {
        data_.reset();
        count_ = 0;
        capacity_ = 0;
        return;
    }
    if (n <= capacity_) {
        count_ = n;
        return;
    }
    uint32_t new_capacity = 0;
    if (!data_) {
        new_capacity = std::max(n, grow_by_);
    } else {
        uint32_t step = grow_by_;
        if (step == 0) step = std::clamp<uint32_t>(count_ / 8, 4, 1024);
        // capacity + step cannot pass 2^32 here by more than the step; keep it exact.
        const uint64_t grown = static_cast<uint64_t>(capacity_) + step;
        // With no fixed step, a full array of 100 bytes has a step of 12: asking for 101 allocates
        // 112, asking for 200 allocates exactly 200.
        new_capacity = grown > n ? static_cast<uint32_t>(std::min<uint64_t>(grown, UINT32_MAX)) : n;
    }
    // Allocated before any member changes, so a throw here leaves the array intact.
    auto storage = std::make_unique<uint8_t[]>(new_capacity);
    if (data_ && count_ > 0) std::memcpy(storage.get(), data_.get(), count_);
    data_ = std::move(storage);
    capacity_ = new_capacity;
    count_ = n;
}

}  // namespace rmvb
