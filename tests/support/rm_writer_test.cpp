/*
 * Checks the fixture builder byte for byte. Table-driven cases run a builder call and compare the
 * result with hex text, while the layout test walks a complete file and follows its offsets back
 * to chunks, packets and index records. The reading helpers here decode fields independently of
 * the writer's own code, so an error in its byte order or sizes shows up as a mismatch. The last
 * tests write real files, read one back and, where ffprobe is installed, let it identify a
 * generated file.
 */
#include "tests/support/rm_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace rmtest {
namespace {

// "2E 52 4D46" -> bytes; spaces are ignored.
Bytes Hex(std::string_view text) {
    Bytes out;
    // A value of -1 means no digit is waiting. Otherwise high holds the first half of a byte, and
    // the next digit completes it even if spaces lie between.
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        // Only upper-case hex digits are accepted; a lower-case letter gives -1 and throws, so a
        // typing slip in a table cannot pass as data.
        const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) throw std::invalid_argument("bad hex text");
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    // A digit left waiting means an odd number of digits, which would otherwise be dropped
    // silently.
    if (high >= 0) throw std::invalid_argument("odd hex text");
    return out;
}

// The use of at() turns a read past the end into std::out_of_range, which fails the test instead
// of reading stray memory. Get32 inherits this.
uint16_t Get16(const Bytes& b, std::size_t at) { return static_cast<uint16_t>((b.at(at) << 8) | b.at(at + 1)); }

uint32_t Get32(const Bytes& b, std::size_t at) {
    return (static_cast<uint32_t>(Get16(b, at)) << 16) | Get16(b, at + 2);
}

