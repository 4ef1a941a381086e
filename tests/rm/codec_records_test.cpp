// The RealVideo and RealAudio codec header records inside type-specific data.
#include "rm/codec_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rm/fourcc.h"
#include "tests/rm/parsed_file.h"
#include "tests/support/rm_writer.h"

namespace rmtest {
namespace {

using rmvb::FourCC;
using rmvb::ReadAacCodecData;
using rmvb::ReadRealAudioFormat;
using rmvb::ReadRealVideoFormat;
using rmvb::UpperCaseFourCC;

// ---- RealVideo ------------------------------------------------------------------------------

TEST(RealVideoFormat, FieldsOfAFullRecord) {
    // The fields get values that differ from one another, so a field read from the wrong offset or
    // in the wrong byte order shows up.
    const Bytes data = RealVideoHeader({.fourcc = "RV40",
                                        .width = 640,
                                        .height = 480,
                                        .bpp = 24,
                                        .unknown = 0x01020304,
                                        .frame_rate = 25u << 16,
                                        .codec_word1 = 0x10003000,
                                        .codec_word2 = 0xA0B0C0D0,
                                        .extra = Seq(14)});
    const rmvb::RealVideoFormat f = ReadRealVideoFormat(ToArray(data));
    // The fixed fields take 34 bytes, and the 14 extra bytes bring the size stored in the record
    // to 48.
    EXPECT_EQ(f.record_size, 48u);
    EXPECT_EQ(f.tag, FourCC("VIDO"));
    EXPECT_EQ(f.subtype, FourCC("RV40"));
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
    EXPECT_EQ(f.bits_per_pixel, 24);
    EXPECT_EQ(f.unknown18, 0x01020304u);
    EXPECT_EQ(f.frame_rate, 25u << 16);
    EXPECT_EQ(f.frame_rate >> 16, 25u);  // 25 frames per second in 16.16
    EXPECT_EQ(f.unknown26, 0x10003000u);
    EXPECT_EQ(f.unknown30, 0xA0B0C0D0u);
}

TEST(RealVideoFormat, FractionalFrameRate) {
    // The high 16 bits hold the whole frames and the low 16 bits the fraction in 65536ths. The
    // reader has to pass the raw word on without rounding it to whole frames.
    const uint32_t rate = (29u << 16) | 0xF5C3u;  // 29.97
    const rmvb::RealVideoFormat f = ReadRealVideoFormat(ToArray(RealVideoHeader({.frame_rate = rate})));
    EXPECT_EQ(f.frame_rate, rate);
}

// Data shorter than the record fills only its first bytes; the rest reads as zero.
TEST(RealVideoFormat, ShortDataFillsOnlyItsBytes) {
    // Nearly every byte of the numeric fields is different, so a field that was cut shows exactly
    // which of its bytes were read.
    const Bytes full = RealVideoHeader({.fourcc = "RV41",
                                        .width = 0x0102,
                                        .height = 0x0304,
                                        .bpp = 0x0506,
                                        .unknown = 0x0708090A,
                                        .frame_rate = 0x0B0C0D0E});
    struct Case {
        std::size_t count;
        uint32_t subtype;
        uint16_t width, height, bpp;
        uint32_t unknown18, frame_rate;
    };
    // Numbers are big-endian, so missing bytes are the low ones. 13 bytes end after the first byte
    // of the width, giving 0x0100, and 20 bytes end halfway through the field at 18, giving
    // 0x07080000. A FourCC keeps its first character in the low byte, so 9 bytes leave plain 'R'.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {9, 'R', 0, 0, 0, 0, 0},
        {12, FourCC("RV41"), 0, 0, 0, 0, 0},
        {13, FourCC("RV41"), 0x0100, 0, 0, 0, 0},
        {20, FourCC("RV41"), 0x0102, 0x0304, 0x0506, 0x07080000, 0},
        {24, FourCC("RV41"), 0x0102, 0x0304, 0x0506, 0x0708090A, 0x0B0C0000},
        {34, FourCC("RV41"), 0x0102, 0x0304, 0x0506, 0x0708090A, 0x0B0C0D0E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const Bytes data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.count));
        const rmvb::RealVideoFormat f = ReadRealVideoFormat(ToArray(data));
        EXPECT_EQ(f.subtype, c.subtype);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.bits_per_pixel, c.bpp);
        EXPECT_EQ(f.unknown18, c.unknown18);
        EXPECT_EQ(f.frame_rate, c.frame_rate);
    }
}

