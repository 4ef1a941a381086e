// Presentation times of RealVideo 3 and 4 frames. Their packets carry decode times; a
// B-frame, shown before the frame stored ahead of it, tells its presentation time in the
// first slice header: milliseconds modulo 8192 on the file's own timeline, which a host
// only sees with the plug-in's start time subtracted.
//
//   rmhost::RealVideoTimes times(rmhost::RealVideoVersionOf(fourcc));
//   for (each unit of the stream, in delivery order)
//       const int64_t pts_ms = times.PresentationMs(unit.bytes, unit_ms, unit.keyframe);
#ifndef RMHOST_REALVIDEO_TIME_H
#define RMHOST_REALVIDEO_TIME_H

#include <cstdint>
#include <optional>
#include <span>

namespace rmhost {

enum class RealVideoVersion { kRv10, kRv20, kRv30, kRv40, kOther };

// From the stream FourCC ("RV10", "RV20", "RV30", "RV40").
RealVideoVersion RealVideoVersionOf(uint32_t fourcc);

enum class RealVideoFrameType { kIntra, kPredicted, kBidirectional };

// What the first slice header of a frame says of its place in time.
struct SliceHeaderTiming {
    RealVideoFrameType type = RealVideoFrameType::kIntra;
    uint32_t time = 0;  // the 13-bit field: ms modulo 8192
};

// From a frame as the plug-in delivers it (count byte, slice table of 8-byte entries, then
// the frame bytes); nullopt when the frame is too short or the version has no such header.
std::optional<SliceHeaderTiming> ReadSliceHeaderTiming(RealVideoVersion version, std::span<const uint8_t> frame);

// The time field alone, as ReadSliceHeaderTiming reads it.
std::optional<uint32_t> SliceHeaderTime(RealVideoVersion version, std::span<const uint8_t> frame);

// A frame may move from its packet time by at most this much: a field further away is
// taken to be damage, not reordering.
constexpr int64_t kMaxReorderMs = 1000;

// The presentation time of one frame, in ms on the units' timeline: for a B-frame, the
// value congruent to `field` - `offset` modulo 8192 nearest to `unit_ms` (the offset is the
// start time modulo 8192), when that lies within kMaxReorderMs of it and not before 0;
// `unit_ms` otherwise.
int64_t PresentationTimeMs(const SliceHeaderTiming& timing, int64_t unit_ms, int64_t offset);

// The presentation times of one stream's frames, taken one at a time in delivery order.
// The first keyframe with a readable header fixes the offset between the field's timeline
// and the units' ((its field - its unit time) modulo 8192); until then every frame keeps
// its unit time. Streams of other versions always do.
class RealVideoTimes {
public:
    explicit RealVideoTimes(RealVideoVersion version) : version_(version) {}

    int64_t PresentationMs(std::span<const uint8_t> frame, int64_t unit_ms, bool keyframe);

    // The offset learnt so far.
    std::optional<int64_t> offset() const { return offset_; }

private:
    RealVideoVersion version_;
    std::optional<int64_t> offset_;
};

}  // namespace rmhost

#endif
