// The RV30 / RV40 / RV41 picture-size parsers and the probe that runs after every DATA header.
#include "rm/picture_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "io/results.h"
#include "rm/media_packet.h"
#include "rm/rv30_frame_size.h"
#include "tests/rm/parsed_file.h"
#include "tests/support/rm_writer.h"

namespace rmtest {
namespace {

using rmvb::ParseRv30PictureSize;
using rmvb::ParseRv40PictureSize;
using rmvb::ParseRv41PictureSize;
using rmvb::PictureSize;

// Parameterised cases print as their names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// GoogleTest picks this up when it prints a parameter, so a failure message shows the case name
// instead of a raw dump of the struct. The constraint keeps the template away from types that have
// no name member.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// How a size is coded: table indices, explicit 8-bit steps where the tables give 0.
struct SizeCode {
    // Written in 3 bits, so 0 to 7. Index 7 has no table width and is followed by the explicit
    // steps.
    uint32_t w_index = 0;
    // Steps add up and count 4 pixels apiece. A step of 255 means that another one follows: {255,
    // 20} is 275 steps, or 1100 pixels. A list must therefore end in a value below 255.
    Bytes w_explicit{};
    uint32_t h_index = 0;
    // Leaving this empty writes no bit at all, which differs from false. After index 6 the bit
    // selects 180 or 360; after index 7 it selects 576 or the explicit steps.
    std::optional<bool> h_bit{};  // the extra-height bit after index 6 or 7
    Bytes h_explicit{};
};

// Writes the fields in stream order: width index, width steps, height index, extra bit, height
// steps. Nothing checks that they agree, so the caller must supply steps and the extra bit exactly
// where the indices call for them.
std::vector<bool> SizeBits(const SizeCode& code) {
    std::vector<bool> bits;
    // Appends the low `count` bits of the value, highest first, because the parsers read the frame
    // from the top bit of a byte down.
    auto put = [&bits](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(((value >> i) & 1u) != 0);
    };
    put(code.w_index, 3);
    for (const uint8_t b : code.w_explicit) put(b, 8);
    put(code.h_index, 3);
    // This tests whether the bit is present, not its value; a present false still has to write a
    // 0.
    if (code.h_bit) put(*code.h_bit ? 1 : 0, 1);
    for (const uint8_t b : code.h_explicit) put(b, 8);
    return bits;
}

// A frame header with the size fields at bit `at`. Every other bit is 1 except `fixed`;
// the last byte is padded with ones.
Bytes FrameHeader(std::size_t at, const SizeCode& code, const std::map<std::size_t, bool>& fixed = {}) {
    // Ones in front of the fields make a wrong start visible: a parser that starts three or more
    // bits early reads width index 7 and goes looking for explicit steps.
    std::vector<bool> bits(at, true);
    // Just the bits before `at` exist here, so at() throws if a fixed index reaches into the size
    // fields.
    for (const auto& [index, value] : fixed) bits.at(index) = value;
    const std::vector<bool> fields = SizeBits(code);
    bits.insert(bits.end(), fields.begin(), fields.end());
    while (bits.size() % 8 != 0) bits.push_back(true);
    Bytes out(bits.size() / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // Bit 0 is the top bit of byte 0. Bit 9, for example, lands in byte 1 under the mask 0x40.
        if (bits[i]) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
    }
    return out;
}

// The RV40 size fields start at bit 26. With two plain table indices the frame is 26 + 6 = 32
// bits, exactly 4 bytes without padding.
Bytes Rv40Frame(const SizeCode& code) { return FrameHeader(26, code); }

// ---- Size fields ------------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    SizeCode code;
    uint32_t width;
    uint32_t height;
};

// The parameterised tests run as Tables/SizeFields. The plain TESTs named SizeFields below
// therefore form a suite of their own and don't clash with this fixture.
class SizeFields : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeFields, Rv40DecodesTheSize) {
    const SizeCase& c = GetParam();
    const Bytes frame = Rv40Frame(c.code);
    const std::optional<PictureSize> size = ParseRv40PictureSize(frame.data(), static_cast<uint32_t>(frame.size()));
    // ASSERT leaves the test here, so the optional is not dereferenced when the parser refused the
    // frame.
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
}

