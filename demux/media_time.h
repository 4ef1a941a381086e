// Times inside the demuxer: signed 64-bit counts of 100 ns. The container gives unsigned
// 32-bit milliseconds; the host's records take seconds.
#ifndef RMVB_DEMUX_MEDIA_TIME_H
#define RMVB_DEMUX_MEDIA_TIME_H

#include <cstdint>

namespace rmvb {

constexpr int64_t kTimeUnitsPerMs = 10000;
constexpr double kTimeUnitsPerSecond = 10000000.0;

constexpr int64_t MsToTime(uint32_t ms) { return static_cast<int64_t>(uint64_t{ms} * uint64_t{kTimeUnitsPerMs}); }

// Shifting by the start time wraps modulo 2^64 instead of overflowing, so that crafted
// times stay defined.
constexpr int64_t WrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

constexpr int64_t WrappingSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace rmvb

#endif
