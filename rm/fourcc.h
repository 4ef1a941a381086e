// FourCCs as the 32-bit value of their four characters in memory order (first
// character at the lowest address), and chunk identifiers as big-endian values.
#ifndef RMVB_RM_FOURCC_H
#define RMVB_RM_FOURCC_H

#include <cstdint>

namespace rmvb {

constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t{static_cast<uint8_t>(s[0])} | (uint32_t{static_cast<uint8_t>(s[1])} << 8) |
           (uint32_t{static_cast<uint8_t>(s[2])} << 16) | (uint32_t{static_cast<uint8_t>(s[3])} << 24);
}

constexpr uint32_t ChunkId(const char (&s)[5]) {
    return (uint32_t{static_cast<uint8_t>(s[0])} << 24) | (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

}  // namespace rmvb

#endif
