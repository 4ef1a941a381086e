// The function table and the probe as a host calls them, both in the plug-in linked into
// this test and in the shared library a host loads: null handles, refused and rejected
// files, unknown FourCCs, failures of the host library, and what stays allocated in it.
#include <cstring>
#include <memory>
#include <string>

#include "host/plugin_loader.h"
#include "tests/demux/fixtures.h"

namespace demuxtest {
namespace {

// Borrowed pointers to the build under test. In the "loaded" case they come from loaded_, which
// the fixture keeps for the whole test.
struct Plugin {
    const DemuxFunctionTable* table = nullptr;
    ProbeFileFn probe = nullptr;
};

// Runs each test once against the linked plug-in and once against the shared library. The host
// library's counters are read before the test body and compared after it, so a test must release
// whatever it was given before it returns.
class EntryPoints : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "linked") {
            plugin_ = {&rmtest::PluginTable(), rmtest::PluginProbe()};
        } else {
            std::string error;
            loaded_ = rmhost::LoadedPlugin::Load(RMVB_PLUGIN_PATH, &error);
            // If loading fails, googletest skips the test body, so the null table in plugin_ is
            // not used.
            ASSERT_NE(loaded_, nullptr) << error;
            plugin_ = {&loaded_->table(), loaded_->probe()};
        }
        // The checks are made against these starting values and not against zero, so whatever was
        // counted before the test body does not disturb them.
        live_ = MFILiveRecordCount();
        unknown_ = MFIUnknownPointerCount();
    }

    void TearDown() override {
        EXPECT_EQ(MFILiveRecordCount(), live_) << "records left in the host library";
        EXPECT_EQ(MFIUnknownPointerCount(), unknown_) << "pointers the host library did not hand out";
    }

    const DemuxFunctionTable& table() const { return *plugin_.table; }

    // The demuxer reads through the source's callbacks, so the source must outlive the handle.
    void* Create(rmhost::IoSource& source, uint32_t fourcc = Fcc("RMVB")) {
        return table().create(source.io(), fourcc, 0xFFFFFFFF, 0xFFFFFFFF);
    }

    // Reads every unit; the buffer is as large as the demuxer asked for.
    std::vector<Bytes> ReadAll(void* handle) {
        std::vector<uint8_t> buffer(table().get_max_packet_size(handle));
        std::vector<Bytes> units;
        DemuxPacket packet{};
        packet.data = buffer.data();
        // Reading starts at the demuxer's current position, so after a seek only the remaining
        // units come back. Each one is copied out because the next read reuses the same buffer.
        while (table().read_packet(handle, &packet, 0) == 1)
            units.emplace_back(packet.data, packet.data + packet.data_size);
        return units;
    }

    Plugin plugin_;
    std::unique_ptr<rmhost::LoadedPlugin> loaded_;
    int32_t live_ = 0;
    int32_t unknown_ = 0;
};

// Several tests depend on these numbers: three units in stream order 0, 1, 0, a duration of 2000
// ms, and video keyframes at 0 and 2000 ms. A seek to 2500 ms therefore lands on 2000 and leaves
// one unit to read.
Bytes SmallFile() {
    return BuildIndexedFile(
        {VideoStream(0), CookStream(1)},
        {{{.stream = 0, .time_ms = 0, .flags = rmtest::kKeyframe, .payload = rmtest::RvWholeFrame({1})},
          {.stream = 1, .time_ms = 0, .payload = {2}},
          {.stream = 0, .time_ms = 2000, .flags = rmtest::kKeyframe, .payload = rmtest::RvWholeFrame({3})}}},
        0, 2000);
}

TEST_P(EntryPoints, NullHandlesAreAnsweredWithoutTouchingAnything) {
    std::vector<uint8_t> buffer(16, 0x5A);
    DemuxPacket packet;
    // Filling the whole record with a pattern makes a write to any byte visible, padding included.
    // The snapshot follows the assignment of the data pointer, so that change is not counted as a
    // difference.
    std::memset(&packet, 0xAB, sizeof packet);
    packet.data = buffer.data();
    DemuxPacket before;
    std::memcpy(&before, &packet, sizeof packet);

    EXPECT_EQ(table().get_max_packet_size(nullptr), 0u);
    EXPECT_EQ(table().read_packet(nullptr, &packet, 0), 0);
    EXPECT_EQ(table().read_packet(nullptr, &packet, 1), 0);
    EXPECT_EQ(table().read_packet(nullptr, nullptr, 0), 0);
    EXPECT_EQ(table().seek(nullptr, Ms(1000), 0, -1), 0);
    // Odd arguments show that the answer for a null handle does not depend on them.
    EXPECT_EQ(table().seek(nullptr, -1, 7, 3), 0);
    EXPECT_EQ(table().get_extra_data(nullptr, 0), nullptr);
    table().destroy(nullptr);
    EXPECT_EQ(std::memcmp(&packet, &before, sizeof packet), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0x5A));
}