// ---- RealAudio ------------------------------------------------------------------------------

TEST(RealAudioFormat, Version4) {
    const Bytes config{0x12, 0x10};
    const Bytes data = RealAudioV4({.fourcc = "raac",
                                    .sample_rate = 44100,
                                    .sample_size = 16,
                                    .channels = 2,
                                    .frame_size = 0x0300,
                                    .interleaver = "genr",
                                    .codec_data = AacCodecData(config)});
    const rmvb::RealAudioFormat f = ReadRealAudioFormat(ToArray(data));
    EXPECT_EQ(f.record_start, 0u);
    EXPECT_EQ(f.header_version, 4);
    EXPECT_TRUE(f.supported());
    EXPECT_EQ(f.frame_size, 0x0300);
    EXPECT_EQ(f.sample_rate, 44100);
    EXPECT_EQ(f.sample_size, 16);
    EXPECT_EQ(f.channels, 2);
    // The record holds "raac"; this field is the upper-cased form, so later comparisons need not
    // care about case.
    EXPECT_EQ(f.codec_fourcc, FourCC("RAAC"));
    // The first text length is at 56 with 4 characters after it, the second length at 61 with the
    // FourCC at 62 to 65, and three more bytes follow. The codec data then starts at 69, and it
    // moves with the length of either text.
    EXPECT_EQ(f.codec_data_offset, 61u + 4 + 4);
    const rmvb::AacCodecData aac = ReadAacCodecData(ToArray(data), f.codec_data_offset);
    ASSERT_TRUE(aac.has_config);
    // The configuration comes after a four-byte length and one byte for its kind.
    EXPECT_EQ(aac.config_offset, f.codec_data_offset + 5);
    EXPECT_EQ(aac.config_size, 2u);
}

TEST(RealAudioFormat, Version5) {
    const Bytes config{0x13, 0x90, 0x56};
    const Bytes data = RealAudioV5({.fourcc = "racp",
                                    .sample_rate = 48000,
                                    .sample_size = 0,
                                    .channels = 6,
                                    .frame_size = 0x1234,
                                    .codec_data = AacCodecData(config)});
    const rmvb::RealAudioFormat f = ReadRealAudioFormat(ToArray(data));
    EXPECT_EQ(f.header_version, 5);
    EXPECT_TRUE(f.supported());
    EXPECT_EQ(f.frame_size, 0x1234);
    EXPECT_EQ(f.sample_rate, 48000);
    EXPECT_EQ(f.sample_size, 0);
    EXPECT_EQ(f.channels, 6);
    EXPECT_EQ(f.codec_fourcc, FourCC("RACP"));
    // Version 5 has no length-prefixed texts before the codec data, so the offset is the same for
    // each record: 74 from the record's start.
    EXPECT_EQ(f.codec_data_offset, 74u);
    const rmvb::AacCodecData aac = ReadAacCodecData(ToArray(data), f.codec_data_offset);
    ASSERT_TRUE(aac.has_config);
    EXPECT_EQ(aac.config_offset, 79u);
    EXPECT_EQ(aac.config_size, 3u);
    // The offset is checked against the bytes as well, so it has to point at the configuration
    // itself and not just be the right number.
    EXPECT_EQ(Bytes(data.begin() + 79, data.end()), config);
}

struct FourCCTextCase {
    const char* text;
    uint32_t fourcc;
};

TEST(RealAudioFormat, Version4FourCCOnlyFromAFourCharacterText) {
    // A text of three or five characters gives 0; it is neither padded nor cut down to four, so
    // "cook1" is not taken for "cook".
    const FourCCTextCase cases[] = {
        {"dnet", FourCC("DNET")}, {"", 0}, {"abc", 0}, {"cook1", 0}, {"sipr", FourCC("SIPR")}};
    for (const FourCCTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes data = RealAudioV4({.fourcc = c.text, .interleaver = "Int4", .codec_data = Seq(6)});
        const rmvb::RealAudioFormat f = ReadRealAudioFormat(ToArray(data));
        EXPECT_EQ(f.codec_fourcc, c.fourcc);
        // The codec data follows the text whatever its length.
        EXPECT_EQ(f.codec_data_offset, 61u + 4 + std::string(c.text).size());
        // Works out the same offset from the other end: the six bytes of codec data are the last
        // in the record.
        EXPECT_EQ(f.codec_data_offset, data.size() - 6);
    }
}

struct SearchCase {
    const char* name;
    Bytes data;
    uint32_t start;
};

