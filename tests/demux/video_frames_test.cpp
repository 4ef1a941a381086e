// RealVideo: slices cut from media packets and joined into frames, each led by its slice
// table, as the host receives them.
#include <algorithm>

#include "tests/demux/fixtures.h"

namespace demuxtest {
namespace {

using rmtest::Be16;
using rmtest::Cat;
using rmtest::Fill;
using rmtest::RvFrameSlice;
using rmtest::RvLastSlice;
using rmtest::RvNumber;
using rmtest::RvPartSlice;
using rmtest::RvWholeFrame;
using rmtest::Seq;
using rmtest::SliceOpts;

constexpr uint8_t kKey = rmtest::kKeyframe;

Packet V(uint32_t time_ms, Bytes payload, uint8_t flags = 0, uint16_t stream = 0) {
    return {.stream = stream, .time_ms = time_ms, .flags = flags, .payload = std::move(payload)};
}

Packet Audio(uint32_t time_ms, uint8_t marker) { return {.stream = 9, .time_ms = time_ms, .payload = {marker}}; }

// Units of one video stream 0 and a pass-through stream 9 in a single data chunk. The
// first packet is at 0 ms, so the start time is 0.
std::vector<Unit> Units(const std::vector<Packet>& packets,
                        std::vector<MediaProperties> streams = {VideoStream(0), CookStream(9)}) {
    return ReadFile(BuildFile(streams, {packets}));
}

TEST(WholeFrame, KBytesGiveAFrameOfKPlusNine) {
    for (const size_t k : {size_t{0}, size_t{1}, size_t{40}, size_t{65000}}) {
        SCOPED_TRACE(k);
        const auto units = Units({V(0, RvWholeFrame(Seq(k)), kKey)});
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].bytes.size(), k + 9);
        EXPECT_EQ(units[0].bytes, RvFrame({0}, Seq(k)));
        EXPECT_EQ(units[0].keyframe, 1u);
        EXPECT_EQ(units[0].stream_number, 0u);
        EXPECT_EQ(units[0].stream_kind, kVideoKind);
        EXPECT_EQ(units[0].fourcc, Fcc("RV30"));
    }
}

// Frame length 150 in two slices: 100 bytes at 0, 50 at 100. The frame goes out as soon
// as its second slice arrives, before the audio packet that follows.
TEST(SplitFrame, BuiltWhenTheLastSliceArrives) {
    const auto units = Units({V(0, RvPartSlice(150, 0, Seq(100)), kKey), V(0, RvPartSlice(150, 100, Seq(50, 100))),
                              Audio(10, 1), V(40, RvWholeFrame({7}))});
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].bytes.size(), 167u);
    EXPECT_EQ(units[0].bytes, RvFrame({0, 100}, Seq(150)));
    EXPECT_EQ(units[0].time1, 0);
    EXPECT_EQ(units[1].stream_number, 9u);
    EXPECT_EQ(units[2].time1, Ms(40));
}

TEST(SplitFrame, LastPartSliceIsPlacedFromTheEndAndCompletesTheFrame) {
    auto units = Units({V(0, RvPartSlice(150, 0, Seq(100))), V(0, RvLastSlice(150, 50, Seq(50, 100))), Audio(10, 1)});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, RvFrame({0, 100}, Seq(150)));

    // Type 2 completes the frame even when its bytes do not reach the frame length.
    units = Units({V(0, RvPartSlice(300, 0, Seq(100))), V(0, RvLastSlice(300, 200, Seq(50, 100))), Audio(10, 1)});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, RvFrame({0, 100}, Seq(150)));
}

TEST(SplitFrame, MergedFramesHaveOneTableEntry) {
    const SliceOpts plain{};
    const SliceOpts merged{.merged = true};
    for (const auto& [first, second] :
         {std::pair{merged, plain}, std::pair{plain, merged}, std::pair{merged, merged}}) {
        SCOPED_TRACE(testing::Message() << first.merged << second.merged);
        const auto units =
            Units({V(0, RvPartSlice(150, 0, Seq(100), first)), V(0, RvPartSlice(150, 100, Seq(50, 100), second))});
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].bytes.size(), 159u);
        EXPECT_EQ(units[0].bytes, RvFrame({}, Seq(150), true));
    }
}

