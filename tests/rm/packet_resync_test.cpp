// The search for the next plausible packet after damage inside a data chunk.
#include "rm/packet_resync.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rm/media_packet.h"
#include "tests/rm/parsed_file.h"
#include "tests/support/rm_writer.h"

namespace rmtest {
namespace {

const std::string kAudio = "audio/x-pn-realaudio";

// Streams 0 and 1 declared; the packets of one DATA chunk, which ends the file.
struct Chunk {
    Bytes bytes;
    std::vector<int64_t> starts;  // of each packet
    int64_t end = 0;
};

// Keeps the writer's own record of where each packet starts, so the expected positions do not rest
// on the code under test. The end is the writer's position after the last packet.
Chunk Build(const std::vector<Packet>& packets) {
    RmWriter w;
    w.Rmf().Mdpr({.stream = 0, .mime = kAudio}).Mdpr({.stream = 1, .mime = kAudio}).Data(packets);
    Chunk c{w.Buffer(), {}, w.Pos()};
    for (const WrittenPacket& p : w.Packets()) c.starts.push_back(p.offset);
    return c;
}

// A bare 12-byte header, 2 + 2 + 2 + 4 + 2, with time, group and flags zero. The length is written
// as given and need not match what follows, which is what makes it usable as a decoy.
Bytes Header(uint16_t version, uint16_t length, uint16_t stream) {
    return Cat({Be16(version), Be16(length), Be16(stream), Be32(0), {0, 0}});
}

TEST(PacketResync, FindsTheFirstPlausiblePacket) {
    // A fake header inside a payload whose successor is not plausible.
    const Bytes decoy = Cat({Fill(3, 0xEE), Header(0, 20, 0), Fill(15, 0xEE)});
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        size_t damaged;  // packet whose version becomes 0x0300
        int64_t end_cut;  // bytes taken off the chunk's end for the search
        int found;  // packet expected, -1 for none
    };
    // A candidate counts only if what its length leads to is plausible too. The decoy starts 3
    // bytes into its payload with length 20, so its successor would be at 23, where 0xEEEE is no
    // valid version. A packet ending exactly at the chunk's end needs no successor, but one byte
    // less of chunk rules it out. In "successor past the chunk end" the third packet overruns by 5
    // bytes, which also rejects the second.
    const Case cases[] = {
        {"next packet", {{.payload = Seq(30)}, {.stream = 1, .payload = Seq(9)}, {.payload = Seq(4)}}, 0, 0, 1},
        {"decoy in the payload passed over",
         {{.payload = decoy}, {.stream = 1, .payload = Seq(9)}, {.payload = {}}},
         0,
         0,
         1},
        {"last packet ends at the chunk end", {{.payload = Seq(30)}, {.stream = 1, .payload = Seq(9)}}, 0, 0, 1},
        {"undeclared stream passed over",
         {{.payload = Seq(30)}, {.stream = 7, .payload = Seq(9)}, {.payload = Seq(5)}, {.payload = {}}},
         0,
         0,
         2},
        {"header under 12 bytes passed over",
         {{.payload = Seq(30)}, {.length = 8, .stream = 1}, {.payload = Seq(5)}, {.payload = {}}},
         0,
         0,
         2},
        {"packet past the chunk end passed over", {{.payload = Seq(30)}, {.stream = 1, .payload = Seq(9)}}, 0, 1, -1},
        {"successor past the chunk end",
         {{.payload = Seq(30)}, {.stream = 1, .payload = Seq(9)}, {.payload = Seq(20)}},
         0,
         5,
         -1},
        {"nothing after the damage", {{.payload = Seq(30)}}, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chunk chunk = Build(c.packets);
        // Overwrites the high byte of the version, turning 0x0000 into 0x0300, which is above 1.
        chunk.bytes[chunk.starts[c.damaged]] = 0x03;
        ParsedFile parsed(chunk.bytes);
        rmvb::PacketResync resync(parsed.file());
        const int64_t end = chunk.end - c.end_cut;
        // Starts one byte behind the damaged packet's start, so the search moves forward from the
        // broken header.
        const int64_t got = resync.Find(parsed.file(), chunk.starts[c.damaged] + 1, end);
        const int64_t want = c.found < 0 ? -1 : chunk.starts[static_cast<size_t>(c.found)];
        EXPECT_EQ(got, want);
        // Find also moves the file: to the packet it returns or, when there is none, to the end it
        // was given.
        EXPECT_EQ(parsed->GetPos(), got < 0 ? end : got);
    }
}

TEST(PacketResync, LongDamageIsPassedOverLinearlyThroughTheWindow) {
    // 300 KiB of damage holding, every 997 bytes, a decoy whose length points up to 64 KiB
    // ahead at damage; the search slides its buffer over it and reads each byte about once.
    Bytes damage = Fill(300 * 1024, 0xAB);
    // The bound keeps the 12 bytes of each decoy inside the damage.
    for (size_t at = 0; at + 12 < damage.size(); at += 997) {
        // Lengths lie between 12 and 65011, so they fit in 16 bits: the decoy at 0 gets 12 and the
        // one at 997 gets 12 + 30243 = 30255.
        const Bytes decoy = Header(1, static_cast<uint16_t>(12 + (at * 7919) % 65000), 1);
        std::copy(decoy.begin(), decoy.end(), damage.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Version 3 makes this packet the broken one from which the search sets out.
    const Bytes first = PacketBytes({.version = 3, .payload = Seq(30)});
    const Bytes second = PacketBytes({.stream = 1, .payload = Seq(9)});
    const Bytes third = PacketBytes({.payload = Seq(3)});
    const Bytes packets = Cat({first, damage, second, third});
    RmWriter w;
    w.Rmf().Mdpr({.stream = 0, .mime = kAudio}).Mdpr({.stream = 1, .mime = kAudio});
    w.Data({}, {.num_packets = 3}, {.size = static_cast<uint32_t>(18 + packets.size())}).Append(packets);
    // The packets end the file, so going back by their size gives the first one's start; the 1
    // steps past it as a caller would after a bad header.
    const int64_t from = w.Pos() - static_cast<int64_t>(packets.size()) + 1;
    const int64_t found = from - 1 + static_cast<int64_t>(first.size() + damage.size());
    Chunk chunk{w.Buffer(), {}, w.Pos()};
    ParsedFile parsed(chunk.bytes);
    rmvb::PacketResync resync(parsed.file());
    const size_t calls_before = parsed.host().calls().size();
    EXPECT_EQ(resync.Find(parsed.file(), from, chunk.end), found);
    int64_t bytes_read = 0;
    for (size_t i = calls_before; i < parsed.host().calls().size(); ++i) {
        const rmhost::HostCall& call = parsed.host().calls()[i];
        if (call.kind != rmhost::HostCallKind::Read) continue;
        // No single read may ask for more than one window, however far ahead a decoy points.
        EXPECT_LE(call.argument, rmvb::CByteSource::kWindowSize);
        bytes_read += call.result;
    }
    // Allows the distance covered plus two windows of overhead, so rereading the damage for its
    // decoys would break the bound.
    EXPECT_LE(bytes_read, found - from + 2 * rmvb::CByteSource::kWindowSize);
    // The lower bound shows that the search really went through the damage; one window is allowed
    // for bytes already buffered when it began.
    EXPECT_GE(bytes_read, found - from - rmvb::CByteSource::kWindowSize);
}

TEST(PacketResync, ChunkByteEndIsTheDeclaredSizeClippedOrTheFileEnd) {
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
        // The position is that of the first packet, 18 bytes into the chunk, so the chunk begins
        // at 100. A size of 500 gives 600, and 5000 would give 5100 and is clipped to 1000. Sizes
        // of 18 and 0 leave no room for packets, so the file's end is used.
        const rmvb::DataChunk chunk{.position = 118, .packet_count = 3, .declared_size = c.declared_size};
        EXPECT_EQ(rmvb::ChunkByteEnd(chunk, 1000), c.end);
    }
}

// What is not damage reads as it always did: the reader ends there, with the byte source
// where the failed read left it, and nothing is searched.
TEST(PacketResync, WhatIsNotDamageEndsReadingAsBefore) {
    const Bytes good = PacketBytes({.payload = Seq(20)});
    struct Case {
        const char* name;
        Bytes after;  // bytes behind the good packet
        int64_t end_cut;  // bytes of `after` outside the chunk
        rmvb::HeaderAt::Kind kind;
        bool damaged;
    };
    // Where end_cut equals the size of the trailing bytes, the second header sits exactly at the
    // chunk's end. The same bytes with version 7 are therefore no damage in the second case but
    // damage in the last, where the search finds nothing and the chunk is ended.
    const Case cases[] = {
        {"a chunk identifier", Cat({Text("INDX"), Fill(30, 0xAB)}), 0, rmvb::HeaderAt::kFailed, false},
        {"past the chunk's end", Cat({Be16(7), Fill(30, 0xAB)}), 32, rmvb::HeaderAt::kFailed, false},
        {"the end of the file", {}, 0, rmvb::HeaderAt::kFailed, false},
        {"a length under 12 past the chunk's end", Cat({Be16(0), Be16(4), Fill(30, 0)}), 34, rmvb::HeaderAt::kRead,
         false},
        {"damage inside the chunk", Cat({Be16(7), Fill(30, 0xAB)}), 0, rmvb::HeaderAt::kChunkEnded, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packets = Cat({good, c.after});
        RmWriter w;
        w.Rmf().Mdpr({.stream = 0, .mime = kAudio});
        w.Data({}, {.num_packets = 2}, {.size = static_cast<uint32_t>(18 + packets.size())}).Append(packets);
        ParsedFile parsed(w.Buffer());
        rmvb::PacketResync resync(parsed.file());
        // The trailing bytes end the file, so this is where the good packet's successor would
        // begin.
        const int64_t second = w.Pos() - static_cast<int64_t>(c.after.size());
        const int64_t end = w.Pos() - c.end_cut;
        parsed->Seek(second);
        rmvb::MediaPacketHeader header;
        bool damaged = false;
        const rmvb::HeaderAt read = resync.ReadHeader(parsed.file(), header, end, false, damaged);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(damaged, c.damaged);
        // Without damage, ReadHeader must act like the plain header read: the same success or
        // failure, and the same position afterwards. After damage the search has moved the file,
        // so there is nothing to compare.
        if (!c.damaged) {
            // Saved first, because the plain read below uses the same file and moves its position.
            const int64_t stood = parsed->GetPos();
            rmvb::MediaPacketHeader plain;
            parsed->Seek(second);
            const rmvb::Status r = rmvb::ReadMediaPacketHeader(parsed.file(), plain);
            EXPECT_EQ(r == rmvb::Status::kOk, read.kind == rmvb::HeaderAt::kRead);
            EXPECT_EQ(parsed->GetPos(), stood);
        }
    }
}

}  // namespace
}  // namespace rmtest
