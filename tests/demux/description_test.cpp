// Opening a file and describing it: the host records the probe returns, the packet
// buffer size the demuxer asks for, and the codec data it hands out per stream.
#include <climits>

#include "demux/aac_splitter.h"
#include "tests/demux/fixtures.h"

namespace demuxtest {
namespace {

using rmtest::AacCodecData;
using rmtest::Be32;
using rmtest::RealAudioV4;
using rmtest::RealAudioV5;
using rmtest::RealVideoHeader;

// The file has no data section, so both durations come straight from the header's 12345
// milliseconds, divided by 1000.
TEST(FileDescription, FileRecordCarriesTheDescriptorIdentityAndHeaderDuration) {
    const auto d = Describe(Header({VideoStream(0)}, 12345).Buffer());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fourcc, Fcc("RMVB"));
    EXPECT_EQ(d->name, "RMVB File");
    EXPECT_EQ(d->name2, "RMVB File");
    EXPECT_DOUBLE_EQ(d->duration, 12.345);
    EXPECT_DOUBLE_EQ(d->program_duration, 12.345);
}

TEST(VideoDescription, FieldsComeFromTheStreamHeaderAndCodecRecord) {
    // The rate is 16.16 fixed point, so 15u << 16 is exactly 15.0 frames per second. Each value
    // here differs from the others, so a field copied from the wrong place fails the test.
    MediaProperties video = VideoStream(3, {.fourcc = "RV30", .width = 352, .height = 288, .frame_rate = 15u << 16});
    video.avg_bit_rate = 123456;
    video.duration = 4005;
    const auto d = Describe(Header({video}).Buffer());
    ASSERT_TRUE(d);
    ASSERT_EQ(d->video.size(), 1u);
    const StreamInfo& s = d->video[0];
    EXPECT_EQ(s.kind, kVideoKind);
    EXPECT_EQ(s.stream_number, 3u);
    EXPECT_EQ(s.fourcc, Fcc("RV30"));
    EXPECT_EQ(Text(s.name, std::size(s.name)), "RV30 Video");
    EXPECT_EQ(Text(s.name2, std::size(s.name2)), "RV30 Video");
    EXPECT_DOUBLE_EQ(s.duration, 4.005);
    EXPECT_EQ(s.bit_rate, 123456u);
    EXPECT_EQ(s.width, 352u);
    EXPECT_EQ(s.height, 288u);
    EXPECT_DOUBLE_EQ(s.frame_rate, 15.0);
    EXPECT_EQ(s.frame_count, 60);  // 60.075 + 0.5, integer part
    // The declared size is filled in only when a size probed from a keyframe replaces the
    // header's. With no packets to probe, both fields stay 0 and width and height keep the
    // header's values.
    EXPECT_EQ(s.declared_width, 0u);
    EXPECT_EQ(s.declared_height, 0u);
}

// The fourcc byte 0xE9 is above 0x7F, which shows whether widening into the name treats bytes as
// unsigned.
TEST(VideoDescription, NameTakesEachFourccByteAsOneCodeUnit) {
    // The literal is split because a hex escape takes every hex digit that follows. Written in one
    // piece, the final 0 would be read as part of the escape instead of as the fourth character.
    const auto d = Describe(Header({VideoStream(0, {.fourcc = "RV\xE9"
                                                              "0"})})
                                .Buffer());
    ASSERT_TRUE(d);
    ASSERT_EQ(d->video.size(), 1u);
    const StreamInfo& s = d->video[0];
    EXPECT_EQ(s.fourcc, Fcc("RV\xE9"
                            "0"));
    EXPECT_EQ(s.name[2], 0xE9);  // not sign-extended
    EXPECT_EQ(Text(s.name2, std::size(s.name2)),
              "RV\xE9"
              "0 Video");
}

// One header rate and duration with the values the description should report. The expected count
// is fps times duration in seconds, plus 0.5, cut to an integer and limited to INT32_MAX.
struct FrameRateCase {
    const char* label;
    uint32_t frame_rate;  // 16.16
    uint32_t duration_ms;
    double fps;
    int32_t frame_count;
};

class VideoFrameRate : public ::testing::TestWithParam<FrameRateCase> {};

// The picture is kept at 16x16 and the file has no packets, so the rate and count depend on the
// two header fields alone.
TEST_P(VideoFrameRate, RateAndFrameCount) {
    const FrameRateCase& c = GetParam();
    MediaProperties video = VideoStream(0, {.fourcc = "RV30", .width = 16, .height = 16, .frame_rate = c.frame_rate});
    video.duration = c.duration_ms;
    const auto d = Describe(Header({video}).Buffer());
    ASSERT_TRUE(d);
    ASSERT_EQ(d->video.size(), 1u);
    EXPECT_DOUBLE_EQ(d->video[0].frame_rate, c.fps);
    EXPECT_EQ(d->video[0].frame_count, c.frame_count);
}

// A rate of 1.0 or less is replaced by 25, so 2000 ms gives 50 frames, while 0x10001 is just
// enough to be believed and gives 2. A rate of 819200 is 12.5 fps: 1.02 s makes 12.75 frames,
// which rounds to 13, and 1.06 s makes 13.25, also 13. In the clamped case about 65536 fps over
// 4294967 s is far beyond 32 bits, so the count stops at INT32_MAX while the rate itself is
// reported unclamped.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoFrameRate,
    ::testing::Values(FrameRateCase{"zero", 0, 2000, 25.0, 50}, FrameRateCase{"half", 0x8000, 2000, 25.0, 50},
                      FrameRateCase{"one", 0x10000, 2000, 25.0, 50},
                      FrameRateCase{"just_above_one", 0x10001, 2000, 65537.0 / 65536.0, 2},
                      FrameRateCase{"rounds_to_nearest", 819200, 1020, 12.5, 13},  // 12.75 frames
                      FrameRateCase{"rounds_down", 819200, 1060, 12.5, 13},  // 13.25 frames
                      FrameRateCase{"clamped", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu / 65536.0, INT32_MAX}),
    [](const auto& info) { return std::string(info.param.label); });