TEST_P(EntryPoints, ProbeOfARefusedFileMakesNoOtherCall) {
    rmhost::RecordingSource source(SmallFile());
    source.set_check_result(0);
    EXPECT_EQ(plugin_.probe(source.io()), nullptr);
    // The fatal check on the count comes first because the next line indexes the list.
    ASSERT_EQ(source.calls().size(), 1u);
    EXPECT_EQ(source.calls()[0].kind, rmhost::HostCallKind::Check);
    EXPECT_EQ(MFILiveRecordCount(), live_);
}

TEST_P(EntryPoints, AnyNonZeroCheckLetsTheProbeGoOn) {
    // Any value other than zero counts as consent, so a comparison with 1 inside the plug-in would
    // fail for 2 and -1.
    for (const int32_t check : {1, 2, -1}) {
        rmhost::RecordingSource source(SmallFile());
        source.set_check_result(check);
        MediaFileInfo* info = plugin_.probe(source.io());
        ASSERT_NE(info, nullptr) << check;
        MFIRelease(info);
    }
}

struct RejectedCase {
    const char* label;
    Bytes bytes;
};

// The inputs cover an empty file, one that ends inside its first four bytes, plain text, a chunk
// that may not come first, and the start of a RealAudio file.
const RejectedCase kRejected[] = {
    {"empty", {}},
    {"three_bytes", {'.', 'R', 'M'}},
    {"text", rmtest::Text("this is not a media file at all")},
    {"properties_first", rmtest::ChunkBytes("PROP", rmtest::Fill(40, 0))},
    {"realaudio_file", rmtest::Cat({rmtest::Text(rmtest::kRealAudioId), rmtest::Fill(60, 0)})},
};

// The header walk refuses these: the probe returns null and nothing is left in the host
// library; a demuxer created over them has no description but answers every call.
TEST_P(EntryPoints, RejectedFiles) {
    for (const RejectedCase& c : kRejected) {
        SCOPED_TRACE(c.label);
        rmhost::MemorySource probe_source(c.bytes);
        EXPECT_EQ(plugin_.probe(probe_source.io()), nullptr);
        EXPECT_EQ(MFILiveRecordCount(), live_);

        rmhost::RecordingSource source(c.bytes);
        void* handle = Create(source);
        ASSERT_NE(handle, nullptr);
        // A rejected file still yields a handle that reports the 1 MiB packet size. An unknown
        // FourCC reports 0 instead, as a later test checks.
        EXPECT_EQ(table().get_max_packet_size(handle), 0x100000u);
        EXPECT_TRUE(ReadAll(handle).empty());
        EXPECT_EQ(table().get_extra_data(handle, 0), nullptr);
        // Counted after the reads, so the comparison below isolates the seek and shows that it
        // makes no host call.
        const size_t calls = source.calls().size();
        EXPECT_EQ(table().seek(handle, Ms(1000), 0, -1), 0);  // no file model to seek in
        EXPECT_EQ(source.calls().size(), calls);
        table().destroy(handle);
        EXPECT_EQ(MFILiveRecordCount(), live_);
    }
}

TEST_P(EntryPoints, ASizeTheHostCannotGiveRejectsTheFile) {
    for (const rmhost::Fault fault : {rmhost::Fault::SizeZero, rmhost::Fault::SizeNegative}) {
        rmhost::RecordingSource source(SmallFile());
        // Faults are addressed by the position of the call, so this relies on the probe asking for
        // the check first and the size second. The kind asserted below confirms that the fault hit
        // the size call.
        source.InjectFault(1, fault);  // call 0 is the check, call 1 the size
        EXPECT_EQ(plugin_.probe(source.io()), nullptr);
        ASSERT_GE(source.calls().size(), 2u);
        EXPECT_EQ(source.calls()[1].kind, rmhost::HostCallKind::Size);
    }
}

