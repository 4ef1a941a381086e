// Reading the media packets that follow a DATA chunk header.
#ifndef RMVB_RM_MEDIA_PACKET_H
#define RMVB_RM_MEDIA_PACKET_H

#include <cstdint>

#include "io/byte_array.h"
#include "io/results.h"

namespace rmvb {

class CRealMediaFile;

constexpr uint32_t kPacketHeaderSize = 12;
constexpr uint32_t kKeyframeFlag = 0x02;

struct MediaPacketHeader {
    uint16_t length = 0;
    uint16_t stream_number = 0xFFFF;
    uint32_t timestamp = 0;  // ms
    uint8_t packet_group = 0;
    uint32_t flags = 0;
    ByteArray payload;

    uint32_t payload_size() const { return length > kPacketHeaderSize ? length - kPacketHeaderSize : 0u; }
    bool keyframe() const { return (flags & kKeyframeFlag) != 0; }
};

// Reads the 12-byte header at GetPos() into header (payload left as it is).
// The ten header bytes after the version, decoded into `header` (its payload untouched).
void DecodeAfterVersion(const uint8_t* p, MediaPacketHeader& header);
// The header fields of `from`, without its payload.
void CopyHeaderFields(const MediaPacketHeader& from, MediaPacketHeader& to);

Status ReadMediaPacketHeader(CRealMediaFile& file, MediaPacketHeader& header);

// Reads one packet at GetPos(): its header, then its payload into header.payload when
// read_payload is set, else steps over the payload without a host call.
Status ReadMediaPacket(CRealMediaFile& file, MediaPacketHeader& header, bool read_payload);

}  // namespace rmvb

#endif
