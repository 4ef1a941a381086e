// Files without an index: the keyframe index built from the packet headers at open, and
// the start time and duration measured on the way. Seen by the host through the times it
// receives, the duration in the description and where seeks land.
#include <optional>
#include <vector>

#include "tests/demux/fixtures.h"

namespace demuxtest {
namespace {

using rmtest::Be32;
using rmtest::RvPartSlice;
using rmtest::RvWholeFrame;

constexpr uint8_t kKey = rmtest::kKeyframe;

Packet V(uint32_t time_ms, uint8_t flags = kKey) {
    return {.stream = 0, .time_ms = time_ms, .flags = flags, .payload = RvWholeFrame(Be32(time_ms))};
}

Packet A(uint32_t time_ms) { return {.stream = 1, .time_ms = time_ms, .flags = kKey, .payload = Be32(time_ms)}; }

// A keyframe every 2,000 ms from 5,000 to 65,000 ms, audio between.
std::vector<Packet> FiveToSixtyFive() {
    std::vector<Packet> packets;
    for (uint32_t t = 5000; t <= 65000; t += 1000) {
        packets.push_back(V(t, (t - 5000) % 2000 == 0 ? kKey : 0));
        packets.push_back(A(t + 500 <= 65000 ? t + 500 : t));
    }
    return packets;
}

const std::vector<MediaProperties> kStreams = {VideoStream(0), CookStream(1)};

TEST(IndexScan, FileWithoutIndexGetsStartTimeAndDurationFromItsPackets) {
    const Bytes file = BuildFile(kStreams, {FiveToSixtyFive()}, 99000);
    const auto d = Describe(file);
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(d->duration, 60.0);
    EXPECT_DOUBLE_EQ(d->program_duration, 60.0);
    const auto units = ReadFile(file);
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.front().time1, 0);
    EXPECT_EQ(units.back().time1, Ms(60000));

    // Index entries keep their file times: the keyframe at 35,000 ms is 30,000 ms in.
    rmhost::MemorySource source(file);
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(31000), 0), Ms(30000));
    Unit unit;
    ASSERT_TRUE(session.Next(unit));
    EXPECT_EQ(unit.bytes, RvFrame({0}, Be32(35000)));
    EXPECT_EQ(unit.time1, Ms(30000));
}

// Keyframe packets of one time give a single entry at the first of them, also with a
// packet of another stream between them: a seek to that time starts at the first packet,
// so the frame comes out whole.
TEST(IndexScan, KeyframePacketsOfOneTimeGiveOneEntryAtTheFirst) {
    const Bytes file = BuildFile(
        kStreams, {{A(0),
                    {.stream = 0, .time_ms = 1000, .flags = kKey, .payload = RvPartSlice(100, 0, rmtest::Fill(50, 1))},
                    A(1000),
                    {.stream = 0, .time_ms = 1000, .flags = kKey, .payload = RvPartSlice(100, 50, rmtest::Fill(50, 2))},
                    V(3000)}});
    rmhost::MemorySource source(file);
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(1000), 0), Ms(1000));
    const auto units = session.ReadAll();
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].stream_number, 1u);
    EXPECT_EQ(units[1].bytes, RvFrame({0, 50}, rmtest::Cat({rmtest::Fill(50, 1), rmtest::Fill(50, 2)})));
    EXPECT_EQ(units[1].time1, Ms(1000));
    EXPECT_EQ(units[2].time1, Ms(3000));
}

TEST(IndexScan, TheOnlyChunkOfZeroPacketsIsScannedUntilAHeaderFails) {
    RmWriter w = Header(kStreams, 99000);
    w.Data({V(1000), A(1500), V(2000), V(3000), V(4000)}, {.num_packets = 0});
    const auto d = Describe(w.Buffer());
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(d->duration, 3.0);
    EXPECT_DOUBLE_EQ(d->video[0].duration, 3.0);

    rmhost::MemorySource source(w.Buffer());
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(1500), -1), Ms(1000));
    const auto units = session.ReadAll();
    EXPECT_EQ(Times(units), (std::vector<int64_t>{Ms(1000), Ms(2000), Ms(3000)}));
}

// Packet numbers run on over the data chunks: the first keyframe, the first packet of the
// second chunk behind 100 packets, is packet 100, and a seek to it reads that chunk from
// its start.
TEST(IndexScan, PacketNumbersCountOverAllChunks) {
    std::vector<Packet> audio;
    for (uint32_t i = 0; i < 100; ++i) audio.push_back(A(i * 10));
    const Bytes file = BuildFile(kStreams, {audio, {V(2000), V(3000)}});
    rmhost::MemorySource source(file);
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(2500), -1), Ms(2000));
    const auto units = session.ReadAll();
    EXPECT_EQ(Times(units), (std::vector<int64_t>{Ms(2000), Ms(3000)}));
}

