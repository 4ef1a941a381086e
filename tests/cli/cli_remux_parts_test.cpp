// remux's self-contained piece: presentation times of RealVideo 3 and 4 frames.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/realvideo_time.h"

namespace rmdemux {
namespace {

using rmhost::PresentationTimeMs;
using rmhost::RealVideoVersion;
using rmhost::RealVideoVersionOf;
using rmhost::SliceHeaderTime;

// A one-slice frame as the plug-in delivers it, whose first slice header starts `header`.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& header) {
    std::vector<uint8_t> frame(9 + header.size(), 0);
    frame[1] = 1;  // count byte 0, entry (1, 0)
    std::copy(header.begin(), header.end(), frame.begin() + 9);
    return frame;
}

TEST(RealVideoTime, FieldPlace) {
    // 13 bits of 1 after 12 (RV30) or 13 (RV40) bits of 0, the rest 0.
    const std::vector<uint8_t> rv30 = {0x00, 0x0F, 0xFF, 0x80};
    const std::vector<uint8_t> rv40 = {0x00, 0x07, 0xFF, 0xC0};
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv30, Frame(rv30)), 8191u);
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv40, Frame(rv40)), 8191u);
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv40, Frame({0x00, 0x00, 0x08, 0x40})), 0x21u);
    // Too short for the field, no slice table, or a version without the field.
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv40, Frame({0x00, 0x07, 0xFF})), std::nullopt);
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv40, std::vector<uint8_t>{}), std::nullopt);
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv40, std::vector<uint8_t>{3, 1, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(SliceHeaderTime(RealVideoVersion::kRv20, Frame(rv40)), std::nullopt);
}

TEST(RealVideoTime, NearestCongruentValue) {
    struct Case {
        uint32_t field;
        int64_t decode_ms, start_ms, expected;
    };
    const std::vector<Case> cases = {
        {133, 201, 0, 133},  // a B-frame shown before it is stored
        {334, 267, 0, 334},  // a P-frame shown after
        {5, 8190, 0, 8197},  // the field wrapped, the decode time not yet
        {8190, 8197, 0, 8190},  // the decode time wrapped, the field not
        {100, 100 + 8192 * 3, 0, 100 + 8192 * 3},
        {8000, 10, 0, 0},  // would lie before the start
        // The field counts on the file's timeline, the decode time from the start time.
        {5040, 0, 5000, 40},
        {5080, 80, 5000, 80},
        {5120, 160, 5000, 120},
        {38, 150, 8000, 230},  // 8230 on the file's timeline, wrapped
        {4960, 40, 5000, 0},  // would lie before the start
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PresentationTimeMs(c.field, c.decode_ms, c.start_ms), c.expected)
            << c.field << " near " << c.decode_ms << " from " << c.start_ms;
    }
    EXPECT_EQ(RealVideoVersionOf('R' | 'V' << 8 | '4' << 16 | '0' << 24), RealVideoVersion::kRv40);
    EXPECT_EQ(RealVideoVersionOf('R' | 'V' << 8 | '4' << 16 | '1' << 24), RealVideoVersion::kOther);
}

}  // namespace
}  // namespace rmdemux
