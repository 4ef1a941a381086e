#include "rm/slice_header.h"

#include <algorithm>

#include "io/byte_order.h"

namespace rmvb {

namespace {

struct Number {
    uint32_t value = 0;
    bool top_bit = false;  // bit 15 of the first two bytes, apart from the value
    uint32_t size = 0;  // 2 or 4
};

// A 14-bit number in 2 bytes (bit 0x4000 set) or a 30-bit number in 4, at p + pos.
std::optional<Number> TakeNumber(const uint8_t* p, uint32_t left, uint32_t pos) {
    if (left < pos + 2) return std::nullopt;
    const uint32_t v = LoadBE16(p + pos);
    const bool top_bit = (v & 0x8000) != 0;
    if (v & 0x4000) return Number{v & 0x3FFF, top_bit, 2};
    if (left < pos + 4) return std::nullopt;
    return Number{((v << 16) | LoadBE16(p + pos + 2)) & 0x3FFFFFFF, top_bit, 4};
}

}  // namespace

std::optional<SliceHeader> ReadSliceHeader(const uint8_t* p, uint32_t left) {
    if (left == 0) return std::nullopt;
    SliceHeader h;
    h.type = p[0] >> 6;
    if (h.type == 1) {
        if (left < 2) return std::nullopt;
        h.size = 2;
        h.frame_length = left - 2;
        return h;
    }
    uint32_t pos = h.type == 3 ? 1 : 2;
    const auto length = TakeNumber(p, left, pos);
    if (!length) return std::nullopt;
    h.frame_length = length->value;
    h.merged = length->top_bit;
    pos += length->size;
    const auto number = TakeNumber(p, left, pos);
    if (!number) return std::nullopt;
    const uint32_t second = number->value;
    pos += number->size;
    if (left < pos + 1) return std::nullopt;
    h.size = pos + 1;
    if (h.type == 0) {
        h.frame_offset = second;
    } else if (h.type == 2) {
        h.frame_offset = h.frame_length - second;
    } else {
        h.frame_time_ms = second;
    }
    return h;
}

std::optional<SliceHeader> ReadPayloadSliceHeader(const uint8_t* p, uint32_t available, uint32_t payload_size) {
    auto header = ReadSliceHeader(p, std::min(available, payload_size));
    // Only a type 1 header depends on the bytes behind it: its slice is the rest of the payload.
    if (header && header->type == 1) header->frame_length = payload_size - header->size;
    return header;
}

}  // namespace rmvb
