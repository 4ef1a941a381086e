// Built when FFmpeg's libraries are not part of the build.
#include "bench/ffmpeg_runs.h"

namespace bench {

bool FfmpegAvailable() { return false; }

std::optional<DemuxTally> FfmpegFullDemux(const std::string&) { return std::nullopt; }

std::optional<double> FfmpegSeekAndRead(const std::string&, std::span<const uint32_t>, DemuxTally&) {
    return std::nullopt;
}

}  // namespace bench
