/*
 * Works out when a frame should be shown from the short clock field in its first slice header.
 * Reading a frame skips the slice table, then takes the type and time bits from positions that
 * depend on the version. The per-stream object learns one offset from an intra keyframe and
 * applies it to the B-frames that follow, so frames must arrive in delivery order. A frame that
 * cannot be placed keeps its unit time.
 */
#include "host/realvideo_time.h"

#include <cstddef>

namespace rmhost {

namespace {

constexpr uint32_t kFieldBits = 13;
constexpr int64_t kFieldModulus = int64_t{1} << kFieldBits;

// Where the two bits of the frame type and the time field start in the slice header.
struct HeaderLayout {
    uint32_t type_bit;
    uint32_t time_bit;
};

std::optional<HeaderLayout> LayoutOf(RealVideoVersion version) {
    if (version == RealVideoVersion::kRv30) return HeaderLayout{3, 12};
    if (version == RealVideoVersion::kRv40) return HeaderLayout{1, 13};
    return std::nullopt;
}

// Reads the most significant bit first, across byte borders. There is no bounds check here, so the
// caller must have made sure the bytes exist.
uint32_t Bits(std::span<const uint8_t> bytes, uint32_t first_bit, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t bit = first_bit; bit < first_bit + count; ++bit) {
        value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return value;
}

int64_t Modulo(int64_t value) {
    // The remainder takes the sign of the dividend, so a negative one is lifted into [0, 8192):
    // -100 becomes 8092.
    const int64_t rest = value % kFieldModulus;
    return rest < 0 ? rest + kFieldModulus : rest;
}

}  // namespace

RealVideoVersion RealVideoVersionOf(uint32_t fourcc) {
    // FourCCs are kept in file order: the first character is the lowest byte.
    const auto c = [fourcc](int i) { return static_cast<char>((fourcc >> (8 * i)) & 0xFFu); };
    if (c(0) != 'R' || c(1) != 'V' || c(3) != '0') return RealVideoVersion::kOther;
    switch (c(2)) {
        case '1': return RealVideoVersion::kRv10;
        case '2': return RealVideoVersion::kRv20;
        case '3': return RealVideoVersion::kRv30;
        case '4': return RealVideoVersion::kRv40;
        default: return RealVideoVersion::kOther;
    }
}

std::optional<SliceHeaderTiming> ReadSliceHeaderTiming(RealVideoVersion version, std::span<const uint8_t> frame) {
    const std::optional<HeaderLayout> layout = LayoutOf(version);
    if (!layout || frame.empty()) return std::nullopt;
    // The first byte holds the number of table entries less one: a value of 2 means three entries,
    // and the header starts at byte 1 + 8 * 3 = 25.
    const size_t table = 1 + 8 * (size_t{frame[0]} + 1);
    const size_t end_bit = layout->time_bit + kFieldBits;
    if (frame.size() < table + (end_bit + 7) / 8) return std::nullopt;
    const std::span<const uint8_t> header = frame.subspan(table);
    // Types 0 and 1 are both intra frames.
    const uint32_t type = Bits(header, layout->type_bit, 2);
    SliceHeaderTiming timing;
    timing.type = type == 3   ? RealVideoFrameType::kBidirectional
                  : type == 2 ? RealVideoFrameType::kPredicted
                              : RealVideoFrameType::kIntra;
    timing.time = Bits(header, layout->time_bit, kFieldBits);
    return timing;
}

std::optional<uint32_t> SliceHeaderTime(RealVideoVersion version, std::span<const uint8_t> frame) {
    const auto timing = ReadSliceHeaderTiming(version, frame);
    if (!timing) return std::nullopt;
    return timing->time;
}

int64_t PresentationTimeMs(const SliceHeaderTiming& timing, int64_t unit_ms, int64_t offset) {
    if (timing.type != RealVideoFrameType::kBidirectional) return unit_ms;
    // The distance from the unit time to the nearest value congruent to the field, in
    // [-4096, 4096).
    int64_t distance = Modulo(static_cast<int64_t>(timing.time) - offset - unit_ms);
    if (distance >= kFieldModulus / 2) distance -= kFieldModulus;
    if (distance > kMaxReorderMs || distance < -kMaxReorderMs) return unit_ms;
    const int64_t time = unit_ms + distance;
    return time < 0 ? unit_ms : time;
}

int64_t RealVideoTimes::PresentationMs(std::span<const uint8_t> frame, int64_t unit_ms, bool keyframe) {
    const std::optional<SliceHeaderTiming> timing = ReadSliceHeaderTiming(version_, frame);
    if (!timing) return unit_ms;
    // The offset is set once, and only when the container's flag and the header's type agree. A
    // field of 500 at unit time 700 stores 7992, which is -200 modulo 8192.
    if (!offset_ && keyframe && timing->type == RealVideoFrameType::kIntra) {
        offset_ = Modulo(static_cast<int64_t>(timing->time) - unit_ms);
    }
    if (!offset_) return unit_ms;
    return PresentationTimeMs(*timing, unit_ms, *offset_);
}

}  // namespace rmhost
