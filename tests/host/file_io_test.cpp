/*
 * Holds the file, read-ahead, memory and mapped sources to one contract, as seen through the
 * HostIo callbacks. A fixture writes a known byte pattern to a temporary file, lets a maker build
 * the source from the file or the bytes, and then seeks and reads through the callback table. A
 * read takes no offset, so the position left by the last seek or read decides what it returns.
 * Separate tests cover failed and repeated opens, random reads through a small read-ahead block,
 * and the recording source's call log and injected faults.
 */
#include "host/file_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rmhost {
namespace {

// Values step by 7 modulo 256: 3, 10, 17 and so on, with byte 37 wrapping to 6. No value repeats
// within 256 neighbouring bytes, so a read that is slightly displaced does not match.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bytes;
}

// A file holding given bytes, removed at destruction.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        // mkstemp overwrites the six X characters in place, so the string must be writable, and
        // afterwards it holds the name of the file that was created.
        std::string name = ::testing::TempDir() + "file_io_test_XXXXXX";
        const int fd = mkstemp(name.data());
        EXPECT_GE(fd, 0);
        // A failed expectation does not leave the constructor, so the descriptor is tested again
        // before it is used.
        if (fd >= 0) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            // Closed here because the sources open the file by path for themselves.
            close(fd);
        }
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// ---- Behaviour shared by the three sources, over the HostIo callbacks ------------

using Maker = std::function<std::unique_ptr<IoSource>(const std::vector<uint8_t>&, const TempFile&)>;

// One row of the parameterised suite. A maker receives both the bytes and the file holding them
// and uses whichever its source needs; the name ends up in the test's name.
struct SourceKind {
    const char* name;
    Maker make;
};

// Open has to succeed for an empty file as well, since EmptyFile builds its source through these
// same makers. On failure the error text is shown and the unopened source is still returned.
std::unique_ptr<IoSource> MakeFile(const std::vector<uint8_t>&, const TempFile& file) {
    auto source = std::make_unique<FileSource>();
    std::string error;
    EXPECT_TRUE(source->Open(file.path(), &error)) << error;
    return source;
}

// A block of 1024 bytes cannot hold the 5000 byte file, so the shared tests also exercise
// replacing the block.
std::unique_ptr<IoSource> MakeReadAhead(const std::vector<uint8_t>&, const TempFile& file) {
    auto source = std::make_unique<FileSource>(1024);
    std::string error;
    EXPECT_TRUE(source->Open(file.path(), &error)) << error;
    return source;
}

// Built from the bytes alone; the file exists but is not used.
std::unique_ptr<IoSource> MakeMemory(const std::vector<uint8_t>& bytes, const TempFile&) {
    return std::make_unique<MemorySource>(bytes);
}

std::unique_ptr<IoSource> MakeMapped(const std::vector<uint8_t>&, const TempFile& file) {
    auto source = std::make_unique<MappedSource>();
    std::string error;
    EXPECT_TRUE(source->Open(file.path(), &error)) << error;
    return source;
}

// Every test of this suite runs once per source kind, each time with a fresh file and source made
// in SetUp.
class SourceTest : public ::testing::TestWithParam<SourceKind> {
protected:
    static constexpr size_t kSize = 5000;

    void Make(const std::vector<uint8_t>& bytes) {
        // EmptyFile calls Make a second time. The old file is then removed while its source still
        // exists, which POSIX permits for an open file. The callback table is fetched last,
        // because one taken from the earlier source must not be used once that source is replaced.
        file_ = std::make_unique<TempFile>(bytes);
        source_ = GetParam().make(bytes, *file_);
        io_ = source_->io();
    }
    void SetUp() override { Make(bytes_); }

    std::vector<uint8_t> ReadAt(int64_t position, uint32_t count, uint32_t* placed) {
        // The 0xEE filling shows which bytes a read left alone. The whole buffer is returned, and
        // `placed` tells how much of it is valid.
        std::vector<uint8_t> out(count, 0xEE);
        EXPECT_EQ(io_.seek(io_.opaque, position, 0), 0);
        *placed = io_.read(io_.opaque, out.data(), count);
        return out;
    }

    std::vector<uint8_t> bytes_ = Pattern(kSize);
    // Members are destroyed in reverse order, so the source goes before the file it reads.
    std::unique_ptr<TempFile> file_;
    std::unique_ptr<IoSource> source_;
    HostIo io_{};
};

