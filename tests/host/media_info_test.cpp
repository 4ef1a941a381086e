/*
 * Exercises the library that owns media information records: creating, filling, cloning and
 * releasing them, and allocating extra data buffers. A record holds a program, and the program
 * keeps its streams in two arrays, chosen by kind, that can move whenever a stream is added. The
 * library's live record and unknown pointer counts and its failure switches are shared by all
 * tests, so the fixture notes the counts first, then restores the switches and compares. Streams
 * must be written before the next add, or looked up again by number.
 */
#include "host/media_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Lets a unique_ptr give a record back through the library that made it. An ordinary delete would
// bypass the library's bookkeeping and leave the live count too high.
struct Releaser {
    void operator()(MediaFileInfo* info) const { MFIRelease(info); }
};
using InfoPtr = std::unique_ptr<MediaFileInfo, Releaser>;

// Looks at raw bytes, so padding between fields has to be zero as well. A size of zero counts as
// all zero.
bool AllZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The stream with this number in either array, or null.
const StreamInfo* FindStream(const ProgramInfo& program, uint32_t stream_number) {
    // Searches the first array before the second and returns the first match. The pointer leads
    // into the array itself, so it must not be kept across an add or an erase.
    for (int32_t i = 0; i < program.stream_count_a; ++i) {
        if (program.streams_a[i].stream_number == stream_number) {
            return &program.streams_a[i];
        }
    }
    for (int32_t i = 0; i < program.stream_count_b; ++i) {
        if (program.streams_b[i].stream_number == stream_number) {
            return &program.streams_b[i];
        }
    }
    return nullptr;
}

// Checks that every test leaves no record alive and hands the library only its own
// pointers.
class MediaInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counts run on from test to test, so only the change since this point means anything.
        live_before_ = MFILiveRecordCount();
        unknown_before_ = MFIUnknownPointerCount();
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure, so a test that stops early cannot leave a
        // switch set for the next one. Records held by a test's own InfoPtr are already released
        // here, because its body has ended.
        MFISetFailCreate(0);
        MFISetFailExtraData(0);
        // Tests that expect an array to move with each add do not set this themselves, so the one
        // test that turns it off must not leave it off.
        MFISetMoveOnEveryChange(1);
        EXPECT_EQ(MFILiveRecordCount(), live_before_);
        EXPECT_EQ(MFIUnknownPointerCount(), unknown_before_);
    }

    // A MediaFileInfo with its program.
    static InfoPtr NewInfo() {
        InfoPtr info(MFICreate());
        EXPECT_NE(info, nullptr);
        // The expectation above does not stop the function, so null is tested again before the
        // record is used.
        if (info != nullptr) {
            MFIAddProgram(info.get(), 1, 1);
        }
        return info;
    }

    int32_t live_before_ = 0;
    // ForeignOrReleasedPointersAreCountedNotFreed raises this itself after causing unknown
    // pointers on purpose.
    int32_t unknown_before_ = 0;
};

TEST_F(MediaInfoTest, CreateGivesZeroedRecordAndAddProgramSetsProgram) {
    InfoPtr info(MFICreate());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(AllZero(info.get(), sizeof(MediaFileInfo)));
    // Only the record counts as live at this point.
    EXPECT_EQ(MFILiveRecordCount(), live_before_ + 1);

    MFIAddProgram(info.get(), 1, 1);
    ProgramInfo* program = info->program;
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->stream_count_a, 0);
    EXPECT_EQ(program->stream_count_b, 0);
    // The program is reached through the record's own pointer, so what is written there is part of
    // the record.
    program->duration = 12.5;  // writable
    EXPECT_EQ(info->program->duration, 12.5);
}

