// The element's pads decoded through GStreamer's own decoders: the frames equal FFmpeg's
// decoding of the file, the audio equals the stock demuxer's decode through the same
// decoders and FFmpeg's in length. This proves the caps, the frames with their slice
// tables, and the reordering of interleaved audio.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/gst/gst_harness.h"

namespace {

// Google Test calls SetUp once, before the first test of the run, so GStreamer is initialised
// before a test body builds a pipeline.
class Environment : public ::testing::Environment {
public:
    void SetUp() override { gsttest::InitGStreamer(); }
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. Google Test takes
// ownership of the object, so it must not be deleted here; the constant exists only to make the
// call run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

const std::string kShared = std::string(RMVB_REPO_ROOT) + "/../shared/samples/";

struct Sample {
    std::string path;
    bool stock_audio_matches;  // the stock demuxer plays this audio through the same decoder
};

// Gives the first pad, in the order of the map or list, whose name starts with the prefix, or null
// when there is none. The pointer refers into the given run, so that run must outlive it.
const gsttest::PadOutput* FirstPad(const gsttest::RunResult& run, const std::string& prefix) {
    for (const auto& [name, pad] : run.pads) {
        if (name.rfind(prefix, 0) == 0) return &pad;
    }
    return nullptr;
}

class DecodeTest : public ::testing::TestWithParam<Sample> {};

TEST_P(DecodeTest, FramesAreFfmpegsAndAudioIsTheStockDecode) {
    const Sample& sample = GetParam();
    if (!std::filesystem::exists(sample.path)) GTEST_SKIP() << sample.path << " is not there";
    const gsttest::RunResult ours = gsttest::Run(sample.path);
    ASSERT_TRUE(ours.eos) << (ours.errors.empty() ? "" : ours.errors.front());
    // The streamed message is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(ours.errors.empty()) << ours.errors.front();

    if (const gsttest::PadOutput* video = FirstPad(ours, "video_")) {
        const auto ffmpeg = gsttest::FfmpegFrameMd5(sample.path);
        // Skipping returns from the whole test, so for a file with video the audio checks below do
        // not run either.
        if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not there";
        // Without this, two empty lists would compare equal and pass with nothing decoded.
        EXPECT_FALSE(ffmpeg->empty());
        EXPECT_EQ(video->frame_md5, *ffmpeg) << video->caps;
    }
    const gsttest::PadOutput* audio = FirstPad(ours, "audio_");
    if (audio == nullptr) return;
    ASSERT_FALSE(audio->audio.empty()) << audio->caps;
    // Only the byte count is held against FFmpeg; the samples themselves are compared with the
    // stock demuxer's below.
    if (const auto ffmpeg = gsttest::FfmpegAudioBytes(sample.path)) {
        EXPECT_EQ(audio->audio.size(), *ffmpeg) << audio->caps;
    }
    if (sample.stock_audio_matches) {
        gsttest::RunOptions stock;
        stock.demuxer = "rmdemux";
        const gsttest::RunResult theirs = gsttest::Run(sample.path, stock);
        const gsttest::PadOutput* reference = FirstPad(theirs, "audio_");
        ASSERT_NE(reference, nullptr);
        // A plain comparison keeps a failure message down to the two sizes instead of printing the
        // buffers.
        EXPECT_TRUE(audio->audio == reference->audio)
            << audio->audio.size() << " bytes against the stock element's " << reference->audio.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, DecodeTest,
                         ::testing::Values(Sample{std::string(RMVB_REPO_ROOT) + "/samples/rv20-ac3-176x144.rm", true},
                                           Sample{kShared + "ac3-only.rm", true},
                                           Sample{kShared + "rv10-ac3-352x288.rm", true},
                                           Sample{kShared + "rv10-ac3-560x320.rmvb", true},
                                           Sample{kShared + "rv40-cook-240x180-producer11.rv", true},
                                           Sample{kShared + "rv40-320x240-producer11-videoonly.rv", true},
                                           Sample{kShared + "rv10-dnet-176x144-1997.rm", true},
                                           Sample{kShared + "rv10-dnet-176x144-index.rv", true},
                                           Sample{kShared + "cook-22k-stereo.ra", true},
                                           Sample{kShared + "rv30-sipr-640x424-declared.rm", false}),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique: "rv20-ac3-176x144.rm" becomes "rv20_ac3_176x144". The
                             // extension is dropped, so two samples differing only in it would
                             // clash.
                             std::string name = std::filesystem::path(info.param.path).stem().string();
                             for (char& c : name) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
