#include "rm/media_packet.h"

#include "io/byte_order.h"
#include "io/results.h"
#include "rm/realmedia_file.h"

namespace rmvb {

namespace {}  // namespace

void DecodeAfterVersion(const uint8_t* p, MediaPacketHeader& header) {
    header.length = LoadBE16(p);
    header.stream_number = LoadBE16(p + 2);
    header.timestamp = LoadBE32(p + 4);
    header.packet_group = p[8];
    header.flags = p[9];
}

void CopyHeaderFields(const MediaPacketHeader& from, MediaPacketHeader& to) {
    to.length = from.length;
    to.stream_number = from.stream_number;
    to.timestamp = from.timestamp;
    to.packet_group = from.packet_group;
    to.flags = from.flags;
}

Status ReadMediaPacketHeader(CRealMediaFile& file, MediaPacketHeader& header) {
    header.length = 0;
    header.stream_number = 0xFFFF;
    header.timestamp = 0;
    header.packet_group = 0;
    header.flags = 0;

    // Bytes the window holds are decoded in one step, with the outcome of the field reads
    // below (which make no host call either while the window holds them): mostly the whole
    // header, else, once the version has been read (and the window refilled), the rest.
    if (const uint8_t* p = file.ReadFromWindow(kPacketHeaderSize)) {
        if (LoadBE16(p) > 1) {
            file.Seek(file.GetPos() - (kPacketHeaderSize - 2));  // only the version was read
            return Status::kFormatError;
        }
        DecodeAfterVersion(p + 2, header);
        return Status::kOk;
    }

    uint16_t version = 0;
    if (const Status r = file.ReadBE16(version); r != Status::kOk) return r;
    if (version > 1) return Status::kFormatError;
    if (const uint8_t* p = file.ReadFromWindow(kPacketHeaderSize - 2)) {
        DecodeAfterVersion(p, header);
        return Status::kOk;
    }
    if (const Status r = file.ReadBE16(header.length); r != Status::kOk) return r;
    if (const Status r = file.ReadBE16(header.stream_number); r != Status::kOk) return r;
    if (const Status r = file.ReadBE32(header.timestamp); r != Status::kOk) return r;
    if (const Status r = file.ReadU8(header.packet_group); r != Status::kOk) return r;
    uint8_t flags = 0;
    const Status r = file.ReadU8(flags);
    if (r == Status::kOk) header.flags = flags;
    return r;
}

Status ReadMediaPacket(CRealMediaFile& file, MediaPacketHeader& header, bool read_payload) {
    if (const Status r = ReadMediaPacketHeader(file, header); r != Status::kOk) return r;
    const uint32_t payload_size = header.payload_size();
    if (!read_payload) {
        file.Seek(file.GetPos() + payload_size);
        return Status::kOk;
    }
    if (const Status r = AllocationResult([&] { header.payload.SetCount(payload_size); }); r != Status::kOk) return r;
    if (payload_size != 0) {
        if (const Status r = file.ReadBytes(header.payload.data(), payload_size); r != Status::kOk) return r;
    }
    return Status::kOk;
}

}  // namespace rmvb