TEST(SplitFrame, LaterSlicesOverwriteEarlierOnesAndOffsetsPastTheLengthEnlargeTheFrame) {
    auto units = Units({V(0, RvPartSlice(100, 0, Fill(60, 1))), V(0, RvPartSlice(100, 40, Fill(60, 2)))});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, RvFrame({0, 40}, Cat({Fill(40, 1), Fill(60, 2)})));

    units = Units({V(0, RvPartSlice(10, 20, {1, 2, 3}))});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, RvFrame({20}, Cat({Fill(20, 0), {1, 2, 3}})));
}

TEST(SplitFrame, CountByteIsTheSliceCountLessOneModulo256) {
    std::vector<Packet> packets;
    std::vector<uint32_t> offsets;
    for (uint32_t j = 0; j < 257; ++j) {
        packets.push_back(V(0, RvPartSlice(1000, j, {static_cast<uint8_t>(j)})));
        offsets.push_back(j);
    }
    packets.push_back(V(40, RvWholeFrame({})));
    const auto units = Units(packets);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes.size(), 1u + 8 * 257 + 257);
    EXPECT_EQ(units[0].bytes, RvFrame(offsets, Seq(257)));
    EXPECT_EQ(units[0].bytes[0], 0);
}

// A frame whose last slices never came goes out when a packet of another time arrives,
// with its own time and zero bytes where slices are missing.
TEST(IncompleteFrame, DeliveredWhenANewTimeArrives) {
    const auto units = Units({V(0, RvPartSlice(200, 0, Fill(40, 1)), kKey), V(0, RvPartSlice(200, 100, Fill(50, 2))),
                              V(40, RvWholeFrame({9}), kKey)});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].time1, 0);
    EXPECT_EQ(units[0].bytes, RvFrame({0, 100}, Cat({Fill(40, 1), Fill(60, 0), Fill(50, 2)})));
    EXPECT_EQ(units[1].time1, Ms(40));
    EXPECT_EQ(units[1].bytes, RvFrame({0}, {9}));
}

TEST(IncompleteFrame, NeverDeliveredWhenTheDataEnds) {
    const auto units = Units({V(0, RvWholeFrame({1})), V(40, RvPartSlice(200, 0, Fill(40, 1)))});
    EXPECT_EQ(Times(units), std::vector<int64_t>{0});
}

TEST(FrameKeyframe, TakenFromTheLastContributingPacket) {
    struct Case {
        uint8_t first;
        uint8_t second;
        uint32_t keyframe;
    };
    for (const Case& c : {Case{kKey, 0, 0}, Case{0, kKey, 1}, Case{kKey, kKey, 1}, Case{0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << int{c.first} << "," << int{c.second});
        const auto units =
            Units({V(0, RvPartSlice(150, 0, Seq(100)), c.first), V(0, RvPartSlice(150, 100, Seq(50)), c.second)});
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].keyframe, c.keyframe);
    }
}

// Three type-3 frames in one packet, each timed by its own header, less the start time of
// 50 ms; only the first carries the packet's keyframe flag. The packet's two further frames
// come out on the next two calls, before the packet after it.
TEST(FramesInOnePacket, EachTimedByItsOwnHeader) {
    const auto units = Units(
        {Audio(50, 1),
         V(100,
           Cat({RvFrameSlice(3, 100, {1, 2, 3}), RvFrameSlice(2, 133, {4, 5}), RvFrameSlice(4, 166, {6, 7, 8, 9})}),
           kKey),
         Audio(200, 2)});
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(Streams(units), (std::vector<uint32_t>{9, 0, 0, 0, 9}));
    EXPECT_EQ(Times(units), (std::vector<int64_t>{0, Ms(50), Ms(83), Ms(116), Ms(150)}));
    EXPECT_EQ(units[1].bytes, RvFrame({0}, {1, 2, 3}));
    EXPECT_EQ(units[2].bytes, RvFrame({0}, {4, 5}));
    EXPECT_EQ(units[3].bytes, RvFrame({0}, {6, 7, 8, 9}));
    EXPECT_EQ(units[1].keyframe, 1u);
    EXPECT_EQ(units[2].keyframe, 0u);
    EXPECT_EQ(units[3].keyframe, 0u);
    for (const Unit& u : units) EXPECT_EQ(u.time2, u.time1);
}

