// Presentation times of RealVideo 3 and 4 frames. Their packets carry decode times; a
// frame that is shown later than it is decoded (B-frames) tells its presentation time,
// in milliseconds modulo 8192, in the first slice header.
#ifndef RMHOST_REALVIDEO_TIME_H
#define RMHOST_REALVIDEO_TIME_H

#include <cstdint>
#include <optional>
#include <span>

namespace rmhost {

enum class RealVideoVersion { kRv10, kRv20, kRv30, kRv40, kOther };

// From the stream FourCC ("RV10", "RV20", "RV30", "RV40").
RealVideoVersion RealVideoVersionOf(uint32_t fourcc);

// The 13-bit time field of a frame as the plug-in delivers it (count byte, slice table of
// 8-byte entries, then the frame bytes), or nullopt when the frame is too short or the
// version has no such field.
std::optional<uint32_t> SliceHeaderTime(RealVideoVersion version, std::span<const uint8_t> frame);

// The presentation time in ms, on the units' timeline. The units' times have the plug-in's
// start time `start_ms` subtracted, the field counts on the file's own: the value congruent
// to `field` modulo 8192 nearest to `decode_ms` + `start_ms`, less `start_ms`, never below 0.
int64_t PresentationTimeMs(uint32_t field, int64_t decode_ms, int64_t start_ms);

}  // namespace rmhost

#endif
