// Runs RealMedia files through GStreamer pipelines for the element's tests: the element
// (or the stock demuxer) with a decodebin per source pad, decoded video hashed per frame,
// decoded audio kept whole, and what the demuxer itself pushed.
#ifndef RMVB_TESTS_GST_HARNESS_H
#define RMVB_TESTS_GST_HARNESS_H

#include <gst/gst.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gsttest {

// Points GStreamer at the element of this build and a private registry, then initialises it.
void InitGStreamer();

struct PadOutput {
    std::string caps;  // the demuxer pad's caps
    uint64_t buffers = 0;  // pushed by the demuxer
    uint64_t delta_buffers = 0;
    std::optional<bool> first_is_keyframe;
    std::vector<std::string> frame_md5;  // decoded I420 frames, rows packed
    std::vector<uint8_t> audio;  // decoded F32LE
    std::string tags;  // the last tag list the demuxer sent on the pad
};

struct RunResult {
    bool eos = false;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::map<std::string, PadOutput> pads;  // by pad name
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    uint64_t total_buffers() const;
};

struct RunOptions {
    std::string demuxer = "rmvbdemux";
    bool decode = true;
    // Seek (flushing, to the keyframe) once prerolled; what came before is forgotten.
    std::optional<GstClockTime> seek_to;
    GstSeekFlags seek_flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT);
    // Stop in the middle: set the pipeline to NULL after this many demuxer buffers.
    std::optional<uint64_t> stop_after_buffers;
};

RunResult Run(const std::string& path, const RunOptions& options = {});

// playbin with fake sinks to EOS; the factories of every element it made, in `factories`.
bool PlayWithPlaybin(const std::string& path, std::vector<std::string>& factories, std::string& error);

// Units per stream as the plug-in delivers them through the binary interface.
std::map<uint32_t, uint64_t> PluginUnitCounts(const std::string& path);

// FFmpeg's decoding of the file's first video stream, one MD5 per frame in decoding
// order; null when ffmpeg is not there.
std::optional<std::vector<std::string>> FfmpegFrameMd5(const std::string& path);
// Bytes of FFmpeg's F32LE decoding of the first audio stream; null without ffmpeg.
std::optional<uint64_t> FfmpegAudioBytes(const std::string& path);

}  // namespace gsttest

#endif
