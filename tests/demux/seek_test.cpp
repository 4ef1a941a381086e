// SeekDemuxer: where the next unit comes from after a seek, and the time returned.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "tests/demux/fixtures.h"

namespace demuxtest {
namespace {

using rmtest::Be32;
using rmtest::Cat;
using rmtest::Fill;
using rmtest::IndexRecord;
using rmtest::RvPartSlice;
using rmtest::RvWholeFrame;

constexpr uint8_t kKey = rmtest::kKeyframe;

Packet V(uint32_t time_ms, uint8_t flags) {
    return {.stream = 0, .time_ms = time_ms, .flags = flags, .payload = RvWholeFrame(Be32(time_ms))};
}

Packet A(uint32_t time_ms) { return {.stream = 1, .time_ms = time_ms, .flags = kKey, .payload = Be32(time_ms)}; }

// Video stream 0: a frame every 500 ms in [first_ms, last_ms], a keyframe every key_every
// ms from first_ms; audio stream 1: a keyframe-flagged packet every 250 ms, each after the
// video packet of its time.
std::vector<Packet> Timeline(uint32_t first_ms, uint32_t last_ms, uint32_t key_every = 2000) {
    std::vector<Packet> packets;
    for (uint32_t t = first_ms; t <= last_ms; t += 250) {
        if ((t - first_ms) % 500 == 0) packets.push_back(V(t, (t - first_ms) % key_every == 0 ? kKey : 0));
        packets.push_back(A(t));
    }
    return packets;
}

const std::vector<MediaProperties> kStreams = {VideoStream(0), CookStream(1)};

using RecordPick = std::function<std::vector<IndexRecord>(const RmWriter&)>;

// Index records of stream 0 chosen from the written file.
Bytes IndexedFile(const std::vector<std::vector<Packet>>& chunks, const RecordPick& pick) {
    RmWriter w = Header(kStreams);
    for (const auto& packets : chunks) w.Data(packets);
    w.Indx({.stream = 0, .records = pick(w)});
    return w.Buffer();
}

// Records of the first keyframe packet of stream 0 at each of the given times.
RecordPick KeyframesAt(std::vector<uint32_t> times) {
    return [times](const RmWriter& w) {
        std::vector<IndexRecord> out;
        for (const IndexRecord& r : w.KeyframeRecords(0)) {
            const bool wanted = std::find(times.begin(), times.end(), r.time_ms) != times.end();
            if (wanted && (out.empty() || out.back().time_ms != r.time_ms)) out.push_back(r);
        }
        return out;
    };
}

// A record at time_ms pointing at the nth packet of the file.
IndexRecord RecordAt(const RmWriter& w, uint32_t time_ms, size_t nth, std::optional<uint32_t> packet_number = {}) {
    return {.time_ms = time_ms,
            .offset = w.Packets().at(nth).offset,
            .packet_count = packet_number.value_or(static_cast<uint32_t>(nth))};
}

size_t PacketIndex(const RmWriter& w, uint16_t stream, uint32_t time_ms) {
    const auto& packets = w.Packets();
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].stream == stream && packets[i].time_ms == time_ms) return i;
    }
    throw std::out_of_range("no such packet");
}

// Keyframes every 2,000 ms up to 24,000 ms, index entries at 0, 10,000 and 20,000 ms.
Bytes StandardFile() { return IndexedFile({Timeline(0, 25000)}, KeyframesAt({0, 10000, 20000})); }

void ExpectNextVideoFrame(PluginSession& session, uint32_t file_time_ms, int64_t time) {
    Unit unit;
    ASSERT_TRUE(session.Next(unit));
    EXPECT_EQ(unit.stream_number, 0u);
    EXPECT_EQ(unit.bytes, RvFrame({0}, Be32(file_time_ms)));
    EXPECT_EQ(unit.time1, time);
    EXPECT_EQ(unit.keyframe, 1u);
}

TEST(Seek, FromTheLastEntryBeforeTheTargetToTheLastKeyframeBeforeIt) {
    rmhost::MemorySource source(StandardFile());
    PluginSession session(source);
    EXPECT_EQ(session.Seek(155000000, -1), 140000000);
    ExpectNextVideoFrame(session, 14000, Ms(14000));
    EXPECT_EQ(session.Seek(155000000, 0), 140000000);
    ExpectNextVideoFrame(session, 14000, Ms(14000));
}

