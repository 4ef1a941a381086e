// The picture size an RV30 frame header picks from the table of sizes in its codec data.
#ifndef RMVB_RM_RV30_FRAME_SIZE_H
#define RMVB_RM_RV30_FRAME_SIZE_H

#include <cstdint>
#include <optional>

#include "rm/picture_size.h"

namespace rmvb {

// The codec data starts behind the 26-byte video format record.
inline constexpr uint32_t kRealVideoCodecDataOffset = 26;

// The size chosen by the index in the frame header: entry 0 is `declared`, entry k of
// the table is codec data bytes 6 + 2k and 7 + 2k in steps of 4. Nullopt when the header
// or the entry lies past its bytes, or the index exceeds the table's count.
std::optional<PictureSize> ParseRv30PictureSize(const uint8_t* frame, uint32_t size, const uint8_t* codec_data,
                                                uint32_t codec_size, PictureSize declared);

}  // namespace rmvb

#endif
