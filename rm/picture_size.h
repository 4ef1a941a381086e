// Picture size coded in the frame header of an RV40 / RV41 keyframe.
#ifndef RMVB_RM_PICTURE_SIZE_H
#define RMVB_RM_PICTURE_SIZE_H

#include <cstdint>
#include <optional>

namespace rmvb {

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Parses the size fields of a frame header; nullopt when they do not lie within size bytes.
std::optional<PictureSize> ParseRv40PictureSize(const uint8_t* frame, uint32_t size);
std::optional<PictureSize> ParseRv41PictureSize(const uint8_t* frame, uint32_t size);

}  // namespace rmvb

#endif
