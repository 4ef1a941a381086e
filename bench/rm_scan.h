// A minimal walk over a RealMedia file in memory for the benchmark's own bookkeeping:
// where the chunks are, and the keyframes of the first video stream.
#ifndef RMVB_BENCH_RM_SCAN_H
#define RMVB_BENCH_RM_SCAN_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bench {

struct KeyframeRecord {
    uint32_t time_ms = 0;
    uint32_t offset = 0;  // file offset of the packet header
    uint32_t packet_number = 0;  // counted over all data chunks
};

struct FileLayout {
    int64_t prop_offset = -1;  // start of the PROP chunk
    bool has_index = false;
    // The first DATA chunk, and how many there are.
    int64_t data_start = -1;
    uint32_t data_starts = 0;
    int32_t video_stream = -1;  // first stream with the RealVideo MIME type
    uint64_t packets = 0;
    // Keyframe packets of the video stream, one per distinct time, in file order.
    std::vector<KeyframeRecord> keyframes;
};

// Nullopt when the bytes do not start with a RealMedia file header.
std::optional<FileLayout> ScanLayout(std::span<const uint8_t> file);

}  // namespace bench

#endif