// Numbers take 2 bytes when bit 14 is set and 4 otherwise; bit 15 belongs to no value.
TEST(SliceNumbers, ShortAndLongFormsGiveTheSameFrames) {
    for (const bool long_numbers : {false, true}) {
        SCOPED_TRACE(long_numbers);
        const SliceOpts opts{.long_numbers = long_numbers};
        const auto units =
            Units({V(0, RvPartSlice(150, 0, Seq(100), opts)), V(0, RvPartSlice(150, 100, Seq(50, 100), opts)),
                   V(40, Cat({RvFrameSlice(3, 40, {1, 2, 3}, opts), RvFrameSlice(2, 73, {4, 5}, opts)})),
                   V(100, RvLastSlice(20000, 5, Fill(5, 3), opts))});
        ASSERT_EQ(units.size(), 4u);
        EXPECT_EQ(units[0].bytes, RvFrame({0, 100}, Seq(150)));
        EXPECT_EQ(units[1].bytes, RvFrame({0}, {1, 2, 3}));
        EXPECT_EQ(units[2].time1, Ms(73));
        EXPECT_EQ(units[2].bytes, RvFrame({0}, {4, 5}));
        EXPECT_EQ(units[3].bytes, RvFrame({19995}, Cat({Fill(19995, 0), Fill(5, 3)})));
    }
}

TEST(SliceNumbers, BitFifteenOfOffsetAndTimeIsIgnoredAndOfLengthMerges) {
    const Bytes offset_with_bit15 =
        Cat({{0x00, 0x00}, RvNumber(150), Be16(0x8000 | 0x4000 | 100), {0x00}, Seq(50, 100)});
    const Bytes time_with_bit15 = Cat({{0xC0}, RvNumber(3), Be16(0x8000 | 0x4000 | 60), {0x00}, {1, 2, 3}});
    auto units = Units({V(0, RvPartSlice(150, 0, Seq(100))), V(0, offset_with_bit15), V(40, time_with_bit15)});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, RvFrame({0, 100}, Seq(150)));
    EXPECT_EQ(units[1].time1, Ms(60));
    EXPECT_EQ(units[1].bytes, RvFrame({0}, {1, 2, 3}));

    // The same in the 4-byte form.
    const Bytes long_offset =
        Cat({{0x00, 0x00}, RvNumber(150, false, true), Be16(0x8000), Be16(100), {0x00}, Seq(50, 100)});
    const Bytes long_time = Cat({{0xC0}, RvNumber(3, false, true), Be16(0x8000), Be16(60), {0x00}, {1, 2, 3}});
    units = Units({V(0, RvPartSlice(150, 0, Seq(100), {.long_numbers = true})), V(0, long_offset), V(40, long_time)});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, RvFrame({0, 100}, Seq(150)));
    EXPECT_EQ(units[1].time1, Ms(60));
    EXPECT_EQ(units[1].bytes, RvFrame({0}, {1, 2, 3}));

    units = Units({V(0, RvPartSlice(150, 0, Seq(100), {.merged = true, .long_numbers = true})),
                   V(0, RvPartSlice(150, 100, Seq(50, 100)))});
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, RvFrame({}, Seq(150), true));
}

TEST(EmptyPayload, CompletesAPendingFrameOfAnOlderTime) {
    auto units =
        Units({V(0, RvPartSlice(150, 0, Seq(100))), Audio(20, 1), V(40, {}), Audio(60, 2), V(80, RvWholeFrame({5}))});
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(Streams(units), (std::vector<uint32_t>{9, 0, 9, 0}));
    EXPECT_EQ(units[1].time1, 0);
    EXPECT_EQ(units[1].bytes, RvFrame({0}, Seq(100)));
    EXPECT_EQ(units[3].time1, Ms(80));

    // Of the same time it adds nothing and completes nothing.
    units =
        Units({V(0, RvPartSlice(150, 0, Seq(100))), V(0, {}), Audio(20, 1), V(0, RvPartSlice(150, 100, Seq(50, 100)))});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].stream_number, 9u);
    EXPECT_EQ(units[1].bytes, RvFrame({0, 100}, Seq(150)));
}

