// AAC: media packets split into single access units behind their size table, each with
// its own time.
#include "tests/demux/fixtures.h"

namespace demuxtest {
namespace {

using rmtest::AacCodecData;
using rmtest::AacPayload;
using rmtest::Cat;
using rmtest::Fill;
using rmtest::Seq;

// The AAC packets of these tests are all on stream 1, so that units of stream 2 stand out as the
// neighbours.
Packet A(uint32_t time_ms, Bytes payload, uint8_t flags = 0) {
    return {.stream = 1, .time_ms = time_ms, .flags = flags, .payload = std::move(payload)};
}

// A one-byte packet of a codec that is not split: it comes out as one unit and shows where reading
// went on after an AAC packet.
Packet Cook(uint32_t time_ms, uint8_t marker) { return {.stream = 2, .time_ms = time_ms, .payload = {marker}}; }

// The packets go into one data chunk in the order given. Stream 2 is described in every file, even
// where a test sends nothing on it.
std::vector<Unit> Units(const std::vector<Packet>& packets, const MediaProperties& aac = AacStream(1)) {
    return ReadFile(BuildFile({aac, CookStream(2)}, {packets}));
}

TEST(AccessUnits, OneUnitBehindItsSize) {
    // 00 10 announces one size and 00 64 is that size, 100; the four bytes of the table are not
    // part of the unit.
    const auto units = Units({A(0, Cat({{0x00, 0x10, 0x00, 0x64}, Seq(100)}), rmtest::kKeyframe), Cook(10, 1)});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, Seq(100));
    EXPECT_EQ(units[0].time1, 0);
    EXPECT_EQ(units[0].time2, 0);
    EXPECT_EQ(units[0].keyframe, 1u);
    EXPECT_EQ(units[0].stream_number, 1u);
    EXPECT_EQ(units[0].fourcc, Fcc("RAAC"));
    EXPECT_EQ(units[0].stream_kind, kAudioKind);
}

// 00 20, 00 32, 00 28, then 50 + 40 bytes: the second unit is timed one unit duration after
// the first and goes out on the next call, before the packet that follows.
TEST(AccessUnits, TwoUnitsInOnePacket) {
    // 2 bytes of count, 4 of sizes and 90 of data: 96. The sizes 0x32 and 0x28 are 50 and 40.
    const Bytes payload = Cat({{0x00, 0x20, 0x00, 0x32, 0x00, 0x28}, Seq(90)});
    ASSERT_EQ(payload.size(), 96u);
    const auto units = Units({A(0, payload), Cook(10, 1), A(20, AacPayload({Fill(7, 3)}))});
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(Streams(units), (std::vector<uint32_t>{1, 1, 2, 1}));
    EXPECT_EQ(units[0].bytes, Seq(50));
    EXPECT_EQ(units[1].bytes, Seq(40, 50));
    // Times are in units of 100 ns. One unit lasts 1024 samples: 1024 * 10,000,000 / 44100 =
    // 232199.5, cut to 232199.
    EXPECT_EQ(Times(units), (std::vector<int64_t>{0, 232199, Ms(10), Ms(20)}));
    EXPECT_EQ(units[3].bytes, Fill(7, 3));  // the store starts over for the next packet
}

TEST(AccessUnits, EveryUnitCarriesThePacketKeyframeFlag) {
    const auto units = Units({A(0, AacPayload({{1}, {2}, {3}}), rmtest::kKeyframe), A(100, AacPayload({{4}, {5}}))});
    ASSERT_EQ(units.size(), 5u);
    // The first packet holds units 0 to 2 and has the flag; units 3 and 4 come from the second,
    // which has not.
    for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i].keyframe, i < 3 ? 1u : 0u) << i;
}

TEST(AccessUnits, TimesAreLessTheStartTime) {
    const auto units = Units({Cook(500, 1), A(1000, AacPayload({{1}, {2}, {3}})), Cook(2000, 2)});
    // The start time is the earliest packet of the whole file, here stream 2's at 500 ms, so the
    // AAC packet at 1000 ms begins at 500 ms and the last packet, at 2000 ms, lands on 1500 ms.
    EXPECT_EQ(Times(units), (std::vector<int64_t>{0, Ms(500), Ms(500) + 232199, Ms(500) + 2 * 232199, Ms(1500)}));
}

struct DurationCase {
    // Becomes part of the test's name, so it has to be unique in its suite and made of letters,
    // digits and underscores.
    const char* label;
    MediaProperties stream;
    // The expected step from one unit to the next, in units of 100 ns.
    int64_t au_duration;
};

class UnitDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(UnitDuration, UnitsFollowEachOtherByOneDuration) {
    const DurationCase& c = GetParam();
    const auto units = Units({A(1000, AacPayload({{1}, {2}, {3}}))}, c.stream);
    // With a single packet in the file the expected times keep its own 1000 ms; nothing is
    // subtracted. The third unit is two whole steps on, so the rounding of one step counts twice.
    EXPECT_EQ(Times(units), (std::vector<int64_t>{Ms(1000), Ms(1000) + c.au_duration, Ms(1000) + 2 * c.au_duration}));
}

// The three and five byte configs double the step; the two byte, empty and built ones do not.
// Doubling comes after the cut to whole units: 2 * 232199 = 464398, where 2048 samples computed at
// once would give 464399. A rate of 0 gives a step of 0, so all units of a packet share its time.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitDuration,
    ::testing::Values(
        DurationCase{"rate_44100_built_config", AacStream(1, 44100), 232199},
        DurationCase{"rate_44100_two_byte_config", AacStream(1, 44100, AacCodecData({0x12, 0x10})), 232199},
        DurationCase{"rate_44100_three_byte_config", AacStream(1, 44100, AacCodecData({0x2B, 0x92, 0x08})), 464398},
        DurationCase{"rate_44100_five_byte_config", AacStream(1, 44100, AacCodecData({0x2B, 0x92, 0x08, 0, 0})),
                     464398},
        DurationCase{"rate_44100_empty_config", AacStream(1, 44100, AacCodecData({})), 232199},
        DurationCase{"rate_48000", AacStream(1, 48000), 213333},
        DurationCase{"rate_48000_five_byte_config", AacStream(1, 48000, AacCodecData({0x2B, 0x92, 0x08, 0, 0})),
                     426666},
        DurationCase{"rate_8000", AacStream(1, 8000), 1280000}, DurationCase{"rate_0", AacStream(1, 0), 0},
        DurationCase{"racp", AacStream(1, 44100, {}, "racp"), 232199}),
    [](const auto& info) { return std::string(info.param.label); });

struct PayloadCase {
    const char* label;
    Bytes payload;
    // The units expected from the AAC packet alone, without the one that follows it.
    std::vector<Bytes> units;
};

class DamagedPayload : public ::testing::TestWithParam<PayloadCase> {};

// Short payloads yield nothing and the call reads on; sizes running past the end are cut
// there and units starting at or past it are dropped.
TEST_P(DamagedPayload, UnitsStayWithinThePayload) {
    const PayloadCase& c = GetParam();
    const auto units = Units({A(0, c.payload), Cook(10, 0xCC)});
    // One more than the case lists, for the packet behind the damaged one. Stopping here on a
    // mismatch keeps the indexing below in range.
    ASSERT_EQ(units.size(), c.units.size() + 1);
    for (size_t i = 0; i < c.units.size(); ++i) {
        EXPECT_EQ(units[i].stream_number, 1u) << i;
        EXPECT_EQ(units[i].bytes, c.units[i]) << i;
    }
    EXPECT_EQ(units.back().bytes, Bytes{0xCC});
}

// Clipping works on the bytes left behind the table. Sizes 10 and 100 over 15 bytes give units of
// 10 and 5; sizes 20 and 5 over 20 bytes leave the second starting right at the end, so it is
// dropped. A size of 0 with nothing behind the table starts at the end too and yields no unit,
// whereas an empty unit with a byte still behind it is delivered.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPayload,
    ::testing::Values(PayloadCase{"empty", {}, {}}, PayloadCase{"one_byte", {0x00}, {}},
                      PayloadCase{"two_bytes", {0x00, 0x10}, {}},
                      PayloadCase{"table_cut_after_one_byte", {0x00, 0x10, 0x00}, {}},
                      PayloadCase{"zero_size_unit_at_the_end", {0x00, 0x10, 0x00, 0x00}, {}},
                      PayloadCase{"last_unit_clipped",
                                  Cat({{0x00, 0x20, 0x00, 0x0A, 0x00, 0x64}, Fill(10, 1), Fill(5, 2)}),
                                  {Fill(10, 1), Fill(5, 2)}},
                      PayloadCase{"unit_starting_at_the_end_dropped",
                                  Cat({{0x00, 0x20, 0x00, 0x14, 0x00, 0x05}, Fill(20, 1)}),
                                  {Fill(20, 1)}},
                      PayloadCase{
                          "single_size_past_the_end", Cat({{0x00, 0x10, 0xFF, 0xFF}, Fill(3, 4)}), {Fill(3, 4)}},
                      // The table runs out with one byte left: two empty units before that byte.
                      PayloadCase{"table_runs_out", Bytes(7, 0x00), {{}, {}}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace demuxtest
