// Multi-byte numbers at a byte pointer: RealMedia files store them big-endian, the slice
// tables handed to the host are little-endian. The caller checks the bounds.
#ifndef RMVB_IO_BYTE_ORDER_H
#define RMVB_IO_BYTE_ORDER_H

#include <cstdint>

namespace rmvb {

constexpr uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

constexpr uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr void StoreLE32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace rmvb

#endif
