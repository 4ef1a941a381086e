// The header in front of each RealVideo slice in a media packet: how long the frame is,
// where the slice goes in it, and for a whole-frame slice (type 3) the frame's time.
#ifndef RMVB_RM_SLICE_HEADER_H
#define RMVB_RM_SLICE_HEADER_H

#include <cstdint>
#include <optional>

namespace rmvb {

struct SliceHeader {
    uint32_t type = 0;  // the first byte's top two bits
    uint32_t frame_length = 0;
    uint32_t frame_offset = 0;
    bool merged = false;  // bit 15 of the frame length: the frame's slices are one
    std::optional<uint32_t> frame_time_ms;  // type 3
    uint32_t size = 0;  // bytes taken by the header; the slice's bytes follow
};

// The header at p, of the left bytes there; nullopt when it does not fit.
std::optional<SliceHeader> ReadSliceHeader(const uint8_t* p, uint32_t left);

// The header that starts a payload of payload_size bytes, of which only the first
// `available` are at p: what ReadSliceHeader gives on the whole payload, or nullopt when
// those bytes do not hold it.
std::optional<SliceHeader> ReadPayloadSliceHeader(const uint8_t* p, uint32_t available, uint32_t payload_size);

}  // namespace rmvb

#endif
