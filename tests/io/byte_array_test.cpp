/*
 * Checks how ByteArray sizes, fills, keeps and frees its storage as SetCount is called. A table of
 * call sequences pins down the capacity after growth, and single tests look at the pointer and the
 * bytes. The last two tests use an AllocationLimit to make growth fail and then check that the
 * array is as it was before the call.
 */
#include "io/byte_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

#include "tests/io/alloc_fault.h"

namespace {

using rmvb::ByteArray;

// Parameterised cases print as their names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// The constraint keeps this template away from types without a `name`; googletest finds it by
// argument-dependent lookup, as the case types share its namespace.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct GrowthCase {
    const char* name;
    uint32_t grow_by;
    std::vector<uint32_t> counts;  // SetCount calls in order
    uint32_t capacity;  // after the last call
};

class ByteArrayGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(ByteArrayGrowth, CapacityFollowsTheGrowthRule) {
    const GrowthCase& c = GetParam();
    ByteArray array(c.grow_by);
    for (const uint32_t n : c.counts) ASSERT_NO_THROW(array.SetCount(n)) << n;
    EXPECT_EQ(array.count(), c.counts.back());
    EXPECT_EQ(array.capacity(), c.capacity);
    EXPECT_EQ(array.grow_by(), c.grow_by);
}

// Worked through: after 10, 10 / 8 = 1 is raised to 4, giving 14; after 16000, 2000 is cut to
// 1024, giving 17024. In auto_step_from_count the count is 8, so the step is 4 on top of capacity
// 800, giving 804 rather than 900.
INSTANTIATE_TEST_SUITE_P(
    SetCount, ByteArrayGrowth,
    testing::Values(
        // First storage: exactly n, or grow_by when that is larger.
        GrowthCase{"first_exact", 0, {10}, 10}, GrowthCase{"first_grow_by_larger", 64, {10}, 64},
        GrowthCase{"first_n_larger", 64, {100}, 100},
        // Automatic step: count / 8, at least 4 and at most 1024.
        GrowthCase{"auto_step_minimum", 0, {10, 11}, 14}, GrowthCase{"auto_step_count_over_8", 0, {800, 801}, 900},
        GrowthCase{"auto_step_maximum", 0, {16000, 16001}, 17024},
        // The step comes from the count in use, not from the capacity.
        GrowthCase{"auto_step_from_count", 0, {800, 8, 801}, 804},
        // A request beyond capacity + step is taken exactly.
        GrowthCase{"request_beyond_step", 0, {10, 1000}, 1000}, GrowthCase{"fixed_step", 64, {64, 65}, 128},
        GrowthCase{"fixed_step_request_beyond", 64, {64, 200}, 200},
        // Within capacity only the count changes.
        GrowthCase{"shrink_keeps_capacity", 0, {100, 3}, 100},
        GrowthCase{"regrow_within_capacity", 0, {100, 3, 100}, 100},
        // 0 frees the storage; the next request counts as a first one.
        GrowthCase{"zero_frees", 0, {100, 0}, 0}, GrowthCase{"after_free_first_rule", 64, {200, 0, 10}, 64}),
    [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

TEST(ByteArray, ZeroFreesTheStorage) {
    ByteArray array;
    ASSERT_NO_THROW(array.SetCount(50));
    ASSERT_NE(array.data(), nullptr);
    ASSERT_NO_THROW(array.SetCount(0));
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_EQ(array.count(), 0u);
    EXPECT_EQ(array.capacity(), 0u);
    EXPECT_TRUE(array.empty());
}

TEST(ByteArray, WithinCapacityKeepsStorageAndBytes) {
    ByteArray array;
    ASSERT_NO_THROW(array.SetCount(100));
    std::memset(array.data(), 0xAB, 100);
    const uint8_t* storage = array.data();
    ASSERT_NO_THROW(array.SetCount(3));
    ASSERT_NO_THROW(array.SetCount(100));
    EXPECT_EQ(array.data(), storage);
    // Bytes 3 to 99 were out of use for a while, yet shrinking and regrowing must not clear them.
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(array.data()[i], 0xAB) << i;
}

TEST(ByteArray, GrowingZeroFillsAndCarriesOnlyTheBytesInUse) {
    ByteArray array;
    ASSERT_NO_THROW(array.SetCount(800));
    std::memset(array.data(), 0xAA, 800);
    ASSERT_NO_THROW(array.SetCount(8));
    ASSERT_NO_THROW(array.SetCount(801));  // new storage: 804 bytes
    ASSERT_EQ(array.capacity(), 804u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(array.data()[i], 0xAA) << i;
    // Bytes 8 to 799 were 0xAA in the old storage, so copying by capacity would show here. The
    // loop runs past the count to cover the spare bytes too.
    for (uint32_t i = 8; i < array.capacity(); ++i) ASSERT_EQ(array.data()[i], 0) << i;
}

TEST(ByteArray, FirstStorageIsZeroFilled) {
    ByteArray array(256);
    ASSERT_NO_THROW(array.SetCount(5));
    // Capacity is 256 here while the count is only 5.
    for (uint32_t i = 0; i < array.capacity(); ++i) ASSERT_EQ(array.data()[i], 0) << i;
}

TEST(ByteArray, FailedGrowthLeavesTheArrayUnchanged) {
    ByteArray array;
    ASSERT_NO_THROW(array.SetCount(10));
    for (uint32_t i = 0; i < 10; ++i) array.data()[i] = static_cast<uint8_t>(i + 1);
    const uint8_t* storage = array.data();
    {
        // 5000 exceeds 10 + 4, so exactly 5000 bytes are requested and refused. The inner scope
        // lifts the limit before the retry below.
        rmtest::AllocationLimit limit(4096);
        EXPECT_THROW(array.SetCount(5000), std::bad_alloc);
        EXPECT_EQ(limit.failures(), 1u);
    }
    EXPECT_EQ(array.data(), storage);
    EXPECT_EQ(array.count(), 10u);
    EXPECT_EQ(array.capacity(), 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(array.data()[i], i + 1);
    // Still usable afterwards.
    ASSERT_NO_THROW(array.SetCount(5000));
    EXPECT_EQ(array.data()[9], 10);
}

TEST(ByteArray, FailedFirstStorageLeavesTheArrayEmpty) {
    ByteArray array(8192);
    {
        // The limit refuses sizes equal to it, so 8192 is just enough; a request for the single
        // byte would pass.
        rmtest::AllocationLimit limit(8192);
        EXPECT_THROW(array.SetCount(1), std::bad_alloc);  // grow_by makes it an 8192-byte request
    }
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_EQ(array.count(), 0u);
    EXPECT_EQ(array.capacity(), 0u);
}

}  // namespace
