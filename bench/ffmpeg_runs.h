// The same work done by FFmpeg's libavformat over the same file. Without FFmpeg in the
// build every run reports that it is unavailable.
#ifndef RMVB_BENCH_FFMPEG_RUNS_H
#define RMVB_BENCH_FFMPEG_RUNS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bench/plugin_runs.h"

namespace bench {

bool FfmpegAvailable();
// avformat_open_input, av_read_frame until the end; nullopt when the file cannot be read.
std::optional<DemuxTally> FfmpegFullDemux(const std::string& path);
// Opens the file (not timed), then times each av_seek_frame (backwards, on the first video
// stream) to a target in ms followed by one av_read_frame. Seconds for all of them.
std::optional<double> FfmpegSeekAndRead(const std::string& path, std::span<const uint32_t> targets_ms,
                                        DemuxTally& tally);

}  // namespace bench

#endif