TEST_P(EntryPoints, OtherFourccsGiveADemuxerWithoutDescription) {
    // Lower case, reversed bytes and another format's code are all refused, so the match on "RMVB"
    // is exact.
    for (const uint32_t fourcc : {uint32_t{0}, Fcc("rmvb"), Fcc("BVMR"), Fcc("RV40"), 0xFFFFFFFFu}) {
        SCOPED_TRACE(fourcc);
        rmhost::RecordingSource source(SmallFile());
        void* handle = Create(source, fourcc);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(MFILiveRecordCount(), live_);
        EXPECT_EQ(table().get_max_packet_size(handle), 0u);
        // The data pointer stays null, so the read has to answer 0 without writing a payload.
        DemuxPacket packet{};
        EXPECT_EQ(table().read_packet(handle, &packet, 0), 0);
        EXPECT_EQ(table().get_extra_data(handle, 0), nullptr);
        EXPECT_EQ(table().seek(handle, Ms(1000), 0, -1), 0);
        EXPECT_TRUE(source.calls().empty());  // the file was never opened
        table().destroy(handle);
    }
}

TEST_P(EntryPoints, ProbeReturnsACopyThatOutlivesItsDemuxer) {
    rmhost::MemorySource source(SmallFile());
    MediaFileInfo* info = plugin_.probe(source.io());
    ASSERT_NE(info, nullptr);
    // One record more than at the start is the returned copy itself; a description left behind by
    // the probe's demuxer would make it two.
    EXPECT_EQ(MFILiveRecordCount(), live_ + 1);  // the probe's own demuxer is gone
    EXPECT_EQ(info->fourcc, Fcc("RMVB"));
    // The duration is in seconds: the file's 2000 ms become 2.0.
    EXPECT_DOUBLE_EQ(info->duration, 2.0);
    ASSERT_NE(info->program, nullptr);
    EXPECT_EQ(info->program->stream_count_a, 1);
    EXPECT_EQ(info->program->stream_count_b, 1);
    MFIRelease(info);
    EXPECT_EQ(MFILiveRecordCount(), live_);
}

TEST_P(EntryPoints, ADemuxerHoldsOneRecordAndLeavesTheExtraDataToTheHost) {
    rmhost::MemorySource source(SmallFile());
    void* handle = Create(source);
    ASSERT_NE(handle, nullptr);
    // The one record here is the demuxer's own description.
    EXPECT_EQ(MFILiveRecordCount(), live_ + 1);
    ExtraData* video = table().get_extra_data(handle, 0);
    ExtraData* audio = table().get_extra_data(handle, 1);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(ReadAll(handle).size(), 3u);
    table().destroy(handle);
    // Destroying the handle gives back the demuxer's record but not the extra data. Each of the
    // two calls accounts for a record and a buffer, so 2 x 2 = 4 remain until the host frees them
    // below.
    EXPECT_EQ(MFILiveRecordCount(), live_ + 4);  // two records and their buffers
    MFIFreeExtraData(video);
    MFIFreeExtraData(audio);
}

// The demuxer keeps its own copy of the callback record.
TEST_P(EntryPoints, TheHostsCallbackRecordNeedNotOutliveCreate) {
    rmhost::MemorySource source(SmallFile());
    auto io = std::make_unique<HostIo>(source.io());
    void* handle = table().create(*io, Fcc("RMVB"), 0, 0);
    // Zeroing the record before freeing it means that a demuxer still pointing at it would find
    // null callbacks, not stale values that happen to work.
    std::memset(io.get(), 0, sizeof(HostIo));
    io.reset();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ReadAll(handle).size(), 3u);
    // No keyframe lies at 2500 ms, so the seek goes back to the one at 2000 and returns that time.
    // Only that last video unit is then left to read.
    EXPECT_EQ(table().seek(handle, Ms(2500), 0, -1), Ms(2000));
    EXPECT_EQ(ReadAll(handle).size(), 1u);
    table().destroy(handle);
}

