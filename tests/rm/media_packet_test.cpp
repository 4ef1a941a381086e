// ReadMediaPacket: packet headers, payloads read or stepped over.
#include "rm/media_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "io/results.h"
#include "tests/io/alloc_fault.h"
#include "tests/rm/parsed_file.h"
#include "tests/support/rm_writer.h"

namespace rmtest {
namespace {

using rmvb::MediaPacketHeader;
using rmvb::ReadMediaPacket;

// Parameterised cases print as their names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the case structs. The constraint admits only types with a name member; other types
// keep their usual printing.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// .RMF (18 bytes) and a DATA header (18 bytes) that declares exactly the bytes given, so
// that the header walk ends at the end of the file.
constexpr int64_t kFirstPacket = 36;

// The writer gets no packets of its own and the bytes are appended raw, so a test can place cut or
// malformed packets. The header announces one packet whatever the bytes hold; its size field
// covers its own 18 bytes plus those given.
Bytes WithPackets(const Bytes& packets) {
    RmWriter w;
    w.Rmf().Data({}, {.num_packets = 1}, {.size = static_cast<uint32_t>(18 + packets.size())}).Append(packets);
    return w.Buffer();
}

// Turns pairs of hex digits into bytes, with spaces allowed anywhere. Digits must be 0-9 or
// upper-case A-F, since nothing is checked, and a last digit without a partner is dropped. For
// "1A" the first digit sets high to 1 and the second pushes 1 * 16 + 10 = 26.
Bytes Hex(std::string_view text) {
    Bytes out;
    // -1 means that no first digit is waiting; zero would not do, as it is a valid digit.
    int high = -1;
    for (const char c : text) {
        if (c == ' ') continue;
        const int digit = c <= '9' ? c - '0' : c - 'A' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

// One packet and the full state expected after reading it. Fields that a failed read never reached
// are expected at their cleared values: 0, or 0xFFFF for the stream number.
struct PacketCase {
    const char* name;
    Bytes bytes;  // from the packet start to the end of the file
    // False asks for the payload to be stepped over, which must leave the payload array as it was.
    bool read_payload;
    rmvb::Status result;
    int64_t advance;  // GetPos() afterwards, from the packet start
    uint16_t length;
    uint16_t stream_number;
    uint32_t timestamp;
    uint8_t packet_group;
    uint32_t flags;
    Bytes payload;  // the payload array afterwards (it holds 9 9 9 before)
};

class ReadPacket : public testing::TestWithParam<PacketCase> {};

TEST_P(ReadPacket, HeaderPayloadAndPosition) {
    const PacketCase& c = GetParam();
    ParsedFile f(WithPackets(c.bytes));
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    // Opening the file has already walked its headers, so the position is set explicitly before
    // the read under test.
    f->Seek(kFirstPacket);
    MediaPacketHeader header;
    // Stale values that no failing case expects, so a field that is neither read nor cleared shows
    // up in the comparison.
    header.length = 77;
    header.timestamp = 77;
    header.flags = 77;
    // Three known bytes make it visible whether the call touched the payload array: they must
    // survive a skip and a failed header, and must be gone after a payload read.
    header.payload.SetCount(3);
    for (int i = 0; i < 3; ++i) header.payload.data()[i] = 9;

    EXPECT_EQ(ReadMediaPacket(f.file(), header, c.read_payload), c.result);
    EXPECT_EQ(f->GetPos() - kFirstPacket, c.advance);
    EXPECT_EQ(header.length, c.length);
    EXPECT_EQ(header.stream_number, c.stream_number);
    EXPECT_EQ(header.timestamp, c.timestamp);
    EXPECT_EQ(header.packet_group, c.packet_group);
    EXPECT_EQ(header.flags, c.flags);
    EXPECT_EQ(ArrayBytes(header.payload), c.payload);
    // Only a read with no payload bytes leaves the array empty, and then it must give its memory
    // back instead of just setting the count to zero.
    if (c.payload.empty()) {
        EXPECT_EQ(header.payload.capacity(), 0u);  // storage released
        EXPECT_EQ(header.payload.data(), nullptr);
    }
}

// Expected wherever the payload is skipped or the header read fails before the payload is reached.
const Bytes kUntouched{9, 9, 9};

// In "example" the length 0x001A is 26, which is the 12 header bytes plus 14 of payload, so the
// five bytes behind it stay unread. Lengths of 12 or less mean no payload and still advance by 12,
// never back into the header. A version above 1 stops after 2 bytes. A field cut by the end of the
// file still moves the position to that end, as in "cut_in_length" with 3. Skipping past the end
// succeeds and stops at the end, 15, while reading the same kind of packet fails.
INSTANTIATE_TEST_SUITE_P(
    Packets, ReadPacket,
    testing::Values(
        PacketCase{"example", Cat({Hex("0000 001A 0001 000003E8 00 02"), Seq(14, 0x30), Seq(5)}), true,
                   rmvb::Status::kOk, 26, 26, 1, 1000, 0, 2, Seq(14, 0x30)},
        PacketCase{"example_skipped", Cat({Hex("0000 001A 0001 000003E8 00 02"), Seq(14, 0x30), Seq(5)}), false,
                   rmvb::Status::kOk, 26, 26, 1, 1000, 0, 2, kUntouched},
        PacketCase{"group_and_flags_bytes",
                   Hex("0000 000C FFFE FFFFFFFF FF FF"),
                   true,
                   rmvb::Status::kOk,
                   12,
                   12,
                   0xFFFE,
                   0xFFFFFFFF,
                   0xFF,
                   0xFF,
                   {}},
        PacketCase{"length_12",
                   Cat({Hex("0000 000C 0003 00000001 07 02"), Seq(8)}),
                   true,
                   rmvb::Status::kOk,
                   12,
                   12,
                   3,
                   1,
                   7,
                   2,
                   {}},
        PacketCase{"length_5",
                   Cat({Hex("0000 0005 0003 00000001 00 00"), Seq(8)}),
                   true,
                   rmvb::Status::kOk,
                   12,
                   5,
                   3,
                   1,
                   0,
                   0,
                   {}},
        PacketCase{"length_0",
                   Cat({Hex("0000 0000 0003 00000001 00 00"), Seq(8)}),
                   true,
                   rmvb::Status::kOk,
                   12,
                   0,
                   3,
                   1,
                   0,
                   0,
                   {}},
        PacketCase{"length_5_skipped", Cat({Hex("0000 0005 0003 00000001 00 00"), Seq(8)}), false, rmvb::Status::kOk,
                   12, 5, 3, 1, 0, 0, kUntouched},
        PacketCase{"version_1", Cat({Hex("0001 0014 0002 00000064 01 00"), Seq(8, 0x80), Seq(4)}), true,
                   rmvb::Status::kOk, 20, 20, 2, 100, 1, 0, Seq(8, 0x80)},
        PacketCase{"version_2", Cat({Hex("0002 0014 0002 00000064 01 00"), Seq(8)}), true, rmvb::Status::kFormatError,
                   2, 0, 0xFFFF, 0, 0, 0, kUntouched},
        PacketCase{"version_FFFF", Cat({Hex("FFFF 0014 0002 00000064 01 00"), Seq(8)}), false,
                   rmvb::Status::kFormatError, 2, 0, 0xFFFF, 0, 0, 0, kUntouched},
        PacketCase{"at_the_end", {}, true, rmvb::Status::kReadFailed, 0, 0, 0xFFFF, 0, 0, 0, kUntouched},
        PacketCase{"one_byte_left", Hex("00"), true, rmvb::Status::kReadFailed, 1, 0, 0xFFFF, 0, 0, 0, kUntouched},
        // Fields read before a failure keep their values; the failing field and those after
        // it stay cleared.
        PacketCase{"cut_in_length", Hex("0000 12"), true, rmvb::Status::kReadFailed, 3, 0, 0xFFFF, 0, 0, 0, kUntouched},
        PacketCase{"cut_in_stream_number", Hex("0000 0020 12"), true, rmvb::Status::kReadFailed, 5, 0x20, 0xFFFF, 0, 0,
                   0, kUntouched},
        PacketCase{"cut_in_timestamp", Hex("0000 0020 0004 1234"), false, rmvb::Status::kReadFailed, 8, 0x20, 4, 0, 0,
                   0, kUntouched},
        PacketCase{"cut_before_flags", Hex("0000 0020 0004 12345678 05"), true, rmvb::Status::kReadFailed, 11, 0x20, 4,
                   0x12345678, 5, 0, kUntouched},
        // The payload read runs past the end: the bytes up to the end are there.
        PacketCase{"payload_past_the_end", Cat({Hex("0000 0014 0001 00000002 00 02"), Bytes{1, 2, 3}}), true,
                   rmvb::Status::kReadFailed, 15, 20, 1, 2, 0, 2, Bytes{1, 2, 3, 0, 0, 0, 0, 0}},
        PacketCase{"skip_past_the_end", Cat({Hex("0000 FFFF 0001 00000002 00 02"), Bytes{1, 2, 3}}), false,
                   rmvb::Status::kOk, 15, 0xFFFF, 1, 2, 0, 2, kUntouched}),
    [](const testing::TestParamInfo<PacketCase>& info) { return std::string(info.param.name); });

TEST(ReadPacket, SkippingMakesNoHostCall) {
    // The first payload is far larger than the 2048-byte window, so its end cannot already be
    // buffered. A skip that read through it would have to call the host.
    std::vector<Packet> packets = {{.stream = 0, .payload = Seq(60000)},
                                   {.stream = 1, .time_ms = 5, .payload = Seq(3)}};
    RmWriter w;
    w.Rmf().Data(packets);
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    f->Seek(f->data_chunks.at(0).position);
    MediaPacketHeader header;
    // The call log also holds what opening the file did, so only its growth from here on counts.
    const std::size_t before = f.host().calls().size();
    ASSERT_EQ(ReadMediaPacket(f.file(), header, false), rmvb::Status::kOk);
    EXPECT_EQ(f.host().calls().size(), before);  // the header came from the window
    // The skip has to land exactly on the second packet's header, which the next read then
    // confirms by its stream and payload.
    EXPECT_EQ(f->GetPos(), int64_t{w.Packets()[1].offset});
    ASSERT_EQ(ReadMediaPacket(f.file(), header, true), rmvb::Status::kOk);
    EXPECT_EQ(header.stream_number, 1);
    EXPECT_EQ(ArrayBytes(header.payload), Seq(3));
}

// Checks the content, the exact storage size and the host calls of a payload that does not fit in
// the window.
TEST(ReadPacket, LargePayloadIsReadStraightIntoItsStorage) {
    const Bytes payload = Seq(5000, 17);
    RmWriter w;
    w.Rmf().Data({{.stream = 0, .payload = payload}, {.stream = 0, .payload = Seq(4)}});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    const int64_t start = f->data_chunks.at(0).position;
    f->Seek(start);
    MediaPacketHeader header;
    const std::size_t before = f.host().calls().size();
    ASSERT_EQ(ReadMediaPacket(f.file(), header, true), rmvb::Status::kOk);
    EXPECT_EQ(ArrayBytes(header.payload), payload);
    // The first allocation of an empty array is exactly the size asked for; spare room comes only
    // when an array that has storage grows.
    EXPECT_EQ(header.payload.capacity(), 5000u);
    EXPECT_EQ(f->GetPos(), start + 12 + 5000);
    // Host reads of the payload: two of 2048 bytes into the payload, then a window refill.
    std::vector<int64_t> reads;
    // Looks only at calls made since the packet read began, and keeps the byte count each read
    // asked for. Seeks are left out.
    for (std::size_t i = before; i < f.host().calls().size(); ++i) {
        const rmhost::HostCall& call = f.host().calls()[i];
        if (call.kind == rmhost::HostCallKind::Read) reads.push_back(call.argument);
    }
    // Stops the test here if there are too few reads, because the unsigned subtraction below would
    // wrap round and index out of range.
    ASSERT_GE(reads.size(), 2u);
    // Counted from the back, as the last read is the window refill and the one before it goes
    // directly into the payload.
    EXPECT_EQ(reads[reads.size() - 2], 2048);
}

// One header object is used for four packets in a row, with payloads of 100, 101, 50 and 0 bytes,
// so each step starts from the storage the previous one left.
TEST(ReadPacket, ReusedPayloadGrowsByTheArrayRule) {
    RmWriter w;
    w.Rmf().Data({{.payload = Seq(100)}, {.payload = Seq(101, 1)}, {.payload = Seq(50, 2)}, {.payload = {}}});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    f->Seek(f->data_chunks.at(0).position);
    MediaPacketHeader header;
    ASSERT_EQ(ReadMediaPacket(f.file(), header, true), rmvb::Status::kOk);
    EXPECT_EQ(header.payload.capacity(), 100u);
    ASSERT_EQ(ReadMediaPacket(f.file(), header, true), rmvb::Status::kOk);
    EXPECT_EQ(header.payload.capacity(), 112u);  // 100 + max(4, 100 / 8)
    EXPECT_EQ(ArrayBytes(header.payload), Seq(101, 1));
    // Taken after the growth to 112, to compare with the pointer after the next, smaller packet.
    const uint8_t* storage = header.payload.data();
    ASSERT_EQ(ReadMediaPacket(f.file(), header, true), rmvb::Status::kOk);
    // 50 bytes fit in the 112 held, so the same storage must be used again, with the count lowered
    // to 50.
    EXPECT_EQ(header.payload.data(), storage);
    EXPECT_EQ(ArrayBytes(header.payload), Seq(50, 2));
    ASSERT_EQ(ReadMediaPacket(f.file(), header, true), rmvb::Status::kOk);
    // A packet without payload releases the storage even though the array held 112 bytes just
    // before.
    EXPECT_EQ(header.payload.capacity(), 0u);
}

// One way of walking a chunk: with payloads read or skipped, and with or without another chunk
// behind the packets.
struct ChunkWalkCase {
    const char* name;
    bool read_payload;
    bool index_after;  // an INDX chunk follows the packets
    // The status that ends the walk. No count is consulted, so the loop depends on a failing read
    // to stop.
    rmvb::Status last_result;
};

class WalkPackets : public testing::TestWithParam<ChunkWalkCase> {};

TEST_P(WalkPackets, EveryPacketOfTheChunkThenTheEnd) {
    const ChunkWalkCase& c = GetParam();
    std::vector<Packet> packets;
    // The fields follow different cycles: every third packet has version 1 and the rest 0, both of
    // which are accepted, streams alternate, and every fifth packet is a keyframe. Payload sizes
    // run from 0 for the first packet through 2910 for i = 30 and drop to 7 for i = 31 (3007 %
    // 3000), so they lie on both sides of the 2048-byte window.
    for (uint16_t i = 0; i < 40; ++i) {
        packets.push_back({.version = static_cast<uint16_t>(i % 3 == 0 ? 1 : 0),
                           .stream = static_cast<uint16_t>(i % 2),
                           .time_ms = i * 33u,
                           .group = static_cast<uint8_t>(i),
                           .flags = static_cast<uint8_t>(i % 5 == 0 ? kKeyframe : 0),
                           .payload = Seq(static_cast<std::size_t>(i) * 97 % 3000, static_cast<uint8_t>(i))});
    }
    RmWriter w;
    w.Rmf().Mdpr({.stream = 0, .mime = "audio/x-pn-realaudio"}).Data(packets);
    // The index has to be added after the packets, since its records are made from those already
    // written.
    if (c.index_after) w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    f->Seek(f->data_chunks.at(0).position);
    MediaPacketHeader header;
    std::size_t n = 0;
    rmvb::Status result = rmvb::Status::kOk;
    for (;;) {
        // Noted before the read, as the position afterwards already belongs to the next packet.
        const int64_t at = f->GetPos();
        result = ReadMediaPacket(f.file(), header, c.read_payload);
        if (result != rmvb::Status::kOk) break;
        // Ends the test if the walk runs on past the written packets, before packets[n] would be
        // read out of range.
        ASSERT_LT(n, packets.size());
        EXPECT_EQ(at, int64_t{w.Packets()[n].offset});
        EXPECT_EQ(header.stream_number, packets[n].stream);
        EXPECT_EQ(header.timestamp, packets[n].time_ms);
        EXPECT_EQ(header.packet_group, packets[n].group);
        EXPECT_EQ(header.flags, packets[n].flags);
        EXPECT_EQ(header.keyframe(), packets[n].flags == kKeyframe);
        // The length field counts the 12 header bytes as well as the payload.
        EXPECT_EQ(header.length, 12 + packets[n].payload.size());
        if (c.read_payload) {
            EXPECT_EQ(ArrayBytes(header.payload), packets[n].payload);
        }
        ++n;
    }
    // Without this a walk that stopped early with the right status would pass unnoticed.
    EXPECT_EQ(n, packets.size());
    // At the end of the file the version cannot be read at all, which gives kReadFailed. Before an
    // index the first two bytes are "IN", 0x494E, which is read as a version and refused with
    // kFormatError.
    EXPECT_EQ(result, c.last_result);
}

// Reading and skipping have to end with the same status, because the end shows in the next header,
// before the payload mode matters.
INSTANTIATE_TEST_SUITE_P(Packets, WalkPackets,
                         testing::Values(ChunkWalkCase{"read_to_end_of_file", true, false, rmvb::Status::kReadFailed},
                                         ChunkWalkCase{"skip_to_end_of_file", false, false, rmvb::Status::kReadFailed},
                                         // "IN" of the next chunk reads as a version above 1.
                                         ChunkWalkCase{"read_to_index", true, true, rmvb::Status::kFormatError},
                                         ChunkWalkCase{"skip_to_index", false, true, rmvb::Status::kFormatError}),
                         [](const testing::TestParamInfo<ChunkWalkCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return std::string(info.param.name);
                         });

// A failed allocation has to leave the header fields filled, the payload empty and the position
// right behind the header.
TEST(ReadPacket, PayloadThatCannotBeAllocatedIsNotRead) {
    RmWriter w;
    w.Rmf().Data({{.stream = 0, .payload = Seq(65000)}});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    const int64_t start = f->data_chunks.at(0).position;
    f->Seek(start);
    MediaPacketHeader header;
    const std::size_t before = f.host().calls().size();
    {
        // The limit lives only in this block, so it is gone before the checks below run. It is set
        // at the payload size, 65000, and the payload's allocation is the one expected to fail.
        rmtest::AllocationLimit limit(65000);
        EXPECT_EQ(ReadMediaPacket(f.file(), header, true), rmvb::Status::kOutOfMemory);
        // Exactly one failure: the read gives up at once and does not try again with another size.
        EXPECT_EQ(limit.failures(), 1u);
    }
    EXPECT_EQ(header.payload.count(), 0u);
    // A cleared stream number would be 0xFFFF, so 0 shows that the header was decoded before the
    // allocation failed.
    EXPECT_EQ(header.stream_number, 0);
    EXPECT_EQ(f->GetPos(), start + 12);
    EXPECT_EQ(f.host().calls().size(), before);  // nothing read past the header
}

// The header read one field at a time, in file order: a 16-bit version that
// ends the read when above 1, then length, stream, time, group and flags.
rmvb::Status ReadHeaderFieldByField(rmvb::CRealMediaFile& file, MediaPacketHeader& header) {
    // All fields are cleared before the first read, so that each early return below leaves the
    // unread ones at these values.
    header.length = 0;
    header.stream_number = 0xFFFF;
    header.timestamp = 0;
    header.packet_group = 0;
    header.flags = 0;
    uint16_t version = 0;
    if (const rmvb::Status r = file.ReadBE16(version); r != rmvb::Status::kOk) return r;
    // Returns with the position 2 bytes into the header and the length still 0, which the
    // "version_2" case above expects of ReadMediaPacket too.
    if (version > 1) return rmvb::Status::kFormatError;
    if (const rmvb::Status r = file.ReadBE16(header.length); r != rmvb::Status::kOk) return r;
    if (const rmvb::Status r = file.ReadBE16(header.stream_number); r != rmvb::Status::kOk) return r;
    if (const rmvb::Status r = file.ReadBE32(header.timestamp); r != rmvb::Status::kOk) return r;
    if (const rmvb::Status r = file.ReadU8(header.packet_group); r != rmvb::Status::kOk) return r;
    // The flags take one byte in the file but 32 bits in the header, so they go through a local
    // and are stored only if the read succeeds.
    uint8_t flags = 0;
    const rmvb::Status r = file.ReadU8(flags);
    if (r == rmvb::Status::kOk) header.flags = flags;
    return r;
}

// Everything a caller or the host could notice of one header read, copied out so that two ways of
// reading can be compared after their files are gone.
struct HeaderOutcome {
    rmvb::Status result;
    int64_t position;
    uint16_t length;
    uint16_t stream_number;
    uint32_t timestamp;
    uint8_t packet_group;
    uint32_t flags;
    std::vector<rmhost::HostCall> calls;  // the host calls made by the read
};

// Where a one-byte read places the window, past the window of the header walk.
constexpr int64_t kWindowAt = kFirstPacket + 4096;

// Reads a header that starts `before_end` bytes before the end of the window, with an
// optional fault on the first host call the read makes (the refill's seek is that call,
// its read the next one).
template <typename Reader>
HeaderOutcome ReadHeaderAtWindowEnd(const Bytes& file, int64_t before_end, std::size_t fault_at, rmhost::Fault fault,
                                    Reader&& read) {
    // The fault is set by the index of a host call counted from the opening of the file, so
    // fault_at has to include the calls made before the header read.
    ParsedFile f(file, {{fault_at, fault}});
    f->Seek(kWindowAt);
    uint8_t byte = 0;
    EXPECT_EQ(f->ReadU8(byte), rmvb::Status::kOk);  // the window now starts at kWindowAt
    // Leaves before_end bytes of the window ahead of the position. With 5, the version, the length
    // and one byte of the stream number are buffered and the other seven header bytes need a
    // refill.
    f->Seek(kWindowAt + 2048 - before_end);
    const std::size_t before = f.host().calls().size();
    MediaPacketHeader header;
    HeaderOutcome out{};
    out.result = read(f.file(), header);
    out.position = f->GetPos();
    out.length = header.length;
    out.stream_number = header.stream_number;
    out.timestamp = header.timestamp;
    out.packet_group = header.packet_group;
    out.flags = header.flags;
    // Copies only the calls that the header read itself made; the positioning calls before it are
    // the same for both readers.
    out.calls.assign(f.host().calls().begin() + static_cast<std::ptrdiff_t>(before), f.host().calls().end());
    return out;
}

// Wherever the window ends in or after the header, whatever the version, however the
// file or the host fails: the same result, fields, position and host calls as reading
// the fields one by one.
TEST(ReadPacketHeader, SameAsFieldReadsWhereverTheWindowEnds) {
    const Bytes header_bytes = Hex("0000 0123 0004 0A0B0C0D 05 06");
    std::size_t without_host_call = 0;
    // Versions 0 and 1 go on to the other fields, while 2 has to stop both readers after two
    // bytes.
    for (const uint16_t version : {0, 1, 2}) {
        // From no header byte in the window, through a cut at each byte of the header, to two
        // spare bytes behind it.
        for (int64_t before_end = 0; before_end <= 14; ++before_end) {
            // How many header bytes the file holds before it ends: none, half of the version, half
            // of the stream number, all but the flags, or the whole header.
            for (const std::size_t kept :
                 {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{11}, std::size_t{12}}) {
                Bytes header = header_bytes;
                // Set before the resize below, because with 0 or 1 bytes kept this index would no
                // longer exist.
                header[1] = static_cast<uint8_t>(version);
                header.resize(kept);
                // Bytes follow only a whole header; a shortened one has to be the end of the file
                // for the cut to take effect.
                const Bytes tail = kept == 12 ? Seq(40) : Bytes{};
                // The filler puts the header exactly before_end bytes ahead of the window's end.
                // For 5 it is 4096 + 2048 - 5 = 6139 bytes, so the header starts at 36 + 6139 =
                // 6175, which is kWindowAt + 2048 - 5.
                const Bytes file =
                    WithPackets(Cat({Fill(static_cast<std::size_t>(kWindowAt - kFirstPacket + 2048 - before_end), 0xAB),
                                     header, tail}));
                // The calls before the header read: size, the walk's, the refill for the one byte.
                const std::size_t first_call = [&] {
                    // A trial run without faults that repeats the opening steps of
                    // ReadHeaderAtWindowEnd. The two must stay in step, or the fault would hit a
                    // different call.
                    ParsedFile f(file);
                    f->Seek(kWindowAt);
                    uint8_t byte = 0;
                    EXPECT_EQ(f->ReadU8(byte), rmvb::Status::kOk);
                    return f.host().calls().size();
                }();
                // Offset 0 is the refill's seek and offset 1 its read. An offset of 1000000 is
                // never reached, so the last entry is the run without a fault.
                for (const auto& [offset, fault] : {std::pair{std::size_t{0}, rmhost::Fault::FailedSeek},
                                                    std::pair{std::size_t{1}, rmhost::Fault::ShortRead},
                                                    std::pair{std::size_t{1}, rmhost::Fault::EmptyRead},
                                                    std::pair{std::size_t{1000000}, rmhost::Fault::EmptyRead}}) {
                    SCOPED_TRACE(testing::Message()
                                 << "version " << version << ", " << before_end << " bytes before the end, " << kept
                                 << " header bytes, fault at " << offset);
                    const auto fast = ReadHeaderAtWindowEnd(file, before_end, first_call + offset, fault,
                                                            rmvb::ReadMediaPacketHeader);
                    const auto slow =
                        ReadHeaderAtWindowEnd(file, before_end, first_call + offset, fault, ReadHeaderFieldByField);
                    // Counts the runs answered from the window alone, so the end of the test can
                    // tell that this path was taken.
                    if (fast.calls.empty()) ++without_host_call;
                    EXPECT_EQ(fast.result, slow.result);
                    EXPECT_EQ(fast.position, slow.position);
                    EXPECT_EQ(fast.length, slow.length);
                    EXPECT_EQ(fast.stream_number, slow.stream_number);
                    EXPECT_EQ(fast.timestamp, slow.timestamp);
                    EXPECT_EQ(fast.packet_group, slow.packet_group);
                    EXPECT_EQ(fast.flags, slow.flags);
                    // Has to stop the test on a mismatch, since the loop below indexes both lists
                    // by the size of the first.
                    ASSERT_EQ(fast.calls.size(), slow.calls.size());
                    for (std::size_t i = 0; i < fast.calls.size(); ++i) {
                        EXPECT_EQ(fast.calls[i].kind, slow.calls[i].kind);
                        EXPECT_EQ(fast.calls[i].argument, slow.calls[i].argument);
                        EXPECT_EQ(fast.calls[i].position, slow.calls[i].position);
                        EXPECT_EQ(fast.calls[i].result, slow.calls[i].result);
                    }
                }
            }
        }
    }
    EXPECT_GT(without_host_call, 0u);  // headers wholly inside the window were among them
}

}  // namespace
}  // namespace rmtest
