// ReadPacket as a host drives it: what one call writes into the packet record, the order
// in which queued units and media packets come out, and the walk over the data chunks.
#include <algorithm>
#include <cstring>

#include "tests/demux/fixtures.h"

namespace demuxtest {
namespace {

using rmtest::AacPayload;
using rmtest::Fill;
using rmtest::Seq;

// The host's packet record, reused from call to call as a host does, over a buffer of
// exactly the size the demuxer asked for.
class HostPacket {
public:
    explicit HostPacket(void* handle) : handle_(handle), buffer_(rmtest::PluginTable().get_max_packet_size(handle)) {
        record.data = buffer_.data();
    }

    int32_t Read(int32_t mode) { return rmtest::PluginTable().read_packet(handle_, &record, mode); }
    Bytes bytes() const { return Bytes(record.data, record.data + record.data_size); }

    DemuxPacket record{};

private:
    void* handle_;
    std::vector<uint8_t> buffer_;
};

struct SwapCase {
    const char* label;
    Bytes payload;
    Bytes delivered;
};

class Ac3Delivery : public ::testing::TestWithParam<SwapCase> {};

TEST_P(Ac3Delivery, BytesOfEveryWordAreSwapped) {
    const SwapCase& c = GetParam();
    rmhost::MemorySource source(BuildFile({Ac3Stream(1)}, {{{.stream = 1, .time_ms = 40, .payload = c.payload}}}));
    PluginSession session(source);
    Unit unit;
    ASSERT_TRUE(session.Next(unit));
    EXPECT_EQ(unit.bytes, c.delivered);
    EXPECT_EQ(unit.data_size2, c.delivered.size());
    EXPECT_EQ(unit.fourcc, Fcc("AC3 "));
    EXPECT_EQ(unit.stream_kind, kAudioKind);
    EXPECT_EQ(unit.stream_number, 1u);
    EXPECT_FALSE(session.Next(unit));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ac3Delivery,
    ::testing::Values(SwapCase{"four", {0x00, 0x01, 0x02, 0x03}, {0x01, 0x00, 0x03, 0x02}},
                      SwapCase{"odd", {0x00, 0x01, 0x02, 0x03, 0x04}, {0x01, 0x00, 0x03, 0x02, 0x04}},
                      SwapCase{"one", {0xAA}, {0xAA}}, SwapCase{"empty", {}, {}},
                      // Past eight bytes, with an odd one at the end.
                      SwapCase{"eleven",
                               {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A},
                               {0x01, 0x00, 0x03, 0x02, 0x05, 0x04, 0x07, 0x06, 0x09, 0x08, 0x0A}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PassThrough, PacketsOfOtherCodecsAreDeliveredAsRead) {
    const Bytes payload = Seq(700, 3);
    rmhost::MemorySource source(
        BuildIndexedFile({CookStream(2)},
                         {{{.stream = 2, .time_ms = 1234, .flags = rmtest::kKeyframe, .payload = payload},
                           {.stream = 2, .time_ms = 1300}}},
                         2));
    PluginSession session(source);
    const auto units = session.ReadAll();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, payload);
    EXPECT_EQ(units[0].fourcc, Fcc("COOK"));
    EXPECT_EQ(units[0].stream_kind, kAudioKind);
    EXPECT_EQ(units[0].stream_number, 2u);
    EXPECT_EQ(units[0].time1, Ms(1234));
    EXPECT_EQ(units[0].time2, Ms(1234));
    EXPECT_EQ(units[0].keyframe, 1u);
    EXPECT_EQ(units[0].data_size2, 700u);
    // An empty payload is still one unit.
    EXPECT_TRUE(units[1].bytes.empty());
    EXPECT_EQ(units[1].data_size2, 0u);
    EXPECT_EQ(units[1].time1, Ms(1300));
}

TEST(PassThrough, KeyframeIsBitTwoOfTheFlagsOnly) {
    const uint8_t flags[] = {0x00, 0x01, 0x02, 0x03, 0xFD, 0xFE, 0xFF};
    std::vector<Packet> packets;
    for (const uint8_t f : flags) packets.push_back({.stream = 0, .time_ms = 10, .flags = f, .payload = {f}});
    const auto units = ReadFile(BuildFile({CookStream(0)}, {packets}));
    ASSERT_EQ(units.size(), std::size(flags));
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].keyframe, (flags[i] & 0x02) != 0 ? 1u : 0u) << "flags " << int{flags[i]};
    }
}