TEST(RealAudioFormat, RecordStartSearch) {
    const Bytes v5 = RealAudioV5({.fourcc = "dnet", .sample_rate = 22050});
    // With no match the start falls back to n - 4, or to 0 when there are fewer than four bytes.
    // In 24 bytes a signature at 21 is not tried and the answer is 20. In 25 bytes a signature at
    // 20 is the last offset tried, and it wins over the fallback of 21.
    const SearchCase cases[] = {
        {"at_zero", v5, 0},
        // Three bytes are looked for, whatever follows them.
        {"at_zero_without_fd", Cat({Text(".raX"), Bytes(v5.begin() + 4, v5.end())}), 0},
        {"after_junk", Cat({Text("xyz"), v5}), 3},
        {"first_of_two", Cat({Text("ab.ra"), v5}), 2},
        {"none_falls_back_to_n_minus_4", Fill(100, 0x55), 96},
        // Offsets up to n - 5 are tried: a signature in the last four bytes is not found.
        {"too_late_at_n_minus_4", Cat({Fill(20, 0), Text(".ra"), Bytes{0xFD}}), 20},
        {"too_late_at_n_minus_3", Cat({Fill(21, 0), Text(".ra")}), 20},
        {"found_at_n_minus_5", Cat({Fill(20, 0), Text(".ra"), Bytes{0xFD, 0}}), 20},
        {"four_bytes", Text(".ra4"), 0},
        {"three_bytes", Text(".ra"), 0},
        {"empty", {}, 0},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const rmvb::RealAudioFormat f = ReadRealAudioFormat(ToArray(c.data));
        EXPECT_EQ(f.record_start, c.start);
    }
    // Junk before the record must shift the fields too, not just `record_start`. Offsets that come
    // back count from the start of the data, so the codec data is at 3 + 74 = 77.
    const rmvb::RealAudioFormat f = ReadRealAudioFormat(ToArray(Cat({Text("xyz"), v5})));
    EXPECT_EQ(f.sample_rate, 22050);
    EXPECT_EQ(f.codec_fourcc, FourCC("DNET"));
    EXPECT_EQ(f.stored_fourcc, FourCC("dnet"));  // the tag as the file has it, for hosts to show
    EXPECT_EQ(f.codec_data_offset, 3u + 74);
}

TEST(RealAudioFormat, OtherHeaderVersionsAreUnsupported) {
    // 0x0400 is a 4 with its bytes swapped, so a reader using the wrong byte order would accept
    // it.
    for (const uint16_t version : {0, 3, 6, 0x0400, 0xFFFF}) {
        SCOPED_TRACE(version);
        const Bytes data = RealAudioV5({.fourcc = "dnet", .header_version = version});
        const rmvb::RealAudioFormat f = ReadRealAudioFormat(ToArray(data));
        EXPECT_EQ(f.header_version, version);
        EXPECT_FALSE(f.supported());
        // The data does carry "dnet", but where it lies depends on the version, so nothing is
        // taken from an unknown layout. The version itself is still reported.
        EXPECT_EQ(f.codec_fourcc, 0u);
    }
}

