// The element in the pipelines players build: playbin's choice by rank, seeking, damaged
// and cut files played to the end, the discoverer's view, tags, refusing push mode.
#include <gst/base/gsttypefindhelper.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/media_info.h"
#include "tests/gst/gst_harness.h"

namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override { gsttest::InitGStreamer(); }
};
// The initialiser is what matters: it hands the object to GoogleTest, which owns it and calls
// SetUp before the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

const std::string kBundled = std::string(RMVB_REPO_ROOT) + "/samples/rv20-ac3-176x144.rm";
// This folder lies outside the repository and may be absent, so tests using it check that a file
// exists and pass over it otherwise.
const std::string kShared = std::string(RMVB_REPO_ROOT) + "/../shared/samples/";

// A file that cannot be opened gives an empty vector, not an error; callers that depend on the
// content have to check for that.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file in the test's temporary folder, removed with the object.
class TempFile {
public:
    TempFile(const std::string& name, const std::vector<uint8_t>& bytes)
        : path_((std::filesystem::temp_directory_path() / ("rmvbgst_" + std::to_string(::getpid()) + "_" + name))
                    .string()) {
        // The stream is closed when the constructor ends, so the bytes are on disk before a test
        // hands path() to a pipeline.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Offset of the n-th packet header of the first data chunk (packets walked by length).
size_t PacketOffset(const std::vector<uint8_t>& file, size_t n) {
    const std::string data = "DATA";
    auto at = std::search(file.begin(), file.end(), data.begin(), data.end());
    // The first packet header starts 18 bytes after the start of the "DATA" tag. The file must
    // contain that tag: without it the search ends at the end of the file and the result lies past
    // it.
    size_t offset = static_cast<size_t>(at - file.begin()) + 18;
    // Bytes 2 and 3 of a packet header hold its length, high byte first, counted from the start of
    // that header: 0x01 0x2C moves on by 300 bytes. With n = 0 the first packet's offset is
    // returned, and the walk stops early when fewer than 4 bytes remain.
    for (size_t i = 0; i < n && offset + 4 <= file.size(); ++i)
        offset += size_t{file[offset + 2]} << 8 | file[offset + 3];
    return offset;
}

TEST(ElementPlayback, PlaybinChoosesTheElementAndPlaysToTheEnd) {
    std::vector<std::string> factories;
    std::string error;
    EXPECT_TRUE(gsttest::PlayWithPlaybin(kBundled, factories, error)) << error;
    EXPECT_NE(std::find(factories.begin(), factories.end(), "rmvbdemux"), factories.end());
    // rmdemux is GStreamer's own demuxer for this format. Finding it would mean that playbin had
    // ranked it above the element under test.
    EXPECT_EQ(std::find(factories.begin(), factories.end(), "rmdemux"), factories.end());
}

TEST(ElementPlayback, SeeksLandOnKeyframesAndDecodeCleanly) {
    struct Case {
        std::string path;
        double seconds;
        bool key_unit;
    };
    const std::string rv40 = kShared + "rv40-cook-240x180-producer11.rv";
    const std::string rv10 = kShared + "rv10-ac3-352x288.rm";
    const Case cases[] = {
        {kBundled, 0.0, true}, {kBundled, 2.0, true}, {kBundled, 3.7, true}, {kBundled, 2.5, false},
        {rv40, 0.0, true},     {rv40, 7.7, true},     {rv40, 15.0, true},    {rv10, 5.0, true},
    };
    for (const Case& c : cases) {
        if (!std::filesystem::exists(c.path)) continue;
        gsttest::RunOptions options;
        // Clock times are whole nanoseconds, so 3.7 seconds becomes 3700000000.
        options.seek_to = static_cast<GstClockTime>(c.seconds * GST_SECOND);
        // Without the key-unit flag the seek asks for the exact time, yet the checks below still
        // want a keyframe first, since a decoder cannot start on a delta frame.
        if (!c.key_unit) options.seek_flags = GST_SEEK_FLAG_FLUSH;
        const gsttest::RunResult run = gsttest::Run(c.path, options);
        const std::string name = c.path + " at " + std::to_string(c.seconds);
        EXPECT_TRUE(run.eos) << name;
        // GoogleTest evaluates the streamed message only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(run.errors.empty()) << name << ": " << run.errors.front();
        for (const auto& [pad, out] : run.pads) {
            // A stream may have nothing left after the seek position. The check on total_buffers()
            // after this loop makes sure that not all of them were silent.
            if (out.buffers == 0) continue;
            EXPECT_EQ(out.first_is_keyframe, true) << name << " " << pad;
            if (pad.rfind("video_", 0) == 0) {
                EXPECT_FALSE(out.frame_md5.empty()) << name;
            }
        }
        EXPECT_GT(run.total_buffers(), 0u) << name;
    }
}

TEST(ElementPlayback, DamagedAndCutFilesPlayToTheEnd) {
    const std::vector<uint8_t> bundled = ReadFile(kBundled);
    ASSERT_FALSE(bundled.empty());
    std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
    {
        std::vector<uint8_t> bytes = bundled;
        // Packet 60 keeps its length field, two bytes further on, so only its version becomes one
        // the format does not define and the damage stays local to one header.
        bytes[PacketOffset(bytes, 60) + 1] = 0x7F;  // the version's low byte
        damaged.emplace_back("header.rm", bytes);
    }
    {
        std::vector<uint8_t> bytes = bundled;
        // Wipes bytes 40000 to 44095, headers and payload alike, so the reader has to find its way
        // back to a packet boundary.
        std::fill_n(bytes.begin() + 40000, 4096, uint8_t{0});
        damaged.emplace_back("zeroed.rm", bytes);
    }
    // Keeps the first 60000 bytes, so the data stops short of what the file's headers announce.
    damaged.emplace_back("cut.rm", std::vector<uint8_t>(bundled.begin(), bundled.begin() + 60000));
    const std::string rv40 = kShared + "rv40-cook-240x180-producer11.rv";
    if (std::filesystem::exists(rv40)) {
        std::vector<uint8_t> bytes = ReadFile(rv40);
        bytes[PacketOffset(bytes, 40) + 1] = 0x7F;
        damaged.emplace_back("rv40-header.rv", bytes);
    }
    for (const auto& [name, bytes] : damaged) {
        const TempFile file(name, bytes);
        // The plug-in reads the same damaged file without GStreamer, which gives the number of
        // units per stream that the element has to match below.
        const auto units = gsttest::PluginUnitCounts(file.path());
        ASSERT_FALSE(units.empty()) << name;
        const gsttest::RunResult run = gsttest::Run(file.path());
        EXPECT_TRUE(run.eos) << name << ": " << (run.errors.empty() ? "" : run.errors.front());
        EXPECT_TRUE(run.errors.empty()) << name << ": " << run.errors.front();
        for (const auto& [pad, out] : run.pads) {
            // The pad name ends in the stream number that keys the plug-in's counts: "audio_1"
            // gives 1. A name without a number would make stoul throw and fail the test.
            const auto number = static_cast<uint32_t>(std::stoul(pad.substr(pad.find('_') + 1)));
            // Reordered audio pushes codec frames, not the stored packets: only whole super-blocks count.
            if (out.caps.rfind("audio/x-pn-realaudio", 0) == 0) continue;
            // A lower bound, not equality: the element may push more buffers than the plug-in
            // delivers packets, but must not lose one.
            EXPECT_GE(out.buffers, units.at(number)) << name << " " << pad;
            if (pad.rfind("video_", 0) == 0) {
                EXPECT_FALSE(out.frame_md5.empty()) << name;
            }
        }
    }
}

TEST(ElementPlayback, DiscovererSeesTheStreamsAndTheDuration) {
    struct Case {
        std::string file;
        unsigned video;
        unsigned audio;
        // Zero means that no exact duration is checked for this file; it still has to be above
        // zero.
        double seconds;
    };
    const Case cases[] = {
        {kBundled, 1, 1, 3.970},
        {kShared + "rv40-cook-240x180-producer11.rv", 1, 1, 15.417},
        {kShared + "ac3-only.rm", 0, 1, 0},
        {kShared + "rv10-dnet-176x144-1997.rm", 1, 1, 0},
        {kShared + "cook-22k-stereo.ra", 0, 1, 0},
        {kShared + "rv30-sipr-640x424-declared.rm", 1, 0, 0},
    };
    GError* error = nullptr;
    // One discoverer serves all the files, with a limit of 30 seconds for each.
    GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, &error);
    ASSERT_NE(discoverer, nullptr);
    for (const Case& c : cases) {
        if (!std::filesystem::exists(c.file)) continue;
        gchar* uri = gst_filename_to_uri(c.file.c_str(), nullptr);
        GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
        g_free(uri);
        ASSERT_NE(info, nullptr) << c.file << ": " << (error != nullptr ? error->message : "");
        EXPECT_EQ(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK) << c.file;
        GList* video = gst_discoverer_info_get_video_streams(info);
        GList* audio = gst_discoverer_info_get_audio_streams(info);
        EXPECT_EQ(g_list_length(video), c.video) << c.file;
        EXPECT_EQ(g_list_length(audio), c.audio) << c.file;
        // These lists hold references to the stream infos, so they need this call, which drops the
        // references as well as the list nodes.
        gst_discoverer_stream_info_list_free(video);
        gst_discoverer_stream_info_list_free(audio);
        const GstClockTime duration = gst_discoverer_info_get_duration(info);
        EXPECT_GT(duration, 0u) << c.file;
        if (c.seconds > 0) {
            // The tolerance is half a millisecond: for 3.970 anything from 3.9695 to 3.9705
            // seconds passes.
            EXPECT_NEAR(static_cast<double>(duration) / GST_SECOND, c.seconds, 0.0005) << c.file;
        }
        EXPECT_TRUE(gst_discoverer_info_get_seekable(info)) << c.file;
        gst_discoverer_info_unref(info);
    }
    g_object_unref(discoverer);
}

TEST(ElementPlayback, BareRealAudioIsNotTheElementsToRead) {
    for (const char* name : {"realaudio-only-v4-dnet.ra", "realaudio-v3-14_4.ra"}) {
        const std::string path = kShared + name;
        if (!std::filesystem::exists(path)) continue;
        std::vector<uint8_t> bytes = ReadFile(path);
        GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        // Typefinding looks at the bytes alone, without a pipeline or a file name. Autoplugging
        // chooses a demuxer by these caps, so a type other than the RealMedia container's keeps
        // such files away from the element.
        GstCaps* caps = gst_type_find_helper_for_buffer(nullptr, buffer, nullptr);
        gst_buffer_unref(buffer);
        ASSERT_NE(caps, nullptr) << name;
        EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "application/x-pn-realaudio") << name;
        gst_caps_unref(caps);
    }
}