// Every shorter frame lacks a bit of the size fields.
TEST_P(SizeFields, Rv40RefusesEveryShorterFrame) {
    const SizeCase& c = GetParam();
    const Bytes frame = Rv40Frame(c.code);
    for (std::size_t n = 0; n < frame.size(); ++n) {
        // Copying gives the parser a vector that really ends after n bytes. For n = 0 the data
        // pointer may be null, so the parser has to go by the length. Padding is at most 7 bits,
        // which means that the last byte of the full frame holds at least one field bit and even
        // the longest cut is incomplete.
        const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(ParseRv40PictureSize(cut.data(), static_cast<uint32_t>(n)).has_value()) << n;
    }
}

// The cases cover table widths 0 to 6, table heights 0 to 5, both values of the extra bit after
// height index 6 and 7, and explicit steps. In w7_explicit_long, 255 + 255 + 1 = 511 steps give
// 2044. In h7_bit1_explicit_zero a single step of 0 is a valid code, so the parser must return
// height 0 rather than refuse. Names become part of the test names and must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Tables, SizeFields,
    testing::Values(
        SizeCase{"w1_h4", {.w_index = 1, .h_index = 4}, 176, 288},
        SizeCase{"w0_h0", {.w_index = 0, .h_index = 0}, 160, 120},
        SizeCase{"w2_h1", {.w_index = 2, .h_index = 1}, 240, 132},
        SizeCase{"w3_h2", {.w_index = 3, .h_index = 2}, 320, 144},
        SizeCase{"w4_h3", {.w_index = 4, .h_index = 3}, 352, 240},
        SizeCase{"w5_h5", {.w_index = 5, .h_index = 5}, 640, 480},
        SizeCase{"w6_h4", {.w_index = 6, .h_index = 4}, 704, 288},
        SizeCase{"h6_bit0", {.w_index = 3, .h_index = 6, .h_bit = false}, 320, 180},
        SizeCase{"h6_bit1", {.w_index = 5, .h_index = 6, .h_bit = true}, 640, 360},
        SizeCase{"h7_bit0", {.w_index = 6, .h_index = 7, .h_bit = false}, 704, 576},
        SizeCase{"h7_bit1_explicit", {.w_index = 1, .h_index = 7, .h_bit = true, .h_explicit = {255, 20}}, 176, 1100},
        SizeCase{"h7_bit1_explicit_zero", {.w_index = 1, .h_index = 7, .h_bit = true, .h_explicit = {0}}, 176, 0},
        SizeCase{"w7_explicit", {.w_index = 7, .w_explicit = {255, 20}, .h_index = 2}, 1100, 144},
        SizeCase{"w7_explicit_one_step", {.w_index = 7, .w_explicit = {90}, .h_index = 3}, 360, 240},
        SizeCase{"w7_explicit_long", {.w_index = 7, .w_explicit = {255, 255, 1}, .h_index = 0}, 2044, 120},
        SizeCase{"both_explicit",
                 {.w_index = 7, .w_explicit = {200}, .h_index = 7, .h_bit = true, .h_explicit = {150}},
                 800,
                 600}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(SizeFields, UnterminatedExplicitSizeIsRefused) {
    // All ones: width index 7, then nothing but 255s to the end of the frame.
    const Bytes frame = Fill(12, 0xFF);
    // RV40 has 96 - 29 = 67 bits left after the width index: eight steps of 255 and 3 spare bits.
    // The ninth step can't be read, so the sum never ends and no size may come back.
    EXPECT_FALSE(ParseRv40PictureSize(frame.data(), static_cast<uint32_t>(frame.size())).has_value());
    // Here bits 9 and 14 are both set, so the fields start at bit 33. That leaves 60 bits, seven
    // steps of 255 and 4 spare bits, with the same outcome.
    EXPECT_FALSE(ParseRv41PictureSize(frame.data(), static_cast<uint32_t>(frame.size())).has_value());
}

// One layout of the RV41 header: `at` is the bit where the size fields start, and `flags` pins the
// two bits that select this start. The two must match, since FrameHeader puts the fields at `at`
// whatever the flags say.
struct Rv41Case {
    const char* name;
    std::size_t at;
    std::map<std::size_t, bool> flags;
};

TEST(SizeFields, Rv41FieldsStartWhereBits9And14Say) {
    // Bit 14 matters just when bit 9 is set. A wrong start gives another size: in the second case
    // the fields 001 010 sit at bit 31, and reading from bit 33 would yield width index 5, which
    // is 640 instead of 176.
    const Rv41Case cases[] = {
        {"bit9_clear", 26, {{9, false}, {14, true}}},
        {"bit9_set_bit14_clear", 31, {{9, true}, {14, false}}},
        {"bit9_set_bit14_set", 33, {{9, true}, {14, true}}},
    };
    const SizeCode code{.w_index = 1, .h_index = 2};  // 176 x 144
    for (const Rv41Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = FrameHeader(c.at, code, c.flags);
        const std::optional<PictureSize> size = ParseRv41PictureSize(frame.data(), static_cast<uint32_t>(frame.size()));
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, 176u);
        EXPECT_EQ(size->height, 144u);
        for (std::size_t n = 0; n < frame.size(); ++n) {
            const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_FALSE(ParseRv41PictureSize(cut.data(), static_cast<uint32_t>(n)).has_value()) << n;
        }
    }
    // With bit 9 set and bit 14 clear, the width index is bits 31 to 33.
    const Bytes frame = FrameHeader(31, {.w_index = 5, .h_index = 5}, {{9, true}, {14, false}});
    // The next check reads frame[4], so the test must stop here if the frame is shorter.
    ASSERT_GE(frame.size(), 5u);
    // Checks the builder rather than the parser: bit 31 is the lowest bit of byte 3, and bits 32
    // and 33 are the top two of byte 4. Index 5 is 101, so they contribute 4 and 1.
    EXPECT_EQ(((frame[3] & 1u) << 2) | (frame[4] >> 6), 5u);
    const std::optional<PictureSize> size = ParseRv41PictureSize(frame.data(), static_cast<uint32_t>(frame.size()));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 640u);
    EXPECT_EQ(size->height, 480u);
}

