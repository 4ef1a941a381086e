// The read tracker: exact gaps while few, bounded listing with exact totals when many.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tools/rmdemux/read_tracker.h"

namespace rmdemux {
namespace {

TEST(ReadTracker, OverlappingTouchingAndBackwardReadsLeaveTheExactGaps) {
    ReadTracker reads;
    reads.Add(0, 100);
    reads.Add(200, 300);
    reads.Add(100, 150);  // touches the first
    reads.Add(250, 400);  // overlaps the second
    reads.Add(50, 60);  // inside the first
    reads.Add(420, 420);  // empty
    const SkippedBytes skipped = reads.Skipped(500);
    EXPECT_EQ(skipped.listed, (std::vector<ByteRange>{{150, 200}, {400, 500}}));
    EXPECT_EQ(skipped.unlisted_ranges, 0u);
    EXPECT_EQ(skipped.total_bytes(), 150);
    EXPECT_EQ(reads.UnreadBytesAfter(0, 500), 150);
    EXPECT_EQ(reads.UnreadBytesAfter(380, 500), 100);
    EXPECT_EQ(reads.UnreadBytesAfter(500, 500), 0);
    // A read joining everything leaves only the tail.
    reads.Add(120, 410);
    EXPECT_EQ(reads.Skipped(500).listed, (std::vector<ByteRange>{{410, 500}}));
    EXPECT_TRUE(ReadTracker().Skipped(0).empty());
    EXPECT_EQ(ReadTracker().Skipped(10).listed, (std::vector<ByteRange>{{0, 10}}));
}

// Many separate reads (the plug-in's scan of a file without index reads a little of every
// packet): memory stays bounded, unread bytes are never under-counted, and one later pass
// over the whole file leaves nothing skipped.
TEST(ReadTracker, ManyRangesStayBoundedAndAFullPassEndsExact) {
    ReadTracker reads;
    int64_t at = 0;
    int64_t gaps = 0;
    std::vector<ByteRange> large;
    for (int i = 0; i < 20000; ++i) {
        const int64_t gap = i % 5000 == 4999 ? 100000 : 1 + i % 7;
        if (gap == 100000) large.push_back({at + 10, at + 10 + gap});
        reads.Add(at, at + 10);
        at += 10 + gap;
        gaps += gap;
    }
    const SkippedBytes skipped = reads.Skipped(at);  // the last gap ends the file
    EXPECT_EQ(skipped.listed.size(), ReadTracker::kMaxListed);
    EXPECT_GE(skipped.total_bytes(), gaps);
    EXPECT_LE(skipped.total_bytes(), at);
    EXPECT_EQ(reads.UnreadBytesAfter(0, at), skipped.total_bytes());
    // Each large gap lies inside a listed range.
    for (const ByteRange& range : large) {
        EXPECT_TRUE(std::any_of(skipped.listed.begin(), skipped.listed.end(), [&](const ByteRange& r) {
            return r.begin <= range.begin && range.end <= r.end;
        })) << range.begin;
    }
    // The last read's range is kept even when it is the smallest.
    reads.Add(at - 5, at - 4);
    reads.Add(at - 4, at - 3);
    EXPECT_EQ(reads.UnreadBytesAfter(at - 5, at), 3);

    // A pass from the start in 2 KiB reads covers everything.
    for (int64_t from = 0; from < at; from += 2048) reads.Add(from, std::min(at, from + 2048));
    EXPECT_TRUE(reads.Skipped(at).empty());
    EXPECT_EQ(reads.UnreadBytesAfter(0, at), 0);
}

}  // namespace
}  // namespace rmdemux
