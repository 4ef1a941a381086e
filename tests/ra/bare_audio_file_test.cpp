// The bare RealAudio reader: the two kinds of header, unit geometry and times, and
// headers that are cut or lie, which give a reason and never a read past the file.
#include "ra/bare_audio_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/file_io.h"
#include "io/results.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads `bytes` as a file; the reason for a refusal, or "" with `file` filled.
std::string Read(const Bytes& bytes, rmvb::BareAudioFile& file) {
    // The checks below look at the returned reason alone; `status` is there because CByteSource
    // needs one. A null reason means success and comes back as "", so a test compares both
    // outcomes as strings.
    rmhost::MemorySource memory(bytes);
    const HostIo io = memory.io();
    rmvb::Status status = rmvb::Status::kOk;
    rmvb::CByteSource source(&io, status);
    const char* error = rmvb::ReadBareAudioFile(source, file);
    return error == nullptr ? "" : error;
}

// Writes big-endian over bytes that are already there. It does not grow `b`, so `at + 1` has to
// lie inside it.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v >> 16));
    Put16(b, at + 2, static_cast<uint16_t>(v));
}

// A version 5 header as a RealMedia stream header carries it (cook, 4 units of 100 bytes
// a super-block, 6000 bytes a minute), then `data` bytes.
Bytes Version5(size_t data) {
    // The header is 78 bytes, and fields not set below stay zero.
    Bytes b(74 + 4, 0);
    const uint8_t signature[] = {'.', 'r', 'a', 0xFD};
    std::copy(std::begin(signature), std::end(signature), b.begin());
    Put16(b, 4, 5);
    Put16(b, 16, 5);
    // This size counts from offset 16, so it is 78 - 16 = 62. It has to be taken before the data
    // is appended, or the data would be declared as part of the header.
    Put32(b, 18, static_cast<uint32_t>(b.size() - 16));
    Put32(b, 32, 6000);
    Put16(b, 40, 4);
    Put16(b, 42, 100);
    Put16(b, 44, 50);
    Put16(b, 54, 22050);
    Put16(b, 60, 2);
    const char fourcc[] = "cook";
    std::copy(fourcc, fourcc + 4, b.begin() + 66);
    for (size_t i = 0; i < data; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

// A sample that cannot be opened gives an empty vector, which the callers take as a sign to skip.
// The path is relative to the directory the test runs in.
Bytes Sample(const std::string& name) {
    std::ifstream in("../shared/samples/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BareAudioFile, Version3HeaderTextsAndData) {
    const Bytes bytes = Sample("realaudio-v3-14_4.ra");
    if (bytes.empty()) GTEST_SKIP() << "realaudio-v3-14_4.ra is not there";
    rmvb::BareAudioFile file;
    ASSERT_EQ(Read(bytes, file), "");
    EXPECT_EQ(file.version, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file.stored_fourcc), 4), "lpcJ");
    EXPECT_EQ(file.title, "Welcome to RealAudio 2.0.");
    EXPECT_EQ(file.author, "The RealAudioTeam");
    EXPECT_EQ(file.copyright, "1996 Progressive Networks");
    EXPECT_EQ(file.comment, "");
    EXPECT_EQ(file.data_offset, 99);
    EXPECT_EQ(file.header.size(), 99u);
    EXPECT_EQ(file.declared_data_size, 3260);
    // 3260 bytes of data in units of 20 bytes make 163 units, and 163 units of 20 ms make the 3.26
    // s checked below.
    EXPECT_EQ(file.unit_count(), 163);
    EXPECT_EQ(file.UnitTime(1), 200000);  // 20 ms
    EXPECT_DOUBLE_EQ(file.duration(), 3.26);
}

TEST(BareAudioFile, Version4HeaderAsARealMediaStreamHeaderHasIt) {
    const Bytes bytes = Sample("realaudio-only-v4-dnet.ra");
    if (bytes.empty()) GTEST_SKIP() << "realaudio-only-v4-dnet.ra is not there";
    rmvb::BareAudioFile file;
    ASSERT_EQ(Read(bytes, file), "");
    EXPECT_EQ(file.version, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file.codec_fourcc), 4), "DNET");
    EXPECT_EQ(file.sample_rate, 16000u);
    EXPECT_EQ(file.channels, 2u);
    EXPECT_EQ(file.frame_size, 480);
    EXPECT_EQ(file.sub_packet_h, 1);
    EXPECT_EQ(file.title, "Welcome to RealAudio 3.0");
    EXPECT_EQ(file.data_offset, 140);
    EXPECT_FALSE(file.declared_data_size.has_value());
    // 60024 bytes of data: 125 whole frames, 24 bytes over.
    EXPECT_EQ(file.unit_count(), 125);
    EXPECT_EQ(file.UnitTime(1), 960000);  // 480 bytes at 5000 bytes/s
}