// ---- The probe --------------------------------------------------------------------------------

const std::string kVideo = "video/x-pn-realvideo";
const std::string kAudio = "audio/x-pn-realaudio";

// Describes a stream as its header declares it. The defaults make an RV40 video stream 0 of
// 320x240, so a case names just what differs from that.
struct VideoStream {
    uint16_t number = 0;
    std::string fourcc = "RV40";
    uint16_t width = 320;
    uint16_t height = 240;
    std::string mime = kVideo;
    // Fewer than 8 bytes are ignored by ProbeFile, which then keeps the codec words that RealVideo
    // starts with.
    Bytes codec_data{};  // from offset 26 of the format record; at least its two words
};

// The name speaks of the payload alone. Whether a packet counts as a keyframe depends on its
// flags, so Delta packets can carry this same payload to show that it is passed over.
Bytes KeyFrame(const SizeCode& code) { return RvWholeFrame(Rv40Frame(code)); }

// n must not exceed the size of the input; nothing here clamps it.
Bytes Prefix(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// ---- RV30: an index into the codec data's table of sizes ------------------------------------

// The codec data of the one real RV30 file: four sizes behind the first 8 bytes (464x304,
// 336x224, 240x160, 160x112), their count in the low bits of byte 1.
const Bytes kRv30CodecData = {0x00, 0x0C, 0x90, 0x30, 0x30, 0x20, 0x30, 0x02,
                              0x74, 0x4C, 0x54, 0x38, 0x3C, 0x28, 0x28, 0x1C};
// This size is none of the four in the table, so a result taken from the declaration can't be
// mistaken for a table entry.
const PictureSize kRv30Declared{.width = 640, .height = 424};

// A frame header with `index` in `width` bits at bit 25; every other bit is 1.
Bytes Rv30Frame(uint32_t index, uint32_t width) {
    std::vector<bool> bits(25, true);
    // The decrement happens inside the condition, so the unsigned counter runs from width - 1 down
    // to 0 without wrapping. For index 4 in 3 bits it writes 1, 0, 0.
    for (uint32_t i = width; i-- > 0;) bits.push_back(((index >> i) & 1u) != 0);
    while (bits.size() % 8 != 0) bits.push_back(true);
    Bytes out(bits.size() / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
    }
    return out;
}

// Fixes the declared size that index 0 falls back to. An empty vector may pass a null pointer
// together with size 0.
std::optional<PictureSize> Rv30Size(const Bytes& frame, const Bytes& codec_data) {
    return ParseRv30PictureSize(frame.data(), static_cast<uint32_t>(frame.size()), codec_data.data(),
                                static_cast<uint32_t>(codec_data.size()), kRv30Declared);
}

// Works on its own copy, so the shared constant stays as it is. The count must fit in 3 bits,
// since a larger value would spill into the upper bits of byte 1; those are kept, and at() throws
// if the byte doesn't exist.
Bytes WithCount(Bytes codec_data, uint8_t count) {
    codec_data.at(1) = static_cast<uint8_t>((codec_data.at(1) & ~7u) | count);
    return codec_data;
}

// The index width follows from the count: it is the number of bits needed to write the count, and
// at least one. Counts 4 and 7 take 3 bits, 2 and 3 take 2, and 0 and 1 take 1.
struct Rv30Case {
    const char* name;
    uint8_t count;  // low bits of codec data byte 1
    uint32_t width;  // bits of the index
    uint32_t index;
    // An empty value means that the parser must refuse the frame.
    std::optional<PictureSize> size;
};

TEST(Rv30Size, IndexPicksTheTableEntry) {
    // The ones behind the index expose a wrong width. With count 2, index 2 is written as 10;
    // reading 3 bits would give 101, which is 5 and past the count. In
    // count7_entry_past_codec_data the index is within the count, but entry 5 would start at byte
    // 8 + 2 * 4 = 16, just behind the 16 bytes of codec data.
    const Rv30Case cases[] = {
        {"index0_declared", 4, 3, 0, PictureSize{640, 424}},
        {"index1", 4, 3, 1, PictureSize{464, 304}},
        {"index2", 4, 3, 2, PictureSize{336, 224}},
        {"index3", 4, 3, 3, PictureSize{240, 160}},
        {"index4", 4, 3, 4, PictureSize{160, 112}},
        {"index5_past_count", 4, 3, 5, std::nullopt},
        {"index7_past_count", 4, 3, 7, std::nullopt},
        {"count7_three_bits", 7, 3, 4, PictureSize{160, 112}},
        {"count7_entry_past_codec_data", 7, 3, 5, std::nullopt},
        {"count3_two_bits", 3, 2, 3, PictureSize{240, 160}},
        {"count2_two_bits", 2, 2, 2, PictureSize{336, 224}},
        {"count2_index3_past_count", 2, 2, 3, std::nullopt},
        {"count1_one_bit", 1, 1, 1, PictureSize{464, 304}},
        {"count0_one_bit_zero", 0, 1, 0, PictureSize{640, 424}},
        {"count0_one_bit_set", 0, 1, 1, std::nullopt},
    };
    for (const Rv30Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes codec_data = WithCount(kRv30CodecData, c.count);
        const Bytes frame = Rv30Frame(c.index, c.width);
        const std::optional<PictureSize> size = Rv30Size(frame, codec_data);
        // Once both sides agree here, a present size implies a present expectation, so c.size can
        // be dereferenced below. A mismatch ends the whole test, including the cases still to
        // come.
        ASSERT_EQ(size.has_value(), c.size.has_value());
        if (size) {
            EXPECT_EQ(size->width, c.size->width);
            EXPECT_EQ(size->height, c.size->height);
        }
        // Every shorter frame lacks a bit of the index.
        for (std::size_t n = 0; n < frame.size(); ++n) {
            EXPECT_FALSE(Rv30Size(Prefix(frame, n), codec_data).has_value()) << n;
        }
    }
}

TEST(Rv30Size, CodecDataTooShortForItsTable) {
    const Bytes frame = Rv30Frame(2, 3);
    // Without byte 1 there is no count, so the width of the index is unknown and the frame must be
    // refused. The next line does the same with one byte present.
    EXPECT_FALSE(Rv30Size(frame, {}).has_value());
    EXPECT_FALSE(Rv30Size(frame, {0x00}).has_value());
    // The entry's two bytes must both be there.
    EXPECT_FALSE(Rv30Size(frame, Prefix(kRv30CodecData, 11)).has_value());
    // Entry 2 occupies bytes 10 and 11, so 12 bytes are just enough. The later entries may be
    // missing although the count still says 4.
    const std::optional<PictureSize> size = Rv30Size(frame, Prefix(kRv30CodecData, 12));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 336u);
}

