// Which bytes of a file reading has covered, in constant memory, so the tool can say where
// reading stopped and which byte ranges it skipped.
#ifndef RMDEMUX_READ_TRACKER_H
#define RMDEMUX_READ_TRACKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rmdemux {

// [begin, end) in file offsets.
struct ByteRange {
    int64_t begin = 0;
    int64_t end = 0;

    int64_t size() const { return end - begin; }
    bool operator==(const ByteRange&) const = default;
};

// The bytes of a file no read covered.
struct SkippedBytes {
    // Skipped ranges in file order. Where reads left more separate ranges than the tracker
    // keeps, the smallest gaps were merged away and are only counted below.
    std::vector<ByteRange> listed;
    uint64_t unlisted_ranges = 0;
    int64_t unlisted_bytes = 0;

    int64_t total_bytes() const;
    bool empty() const { return listed.empty() && unlisted_ranges == 0; }
};

class ReadTracker {
public:
    // Covered ranges kept apart; past this the two closest are joined and the gap
    // between them is only counted.
    static constexpr size_t kMaxRanges = 256;

    // [begin, end) has been read.
    void Add(int64_t begin, int64_t end);

    // Bytes in [from, size) no read covered. A counted gap lies somewhere inside its
    // joined range and is included when that range starts at or after `from`.
    int64_t UnreadBytesAfter(int64_t from, int64_t size) const;

    // What of [0, size) no read covered. A counted gap stays counted even where a later
    // read covered it: its place was not kept.
    SkippedBytes Skipped(int64_t size) const;

private:
    struct Covered {
        int64_t begin = 0;
        int64_t end = 0;
        uint64_t joined_gaps = 0;   // gaps inside [begin, end) merged away
        int64_t joined_bytes = 0;   // their bytes
    };

    void JoinClosestPair();

    std::vector<Covered> covered_;  // sorted, disjoint, not touching
};

}  // namespace rmdemux

#endif