TEST_P(SourceTest, ReadsAtLastSeekAndAdvances) {
    EXPECT_EQ(io_.size(io_.opaque), static_cast<int64_t>(kSize));
    EXPECT_EQ(io_.check(io_.opaque), 1);

    uint8_t first[4] = {};
    ASSERT_EQ(io_.read(io_.opaque, first, 4), 4u);  // before any seek: from 0
    EXPECT_EQ(std::vector<uint8_t>(first, first + 4), std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + 4));

    uint32_t placed = 0;
    // Bytes 4093 to 4102 are read, which leaves the position at 4103. The three bytes read next,
    // without a seek, take it to 4106.
    std::vector<uint8_t> got = ReadAt(4093, 10, &placed);
    ASSERT_EQ(placed, 10u);
    EXPECT_EQ(got, std::vector<uint8_t>(bytes_.begin() + 4093, bytes_.begin() + 4103));

    // The next read continues where this one stopped.
    uint8_t next[3] = {};
    ASSERT_EQ(io_.read(io_.opaque, next, 3), 3u);
    EXPECT_EQ(std::vector<uint8_t>(next, next + 3), std::vector<uint8_t>(bytes_.begin() + 4103, bytes_.begin() + 4106));
    EXPECT_EQ(source_->position(), 4106);
}

TEST_P(SourceTest, ReadStopsAtEndOfFile) {
    uint32_t placed = 0;
    // From 4994 only 6 of the 100 bytes asked for remain. A short count is the normal answer at
    // the end, not an error.
    std::vector<uint8_t> got = ReadAt(kSize - 6, 100, &placed);
    ASSERT_EQ(placed, 6u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 6), std::vector<uint8_t>(bytes_.end() - 6, bytes_.end()));
    EXPECT_EQ(got[6], 0xEE);  // nothing written past what was placed
    // Seeking to exactly the size is allowed, and a read from there places nothing.
    ReadAt(kSize, 100, &placed);
    EXPECT_EQ(placed, 0u);
}

TEST_P(SourceTest, SeekAcceptsOnlyOriginZeroWithinTheFile) {
    struct Case {
        int64_t position;
        int32_t origin;
        int32_t result;
    };
    // The size itself is the last position accepted: 5000 works and 5001 does not. The extreme
    // values would expose a bounds check that overflows. Position 10 lies within the file, so in
    // the last three rows the origin alone causes the refusal.
    const Case cases[] = {
        {0, 0, 0},
        {static_cast<int64_t>(kSize), 0, 0},
        {static_cast<int64_t>(kSize) + 1, 0, -1},
        {-1, 0, -1},
        {INT64_MIN, 0, -1},
        {INT64_MAX, 0, -1},
        {10, 1, -1},
        {10, 2, -1},
        {10, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "position " << c.position << " origin " << c.origin);
        // Starts each case from 77, a position no case asks for, so an unchanged position can be
        // told from a moved one.
        ASSERT_EQ(io_.seek(io_.opaque, 77, 0), 0);
        EXPECT_EQ(io_.seek(io_.opaque, c.position, c.origin), c.result);
        // A failed seek leaves the position alone.
        EXPECT_EQ(source_->position(), c.result == 0 ? c.position : 77);
    }
}

TEST_P(SourceTest, EmptyFile) {
    // Replaces the source made by SetUp. In an empty file 0 is both start and end, so it is the
    // one position a seek accepts.
    Make({});
    EXPECT_EQ(io_.size(io_.opaque), 0);
    EXPECT_EQ(io_.seek(io_.opaque, 0, 0), 0);
    EXPECT_EQ(io_.seek(io_.opaque, 1, 0), -1);
    uint8_t byte = 0;
    EXPECT_EQ(io_.read(io_.opaque, &byte, 1), 0u);
}

// The last argument names each instance after its kind, giving for example
// AllSources/SourceTest.EmptyFile/Mapped. Such names must be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(AllSources, SourceTest,
                         ::testing::Values(SourceKind{"File", MakeFile}, SourceKind{"ReadAhead", MakeReadAhead},
                                           SourceKind{"Memory", MakeMemory}, SourceKind{"Mapped", MakeMapped}),
                         [](const ::testing::TestParamInfo<SourceKind>& info) { return info.param.name; });

