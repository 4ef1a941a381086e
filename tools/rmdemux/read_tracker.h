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
    // The largest skipped ranges (at most ReadTracker::kMaxListed), in file order.
    std::vector<ByteRange> listed;
    // The skipped ranges beyond those, only counted.
    uint64_t unlisted_ranges = 0;
    int64_t unlisted_bytes = 0;

    int64_t total_bytes() const;
    bool empty() const { return listed.empty() && unlisted_ranges == 0; }
};

// Keeps at most kMaxRanges separate covered ranges. Past that, the smaller half (never
// the one the last read touched) is forgotten: their bytes count as unread until a read
// covers them again. So the unread bytes may be over-counted, never under-counted,
// and a file read to the end in one pass after any pattern of earlier reads (the
// plug-in's scan of a file without index) ends exact.
class ReadTracker {
public:
    static constexpr size_t kMaxRanges = 256;
    static constexpr size_t kMaxListed = 64;

    // [begin, end) has been read.
    void Add(int64_t begin, int64_t end);

    // Bytes in [from, size) no read covered.
    int64_t UnreadBytesAfter(int64_t from, int64_t size) const;

    // What of [0, size) no read covered.
    SkippedBytes Skipped(int64_t size) const;

private:
    void ForgetSmallest();

    std::vector<ByteRange> covered_;  // sorted, disjoint, not touching
    size_t last_ = 0;  // the range the last read touched
};

}  // namespace rmdemux

#endif