const SizeCode k176x144{.w_index = 1, .h_index = 2};
// Equal to the default size of VideoStream, which is what the same-as-declared cases rely on.
// Change both together.
const SizeCode k320x240{.w_index = 3, .h_index = 3};
const SizeCode k352x288{.w_index = 4, .h_index = 4};
const SizeCode k640x480{.w_index = 5, .h_index = 5};

Packet Key(uint16_t stream, Bytes payload) {
    return {.stream = stream, .flags = kKeyframe, .payload = std::move(payload)};
}

Packet Delta(uint16_t stream, Bytes payload) { return {.stream = stream, .flags = 0, .payload = std::move(payload)}; }

// .RMF, one MDPR per stream (stream 1 is audio unless given), one DATA chunk per packet
// list, then an index of stream 0.
RmWriter ProbeFile(const std::vector<VideoStream>& streams, const std::vector<std::vector<Packet>>& chunks,
                   std::optional<uint32_t> num_packets = std::nullopt) {
    RmWriter w;
    w.Rmf();
    for (const VideoStream& s : streams) {
        RealVideo video{.fourcc = s.fourcc, .width = s.width, .height = s.height};
        // The first 8 bytes go into the two codec words, high byte first, and the rest into
        // `extra`, so that the header holds the codec data in its original order.
        if (s.codec_data.size() >= 8) {
            auto word = [&s](std::size_t at) {
                uint32_t v = 0;
                for (std::size_t i = at; i < at + 4; ++i) v = (v << 8) | s.codec_data[i];
                return v;
            };
            video.codec_word1 = word(0);
            video.codec_word2 = word(4);
            video.extra = Bytes(s.codec_data.begin() + 8, s.codec_data.end());
        }
        // An audio stream gets a RealVideo header too, fourcc included. It differs from a probed
        // stream by its MIME type alone, which is what has to keep the probe away from it.
        w.Mdpr({.stream = s.number, .mime = s.mime, .type_specific = RealVideoHeader(video)});
    }
    // The same count override goes to each chunk of the file. It can deliberately disagree with
    // the number of packets written.
    for (const std::vector<Packet>& packets : chunks) w.Data(packets, {.num_packets = num_packets});
    // The records are requested after the Data calls, when the packets of stream 0 have already
    // been added to the writer.
    w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
    return w;
}

