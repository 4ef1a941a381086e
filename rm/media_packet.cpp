#include "rm/media_packet.h"

#include "io/results.h"
#include "rm/realmedia_file.h"

namespace rmvb {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

int32_t ReadMediaPacketHeader(CRealMediaFile& file, MediaPacketHeader& header) {
    header.length = 0;
    header.stream_number = 0xFFFF;
    header.timestamp = 0;
    header.packet_group = 0;
    header.flags = 0;

    // Mostly the whole header is in the window: decoded in one step, with the outcome of
    // the field reads below (which make no host call either when the window holds it).
    if (const uint8_t* p = file.ReadFromWindow(kPacketHeaderSize)) {
        if (Be16(p) > 1) {
            file.Seek(file.GetPos() - (kPacketHeaderSize - 2));  // only the version was read
            return kFormatError;
        }
        header.length = Be16(p + 2);
        header.stream_number = Be16(p + 4);
        header.timestamp = (uint32_t{p[6]} << 24) | (uint32_t{p[7]} << 16) | (uint32_t{p[8]} << 8) | p[9];
        header.packet_group = p[10];
        header.flags = p[11];
        return kOk;
    }

    uint16_t version = 0;
    if (const int32_t r = file.ReadBE16(version); r != kOk) return r;
    if (version > 1) return kFormatError;
    if (const int32_t r = file.ReadBE16(header.length); r != kOk) return r;
    if (const int32_t r = file.ReadBE16(header.stream_number); r != kOk) return r;
    if (const int32_t r = file.ReadBE32(header.timestamp); r != kOk) return r;
    if (const int32_t r = file.ReadU8(header.packet_group); r != kOk) return r;
    uint8_t flags = 0;
    const int32_t r = file.ReadU8(flags);
    if (r == kOk) header.flags = flags;
    return r;
}

int32_t ReadMediaPacket(CRealMediaFile& file, MediaPacketHeader& header, bool read_payload) {
    if (const int32_t r = ReadMediaPacketHeader(file, header); r != kOk) return r;
    const uint32_t payload_size = header.payload_size();
    if (!read_payload) {
        file.Seek(file.GetPos() + payload_size);
        return kOk;
    }
    if (!header.payload.SetCount(payload_size)) return kOutOfMemory;
    if (payload_size != 0) {
        if (const int32_t r = file.ReadBytes(header.payload.data(), payload_size); r != kOk) return r;
    }
    return kOk;
}

}  // namespace rmvb
