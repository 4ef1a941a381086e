// remux's self-contained pieces: presentation times of RealVideo 3 and 4 frames, whole
// RealAudio super-blocks, blocks in time order.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/realvideo_time.h"
#include "tools/rmdemux/block_order.h"
#include "tools/rmdemux/superblock_filter.h"

namespace rmdemux {
namespace {

using rmhost::PresentationTimeMs;
using rmhost::ReadSliceHeaderTiming;
using rmhost::RealVideoFrameType;
using rmhost::RealVideoTimes;
using rmhost::RealVideoVersion;
using rmhost::RealVideoVersionOf;
using rmhost::SliceHeaderTime;
using rmhost::SliceHeaderTiming;

// A one-slice frame as the plug-in delivers it, whose first slice header starts `header`.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& header) {
    std::vector<uint8_t> frame(9 + header.size(), 0);
    frame[1] = 1;  // count byte 0, entry (1, 0)
    std::copy(header.begin(), header.end(), frame.begin() + 9);
    return frame;
}

// An RV40 frame of `type` (0-3) whose time field is `field`: the type at bit 1, the field
// at bit 13.
std::vector<uint8_t> Rv40Frame(uint32_t type, uint32_t field) {
    const uint32_t word = (type << 29) | ((field % 8192) << 6);
    return Frame({static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                  static_cast<uint8_t>(word)});
}

TEST(RealVideoTime, SliceHeaderFields) {
    // 13 bits of 1 after 12 (RV30) or 13 (RV40) bits, the type two bits at bit 3 (RV30)
    // or bit 1 (RV40).
    const auto rv30 = ReadSliceHeaderTiming(RealVideoVersion::kRv30, Frame({0x18, 0x0F, 0xFF, 0x80}));
    ASSERT_TRUE(rv30);
    EXPECT_EQ(rv30->time, 8191u);
    EXPECT_EQ(rv30->type, RealVideoFrameType::kBidirectional);
    const auto rv40 = ReadSliceHeaderTiming(RealVideoVersion::kRv40, Frame({0x40, 0x07, 0xFF, 0xC0}));
    ASSERT_TRUE(rv40);
    EXPECT_EQ(rv40->time, 8191u);
    EXPECT_EQ(rv40->type, RealVideoFrameType::kPredicted);
    EXPECT_EQ(ReadSliceHeaderTiming(RealVideoVersion::kRv40, Rv40Frame(1, 0x21))->type, RealVideoFrameType::kIntra);
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv40, Frame({0x00, 0x00, 0x08, 0x40})), 0x21u);
    // Too short for the field, no slice table, or a version without the field.
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv40, Frame({0x00, 0x07, 0xFF})), std::nullopt);
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv40, std::vector<uint8_t>{}), std::nullopt);
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv40, std::vector<uint8_t>{3, 1, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv20, Rv40Frame(3, 5)), std::nullopt);
    EXPECT_EQ(RealVideoVersionOf('R' | 'V' << 8 | '4' << 16 | '0' << 24), RealVideoVersion::kRv40);
    EXPECT_EQ(RealVideoVersionOf('R' | 'V' << 8 | '4' << 16 | '1' << 24), RealVideoVersion::kOther);
}

TEST(RealVideoTime, OnlyBFramesMoveAndNeverFar) {
    constexpr auto kB = RealVideoFrameType::kBidirectional;
    constexpr auto kP = RealVideoFrameType::kPredicted;
    struct Case {
        RealVideoFrameType type;
        uint32_t field;
        int64_t unit_ms, offset, expected;
    };
    const std::vector<Case> cases = {
        {kB, 133, 201, 0, 133},  // shown before it is stored
        {kP, 334, 267, 0, 267},  // other frames keep their unit time
        {RealVideoFrameType::kIntra, 9, 40, 0, 40},
        {kB, 5, 8190, 0, 8197},  // the field wrapped, the unit time not yet
        {kB, 8190, 8197, 0, 8190},  // the unit time wrapped, the field not
        {kB, 100, 120 + 8192 * 3, 0, 100 + 8192 * 3},
        {kB, 8000, 10, 0, 10},  // would lie before 0
        // The field counts on the file's timeline, the units from the start time.
        {kB, 5080, 120, 5000 % 8192, 80},
        {kB, 38, 250, 8000, 230},  // 8230 on the file's timeline, wrapped
        // Further than a second from the unit time: damage, not reordering.
        {kB, 1001, 0, 0, 0},
        {kB, 1000, 0, 0, 1000},
        {kB, 8192 - 1001, 1500, 0, 1500},
        {kB, 4500, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PresentationTimeMs(SliceHeaderTiming{c.type, c.field}, c.unit_ms, c.offset), c.expected)
            << c.field << " near " << c.unit_ms << " with offset " << c.offset;
    }
}