// The expected values are those of stream 0. A pair of zeros means that no size is reported,
// either because none was found or because it equals the declared one.
struct ProbeCase {
    const char* name;
    VideoStream stream;
    std::vector<Packet> packets;
    uint32_t width;
    uint32_t height;
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, ProbedSizeOfTheFirstUsableKeyframe) {
    const ProbeCase& c = GetParam();
    const RmWriter w = ProbeFile({c.stream, {.number = 1, .mime = kAudio}}, {c.packets});
    // The constructor parses the whole file, and the probe runs as part of that, so the sizes can
    // be checked without a further call.
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    ASSERT_EQ(f->streams.size(), 2u);
    EXPECT_EQ(f->streams[0]->probed_width, c.width);
    EXPECT_EQ(f->streams[0]->probed_height, c.height);
    // Stays 0 even in other_stream_passed_over, where the audio stream carries a flagged packet
    // with a readable 640x480 header.
    EXPECT_EQ(f->streams[1]->probed_width, 0u);
    EXPECT_EQ(f->streams[1]->probed_height, 0u);
    // The walk went on after the probe and read the index behind the packets.
    EXPECT_EQ(f->index_entries.size(), w.KeyframeRecords(0).size());
}

// Must stay below k176x144: namespace-scope objects that need code to initialise them are set up
// in the order in which they are defined within a source file.
const Bytes kFrame176 = Rv40Frame(k176x144);
// Declares the same size as kRv30Declared, so index 0 gives the declared size and the probe
// reports 0x0.
const VideoStream kRv30Stream{.fourcc = "RV30", .width = 640, .height = 424, .codec_data = kRv30CodecData};

