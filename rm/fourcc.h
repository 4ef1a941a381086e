// FourCCs as the 32-bit value of their four characters in memory order (first
// character at the lowest address), and chunk identifiers as big-endian values.
#ifndef RMVB_RM_FOURCC_H
#define RMVB_RM_FOURCC_H

#include <cstdint>

#include "io/byte_order.h"

namespace rmvb {

// The FourCC of four bytes in file order.
constexpr uint32_t PackFourCC(uint8_t first, uint8_t second, uint8_t third, uint8_t fourth) {
    return uint32_t{first} | (uint32_t{second} << 8) | (uint32_t{third} << 16) | (uint32_t{fourth} << 24);
}

constexpr uint32_t FourCC(const char (&s)[5]) {
    return PackFourCC(static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1]), static_cast<uint8_t>(s[2]),
                      static_cast<uint8_t>(s[3]));
}

constexpr uint32_t ChunkId(const char (&s)[5]) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1]), static_cast<uint8_t>(s[2]),
                              static_cast<uint8_t>(s[3])};
    return LoadBE32(bytes);
}

}  // namespace rmvb

#endif