TEST(RealVideoTime, FirstKeyframeGivesTheOffset) {
    RealVideoTimes times(RealVideoVersion::kRv40);
    // A B-frame before any keyframe (a stream entered after a seek) keeps its unit time.
    EXPECT_EQ(times.PresentationMs(Rv40Frame(3, 7000), 0, false), 0);
    EXPECT_EQ(times.offset(), std::nullopt);
    // The file's timeline starts at 7040 ms, the units' at 0.
    EXPECT_EQ(times.PresentationMs(Rv40Frame(0, 7040), 0, true), 0);
    EXPECT_EQ(times.offset(), 7040);
    EXPECT_EQ(times.PresentationMs(Rv40Frame(2, 7160), 40, false), 40);
    EXPECT_EQ(times.PresentationMs(Rv40Frame(3, 7120), 80, false), 80);
    EXPECT_EQ(times.PresentationMs(Rv40Frame(3, 7160), 120, false), 120);
    EXPECT_EQ(times.PresentationMs(Rv40Frame(3, 7100), 120, false), 60);
    // A later keyframe does not change it; nor does a damaged one before it matter.
    EXPECT_EQ(times.PresentationMs(Rv40Frame(0, 100), 500, true), 500);
    EXPECT_EQ(times.offset(), 7040);
    // (10000 - 7040) wraps past 8192 on the file's timeline: 8192 + 2960 - 8192.
    EXPECT_EQ(times.PresentationMs(Rv40Frame(3, (7040 + 9990) % 8192), 10010, false), 9990);
    // A frame too short for the header keeps its unit time; other versions always do.
    EXPECT_EQ(times.PresentationMs(Frame({0x00}), 300, false), 300);
    RealVideoTimes rv20(RealVideoVersion::kRv20);
    EXPECT_EQ(rv20.PresentationMs(Rv40Frame(0, 5000), 0, true), 0);
    EXPECT_EQ(rv20.PresentationMs(Rv40Frame(3, 5000), 80, false), 80);
}

}  // namespace
}  // namespace rmdemux