// Every branch writes the same fields: reserved2 becomes 0, the second copies match, and
// the two reserved words the plug-in never touches keep what the host left there.
TEST(PacketRecord, EveryBranchFillsTheSameFields) {
    const Bytes file = BuildIndexedFile(
        {CookStream(0), Ac3Stream(1), VideoStream(2), AacStream(3)},
        {{{.stream = 0, .time_ms = 100, .payload = {1, 2, 3}},
          {.stream = 1, .time_ms = 200, .payload = {1, 2}},
          {.stream = 2, .time_ms = 300, .flags = rmtest::kKeyframe, .payload = rmtest::RvWholeFrame({7, 7})},
          {.stream = 3, .time_ms = 400, .payload = AacPayload({{5, 5, 5}})}}},
        2);
    rmhost::MemorySource source(file);
    PluginSession session(source);
    HostPacket packet(session.handle());
    const uint32_t fourccs[] = {Fcc("COOK"), Fcc("AC3 "), Fcc("RV30"), Fcc("RAAC")};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        packet.record.reserved1 = 0x11111111;
        packet.record.reserved2 = 0x22222222;
        packet.record.reserved3 = 0x33333333;
        packet.record.data_size2 = 0x44444444;
        ASSERT_EQ(packet.Read(0), 1);
        EXPECT_EQ(packet.record.stream_number, i);
        EXPECT_EQ(packet.record.fourcc, fourccs[i]);
        EXPECT_EQ(packet.record.stream_kind, i == 2 ? kVideoKind : kAudioKind);
        EXPECT_EQ(packet.record.time1, Ms(100 * (i + 1)));
        EXPECT_EQ(packet.record.time2, packet.record.time1);
        EXPECT_EQ(packet.record.data_size2, packet.record.data_size);
        EXPECT_EQ(packet.record.reserved2, 0u);
        EXPECT_EQ(packet.record.reserved1, 0x11111111u);
        EXPECT_EQ(packet.record.reserved3, 0x33333333u);
    }
    EXPECT_EQ(packet.Read(0), 0);
}

TEST(ReadPacket, NullPacketRecordReadsNothing) {
    rmhost::RecordingSource source(BuildIndexedFile(
        {CookStream(0)}, {{{.stream = 0, .time_ms = 5, .flags = rmtest::kKeyframe, .payload = {9}}}}, 0));
    PluginSession session(source);
    const size_t calls = source.calls().size();
    EXPECT_EQ(rmtest::PluginTable().read_packet(session.handle(), nullptr, 0), 0);
    EXPECT_EQ(rmtest::PluginTable().read_packet(session.handle(), nullptr, 1), 0);
    EXPECT_EQ(source.calls().size(), calls);
    Unit unit;
    ASSERT_TRUE(session.Next(unit));  // the cursor did not move
    EXPECT_EQ(unit.bytes, Bytes{9});
}

// Two AAC streams: the first unit of each packet goes out at once, the rest wait in the
// stream's queue. Mode 1 leaves the other stream's queue alone; mode 0 then empties the
// queues in the order they were created before reading on.
TEST(QueueOrder, ModeZeroServesTheEarlierQueueFirstAndModeOneOnlyItsStream) {
    const Bytes file = BuildFile({AacStream(1), AacStream(2)},
                                 {{{.stream = 1, .time_ms = 0, .payload = AacPayload({{0xA0}, {0xA1}, {0xA2}})},
                                   {.stream = 2, .time_ms = 0, .payload = AacPayload({{0xB0}, {0xB1}, {0xB2}})},
                                   {.stream = 1, .time_ms = 100, .payload = AacPayload({{0xA3}})},
                                   {.stream = 2, .time_ms = 200, .payload = AacPayload({{0xB3}})}}});
    rmhost::MemorySource source(file);
    PluginSession session(source);
    HostPacket packet(session.handle());

    ASSERT_EQ(packet.Read(0), 1);
    EXPECT_EQ(packet.bytes(), Bytes{0xA0});
    EXPECT_EQ(packet.record.stream_number, 1u);

    // Mode 1: the stream number is input, and neither kind nor FourCC is written.
    packet.record.stream_number = 2;
    packet.record.stream_kind = 0xDEAD;
    packet.record.fourcc = 0xBEEF;
    ASSERT_EQ(packet.Read(1), 1);
    EXPECT_EQ(packet.bytes(), Bytes{0xB0});
    ASSERT_EQ(packet.Read(1), 1);
    EXPECT_EQ(packet.bytes(), Bytes{0xB1});
    EXPECT_EQ(packet.record.stream_number, 2u);
    EXPECT_EQ(packet.record.stream_kind, 0xDEADu);
    EXPECT_EQ(packet.record.fourcc, 0xBEEFu);

    // Mode 0: the queue of stream 1 was created first; a unit queued during mode 1 carries
    // its stream's identity.
    const std::vector<std::pair<uint8_t, uint32_t>> expected = {{0xA1, 1}, {0xA2, 1}, {0xB2, 2}, {0xA3, 1}, {0xB3, 2}};
    for (const auto& [byte, stream] : expected) {
        SCOPED_TRACE(int{byte});
        ASSERT_EQ(packet.Read(0), 1);
        EXPECT_EQ(packet.bytes(), Bytes{byte});
        EXPECT_EQ(packet.record.stream_number, stream);
        EXPECT_EQ(packet.record.stream_kind, kAudioKind);
        EXPECT_EQ(packet.record.fourcc, Fcc("RAAC"));
    }
    EXPECT_EQ(packet.Read(0), 0);
}