// The beginning is the first packet of the data, an audio packet ahead of the first entry.
TEST(Seek, ZeroOrNegativeTimesGoToTheBeginningAndComeBackUnchanged) {
    std::vector<Packet> packets = Timeline(0, 25000);
    packets.insert(packets.begin(), {.stream = 1, .time_ms = 0, .payload = {0xAA}});
    const Bytes file = IndexedFile({packets}, KeyframesAt({0, 10000, 20000}));
    for (const int64_t time : {int64_t{0}, int64_t{-1}, -Ms(5000), INT64_MIN}) {
        SCOPED_TRACE(time);
        rmhost::MemorySource source(file);
        PluginSession session(source);
        session.ReadAll(0, 0, 7);
        EXPECT_EQ(session.Seek(time, 0), time);
        Unit unit;
        ASSERT_TRUE(session.Next(unit));
        EXPECT_EQ(unit.bytes, Bytes{0xAA});
        ExpectNextVideoFrame(session, 0, 0);
    }
}

// The requested time is relative to the start time of 5,000 ms.
TEST(Seek, TimesAreRelativeToTheStartTime) {
    const Bytes file = BuildFile(kStreams, {Timeline(5000, 25000, 1000)});
    struct Case {
        int64_t time;
        int64_t reached;
        uint32_t frame_ms;
    };
    for (const Case& c : {Case{Ms(1000), Ms(1000), 6000}, Case{Ms(1500), Ms(1000), 6000}, Case{Ms(999), 0, 5000},
                          Case{Ms(20000), Ms(20000), 25000}}) {
        SCOPED_TRACE(c.time);
        rmhost::MemorySource source(file);
        PluginSession session(source);
        EXPECT_EQ(session.Seek(c.time, -1), c.reached);
        ExpectNextVideoFrame(session, c.frame_ms, c.reached);
    }

    // The sums wrap; the largest time lies past every entry and goes to the beginning.
    for (const int64_t time : {INT64_MAX, INT64_MIN}) {
        rmhost::MemorySource source(file);
        PluginSession session(source);
        EXPECT_EQ(session.Seek(time, -1), time);
        ExpectNextVideoFrame(session, 5000, 0);
    }
}

TEST(Seek, PastTheLastKeyframe) {
    rmhost::MemorySource source(StandardFile());
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(1000000), -1), Ms(24000));
    ExpectNextVideoFrame(session, 24000, Ms(24000));
}

// An entry pointing at the audio packet of 10,000 ms: stream -1 follows that packet's
// stream; stream 0 finds no video keyframe between it and the target and falls back to
// the entry before.
TEST(Seek, StreamMinusOneFollowsTheFirstPacketAtTheEntry) {
    const Bytes file = IndexedFile({Timeline(0, 25000)}, [](const RmWriter& w) {
        return std::vector<IndexRecord>{RecordAt(w, 0, 0), RecordAt(w, 10000, PacketIndex(w, 1, 10000))};
    });
    struct Case {
        int32_t stream;
        int64_t reached;
        uint16_t first_stream;
    };
    for (const Case& c : {Case{-1, Ms(10500), 1}, Case{1, Ms(10500), 1}, Case{0, Ms(10000), 0}}) {
        SCOPED_TRACE(c.stream);
        rmhost::MemorySource source(file);
        PluginSession session(source);
        EXPECT_EQ(session.Seek(Ms(10600), c.stream), c.reached);
        Unit unit;
        ASSERT_TRUE(session.Next(unit));
        EXPECT_EQ(unit.stream_number, c.first_stream);
        EXPECT_EQ(unit.time1, c.reached);
    }
}

TEST(Seek, AKeyframeInSeveralPacketsIsEnteredAtItsFirst) {
    std::vector<Packet> packets = Timeline(0, 9750);
    packets.push_back({.stream = 0, .time_ms = 10000, .flags = kKey, .payload = RvPartSlice(100, 0, Fill(50, 1))});
    packets.push_back(A(10000));
    packets.push_back({.stream = 0, .time_ms = 10000, .flags = kKey, .payload = RvPartSlice(100, 50, Fill(50, 2))});
    for (const Packet& p : Timeline(10500, 14000)) packets.push_back(p);
    rmhost::MemorySource source(IndexedFile({packets}, KeyframesAt({0, 10000})));
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(10200), 0), Ms(10000));
    Unit unit;
    ASSERT_TRUE(session.Next(unit));
    EXPECT_EQ(unit.stream_number, 1u);  // the audio packet between the two parts
    ASSERT_TRUE(session.Next(unit));
    EXPECT_EQ(unit.bytes, RvFrame({0, 50}, Cat({Fill(50, 1), Fill(50, 2)})));
    EXPECT_EQ(unit.keyframe, 1u);
}