TEST_F(MediaInfoTest, AddStreamSetsLibraryKindAndNumberAndPicksArray) {
    struct Case {
        int32_t kind;
        int32_t stream_number;
        bool in_a;
    };
    // Kind 2 goes to the first array, while 3 and 5 go to the second. The numbers include 0 and
    // 65535 to show that they are stored unchanged.
    const Case cases[] = {{2, 0, true}, {3, 1, false}, {2, 65535, true}, {3, 7, false}, {5, 9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " stream " << c.stream_number);
        // A new record per case means the stream is alone, so one count is 1, the other is 0, and
        // the stream is the first element of its array.
        InfoPtr info = NewInfo();
        ProgramInfo* program = info->program;
        StreamInfo* stream = MFIAddStream(program, c.kind, c.stream_number, 0);
        ASSERT_NE(stream, nullptr);
        // The stored kind has 0x100 added to the argument: 2 becomes 0x102 and 3 becomes 0x103.
        // Erasing needs this stored form.
        EXPECT_EQ(stream->kind, 0x100u | static_cast<uint32_t>(c.kind));
        EXPECT_EQ(stream->stream_number, static_cast<uint32_t>(c.stream_number));
        // The first 8 bytes hold the kind and number checked above; everything after them must
        // start as zero.
        EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(stream) + 8, sizeof(StreamInfo) - 8));
        EXPECT_EQ(program->stream_count_a, c.in_a ? 1 : 0);
        EXPECT_EQ(program->stream_count_b, c.in_a ? 0 : 1);
        EXPECT_EQ(stream, c.in_a ? program->streams_a : program->streams_b);
    }
}

TEST_F(MediaInfoTest, WrittenFieldsSurviveLaterAddsWhileStorageMoves) {
    InfoPtr info = NewInfo();
    ProgramInfo* program = info->program;
    // Even n fills the first array with streams 10, 12 and 14, odd n the second with 11, 13 and
    // 15. Each field is derived from n, so a value that ended up in the wrong stream would show.
    for (uint32_t n = 0; n < 6; ++n) {
        StreamInfo* stream = MFIAddStream(program, n % 2 == 0 ? 2 : 3, static_cast<int32_t>(10 + n), 0);
        ASSERT_NE(stream, nullptr);
        stream->fourcc = 0x30345652 + n;
        stream->bit_rate = 1000 * n;
        stream->frame_size = n + 1;
    }
    // Kept as integers, because a pointer to storage that has been freed may not even be compared.
    const auto old_a = reinterpret_cast<uintptr_t>(program->streams_a);
    const auto old_b = reinterpret_cast<uintptr_t>(program->streams_b);
    ASSERT_NE(MFIAddStream(program, 2, 100, 0), nullptr);
    ASSERT_NE(MFIAddStream(program, 3, 101, 0), nullptr);
    // Each array is reallocated, so a pointer kept from an earlier add goes stale.
    EXPECT_NE(reinterpret_cast<uintptr_t>(program->streams_a), old_a);
    EXPECT_NE(reinterpret_cast<uintptr_t>(program->streams_b), old_b);

    // Three streams from the loop and one more added since.
    EXPECT_EQ(program->stream_count_a, 4);
    EXPECT_EQ(program->stream_count_b, 4);
    for (uint32_t n = 0; n < 6; ++n) {
        const StreamInfo* stream = FindStream(*program, 10 + n);
        ASSERT_NE(stream, nullptr) << "stream " << 10 + n;
        const bool video = n % 2 == 0;
        EXPECT_EQ(stream->kind, video ? 0x102u : 0x103u);
        EXPECT_EQ(stream->fourcc, 0x30345652 + n);
        EXPECT_EQ(stream->bit_rate, 1000 * n);
        EXPECT_EQ(stream->frame_size, n + 1);
        // FindStream searches both arrays, so the range check below is what proves the stream sits
        // in the array for its kind.
        const StreamInfo* first = video ? program->streams_a : program->streams_b;
        const int32_t count = video ? program->stream_count_a : program->stream_count_b;
        EXPECT_GE(stream, first);
        EXPECT_LT(stream, first + count);
    }
}

TEST_F(MediaInfoTest, WithoutMoveOnEveryChangeArraysGrowGeometrically) {
    // Must come before the first add, as the test counts the moves from the start.
    MFISetMoveOnEveryChange(0);
    InfoPtr info = NewInfo();
    ProgramInfo* program = info->program;
    constexpr int32_t kStreams = 4000;
    int32_t moves = 0;
    const StreamInfo* last_array = nullptr;
    for (int32_t n = 0; n < kStreams; ++n) {
        StreamInfo* stream = MFIAddStream(program, 3, n, 0);
        ASSERT_NE(stream, nullptr);
        stream->bit_rate = static_cast<uint32_t>(n);
        // The first allocation counts as a move too, since the last address starts as null.
        if (program->streams_b != last_array) ++moves;
        last_array = program->streams_b;
    }
    // Growth by doubling from one element passes 4000 after about a dozen moves, so 40 leaves room
    // for other growth factors but not for growth by a fixed small step.
    EXPECT_LT(moves, 40) << "one move per add would be " << kStreams;
    ASSERT_EQ(MFIEraseStream(program, 0x103, 7), 0);
    ASSERT_EQ(program->stream_count_b, kStreams - 1);
    for (int32_t i = 0; i < program->stream_count_b; ++i) {
        // Erasing number 7 closes the gap and keeps the order: index 6 still holds 6, and index 7
        // now holds 8. The bit rate must move along with the number.
        const uint32_t want = static_cast<uint32_t>(i < 7 ? i : i + 1);
        ASSERT_EQ(program->streams_b[i].stream_number, want);
        ASSERT_EQ(program->streams_b[i].bit_rate, want);
    }
}