// A damaged header is passed over: the packets behind it are measured, and the packets of
// the next chunk keep the numbers that its count gives them, so that seeking finds its
// entries there (the first keyframe of the second chunk is packet 3, not 2).
TEST(IndexScan, ADamagedHeaderIsPassedOver) {
    RmWriter w = Header(kStreams, 99000);
    w.Data({V(1000), {.version = 2, .stream = 0, .time_ms = 1200}, A(500)});
    w.Data({V(2000), V(3000)});
    const auto d = Describe(w.Buffer());
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(d->duration, 2.5);

    rmhost::MemorySource source(w.Buffer());
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(1600), 0), Ms(1500));
    Unit unit;
    ASSERT_TRUE(session.Next(unit));
    EXPECT_EQ(unit.bytes, RvFrame({0}, Be32(2000)));
    EXPECT_EQ(unit.time1, Ms(1500));
}

// Where a seek lands, and what the unit after it is.
struct SeekOutcome {
    int64_t target = 0;
    int32_t stream = -1;
    int64_t reached = 0;
    std::optional<Bytes> bytes{};
    std::optional<int64_t> time{};
    std::optional<uint32_t> stream_number{};
};

// What a host sees of whether and how a file was scanned: the described duration, the
// first unit of a full read (or that there is none) and a seek.
struct ScanCase {
    const char* name;
    Bytes file;
    std::optional<double> duration{};
    std::optional<int64_t> first_time{};
    bool reads_nothing = false;
    std::optional<SeekOutcome> seek{};
};

std::vector<Packet> AudioOnly() {
    std::vector<Packet> packets;
    for (uint32_t t = 0; t <= 5000; t += 250) {
        packets.push_back({.stream = 1, .time_ms = t, .flags = t % 1000 == 0 ? kKey : uint8_t{0}, .payload = Be32(t)});
    }
    return packets;
}

TEST(IndexScan, WhetherTheFileIsScannedAndWhatItGives) {
    const ScanCase cases[] = {
        {"an index in the file: not scanned", BuildIndexedFile(kStreams, {FiveToSixtyFive()}, 0, 99000), 99.0,
         Ms(5000)},
        {"an index of another stream only: scanned", BuildIndexedFile(kStreams, {FiveToSixtyFive()}, 1, 99000), 60.0,
         std::nullopt, false, SeekOutcome{Ms(31000), 0, Ms(30000), std::nullopt, Ms(30000), 0u}},
        {"packets of one time keep the header duration", BuildFile(kStreams, {{V(7000), A(7000), V(7000, 0)}}, 12000),
         12.0, Ms(7000)},
        {"no data chunk keeps the header duration", Header(kStreams, 12000).Buffer(), 12.0, std::nullopt, true},
        {"audio is the main stream without video", BuildFile({CookStream(1)}, {AudioOnly()}), std::nullopt,
         std::nullopt, false, SeekOutcome{Ms(2750), -1, Ms(2000), Be32(2000)}},
        // No entries: a seek goes back to the beginning.
        {"without a main stream times are still measured",
         BuildFile({MediaProperties{.stream = 0, .mime = "logical-fileinfo"}},
                   {{{.stream = 0, .time_ms = 1000, .flags = kKey}, {.stream = 0, .time_ms = 3000, .flags = kKey}}},
                   9000),
         2.0, std::nullopt, false, SeekOutcome{Ms(1500), -1, Ms(1500)}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.duration) {
            const auto d = Describe(c.file);
            ASSERT_TRUE(d);
            EXPECT_DOUBLE_EQ(d->duration, *c.duration);
        }
        if (c.first_time || c.reads_nothing) {
            const auto units = ReadFile(c.file);
            if (c.reads_nothing) {
                EXPECT_TRUE(units.empty());
            } else {
                ASSERT_FALSE(units.empty());
                EXPECT_EQ(units.front().time1, *c.first_time);
            }
        }
        if (!c.seek) continue;
        rmhost::MemorySource source(c.file);
        PluginSession session(source);
        EXPECT_EQ(session.Seek(c.seek->target, c.seek->stream), c.seek->reached);
        if (!c.seek->bytes && !c.seek->time && !c.seek->stream_number) continue;
        Unit unit;
        ASSERT_TRUE(session.Next(unit));
        if (c.seek->bytes) {
            EXPECT_EQ(unit.bytes, *c.seek->bytes);
        }
        if (c.seek->time) {
            EXPECT_EQ(unit.time1, *c.seek->time);
        }
        if (c.seek->stream_number) {
            EXPECT_EQ(unit.stream_number, *c.seek->stream_number);
        }
    }
}

}  // namespace
}  // namespace demuxtest