TEST(BareAudioFile, SuperBlocksTimeAndSeekTogether) {
    rmvb::BareAudioFile file;
    // Two whole super-blocks of 400 bytes and 150 bytes of a third.
    ASSERT_EQ(Read(Version5(950), file), "");
    EXPECT_EQ(file.block_size(), 400);
    // The 950 data bytes hold two whole super-blocks of 4 units. The last 150 bytes would hold one
    // more 100-byte unit, but units of an incomplete super-block are not counted.
    EXPECT_EQ(file.unit_count(), 8);
    EXPECT_EQ(file.UnitOffset(5), 78 + 500);
    // 400 bytes at 100 bytes/s: 4 s a super-block, every unit of one at its start.
    for (int64_t unit = 0; unit < 4; ++unit) EXPECT_EQ(file.UnitTime(unit), 0);
    for (int64_t unit = 4; unit < 8; ++unit) EXPECT_EQ(file.UnitTime(unit), 40000000);
    EXPECT_DOUBLE_EQ(file.duration(), 8.0);
    // A seek lands on the first unit of a super-block. Times before the start give unit 0,
    // 39999999 is one 100 ns tick short of the second block, and a time far past the end gives
    // unit 4, the start of the last block, not unit 7.
    const struct {
        int64_t time;
        int64_t unit;
    } seeks[] = {{-5, 0}, {0, 0}, {39999999, 0}, {40000000, 4}, {INT64_MAX, 4}};
    for (const auto& s : seeks) EXPECT_EQ(file.UnitAtOrBefore(s.time), s.unit) << s.time;
}

