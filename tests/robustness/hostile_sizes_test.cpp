// Hostile sizes: small files whose lengths and counts claim far more than they hold, over
// an honest host and over one that reports a huge file size. Each must be refused or cut
// down to what the file holds while the heap stays bounded; the bound is checked on every request the
// process makes (alloc_watch), and the peak is recorded as a test property.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "host/file_io.h"
#include "host/media_info.h"
#include "rm/realmedia_file.h"
#include "tests/robustness/alloc_watch.h"
#include "tests/robustness/fixtures.h"
#include "tests/robustness/host_path.h"
#include "tests/support/rm_writer.h"

namespace rmrobust {
namespace {

using rmtest::Bytes;
using rmtest::Cat;
using rmtest::kKeyframe;
using rmtest::Packet;
using rmtest::RmWriter;
using rmtest::Seq;

constexpr size_t kMiB = size_t{1} << 20;
constexpr const char* kVideoMime = "video/x-pn-realvideo";

// A host that reports a file of 1 TiB whatever it holds.
class OversizedSource : public rmhost::MemorySource {
public:
    using MemorySource::MemorySource;
    int64_t Size() override { return int64_t{1} << 40; }
};

rmtest::MediaProperties Rv40Stream(uint16_t stream = 0, uint32_t max_packet_size = 0) {
    return {.stream = stream,
            .max_packet_size = max_packet_size,
            .duration = 1000,
            .mime = kVideoMime,
            .type_specific = rmtest::RealVideoHeader({.fourcc = "RV40", .width = 320, .height = 240})};
}

struct Measured {
    PathOutcome outcome;
    AllocationStats stats;
};

Measured RunWatched(rmhost::IoSource& source) {
    Measured m;
    {
        AllocationWatch watch;
        m.outcome = RunHostPath(source);
        m.stats = watch.stats();
    }
    ::testing::Test::RecordProperty("largest_request", std::to_string(m.stats.largest_request));
    ::testing::Test::RecordProperty("peak_heap_growth", std::to_string(m.stats.peak_growth));
    EXPECT_EQ(MFILiveRecordCount(), 0);
    return m;
}

// The frame a whole-frame slice of `frame` becomes: a one-entry slice table, then the bytes.
Bytes OneSliceFrame(const Bytes& frame) { return Cat({{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, frame}); }

// ---- Lengths that claim 4 GiB ---------------------------------------------------------

// A stream header after the data that claims 4 GiB of type-specific data, padded so that
// a host which reports a huge size can deliver the first windows.
Bytes FileWithHugeTypeSpecific() {
    RmWriter w;
    w.Rmf().Prop({.num_streams = 2}).Mdpr(Rv40Stream());
    w.Data({{.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = rmtest::RvWholeFrame(Seq(50))},
            {.stream = 0, .time_ms = 40, .payload = rmtest::RvWholeFrame(Seq(30, 7))}});
    rmtest::MediaProperties huge = Rv40Stream(1);
    huge.type_specific = Seq(8);
    huge.type_specific_len = 0xFFFFFFFFu;
    w.Mdpr(huge).Chunk("JUNK", Seq(8192));
    return w.Buffer();
}

TEST(HostileSizes, TypeSpecificDataClaiming4GiBDropsOnlyThatStream) {
    const Bytes bytes = FileWithHugeTypeSpecific();
    for (const bool lying_host : {false, true}) {
        SCOPED_TRACE(lying_host ? "host reports 1 TiB" : "honest host");
        rmhost::MemorySource honest(bytes);
        OversizedSource oversized(bytes);
        rmhost::IoSource& source = lying_host ? static_cast<rmhost::IoSource&>(oversized) : honest;
        const Measured m = RunWatched(source);
        ASSERT_EQ(m.outcome.streams.size(), 1u);
        EXPECT_EQ(m.outcome.streams[0].number, 0u);
        ASSERT_EQ(m.outcome.all.size(), 2u);
        EXPECT_EQ(m.outcome.all[0].bytes, OneSliceFrame(Seq(50)));
        EXPECT_EQ(m.outcome.all[1].bytes, OneSliceFrame(Seq(30, 7)));
        EXPECT_LT(m.stats.largest_request, kMiB);
        EXPECT_LT(m.stats.peak_growth, 4 * kMiB);
    }
}

// ---- .SUB blocks of wrong lengths -------------------------------------------------------

std::vector<rmvb::SubEntry> SubEntriesOf(rmhost::IoSource& source, rmvb::Status& status, size_t& streams) {
    const HostIo io = source.io();
    rmvb::CRealMediaFile file(&io, status);
    streams = file.streams.size();
    return file.subentries;
}

TEST(HostileSizes, SubEntriesOfWrongLengthsAreClippedToTheBlock) {
    struct Case {
        const char* name;
        Bytes block;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::string abcdef = "abcdef";
    const Bytes six(abcdef.begin(), abcdef.end());
    const Case cases[] = {
        {"beyond_the_block", rmtest::SubEntry("a", six, "4294967296"), {{"a", "abcdef"}}},
        {"saturating_digits", rmtest::SubEntry("a", six, "99999999999999999999999999"), {{"a", "abcdef"}}},
        {"negative",
         Cat({rmtest::SubEntry("a", six, "-3"), rmtest::SubEntry("b", six)}),
         {{"a", std::string("abcdef") + "b" + '\0' + "6" + '\0' + "abcdef"}}},
        {"not_a_number",
         Cat({rmtest::SubEntry("a", six, "x9"), rmtest::SubEntry("b", {})}),
         {{"a", ""}, {"abcdefb", ""}}},
        {"shorter_than_said",
         Cat({rmtest::SubEntry("a", Seq(2, 'p'), "1"), rmtest::SubEntry("b", six, "2")}),
         {{"a", "p"}, {"qb", "ab"}, {"cdef", ""}}},
        {"no_terminators", {'n', 'a', 'm', 'e'}, {{"name", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RmWriter w;
        w.Rmf().Sub(c.block).Mdpr(Rv40Stream());
        rmhost::MemorySource source(w.Buffer());
        rmvb::Status status = rmvb::Status::kOk;
        size_t streams = 0;
        const std::vector<rmvb::SubEntry> got = SubEntriesOf(source, status, streams);
        EXPECT_EQ(status, rmvb::Status::kOk);
        EXPECT_EQ(streams, 1u) << "the walk goes on after the block";
        ASSERT_EQ(got.size(), c.entries.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.entries[i].first) << i;
            EXPECT_EQ(got[i].data, c.entries[i].second) << i;
        }
    }
}

TEST(HostileSizes, SubBlockClaiming4GiBIsNotRead) {
    RmWriter w;
    w.Rmf().Mdpr(Rv40Stream()).Sub(rmtest::SubEntry("a", Seq(4)), {.size = 0xFFFFFFF0u}).Append(Seq(8192));
    for (const bool lying_host : {false, true}) {
        SCOPED_TRACE(lying_host ? "host reports 1 TiB" : "honest host");
        rmhost::MemorySource honest(w.Buffer());
        OversizedSource oversized(w.Buffer());
        rmhost::IoSource& source = lying_host ? static_cast<rmhost::IoSource&>(oversized) : honest;
        AllocationWatch watch;
        rmvb::Status status = rmvb::Status::kFormatError;  // until the walk sets it
        size_t streams = 0;
        const std::vector<rmvb::SubEntry> got = SubEntriesOf(source, status, streams);
        EXPECT_FALSE(rmvb::IsError(status));
        EXPECT_EQ(streams, 1u) << "records before the block stay";
        EXPECT_TRUE(got.empty());
        EXPECT_LT(watch.stats().largest_request, kMiB);
        RecordProperty(lying_host ? "largest_request_lying" : "largest_request",
                       std::to_string(watch.stats().largest_request));
    }
}

// ---- Frames of 2^30 bytes ---------------------------------------------------------------

TEST(HostileSizes, FramesClaimingAGibibyteAreDroppedAndReadingGoesOn) {
    constexpr uint32_t kGiBFrame = 0x3FFFFFFF;  // the largest 30-bit frame length
    RmWriter w;
    w.Rmf().Prop({.num_streams = 1}).Mdpr(Rv40Stream());
    w.Data({
        // A frame whose slices lie at both ends of a gibibyte.
        {.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = rmtest::RvPartSlice(kGiBFrame, 0, Seq(100))},
        {.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = rmtest::RvLastSlice(kGiBFrame, 100, Seq(100))},
        {.stream = 0, .time_ms = 40, .payload = rmtest::RvWholeFrame(Seq(50))},
        // A small frame with a slice placed a gibibyte into it.
        {.stream = 0, .time_ms = 80, .payload = rmtest::RvPartSlice(64, kGiBFrame - 16, Seq(10))},
        {.stream = 0, .time_ms = 120, .payload = rmtest::RvWholeFrame(Seq(20, 3))},
    });
    rmhost::MemorySource source(w.Buffer());
    const Measured m = RunWatched(source);
    ASSERT_EQ(m.outcome.all.size(), 2u);
    EXPECT_EQ(m.outcome.all[0].time1, 40 * 10000);
    EXPECT_EQ(m.outcome.all[0].bytes, OneSliceFrame(Seq(50)));
    EXPECT_EQ(m.outcome.all[1].time1, 120 * 10000);
    EXPECT_EQ(m.outcome.all[1].bytes, OneSliceFrame(Seq(20, 3)));
    EXPECT_LT(m.stats.largest_request, 2 * kMiB);
    EXPECT_LT(m.stats.peak_growth, 8 * kMiB);
}

TEST(HostileSizes, FarSlicesInManyVideoStreamsHoldBoundedMemory) {
    // 40 video streams, a 2 MiB packet buffer, and in each stream one byte placed 1.5 MiB
    // into a frame that never completes: the frame images must not take 40 x 1.5 MiB.
    constexpr uint16_t kStreams = 40;
    constexpr uint32_t kFar = 3u << 19;
    RmWriter w;
    w.Rmf().Prop({.num_streams = kStreams});
    for (uint16_t i = 0; i < kStreams; ++i) w.Mdpr(Rv40Stream(i, 0x20000));
    std::vector<Packet> packets;
    for (uint16_t i = 0; i < kStreams; ++i) {
        packets.push_back({.stream = i, .time_ms = 0, .payload = rmtest::RvPartSlice(0x3FFFFFFF, kFar, {0x55})});
    }
    // Then a small whole frame in the first stream, which still arrives.
    packets.push_back({.stream = 0, .time_ms = 40, .payload = rmtest::RvWholeFrame(Seq(30))});
    w.Data(packets);
    rmhost::MemorySource source(w.Buffer());
    const Measured m = RunWatched(source);
    EXPECT_EQ(m.outcome.max_packet_size, 0x200000u);
    ASSERT_FALSE(m.outcome.all.empty());
    EXPECT_EQ(m.outcome.all.back().bytes, OneSliceFrame(Seq(30)));
    // Without a bound the images alone take 60 MiB; the delivered units kept by this test
    // account for most of what remains.
    EXPECT_LT(m.stats.peak_growth, 32 * kMiB);
}

// ---- A huge max_packet_size -------------------------------------------------------------

TEST(HostileSizes, HugeMaxPacketSizeAsksTheHostForAtMostTheCap) {
    for (const uint32_t claimed : {0xFFFFFFFFu, 0x0FFFFFFFu, 0x00400000u}) {
        SCOPED_TRACE("max_packet_size " + std::to_string(claimed));
        RmWriter w;
        w.Rmf().Prop({.max_packet_size = claimed, .num_streams = 1}).Mdpr(Rv40Stream(0, claimed));
        w.Data({{.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = rmtest::RvWholeFrame(Seq(40))},
                {.stream = 0, .time_ms = 40, .payload = rmtest::RvPartSlice(0x3FFFFFFF, 0, Seq(40))},
                {.stream = 0, .time_ms = 80, .payload = rmtest::RvWholeFrame(Seq(40, 1))}});
        rmhost::MemorySource source(w.Buffer());
        const Measured m = RunWatched(source);
        EXPECT_LE(m.outcome.max_packet_size, rmvb::kMaxPacketSizeCap);
        EXPECT_GE(m.outcome.max_packet_size, 0x100000u);
        // The unfinished gibibyte frame fits this host's buffer with what it holds: 40 bytes.
        ASSERT_EQ(m.outcome.all.size(), 3u);
        EXPECT_EQ(m.outcome.all[0].bytes, OneSliceFrame(Seq(40)));
        EXPECT_EQ(m.outcome.all[1].bytes, OneSliceFrame(Seq(40)));
        EXPECT_EQ(m.outcome.all[2].bytes, OneSliceFrame(Seq(40, 1)));
        // The host's buffer is its own; the demuxer keeps nothing of that size.
        EXPECT_LT(m.stats.largest_request, 2 * kMiB);
    }
}

// ---- A frame of 65,535 slices -----------------------------------------------------------

TEST(HostileSizes, FrameOf65535SlicesIsAssembledWhole) {
    constexpr uint32_t kSlices = 65535;
    std::vector<Packet> packets;
    for (uint32_t k = 0; k + 1 < kSlices; ++k) {
        packets.push_back({.stream = 0,
                           .time_ms = 0,
                           .flags = kKeyframe,
                           .payload = rmtest::RvPartSlice(kSlices, k, {static_cast<uint8_t>(k)})});
    }
    packets.push_back({.stream = 0,
                       .time_ms = 0,
                       .flags = kKeyframe,
                       .payload = rmtest::RvLastSlice(kSlices, 1, {static_cast<uint8_t>(kSlices - 1)})});
    RmWriter w;
    w.Rmf().Prop({.num_streams = 1}).Mdpr(Rv40Stream());
    w.Data(packets);
    rmhost::MemorySource source(w.Buffer());
    const Measured m = RunWatched(source);

    ASSERT_EQ(m.outcome.all.size(), 1u);
    const Bytes& frame = m.outcome.all[0].bytes;
    ASSERT_EQ(frame.size(), 1 + 8 * size_t{kSlices} + kSlices);
    EXPECT_EQ(frame[0], static_cast<uint8_t>((kSlices - 1) & 0xFF));
    bool table_ok = true;
    bool bytes_ok = true;
    for (uint32_t k = 0; k < kSlices; ++k) {
        const uint8_t* entry = frame.data() + 1 + 8 * size_t{k};
        const uint32_t one = entry[0] | (entry[1] << 8) | (entry[2] << 16) | (uint32_t{entry[3]} << 24);
        const uint32_t offset = entry[4] | (entry[5] << 8) | (entry[6] << 16) | (uint32_t{entry[7]} << 24);
        table_ok = table_ok && one == 1 && offset == k;
        bytes_ok = bytes_ok && frame[1 + 8 * size_t{kSlices} + k] == static_cast<uint8_t>(k);
    }
    EXPECT_TRUE(table_ok);
    EXPECT_TRUE(bytes_ok);
    EXPECT_LT(m.stats.largest_request, 4 * kMiB);
    EXPECT_LT(m.stats.peak_growth, 16 * kMiB);
}

// ---- Data chunks that each start a picture-size probe ---------------------------------

TEST(HostileSizes, ManyDataChunksAndStreamsProbeWithinBoundedWork) {
    // 50 RV40 streams that never get a keyframe, and 2000 data chunk headers each hidden
    // in the payload of a packet that the chunk walk reads as a 12-byte chunk.
    constexpr int kStreams = 50;
    constexpr int kChunks = 2000;
    RmWriter w;
    w.Rmf().Prop({.num_streams = kStreams});
    for (int i = 0; i < kStreams; ++i) w.Mdpr(Rv40Stream(static_cast<uint16_t>(i)));
    const Bytes data_header = rmtest::ChunkBytes("DATA", Cat({rmtest::Be32(0), rmtest::Be32(0)}));
    w.Append(data_header);
    for (int i = 0; i < kChunks; ++i) {
        w.Append(rmtest::PacketBytes({.stream = 0, .time_ms = (12u << 16) | 1u, .payload = data_header}));
    }
    rmhost::RecordingSource source(w.Buffer());
    {
        GuardedHost host(source);
        EXPECT_EQ(StreamsOf(host.description()).size(), static_cast<size_t>(kStreams));
    }
    // Unbounded, each chunk's probe re-reads the rest of the file once per stream: about
    // three million host calls; the probe budget leaves a few thousand.
    EXPECT_LT(source.calls().size(), 300000u);
    RecordProperty("host_calls", static_cast<int>(source.calls().size()));
    EXPECT_EQ(MFILiveRecordCount(), 0);
}

// ---- An index whose every entry sends the seek on a long fruitless scan -------------------

TEST(HostileSizes, SeekOverAnIndexOfFruitlessEntriesStaysBounded) {
    // 30000 packets of the main stream at time 0, none a keyframe, and 30000 index
    // entries all naming the first of them: each entry's forward scan reads every packet.
    constexpr uint32_t kPackets = 30000;
    constexpr uint32_t kEntries = 30000;
    RmWriter w;
    w.Rmf().Prop({.duration = 1000, .num_streams = 1}).Mdpr(Rv40Stream());
    w.Data(std::vector<Packet>(kPackets, Packet{.stream = 0, .payload = rmtest::RvWholeFrame(Seq(4))}));
    const uint32_t first = w.Packets().front().offset;
    w.Indx({.stream = 0, .records = std::vector<rmtest::IndexRecord>(kEntries, {.offset = first})});
    rmhost::RecordingSource source(w.Buffer());
    GuardedHost host(source);
    const size_t before = source.calls().size();
    EXPECT_EQ(host.Seek(500 * 10000, -1), 0) << "no keyframe: the first entry's time";
    // Unbounded, the seek makes about five million host calls.
    EXPECT_LT(source.calls().size() - before, 100000u);
    RecordProperty("seek_host_calls", static_cast<int>(source.calls().size() - before));
    // Reading starts at the beginning.
    rmtest::Unit unit;
    ASSERT_TRUE(host.Next(unit));
    EXPECT_EQ(unit.time1, 0);
}

TEST(HostileSizes, SeekOverAnIndexIntoDamageStaysBounded) {
    // One keyframe, then 600 KB of damage in the same chunk, and 30000 index entries that all
    // send the seek's scan into the damage: each scan searches it to the chunk's end.
    constexpr uint32_t kEntries = 30000;
    RmWriter w;
    w.Rmf().Prop({.duration = 1000, .num_streams = 1}).Mdpr(Rv40Stream());
    const Bytes first = rmtest::PacketBytes({.stream = 0, .flags = kKeyframe, .payload = rmtest::RvWholeFrame(Seq(4))});
    const Bytes damage = rmtest::Fill(600000, 0xAB);
    w.Data({}, {.num_packets = 1000}, {.size = static_cast<uint32_t>(18 + first.size() + damage.size())});
    const uint32_t at = w.Pos();
    w.Append(first).Append(damage);
    w.Indx({.stream = 0,
            .records = std::vector<rmtest::IndexRecord>(
                kEntries, {.time_ms = 10, .offset = at + static_cast<uint32_t>(first.size())})});
    rmhost::RecordingSource source(w.Buffer());
    GuardedHost host(source);
    const size_t before = source.calls().size();
    host.Seek(500 * 10000, 0);
    // Unbounded, the seek reads the damage once per entry: 9 million host reads.
    EXPECT_LT(source.calls().size() - before, 100000u);
    RecordProperty("seek_host_calls", static_cast<int>(source.calls().size() - before));
}

// ---- A million index records ------------------------------------------------------------

TEST(HostileSizes, IndexClaimingAMillionRecordsReadsWhatIsThere) {
    RmWriter w;
    w.Rmf().Prop({.duration = 3000, .num_streams = 1}).Mdpr(Rv40Stream());
    std::vector<Packet> packets;
    for (uint32_t i = 0; i < 4; ++i) {
        packets.push_back({.stream = 0,
                           .time_ms = 1000 * i,
                           .flags = kKeyframe,
                           .payload = rmtest::RvWholeFrame(Seq(20, static_cast<uint8_t>(i)))});
    }
    w.Data(packets);
    w.Indx({.num_indices = 1000000, .stream = 0, .records = w.KeyframeRecords(0)});
    rmhost::MemorySource source(w.Buffer());
    const HostIo io = source.io();
    rmvb::Status status = rmvb::Status::kOk;
    const rmvb::CRealMediaFile file(&io, status);
    EXPECT_FALSE(rmvb::IsError(status));
    EXPECT_EQ(file.index_entries.size(), 4u);

    const Measured m = RunWatched(source);
    EXPECT_EQ(m.outcome.all.size(), 4u);
    EXPECT_EQ(m.outcome.seek_results[0], 1000 * 10000) << "half of the 3 s duration lands on the 1 s keyframe";
    EXPECT_LT(m.stats.largest_request, kMiB);
}

TEST(HostileSizes, MillionRecordIndexStaysLinear) {
    constexpr uint32_t kRecords = 1000000;
    constexpr uint32_t kKeyframes = 1000;
    RmWriter w;
    w.Rmf().Prop({.duration = 999000, .num_streams = 1}).Mdpr(Rv40Stream());
    std::vector<Packet> packets;
    for (uint32_t i = 0; i < kKeyframes; ++i) {
        packets.push_back({.stream = 0,
                           .time_ms = 1000 * i,
                           .flags = kKeyframe,
                           .payload = rmtest::RvWholeFrame(Seq(8, static_cast<uint8_t>(i)))});
    }
    w.Data(packets);
    // One record per millisecond, each naming the keyframe at or before it.
    std::vector<rmtest::IndexRecord> records;
    records.reserve(kRecords);
    const auto& written = w.Packets();
    for (uint32_t r = 0; r < kRecords; ++r) {
        const uint32_t k = r / 1000;
        records.push_back({.time_ms = r, .offset = written[k].offset, .packet_count = k});
    }
    w.Indx({.stream = 0, .records = records});
    rmhost::MemorySource source(w.Buffer());
    const Measured m = RunWatched(source);
    EXPECT_EQ(m.outcome.all.size(), kKeyframes);
    // Half of the 999 s duration: the keyframe at 499 s.
    EXPECT_EQ(m.outcome.seek_results[0], int64_t{499} * 10000000);
    ASSERT_FALSE(m.outcome.after_seek[0].empty());
    EXPECT_EQ(m.outcome.after_seek[0][0].time1, int64_t{499} * 10000000);
    // The index itself is 12 MB in the model, once per open demuxer (probe, then create).
    EXPECT_LT(m.stats.peak_growth, 64 * kMiB);
}

// ---- Every hostile file under 1 MB, read to the end -------------------------------------

// A measurement, not a timed test: each file is probed, opened and read to the end through
// the function table into a buffer off the heap, and the time and the heap's peak growth
// are recorded (the heap is bounded; the time is only reported).
TEST(HostileSizes, EveryHostileFileUnderAMegabyteIsReadToTheEndInBoundedMemory) {
    std::vector<std::pair<std::string, Bytes>> files = {
        {"last_slices_of_64mib_frames", LastSlicesOfHugeFrames(1000000)},
        {"zero_tail", ZeroTail(1000000)},
        {"many_stream_headers", ManyStreamHeaders(1000000)},
    };
    const std::filesystem::path regressions = std::filesystem::path(RMVB_REPO_ROOT) / "fuzz/regressions/host_path";
    for (const auto& entry : std::filesystem::directory_iterator(regressions)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(entry.path().filename().string(),
                           Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    // As rmdemux does: thousands of stream headers need the host library's geometric growth.
    MFISetMoveOnEveryChange(0);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        ASSERT_LT(bytes.size(), 1000001u);
        rmhost::MemorySource source(bytes);
        uint64_t units = 0;
        uint64_t delivered = 0;
        AllocationStats stats;
        const auto start = std::chrono::steady_clock::now();
        {
            AllocationWatch watch;
            if (MediaFileInfo* probed = rmtest::PluginProbe()(source.io()); probed != nullptr) MFIRelease(probed);
            const DemuxFunctionTable& table = rmtest::PluginTable();
            void* handle = table.create(source.io(), 0x42564D52, 0, 0);
            ASSERT_NE(handle, nullptr);
            GuardedBuffer buffer(table.get_max_packet_size(handle));
            for (;;) {
                DemuxPacket packet{};
                packet.data = buffer.data();
                if (table.read_packet(handle, &packet, 0) == 0) break;
                ++units;
                delivered += packet.data_size;
            }
            table.destroy(handle);
            stats = watch.stats();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(stats.peak_growth, 150 * kMiB);
        EXPECT_EQ(MFILiveRecordCount(), 0);
        RecordProperty(name + "_seconds", std::to_string(seconds));
        RecordProperty(name + "_peak_heap_growth", std::to_string(stats.peak_growth));
        std::printf("hostile %-44s %8zu bytes  %7.3f s  peak heap %6.1f MiB  %llu units, %llu bytes\n", name.c_str(),
                    bytes.size(), seconds, static_cast<double>(stats.peak_growth) / kMiB,
                    static_cast<unsigned long long>(units), static_cast<unsigned long long>(delivered));
    }
    MFISetMoveOnEveryChange(1);
}

}  // namespace
}  // namespace rmrobust
