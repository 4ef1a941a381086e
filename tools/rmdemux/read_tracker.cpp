#include "tools/rmdemux/read_tracker.h"

#include <algorithm>
#include <limits>

namespace rmdemux {

int64_t SkippedBytes::total_bytes() const {
    int64_t total = unlisted_bytes;
    for (const ByteRange& range : listed) total += range.size();
    return total;
}

void ReadTracker::Add(int64_t begin, int64_t end) {
    if (begin >= end) return;
    // Reads mostly go forward: the new range usually extends the last one.
    if (!covered_.empty() && covered_.back().begin <= begin && begin <= covered_.back().end) {
        covered_.back().end = std::max(covered_.back().end, end);
        return;
    }
    if (covered_.capacity() < kMaxRanges + 1) covered_.reserve(kMaxRanges + 1);  // once: no growth later
    // The ranges the new one overlaps or touches: [first, last).
    auto first = std::lower_bound(covered_.begin(), covered_.end(), begin,
                                  [](const Covered& c, int64_t at) { return c.end < at; });
    auto last = first;
    Covered merged{begin, end, 0, 0};
    while (last != covered_.end() && last->begin <= end) {
        merged.begin = std::min(merged.begin, last->begin);
        merged.end = std::max(merged.end, last->end);
        merged.joined_gaps += last->joined_gaps;
        merged.joined_bytes += last->joined_bytes;
        ++last;
    }
    if (first == last) {
        covered_.insert(first, merged);
        if (covered_.size() > kMaxRanges) JoinClosestPair();
        return;
    }
    *first = merged;
    covered_.erase(first + 1, last);
}

void ReadTracker::JoinClosestPair() {
    size_t best = 0;
    int64_t best_gap = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i + 1 < covered_.size(); ++i) {
        const int64_t gap = covered_[i + 1].begin - covered_[i].end;
        if (gap < best_gap) {
            best_gap = gap;
            best = i;
        }
    }
    Covered& left = covered_[best];
    const Covered& right = covered_[best + 1];
    left.end = right.end;
    left.joined_gaps += 1 + right.joined_gaps;
    left.joined_bytes += best_gap + right.joined_bytes;
    covered_.erase(covered_.begin() + static_cast<std::ptrdiff_t>(best) + 1);
}

int64_t ReadTracker::UnreadBytesAfter(int64_t from, int64_t size) const {
    if (from >= size) return 0;
    int64_t unread = size - from;
    for (const Covered& c : covered_) {
        const int64_t overlap = std::min(c.end, size) - std::max(c.begin, from);
        if (overlap > 0) unread -= overlap;
        if (c.begin >= from && c.end <= size) unread += c.joined_bytes;
    }
    return unread;
}

SkippedBytes ReadTracker::Skipped(int64_t size) const {
    SkippedBytes skipped;
    int64_t at = 0;
    for (const Covered& c : covered_) {
        if (c.begin >= size) break;
        if (c.begin > at) skipped.listed.push_back({at, c.begin});
        skipped.unlisted_ranges += c.joined_gaps;
        skipped.unlisted_bytes += c.joined_bytes;
        at = std::max(at, c.end);
    }
    if (at < size) skipped.listed.push_back({at, size});
    return skipped;
}

}  // namespace rmdemux