TEST_F(MediaInfoTest, EraseTakesTheStoredKindAndRemovesOnlyThatStream) {
    InfoPtr info = NewInfo();
    ProgramInfo* program = info->program;
    // Written through the returned pointer at once, before the next add can move the array.
    MFIAddStream(program, 2, 1, 0)->bit_rate = 11;
    MFIAddStream(program, 3, 2, 0)->bit_rate = 22;
    StreamInfo* erased = MFIAddStream(program, 3, 3, 0);
    // Copied out first, because the pointer no longer refers to this stream once it has been
    // erased.
    const uint32_t kind = erased->kind;
    const uint32_t number = erased->stream_number;

    // The argument kind of the add is not the stored kind: nothing is erased.
    EXPECT_NE(MFIEraseStream(program, 3, 3), 0);
    EXPECT_NE(FindStream(*program, 3), nullptr);
    // Same number, other kind.
    EXPECT_NE(MFIEraseStream(program, 0x102, 3), 0);

    EXPECT_EQ(MFIEraseStream(program, static_cast<int32_t>(kind), static_cast<int32_t>(number)), 0);
    EXPECT_EQ(FindStream(*program, 3), nullptr);
    EXPECT_EQ(program->stream_count_a, 1);
    EXPECT_EQ(program->stream_count_b, 1);
    // Fatal checks, since the two lines after them dereference the results.
    ASSERT_NE(FindStream(*program, 1), nullptr);
    ASSERT_NE(FindStream(*program, 2), nullptr);
    EXPECT_EQ(FindStream(*program, 1)->bit_rate, 11u);
    EXPECT_EQ(FindStream(*program, 2)->bit_rate, 22u);

    // Erasing the last stream of an array leaves it empty.
    EXPECT_EQ(MFIEraseStream(program, 0x103, 2), 0);
    EXPECT_EQ(program->stream_count_b, 0);
}

TEST_F(MediaInfoTest, CloneIsIndependentAndOutlivesOriginal) {
    InfoPtr original = NewInfo();
    original->fourcc = 0x42564D52;
    original->name[0] = u'R';
    original->duration = 61.5;
    original->program->duration = 61.5;
    // One stream in each array, so the clone has to copy both.
    MFIAddStream(original->program, 2, 0, 0)->width = 640;
    MFIAddStream(original->program, 3, 1, 0)->sample_rate = 44100;

    InfoPtr clone(MFIClone(original.get()));
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone->program, nullptr);
    // Every level needs an address of its own. A shared program or array would be released
    // together with the original.
    EXPECT_NE(clone.get(), original.get());
    EXPECT_NE(clone->program, original->program);
    EXPECT_NE(clone->program->streams_a, original->program->streams_a);
    EXPECT_NE(clone->program->streams_b, original->program->streams_b);

    // Changes to the original after cloning do not reach the clone.
    original->program->streams_a[0].width = 1;
    MFIAddStream(original->program, 3, 2, 0);
    // Releases the original before any value of the clone is read, so everything below comes from
    // the clone's own storage.
    original.reset();

    EXPECT_EQ(clone->fourcc, 0x42564D52u);
    EXPECT_EQ(clone->name[0], u'R');
    EXPECT_EQ(clone->duration, 61.5);
    const ProgramInfo& program = *clone->program;
    EXPECT_EQ(program.duration, 61.5);
    // Still 1 and 1: the stream added to the original after cloning is absent here.
    ASSERT_EQ(program.stream_count_a, 1);
    ASSERT_EQ(program.stream_count_b, 1);
    EXPECT_EQ(program.streams_a[0].kind, 0x102u);
    EXPECT_EQ(program.streams_a[0].width, 640u);
    EXPECT_EQ(program.streams_b[0].stream_number, 1u);
    EXPECT_EQ(program.streams_b[0].sample_rate, 44100u);

    // The clone's program is a working program of its own.
    EXPECT_NE(MFIAddStream(clone->program, 3, 5, 0), nullptr);
    EXPECT_EQ(clone->program->stream_count_b, 2);
}

