// The super-block geometry and decoder data of a RealAudio stream, decoded from its codec
// data bytes (the ".ra" 0xFD record of version 4 or 5 that the plug-in hands out as a
// stream's extra data). Hosts need it to put the stored, interleaved packets into the
// order decoders take, or to keep whole super-blocks together.
#ifndef RMHOST_REALAUDIO_LAYOUT_H
#define RMHOST_REALAUDIO_LAYOUT_H

#include <cstdint>
#include <optional>
#include <span>

#include "rm/fourcc.h"

namespace rmhost {

// Interleaver identifiers, memory order of their four characters.
constexpr uint32_t kInterleaverGenr = rmvb::FourCC("genr");
constexpr uint32_t kInterleaverInt4 = rmvb::FourCC("Int4");
constexpr uint32_t kInterleaverInt0 = rmvb::FourCC("Int0");
constexpr uint32_t kInterleaverSipr = rmvb::FourCC("sipr");
constexpr uint32_t kInterleaverVbrf = rmvb::FourCC("vbrf");
constexpr uint32_t kInterleaverVbrs = rmvb::FourCC("vbrs");

struct RealAudioLayout {
    uint16_t version = 0;  // 4 or 5
    uint16_t flavor = 0;
    uint32_t coded_frame_size = 0;
    uint16_t height = 0;  // packets per super-block
    uint16_t frame_size = 0;  // bytes per packet
    uint16_t sub_packet_size = 0;
    uint16_t sample_rate = 0;
    uint16_t sample_size = 0;  // bits
    uint16_t channels = 0;
    uint32_t interleaver = 0;  // memory order; 0 when the record names none
    uint32_t codec = 0;  // memory order, as stored ("cook", "dnet")
    // The codec's own initialisation bytes within the record (what decoders take as their
    // extra data); empty when the record has none or declares more than it holds.
    uint32_t codec_data_offset = 0;
    uint32_t codec_data_size = 0;
};

// Null when the bytes are not a version 4 or 5 record or end before its fixed fields.
std::optional<RealAudioLayout> ReadRealAudioLayout(std::span<const uint8_t> record);

}  // namespace rmhost

#endif