TEST_P(EntryPoints, WithoutADescriptionRecordTheOpenFails) {
    // The switch has to cover both the probe and the create. It is turned off before the first
    // assertion because a fatal failure returns at once and would leave it on for later tests.
    MFISetFailCreate(1);
    rmhost::MemorySource source(SmallFile());
    MediaFileInfo* info = plugin_.probe(source.io());
    void* handle = Create(source);
    MFISetFailCreate(0);
    EXPECT_EQ(info, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(MFILiveRecordCount(), live_);
    EXPECT_EQ(table().get_max_packet_size(handle), 0x100000u);
    EXPECT_TRUE(ReadAll(handle).empty());
    EXPECT_EQ(table().get_extra_data(handle, 0), nullptr);
    // The file model was kept: seeking still works.
    EXPECT_EQ(table().seek(handle, Ms(2500), 0, -1), Ms(2000));
    table().destroy(handle);
}

// Separate demuxers share nothing: reading two files in turns gives each its own units.
TEST_P(EntryPoints, DemuxersShareNoState) {
    const Bytes first = SmallFile();
    // The second file differs in stream number, codec and unit count, so a unit or position that
    // leaked from one demuxer to the other would change the lists compared below.
    const Bytes second =
        BuildFile({Ac3Stream(3)},
                  {{{.stream = 3, .time_ms = 0, .payload = {1, 2}}, {.stream = 3, .time_ms = 40, .payload = {3, 4}}}});
    rmhost::MemorySource a_source(first);
    rmhost::MemorySource b_source(second);
    void* a = Create(a_source);
    void* b = Create(b_source);
    std::vector<uint8_t> a_buffer(table().get_max_packet_size(a));
    std::vector<uint8_t> b_buffer(table().get_max_packet_size(b));
    DemuxPacket pa{};
    DemuxPacket pb{};
    pa.data = a_buffer.data();
    pb.data = b_buffer.data();
    std::vector<uint32_t> a_streams;
    std::vector<uint32_t> b_streams;
    // Four rounds go past the end of both files: the first runs out after three units and the
    // second after two, so one demuxer keeps delivering while the other is already finished.
    for (int i = 0; i < 4; ++i) {
        if (table().read_packet(a, &pa, 0) == 1) a_streams.push_back(pa.stream_number);
        if (table().read_packet(b, &pb, 0) == 1) {
            b_streams.push_back(pb.stream_number);
            EXPECT_EQ(pb.fourcc, Fcc("AC3 "));
        }
    }
    EXPECT_EQ(a_streams, (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(b_streams, (std::vector<uint32_t>{3, 3}));
    table().destroy(a);
    table().destroy(b);
}

// The parameter doubles as the test name suffix, so it may contain only letters, digits and
// underscores. SetUp treats any value other than "linked" as the shared library.
INSTANTIATE_TEST_SUITE_P(Plugins, EntryPoints, ::testing::Values("linked", "loaded"),
                         [](const auto& info) { return std::string(info.param); });

// ---- Real files ----------------------------------------------------------------------------

struct SampleCase {
    // Relative paths are resolved against the working directory of the test run.
    const char* path;
    uint32_t video_fourcc;  // 0: no video stream
    uint32_t width;
    uint32_t height;
    double frame_rate;
    uint32_t sample_rate;
    uint32_t channels;
};

// Uses the linked plug-in only, and has no fixture state, so the test keeps its own record count.
class SampleProbe : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleProbe, DescribesTheStreams) {
    const SampleCase& c = GetParam();
    rmhost::FileSource source;
    std::string error;
    // A sample that cannot be opened skips the case and does not fail it, so a run without the
    // sample files still passes.
    if (!source.Open(c.path, &error)) GTEST_SKIP() << error;
    const int32_t live = MFILiveRecordCount();
    MediaFileInfo* info = rmtest::PluginProbe()(source.io());
    ASSERT_NE(info, nullptr);
    const ProgramInfo& program = *info->program;
    EXPECT_GT(info->duration, 0.5);
    // The expected count follows from the FourCC: 0 means no video stream, and the width, height
    // and frame rate in that case are then not looked at.
    ASSERT_EQ(program.stream_count_a, c.video_fourcc != 0 ? 1 : 0);
    if (c.video_fourcc != 0) {
        const StreamInfo& v = program.streams_a[0];
        EXPECT_EQ(v.fourcc, c.video_fourcc);
        EXPECT_EQ(v.width, c.width);
        EXPECT_EQ(v.height, c.height);
        EXPECT_DOUBLE_EQ(v.frame_rate, c.frame_rate);
    }
    // Every listed sample carries exactly one audio stream, and it is AC-3; a sample with another
    // codec would need its own expected FourCC in the case record.
    ASSERT_EQ(program.stream_count_b, 1);
    const StreamInfo& a = program.streams_b[0];
    EXPECT_EQ(a.fourcc, Fcc("AC3 "));
    EXPECT_EQ(a.sample_rate, c.sample_rate);
    EXPECT_EQ(a.channels, c.channels);
    MFIRelease(info);
    EXPECT_EQ(MFILiveRecordCount(), live);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SampleProbe,
    ::testing::Values(SampleCase{"samples/rv20-ac3-176x144.rm", Fcc("RV20"), 176, 144, 15.0, 44100, 2},
                      SampleCase{"../shared/samples/ac3-only.rm", 0, 0, 0, 0, 44100, 2},
                      SampleCase{"../shared/samples/rv10-ac3-352x288.rm", Fcc("RV10"), 352, 288, 30.0, 32000, 1},
                      SampleCase{"../shared/samples/rv10-ac3-560x320.rmvb", Fcc("RV10"), 560, 320, 30.0, 48000, 1}),
    [](const auto& info) { return SampleName(info.param.path); });

}  // namespace
}  // namespace demuxtest