TEST(Seek, AnEntryWithoutAKeyframeBeforeTheTargetFallsBack) {
    // The entry of 10,000 ms points at the keyframe of 12,000 ms.
    const Bytes file = IndexedFile({Timeline(0, 25000)}, [](const RmWriter& w) {
        return std::vector<IndexRecord>{RecordAt(w, 0, 0), RecordAt(w, 10000, PacketIndex(w, 0, 12000))};
    });
    rmhost::MemorySource source(file);
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(11000), 0), Ms(10000));
    ExpectNextVideoFrame(session, 10000, Ms(10000));

    // As the first entry it keeps the cursor at its offset and returns its own time.
    const Bytes first_only = IndexedFile({Timeline(0, 25000)}, [](const RmWriter& w) {
        return std::vector<IndexRecord>{RecordAt(w, 3000, PacketIndex(w, 0, 4000))};
    });
    rmhost::MemorySource first_source(first_only);
    PluginSession first_session(first_source);
    EXPECT_EQ(first_session.Seek(Ms(3500), 0), Ms(3000));
    ExpectNextVideoFrame(first_session, 4000, Ms(4000));
}

TEST(Seek, TheSearchStaysInTheChunkOfTheEntry) {
    const Bytes file = IndexedFile({Timeline(0, 10250), Timeline(10500, 14000, 500)}, KeyframesAt({0}));
    rmhost::MemorySource source(file);
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(11500), 0), Ms(10000));  // not the keyframe of 11,500 ms in the next chunk
    ExpectNextVideoFrame(session, 10000, Ms(10000));
}

TEST(Seek, AStreamWithoutPacketsEndsAtTheFirstEntry) {
    rmhost::MemorySource source(StandardFile());
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(15500), 9), 0);
    ExpectNextVideoFrame(session, 0, 0);
}

TEST(Seek, WithoutEntriesTheCursorGoesToTheBeginning) {
    // No keyframe of the main stream, so the scan finds no entry.
    std::vector<Packet> packets;
    for (uint32_t t = 0; t <= 5000; t += 500) packets.push_back(V(t, 0));
    rmhost::MemorySource source(BuildFile({VideoStream(0)}, {packets}));
    PluginSession session(source);
    session.ReadAll(0, 0, 3);
    EXPECT_EQ(session.Seek(Ms(3200), -1), Ms(3200));
    Unit unit;
    ASSERT_TRUE(session.Next(unit));
    EXPECT_EQ(unit.time1, 0);
}

TEST(Seek, NoEntryAtOrBeforeTheTargetGoesToTheBeginning) {
    rmhost::MemorySource source(IndexedFile({Timeline(0, 25000)}, KeyframesAt({10000, 20000})));
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(5000), 0), Ms(5000));
    ExpectNextVideoFrame(session, 0, 0);
}

// A packet number beyond the chunk's count: the fine stage reads nothing, and as the only
// entry it leaves the cursor with its chunk used up, so reading goes on in the next one.
TEST(Seek, APacketNumberBeyondTheChunkReadsNothing) {
    const Bytes file = IndexedFile({Timeline(0, 12000), {A(20000)}}, [](const RmWriter& w) {
        return std::vector<IndexRecord>{RecordAt(w, 10000, PacketIndex(w, 0, 10000), 100000)};
    });
    rmhost::MemorySource source(file);
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(11000), 0), Ms(10000));
    const auto units = session.ReadAll();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, Be32(20000));
}

TEST(Seek, WithoutDataChunks) {
    RmWriter w = Header(kStreams);
    w.Indx({.stream = 0, .records = {{.time_ms = 1000, .offset = 100}}});
    rmhost::MemorySource source(w.Buffer());
    PluginSession session(source);
    EXPECT_EQ(session.Seek(Ms(5000), -1), Ms(1000));
    Unit unit;
    EXPECT_FALSE(session.Next(unit));
}

