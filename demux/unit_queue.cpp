#include "demux/unit_queue.h"

#include <algorithm>
#include <cstring>

namespace rmvb {

void UnitStore::Reserve(uint32_t n) {
    if (n <= capacity_) return;
    // Half again at least, so that a store filled frame by frame moves rarely.
    const uint64_t grown = uint64_t{capacity_} + std::max<uint32_t>(capacity_ / 2, 4096);
    const auto capacity = static_cast<uint32_t>(std::clamp<uint64_t>(grown, n, UINT32_MAX));
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

void UnitStore::Resize(uint32_t n) {
    Reserve(n);
    size_ = n;
}

void StreamQueue::Clear() {
    next_unit = 0;
    store.Clear();
    units.clear();
    unit_bytes = 0;
}

}  // namespace rmvb
