/*
 * Tests CByteSource against a recording host that serves bytes from memory, logs each call and
 * fails chosen ones. Recorded ties the two together, and the tests compare status, delivered
 * bytes, position and the log written out as text. The expected logs describe a 2048-byte window:
 * small reads are served from it or refill it, while longer ones go to the destination in
 * 2048-byte pieces. Fault tests cover what survives a failed host call, and a random run at the
 * end compares the source with a simple position model.
 */
#include "io/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/file_io.h"
#include "io/results.h"
#include "tests/io/alloc_fault.h"

namespace {

using rmhost::Fault;
using rmhost::HostCall;
using rmhost::HostCallKind;
using rmvb::CByteSource;
using Bytes = std::vector<uint8_t>;

// Parameterised cases print as their names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// SeekCase has no `name`, so the constraint leaves it out.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Bytes that tell their offsets apart across windows (251 is prime).
Bytes Pattern(std::size_t size) {
    Bytes out(size);
    // Data served from the wrong window shows up at once: offset 0 holds 0, while offset 2048
    // holds 2048 % 251 = 40.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i % 251);
    return out;
}

// "size=N", "seek P", "seek P failed", "read N@P=M" (M bytes placed).
std::string Describe(const HostCall& call) {
    switch (call.kind) {
        case HostCallKind::Size: return "size=" + std::to_string(call.result);
        // A seek reports success as 0; other results are shown as failed.
        case HostCallKind::Seek: return "seek " + std::to_string(call.argument) + (call.result == 0 ? "" : " failed");
        case HostCallKind::Read:
            return "read " + std::to_string(call.argument) + "@" + std::to_string(call.position) + "=" +
                   std::to_string(call.result);
        case HostCallKind::Check: return "check";
    }
    return "?";
}

// A byte source over a recording host.
class Recorded {
public:
    // Faults go in before the source is built, because its constructor already makes host call 0,
    // the length query. That is also why the source is created in the body instead of in the
    // initialiser list.
    explicit Recorded(Bytes bytes, std::vector<std::pair<std::size_t, Fault>> faults = {}) : host_(std::move(bytes)) {
        for (const auto& [index, fault] : faults) host_.InjectFault(index, fault);
        io_ = host_.io();
        source_ = std::make_unique<CByteSource>(&io_, status_);
    }

    CByteSource& source() { return *source_; }
    rmvb::Status status() const { return status_; }
    const Bytes& bytes() const { return host_.bytes(); }
    int64_t length() const { return static_cast<int64_t>(host_.bytes().size()); }