// A slice header cut off by the end of the payload drops the rest of that payload; the
// frames before it in the packet and the packets after it are unaffected.
TEST(TruncatedSliceHeader, DropsTheRestOfThePayload) {
    const Bytes tails[] = {
        {0x40},  // type 1 without its second byte
        {0x00},  // type 0, header byte only
        {0x00, 0x00, 0x40},  // 14-bit length cut
        {0x00, 0x00, 0x00, 0x10, 0x00},  // 30-bit length cut
        Cat({{0x00, 0x00}, RvNumber(150)}),  // offset missing
        Cat({{0x00, 0x00}, RvNumber(150), RvNumber(0)}),  // last header byte missing
        Cat({{0x80, 0x00}, RvNumber(150), {0x00}}),  // type 2, offset cut
        Cat({{0xC0}, RvNumber(3)}),  // type 3, time missing
        Cat({{0xC0}, RvNumber(3), RvNumber(9, false, true)}),  // type 3, last byte missing
    };
    for (const Bytes& tail : tails) {
        SCOPED_TRACE(testing::PrintToString(tail));
        const auto units = Units({V(0, Cat({RvFrameSlice(3, 0, {1, 2, 3}), tail}), kKey), V(40, RvWholeFrame({4}))});
        ASSERT_EQ(units.size(), 2u);
        EXPECT_EQ(units[0].bytes, RvFrame({0}, {1, 2, 3}));
        EXPECT_EQ(units[1].time1, Ms(40));
        EXPECT_EQ(units[1].bytes, RvFrame({0}, {4}));
    }
}

// Each RealVideo stream collects its own frame, even when the streams' slices interleave.
TEST(TwoVideoStreams, EachStreamAssemblesItsOwnFrames) {
    const std::vector<MediaProperties> streams = {VideoStream(0),
                                                  VideoStream(1, {.fourcc = "RV20", .width = 176, .height = 144})};
    auto units =
        Units({V(0, RvPartSlice(150, 0, Seq(100)), kKey, 0), V(0, RvPartSlice(80, 0, Fill(50, 0xB1)), 0, 1),
               V(0, RvPartSlice(80, 50, Fill(30, 0xB2)), kKey, 1), V(0, RvPartSlice(150, 100, Seq(50, 100)), 0, 0)},
              streams);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].stream_number, 1u);
    EXPECT_EQ(units[0].fourcc, Fcc("RV20"));
    EXPECT_EQ(units[0].keyframe, 1u);
    EXPECT_EQ(units[0].bytes, RvFrame({0, 50}, Cat({Fill(50, 0xB1), Fill(30, 0xB2)})));
    EXPECT_EQ(units[1].stream_number, 0u);
    EXPECT_EQ(units[1].fourcc, Fcc("RV30"));
    EXPECT_EQ(units[1].keyframe, 0u);
    EXPECT_EQ(units[1].bytes, RvFrame({0, 100}, Seq(150)));

    // Packets of the other stream at other times leave a pending frame alone.
    units = Units(
        {V(0, RvPartSlice(150, 0, Seq(100)), kKey, 0), V(20, RvWholeFrame({1}), 0, 1), V(40, RvWholeFrame({2}), 0, 1),
         V(0, RvPartSlice(150, 100, Seq(50, 100)), 0, 0), V(80, RvWholeFrame({3}), 0, 0)},
        streams);
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(Streams(units), (std::vector<uint32_t>{1, 1, 0, 0}));
    EXPECT_EQ(Times(units), (std::vector<int64_t>{Ms(20), Ms(40), 0, Ms(80)}));
    EXPECT_EQ(units[2].bytes, RvFrame({0, 100}, Seq(150)));
}

// ---- Frames and the host's buffer ------------------------------------------------------

