/*
 * Turns the AudioSpecificConfig of an AAC stream into the ADTS header that goes before a raw
 * access unit. ParseAudioSpecificConfig reads the bit fields, AdtsFieldsFor maps them to what ADTS
 * can express, and MakeAdtsHeader packs the result with the payload size. The first two return
 * nullopt on failure and fill the error string if one is given. MakeAdtsHeader checks nothing and
 * masks its fields, so it relies on the ranges AdtsFieldsFor has enforced.
 */
#include "tools/rmdemux/adts.h"

#include <iterator>
#include <utility>

namespace rmdemux {

namespace {

// The position in the table is the sampling index, so the order must not change. Indexes 13 and 14
// have no entry.
constexpr uint32_t kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};

// Most-significant-bit-first reader that reports running out of bits.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool Read(uint32_t bits, uint32_t& value) {
        // position_ never passes the end, so the subtraction cannot wrap. A refused read leaves
        // both the position and value untouched.
        if (bits > uint64_t{bytes_.size()} * 8u - position_) return false;
        value = 0;
        for (uint32_t i = 0; i < bits; ++i, ++position_) {
            const uint8_t byte = bytes_[static_cast<size_t>(position_ / 8)];
            value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1u);
        }
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    uint64_t position_ = 0;
};

// Type 31 is an escape: six more bits follow and count from 32, so 31 then 4 gives type 36.
bool ReadObjectType(BitReader& bits, uint32_t& type) {
    if (!bits.Read(5, type)) return false;
    if (type != 31) return true;
    uint32_t extension = 0;
    if (!bits.Read(6, extension)) return false;
    type = 32 + extension;
    return true;
}

// Index 15 means a 24-bit rate follows in the stream. Indexes 13 and 14 succeed with rate 0;
// AdtsFieldsFor refuses them later.
bool ReadSampling(BitReader& bits, uint32_t& index, uint32_t& rate) {
    if (!bits.Read(4, index)) return false;
    if (index == 15) return bits.Read(24, rate);
    rate = index < std::size(kSampleRates) ? kSampleRates[index] : 0;
    return true;
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

}  // namespace

std::optional<AacConfig> ParseAudioSpecificConfig(std::span<const uint8_t> bytes, std::string* error) {
    BitReader bits(bytes);
    AacConfig config;
    // The calls must run in the order the fields are stored. Bytes 12 10 (hex) split into 00010,
    // 0100 and 0010: type 2, index 4 (44100 Hz), channel configuration 2.
    if (!ReadObjectType(bits, config.object_type) || !ReadSampling(bits, config.sampling_index, config.sample_rate) ||
        !bits.Read(4, config.channel_config)) {
        SetError(error, "the AudioSpecificConfig is too short (" + std::to_string(bytes.size()) + " bytes)");
        return std::nullopt;
    }
    // SBR (5) and PS (29) name the extension first; the core object type follows the
    // extension's rate. ADTS carries the core layer, SBR stays implicit.
    if (config.object_type == 5 || config.object_type == 29) {
        config.sbr = true;
        uint32_t index = 0;
        uint32_t rate = 0;
        // The extension's rate goes to locals and is dropped, while the core type replaces the 5
        // or 29 read before.
        if (!ReadSampling(bits, index, rate) || !ReadObjectType(bits, config.object_type)) {
            SetError(error, "the AudioSpecificConfig's SBR extension is cut short");
            return std::nullopt;
        }
    }
    return config;
}

std::optional<AdtsFields> AdtsFieldsFor(const AacConfig& config, std::string* error) {
    AdtsFields fields;
    if (config.object_type < 1 || config.object_type > 4) {
        SetError(error, "ADTS cannot carry AAC object type " + std::to_string(config.object_type));
        return std::nullopt;
    }
    fields.profile = config.object_type - 1;
    fields.sampling_index = config.sampling_index;
    if (fields.sampling_index == 15) {
        // An explicit rate that equals a table entry still gets an index, such as 4 for 44100.
        // Without a match the index stays 15 and is refused below.
        for (uint32_t i = 0; i < std::size(kSampleRates); ++i) {
            if (kSampleRates[i] == config.sample_rate) fields.sampling_index = i;
        }
    }
    if (fields.sampling_index >= std::size(kSampleRates)) {
        SetError(error, "ADTS cannot carry the sample rate " + std::to_string(config.sample_rate) + " Hz");
        return std::nullopt;
    }
    if (config.channel_config == 0 || config.channel_config > 7) {
        SetError(error, "ADTS cannot carry channel configuration " + std::to_string(config.channel_config));
        return std::nullopt;
    }
    fields.channel_config = config.channel_config;
    return fields;
}

AdtsHeader MakeAdtsHeader(const AdtsFields& fields, uint32_t payload_size) {
    // The length counts the header too and is split 2, 8 and 3 bits over h[3] to h[5]. A payload
    // of 1000 gives 1007: 0, 0x7D and 7.
    const uint32_t length = payload_size + 7;
    AdtsHeader h{};
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>(((fields.profile & 3u) << 6) | ((fields.sampling_index & 15u) << 2) |
                                ((fields.channel_config >> 2) & 1u));
    h[3] = static_cast<uint8_t>(((fields.channel_config & 3u) << 6) | ((length >> 11) & 3u));
    h[4] = static_cast<uint8_t>((length >> 3) & 0xFFu);
    h[5] = static_cast<uint8_t>(((length & 7u) << 5) | 0x1Fu);  // buffer fullness 0x7FF: variable rate
    h[6] = 0xFC;  // one raw data block
    return h;
}

}  // namespace rmdemux
