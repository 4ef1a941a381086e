// Blocks of several tracks put into time order across tracks, within a short window, so
// that a cluster starting at a video keyframe holds every block of every track at or after
// that keyframe's time: RealMedia interleaves its streams loosely, audio stored before a
// keyframe may belong after it. Each track's own blocks keep their order (video is in
// decode order).
//
//   BlockOrder order;
//   order.Add({track, order_ms, time_ms, keyframe, lead}, bytes);   // copies the bytes
//   while (auto block = order.Next(false)) ...write block...        // those ready
//   while (auto block = order.Next(true)) ...                       // at the end: the rest
#ifndef RMDEMUX_BLOCK_ORDER_H
#define RMDEMUX_BLOCK_ORDER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace rmdemux {

struct OrderedBlock {
    size_t track = 0;
    int64_t order_ms = 0;  // where it goes: the unit's time
    uint64_t time_ms = 0;  // the block's time
    bool keyframe = false;
    // Goes before the other blocks of the same order time (a video keyframe, which starts
    // a cluster).
    bool lead = false;
    std::vector<uint8_t> bytes;
};

class BlockOrder {
public:
    // Blocks wait until a block of any track `window_ms` later has arrived, or until more
    // than `max_bytes` or `max_blocks` wait; then the earliest arrival goes first.
    explicit BlockOrder(size_t tracks, int64_t window_ms = 1000, size_t max_bytes = size_t{16} << 20,
                        size_t max_blocks = 65536);

    void Add(OrderedBlock block, std::span<const uint8_t> bytes);

    // The next block in order, if one is ready (or, with `drain`, any is left). The
    // returned block's bytes may be reused by later calls: move it back with Recycle.
    std::optional<OrderedBlock> Next(bool drain);
    void Recycle(OrderedBlock&& block);

    size_t waiting() const { return blocks_; }

private:
    struct Waiting {
        OrderedBlock block;
        uint64_t arrival;
    };

    std::vector<std::deque<Waiting>> queues_;
    std::vector<int64_t> latest_;  // per track, the order time of its last arrival
    std::vector<bool> seen_;
    int64_t window_ms_;
    size_t max_bytes_;
    size_t max_blocks_;
    size_t bytes_ = 0;
    size_t blocks_ = 0;
    uint64_t arrivals_ = 0;
    std::vector<std::vector<uint8_t>> spare_;
};

}  // namespace rmdemux

#endif
