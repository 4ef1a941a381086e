#include "host/realvideo_time.h"

#include <cstddef>

namespace rmhost {

namespace {

constexpr uint32_t kFieldBits = 13;
constexpr int64_t kFieldModulus = int64_t{1} << kFieldBits;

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

std::optional<uint32_t> SliceHeaderTime(RealVideoVersion version, std::span<const uint8_t> frame) {
    uint32_t first_bit = 0;
    if (version == RealVideoVersion::kRv30) {
        first_bit = 12;
    } else if (version == RealVideoVersion::kRv40) {
        first_bit = 13;
    } else {
        return std::nullopt;
    }
    if (frame.empty()) return std::nullopt;
    const size_t table = 1 + 8 * (size_t{frame[0]} + 1);
    const size_t end_bit = first_bit + kFieldBits;
    if (frame.size() < table + (end_bit + 7) / 8) return std::nullopt;
    const std::span<const uint8_t> header = frame.subspan(table);
    uint32_t value = 0;
    for (size_t bit = first_bit; bit < end_bit; ++bit) {
        const uint32_t b = (header[bit / 8] >> (7 - bit % 8)) & 1u;
        value = (value << 1) | b;
    }
    return value;
}

int64_t PresentationTimeMs(uint32_t field, int64_t decode_ms, int64_t start_ms) {
    // Offset from the file's decode time to the nearest value congruent to field, in
    // [-4096, 4096); the offset is the same on either timeline.
    const int64_t raw_ms = decode_ms + start_ms;
    int64_t offset = (static_cast<int64_t>(field) - raw_ms) % kFieldModulus;
    if (offset < 0) offset += kFieldModulus;
    if (offset >= kFieldModulus / 2) offset -= kFieldModulus;
    const int64_t time = decode_ms + offset;
    return time < 0 ? 0 : time;
}

}  // namespace rmhost