// Eighteen slices of 60,000 bytes at offset 0 hold more bytes than the buffer, but each
// overwrites the one before: the frame itself is small and is delivered.
TEST(FrameBounds, OverlappingSlicesCountOnceTowardsTheFrameSize) {
    std::vector<Packet> packets;
    for (uint8_t j = 0; j < 18; ++j) packets.push_back(V(0, RvPartSlice(70000, 0, Fill(60000, j))));
    packets.push_back(V(40, RvWholeFrame({1})));
    const auto units = Units(packets);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes.size(), 1u + 8 * 18 + 60000);
    EXPECT_EQ(units[0].bytes, RvFrame(std::vector<uint32_t>(18, 0), Fill(60000, 17)));
    EXPECT_EQ(units[1].time1, Ms(40));
}

TEST(FrameBounds, MergedFrameOfManySlicesHasOneEntry) {
    // 0x20000 slices would need a table of 1 MiB unmerged; merged the frame is small.
    std::vector<Packet> packets;
    const uint32_t count = 0x20001;
    for (uint32_t j = 0; j < count; ++j) {
        packets.push_back(V(0, RvPartSlice(0x30000, j, {static_cast<uint8_t>(j)}, {.merged = j == count - 1})));
    }
    packets.push_back(V(40, RvWholeFrame({1})));
    const auto units = Units(packets);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, RvFrame({}, Seq(count), true));
}

// Frames larger than the buffer the demuxer asked for are dropped, and so are frames whose
// extent reaches past 32 bits; reading goes on with the next frame.
TEST(FrameBounds, FramesLargerThanTheBufferAreDropped) {
    const std::vector<Bytes> payloads = {
        RvPartSlice(0x3FFFFFFF, 0x3FFFFFF0, Fill(15, 1)),  // far beyond the buffer
        RvPartSlice(0x100000, 0x100000 - 9, Fill(9, 1)),  // one byte more than the buffer
        RvLastSlice(10, 20, Fill(20, 1)),  // placed at 2^32 - 10: extent 2^32 + 10
    };
    for (const Bytes& payload : payloads) {
        SCOPED_TRACE(testing::PrintToString(Bytes(payload.begin(), payload.begin() + 12)));
        const auto units = Units({V(0, payload, kKey), V(40, RvWholeFrame({4}))});
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].time1, Ms(40));
        EXPECT_EQ(units[0].bytes, RvFrame({0}, {4}));
    }
}

TEST(FrameBounds, TheBoundFollowsTheBufferSizeOfTheHeaders) {
    MediaProperties video = VideoStream(0);
    video.max_packet_size = 100000;  // 1,600,000-byte buffer
    // Slices at both ends of a frame larger than the default buffer; the zeros between them
    // are within what a file of this length may hand out.
    std::vector<Packet> packets;
    for (uint32_t k = 0; k < 5; ++k) packets.push_back(V(0, RvPartSlice(1200000, k * 60000, Fill(60000, 5)), kKey));
    packets.push_back(V(0, RvPartSlice(1200000, 1200000 - 3, {1, 2, 3})));
    packets.push_back(V(40, RvWholeFrame({4})));
    const auto units = Units(packets, {video, CookStream(9)});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes.size(), 1 + 6 * 8 + 1200000u);
    EXPECT_EQ(units[0].bytes, RvFrame({0, 60000, 120000, 180000, 240000, 1200000 - 3},
                                      Cat({Fill(300000, 5), Fill(1200000 - 300003, 0), {1, 2, 3}})));
}

}  // namespace
}  // namespace demuxtest