TEST(BareAudioFile, HeadersThatAreCutOrLieAreRefusedWithTheReason) {
    const Bytes good = Version5(400);
    struct Case {
        const char* what;
        Bytes bytes;
        std::string reason;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the good header and changes one field, so the reason
    // can be traced to that field.
    const auto changed = [&](const char* what, auto change, const std::string& reason) {
        Bytes b = good;
        change(b);
        cases.push_back({what, b, reason});
    };
    changed(
        "version 6", [](Bytes& b) { Put16(b, 4, 6); }, "a RealAudio version other than 3, 4 or 5");
    changed(
        "two versions", [](Bytes& b) { Put16(b, 16, 4); }, "the header's two versions differ");
    changed(
        "header past the end", [](Bytes& b) { Put32(b, 18, 5000); }, "the header runs past the end of the file");
    // Adding the 16 bytes before the counted part to 0xFFFFFFF0 gives 2^32, which is 0 in 32 bits.
    // The refusal has to come before such a sum could make the header look small.
    changed(
        "huge header", [](Bytes& b) { Put32(b, 18, 0xFFFFFFF0u); },
        "the header declares more bytes than a RealAudio header holds");
    // 16 + 20 = 36 bytes lie well inside the file, so this is refused for missing version 5 fields
    // and not for running past the end.
    changed(
        "short header", [](Bytes& b) { Put32(b, 18, 20); }, "the header is too short for its version");
    changed(
        "no frame size", [](Bytes& b) { Put16(b, 42, 0); }, "the header gives no frame size");
    changed(
        "no rows", [](Bytes& b) { Put16(b, 40, 0); }, "the header gives no frame size");
    changed(
        "no byte rate", [](Bytes& b) { Put32(b, 32, 0); }, "the header gives no byte rate");
    changed(
        "no codec", [](Bytes& b) { Put32(b, 66, 0); }, "the header names no codec");
    changed(
        "not RealAudio", [](Bytes& b) { b[3] = 0; }, "not a RealAudio file");
    // The version 3 cases join the list only when the sample could be read.
    const Bytes v3 = Sample("realaudio-v3-14_4.ra");
    if (!v3.empty()) {
        Bytes long_title = v3;
        // Byte 22 is the length of the title, and 255 characters cannot fit in a header of 99
        // bytes.
        long_title[22] = 0xFF;
        cases.push_back({"v3 title past the header", long_title, "the header's texts run past its end"});
        Bytes lying = v3;
        Put16(lying, 6, 0xFFF0);
        cases.push_back({"v3 header past the end", lying, "the header runs past the end of the file"});
    }
    for (const Case& c : cases) {
        rmvb::BareAudioFile file;
        EXPECT_EQ(Read(c.bytes, file), c.reason) << c.what;
    }
    // Cut anywhere inside the header: a reason, never a read past the end.
    for (const Bytes& whole : {good, v3}) {
        // Without the sample, `v3` is empty and the `std::min` below makes its loop run zero
        // times. Size 0, the empty file, is among the cuts tried for a header that is there.
        const size_t header = whole == good ? 78 : 99;
        for (size_t size = 0; size < std::min(header, whole.size()); ++size) {
            rmvb::BareAudioFile file;
            EXPECT_NE(Read(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), file), "") << size;
        }
    }
}

TEST(BareAudioFile, TimesOfAHostileByteRateStayInRange) {
    Bytes b = Version5(4000);
    Put32(b, 32, 1);
    rmvb::BareAudioFile file;
    ASSERT_EQ(Read(b, file), "");
    // At one byte a minute, a 400-byte block lasts 24000 s, or 240000000000 ticks of 100 ns. The
    // tenth block starts at nine times that, far beyond 32 bits.
    const int64_t last = file.UnitTime(file.unit_count() - 1);
    EXPECT_GT(last, 0);
    // 4000 bytes make 10 blocks of 4 units, so the last seek target is 40 - 4 = 36.
    EXPECT_EQ(file.UnitAtOrBefore(INT64_MAX), file.unit_count() - file.sub_packet_h);
}

TEST(BareAudioFile, ASeekToATimeBlocksShareLandsOnTheFirstOfThem) {
    // One-byte blocks at the highest byte rate last under 100 ns, so neighbours share a time.
    Bytes b = Version5(1000);
    // 0xFFFFFFFF bytes a minute make one byte last about 0.14 ticks of 100 ns, so around seven
    // one-byte blocks in a row get the same time.
    Put32(b, 32, 0xFFFFFFFFu);
    Put16(b, 40, 1);
    Put16(b, 42, 1);
    Put16(b, 44, 1);
    rmvb::BareAudioFile file;
    ASSERT_EQ(Read(b, file), "");
    // Makes sure the setup does give neighbours a shared time; without that, the loop below would
    // prove nothing about ties.
    ASSERT_EQ(file.UnitTime(1), file.UnitTime(0));
    for (int64_t unit = 0; unit < file.unit_count(); ++unit) {
        const int64_t time = file.UnitTime(unit);
        const int64_t found = file.UnitAtOrBefore(time);
        // Together the three checks pin down one answer: a unit no later than the one asked for,
        // with the same time, and with no earlier neighbour at that time.
        EXPECT_LE(found, unit) << unit;
        EXPECT_EQ(file.UnitTime(found), time) << unit;
        EXPECT_TRUE(found == 0 || file.UnitTime(found - 1) < time) << unit;
    }
}

}  // namespace
