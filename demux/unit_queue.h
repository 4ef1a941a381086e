// A stream's finished units waiting to be handed out, with their bytes in one store that
// the stream's RealVideo frame being collected shares.
#ifndef RMVB_DEMUX_UNIT_QUEUE_H
#define RMVB_DEMUX_UNIT_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "abi/abi.h"

namespace rmvb {

// The bytes of a queue's units, one after another, followed by the RealVideo frame being
// collected for the queue's stream. Emptying keeps the storage, so that a stream's units
// reuse it; bytes it gains are not zeroed.
class UnitStore {
public:
    UnitStore() = default;
    UnitStore(UnitStore&& other) noexcept { *this = std::move(other); }
    UnitStore& operator=(UnitStore&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    uint32_t size() const { return size_; }
    // Keeps the first min(size, n) bytes; throws std::bad_alloc without memory.
    void Resize(uint32_t n);
    // Room for n bytes without changing the size: data() stays put while the size stays within it.
    void Reserve(uint32_t n);
    void Clear() { size_ = 0; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};

// A finished unit waiting in its stream's queue; its bytes sit in the queue's store.
struct QueuedUnit {
    DemuxPacket packet{};
    uint32_t store_offset = 0;
};

struct StreamQueue {
    size_t next_unit = 0;  // == units.size() when every unit has been handed out
    UnitStore store;
    std::vector<QueuedUnit> units;
    uint64_t unit_bytes = 0;  // the sizes of all units, handed out or not

    bool has_unit() const { return next_unit < units.size(); }
    // Empty, keeping the store's storage for the units to come.
    void Clear();
};

}  // namespace rmvb

#endif