std::string GetText(const Bytes& b, std::size_t at, std::size_t n) {
    // Building a string from iterators has no bounds check of its own, so the range is tested
    // first.
    if (at + n > b.size()) throw std::out_of_range("text past the end");
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

struct ChunkCase {
    const char* name;
    // Each case is a function applied to a writer, so one table can cover single calls and chains
    // alike.
    std::function<void(RmWriter&)> write;
    const char* hex;
};

TEST(RmWriterChunks, ExactBytes) {
    // Each expected string begins with the id, the declared size and the object version. The plain
    // .RMF case has 8 bytes of body, so its size is 10 + 8 = 0x12; the short count makes it 0x10
    // and keeps only 0005 of 0x10005.
    const ChunkCase cases[] = {
        {"rmf", [](RmWriter& w) { w.Rmf({.file_version = 0, .header_count = 5}); },
         "2E524D46 00000012 0000 00000000 00000005"},
        {"rmf_short_count",
         [](RmWriter& w) { w.Rmf({.file_version = 1, .header_count = 0x10005, .short_count = true}); },
         "2E524D46 00000010 0000 00000001 0005"},
        {"prop",
         [](RmWriter& w) {
             // The fields get distinct values so that two swapped ones would be noticed. Nine
             // 4-byte and two 2-byte fields make 40 bytes, and the header brings the size to 50,
             // or 0x32.
             w.Prop({.max_bit_rate = 1,
                     .avg_bit_rate = 2,
                     .max_packet_size = 3,
                     .avg_packet_size = 4,
                     .num_packets = 5,
                     .duration = 6,
                     .preroll = 7,
                     .index_offset = 8,
                     .data_offset = 9,
                     .num_streams = 2,
                     .flags = 0x0A});
         },
         "50524F50 00000032 0000 00000001 00000002 00000003 00000004 00000005 00000006 "
         "00000007 00000008 00000009 0002 000A"},
        {"prop_overridden_size_and_version", [](RmWriter& w) { w.Prop({}, {.size = 100, .version = 1}); },
         "50524F50 00000064 0001 00000000 00000000 00000000 00000000 00000000 00000000 "
         "00000000 00000000 00000000 0000 0000"},
        {"cont", [](RmWriter& w) { w.Cont({.title = "T", .author = "", .rights = "ab", .comment = "c"}); },
         "434F4E54 00000016 0000 0001 54 0000 0002 6162 0001 63"},
        {"mdpr",
         [](RmWriter& w) {
             // The body is 2 + 28 bytes of numbers, 2 for the name, 4 for the mime type and 6 for
             // the type-specific data with its prefix: 42 in all, so the declared size is 52, or
             // 0x34.
             w.Mdpr({.stream = 3,
                     .max_bit_rate = 1,
                     .avg_bit_rate = 2,
                     .max_packet_size = 3,
                     .avg_packet_size = 4,
                     .start_time = 5,
                     .preroll = 6,
                     .duration = 7,
                     .name = "v",
                     .mime = "x/y",
                     .type_specific = {0xAA, 0xBB}});
         },
         "4D445052 00000034 0000 0003 00000001 00000002 00000003 00000004 00000005 00000006 "
         "00000007 01 76 03 782F79 00000002 AABB"},
        {"mdpr_declared_type_specific_len",
         [](RmWriter& w) { w.Mdpr({.type_specific = {0xAA}, .type_specific_len = 0xFFFFFFFF}); },
         "4D445052 0000002F 0000 0000 00000000 00000000 00000000 00000000 00000000 00000000 "
         "00000000 00 00 FFFFFFFF AA"},
        {"data_empty", [](RmWriter& w) { w.Data({}); }, "44415441 00000012 0000 00000000 00000000"},
        {"data_count_override",
         [](RmWriter& w) { w.Data({{.stream = 1, .time_ms = 2}}, {.num_packets = 0, .next_data_header = 0x1234}); },
         "44415441 0000001E 0000 00000000 00001234 0000 000C 0001 00000002 00 00"},
        {"indx_with_other_version_record",
         [](RmWriter& w) {
             // The version 1 record shows up as just 0001 EE. The size is 10 for the chunk header,
             // 10 for the index fields, 14 for the first record and 3 for the second: 37, or 0x25.
             w.Indx({.stream = 1,
                     .records = {{.time_ms = 0x10, .offset = 0x20, .packet_count = 3},
                                 {.version = 1, .trailer = {0xEE}}}});
         },
         "494E4458 00000025 0000 00000002 0001 00000000 0000 00000010 00000020 00000003 0001 EE"},
        {"indx_count_override", [](RmWriter& w) { w.Indx({.num_indices = 7, .next_index_header = 9}); },
         "494E4458 00000014 0000 00000007 0000 00000009"},
        {"sub_entries",
         [](RmWriter& w) {
             // The entries take 11 and 4 bytes, giving 25 (0x19) with the header. The length is
             // decimal text, so 3 appears as 33 and an empty entry still carries the character 30.
             w.Sub(Cat({SubEntry("a.srt", Text("xyz")), SubEntry("b", {})}));
         },
         "2E535542 00000019 0000 612E737274 00 33 00 78797A 62 00 30 00"},
        {"sub_length_text", [](RmWriter& w) { w.Sub(SubEntry("n", Text("q"), "-1")); },
         "2E535542 00000010 0000 6E 00 2D31 00 71"},
        {"raw_chunk",
         [](RmWriter& w) {
             // A declared size of 0 must not suppress the body: twelve bytes are still written.
             w.Chunk("ABCD", {1, 2}, {.size = 0, .version = 7});
         },
         "41424344 00000000 0007 0102"},
        {"realaudio_id_chunk", [](RmWriter& w) { w.Chunk(kRealAudioId, {}); }, "2E7261FD 0000000A 0000"},
        {"append_and_truncate",
         [](RmWriter& w) {
             // The second Truncate asks for more than the 3 bytes left and must not pad the file.
             w.Append({1, 2, 3, 4}).Truncate(3).Truncate(9);
         },
         "010203"},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh writer for each case keeps offsets and bytes of one case out of the next.
        RmWriter w;
        c.write(w);
        EXPECT_EQ(w.Buffer(), Hex(c.hex));
    }
}

TEST(RmWriterChunks, RejectsBadIdAndOverlongStrings) {
    RmWriter w;
    EXPECT_THROW(w.Chunk("ABC", {}), std::invalid_argument);
    // The length prefix for the mime type is one byte, so 256 characters must throw and 255 is the
    // longest accepted. The same writer is used throughout, so this also shows that it still works
    // after a throw.
    EXPECT_THROW(w.Mdpr({.mime = std::string(256, 'x')}), std::invalid_argument);
    EXPECT_NO_THROW(w.Mdpr({.mime = std::string(255, 'x')}));
}

TEST(RmWriterPackets, ExactBytes) {
    struct Case {
        const char* name;
        Packet packet;
        const char* hex;
    };
    // The default length is 12 plus the payload: 14 bytes give 0x1A and one byte gives 0x0D. The
    // declared-length cases show that an override neither cuts nor pads the payload.
    const Case cases[] = {
        {"keyframe_v0",
         {.stream = 1, .time_ms = 1000, .flags = kKeyframe, .payload = Seq(14, 0x30)},
         "0000 001A 0001 000003E8 00 02 303132333435363738393A3B3C3D"},
        {"v1_group",
         {.version = 1, .stream = 0x0102, .time_ms = 0x01020304, .group = 7, .payload = {9}},
         "0001 000D 0102 01020304 07 00 09"},
        {"declared_length_shorter", {.length = 5, .payload = {1, 2, 3}}, "0000 0005 0000 00000000 00 00 010203"},
        {"declared_length_longer", {.length = 200}, "0000 00C8 0000 00000000 00 00"},
        {"bad_version", {.version = 2, .flags = 0xFF}, "0002 000C 0000 00000000 00 FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PacketBytes(c.packet), Hex(c.hex));
    }
}

TEST(RmWriterPackets, OverlongPayloadNeedsExplicitLength) {
    const Bytes big = Fill(65524, 0);  // 12 + 65524 > 0xFFFF
    EXPECT_THROW(PacketBytes({.payload = big}), std::invalid_argument);
    // With an explicit length the packet is written whole, 65536 bytes, although its length field
    // says 0xFFFF. The next check is the largest payload that works without an override.
    EXPECT_EQ(PacketBytes({.length = 0xFFFF, .payload = big}).size(), 12u + big.size());
    EXPECT_EQ(PacketBytes({.payload = Fill(65523, 0)}).size(), 0xFFFFu);
}

// Walks the chunk headers of a whole file: every declared size must land exactly on the
// next chunk and the last one on the end of the file.
std::vector<std::pair<std::string, uint32_t>> WalkChunks(const Bytes& file) {
    std::vector<std::pair<std::string, uint32_t>> chunks;
    std::size_t at = 0;
    while (at < file.size()) {
        const uint32_t size = Get32(file, at + 4);
        // Besides rejecting malformed headers, this guarantees progress: a declared size of 0
        // would keep the loop at the same offset forever.
        if (size < 10) throw std::runtime_error("chunk smaller than its header");
        chunks.emplace_back(GetText(file, at, 4), static_cast<uint32_t>(at));
        at += size;
    }
    // A last chunk whose declared size is too large ends the loop beyond the file, which only this
    // comparison notices.
    if (at != file.size()) throw std::runtime_error("last chunk does not end the file");
    return chunks;
}

TEST(RmWriterLayout, OffsetsPointAtChunksAndPackets) {
    RmWriter w;
    w.Rmf({.header_count = 5}).Prop({.num_streams = 2}).Mdpr({.stream = 0}).Mdpr({.stream = 1});
    // Keyframes on both streams and a plain packet on stream 0 make sure that the index filter
    // tests the stream as well as the flag.
    w.Data({{.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = Seq(5)},
            {.stream = 1, .time_ms = 10, .flags = kKeyframe, .payload = Seq(7)},
            {.stream = 0, .time_ms = 40, .payload = Seq(3)}});
    // The extra flag bit checks that keyframes are found by a bit test rather than by equality,
    // and the second DATA chunk checks that packet numbering continues across chunks.
    w.Data({{.stream = 0, .time_ms = 80, .flags = kKeyframe | 0x01, .payload = Seq(2)}});
    // Taken just before Indx, the position is the offset at which that chunk will start.
    const uint32_t index_at = w.Pos();
    w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
    // This has to follow Indx, because OffsetOf throws for a chunk that has not been written.
    // OffsetOf("DATA") without an index means the first of the two.
    w.SetPropOffsets(w.OffsetOf("INDX"), w.OffsetOf("DATA"));

    const Bytes& file = w.Buffer();
    const auto chunks = WalkChunks(file);
    const std::vector<std::string> ids = {".RMF", "PROP", "MDPR", "MDPR", "DATA", "DATA", "INDX"};
    // A fatal assertion, because the checks below index into chunks.
    ASSERT_EQ(chunks.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(chunks[i].first, ids[i]) << i;

    EXPECT_EQ(w.OffsetOf(".RMF"), 0u);
    EXPECT_EQ(w.OffsetOf("MDPR", 1), chunks[3].second);
    EXPECT_EQ(w.OffsetOf("DATA", 1), chunks[5].second);
    EXPECT_EQ(w.OffsetOf("INDX"), index_at);
    EXPECT_THROW(w.OffsetOf("DATA", 2), std::out_of_range);
    EXPECT_THROW(w.OffsetOf("CONT"), std::out_of_range);

    // PROP's index_offset and data_offset were patched in place.
    const uint32_t prop = w.OffsetOf("PROP");
    // The 10 skips the chunk header, and 28 skips the seven 4-byte fields before index_offset;
    // data_offset follows at 32.
    EXPECT_EQ(Get32(file, prop + 10 + 28), index_at);
    EXPECT_EQ(Get32(file, prop + 10 + 32), chunks[4].second);

    // Each recorded packet offset holds that packet's header; the first one of a DATA
    // chunk sits 18 bytes into it.
    const auto& packets = w.Packets();
    // Must also be fatal, since packets[3] is read next.
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].offset, chunks[4].second + 18);
    EXPECT_EQ(packets[3].offset, chunks[5].second + 18);
    // Within a packet header the stream is at 4, the time at 6 and the flags at 11, after the
    // group byte at 10.
    for (const WrittenPacket& p : packets) {
        EXPECT_EQ(Get16(file, p.offset), 0u);
        EXPECT_EQ(Get16(file, p.offset + 4), p.stream);
        EXPECT_EQ(Get32(file, p.offset + 6), p.time_ms);
        EXPECT_EQ(file.at(p.offset + 11), p.flags);
    }
    EXPECT_EQ(Get32(file, chunks[4].second + 10), 3u);  // num_packets of each DATA
    EXPECT_EQ(Get32(file, chunks[5].second + 10), 1u);

    // The index lists stream 0's keyframes: packets 0 and 3 of the file.
    const std::size_t rec = index_at + 10 + 10;
    // The records start after the 10-byte chunk header and 10 bytes of index fields (count,
    // stream, next index). Each version 0 record is 14 bytes: version, time, offset and packet
    // count.
    EXPECT_EQ(Get32(file, index_at + 10), 2u);
    EXPECT_EQ(Get16(file, rec), 0u);
    EXPECT_EQ(Get32(file, rec + 2), 0u);
    EXPECT_EQ(Get32(file, rec + 6), packets[0].offset);
    EXPECT_EQ(Get32(file, rec + 10), 0u);
    EXPECT_EQ(Get32(file, rec + 14 + 2), 80u);
    EXPECT_EQ(Get32(file, rec + 14 + 6), packets[3].offset);
    // The count is 3 although this is only the second keyframe of stream 0, because the ordinal
    // includes the stream 1 packet and the plain packet.
    EXPECT_EQ(Get32(file, rec + 14 + 10), 3u);
}

TEST(RmWriterPayloads, SliceNumbers) {
    struct Case {
        uint32_t value;
        bool merged;
        bool force_long;
        const char* hex;
    };
    // The pair 0x3FFF and 0x4000 marks the switch from two to four bytes. With the merged bit, 100
    // gives 8000 | 4000 | 0064 = C064, while the four-byte form has only the 8000 bit set in its
    // first word.
    const Case cases[] = {
        {0, false, false, "4000"},
        {0x3FFF, false, false, "7FFF"},
        {0x4000, false, false, "0000 4000"},
        {0x12345, false, false, "0001 2345"},
        {0x3FFFFFFF, false, false, "3FFF FFFF"},
        {0xC0000001, false, false, "0000 0001"},  // only 30 bits fit
        {5, false, true, "0000 0005"},
        {100, true, false, "C064"},
        {0x12345, true, false, "8001 2345"},
        {5, true, true, "8000 0005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(RvNumber(c.value, c.merged, c.force_long), Hex(c.hex));
    }
}

TEST(RmWriterPayloads, VideoSlicesAndAacPayloads) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* hex;
    };
    // Slice numbers can be read off the hex: 150 is 0x96 and becomes 4096, 1000 is 0x3E8 and
    // becomes 43E8. The value 70000 exceeds the short range and takes four bytes, 00011170. Only
    // the first number carries the merged bit, as C096 followed by 4000 shows.
    const Case cases[] = {
        {"whole_frame", RvWholeFrame({1, 2, 3}), "40 00 010203"},
        {"part", RvPartSlice(150, 100, {9}), "00 00 4096 4064 00 09"},
        {"part_merged", RvPartSlice(150, 0, {9}, {.merged = true}), "00 00 C096 4000 00 09"},
        {"part_long", RvPartSlice(10, 2, {}, {.long_numbers = true}), "00 00 0000000A 00000002 00"},
        {"part_merged_long", RvPartSlice(10, 2, {}, {.merged = true, .long_numbers = true}),
         "00 00 8000000A 00000002 00"},
        {"last", RvLastSlice(150, 50, {9}), "80 00 4096 4032 00 09"},
        {"frame_in_several", RvFrameSlice(3, 1000, {1, 2, 3}), "C0 4003 43E8 00 010203"},
        {"frame_big_numbers", RvFrameSlice(0x12345, 70000, {}), "C0 00012345 00011170 00"},
        {"aac_one_unit", AacPayload({Fill(2, 0xAB)}), "0010 0002 ABAB"},
        {"aac_two_units", AacPayload({{1, 2, 3}, {4}}, 0x1234), "1234 0003 0001 010203 04"},
        {"aac_codec_data", AacCodecData({0x12, 0x10}), "00000003 02 1210"},
        {"aac_codec_data_kind_n", AacCodecData({0x12}, 1, 9), "00000009 01 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, Hex(c.hex));
    }
}

TEST(RmWriterCodecRecords, RealVideo) {
    // One extra byte makes the declared size 34 + 1 = 0x23. The unset bpp keeps its default of 12,
    // seen as 000C.
    EXPECT_EQ(RealVideoHeader({.fourcc = "RV20",
                               .width = 320,
                               .height = 240,
                               .frame_rate = 25u << 16,
                               .codec_word1 = 0x10000000,
                               .codec_word2 = 0x20001000,
                               .extra = {0xAB}}),
              Hex("00000023 5649444F 52563230 0140 00F0 000C 00000000 00190000 10000000 20001000 AB"));
    // The three-letter FourCC is padded with a space to keep later fields in place, and the
    // declared 0x30 leaves the real length at 34.
    const Bytes declared = RealVideoHeader({.fourcc = "RV4", .unknown = 7, .size = 0x30});
    EXPECT_EQ(Get32(declared, 0), 0x30u);
    EXPECT_EQ(GetText(declared, 8, 4), "RV4 ");
    EXPECT_EQ(Get32(declared, 18), 7u);
    EXPECT_EQ(declared.size(), 34u);
}

TEST(RmWriterCodecRecords, RealAudioVersion4) {
    const Bytes config = {0x12, 0x10};
    // Both strings are four bytes long here, so codec data starts at 61 + 4 + 4 = 69.
    const Bytes a = RealAudioV4({.fourcc = "raac",
                                 .sample_rate = 44100,
                                 .sample_size = 16,
                                 .channels = 2,
                                 .frame_size = 0x0200,
                                 .interleaver = "Int4",
                                 .codec_data = AacCodecData(config)});
    EXPECT_EQ(GetText(a, 0, 4), std::string(kRealAudioId));
    EXPECT_EQ(Get16(a, 16), 4u);
    EXPECT_EQ(Get16(a, 42), 0x0200u);
    EXPECT_EQ(Get16(a, 48), 44100u);
    EXPECT_EQ(Get16(a, 52), 16u);
    EXPECT_EQ(Get16(a, 54), 2u);
    EXPECT_EQ(a.at(56), 4u);  // L1
    EXPECT_EQ(GetText(a, 57, 4), "Int4");
    EXPECT_EQ(a.at(61), 4u);  // L2
    EXPECT_EQ(GetText(a, 62, 4), "raac");
    // Codec data at 61 + L1 + L2.
    EXPECT_EQ(Bytes(a.begin() + 69, a.end()), AacCodecData(config));

    // A FourCC text of another length shifts the codec data; the version is overridable.
    const Bytes odd = RealAudioV4({.fourcc = "abc", .interleaver = "", .codec_data = {0x77}, .header_version = 3});
    // The override of 3 replaces the version number, while the fields after it remain in the
    // version 4 layout.
    EXPECT_EQ(Get16(odd, 16), 3u);
    EXPECT_EQ(odd.at(56), 0u);
    EXPECT_EQ(odd.at(57), 3u);
    EXPECT_EQ(GetText(odd, 58, 3), "abc");
    // An empty interleaver still writes its length byte. The total is the 61 fixed bytes, 3 for
    // the FourCC and 1 of codec data.
    ASSERT_EQ(odd.size(), 61u + 0 + 3 + 1);
    EXPECT_EQ(odd.back(), 0x77u);
}

TEST(RmWriterCodecRecords, RealAudioVersion5) {
    const Bytes a = RealAudioV5({.fourcc = "RACP",
                                 .sample_rate = 48000,
                                 .sample_size = 0,
                                 .channels = 6,
                                 .frame_size = 0x0300,
                                 .codec_data = {1, 2, 3}});
    // Fatal, because the last check builds a range from offset 74 and needs the 3 codec bytes to
    // be there.
    ASSERT_EQ(a.size(), 77u);
    EXPECT_EQ(GetText(a, 0, 4), std::string(kRealAudioId));
    EXPECT_EQ(Get16(a, 16), 5u);
    EXPECT_EQ(Get16(a, 42), 0x0300u);
    EXPECT_EQ(Get16(a, 54), 48000u);
    EXPECT_EQ(Get16(a, 58), 0u);
    EXPECT_EQ(Get16(a, 60), 6u);
    EXPECT_EQ(GetText(a, 66, 4), "RACP");
    EXPECT_EQ(Bytes(a.begin() + 74, a.end()), (Bytes{1, 2, 3}));
}

std::filesystem::path TempPath(const std::string& name) {
    // The process id keeps test processes running at the same time from using each other's files.
    return std::filesystem::path(::testing::TempDir()) / ("rm_writer_" + std::to_string(::getpid()) + "_" + name);
}

TEST(RmWriterFile, WritesBufferToPath) {
    RmWriter w;
    // Seq(300) wraps past 255, so the payload contains every byte value at least once and would
    // reveal altered bytes.
    w.Rmf().Data({{.payload = Seq(300)}});
    const auto path = TempPath("roundtrip.rm");
    w.WriteFile(path);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument stop this line from being parsed as a
    // function declaration.
    const Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Removing the file before the comparison leaves nothing behind when the check fails.
    std::filesystem::remove(path);
    EXPECT_EQ(back, w.Buffer());
    // The directory does not exist and WriteFile does not create it, so the open fails and the
    // stream's error state becomes the exception.
    EXPECT_THROW(w.WriteFile(TempPath("missing_dir") / "x.rm"), std::runtime_error);
}

struct PipeCloser {
    // A stream from popen has to be closed with pclose, which also waits for the child process;
    // fclose would not do that.
    void operator()(FILE* f) const { ::pclose(f); }
};

std::string RunCommand(const std::string& command) {
    std::unique_ptr<FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
    // A pipe that cannot be opened yields an empty string, which the caller's comparison then
    // reports as a mismatch.
    if (!pipe) return {};
    std::string out;
    // Output is collected in blocks until fread returns 0; the byte count is passed to append,
    // since the buffer is not terminated.
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

TEST(RmWriterFile, Rv20FileIsRecognisedByFfprobe) {
    // Without ffprobe on the path the test is skipped, not failed, so the suite also runs on
    // machines that lack it.
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe not found";

    RmWriter w;
    // The header count of 4 matches the chunks that follow: PROP, CONT, MDPR and DATA.
    w.Rmf({.header_count = 4})
        .Prop({.duration = 120, .num_streams = 1})
        .Cont({.title = "fixture"})
        .Mdpr({.stream = 0,
               .duration = 120,
               .name = "video",
               .mime = "video/x-pn-realvideo",
               .type_specific = RealVideoHeader({.fourcc = "RV20",
                                                 .width = 176,
                                                 .height = 144,
                                                 .frame_rate = 25u << 16,
                                                 .codec_word1 = 0x10000000,
                                                 .codec_word2 = 0x20001000})});
    std::vector<Packet> packets;
    // Four packets at 0, 40, 80 and 120 ms match 25 frames per second and the declared duration of
    // 120. The typed uint8_t{0} keeps the conditional a uint8_t; a plain 0 would make it an int,
    // which braces refuse to narrow.
    for (uint32_t i = 0; i < 4; ++i) {
        packets.push_back({.stream = 0,
                           .time_ms = i * 40,
                           .flags = i == 0 ? kKeyframe : uint8_t{0},
                           .payload = RvWholeFrame(Seq(64, static_cast<uint8_t>(i)))});
    }
    w.Data(packets);
    const auto path = TempPath("rv20.rm");
    w.WriteFile(path);

    // The payloads are counting bytes rather than coded pictures, so the query asks only for the
    // format name, codec name and dimensions. The path is quoted for the shell.
    const std::string out = RunCommand(
        "ffprobe -v quiet -show_entries format=format_name:stream=codec_name,width,height "
        "-of default=noprint_wrappers=1 '" +
        path.string() + "'");
    std::filesystem::remove(path);
    // The stream entries are printed before the format entry, and the comparison is exact,
    // including order and line ends.
    EXPECT_EQ(out, "codec_name=rv20\nwidth=176\nheight=144\nformat_name=rm\n");
}

}  // namespace
}  // namespace rmtest