// What was read ahead is gone after a seek: queued access units, pending frame slices.
TEST(Seek, DiscardsQueuedUnitsAndPendingSlices) {
    const Bytes file =
        BuildIndexedFile({VideoStream(0), AacStream(1), CookStream(2)},
                         {{{.stream = 0, .time_ms = 0, .flags = kKey, .payload = RvWholeFrame({1})},
                           {.stream = 1, .time_ms = 0, .payload = rmtest::AacPayload({{1}, {2}, {3}})},
                           {.stream = 0, .time_ms = 40, .payload = RvPartSlice(100, 0, Fill(50, 9))},
                           {.stream = 2, .time_ms = 40, .payload = {7}},
                           {.stream = 0, .time_ms = 1000, .flags = kKey, .payload = RvPartSlice(100, 0, Fill(50, 1))},
                           {.stream = 0, .time_ms = 1000, .payload = RvPartSlice(100, 50, Fill(50, 2))},
                           {.stream = 0, .time_ms = 2000, .flags = kKey, .payload = RvWholeFrame({5})}}},
                         0);
    const auto fresh = ReadFile(file);

    rmhost::MemorySource source(file);
    PluginSession session(source);
    Unit unit;
    ASSERT_TRUE(session.Next(unit));  // frame of 0 ms
    ASSERT_TRUE(session.Next(unit));  // first access unit; two wait
    EXPECT_EQ(session.Seek(0, -1), 0);
    EXPECT_EQ(Summaries(session.ReadAll()), Summaries(fresh));

    // Slices of 40 ms are pending when the seek comes; the next frame is that of 1,000 ms.
    rmhost::MemorySource again(file);
    PluginSession pending(again);
    ASSERT_EQ(pending.ReadAll(0, 0, 5).back().stream_number, 2u);
    EXPECT_EQ(pending.Seek(Ms(1500), 0), Ms(1000));
    ASSERT_TRUE(pending.Next(unit));
    EXPECT_EQ(unit.time1, Ms(1000));
    EXPECT_EQ(unit.bytes, RvFrame({0, 50}, Cat({Fill(50, 1), Fill(50, 2)})));
}

// After a seek the demuxer delivers exactly what a fresh demuxer delivers from the same
// packet on: its units are the tail of the fresh ones. Either the first video unit is a
// keyframe at the time returned, or the seek went back to the beginning and returned the
// requested time.
void ExpectSeeksMatchFreshReading(const Bytes& file, int64_t step, int64_t end) {
    const auto fresh = Summaries(ReadFile(file));
    rmhost::MemorySource source(file);
    PluginSession session(source);
    for (int64_t time = 0; time <= end; time += step) {
        SCOPED_TRACE(time);
        const int64_t reached = session.Seek(time, -1);
        EXPECT_LE(reached, time);
        const std::vector<Unit> units = session.ReadAll();
        ASSERT_LE(units.size(), fresh.size());
        const auto tail =
            std::vector<std::string>(fresh.end() - static_cast<std::ptrdiff_t>(units.size()), fresh.end());
        EXPECT_EQ(Summaries(units), tail);
        const auto video =
            std::find_if(units.begin(), units.end(), [](const Unit& u) { return u.stream_kind == kVideoKind; });
        if (video == units.end()) continue;
        if (video->time1 == reached) {
            EXPECT_EQ(video->keyframe, 1u);
        } else {
            EXPECT_EQ(reached, time);
            EXPECT_EQ(units.size(), fresh.size());
        }
    }
}

TEST(SeekThenRead, SameUnitsAsAFreshDemuxerFromTheKeyframeOn) {
    ExpectSeeksMatchFreshReading(StandardFile(), Ms(700), Ms(26000));
    ExpectSeeksMatchFreshReading(BuildFile(kStreams, {Timeline(5000, 15000, 1000), Timeline(15250, 25000, 1500)}),
                                 Ms(900), Ms(21000));
}

class SampleSeek : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleSeek, SameUnitsAsAFreshDemuxerFromTheKeyframeOn) {
    const std::filesystem::path path = GetParam();
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not there";
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    const auto d = Describe(bytes);
    ASSERT_TRUE(d);
    ExpectSeeksMatchFreshReading(bytes, Ms(300), static_cast<int64_t>(d->duration * 1e7) + Ms(500));
}

INSTANTIATE_TEST_SUITE_P(Files, SampleSeek,
                         ::testing::Values("samples/rv20-ac3-176x144.rm", "../shared/samples/ac3-only.rm",
                                           "../shared/samples/rv10-ac3-352x288.rm",
                                           "../shared/samples/rv10-ac3-560x320.rmvb"),
                         [](const auto& info) { return SampleName(info.param); });

}  // namespace
}  // namespace demuxtest