TEST(StreamMode, PacketsOfOtherStreamsAreReadPastAndLost) {
    const Bytes file = BuildFile({CookStream(0), CookStream(1)}, {{{.stream = 0, .time_ms = 0, .payload = {0}},
                                                                   {.stream = 1, .time_ms = 0, .payload = {10}},
                                                                   {.stream = 0, .time_ms = 10, .payload = {1}},
                                                                   {.stream = 1, .time_ms = 10, .payload = {11}},
                                                                   {.stream = 0, .time_ms = 20, .payload = {2}}}});
    rmhost::MemorySource source(file);
    PluginSession session(source);
    Unit unit;
    ASSERT_TRUE(session.Next(unit, 1, 1));
    EXPECT_EQ(unit.bytes, Bytes{10});
    ASSERT_TRUE(session.Next(unit, 1, 1));
    EXPECT_EQ(unit.bytes, Bytes{11});
    // Stream 0's packet at 10 ms was passed over for good.
    ASSERT_TRUE(session.Next(unit, 0));
    EXPECT_EQ(unit.bytes, Bytes{2});
    EXPECT_FALSE(session.Next(unit, 0));

    // A stream that has no packets reads to the end.
    PluginSession other(source);
    EXPECT_FALSE(other.Next(unit, 1, 7));
    EXPECT_FALSE(other.Next(unit, 0));
}

TEST(StreamMode, FramesAndUnitsOfTheWantedStream) {
    const Bytes file =
        BuildFile({VideoStream(0), AacStream(1)},
                  {{{.stream = 0, .time_ms = 0, .flags = rmtest::kKeyframe, .payload = rmtest::RvWholeFrame({1, 2})},
                    {.stream = 1, .time_ms = 0, .payload = AacPayload({{5}, {6}})},
                    {.stream = 0, .time_ms = 40, .payload = rmtest::RvWholeFrame({3})}}});
    rmhost::MemorySource source(file);
    PluginSession session(source);
    const auto video = session.ReadAll(1, 0);
    EXPECT_EQ(Sizes(video), (std::vector<size_t>{11, 10}));
    EXPECT_EQ(Times(video), (std::vector<int64_t>{0, Ms(40)}));

    rmhost::MemorySource again(file);
    PluginSession audio_session(again);
    const auto audio = audio_session.ReadAll(1, 1);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].bytes, Bytes{5});
    EXPECT_EQ(audio[1].bytes, Bytes{6});
}

// Frames queued while one stream was wanted go out in mode 0 with their stream's identity.
TEST(StreamMode, FramesQueuedForOneStreamCarryItsIdentity) {
    const Bytes file =
        BuildFile({CookStream(1), VideoStream(4)},
                  {{{.stream = 4,
                     .time_ms = 0,
                     .flags = rmtest::kKeyframe,
                     .payload = rmtest::Cat({rmtest::RvFrameSlice(1, 0, {1}), rmtest::RvFrameSlice(1, 40, {2}),
                                             rmtest::RvFrameSlice(1, 80, {3})})},
                    {.stream = 1, .time_ms = 100, .payload = {9}}}});
    rmhost::MemorySource source(file);
    PluginSession session(source);
    HostPacket packet(session.handle());
    packet.record.stream_number = 4;
    ASSERT_EQ(packet.Read(1), 1);
    EXPECT_EQ(packet.record.stream_kind, 0u);
    for (const int64_t time : {Ms(40), Ms(80)}) {
        packet.record.stream_number = 1;
        ASSERT_EQ(packet.Read(0), 1);
        EXPECT_EQ(packet.record.time1, time);
        EXPECT_EQ(packet.record.stream_number, 4u);
        EXPECT_EQ(packet.record.stream_kind, kVideoKind);
        EXPECT_EQ(packet.record.fourcc, Fcc("RV30"));
    }
    ASSERT_EQ(packet.Read(0), 1);
    EXPECT_EQ(packet.record.stream_number, 1u);
}