// Most passed-over cases put a usable 176x144 keyframe behind the bad packet, so they prove both
// that the bad one is rejected and that the walk goes on. Where the rejected header is readable it
// says 640x480, and accepting it would show. For a last slice the second number is the length of
// the tail: 40 of 40 starts the frame, while 1000 of 3000 starts at 2000 and holds no frame
// header. A frame length of zero is rejected even at offset zero.
INSTANTIATE_TEST_SUITE_P(
    Walk, Probe,
    testing::Values(
        ProbeCase{"size_differs", {}, {Key(0, KeyFrame(k176x144))}, 176, 144},
        ProbeCase{"same_as_declared", {}, {Key(0, KeyFrame(k320x240))}, 0, 0},
        ProbeCase{"same_width_other_height", {.width = 176, .height = 288}, {Key(0, KeyFrame(k176x144))}, 176, 144},
        ProbeCase{"larger_than_declared", {}, {Key(0, KeyFrame(k640x480))}, 640, 480},
        ProbeCase{"rv41",
                  {.fourcc = "RV41"},
                  {Key(0, RvWholeFrame(FrameHeader(31, k352x288, {{9, true}, {14, false}})))},
                  352,
                  288},
        ProbeCase{"no_keyframe", {}, {Delta(0, KeyFrame(k176x144)), Delta(0, KeyFrame(k640x480))}, 0, 0},
        ProbeCase{"no_packets", {}, {}, 0, 0},
        ProbeCase{"first_keyframe_wins",
                  {},
                  {Delta(0, KeyFrame(k640x480)), Key(0, KeyFrame(k176x144)), Key(0, KeyFrame(k352x288))},
                  176,
                  144},
        ProbeCase{"other_stream_passed_over", {}, {Key(1, KeyFrame(k640x480)), Key(0, KeyFrame(k176x144))}, 176, 144},
        ProbeCase{"empty_keyframe_passed_over", {}, {Key(0, {}), Key(0, KeyFrame(k176x144))}, 176, 144},
        ProbeCase{"rv30_table_entry", kRv30Stream, {Key(0, RvWholeFrame(Rv30Frame(2, 3)))}, 336, 224},
        ProbeCase{"rv30_index_zero_is_declared", kRv30Stream, {Key(0, RvWholeFrame(Rv30Frame(0, 3)))}, 0, 0},
        ProbeCase{"rv30_index_past_table_passed_over",
                  kRv30Stream,
                  {Key(0, RvWholeFrame(Rv30Frame(5, 3))), Key(0, RvWholeFrame(Rv30Frame(3, 3)))},
                  240,
                  160},
        ProbeCase{"rv30_after_slice_header", kRv30Stream, {Key(0, RvPartSlice(3000, 0, Rv30Frame(4, 3)))}, 160, 112},
        // Zero codec words: an empty table, so the set bit 25 of this frame names no entry.
        ProbeCase{"rv30_without_table", {.fourcc = "RV30"}, {Key(0, KeyFrame(k176x144))}, 0, 0},
        ProbeCase{"rv20_not_probed", {.fourcc = "RV20"}, {Key(0, KeyFrame(k176x144))}, 0, 0},
        ProbeCase{"lower_case_rv40_not_probed", {.fourcc = "rv40"}, {Key(0, KeyFrame(k176x144))}, 0, 0},
        // Slice headers: only a slice that starts its frame holds the frame header.
        ProbeCase{"part_slice_at_zero", {}, {Key(0, RvPartSlice(3000, 0, kFrame176))}, 176, 144},
        ProbeCase{
            "part_slice_long_numbers", {}, {Key(0, RvPartSlice(3000, 0, kFrame176, {.long_numbers = true}))}, 176, 144},
        ProbeCase{"part_slice_merged_bit", {}, {Key(0, RvPartSlice(3000, 0, kFrame176, {.merged = true}))}, 176, 144},
        ProbeCase{"part_slice_not_at_zero",
                  {},
                  {Key(0, RvPartSlice(3000, 1000, Rv40Frame(k640x480))), Key(0, KeyFrame(k176x144))},
                  176,
                  144},
        ProbeCase{"last_slice_whole_frame", {}, {Key(0, RvLastSlice(40, 40, kFrame176))}, 176, 144},
        ProbeCase{"last_slice_inside_the_frame",
                  {},
                  {Key(0, RvLastSlice(3000, 1000, Rv40Frame(k640x480))), Key(0, KeyFrame(k176x144))},
                  176,
                  144},
        ProbeCase{"frame_slice", {}, {Key(0, RvFrameSlice(40, 123, kFrame176))}, 176, 144},
        ProbeCase{"frame_length_zero",
                  {},
                  {Key(0, RvPartSlice(0, 0, Rv40Frame(k640x480))), Key(0, KeyFrame(k176x144))},
                  176,
                  144},
        // Slice headers and size fields that run past the payload: passed over.
        ProbeCase{"slice_type_byte_only", {}, {Key(0, {0x00}), Key(0, KeyFrame(k176x144))}, 176, 144},
        ProbeCase{"slice_number_cut", {}, {Key(0, {0x00, 0x00, 0x40}), Key(0, KeyFrame(k176x144))}, 176, 144},
        ProbeCase{"slice_long_number_cut",
                  {},
                  {Key(0, {0x00, 0x00, 0x40, 0x10, 0x00, 0x01}), Key(0, KeyFrame(k176x144))},
                  176,
                  144},
        ProbeCase{"no_byte_after_numbers",
                  {},
                  {Key(0, {0x80, 0x00, 0x40, 0x10, 0x40, 0x10}), Key(0, KeyFrame(k176x144))},
                  176,
                  144},
        ProbeCase{"no_frame_data_after_slice_header",
                  {},
                  {Key(0, {0x80, 0x00, 0x40, 0x10, 0x40, 0x10, 0x00}), Key(0, KeyFrame(k176x144))},
                  176,
                  144},
        ProbeCase{"whole_frame_without_data", {}, {Key(0, {0x40, 0x00}), Key(0, KeyFrame(k176x144))}, 176, 144},
        ProbeCase{"whole_frame_of_one_byte", {}, {Key(0, {0x40}), Key(0, KeyFrame(k176x144))}, 176, 144},
        ProbeCase{
            "size_fields_cut", {}, {Key(0, RvWholeFrame({0xFF, 0xFF, 0xFF})), Key(0, KeyFrame(k176x144))}, 176, 144},
        ProbeCase{"explicit_width_unterminated",
                  {},
                  {Key(0, RvWholeFrame(Fill(12, 0xFF))), Key(0, KeyFrame(k176x144))},
                  176,
                  144},
        // The payload array is reused: a short payload behind a longer one must not be read
        // into the stale bytes (which hold a 640x480 header here).
        ProbeCase{"stale_bytes_behind_a_short_payload",
                  {},
                  {Delta(1, Cat({KeyFrame(k640x480), Seq(30)})), Key(0, Prefix(KeyFrame(k640x480), 5)),
                   Key(0, KeyFrame(k176x144))},
                  176,
                  144}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// Stream 1 has its keyframe ahead of the one for stream 0. A walk that carried on from where
// stream 0 was settled would miss it and report 640x480 for stream 1.
TEST(Probe, TwoStreamsAreEachProbedFromTheFirstPacket) {
    const RmWriter w =
        ProbeFile({{.number = 0}, {.number = 1}},
                  {{Key(1, KeyFrame(k176x144)), Key(0, KeyFrame(k352x288)), Key(1, KeyFrame(k640x480))}});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    EXPECT_EQ(f->streams[0]->probed_width, 352u);
    EXPECT_EQ(f->streams[0]->probed_height, 288u);
    EXPECT_EQ(f->streams[1]->probed_width, 176u);
    EXPECT_EQ(f->streams[1]->probed_height, 144u);
}

struct ChunksCase {
    const char* name;
    std::vector<std::vector<Packet>> chunks;
    uint32_t width;
    uint32_t height;
};

// The probe runs once per DATA header and its outcome replaces the earlier one, even when it finds
// nothing. In the first case 176x144 from the first chunk gives way to 0x0 from the second.
TEST(Probe, TheLastDataChunkDecides) {
    const ChunksCase cases[] = {
        {"second_without_keyframe", {{Key(0, KeyFrame(k176x144))}, {Delta(0, KeyFrame(k640x480))}}, 0, 0},
        {"second_with_keyframe", {{Key(0, KeyFrame(k176x144))}, {Key(0, KeyFrame(k352x288))}}, 352, 288},
        {"only_second_with_keyframe", {{Delta(0, KeyFrame(k176x144))}, {Key(0, KeyFrame(k640x480))}}, 640, 480},
        {"second_same_as_declared", {{Key(0, KeyFrame(k176x144))}, {Key(0, KeyFrame(k320x240))}}, 0, 0},
    };
    for (const ChunksCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RmWriter w = ProbeFile({{}}, c.chunks);
        ParsedFile f(w.Buffer());
        ASSERT_EQ(f.status(), rmvb::Status::kOk);
        ASSERT_EQ(f->data_chunks.size(), 2u);
        EXPECT_EQ(f->streams[0]->probed_width, c.width);
        EXPECT_EQ(f->streams[0]->probed_height, c.height);
    }
}

TEST(Probe, ReadsPastThePacketCountOfTheChunk) {
    // The chunk header announces one packet, yet the keyframe is the third. The empty packet
    // between them must not end the walk either.
    const RmWriter w = ProbeFile({{}}, {{Delta(0, KeyFrame(k640x480)), Delta(0, {}), Key(0, KeyFrame(k176x144))}}, 1);
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    EXPECT_EQ(f->data_chunks[0].packet_count, 1u);
    EXPECT_EQ(f->streams[0]->probed_width, 176u);
    EXPECT_EQ(f->streams[0]->probed_height, 144u);
}

TEST(Probe, LeavesThePositionWhereItFoundIt) {
    const RmWriter w = ProbeFile({{.number = 0}, {.number = 1, .mime = kAudio}, {.number = 2}},
                                 {{Delta(0, Seq(3000)), Key(2, KeyFrame(k176x144)), Key(0, KeyFrame(k640x480))}});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    // Covers the chunk, a packet in the middle, the start and the very end of the file, so the
    // position must be restored whether or not the walk finds packets. The explicit int64_t gives
    // the list elements one common type, which the braced list needs.
    for (const int64_t at : {f->data_chunks[0].position, int64_t{w.Packets()[1].offset}, int64_t{0}, f->GetLength()}) {
        f->Seek(at);
        f->ProbePictureSizes();
        EXPECT_EQ(f->GetPos(), at);
    }
    // The loop finished at the end of the file, so the position has to return to the chunk before
    // a probe can be expected to find the keyframes.
    f->Seek(f->data_chunks[0].position);
    f->ProbePictureSizes();
    EXPECT_EQ(f->streams[0]->probed_width, 640u);
    EXPECT_EQ(f->streams[2]->probed_width, 176u);
}

// Streams that are not probed cost no read: the host sees the same calls as for a file
// whose stream is audio (the two MIME types have the same length).
TEST(Probe, UnprobedStreamsCostNoRead) {
    // The keyframe lies beyond the first window, so probing it takes host reads.
    const std::vector<std::vector<Packet>> chunks = {{Delta(0, Seq(4000)), Key(0, KeyFrame(k176x144))}};
    const ParsedFile audio(ProbeFile({{.number = 0, .fourcc = "RV40", .mime = kAudio}}, chunks).Buffer());
    // Reduces the log to argument and position. Comparing the vectors also compares the number of
    // calls, so a single extra read is enough to fail.
    auto calls = [](const ParsedFile& f) {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const rmhost::HostCall& c : f.host().calls()) out.emplace_back(c.argument, c.position);
        return out;
    };
    for (const char* fourcc : {"RV20", "RV10"}) {
        SCOPED_TRACE(fourcc);
        const ParsedFile video(ProbeFile({{.number = 0, .fourcc = fourcc}}, chunks).Buffer());
        EXPECT_EQ(calls(video), calls(audio));
    }
    // The same file with RV40 is probed, and the host sees it.
    const ParsedFile probed(ProbeFile({{.number = 0, .fourcc = "RV40"}}, chunks).Buffer());
    // The counter-check for the loop above: if a probe left no trace in the host log, those
    // equalities would hold without proving anything.
    EXPECT_NE(calls(probed), calls(audio));
}

}  // namespace
}  // namespace rmtest