TEST(ElementPlayback, ContentDescriptionAndCodecsAreTags) {
    const std::string path = kShared + "rv40-cook-240x180-producer11.rv";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not there";
    gsttest::RunOptions options;
    // With a fakesink in place of the decoders, the tags can only be those the demuxer itself
    // sent.
    options.decode = false;
    const gsttest::RunResult run = gsttest::Run(path, options);
    // These two are assertions because at() below would throw for a pad that never appeared.
    ASSERT_EQ(run.pads.count("video_0"), 1u);
    ASSERT_EQ(run.pads.count("audio_1"), 1u);
    EXPECT_NE(run.pads.at("video_0").tags.find("copyright=(string)\"\\(C\\)\\ 2005\""), std::string::npos)
        << run.pads.at("video_0").tags;
    EXPECT_NE(run.pads.at("video_0").tags.find("video-codec=(string)\"RealVideo\\ 4.0\""), std::string::npos)
        << run.pads.at("video_0").tags;
    EXPECT_NE(run.pads.at("audio_1").tags.find("audio-codec="), std::string::npos) << run.pads.at("audio_1").tags;
}

TEST(ElementPlayback, PushModeIsRefusedWithAnError) {
    GError* error = nullptr;
    // The queue hands data on in push mode only, so the demuxer cannot pull from filesrc at
    // offsets of its choice as it does when linked directly.
    gchar* description = g_strdup_printf("filesrc location=%s ! queue ! rmvbdemux ! fakesink", kBundled.c_str());
    GstElement* pipeline = gst_parse_launch(description, &error);
    g_free(description);
    ASSERT_NE(pipeline, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits for whichever comes first. EOS is let through so that silently accepting push mode
    // fails at once on the type check, without using up the 20 seconds.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    ASSERT_NE(message, nullptr) << "no answer: the element hangs";
    ASSERT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_ERROR);
    gst_message_parse_error(message, &error, nullptr);
    EXPECT_NE(std::string(error->message).find("needs a seekable source"), std::string::npos) << error->message;
    g_error_free(error);
    gst_message_unref(message);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
}

TEST(ElementPlayback, StoppingInTheMiddleAndStartingAgain) {
    // The stops fall at different depths, from the first buffer to well into the file, and in no
    // rising order, so each run tears down in a different state. EOS is not expected of them.
    for (uint64_t stop_after : {1u, 20u, 100u, 5u}) {
        gsttest::RunOptions options;
        options.stop_after_buffers = stop_after;
        const gsttest::RunResult run = gsttest::Run(kBundled, options);
        EXPECT_TRUE(run.errors.empty()) << stop_after << ": " << run.errors.front();
    }
    // A full run after the aborted ones shows that they left nothing behind in the process that
    // stops the element from working.
    const gsttest::RunResult whole = gsttest::Run(kBundled);
    EXPECT_TRUE(whole.eos);
    // Every description and codec data the element received went back to the host library.
    EXPECT_EQ(MFILiveRecordCount(), 0);
}

}  // namespace
