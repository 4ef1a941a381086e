#include "rm/rv30_frame_size.h"

namespace rmvb {

namespace {

// The index follows type, quantiser and the 13-bit time at the start of the header.
constexpr uint32_t kIndexBit = 25;

// The table's count is the low three bits of codec data byte 1; the index takes as many
// bits as that count needs, at least one and at most three.
uint32_t IndexWidth(uint32_t count) {
    if (count >= 4) return 3;
    if (count >= 2) return 2;
    return 1;
}

}  // namespace

std::optional<PictureSize> ParseRv30PictureSize(const uint8_t* frame, uint32_t size, const uint8_t* codec_data,
                                                uint32_t codec_size, PictureSize declared) {
    if (codec_size < 2) return std::nullopt;
    const uint32_t count = codec_data[1] & 7u;
    const uint32_t width = IndexWidth(count);
    if (uint64_t{size} * 8 < kIndexBit + width) return std::nullopt;
    uint32_t index = 0;
    for (uint32_t bit = kIndexBit; bit < kIndexBit + width; ++bit) {
        index = (index << 1) | ((frame[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    if (index == 0) return declared;
    if (index > count) return std::nullopt;
    const uint32_t at = 6 + 2 * index;
    if (at + 2 > codec_size) return std::nullopt;
    return PictureSize{.width = 4u * codec_data[at], .height = 4u * codec_data[at + 1]};
}

}  // namespace rmvb