// Bytes past the end of the data read as zero; a version read that way is 0.
TEST(RealAudioFormat, ShortDataReadsZerosPastItsEnd) {
    const Bytes v4 = RealAudioV4(
        {.fourcc = "raac", .sample_rate = 0x1122, .sample_size = 0x3344, .channels = 0x5566, .interleaver = "genr"});
    struct Case {
        std::size_t count;
        uint16_t version;
        uint16_t sample_rate, channels;
        uint32_t fourcc;
    };
    // The version is at 16, the sample rate at 48, the channels at 54 and the FourCC length at 61.
    // 49 bytes leave the high half of the rate, 0x1100. At 62 bytes the length says 4 but all four
    // characters read as zero, so the FourCC is 0.
    const Case cases[] = {
        {17, 0, 0, 0, 0},  // half of the version
        {18, 4, 0, 0, 0},  // version only
        {49, 4, 0x1100, 0, 0},  // half of the sample rate
        {55, 4, 0x1122, 0x5500, 0},  // half of the channel count
        {61, 4, 0x1122, 0x5566, 0},  // the FourCC length missing
        {62, 4, 0x1122, 0x5566, 0},  // the length (4) without the characters
        {64, 4, 0x1122, 0x5566, FourCC("RA\0\0")},  // two characters of the FourCC
        {66, 4, 0x1122, 0x5566, FourCC("RAAC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const Bytes data(v4.begin(), v4.begin() + static_cast<std::ptrdiff_t>(c.count));
        const rmvb::RealAudioFormat f = ReadRealAudioFormat(ToArray(data));
        EXPECT_EQ(f.record_start, 0u);
        EXPECT_EQ(f.header_version, c.version);
        EXPECT_EQ(f.supported(), c.version == 4);
        EXPECT_EQ(f.sample_rate, c.sample_rate);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.codec_fourcc, c.fourcc);
    }
}

TEST(RealAudioFormat, LengthFieldsRunningPastTheData) {
    // L1 = 255 with nothing after it: L2 and the FourCC read as zero.
    Bytes data = RealAudioV4({.fourcc = "raac", .interleaver = "genr"});
    // Byte 56, the length of the first text, is now the last byte of the data.
    data.resize(57);
    data[56] = 255;
    const rmvb::RealAudioFormat f = ReadRealAudioFormat(ToArray(data));
    EXPECT_EQ(f.header_version, 4);
    EXPECT_EQ(f.codec_fourcc, 0u);
    // The offset is worked out from the length as it stands, without clipping, so it can point far
    // past the 57 bytes. Code that uses it has to check it against the size of the data.
    EXPECT_EQ(f.codec_data_offset, 61u + 255);
    EXPECT_FALSE(ReadAacCodecData(ToArray(data), f.codec_data_offset).has_config);
}

// ---- Upper-cased FourCC ---------------------------------------------------------------------

struct UpperCase {
    uint32_t in;
    uint32_t out;
};

TEST(UpperCaseFourCC, AsciiLettersUpToTheFirstZero) {
    // '`' and '{' are the neighbours of 'a' and 'z' and must stay. Letters after a zero byte stay
    // in lower case. The bytes 0xE1 to 0xE4 are 'a' to 'd' with the top bit set, which a
    // conversion that ignored that bit would change.
    const UpperCase cases[] = {
        {FourCC("raac"), FourCC("RAAC")},   {FourCC("RAAC"), FourCC("RAAC")},   {FourCC("dnet"), FourCC("DNET")},
        {FourCC("Cook"), FourCC("COOK")},   {FourCC("a`z{"), FourCC("A`Z{")},   {FourCC("rv40"), FourCC("RV40")},
        {FourCC("a\0bc"), FourCC("A\0bc")}, {FourCC("\0abc"), FourCC("\0abc")}, {0, 0},
        {0xE1E2E3E4u, 0xE1E2E3E4u},
    };
    for (const UpperCase& c : cases) EXPECT_EQ(UpperCaseFourCC(c.in), c.out) << std::hex << c.in;
}

// ---- AAC codec data -------------------------------------------------------------------------

struct AacCase {
    const char* name;
    Bytes data;
    bool has_config;
    uint32_t config_size;
};

TEST(AacCodecData, ConfigurationOfKindTwoWithinTheData) {
    // The length n counts the kind byte too: n = 2 leaves one byte of configuration even when
    // three are there. An n of 1000 is clipped to the two bytes present, and an n of 0 does not
    // even cover the kind byte. Kind 2 with nothing after it still counts as a configuration, of
    // size 0.
    const AacCase cases[] = {
        {"kind_2", AacCodecData({0x12, 0x10}), true, 2},
        {"kind_2_empty_config", AacCodecData({}), true, 0},
        {"kind_1", AacCodecData({0x12, 0x10}, 1), false, 0},
        {"n_zero", AacCodecData({0x12, 0x10}, 2, 0), false, 0},
        {"n_shorter_than_data", AacCodecData({0x12, 0x10, 0x56}, 2, 2), true, 1},
        {"n_past_the_data", AacCodecData({0x12, 0x10}, 2, 1000), true, 2},
        {"kind_byte_missing", Be32(3), false, 0},
        {"nothing", {}, false, 0},
    };
    for (const AacCase& c : cases) {
        SCOPED_TRACE(c.name);
        const rmvb::AacCodecData aac = ReadAacCodecData(ToArray(c.data), 0);
        EXPECT_EQ(aac.has_config, c.has_config);
        // The offset and size are compared only for cases that have a configuration.
        if (c.has_config) {
            EXPECT_EQ(aac.config_offset, 5u);
            EXPECT_EQ(aac.config_size, c.config_size);
        }
    }
    // An offset far past the end of the data has to give no configuration, since offsets come from
    // lengths in the file.
    EXPECT_FALSE(ReadAacCodecData(ToArray(AacCodecData({1})), 1000).has_config);
}

}  // namespace
}  // namespace rmtest
