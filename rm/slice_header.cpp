#include "rm/slice_header.h"

#include "io/byte_order.h"

namespace rmvb {

namespace {

// A 14-bit number in 2 bytes (bit 0x4000 set) or a 30-bit number in 4; bit 15 is returned apart.
bool TakeNumber(const uint8_t* p, uint32_t left, uint32_t& pos, uint32_t& value, bool& top_bit) {
    if (left < pos + 2) return false;
    const uint32_t v = LoadBE16(p + pos);
    top_bit = (v & 0x8000) != 0;
    if (v & 0x4000) {
        value = v & 0x3FFF;
        pos += 2;
        return true;
    }
    if (left < pos + 4) return false;
    value = ((v << 16) | LoadBE16(p + pos + 2)) & 0x3FFFFFFF;
    pos += 4;
    return true;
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
    uint32_t second = 0;
    bool ignored = false;
    if (!TakeNumber(p, left, pos, h.frame_length, h.merged)) return std::nullopt;
    if (!TakeNumber(p, left, pos, second, ignored)) return std::nullopt;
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

}  // namespace rmvb