TEST(UndescribedStreams, PacketsAreCountedAgainstTheChunkAndSkipped) {
    RmWriter w = Header({CookStream(0), MediaProperties{.stream = 5, .mime = "logical-fileinfo"}});
    // Chunk 1 counts three packets; a fourth sits behind them and must not be read.
    w.Data({{.stream = 7, .time_ms = 0, .payload = {70}},
            {.stream = 0, .time_ms = 10, .payload = {1}},
            {.stream = 5, .time_ms = 20, .payload = {50}},
            {.stream = 0, .time_ms = 99, .payload = {99}}},
           {.num_packets = 3});
    w.Data({{.stream = 0, .time_ms = 30, .payload = {3}}});
    rmhost::MemorySource source(w.Buffer());
    PluginSession session(source);
    const auto units = session.ReadAll();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, Bytes{1});
    EXPECT_EQ(units[1].bytes, Bytes{3});

    PluginSession wanted(source);
    Unit unit;
    EXPECT_FALSE(wanted.Next(unit, 1, 7));
}

TEST(DataChunks, ChunksOfZeroPacketsArePassedOverAndEachChunkStartsAtItsFirstPacket) {
    RmWriter w = Header({CookStream(0)});
    w.Data({{.stream = 0, .time_ms = 0, .payload = {0}}, {.stream = 0, .time_ms = 1, .payload = {0xEE}}},
           {.num_packets = 1});
    w.Data({{.stream = 0, .time_ms = 2, .payload = {0xEE}}}, {.num_packets = 0});
    w.Data({{.stream = 0, .time_ms = 3, .payload = {1}}, {.stream = 0, .time_ms = 4, .payload = {2}}});
    w.Data({}, {.num_packets = 0});
    w.Data({{.stream = 0, .time_ms = 5, .payload = {3}}});
    const auto units = ReadFile(w.Buffer());
    ASSERT_EQ(units.size(), 4u);
    for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i].bytes, Bytes{static_cast<uint8_t>(i)});
}

TEST(DataChunks, AFirstChunkOfZeroPacketsAmongSeveralIsPassedOver) {
    RmWriter w = Header({CookStream(0)});
    w.Data({{.stream = 0, .time_ms = 0, .payload = {0xEE}}}, {.num_packets = 0});
    w.Data({{.stream = 0, .time_ms = 3, .payload = {1}}});
    const auto units = ReadFile(w.Buffer());
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, Bytes{1});
}

TEST(DataChunks, TheOnlyChunkWithZeroPacketsIsReadUntilAReadFails) {
    RmWriter w = Header({CookStream(0)});
    w.Data({{.stream = 0, .time_ms = 0, .payload = {1}},
            {.stream = 0, .time_ms = 1, .payload = {2}},
            {.stream = 0, .time_ms = 2, .payload = {3}}},
           {.num_packets = 0});
    rmhost::MemorySource source(w.Buffer());
    PluginSession session(source);
    EXPECT_EQ(session.ReadAll().size(), 3u);
    Unit unit;
    EXPECT_FALSE(session.Next(unit));
}

TEST(DataChunks, NoDataChunkMeansNoUnits) {
    rmhost::MemorySource source(Header({CookStream(0)}).Buffer());
    PluginSession session(source);
    Unit unit;
    EXPECT_FALSE(session.Next(unit));
    EXPECT_FALSE(session.Next(unit, 1, 0));
}

TEST(DataChunks, AReadFailureEndsTheCallAndTheEndStaysTheEnd) {
    RmWriter w = Header({CookStream(0)});
    w.Data({{.stream = 0, .time_ms = 0, .payload = {1}}, {.stream = 0, .time_ms = 10, .payload = Fill(100, 2)}});
    w.Truncate(w.Pos() - 50);  // inside the second payload
    rmhost::MemorySource source(w.Buffer());
    PluginSession session(source);
    Unit unit;
    ASSERT_TRUE(session.Next(unit));
    EXPECT_EQ(unit.bytes, Bytes{1});
    EXPECT_FALSE(session.Next(unit));
    EXPECT_FALSE(session.Next(unit));

    // A header of an unknown version ends the data the same way.
    RmWriter bad = Header({CookStream(0)});
    bad.Data({{.stream = 0, .time_ms = 0, .payload = {1}}, {.version = 2, .stream = 0, .time_ms = 10, .payload = {2}}});
    rmhost::MemorySource bad_source(bad.Buffer());
    PluginSession bad_session(bad_source);
    ASSERT_TRUE(bad_session.Next(unit));
    EXPECT_FALSE(bad_session.Next(unit));
}