    // Host calls from index `from` on.
    std::vector<std::string> Calls(std::size_t from = 0) const {
        // Index 0 is the length query, so Calls(1) shows what came after construction. Passing an
        // earlier call_count() limits the list to the calls made since.
        std::vector<std::string> out;
        for (std::size_t i = from; i < host_.calls().size(); ++i) out.push_back(Describe(host_.calls()[i]));
        return out;
    }
    const std::vector<HostCall>& raw_calls() const { return host_.calls(); }
    std::size_t call_count() const { return host_.calls().size(); }
    // Makes the host call `ahead` calls from now fail.
    void FailAhead(std::size_t ahead, Fault fault) { host_.InjectFault(host_.calls().size() + ahead, fault); }

private:
    // Order matters: members are destroyed in reverse, so source_ goes first, while the host, io_
    // and status_ that it was given still exist.
    rmhost::RecordingSource host_;
    HostIo io_{};
    rmvb::Status status_ = rmvb::Status::kOk;
    std::unique_ptr<CByteSource> source_;
};

// The range must lie inside `bytes`, as nothing is checked here; a count of 0 gives an empty
// result.
Bytes Slice(const Bytes& bytes, int64_t from, int64_t count) {
    return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// ---- Construction -----------------------------------------------------------------------

struct ConstructionCase {
    const char* name;
    std::size_t file_size;
    // Pairs of host call index and fault; index 0 is the length query.
    std::vector<std::pair<std::size_t, Fault>> faults;
    rmvb::Status status;
    int64_t length;
};

class ByteSourceConstruction : public testing::TestWithParam<ConstructionCase> {};

// The expected log is built from c.length, so with a fault it holds the faulty answer, such as
// "size=-1", and not the file's real size.
TEST_P(ByteSourceConstruction, StatusAndLength) {
    const ConstructionCase& c = GetParam();
    Recorded r(Pattern(c.file_size), c.faults);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.source().GetLength(), c.length);
    EXPECT_EQ(r.source().GetPos(), 0);
    // The length is asked once; nothing else is called.
    EXPECT_EQ(r.Calls(), std::vector<std::string>{"size=" + std::to_string(c.length)});
}

// A length of zero or less is a format error, whether the file is empty or the host reports it so.
// The reported length is kept as it came: size_negative still gives -1 from GetLength().
INSTANTIATE_TEST_SUITE_P(
    Statuses, ByteSourceConstruction,
    testing::Values(ConstructionCase{"one_byte", 1, {}, rmvb::Status::kOk, 1},
                    ConstructionCase{"large", 100000, {}, rmvb::Status::kOk, 100000},
                    ConstructionCase{"empty_file", 0, {}, rmvb::Status::kFormatError, 0},
                    ConstructionCase{"size_zero", 100, {{0, Fault::SizeZero}}, rmvb::Status::kFormatError, 0},
                    ConstructionCase{"size_negative", 100, {{0, Fault::SizeNegative}}, rmvb::Status::kFormatError, -1}),
    [](const testing::TestParamInfo<ConstructionCase>& info) { return std::string(info.param.name); });

// With no host to ask, the length stays 0 and the failure is told only through the status
// argument.
TEST(ByteSourceConstruction, NullIoGivesNoIoStatus) {
    rmvb::Status status = rmvb::Status::kOk;
    CByteSource source(nullptr, status);
    EXPECT_EQ(status, rmvb::Status::kNoIo);
    EXPECT_EQ(source.GetLength(), 0);
}

TEST(ByteSourceConstruction, WindowAllocationFailureGivesOutOfMemory) {
    rmhost::RecordingSource host(Pattern(100));
    const HostIo io = host.io();
    rmvb::Status status = rmvb::Status::kOk;
    std::unique_ptr<CByteSource> source;
    {
        // make_unique must get its own memory below this limit, or std::bad_alloc would leave the
        // test here. The one refusal is therefore a request made by the constructor, which has to
        // turn it into a status instead of throwing.
        rmtest::AllocationLimit limit(2048);
        source = std::make_unique<CByteSource>(&io, status);
        EXPECT_EQ(limit.failures(), 1u);
    }
    EXPECT_EQ(status, rmvb::Status::kOutOfMemory);
}

// ---- Seek -------------------------------------------------------------------------------

struct SeekCase {
    int64_t target;
    int64_t position;
};

TEST(ByteSourceSeek, ClampsToTheFileWithoutHostCalls) {
    Recorded r(Pattern(1000));
    const std::size_t before = r.call_count();
    // Targets are absolute offsets. The two extreme values check that clamping does no arithmetic
    // that overflows, and 1000 shows that the end itself is a valid position.
    const SeekCase cases[] = {{-5, 0},
                              {1100, 1000},
                              {500, 500},
                              {0, 0},
                              {1000, 1000},
                              {std::numeric_limits<int64_t>::min(), 0},
                              {std::numeric_limits<int64_t>::max(), 1000}};
    for (const SeekCase& c : cases) {
        r.source().Seek(c.target);
        EXPECT_EQ(r.source().GetPos(), c.position) << c.target;
        EXPECT_EQ(r.source().GetRemaining(), 1000 - c.position) << c.target;
    }
    // Seek only moves the position; the host is asked to seek later, when a read needs bytes from
    // it.
    EXPECT_EQ(r.call_count(), before);
}

// ---- Read -------------------------------------------------------------------------------

// One read from a fresh source: its result, the position after it, the bytes it delivered
// (the rest of the destination untouched) and the host calls it made.
struct SingleReadCase {
    const char* name;
    std::size_t file_size;
    int64_t at;
    int64_t count;
    rmvb::Status result;
    int64_t delivered;
    std::vector<std::string> calls;  // after the length query
};

TEST(ByteSourceRead, SingleReads) {
    // In the read past the end, 100 - 96 = 4 bytes exist, so the host is asked for 4, the position
    // ends at 100 and the other 6 bytes of the destination stay untouched. With nothing left at
    // all, the read fails before it reaches the host.
    const SingleReadCase cases[] = {
        {"zero bytes at the start", 100, 0, 0, rmvb::Status::kOk, 0, {}},
        {"zero bytes inside", 100, 50, 0, rmvb::Status::kOk, 0, {}},
        {"zero bytes at the end", 100, 100, 0, rmvb::Status::kOk, 0, {}},
        {"one byte at the end fails without host calls", 100, 100, 1, rmvb::Status::kReadFailed, 0, {}},
        // The refill asks only for what the file still holds.
        {"past the end delivers up to the end", 100, 96, 10, rmvb::Status::kReadFailed, 4, {"seek 96", "read 4@96=4"}},
        {"a refill near the end reads only the rest",
         3000,
         2500,
         300,
         rmvb::Status::kOk,
         300,
         {"seek 2500", "read 500@2500=500"}},
    };
    for (const SingleReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r(Pattern(c.file_size));
        r.source().Seek(c.at);
        // The fill value shows whether Read wrote beyond the bytes it delivered.
        Bytes out(static_cast<std::size_t>(c.count), 0xEE);
        // A read of zero bytes must accept a null destination.
        EXPECT_EQ(r.source().Read(c.count == 0 ? nullptr : out.data(), c.count), c.result);
        // The position moves by what was delivered, even when the read as a whole fails.
        EXPECT_EQ(r.source().GetPos(), c.at + c.delivered);
        EXPECT_EQ(Slice(out, 0, c.delivered), Slice(r.bytes(), c.at, c.delivered));
        EXPECT_EQ(Slice(out, c.delivered, c.count - c.delivered),
                  Bytes(static_cast<std::size_t>(c.count - c.delivered), 0xEE));
        EXPECT_EQ(r.Calls(1), c.calls);
    }
}

TEST(ByteSourceRead, LargeReadGoesStraightToTheDestinationThenRefills) {
    Recorded r(Pattern(100000));
    r.source().Seek(100);
    Bytes out(5000);
    ASSERT_EQ(r.source().Read(out.data(), 5000), rmvb::Status::kOk);
    EXPECT_EQ(out, Slice(r.bytes(), 100, 5000));
    EXPECT_EQ(r.source().GetPos(), 5100);
    // 5000 splits into 2048 + 2048 + 904. The first two pieces go straight to the destination; the
    // last is smaller than the window, so it is served by a refill that fetches a full 2048 bytes
    // from 4196.
    EXPECT_EQ(r.Calls(1), (std::vector<std::string>{"seek 100", "read 2048@100=2048", "seek 2148",
                                                    "read 2048@2148=2048", "seek 4196", "read 2048@4196=2048"}));

    // The window is [4196, 6244): reads inside it make no host call, even after seeking back.
    const std::size_t before = r.call_count();
    Bytes inside(2048);
    r.source().Seek(4196);
    ASSERT_EQ(r.source().Read(inside.data(), 2048), rmvb::Status::kOk);
    EXPECT_EQ(inside, Slice(r.bytes(), 4196, 2048));
    // 6243 is the last byte in the window, since 4196 + 2048 = 6244 is the first one outside.
    r.source().Seek(6243);
    uint8_t last = 0;
    ASSERT_EQ(r.source().Read(&last, 1), rmvb::Status::kOk);
    EXPECT_EQ(last, r.bytes()[6243]);
    EXPECT_EQ(r.call_count(), before);

    // One byte either side of it refills.
    r.source().Seek(6244);
    ASSERT_EQ(r.source().Read(&last, 1), rmvb::Status::kOk);
    EXPECT_EQ(r.Calls(before), (std::vector<std::string>{"seek 6244", "read 2048@6244=2048"}));
    // A refill starts at the position asked for, so the window that began at 6244 does not hold
    // the byte just before it.
    r.source().Seek(6243);  // now outside the new window [6244, 8292)
    ASSERT_EQ(r.source().Read(&last, 1), rmvb::Status::kOk);
    EXPECT_EQ(last, r.bytes()[6243]);
    EXPECT_EQ(r.Calls(before + 2), (std::vector<std::string>{"seek 6243", "read 2048@6243=2048"}));
}

TEST(ByteSourceRead, WindowThenDirectThenRefill) {
    Recorded r(Pattern(20000));
    uint8_t byte = 0;
    ASSERT_EQ(r.source().Read(&byte, 1), rmvb::Status::kOk);  // window [0, 2048), position 1
    const std::size_t before = r.call_count();
    Bytes out(6000);
    ASSERT_EQ(r.source().Read(out.data(), 6000), rmvb::Status::kOk);
    EXPECT_EQ(out, Slice(r.bytes(), 1, 6000));
    EXPECT_EQ(r.source().GetPos(), 6001);
    // 2047 bytes from the window, one direct read, then a refill for the last 1905.
    EXPECT_EQ(r.Calls(before),
              (std::vector<std::string>{"seek 2048", "read 2048@2048=2048", "seek 4096", "read 2048@4096=2048"}));
    // The window is now [4096, 6144).
    r.source().Seek(6143);
    ASSERT_EQ(r.source().Read(&byte, 1), rmvb::Status::kOk);
    EXPECT_EQ(byte, r.bytes()[6143]);
    // Four calls are the two seek and read pairs above, so reading byte 6143 added none.
    EXPECT_EQ(r.call_count(), before + 4);
}

TEST(ByteSourceRead, RefillNearTheEndReadsOnlyTheRest) {
    Recorded r(Pattern(3000));
    r.source().Seek(2500);
    Bytes out(300);
    ASSERT_EQ(r.source().Read(out.data(), 300), rmvb::Status::kOk);
    EXPECT_EQ(out, Slice(r.bytes(), 2500, 300));
    // Only 3000 - 2500 = 500 bytes are left, so the refill asks for those and not for 2048.
    EXPECT_EQ(r.Calls(1), (std::vector<std::string>{"seek 2500", "read 500@2500=500"}));
}

TEST(ByteSourceRead, TwoBe32ReadsShareOneHostRead) {
    Bytes bytes = Pattern(100);
    bytes[0] = 0x12, bytes[1] = 0x34, bytes[2] = 0x56, bytes[3] = 0x78;
    bytes[4] = 0x9A, bytes[5] = 0xBC, bytes[6] = 0xDE, bytes[7] = 0xF0;
    Recorded r(bytes);
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_EQ(r.source().ReadBE32(first), rmvb::Status::kOk);
    ASSERT_EQ(r.source().ReadBE32(second), rmvb::Status::kOk);
    EXPECT_EQ(first, 0x12345678u);
    EXPECT_EQ(second, 0x9ABCDEF0u);
    EXPECT_EQ(r.source().GetPos(), 8);
    // The first read fetches the whole 100-byte file, and the second is served from it. The host
    // is told to seek even at offset 0, so the source does not rely on where the host stands.
    EXPECT_EQ(r.Calls(), (std::vector<std::string>{"size=100", "seek 0", "read 100@0=100"}));
}

// The fields are unaligned on purpose: 2 bytes, then 1, then 4, so the 32-bit value starts at
// offset 3 and ends at 7.
TEST(ByteSourceRead, AlignedReadsAreBigEndian) {
    Recorded r(Bytes{0x01, 0x02, 0xFE, 0x80, 0x00, 0x00, 0x01, 0xFF});
    uint16_t be16 = 0;
    uint8_t u8 = 0;
    uint32_t be32 = 0;
    ASSERT_EQ(r.source().ReadBE16(be16), rmvb::Status::kOk);
    ASSERT_EQ(r.source().ReadU8(u8), rmvb::Status::kOk);
    ASSERT_EQ(r.source().ReadBE32(be32), rmvb::Status::kOk);
    EXPECT_EQ(be16, 0x0102);
    EXPECT_EQ(u8, 0xFE);
    EXPECT_EQ(be32, 0x80000001u);
    EXPECT_EQ(r.source().GetPos(), 7);
    EXPECT_EQ(r.source().ReadBE16(be16), rmvb::Status::kReadFailed);  // one byte left
    // The failed 16-bit read still used up the one byte that was left, so the 8-bit read after it
    // finds nothing.
    EXPECT_EQ(r.source().GetPos(), 8);
    EXPECT_EQ(r.source().ReadU8(u8), rmvb::Status::kReadFailed);
}

// The parsers read fields straight into their records: a read cut short by the end of
// the file must leave the field as it was.
TEST(ByteSourceRead, FailedAlignedReadsLeaveTheValue) {
    Recorded r(Bytes{0x12, 0x34, 0x56});
    // A value that the file's bytes cannot produce, so a partial write of 0x12, 0x34 and 0x56
    // would be noticed.
    uint32_t be32 = 0xCAFEF00D;
    EXPECT_EQ(r.source().ReadBE32(be32), rmvb::Status::kReadFailed);
    EXPECT_EQ(be32, 0xCAFEF00Du);
    // The three bytes are consumed although the value was not set; a caller that wants to try
    // again must seek back.
    EXPECT_EQ(r.source().GetPos(), 3);
    r.source().Seek(2);
    uint16_t be16 = 0xBEEF;
    EXPECT_EQ(r.source().ReadBE16(be16), rmvb::Status::kReadFailed);
    EXPECT_EQ(be16, 0xBEEF);
    // The failed read above left the position at the end, 3, so not even one byte is available.
    uint8_t u8 = 0xAA;
    EXPECT_EQ(r.source().ReadU8(u8), rmvb::Status::kReadFailed);
    EXPECT_EQ(u8, 0xAA);
}

// ---- Bit peek ---------------------------------------------------------------------------

TEST(ByteSourcePeek, PeeksWithoutConsuming) {
    Recorded r(Bytes{0x00, 0x44, 0x41, 0x54, 0x41, 0x99});
    r.source().Seek(1);
    // Four bytes from offset 1, first byte highest: 44 41 54 41.
    EXPECT_EQ(r.source().PeekBits32(), 0x44415441u);
    EXPECT_EQ(r.source().GetPos(), 1);
    EXPECT_EQ(r.source().GetRemaining(), 5);
    EXPECT_EQ(r.source().PeekBits32(), 0x44415441u);  // again: same bits, nothing read
    EXPECT_EQ(r.source().GetPos(), 1);
    // An aligned read starts at GetPos() and drops the peeked bits.
    uint8_t byte = 0;
    ASSERT_EQ(r.source().ReadU8(byte), rmvb::Status::kOk);
    EXPECT_EQ(byte, 0x44);
    // The position is now 2, so the peek covers 41 54 41 99. Bits left over from the peek at 1
    // would put the 44 in front again.
    EXPECT_EQ(r.source().PeekBits32(), 0x41544199u);
    EXPECT_EQ(r.source().GetPos(), 2);
    // A seek drops them too.
    r.source().Seek(0);
    EXPECT_EQ(r.source().PeekBits32(), 0x00444154u);
    EXPECT_EQ(r.source().GetPos(), 0);
    // Both peeks at 1 came from one host read; byte 0 lay outside that window.
    EXPECT_EQ(r.Calls(), (std::vector<std::string>{"size=6", "seek 1", "read 5@1=5", "seek 0", "read 6@0=6"}));
}

TEST(ByteSourcePeek, ShortOfFourBytesGivesZeroAndKeepsThePosition) {
    Recorded r(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    r.source().Seek(2);
    // Three bytes remain, and the peek gives 0 instead of a part of them. Four real zero bytes
    // also give 0, so the result alone cannot tell the two apart.
    EXPECT_EQ(r.source().PeekBits32(), 0u);
    EXPECT_EQ(r.source().GetPos(), 2);
    uint16_t value = 0;
    // The bytes that the failed peek looked at are still there to be read from offset 2.
    ASSERT_EQ(r.source().ReadBE16(value), rmvb::Status::kOk);
    EXPECT_EQ(value, 0xFFFF);
    r.source().Seek(5);
    EXPECT_EQ(r.source().PeekBits32(), 0u);
    EXPECT_EQ(r.source().GetPos(), 5);
}

// ---- Host faults ------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    std::size_t file_size;
    int64_t start;  // position before the read
    // From a start of 2000 the warm window can still give 48 bytes before the host is needed.
    bool warm_window;  // read one byte at 0 first (window [0, 2048))
    int64_t count;
    std::size_t ahead;  // host call, counted from the read, that fails
    Fault fault;
    int64_t delivered;  // bytes of the destination that must hold the file's bytes
    // In these cases it equals start + delivered.
    int64_t position;  // GetPos() afterwards
    std::vector<std::string> calls;
};

class ByteSourceFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ByteSourceFaults, DeliveredBytesAndPositionStay) {
    const FaultCase& c = GetParam();
    Recorded r(Pattern(c.file_size));
    if (c.warm_window) {
        uint8_t byte = 0;
        ASSERT_EQ(r.source().Read(&byte, 1), rmvb::Status::kOk);
    }
    // The seek makes no host call, so the fault index below counts from the first call of the read
    // itself.
    r.source().Seek(c.start);
    const std::size_t before = r.call_count();
    r.FailAhead(c.ahead, c.fault);
    Bytes out(static_cast<std::size_t>(c.count));
    EXPECT_EQ(r.source().Read(out.data(), c.count), rmvb::Status::kReadFailed);
    EXPECT_EQ(Slice(out, 0, c.delivered), Slice(r.bytes(), c.start, c.delivered));
    EXPECT_EQ(r.source().GetPos(), c.position);
    EXPECT_EQ(r.Calls(before), c.calls);
}

