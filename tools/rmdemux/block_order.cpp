#include "tools/rmdemux/block_order.h"

#include <algorithm>
#include <climits>
#include <tuple>
#include <utility>

namespace rmdemux {

namespace {

// Spare byte stores kept for reuse: enough for a window's worth of small blocks.
constexpr size_t kMaxSpare = 1024;
constexpr size_t kMaxSpareBytes = 64 << 10;

}  // namespace

BlockOrder::BlockOrder(size_t tracks, int64_t window_ms, size_t max_bytes, size_t max_blocks)
    : queues_(tracks),
      latest_(tracks, 0),
      seen_(tracks, false),
      window_ms_(window_ms),
      max_bytes_(max_bytes),
      max_blocks_(max_blocks) {}

void BlockOrder::Add(OrderedBlock block, std::span<const uint8_t> bytes) {
    if (!spare_.empty()) {
        block.bytes = std::move(spare_.back());
        spare_.pop_back();
    }
    block.bytes.assign(bytes.begin(), bytes.end());
    bytes_ += block.bytes.size();
    ++blocks_;
    latest_[block.track] = block.order_ms;
    seen_[block.track] = true;
    const size_t track = block.track;
    queues_[track].push_back({std::move(block), arrivals_++});
}

std::optional<OrderedBlock> BlockOrder::Next(bool drain) {
    if (blocks_ == 0) return std::nullopt;
    // The head that comes first in order, and the one that arrived first.
    std::optional<size_t> first;
    std::optional<size_t> oldest;
    int64_t frontier = INT64_MIN;
    for (size_t i = 0; i < queues_.size(); ++i) {
        if (seen_[i]) frontier = std::max(frontier, latest_[i]);
        if (queues_[i].empty()) continue;
        const Waiting& head = queues_[i].front();
        if (!oldest || head.arrival < queues_[*oldest].front().arrival) oldest = i;
        if (!first) {
            first = i;
            continue;
        }
        const Waiting& best = queues_[*first].front();
        const auto key = [](const Waiting& w) { return std::make_tuple(w.block.order_ms, !w.block.lead, w.arrival); };
        if (key(head) < key(best)) first = i;
    }
    size_t take = 0;
    const int64_t first_ms = queues_[*first].front().block.order_ms;
    if (drain || first_ms <= frontier - window_ms_) {
        take = *first;
    } else if (bytes_ > max_bytes_ || blocks_ > max_blocks_) {
        // Too much waits (times that stand still, or a track far ahead): file order.
        take = *oldest;
    } else {
        return std::nullopt;
    }
    OrderedBlock block = std::move(queues_[take].front().block);
    queues_[take].pop_front();
    bytes_ -= block.bytes.size();
    --blocks_;
    return block;
}

void BlockOrder::Recycle(OrderedBlock&& block) {
    // Large stores go: one huge unit must not stay held for the rest of the file.
    if (spare_.size() < kMaxSpare && block.bytes.capacity() <= kMaxSpareBytes) spare_.push_back(std::move(block.bytes));
}

}  // namespace rmdemux