// An RV40 keyframe whose frame header codes 176x144.
Packet Rv40KeyframeOf176x144() {
    // The packet belongs to stream 0, the one video stream of the files built below, and is
    // flagged as a keyframe.
    return {.stream = 0,
            .time_ms = 0,
            .flags = rmtest::kKeyframe,
            .payload = rmtest::RvWholeFrame(Bytes{0x00, 0x00, 0x00, 0x0A, 0x11, 0x22, 0x33, 0x44})};
}

// The first pair is what the stream header declares and the second what the description must
// report. The third pair is what it must write as the declared size, and is 0 when the probed size
// was not used.
struct ProbedSizeCase {
    const char* label;
    uint16_t declared_width;
    uint16_t declared_height;
    uint32_t width;
    uint32_t height;
    uint32_t written_declared_width;
    uint32_t written_declared_height;
};

class ProbedPictureSize : public ::testing::TestWithParam<ProbedSizeCase> {};

// The probed 176x144 replaces the declared size only if neither side is larger than declared and
// the two sizes differ. When it does, the header's size moves to declared_width and
// declared_height, so a host can tell the two apart.
TEST_P(ProbedPictureSize, UsedOnlyWhenItFitsTheDeclaredSize) {
    const ProbedSizeCase& c = GetParam();
    const Bytes file =
        BuildIndexedFile({VideoStream(0, {.fourcc = "RV40", .width = c.declared_width, .height = c.declared_height})},
                         {{Rv40KeyframeOf176x144()}}, 0);
    const auto d = Describe(file);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->video.size(), 1u);
    EXPECT_EQ(d->video[0].width, c.width);
    EXPECT_EQ(d->video[0].height, c.height);
    EXPECT_EQ(d->video[0].declared_width, c.written_declared_width);
    EXPECT_EQ(d->video[0].declared_height, c.written_declared_height);
}