// ShortRead places half of what was asked, 50 of 100 or 1024 of 2048. A refill that falls short
// delivers nothing, and a short direct piece does not move the position, so both count as 0. In
// refill_after_direct_fails, calls 0 to 3 are the two direct pieces, 4 is the seek of the refill
// and 5 its read, which leaves 4096 bytes delivered.
INSTANTIATE_TEST_SUITE_P(
    Read, ByteSourceFaults,
    testing::Values(
        FaultCase{"refill_short_read", 100, 0, false, 4, 1, Fault::ShortRead, 0, 0, {"seek 0", "read 100@0=50"}},
        FaultCase{"refill_empty_read", 100, 10, false, 4, 1, Fault::EmptyRead, 0, 10, {"seek 10", "read 90@10=0"}},
        FaultCase{"refill_failed_seek", 100, 10, false, 4, 0, Fault::FailedSeek, 0, 10, {"seek 10 failed"}},
        FaultCase{"direct_second_seek_fails",
                  100000,
                  100,
                  false,
                  5000,
                  2,
                  Fault::FailedSeek,
                  2048,
                  2148,
                  {"seek 100", "read 2048@100=2048", "seek 2148 failed"}},
        FaultCase{"direct_second_read_short",
                  100000,
                  100,
                  false,
                  5000,
                  3,
                  Fault::ShortRead,
                  2048,
                  2148,
                  {"seek 100", "read 2048@100=2048", "seek 2148", "read 2048@2148=1024"}},
        FaultCase{
            "refill_after_direct_fails",
            100000,
            100,
            false,
            5000,
            5,
            Fault::ShortRead,
            4096,
            4196,
            {"seek 100", "read 2048@100=2048", "seek 2148", "read 2048@2148=2048", "seek 4196", "read 2048@4196=1024"}},
        FaultCase{"window_then_refill_seek_fails",
                  5000,
                  2000,
                  true,
                  100,
                  0,
                  Fault::FailedSeek,
                  48,
                  2048,
                  {"seek 2048 failed"}},
        FaultCase{"window_then_direct_read_empty",
                  10000,
                  2000,
                  true,
                  3000,
                  1,
                  Fault::EmptyRead,
                  48,
                  2048,
                  {"seek 2048", "read 2048@2048=0"}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A direct read that runs past the end is a short host read like any other: the host has
// placed what is left, and the position stays where that read began.
TEST(ByteSourceRead, DirectReadPastTheEndFailsAtItsStart) {
    Recorded r(Pattern(3000));
    Bytes out(5000);
    EXPECT_EQ(r.source().Read(out.data(), 5000), rmvb::Status::kReadFailed);
    EXPECT_EQ(Slice(out, 0, 3000), r.bytes());
    // After the first 2048 bytes, 2952 are still wanted, which is more than a window, so the
    // second piece is direct and asks for 2048 although only 952 exist. Those bytes reach the
    // destination, but the position does not count them.
    EXPECT_EQ(r.source().GetPos(), 2048);
    EXPECT_EQ(r.Calls(1), (std::vector<std::string>{"seek 0", "read 2048@0=2048", "seek 2048", "read 2048@2048=952"}));
}

TEST(ByteSourceFaults, FailedRefillLeavesNoWindowBehind) {
    Recorded r(Pattern(100));
    // Fails the read of the refill and not its seek, so half of the 100 bytes land in the buffer.
    r.FailAhead(1, Fault::ShortRead);
    uint32_t value = 0;
    ASSERT_EQ(r.source().ReadBE32(value), rmvb::Status::kReadFailed);
    // The half-filled buffer is not taken for a window: the next read asks the host again.
    const std::size_t before = r.call_count();
    ASSERT_EQ(r.source().ReadBE32(value), rmvb::Status::kOk);
    // The position was still 0 after the failure, so the retry reads pattern bytes 0, 1, 2 and 3.
    EXPECT_EQ(value, 0x00010203u);
    EXPECT_EQ(r.Calls(before), (std::vector<std::string>{"seek 0", "read 100@0=100"}));
}

// The boundary between the two paths: 2048 bytes still go through the window, and only longer
// reads go direct. The second read proves it, since a direct read would have left no window at
// [300, 2348).
TEST(ByteSourceRead, ReadOfExactlyTheWindowSizeRefillsTheWindow) {
    Recorded r(Pattern(10000));
    r.source().Seek(300);
    Bytes out(2048);
    ASSERT_EQ(r.source().Read(out.data(), 2048), rmvb::Status::kOk);
    EXPECT_EQ(out, Slice(r.bytes(), 300, 2048));
    EXPECT_EQ(r.Calls(1), (std::vector<std::string>{"seek 300", "read 2048@300=2048"}));
    const std::size_t before = r.call_count();
    r.source().Seek(1000);
    uint32_t value = 0;
    ASSERT_EQ(r.source().ReadBE32(value), rmvb::Status::kOk);  // inside [300, 2348)
    EXPECT_EQ(r.call_count(), before);
}

// A refill that comes back short has overwritten part of the window's storage: the old
// window must not be served from it afterwards.
TEST(ByteSourceFaults, ShortRefillDropsTheOldWindow) {
    Recorded r(Pattern(10000));
    Bytes out(100);
    ASSERT_EQ(r.source().Read(out.data(), 100), rmvb::Status::kOk);  // window [0, 2048)
    r.source().Seek(5000);
    // The seek to 5000 succeeds and the read after it falls short.
    r.FailAhead(1, Fault::ShortRead);
    ASSERT_EQ(r.source().Read(out.data(), 100), rmvb::Status::kReadFailed);
    r.source().Seek(0);
    const std::size_t before = r.call_count();
    // If the range [0, 2048) were still taken as valid, this read would make no host call and
    // could return bytes from around offset 5000 in place of 0, 1, 2 and so on.
    ASSERT_EQ(r.source().Read(out.data(), 100), rmvb::Status::kOk);
    EXPECT_EQ(out, Slice(r.bytes(), 0, 100));
    EXPECT_EQ(r.Calls(before), (std::vector<std::string>{"seek 0", "read 2048@0=2048"}));
}

// A failed seek happens before the host writes anything: the window stays usable.
TEST(ByteSourceFaults, FailedRefillSeekKeepsTheOldWindow) {
    Recorded r(Pattern(10000));
    Bytes out(100);
    ASSERT_EQ(r.source().Read(out.data(), 100), rmvb::Status::kOk);
    r.source().Seek(5000);
    // Here the seek itself fails, so the buffer still holds offsets 0 to 2047.
    r.FailAhead(0, Fault::FailedSeek);
    ASSERT_EQ(r.source().Read(out.data(), 100), rmvb::Status::kReadFailed);
    r.source().Seek(200);
    const std::size_t before = r.call_count();
    ASSERT_EQ(r.source().Read(out.data(), 100), rmvb::Status::kOk);
    EXPECT_EQ(out, Slice(r.bytes(), 200, 100));
    // Offsets 200 to 299 come from the window loaded by the first read, without a host call.
    EXPECT_EQ(r.call_count(), before);
}

// A peek that fails part-way keeps the bytes it took; once the host recovers, the next
// peek gives the right 32 bits.
TEST(ByteSourceFaults, PeekFailingPartWayThenRecovering) {
    Recorded r(Pattern(10000));
    uint8_t byte = 0;
    ASSERT_EQ(r.source().Read(&byte, 1), rmvb::Status::kOk);  // window [0, 2048)
    // Bytes 2046 and 2047 are in the window, 2048 and 2049 are not, so the peek needs a refill
    // halfway through.
    r.source().Seek(2046);
    r.FailAhead(0, Fault::FailedSeek);  // the refill for byte 2048
    EXPECT_EQ(r.source().PeekBits32(), 0u);
    EXPECT_EQ(r.source().GetPos(), 2046);
    uint32_t expected = 0;
    // The pattern gives 38, 39, 40 and 41 here, that is 0x26272829. Losing or repeating the two
    // bytes taken before the failure would shift this value.
    for (int i = 0; i < 4; ++i) expected = (expected << 8) | r.bytes()[2046 + i];
    EXPECT_EQ(r.source().PeekBits32(), expected);
    EXPECT_EQ(r.source().GetPos(), 2046);
    uint32_t value = 0;
    // An aligned read starts again at 2046 and must agree with the peek, whatever the peek still
    // held.
    ASSERT_EQ(r.source().ReadBE32(value), rmvb::Status::kOk);
    EXPECT_EQ(value, expected);
}

TEST(ByteSourceFaults, FailedPeekGivesZero) {
    Recorded r(Pattern(100));
    // The fault is tied to one call index, so it hits the first peek only and the second one
    // succeeds.
    r.FailAhead(0, Fault::FailedSeek);
    EXPECT_EQ(r.source().PeekBits32(), 0u);
    EXPECT_EQ(r.source().GetPos(), 0);
    EXPECT_EQ(r.source().PeekBits32(), 0x00010203u);
    EXPECT_EQ(r.source().GetPos(), 0);
}

// ---- Against a plain model ----------------------------------------------------------------

// Random reads, seeks and peeks over a file, checked against the bytes themselves and
// against the rules of host use: every host read follows a seek to where it reads, and a
// window refill never asks for bytes past the end.
TEST(ByteSourceModel, RandomOperationsMatchTheBytes) {
    // The sizes lie around the window: far below it, exactly 2048, one byte more, and several
    // windows long.
    for (const std::size_t size : {std::size_t{1}, std::size_t{700}, std::size_t{2048}, std::size_t{2049},
                                   std::size_t{9000}, std::size_t{40000}}) {
        SCOPED_TRACE(size);
        Recorded r(Pattern(size));
        const int64_t length = r.length();
        // Seeded from the size, so a failing step comes back the same on the next run.
        std::mt19937 random(static_cast<uint32_t>(size));
        int64_t pos = 0;
        for (int step = 0; step < 3000; ++step) {
            const uint32_t op = random() % 5;
            if (op == 0) {
                // Ranges from -10 to size + 9, so both ends of the clamp are used.
                const int64_t target = static_cast<int64_t>(random() % (size + 20)) - 10;
                r.source().Seek(target);
                pos = std::clamp<int64_t>(target, 0, length);
            } else if (op == 1) {
                const uint32_t peeked = r.source().PeekBits32();
                uint32_t expected = 0;
                // The model's rule for peeks: four whole bytes or zero, with the position
                // unchanged either way.
                if (pos + 4 <= length) {
                    for (int64_t i = 0; i < 4; ++i) expected = (expected << 8) | r.bytes()[pos + i];
                }
                ASSERT_EQ(peeked, expected) << "peek at " << pos;
            } else {
                // Up to 4 bytes, up to 299, or up to 6999. The last range is needed to reach
                // direct reads, which take more than 2048 bytes.
                const int64_t count = op == 2 ? random() % 5 : op == 3 ? random() % 300 : random() % 7000;
                Bytes out(static_cast<std::size_t>(count));
                // Drops whatever an earlier peek still holds, so the plain Read below starts at
                // GetPos().
                r.source().Seek(r.source().GetPos());  // as the aligned reads do
                const rmvb::Status result = r.source().Read(out.data(), count);
                // pos never exceeds length, so this is not negative. No faults are injected here,
                // so a read can fail only by running past the end, and the bytes up to the end
                // must be delivered even then.
                const int64_t available = std::min(count, length - pos);
                ASSERT_EQ(result, pos + count <= length ? rmvb::Status::kOk : rmvb::Status::kReadFailed)
                    << pos << "+" << count;
                ASSERT_EQ(Slice(out, 0, available), Slice(r.bytes(), pos, available)) << pos << "+" << count;
                if (result == rmvb::Status::kOk) {
                    pos += count;
                } else {
                    // The model cannot simply move to the end: a direct piece that runs past it
                    // leaves the position where that piece began. The source's own position is
                    // taken over, checked only against the length.
                    pos = r.source().GetPos();
                    ASSERT_LE(pos, length);
                }
            }
            ASSERT_EQ(r.source().GetPos(), pos);
        }
        const std::vector<HostCall>& calls = r.raw_calls();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const HostCall& call = calls[i];
            if (call.kind != HostCallKind::Read) continue;
            // Call 0 is the length query, so a read always has a call before it.
            ASSERT_GT(i, 0u);
            ASSERT_EQ(calls[i - 1].kind, HostCallKind::Seek) << i;
            ASSERT_EQ(calls[i - 1].argument, call.position) << i;
            // A full 2048 bytes may be a direct piece, which is allowed to run past the end.
            // Anything smaller has to be a refill cut to stop exactly at the end: in the 9000-byte
            // file, a refill at 8000 asks for 1000.
            ASSERT_TRUE(call.argument == 2048 || (call.argument < 2048 && call.position + call.argument == length))
                << Describe(call);
        }
    }
}

}  // namespace
