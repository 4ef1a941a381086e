// The codec header records carried in a stream header's type-specific data.
// Bytes past the end of the data read as zero.
#ifndef RMVB_RM_CODEC_RECORDS_H
#define RMVB_RM_CODEC_RECORDS_H

#include <cstdint>

#include "io/byte_array.h"

namespace rmvb {

struct RealVideoFormat {
    uint32_t record_size = 0;
    uint32_t tag = 0;  // "VIDO", memory order
    uint32_t subtype = 0;  // codec FourCC, memory order
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bits_per_pixel = 0;
    uint32_t unknown18 = 0;
    uint32_t frame_rate = 0;  // 16.16 fixed point
    uint32_t unknown26 = 0;
    uint32_t unknown30 = 0;
};

RealVideoFormat ReadRealVideoFormat(const ByteArray& data);

struct RealAudioFormat {
    uint32_t record_start = 0;
    uint16_t header_version = 0;
    uint16_t frame_size = 0;
    uint16_t sample_rate = 0;
    uint16_t sample_size = 0;
    uint16_t channels = 0;
    uint32_t codec_fourcc = 0;  // upper-cased, memory order
    uint32_t stored_fourcc = 0;  // as the file has it ("dnet"), memory order
    uint64_t codec_data_offset = 0;  // from the start of the type-specific data

    bool supported() const { return header_version == 4 || header_version == 5; }
};

RealAudioFormat ReadRealAudioFormat(const ByteArray& data);

// The AAC decoder configuration carried in the codec data: N, then a kind byte, then
// N - 1 configuration bytes. Only a kind-2 record with N >= 1 yields a configuration;
// bytes running past the data are left out.
struct AacCodecData {
    bool has_config = false;
    uint64_t config_offset = 0;
    uint32_t config_size = 0;
};

AacCodecData ReadAacCodecData(const ByteArray& data, uint64_t codec_data_offset);

// ASCII upper-casing of a FourCC up to its first zero byte.
uint32_t UpperCaseFourCC(uint32_t fourcc);

}  // namespace rmvb

#endif