// In same_width only the height differs, and that is enough for the probed size to be used. In
// larger_width the probed height of 144 fits in 240, but the width of 176 does not fit in 160, so
// the header's pair is kept whole; the two sides are never mixed. In equal the reported size looks
// the same either way, and the zeros show that no replacement was recorded.
INSTANTIATE_TEST_SUITE_P(Cases, ProbedPictureSize,
                         ::testing::Values(ProbedSizeCase{"smaller", 320, 240, 176, 144, 320, 240},
                                           ProbedSizeCase{"same_width", 176, 200, 176, 144, 176, 200},
                                           ProbedSizeCase{"equal", 176, 144, 176, 144, 0, 0},
                                           ProbedSizeCase{"larger_both", 160, 120, 160, 120, 0, 0},
                                           ProbedSizeCase{"larger_width", 160, 240, 160, 240, 0, 0},
                                           ProbedSizeCase{"larger_height", 320, 120, 320, 120, 0, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// A codec record as stored in the stream header, followed by the fields expected from it. A fourcc
// of 0 with an empty name means that the stream is still described but its codec is not
// identified.
struct AudioCase {
    const char* label;
    Bytes record;
    uint32_t fourcc;
    const char* name;
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t bits_per_sample;
    int32_t bytes_per_second;
    uint32_t frame_size;
};

class AudioDescription : public ::testing::TestWithParam<AudioCase> {};

// Both audio record versions run through the same checks, since the host's fields should not
// depend on which layout carried them.
TEST_P(AudioDescription, Fields) {
    const AudioCase& c = GetParam();
    MediaProperties audio = AudioStream(1, c.record);
    audio.avg_bit_rate = 64000;
    audio.duration = 2500;
    const auto d = Describe(Header({audio}).Buffer());
    ASSERT_TRUE(d);
    ASSERT_EQ(d->audio.size(), 1u);
    const StreamInfo& s = d->audio[0];
    EXPECT_EQ(s.kind, kAudioKind);
    EXPECT_EQ(s.stream_number, 1u);
    EXPECT_EQ(s.fourcc, c.fourcc);
    EXPECT_EQ(Text(s.name, std::size(s.name)), c.name);
    EXPECT_EQ(Text(s.name2, std::size(s.name2)), c.name);
    EXPECT_EQ(s.sample_rate, c.sample_rate);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.bits_per_sample, c.bits_per_sample);
    EXPECT_EQ(s.bytes_per_second, c.bytes_per_second);
    EXPECT_EQ(s.frame_size, c.frame_size);
    // The bit rate comes from the stream header's average, not from the codec record. It is
    // therefore 64000 in every case, whatever bytes_per_second works out to.
    EXPECT_EQ(s.bit_rate, 64000u);
    EXPECT_DOUBLE_EQ(s.duration, 2.5);
    EXPECT_DOUBLE_EQ(s.audio_duration, 2.5);
}

// Fourccs are upper-cased, and dnet in any case becomes AC3 padded with a space, hence the two
// spaces in its name. A sample size of 0 counts as 16 bits. Bytes per second is bits x rate x
// channels / 8: 16 x 44100 x 2 / 8 = 176400. For the truncated case, 65535 x 65535 wraps to
// -131071, and dividing by 8 gives -16383.875, so -16383; a shift would give -16384. The last case
// wraps to 196607, and 196607 / 8 is 24575 after truncation.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioDescription,
    ::testing::Values(
        AudioCase{
            "v5_cook",
            RealAudioV5({.fourcc = "cook", .sample_rate = 44100, .sample_size = 16, .channels = 2, .frame_size = 600}),
            Fcc("COOK"), "COOK Audio", 44100, 2, 16, 176400, 600},
        AudioCase{
            "v4_sipr_sample_size_zero",
            RealAudioV4({.fourcc = "sipr", .sample_rate = 8000, .sample_size = 0, .channels = 1, .frame_size = 20}),
            Fcc("SIPR"), "SIPR Audio", 8000, 1, 16, 16000, 20},
        AudioCase{"v5_dnet", RealAudioV5({.fourcc = "dnet", .sample_rate = 48000, .channels = 6}), Fcc("AC3 "),
                  "AC3  Audio", 48000, 6, 16, 576000, 0},
        AudioCase{"v4_upper_dnet", RealAudioV4({.fourcc = "DNET"}), Fcc("AC3 "), "AC3  Audio", 44100, 2, 16, 176400, 0},
        AudioCase{"v4_mixed_case_dnet", RealAudioV4({.fourcc = "dNeT"}), Fcc("AC3 "), "AC3  Audio", 44100, 2, 16,
                  176400, 0},
        AudioCase{"v4_fourcc_of_three_characters", RealAudioV4({.fourcc = "coo"}), 0, "", 44100, 2, 16, 176400, 0},
        AudioCase{"v4_fourcc_of_five_characters", RealAudioV4({.fourcc = "cook5"}), 0, "", 44100, 2, 16, 176400, 0},
        // bits x rate x channels wraps at 32 bits and is divided as a signed number, towards zero.
        AudioCase{"bytes_per_second_negative_truncated",
                  RealAudioV5({.fourcc = "cook", .sample_rate = 65535, .sample_size = 1, .channels = 65535}),
                  Fcc("COOK"), "COOK Audio", 65535, 65535, 1, -16383, 0},
        AudioCase{"bytes_per_second_negative_exact",
                  RealAudioV5({.fourcc = "cook", .sample_rate = 48000, .sample_size = 16, .channels = 3000}),
                  Fcc("COOK"), "COOK Audio", 48000, 3000, 16, -248870912, 0},
        AudioCase{"bytes_per_second_wrapped_positive",
                  RealAudioV5({.fourcc = "cook", .sample_rate = 65535, .sample_size = 65535, .channels = 65535}),
                  Fcc("COOK"), "COOK Audio", 65535, 65535, 65535, 24575, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Versions 0, 3 and 6 lie below, just below and above the supported 4 and 5. The bad stream sits
// between two good ones, so removing it must leave its neighbours and their stream numbers intact.
TEST(AudioDescription, UnsupportedVersionsAreErasedAndTheirPacketsSkipped) {
    for (const uint16_t version : {uint16_t{0}, uint16_t{3}, uint16_t{6}}) {
        SCOPED_TRACE(version);
        // The counter belongs to the host and outlives a single probe, so the check compares
        // against a value taken at the start of each pass.
        const int32_t unknown_before = MFIUnknownPointerCount();
        const Bytes file = BuildFile(
            {VideoStream(0), AudioStream(1, RealAudioV4({.fourcc = "cook", .header_version = version})), CookStream(2)},
            {{{.stream = 1, .time_ms = 0, .payload = {1}}, {.stream = 2, .time_ms = 10, .payload = {2}}}});
        const auto d = Describe(file);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->video.size(), 1u);
        ASSERT_EQ(d->audio.size(), 1u);
        EXPECT_EQ(d->audio[0].stream_number, 2u);
        EXPECT_EQ(MFIUnknownPointerCount(), unknown_before);

        // A second open of the same bytes checks reading as well as describing. The rejected
        // stream's packet comes first in the file, so the reader has to step over it to reach
        // stream 2.
        rmhost::MemorySource source(file);
        PluginSession session(source);
        std::vector<uint8_t> extra;
        EXPECT_FALSE(session.ExtraDataBytes(1, extra));
        EXPECT_TRUE(session.ExtraDataBytes(2, extra));
        const auto units = session.ReadAll();
        EXPECT_EQ(Streams(units), std::vector<uint32_t>{2});
    }
}

// A single data chunk that states zero packets is read to its end to find the real length. That
// length is the last packet time minus the first, 3000 - 1000 ms = 2.0 s, and it overrides both
// the 7000 in the file header and the 9999 in each stream header.
TEST(StreamDescription, ReadToEndGivesEveryStreamTheWholeFileDuration) {
    MediaProperties video = VideoStream(0);
    MediaProperties audio = CookStream(1);
    video.duration = 9999;
    audio.duration = 9999;
    const std::vector<Packet> packets = {{.stream = 0, .time_ms = 1000, .flags = rmtest::kKeyframe, .payload = {1}},
                                         {.stream = 1, .time_ms = 1500, .payload = {2}},
                                         {.stream = 1, .time_ms = 3000, .payload = {3}}};
    RmWriter w = Header({video, audio}, 7000);
    // The packets are written as usual, but the chunk's count says 0, which is what triggers the
    // reading to the end.
    w.Data(packets, {.num_packets = 0});
    const auto d = Describe(w.Buffer());
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(d->duration, 2.0);
    ASSERT_EQ(d->video.size(), 1u);
    ASSERT_EQ(d->audio.size(), 1u);
    // Video has a single packet, at 1000 ms, so a span measured per stream would be 0. It gets the
    // file's 2.0 s instead, and the frame count follows from that new duration: 2.0 x 25 = 50.
    EXPECT_DOUBLE_EQ(d->video[0].duration, 2.0);
    EXPECT_EQ(d->video[0].frame_count, 50);
    EXPECT_DOUBLE_EQ(d->audio[0].duration, 2.0);
    EXPECT_DOUBLE_EQ(d->audio[0].audio_duration, 2.0);

    // The same packets counted: each stream keeps its header's duration.
    const auto counted = Describe(BuildFile({video, audio}, {packets}, 7000));
    ASSERT_TRUE(counted);
    EXPECT_DOUBLE_EQ(counted->video[0].duration, 9.999);
    EXPECT_DOUBLE_EQ(counted->audio[0].duration, 9.999);
}

// The zero count leads to a read to the end only when there is one data chunk. Here a second chunk
// follows, so the stream keeps its 9.999 s; measuring the packets would have given 3000 - 1000 ms
// = 2.0 s.
TEST(StreamDescription, AFirstChunkOfZeroPacketsAmongSeveralIsNotReadToEnd) {
    MediaProperties video = VideoStream(0);
    video.duration = 9999;
    RmWriter w = Header({video});
    w.Data({{.stream = 0, .time_ms = 1000, .payload = {1}}}, {.num_packets = 0});
    w.Data({{.stream = 0, .time_ms = 2000, .payload = {2}}, {.stream = 0, .time_ms = 3000, .payload = {3}}});
    const auto d = Describe(w.Buffer());
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(d->video[0].duration, 9.999);
}

// ---- Packet buffer size ------------------------------------------------------------------

struct HintCase {
    const char* label;
    // One stream is created per entry, numbered by its position. An empty list gives a file
    // without streams.
    std::vector<uint32_t> max_packet_sizes;
    std::vector<std::string> mimes;  // per stream; empty: all video
    uint32_t hint;
};

class MaxPacketSize : public ::testing::TestWithParam<HintCase> {};

// The size is the largest max_packet_size times 16, computed in 32 bits and then held between
// 0x100000 and 0x4000000.
TEST_P(MaxPacketSize, SixteenTimesTheLargestStreamPacketWithinBounds) {
    const HintCase& c = GetParam();
    std::vector<MediaProperties> streams;
    for (size_t i = 0; i < c.max_packet_sizes.size(); ++i) {
        MediaProperties s = VideoStream(static_cast<uint16_t>(i));
        // A MIME type the demuxer does not describe still leaves the stream's packet size in the
        // running.
        if (!c.mimes.empty()) s.mime = c.mimes[i];
        s.max_packet_size = c.max_packet_sizes[i];
        streams.push_back(s);
    }
    rmhost::MemorySource source(Header(streams).Buffer());
    PluginSession session(source);
    EXPECT_EQ(session.max_packet_size(), c.hint);
}

// 65536 x 16 is exactly the lower bound, and one byte more gives 0x100010. The product wraps
// before the bounds are applied: 0x10000000 x 16 becomes 0 and 0x10000001 x 16 becomes 16, so both
// end at the lower bound, not at the cap that the true product would reach.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaxPacketSize,
    ::testing::Values(
        HintCase{"no_streams", {}, {}, 0x100000}, HintCase{"small", {1000}, {}, 0x100000},
        HintCase{"exactly_one_mebibyte", {65536}, {}, 0x100000}, HintCase{"just_above", {65537}, {}, 0x100010},
        HintCase{"largest_of_several", {70000, 1000, 90000, 2000}, {}, 90000 * 16},
        HintCase{"undescribed_stream_counts", {1000, 100000}, {"video/x-pn-realvideo", "logical-fileinfo"}, 1600000},
        HintCase{"at_the_cap", {0x400000}, {}, 0x4000000}, HintCase{"capped", {0x400001}, {}, 0x4000000},
        HintCase{"capped_large", {0x0FFFFFFF}, {}, 0x4000000},
        HintCase{"product_wraps_to_zero", {0x10000000}, {}, 0x100000},
        HintCase{"product_wraps_to_sixteen", {0x10000001}, {}, 0x100000}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Codec data --------------------------------------------------------------------------

struct AacConfigCase {
    const char* label;
    // The whole audio record, with any AAC codec data inside it.
    Bytes record;
    Bytes config;
};

class AacConfiguration : public ::testing::TestWithParam<AacConfigCase> {};

// For AAC the host receives just the decoder configuration, unlike the other codecs, whose whole
// record is handed out.
TEST_P(AacConfiguration, ExtraDataIsTheDecoderConfiguration) {
    const AacConfigCase& c = GetParam();
    rmhost::MemorySource source(Header({AudioStream(4, c.record)}).Buffer());
    PluginSession session(source);
    std::vector<uint8_t> extra;
    ASSERT_TRUE(session.ExtraDataBytes(4, extra));
    EXPECT_EQ(extra, c.config);
}

// Codec data of kind 2 supplies the configuration as stored; otherwise two bytes are built from
// sample rate and channel count. Read as one 16-bit number, the built value grows by 0x80 for each
// step down in sample rate, so 48000 stereo is 0990 and 44100 stereo 0A10, and by 8 for each
// channel. The stored 12 10 differs from the built 0A 10, so each case shows which path was taken.
// A stated length of 10 with two bytes present yields those two, without reading beyond the
// record.
INSTANTIATE_TEST_SUITE_P(
    Cases, AacConfiguration,
    ::testing::Values(
        AacConfigCase{
            "v5_44100_stereo", RealAudioV5({.fourcc = "raac", .sample_rate = 44100, .channels = 2}), {0x0A, 0x10}},
        AacConfigCase{
            "v5_48000_stereo", RealAudioV5({.fourcc = "raac", .sample_rate = 48000, .channels = 2}), {0x09, 0x90}},
        AacConfigCase{
            "v4_44100_stereo", RealAudioV4({.fourcc = "raac", .sample_rate = 44100, .channels = 2}), {0x0A, 0x10}},
        AacConfigCase{
            "v5_racp_22050_mono", RealAudioV5({.fourcc = "racp", .sample_rate = 22050, .channels = 1}), {0x0B, 0x88}},
        AacConfigCase{
            "kind_2", RealAudioV5({.fourcc = "raac", .codec_data = AacCodecData({0x12, 0x10})}), {0x12, 0x10}},
        AacConfigCase{"v4_kind_2_five_bytes",
                      RealAudioV4({.fourcc = "raac", .codec_data = AacCodecData({0x2B, 0x92, 0x08, 0x00, 0x00})}),
                      {0x2B, 0x92, 0x08, 0x00, 0x00}},
        AacConfigCase{"kind_1_is_built",
                      RealAudioV5({.fourcc = "raac", .codec_data = AacCodecData({0x12, 0x10}, 1)}),
                      {0x0A, 0x10}},
        AacConfigCase{"n_zero_is_built",
                      RealAudioV5({.fourcc = "raac", .codec_data = AacCodecData({0x12, 0x10}, 2, 0)}),
                      {0x0A, 0x10}},
        AacConfigCase{
            "kind_byte_beyond_the_data", RealAudioV5({.fourcc = "raac", .codec_data = Be32(3)}), {0x0A, 0x10}},
        AacConfigCase{"config_running_past_the_end_keeps_what_is_there",
                      RealAudioV5({.fourcc = "raac", .codec_data = AacCodecData({0x12, 0x10}, 2, 10)}),
                      {0x12, 0x10}}),
    [](const auto& info) { return std::string(info.param.label); });

// Both AAC fourccs keep their own identity in the description. Sharing the suite name with the
// fixture class is harmless, because the parameterised tests are registered under the Cases
// prefix.
TEST(AacConfiguration, StreamIdentity) {
    const auto d = Describe(Header({AacStream(4), AacStream(5, 44100, {}, "racp")}).Buffer());
    ASSERT_TRUE(d);
    ASSERT_EQ(d->audio.size(), 2u);
    EXPECT_EQ(d->Find(4)->fourcc, Fcc("RAAC"));
    EXPECT_EQ(Text(d->Find(4)->name, 64), "RAAC Audio");
    EXPECT_EQ(d->Find(5)->fourcc, Fcc("RACP"));
}

// Kind 2 claims to hold a configuration, so an empty one is reported as no extra data; nothing is
// built from the sample rate. This differs from the n_zero_is_built case above.
TEST(AacConfiguration, KindTwoWithoutConfigurationBytesGivesNoExtraData) {
    rmhost::MemorySource source(
        Header({AudioStream(4, RealAudioV5({.fourcc = "raac", .codec_data = AacCodecData({})}))}).Buffer());
    PluginSession session(source);
    std::vector<uint8_t> extra;
    EXPECT_FALSE(session.ExtraDataBytes(4, extra));
}

// A sample rate and the two configuration bytes expected for it with two channels.
struct SampleRateRow {
    int32_t sample_rate;
    uint8_t first;
    uint8_t second;
};

// Rates need not be standard ones: each range of rates shares one index. The pairs one apart, such
// as 92017 and 92016 or 9391 and 9390, sit on either side of a boundary. Zero and -1 fall into the
// lowest range; compared as unsigned, -1 would be huge and land in the highest one, 08 10.
TEST(AacConfiguration, SamplingFrequencyIndexBounds) {
    const SampleRateRow rows[] = {
        {96000, 0x08, 0x10}, {92017, 0x08, 0x10}, {92016, 0x08, 0x90}, {75132, 0x08, 0x90}, {75131, 0x09, 0x10},
        {55426, 0x09, 0x10}, {46009, 0x09, 0x90}, {46008, 0x0A, 0x10}, {37566, 0x0A, 0x10}, {27713, 0x0A, 0x90},
        {23004, 0x0B, 0x10}, {18783, 0x0B, 0x90}, {13856, 0x0C, 0x10}, {11502, 0x0C, 0x90}, {9391, 0x0D, 0x10},
        {9390, 0x0D, 0x90},  {0, 0x0D, 0x90},     {-1, 0x0D, 0x90},
    };
    for (const SampleRateRow& row : rows) {
        SCOPED_TRACE(row.sample_rate);
        uint8_t out[2] = {0, 0};
        // The return value is the number of bytes written, so the output needs room for two.
        EXPECT_EQ(rmvb::BuildAacConfig(row.sample_rate, 2, out), 2);
        EXPECT_EQ(out[0], row.first);
        EXPECT_EQ(out[1], row.second);
    }
}

// Outside AAC the record is passed on byte for byte, including the extra bytes after the video
// fields and the codec data inside the audio record.
TEST(ExtraData, CodecRecordsAsStored) {
    const Bytes video_record = RealVideoHeader({.fourcc = "RV30", .width = 320, .height = 240, .extra = {9, 8, 7}});
    const Bytes cook_record = RealAudioV5({.fourcc = "cook", .codec_data = {1, 2, 3, 4, 5}});
    MediaProperties video = VideoStream(0);
    video.type_specific = video_record;
    MediaProperties empty = VideoStream(2);
    empty.type_specific = {};
    rmhost::MemorySource source(
        Header({video, AudioStream(1, cook_record), empty,
                MediaProperties{.stream = 3, .mime = "logical-fileinfo", .type_specific = {1, 2}}})
            .Buffer());
    PluginSession session(source);
    std::vector<uint8_t> extra;
    ASSERT_TRUE(session.ExtraDataBytes(0, extra));
    EXPECT_EQ(extra, video_record);
    ASSERT_TRUE(session.ExtraDataBytes(1, extra));
    EXPECT_EQ(extra, cook_record);
    EXPECT_FALSE(session.ExtraDataBytes(2, extra));  // described, but no codec data
    EXPECT_FALSE(session.ExtraDataBytes(3, extra));  // not described
    EXPECT_FALSE(session.ExtraDataBytes(9, extra));  // no such stream
    // Stream numbers are 16 bits wide in the file, but the host may ask with a wider value. Cut to
    // 16 bits, 0x10000 would become 0 and wrongly return the first video record.
    EXPECT_FALSE(session.ExtraDataBytes(0x10000, extra));
}

// The two headers differ in fourcc and size, so their records differ too and the comparison shows
// which one was kept.
TEST(ExtraData, TheLaterOfTwoHeadersWithOneStreamNumberWins) {
    MediaProperties first = VideoStream(0, {.fourcc = "RV30", .width = 100, .height = 100});
    MediaProperties second = VideoStream(0, {.fourcc = "RV20", .width = 200, .height = 200});
    rmhost::MemorySource source(Header({first, second}).Buffer());
    PluginSession session(source);
    std::vector<uint8_t> extra;
    ASSERT_TRUE(session.ExtraDataBytes(0, extra));
    EXPECT_EQ(extra, second.type_specific);
}

// The host owns what it receives and frees it itself, so records must not be shared between calls
// or point into the demuxer's own storage.
TEST(ExtraData, EveryCallHandsTheHostAFreshRecord) {
    rmhost::MemorySource source(Header({VideoStream(0)}).Buffer());
    PluginSession session(source);
    const int32_t live = MFILiveRecordCount();
    const int32_t unknown = MFIUnknownPointerCount();
    ExtraData* a = rmtest::PluginTable().get_extra_data(session.handle(), 0);
    // The first record is still held at this point, so equal pointers could only mean that the
    // same memory was handed out twice.
    ExtraData* b = rmtest::PluginTable().get_extra_data(session.handle(), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->data, b->data);
    EXPECT_EQ(a->size, 34u);
    EXPECT_EQ(MFILiveRecordCount(), live + 4);  // two records, two buffers
    // Freeing one must leave the other usable. Afterwards the live count is back at its start,
    // which shows that each free releases both the record and its buffer.
    MFIFreeExtraData(a);
    MFIFreeExtraData(b);
    EXPECT_EQ(MFILiveRecordCount(), live);
    EXPECT_EQ(MFIUnknownPointerCount(), unknown);
}

// When the host cannot supply a record, the call returns null and leaves nothing allocated behind.
TEST(ExtraData, NoRecordFromTheHostGivesNull) {
    rmhost::MemorySource source(Header({VideoStream(0)}).Buffer());
    PluginSession session(source);
    const int32_t live = MFILiveRecordCount();
    MFISetFailExtraData(1);
    ExtraData* extra = rmtest::PluginTable().get_extra_data(session.handle(), 0);
    // The failure switch is global to the host, so it is turned off before any check runs and
    // cannot affect later tests.
    MFISetFailExtraData(0);
    EXPECT_EQ(extra, nullptr);
    EXPECT_EQ(MFILiveRecordCount(), live);
}

}  // namespace
}  // namespace demuxtest