TEST(FileSourceTest, OpenFailureReportsAndLeavesSourceEmpty) {
    TempFile file(Pattern(10));
    FileSource file_source;
    MappedSource mapped_source;
    // Both sources first hold a good file, so the test shows that a failed Open lets go of the
    // earlier file rather than keeping it.
    ASSERT_TRUE(file_source.Open(file.path()));
    ASSERT_TRUE(mapped_source.Open(file.path()));

    const std::string missing = file.path() + ".missing";
    std::string error;
    EXPECT_FALSE(file_source.Open(missing, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    // Cleared so that the second check cannot pass on the message left by the first.
    error.clear();
    EXPECT_FALSE(mapped_source.Open(missing, &error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    // The casts give the list one element type, so both sources go through the same checks.
    for (IoSource* source : {static_cast<IoSource*>(&file_source), static_cast<IoSource*>(&mapped_source)}) {
        HostIo io = source->io();
        EXPECT_EQ(io.size(io.opaque), 0);
        uint8_t byte = 0;
        EXPECT_EQ(io.read(io.opaque, &byte, 1), 0u);
    }
}

// Reads served from the read-ahead block give the file's bytes wherever they fall: inside
// a block, across its end, larger than a block, backwards, at the end; and a reopened
// source forgets the old file's block.
TEST(FileSourceTest, ReadAheadGivesTheFilesBytesForAnyReadPattern) {
    const std::vector<uint8_t> bytes = Pattern(20000);
    TempFile file(bytes);
    // With a block of 256 bytes the 20000 byte file spans more than 78 blocks, so the block is
    // refilled many times.
    FileSource source(256);
    ASSERT_TRUE(source.Open(file.path()));
    HostIo io = source.io();
    // A fixed seed makes every run use the same reads, so a failure can be repeated. The generator
    // drops its low 33 bits because the low bits of such a sequence repeat after short periods.
    uint64_t state = 12345;
    const auto next = [&state](uint64_t limit) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % limit;
    };
    for (int i = 0; i < 3000; ++i) {
        // Every third read jumps anywhere from 0 to the size inclusive; the others carry on where
        // the last one stopped. Every 17th asks for 256 to 1255 bytes, at least a full block, the
        // rest for 0 to 299.
        const auto at = static_cast<int64_t>(i % 3 == 0 ? next(bytes.size() + 1) : source.position());
        const auto count = static_cast<uint32_t>(i % 17 == 0 ? 256 + next(1000) : next(300));
        ASSERT_EQ(io.seek(io.opaque, at, 0), 0);
        std::vector<uint8_t> got(count);
        const uint32_t placed = io.read(io.opaque, got.data(), count);
        // The file's end limits the count: at 19900 a request for 256 gives 100. `at` is at most
        // the size, so the difference is not negative.
        const auto expected = static_cast<uint32_t>(std::min<int64_t>(count, static_cast<int64_t>(bytes.size()) - at));
        ASSERT_EQ(placed, expected) << "at " << at << " count " << count;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + placed, bytes.begin() + at)) << "at " << at;
    }

    std::vector<uint8_t> other = Pattern(300);
    // Inverting makes every byte differ from the old file's byte at the same offset: the first is
    // 252 instead of 3. Stale block contents would therefore show at once.
    for (uint8_t& b : other) b = static_cast<uint8_t>(~b);
    TempFile second(other);
    ASSERT_TRUE(source.Open(second.path()));
    std::vector<uint8_t> got(300);
    // No seek comes before this read, so it also shows that Open puts the position back to 0.
    ASSERT_EQ(io.read(io.opaque, got.data(), 300), 300u);
    EXPECT_EQ(got, other);
}

// ---- RecordingSource -------------------------------------------------------------

TEST(RecordingSourceTest, LogsEveryCallWithItsArgumentPositionAndResult) {
    RecordingSource source(Pattern(100));
    HostIo io = source.io();
    uint8_t buffer[64] = {};
    io.check(io.opaque);
    io.size(io.opaque);
    io.seek(io.opaque, 90, 0);
    io.read(io.opaque, buffer, 64);
    io.seek(io.opaque, 101, 0);
    io.seek(io.opaque, 5, 1);

    const std::vector<HostCall>& calls = source.calls();
    ASSERT_EQ(calls.size(), 6u);
    // The position logged is the one before the call. The read of 64 is logged at 90 with result
    // 10, and its advance to 100 appears in the next entry. Both failed seeks are logged at 100,
    // because the first of them moved nothing.
    const struct {
        HostCallKind kind;
        int64_t argument;
        int64_t position;
        int64_t result;
    } expected[] = {
        {HostCallKind::Check, 0, 0, 1},   {HostCallKind::Size, 0, 0, 100},    {HostCallKind::Seek, 90, 0, 0},
        {HostCallKind::Read, 64, 90, 10}, {HostCallKind::Seek, 101, 100, -1}, {HostCallKind::Seek, 5, 100, -1},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i);
        EXPECT_EQ(calls[i].kind, expected[i].kind);
        EXPECT_EQ(calls[i].argument, expected[i].argument);
        EXPECT_EQ(calls[i].position, expected[i].position);
        EXPECT_EQ(calls[i].result, expected[i].result);
    }
    // Refused seeks count as calls too.
    EXPECT_EQ(source.CountCalls(HostCallKind::Seek), 3u);
    EXPECT_EQ(source.CountCalls(HostCallKind::Read), 1u);
}