TEST_F(MediaInfoTest, LiveCountFollowsEveryRecordAndBuffer) {
    InfoPtr info = NewInfo();
    MFIAddStream(info->program, 2, 0, 0);
    EXPECT_EQ(MFILiveRecordCount(), live_before_ + 1);  // streams belong to the record
    InfoPtr clone(MFIClone(info.get()));
    EXPECT_EQ(MFILiveRecordCount(), live_before_ + 2);

    // The structure and the buffer it points to count separately, and the loose buffer counts even
    // with size 0. Together with the record and its clone that makes 5.
    ExtraData* extra = MallocExtraData();
    ASSERT_NE(extra, nullptr);
    EXPECT_TRUE(AllZero(extra, sizeof(ExtraData)));
    // Taken from the library's allocator because MFIFreeExtraData will free it, and a buffer from
    // elsewhere would be unknown to it.
    extra->data = VxMalloc(16);
    ASSERT_NE(extra->data, nullptr);
    std::memset(extra->data, 0x11, 16);  // the whole buffer is writable
    extra->size = 16;
    void* loose = VxMalloc(0);
    EXPECT_NE(loose, nullptr);
    EXPECT_EQ(MFILiveRecordCount(), live_before_ + 5);

    MFIFreeExtraData(extra);  // frees its buffer too
    // Two of the five are gone, the structure and its buffer.
    EXPECT_EQ(MFILiveRecordCount(), live_before_ + 3);
    VxFree(loose);
    // Released by hand so that the count can be compared inside the test.
    info.reset();
    clone.reset();
    EXPECT_EQ(MFILiveRecordCount(), live_before_);

    // Null is accepted everywhere and counts as nothing.
    MFIRelease(nullptr);
    MFIFreeExtraData(nullptr);
    VxFree(nullptr);
    EXPECT_EQ(MFIClone(nullptr), nullptr);
    EXPECT_EQ(MFIAddStream(nullptr, 2, 0, 0), nullptr);
}

TEST_F(MediaInfoTest, ForeignOrReleasedPointersAreCountedNotFreed) {
    // A plain pointer, as the test releases the record itself; an InfoPtr would release it once
    // more at the end.
    MediaFileInfo* info = MFICreate();
    ASSERT_NE(info, nullptr);
    MFIAddProgram(info, 1, 1);
    // Saved while the record is alive. After the release it is only handed to the library and not
    // dereferenced here.
    ProgramInfo* program = info->program;
    MFIRelease(info);
    MFIRelease(info);  // double release
    EXPECT_EQ(MFIAddStream(program, 2, 0, 0), nullptr);  // program of a released record
    MediaFileInfo on_stack{};
    EXPECT_EQ(MFIClone(&on_stack), nullptr);
    int not_a_buffer = 0;
    VxFree(&not_a_buffer);
    // The four are the second release, the add to a dead program, the clone of a record on the
    // stack and the free of a local variable. The first release was legitimate and does not count.
    EXPECT_EQ(MFIUnknownPointerCount(), unknown_before_ + 4);
    unknown_before_ = MFIUnknownPointerCount();  // expected here; checked in TearDown otherwise
}

TEST_F(MediaInfoTest, FailCreateAndFailExtraDataGiveNullUntilCleared) {
    // A refused creation returns null and must leave the live count as it was. The switch stays on
    // until it is cleared.
    MFISetFailCreate(1);
    EXPECT_EQ(MFICreate(), nullptr);
    EXPECT_EQ(MFILiveRecordCount(), live_before_);
    MFISetFailCreate(0);
    InfoPtr info(MFICreate());
    EXPECT_NE(info, nullptr);

    // Extra data has a switch of its own, set here while a record created normally is alive.
    MFISetFailExtraData(1);
    EXPECT_EQ(MallocExtraData(), nullptr);
    MFISetFailExtraData(0);
    ExtraData* extra = MallocExtraData();
    EXPECT_NE(extra, nullptr);
    // Needed for the live count to match in TearDown. It also takes null, so it may run after a
    // failed expectation.
    MFIFreeExtraData(extra);
}

}  // namespace
