// The one walk over the data chunks' packets: the search past damage, what is not damage,
// the length test, the reports to an observer and the bytes the walk asks for.
#include "rm/packet_walker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_source.h"
#include "rm/media_packet.h"
#include "rm/packet_times.h"
#include "tests/rm/parsed_file.h"
#include "tests/support/rm_writer.h"

namespace rmtest {
namespace {

const std::string kAudio = "audio/x-pn-realaudio";

Bytes Header(uint16_t version, uint16_t length, uint16_t stream) {
    return Cat({Be16(version), Be16(length), Be16(stream), Be32(0), {0, 0}});
}

// Streams 0 and 1 declared; `packets` (bytes as they are) in one DATA chunk that declares
// `count` packets and ends `end_cut` bytes before them, and which ends the file.
struct Chunk {
    Bytes bytes;
    int64_t first = 0;  // the first packet's start
};

Chunk Build(const Bytes& packets, uint32_t count, int64_t end_cut = 0) {
    RmWriter w;
    w.Rmf().Mdpr({.stream = 0, .mime = kAudio}).Mdpr({.stream = 1, .mime = kAudio});
    w.Data({}, {.num_packets = count}, {.size = static_cast<uint32_t>(18 + packets.size() - end_cut)});
    const int64_t first = w.Pos();
    w.Append(packets);
    return {w.Buffer(), first};
}

Bytes Packets(const std::vector<Packet>& packets) {
    Bytes out;
    for (const Packet& p : packets) {
        const Bytes b = PacketBytes(p);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Reads straight from the bytes, holding nothing: what the walk decides must not depend
// on what a reader keeps.
class PlainReader final : public rmvb::PacketReader {
public:
    explicit PlainReader(const Bytes& bytes) : bytes_(bytes) {}
    bool ReadAt(int64_t position, uint8_t* out, int64_t count) override {
        ++reads;
        if (position < 0 || count < 0 || position + count > static_cast<int64_t>(bytes_.size())) return false;
        std::memcpy(out, bytes_.data() + position, static_cast<size_t>(count));
        bytes += count;
        return true;
    }
    int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }

    int64_t reads = 0;
    int64_t bytes = 0;

private:
    const Bytes& bytes_;
};

class Recorder final : public rmvb::WalkObserver {
public:
    void OnDamage(const rmvb::WalkDamage& damage) override {
        events.push_back({damage.kind, damage.at, damage.resumed_at});
    }
    struct Event {
        rmvb::WalkDamage::Kind kind;
        int64_t at;
        std::optional<int64_t> resumed_at;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
};

// The starts of the packets the walk keeps, every chunk, read-failed chunks passed.
std::vector<int64_t> Kept(rmvb::PacketWalker& walker) {
    std::vector<int64_t> kept;
    for (;;) {
        const rmvb::WalkStep step = walker.Next();
        if (step == rmvb::WalkStep::kEnd) break;
        if (step == rmvb::WalkStep::kReadFailed) {
            walker.SkipChunk();
            continue;
        }
        if (step == rmvb::WalkStep::kPacket && walker.Keep()) kept.push_back(walker.packet().start);
    }
    return kept;
}

TEST(PacketWalker, FindsTheFirstPlausiblePacketBehindABrokenHeader) {
    // A fake header inside a payload whose successor is not plausible.
    const Bytes decoy = Cat({Fill(3, 0xEE), Header(0, 20, 0), Fill(15, 0xEE)});
    struct Case {
        const char* name;
        std::vector<Packet> packets;  // the first one's version becomes 0x0300
        int64_t end_cut;  // bytes taken off the chunk's declared end
        int found;  // packet the walk goes on at, -1 for none
    };
    const Case cases[] = {
        {"next packet", {{.payload = Seq(30)}, {.stream = 1, .payload = Seq(9)}, {.payload = Seq(4)}}, 0, 1},
        {"decoy in the payload passed over",
         {{.payload = decoy}, {.stream = 1, .payload = Seq(9)}, {.payload = {}}},
         0,
         1},
        {"last packet ends at the chunk end", {{.payload = Seq(30)}, {.stream = 1, .payload = Seq(9)}}, 0, 1},
        {"undeclared stream passed over",
         {{.payload = Seq(30)}, {.stream = 7, .payload = Seq(9)}, {.payload = Seq(5)}, {.payload = {}}},
         0,
         2},
        {"header under 12 bytes passed over",
         {{.payload = Seq(30)}, {.length = 8, .stream = 1}, {.payload = Seq(5)}, {.payload = {}}},
         0,
         2},
        {"packet past the chunk end passed over", {{.payload = Seq(30)}, {.stream = 1, .payload = Seq(9)}}, 1, -1},
        {"successor past the chunk end",
         {{.payload = Seq(30)}, {.stream = 1, .payload = Seq(9)}, {.payload = Seq(20)}},
         5,
         -1},
        {"nothing after the damage", {{.payload = Seq(30)}}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> starts;
        int64_t at = 0;
        for (const Packet& p : c.packets) {
            starts.push_back(at);
            at += static_cast<int64_t>(PacketBytes(p).size());
        }
        Chunk chunk = Build(Packets(c.packets), static_cast<uint32_t>(c.packets.size()), c.end_cut);
        chunk.bytes[static_cast<size_t>(chunk.first)] = 0x03;
        ParsedFile parsed(chunk.bytes);
        rmvb::ByteSourceReader reader(parsed.file());
        rmvb::PacketWalker walker(parsed.file(), reader);
        Recorder recorder;
        walker.set_observer(&recorder);
        const rmvb::WalkStep step = walker.Next();
        const std::optional<int64_t> want =
            c.found < 0 ? std::nullopt : std::optional(chunk.first + starts[static_cast<size_t>(c.found)]);
        EXPECT_EQ(recorder.events,
                  (std::vector<Recorder::Event>{{rmvb::WalkDamage::Kind::kBadHeader, chunk.first, want}}));
        EXPECT_EQ(step, want ? rmvb::WalkStep::kPacket : rmvb::WalkStep::kChunkEnd);
        if (want) {
            EXPECT_EQ(walker.packet().start, *want);
        }
        EXPECT_TRUE(walker.chunks()[0].damaged);
    }
}

// What is not damage is not searched past: a chunk that begins, or bytes past the chunk's
// end, end its packets; the end of the file fails the read; a short length is used as read.
// What is damage inside the chunk is searched past.
TEST(PacketWalker, WhatIsNotDamageIsNotSearchedPast) {
    const Bytes good = PacketBytes({.payload = Seq(20)});
    using Kind = rmvb::WalkDamage::Kind;
    struct Case {
        const char* name;
        Bytes after;  // bytes behind the good packet
        int64_t end_cut;  // bytes of `after` outside the chunk
        bool good_kept;
        rmvb::WalkStep next;  // the step after the good packet
        std::vector<Kind> damage;
    };
    const Case cases[] = {
        {"a chunk identifier", Cat({Text("INDX"), Fill(30, 0xAB)}), 0, true, rmvb::WalkStep::kChunkEnd, {}},
        {"past the chunk's end", Cat({Be16(7), Fill(30, 0xAB)}), 32, true, rmvb::WalkStep::kChunkEnd, {}},
        {"the end of the file", {}, 0, true, rmvb::WalkStep::kReadFailed, {}},
        {"a length under 12 past the chunk's end",
         Cat({Be16(0), Be16(4), Fill(30, 0)}),
         34,
         true,
         rmvb::WalkStep::kPacket,
         {}},
        // The good packet's length leads there, so it goes with the damage.
        {"damage inside the chunk",
         Cat({Be16(7), Fill(30, 0xAB)}),
         0,
         false,
         rmvb::WalkStep::kChunkEnd,
         {Kind::kLengthIntoDamage}},
        {"zeros inside the chunk", Fill(30, 0), 0, false, rmvb::WalkStep::kChunkEnd, {Kind::kLengthIntoDamage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Chunk chunk = Build(Cat({good, c.after}), 2, c.end_cut);
        ParsedFile parsed(chunk.bytes);
        rmvb::ByteSourceReader reader(parsed.file());
        rmvb::PacketWalker walker(parsed.file(), reader);
        Recorder recorder;
        walker.set_observer(&recorder);
        ASSERT_EQ(walker.Next(), rmvb::WalkStep::kPacket);
        EXPECT_EQ(walker.Keep(), c.good_kept);
        EXPECT_EQ(walker.Next(), c.next);
        std::vector<Kind> kinds;
        for (const auto& e : recorder.events) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.damage);
        EXPECT_EQ(walker.chunks()[0].damaged, !c.damage.empty());
    }
}

// The length test reads what it needs: a packet is kept or dropped by the file's bytes,
// through a reader that holds nothing as through the byte source's window, and from
// whichever packet the walk was placed at before.
TEST(PacketWalker, KeepsTheSamePacketsWhateverTheReaderHolds) {
    // 40 packets of 200 to 2,200 bytes: their ends fall at every place of the window.
    std::vector<Packet> packets;
    for (uint32_t i = 0; i < 40; ++i)
        packets.push_back(
            {.stream = static_cast<uint16_t>(i % 2), .time_ms = i * 10, .payload = Fill(188 + (i * 577) % 2000, 0x2A)});
    const Bytes clean = Packets(packets);
    std::vector<int64_t> starts;
    for (int64_t at = 0; const Packet& p : packets) {
        starts.push_back(at);
        at += static_cast<int64_t>(PacketBytes(p).size());
    }
    struct Case {
        const char* name;
        size_t packet;  // whose length is lowered by 40: it then points into its own payload
    };
    for (const Case& c : {Case{"early", 3}, Case{"middle", 17}, Case{"late", 33}}) {
        SCOPED_TRACE(c.name);
        Chunk chunk = Build(clean, 40);
        const size_t length_at = static_cast<size_t>(chunk.first + starts[c.packet]) + 2;
        const uint16_t length = static_cast<uint16_t>((chunk.bytes[length_at] << 8) | chunk.bytes[length_at + 1]);
        chunk.bytes[length_at] = static_cast<uint8_t>((length - 40) >> 8);
        chunk.bytes[length_at + 1] = static_cast<uint8_t>(length - 40);

        PlainReader plain(chunk.bytes);
        ParsedFile model(chunk.bytes);
        rmvb::PacketWalker plain_walk(model.file(), plain);
        const std::vector<int64_t> want = Kept(plain_walk);
        EXPECT_EQ(want.size(), 39u);
        EXPECT_EQ(std::count(want.begin(), want.end(), chunk.first + starts[c.packet]), 0);

        ParsedFile parsed(chunk.bytes);
        rmvb::ByteSourceReader reader(parsed.file());
        rmvb::PacketWalker walker(parsed.file(), reader);
        EXPECT_EQ(Kept(walker), want);
        // Placed a few packets before the damaged one, after other reads moved the window.
        walker.MoveTo(0, chunk.first + starts[c.packet - 2], static_cast<uint32_t>(c.packet - 2));
        std::vector<int64_t> from_there = Kept(walker);
        EXPECT_EQ(from_there,
                  std::vector<int64_t>(want.end() - static_cast<std::ptrdiff_t>(from_there.size()), want.end()));
        EXPECT_EQ(from_there.size(), 40 - c.packet + 1);
    }
}

// A packet of 65,535 bytes whose length leads to a header of version 0x0C00 and length 0,
// behind a 12-byte packet, over and over: each big packet is dropped and the walk goes on
// one cycle later. The walk asks for each byte about once.
TEST(PacketWalker, RepeatedDamageCostsBytesInProportionToTheFile) {
    const Bytes cycle = Cat({Header(0, 12, 0), Header(0, 65535, 1)});
    Bytes packets;
    while (packets.size() < 400 * 1024) packets.insert(packets.end(), cycle.begin(), cycle.end());
    // Where the first big packet's length leads: version 0x0C00, length 0.
    EXPECT_EQ(Bytes(packets.begin() + 12 + 65535, packets.begin() + 12 + 65535 + 4), (Bytes{0x0C, 0, 0, 0}));
    const Bytes tail = Fill(65535, 0);
    const Chunk chunk = Build(Cat({packets, tail}), 0);
    PlainReader reader(chunk.bytes);
    ParsedFile model(chunk.bytes);
    rmvb::PacketWalker walker(model.file(), reader);
    const std::vector<int64_t> kept = Kept(walker);
    EXPECT_EQ(kept.size(), packets.size() / 24);
    const auto size = static_cast<int64_t>(chunk.bytes.size());
    EXPECT_LE(reader.bytes, 2 * size) << reader.reads << " reads";
}

TEST(PacketWalker, LongDamageIsPassedOverLinearlyThroughTheWindow) {
    // 300 KiB of damage holding, every 997 bytes, a decoy whose length points up to 64 KiB
    // ahead at damage; the search slides its window over it and reads each byte about once.
    Bytes damage = Fill(300 * 1024, 0xAB);
    for (size_t at = 0; at + 12 < damage.size(); at += 997) {
        const Bytes decoy = Header(1, static_cast<uint16_t>(12 + (at * 7919) % 65000), 1);
        std::copy(decoy.begin(), decoy.end(), damage.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const Bytes first = PacketBytes({.version = 3, .payload = Seq(30)});
    const Bytes second = PacketBytes({.stream = 1, .payload = Seq(9)});
    const Chunk chunk = Build(Cat({first, damage, second, PacketBytes({.payload = Seq(3)})}), 3);
    const int64_t found = chunk.first + static_cast<int64_t>(first.size() + damage.size());
    ParsedFile parsed(chunk.bytes);
    rmvb::ByteSourceReader reader(parsed.file());
    rmvb::PacketWalker walker(parsed.file(), reader);
    const size_t calls_before = parsed.host().calls().size();
    ASSERT_EQ(walker.Next(), rmvb::WalkStep::kPacket);
    EXPECT_EQ(walker.packet().start, found);
    int64_t bytes_read = 0;
    for (size_t i = calls_before; i < parsed.host().calls().size(); ++i) {
        const rmhost::HostCall& call = parsed.host().calls()[i];
        if (call.kind != rmhost::HostCallKind::Read) continue;
        EXPECT_LE(call.argument, rmvb::CByteSource::kWindowSize);
        bytes_read += call.result;
    }
    EXPECT_LE(bytes_read, found - chunk.first + 2 * rmvb::CByteSource::kWindowSize);
    EXPECT_GE(bytes_read, found - chunk.first - rmvb::CByteSource::kWindowSize);
}

TEST(PacketWalker, ChunkByteEndIsTheDeclaredSizeClippedOrTheFileEnd) {
    struct Case {
        const char* name;
        uint32_t declared_size;
        int64_t end;
    };
    // A chunk at 100 (first packet at 118) in a file of 1000 bytes.
    const Case cases[] = {
        {"declared", 500, 600},
        {"clipped to the file", 5000, 1000},
        {"only its header (a streaming writer)", 18, 1000},
        {"zero", 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rmvb::DataChunk chunk{.position = 118, .packet_count = 3, .declared_size = c.declared_size};
        EXPECT_EQ(rmvb::ChunkByteEnd(chunk, 1000), c.end);
    }
}

// The start time the demuxer subtracts: the earliest time of the packets the walk keeps,
// for a file without an index whose times cover a span.
TEST(StartTime, IsTheEarliestKeptPacketTimeOfAFileWithoutIndex) {
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        bool indexed;
        uint32_t start_ms;
    };
    const Case cases[] = {
        {"later first packet", {{.time_ms = 5000}, {.time_ms = 5040}, {.stream = 1, .time_ms = 4980}}, false, 4980},
        {"an index", {{.time_ms = 5000}, {.time_ms = 5040}}, true, 0},
        {"one time only", {{.time_ms = 5000}, {.stream = 1, .time_ms = 5000}}, false, 0},
        // Its length leads into zeros: dropped, so its time does not count.
        {"a dropped packet",
         {{.time_ms = 100, .payload = Fill(20, 0)}, {.time_ms = 5000}, {.time_ms = 5040}},
         false,
         5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = Packets(c.packets);
        if (std::string(c.name) == "a dropped packet") bytes[3] = 12 + 8;  // leads into its own zeros
        RmWriter w;
        w.Rmf().Mdpr({.stream = 0, .mime = kAudio}).Mdpr({.stream = 1, .mime = kAudio});
        w.Data({}, {.num_packets = static_cast<uint32_t>(c.packets.size())},
               {.size = static_cast<uint32_t>(18 + bytes.size())});
        const uint32_t first = w.Pos();
        w.Append(bytes);
        if (c.indexed) w.Indx({.stream = 0, .records = {{.time_ms = 5000, .offset = first}}});
        ParsedFile parsed(w.Buffer());
        ASSERT_EQ(parsed.status(), rmvb::Status::kOk);
        rmvb::ByteSourceReader reader(parsed.file());
        EXPECT_EQ(rmvb::StartTimeMs(parsed.file(), reader), c.start_ms);
    }
}

}  // namespace
}  // namespace rmtest