// The index counts calls of every kind from 0, so each case makes the same sequence of calls and
// changes one of them.
TEST(RecordingSourceTest, InjectedFaultHitsOnlyTheChosenCall) {
    // Calls: 0 size, 1 seek(40), 2 read(20), 3 size, 4 seek(40), 5 read(20).
    struct Case {
        const char* name;
        size_t index;
        Fault fault;
        int64_t size_at_0;
        int32_t seek_at_1;
        uint32_t read_at_2;
        int64_t position_after_2;
    };
    // The columns follow from each other. After a good seek to 40, a full read ends at 60, one cut
    // to 10 bytes at 50, and an empty one stays at 40. A failed seek leaves the position at 0, so
    // the read ends at 20. In the last row a seek fault meets a read and has no effect.
    const Case cases[] = {
        {"size zero", 0, Fault::SizeZero, 0, 0, 20, 60},
        {"size negative", 0, Fault::SizeNegative, -1, 0, 20, 60},
        {"failed seek", 1, Fault::FailedSeek, 100, -1, 20, 20},  // read from 0
        {"short read", 2, Fault::ShortRead, 100, 0, 10, 50},
        {"empty read", 2, Fault::EmptyRead, 100, 0, 0, 40},
        {"fault of another kind", 2, Fault::FailedSeek, 100, 0, 20, 60},
    };
    const std::vector<uint8_t> bytes = Pattern(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSource source(bytes);
        // Set before the first call, since index 0 is already the size call below.
        source.InjectFault(c.index, c.fault);
        HostIo io = source.io();
        std::vector<uint8_t> buffer(20, 0xEE);

        EXPECT_EQ(io.size(io.opaque), c.size_at_0);
        EXPECT_EQ(io.seek(io.opaque, 40, 0), c.seek_at_1);
        // Taken from the source instead of assumed to be 40, because in the failed seek case the
        // read starts at 0.
        const int64_t read_from = source.position();
        ASSERT_EQ(io.read(io.opaque, buffer.data(), 20), c.read_at_2);
        EXPECT_EQ(source.position(), c.position_after_2);
        // What a short read places is still the right bytes, and nothing beyond.
        for (uint32_t i = 0; i < 20; ++i) {
            EXPECT_EQ(buffer[i], i < c.read_at_2 ? bytes[static_cast<size_t>(read_from) + i] : 0xEE) << i;
        }
        // The log keeps the result the caller got, with the fault applied.
        EXPECT_EQ(source.calls()[2].result, c.read_at_2);

        // Later calls behave normally.
        EXPECT_EQ(io.size(io.opaque), 100);
        // Calls 3 to 5 repeat the first three, and all succeed although the fault is still the one
        // configured above.
        EXPECT_EQ(io.seek(io.opaque, 40, 0), 0);
        EXPECT_EQ(io.read(io.opaque, buffer.data(), 20), 20u);
    }
}

TEST(RecordingSourceTest, CheckReturnsConfiguredValue) {
    RecordingSource source(Pattern(8));
    HostIo io = source.io();
    EXPECT_EQ(io.check(io.opaque), 1);
    // The new value affects later calls only; the log holds what each call returned at its time.
    source.set_check_result(0);
    EXPECT_EQ(io.check(io.opaque), 0);
    ASSERT_EQ(source.calls().size(), 2u);
    EXPECT_EQ(source.calls()[1].result, 0);
}

}  // namespace
}  // namespace rmhost