namespace rmdemux {
namespace {

// ---- Whole super-blocks ----------------------------------------------------------------------

uint32_t Tag(const char (&text)[5]) {
    return uint32_t{static_cast<uint8_t>(text[0])} | uint32_t{static_cast<uint8_t>(text[1])} << 8 |
           uint32_t{static_cast<uint8_t>(text[2])} << 16 | uint32_t{static_cast<uint8_t>(text[3])} << 24;
}

TEST(SuperBlocks, GeometryFromTheCodecData) {
    // A version 5 record: height 14 at 40, packet size 564 at 42.
    std::vector<uint8_t> record(86, 0);
    const uint8_t head[] = {'.', 'r', 'a', 0xFD, 0x00, 0x05};
    std::copy(std::begin(head), std::end(head), record.begin());
    record[41] = 14;
    record[42] = 0x02;
    record[43] = 0x34;
    const auto geometry = ReadSuperBlockGeometry(Tag("COOK"), record);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->height, 14u);
    EXPECT_EQ(geometry->packet_size, 564u);
    EXPECT_TRUE(ReadSuperBlockGeometry(Tag("SIPR"), record));
    EXPECT_FALSE(ReadSuperBlockGeometry(Tag("AC3 "), record));  // not interleaved so
    EXPECT_FALSE(ReadSuperBlockGeometry(Tag("COOK"), std::span(record).first(43)));
    std::vector<uint8_t> other = record;
    other[5] = 3;  // no version 3 record has these fields
    EXPECT_FALSE(ReadSuperBlockGeometry(Tag("COOK"), other));
    other = record;
    other[41] = 1;  // one packet per super-block: nothing to keep together
    EXPECT_FALSE(ReadSuperBlockGeometry(Tag("COOK"), other));
}

TEST(SuperBlocks, OnlyWholeOnesPass) {
    struct Case {
        const char* name;
        std::string packets;  // K: a keyframe packet, p: another, s: one of the wrong size
        std::string passed;  // the packets passed, by their index
        uint64_t dropped;
    };
    const std::vector<Case> cases = {
        {"intact", "KppKpp", "012345", 0},
        {"a packet lost", "KpKpp", "234", 2},
        {"the first packet lost", "ppKpp", "234", 2},
        {"a keyframe lost", "KppppKpp", "012567", 2},
        {"a packet of another size", "KpsKpp", "345", 3},
        {"cut short at the end", "KppKp", "012", 2},
        {"an extra packet", "KpppKpp", "012456", 1},
    };
    for (const Case& c : cases) {
        SuperBlockFilter filter({3, 4});
        std::string passed;
        const std::vector<uint8_t> right(4, 0);
        const std::vector<uint8_t> wrong(5, 0);
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const UnitView unit{0, static_cast<int64_t>(i), c.packets[i] == 'K', c.packets[i] == 's' ? wrong : right};
            filter.Add(unit, [&](const UnitView& whole) { passed += static_cast<char>('0' + whole.time); });
        }
        filter.Finish();
        EXPECT_EQ(passed, c.passed) << c.name;
        EXPECT_EQ(filter.dropped(), c.dropped) << c.name;
    }
}

// ---- Blocks in time order ----------------------------------------------------------------------

TEST(BlockOrder, AcrossTracksByTimeEachTrackInItsOrder) {
    BlockOrder order(2, 1000);
    std::string out;
    const auto drain = [&](bool all) {
        while (auto block = order.Next(all)) {
            out += std::to_string(block->track) + ":" + std::to_string(block->order_ms) + " ";
            order.Recycle(std::move(*block));
        }
    };
    const std::vector<uint8_t> bytes = {1, 2, 3};
    const auto add = [&](size_t track, int64_t ms, bool lead) {
        OrderedBlock block;
        block.track = track;
        block.order_ms = ms;
        block.lead = lead;
        order.Add(std::move(block), bytes);
        drain(false);
    };
    // Audio stored 300 ms ahead of the video; the keyframe at 1000 goes before audio at 1000.
    add(1, 1000, false);
    add(1, 1100, false);
    add(0, 800, false);
    add(0, 1000, true);
    add(0, 900, false);  // a B-frame keeps its place in its track
    EXPECT_EQ(out, "");  // nothing is a second behind yet
    add(1, 2100, false);
    EXPECT_EQ(out, "0:800 0:1000 0:900 1:1000 1:1100 ");
    drain(true);
    EXPECT_EQ(out, "0:800 0:1000 0:900 1:1000 1:1100 1:2100 ");
}

TEST(BlockOrder, TooMuchWaitingGoesInFileOrder) {
    // Times that stand still never make a block a second old: the block limit lets them go.
    BlockOrder order(2, 1000, 1 << 20, 4);
    const std::vector<uint8_t> bytes(10, 0);
    size_t released = 0;
    for (int i = 0; i < 100; ++i) {
        OrderedBlock block;
        block.track = static_cast<size_t>(i % 2);
        order.Add(std::move(block), bytes);
        while (auto b = order.Next(false)) ++released;
        EXPECT_LE(order.waiting(), 5u);
    }
    EXPECT_EQ(released + order.waiting(), 100u);
}

}  // namespace
}  // namespace rmdemux