TEST(DataChunks, PacketVersionOneIsRead) {
    const auto units =
        ReadFile(BuildFile({CookStream(0)}, {{{.version = 1, .stream = 0, .time_ms = 3, .payload = {4}}}}));
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].bytes, Bytes{4});
}

// Times less the start time that the index scan measured: packets from 5,000 ms on give
// a start time of 50,000,000.
TEST(Times, StartTimeIsSubtractedFromEveryBranch) {
    const Bytes file =
        BuildFile({VideoStream(0), AacStream(1), Ac3Stream(2)},
                  {{{.stream = 0, .time_ms = 5000, .flags = rmtest::kKeyframe, .payload = rmtest::RvWholeFrame({1})},
                    {.stream = 1, .time_ms = 5100, .payload = AacPayload({{1}, {2}})},
                    {.stream = 2, .time_ms = 5200, .payload = {1, 2}},
                    {.stream = 0, .time_ms = 7000, .payload = rmtest::RvWholeFrame({2})}}});
    const auto units = ReadFile(file);
    EXPECT_EQ(Times(units), (std::vector<int64_t>{0, Ms(100), Ms(100) + 232199, Ms(200), Ms(2000)}));
}

// The scan missed the first chunk (its first host read failed while the file was being
// opened), so that chunk's packet lies before the measured start time and goes out with a
// negative time.
TEST(Times, APacketBeforeTheStartTimeHasANegativeTime) {
    RmWriter w = Header({CookStream(0)});
    w.Data({{.stream = 0, .time_ms = 1000, .payload = Fill(3000, 1)}});
    const uint32_t first_packet = w.OffsetOf("DATA", 0) + 18;
    w.Data({{.stream = 0, .time_ms = 5000, .payload = {2}}, {.stream = 0, .time_ms = 9000, .payload = {3}}});

    rmhost::RecordingSource clean(w.Buffer());
    { PluginSession probe_calls(clean); }
    size_t scan_read = SIZE_MAX;
    for (size_t i = 0; i < clean.calls().size(); ++i) {
        const rmhost::HostCall& call = clean.calls()[i];
        if (call.kind == rmhost::HostCallKind::Read && call.position == first_packet) {
            scan_read = i;
            break;
        }
    }
    ASSERT_NE(scan_read, SIZE_MAX) << "the scan reads the first chunk through the host";

    rmhost::RecordingSource source(w.Buffer());
    source.InjectFault(scan_read, rmhost::Fault::EmptyRead);
    PluginSession session(source);
    const auto units = session.ReadAll();
    EXPECT_EQ(Times(units), (std::vector<int64_t>{-Ms(4000), 0, Ms(4000)}));
}

// A frame spread over the host's buffer limit is dropped without a byte written past the
// buffer, and reading goes on with the next unit. The session's buffer is exactly as large
// as the demuxer asked, so a sanitizer build sees any write past it.
TEST(Bounds, UnitsFitTheBufferTheDemuxerAskedFor) {
    const uint32_t hint = 0x100000;
    const Bytes file = BuildIndexedFile(
        {VideoStream(0)},
        {{{.stream = 0,
           .time_ms = 0,
           .flags = rmtest::kKeyframe,
           .payload = rmtest::RvPartSlice(hint - 9, hint - 9 - 4, {1, 2, 3, 4})},
          {.stream = 0, .time_ms = 40, .payload = rmtest::RvPartSlice(hint - 8, hint - 8 - 4, {5, 6, 7, 8})},
          {.stream = 0, .time_ms = 80, .payload = rmtest::RvWholeFrame({9})}}},
        0);
    rmhost::MemorySource source(file);
    PluginSession session(source);
    ASSERT_EQ(session.max_packet_size(), hint);
    const auto units = session.ReadAll();
    EXPECT_EQ(Sizes(units), (std::vector<size_t>{hint, 10}));
    EXPECT_EQ(Times(units), (std::vector<int64_t>{0, Ms(80)}));

    // The same with a guard behind the buffer, for builds without a sanitizer.
    rmhost::MemorySource guarded_source(file);
    PluginSession guarded(guarded_source);
    std::vector<uint8_t> buffer(hint + 4096, 0xEE);
    DemuxPacket packet{};
    packet.data = buffer.data();
    std::vector<uint32_t> sizes;
    while (rmtest::PluginTable().read_packet(guarded.handle(), &packet, 0) == 1) sizes.push_back(packet.data_size);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{hint, 10}));
    EXPECT_EQ(std::count(buffer.begin() + hint, buffer.end(), 0xEE), 4096);
}

}  // namespace
}  // namespace demuxtest