namespace demuxtest {
namespace {

// Each packet below holds one byte at the end of a frame of almost a whole buffer: the rest
// is zeros no slice covered. A file may hand out at most four times its length plus 1 MiB of
// such zeros, whatever buffer its headers declare; frames past that are dropped while whole
// frames still come through.
TEST(FrameBounds, ZerosNoSliceCoveredAreBoundedByTheFileLength) {
    struct Case {
        const char* name;
        uint32_t max_packet_size;  // 0: the default 1 MiB buffer
        uint32_t frame_length;
        uint32_t padding;  // bytes of audio packets that make the file longer
        size_t sparse;  // frames with zeros that come through
    };
    const Case cases[] = {
        {"small file, 1 MiB buffer", 0, 0xFFFF0, 0, 1},
        {"small file, 64 MiB buffer", 0x400000, 0x3FFFFF0, 0, 0},
        {"400 KB file, 1 MiB buffer", 0, 0xFFFF0, 400000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaProperties video = VideoStream(0);
        video.max_packet_size = c.max_packet_size;
        std::vector<Packet> packets;
        for (uint32_t i = 0; i < 40; ++i) {
            packets.push_back(V(i * 40, RvLastSlice(c.frame_length, 1, {7}), kKey));
            packets.push_back(V(i * 40 + 20, RvWholeFrame({4})));
            if (c.padding > 0)
                packets.push_back({.stream = 9, .time_ms = i * 40 + 30, .payload = Fill(c.padding / 40, 1)});
        }
        const Bytes file = BuildFile({video, CookStream(9)}, {packets});
        size_t sparse = 0;
        size_t whole = 0;
        uint64_t zeros = 0;
        for (const Unit& unit : ReadFile(file)) {
            if (unit.stream_number != 0) continue;
            if (unit.bytes.size() > 1000) {
                ++sparse;
                zeros += std::count(unit.bytes.begin() + 9, unit.bytes.end(), uint8_t{0});
            } else {
                EXPECT_EQ(unit.bytes, RvFrame({0}, {4}));
                ++whole;
            }
        }
        EXPECT_EQ(whole, 40u);
        EXPECT_EQ(sparse, c.sparse);
        EXPECT_LE(zeros, 4 * uint64_t{file.size()} + (uint64_t{1} << 20));
    }
}

}  // namespace
}  // namespace demuxtest

namespace demuxtest {
namespace {

// A stream's frames are collected where its earlier frames were: bytes that no slice
// covers read zero whatever an earlier frame left there, before and after a seek.
TEST(ReusedStorage, UncoveredBytesAreZeroAfterEarlierFrames) {
    const Bytes gapped = RvFrame({0, 200}, Cat({Fill(10, 1), Fill(190, 0), Fill(20, 2)}));
    const Bytes file =
        BuildFile({VideoStream(0), CookStream(9)},
                  {{V(0, RvPartSlice(300, 0, Fill(10, 1)), kKey), V(0, RvPartSlice(300, 200, Fill(20, 2))),
                    V(40, RvWholeFrame(Fill(3000, 0xFF)), kKey), V(80, RvPartSlice(300, 0, Fill(10, 1))),
                    V(80, RvPartSlice(300, 200, Fill(20, 2))), V(120, RvWholeFrame({9}))}});
    rmhost::MemorySource source(file);
    PluginSession session(source);
    const auto first = session.ReadAll();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].bytes, gapped);
    EXPECT_EQ(first[1].bytes, RvFrame({0}, Fill(3000, 0xFF)));
    EXPECT_EQ(first[2].bytes, gapped);
    EXPECT_EQ(first[2].time1, Ms(80));
    session.Seek(0, -1);
    EXPECT_EQ(Summaries(session.ReadAll()), Summaries(first));
}

// A frame begun behind whole frames of the same packet is completed by the next packet,
// after the whole frames went out one per call.
TEST(ReusedStorage, FrameBegunBehindFramesOfItsPacket) {
    const auto units = Units(
        {V(0,
           Cat({RvFrameSlice(100, 0, Seq(100)), RvFrameSlice(50, 10, Fill(50, 3)), RvPartSlice(200, 0, Fill(120, 4))}),
           kKey),
         V(0, RvPartSlice(200, 120, Fill(80, 5))), Audio(20, 1)});
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[0].bytes, RvFrame({0}, Seq(100)));
    EXPECT_EQ(units[1].bytes, RvFrame({0}, Fill(50, 3)));
    EXPECT_EQ(units[1].time1, Ms(10));
    EXPECT_EQ(units[2].bytes, RvFrame({0, 120}, Cat({Fill(120, 4), Fill(80, 5)})));
    EXPECT_EQ(units[2].time1, 0);
    EXPECT_EQ(units[3].stream_number, 9u);
}

}  // namespace
}  // namespace demuxtest
