// ADTS framing of raw AAC access units, from the stream's AudioSpecificConfig.
#ifndef RMDEMUX_ADTS_H
#define RMDEMUX_ADTS_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rmdemux {

struct AacConfig {
    uint32_t object_type = 0;  // of the core AAC layer (SBR signalling stripped)
    uint32_t sampling_index = 0;  // of the core layer; 15 when only the explicit rate is known
    uint32_t sample_rate = 0;  // of the core layer
    uint32_t channel_config = 0;
    bool sbr = false;  // explicit SBR/PS signalling was present
};

// Reads an AudioSpecificConfig. Returns nullopt and a reason when the bytes are too short.
std::optional<AacConfig> ParseAudioSpecificConfig(std::span<const uint8_t> bytes, std::string* error);

using AdtsHeader = std::array<uint8_t, 7>;

// The ADTS fields an AudioSpecificConfig maps to; nullopt and a reason when ADTS cannot
// carry the configuration (object type above 4, a rate without a table index, channel
// configuration 0 or above 7).
struct AdtsFields {
    uint32_t profile = 0;
    uint32_t sampling_index = 0;
    uint32_t channel_config = 0;
};
std::optional<AdtsFields> AdtsFieldsFor(const AacConfig& config, std::string* error);

// Largest access unit one ADTS frame can hold (13-bit frame length, 7-byte header).
constexpr uint32_t kMaxAdtsPayload = 0x1FFF - 7;

// The 7-byte header (no CRC) of a frame carrying `payload_size` bytes;
// payload_size must not exceed kMaxAdtsPayload.
AdtsHeader MakeAdtsHeader(const AdtsFields& fields, uint32_t payload_size);

}  // namespace rmdemux

#endif
