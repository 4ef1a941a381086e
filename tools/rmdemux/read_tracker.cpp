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
        last_ = covered_.size() - 1;
        return;
    }
    if (covered_.capacity() < kMaxRanges + 1) covered_.reserve(kMaxRanges + 1);  // once: no growth later
    // The ranges the new one overlaps or touches: [first, last).
    auto first = std::lower_bound(covered_.begin(), covered_.end(), begin,
                                  [](const ByteRange& c, int64_t at) { return c.end < at; });
    auto last = first;
    ByteRange merged{begin, end};
    while (last != covered_.end() && last->begin <= end) {
        merged.begin = std::min(merged.begin, last->begin);
        merged.end = std::max(merged.end, last->end);
        ++last;
    }
    last_ = static_cast<size_t>(first - covered_.begin());
    if (first == last) {
        covered_.insert(first, merged);
        if (covered_.size() > kMaxRanges) ForgetSmallest();
        return;
    }
    *first = merged;
    covered_.erase(first + 1, last);
}

void ReadTracker::ForgetSmallest() {
    // Forgets the smaller half at once (never the last read's range), so a run of
    // scattered reads costs a pass over the ranges only every kMaxRanges / 2 reads.
    std::vector<int64_t> sizes;
    sizes.reserve(covered_.size());
    for (const ByteRange& c : covered_) sizes.push_back(c.size());
    const size_t forget = covered_.size() / 2;
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(forget), sizes.end());
    const int64_t pivot = sizes[forget];
    // Every range smaller than the pivot goes, and of those equal to it as many as make
    // up `forget`.
    const auto smaller =
        static_cast<size_t>(std::count_if(sizes.begin(), sizes.end(), [pivot](int64_t n) { return n < pivot; }));
    size_t ties_to_forget = forget > smaller ? forget - smaller : 0;
    size_t kept = 0;
    size_t last = 0;
    for (size_t i = 0; i < covered_.size(); ++i) {
        const int64_t n = covered_[i].size();
        if (i != last_ && (n < pivot || (n == pivot && ties_to_forget > 0))) {
            if (n == pivot) --ties_to_forget;
            continue;
        }
        if (i == last_) last = kept;
        covered_[kept++] = covered_[i];
    }
    covered_.resize(kept);
    last_ = last;
}

int64_t ReadTracker::UnreadBytesAfter(int64_t from, int64_t size) const {
    if (from >= size) return 0;
    int64_t unread = size - from;
    for (const ByteRange& c : covered_) {
        const int64_t overlap = std::min(c.end, size) - std::max(c.begin, from);
        if (overlap > 0) unread -= overlap;
    }
    return unread;
}

SkippedBytes ReadTracker::Skipped(int64_t size) const {
    std::vector<ByteRange> gaps;
    int64_t at = 0;
    for (const ByteRange& c : covered_) {
        if (c.begin >= size) break;
        if (c.begin > at) gaps.push_back({at, c.begin});
        at = std::max(at, c.end);
    }
    if (at < size) gaps.push_back({at, size});

    SkippedBytes skipped;
    if (gaps.size() > kMaxListed) {
        // Keep the largest, in file order; count the rest.
        std::vector<ByteRange> by_size = gaps;
        std::nth_element(by_size.begin(), by_size.begin() + static_cast<std::ptrdiff_t>(kMaxListed - 1), by_size.end(),
                         [](const ByteRange& a, const ByteRange& b) { return a.size() > b.size(); });
        const int64_t threshold = by_size[kMaxListed - 1].size();
        size_t at_threshold = static_cast<size_t>(
            std::count_if(by_size.begin(), by_size.begin() + static_cast<std::ptrdiff_t>(kMaxListed),
                          [threshold](const ByteRange& r) { return r.size() == threshold; }));
        for (const ByteRange& gap : gaps) {
            const bool keep = gap.size() > threshold || (gap.size() == threshold && at_threshold > 0);
            if (gap.size() == threshold && keep) --at_threshold;
            if (keep) {
                skipped.listed.push_back(gap);
            } else {
                ++skipped.unlisted_ranges;
                skipped.unlisted_bytes += gap.size();
            }
        }
        return skipped;
    }
    skipped.listed = std::move(gaps);
    return skipped;
}

}  // namespace rmdemux
