/*
 * Parses a RealAudio header record into a RealAudioLayout. After the magic and version checks come
 * the fields both versions share; version 5 then has its identifiers at fixed offsets, while
 * version 4 has length-prefixed texts that shift what follows. Each branch yields the offset of
 * the codec data length for a common last step. A record too short for its required fields gives
 * nullopt, but missing or overlong codec data does not.
 */
#include "host/realaudio_layout.h"

#include <cstddef>

namespace rmhost {

namespace {

// Big-endian reads at fixed offsets; the caller checks the record holds them.
uint16_t U16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(uint32_t{b[at]} << 8 | uint32_t{b[at + 1]});
}
uint32_t U32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
}
// The first byte becomes the lowest, the reverse of U32, so the bytes "RMVB" give 0x42564D52.
uint32_t MemoryOrder(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Version 4 keeps the interleaver and the codec as length-prefixed texts; an identifier
// is taken only when its text has exactly four characters.
struct Text {
    uint32_t id = 0;
    size_t end = 0;
};
std::optional<Text> ReadText(std::span<const uint8_t> b, size_t at) {
    if (at >= b.size()) return std::nullopt;
    const size_t length = b[at];
    // The check above keeps this subtraction from wrapping. With `at` 56 and a length of 4, the
    // record needs 61 bytes and `end` is 61.
    if (b.size() - at - 1 < length) return std::nullopt;
    return Text{length == 4 ? MemoryOrder(b, at + 1) : 0u, at + 1 + length};
}

constexpr size_t kVersion4Fixed = 56;  // through the channel count
constexpr size_t kVersion5Fixed = 74;  // through the codec FourCC and its padding

}  // namespace

std::optional<RealAudioLayout> ReadRealAudioLayout(std::span<const uint8_t> record) {
    static constexpr uint8_t kMagic[4] = {'.', 'r', 'a', 0xFD};
    if (record.size() < kVersion4Fixed) return std::nullopt;
    for (size_t i = 0; i < 4; ++i) {
        if (record[i] != kMagic[i]) return std::nullopt;
    }
    RealAudioLayout layout;
    layout.version = U16(record, 4);
    if (layout.version != 4 && layout.version != 5) return std::nullopt;
    layout.flavor = U16(record, 22);
    layout.coded_frame_size = U32(record, 24);
    layout.height = U16(record, 40);
    layout.frame_size = U16(record, 42);
    layout.sub_packet_size = U16(record, 44);

    size_t codec_data_length_at = 0;
    if (layout.version == 5) {
        if (record.size() < kVersion5Fixed) return std::nullopt;
        layout.sample_rate = U16(record, 54);
        layout.sample_size = U16(record, 58);
        layout.channels = U16(record, 60);
        layout.interleaver = MemoryOrder(record, 62);
        layout.codec = MemoryOrder(record, 66);
        codec_data_length_at = kVersion5Fixed;
    } else {
        layout.sample_rate = U16(record, 48);
        layout.sample_size = U16(record, 52);
        layout.channels = U16(record, 54);
        const std::optional<Text> interleaver = ReadText(record, kVersion4Fixed);
        if (!interleaver) return std::nullopt;
        const std::optional<Text> codec = ReadText(record, interleaver->end);
        if (!codec) return std::nullopt;
        layout.interleaver = interleaver->id;
        layout.codec = codec->id;
        // Three bytes lie between the codec text and the length field. With two four-character
        // texts the offsets run 56, 61, 66, and the length is at 69.
        codec_data_length_at = codec->end + 3;
    }
    // The codec data is optional: old records end before its length.
    if (record.size() >= codec_data_length_at + 4) {
        const uint32_t declared = U32(record, codec_data_length_at);
        const size_t start = codec_data_length_at + 4;
        // Comparing with the bytes left avoids adding an untested 32-bit length to an offset. In
        // version 5 the data starts at 78, so a 94-byte record accepts up to 16 bytes; a larger
        // value leaves both fields unset here.
        if (declared <= record.size() - start) {
            layout.codec_data_offset = static_cast<uint32_t>(start);
            layout.codec_data_size = declared;
        }
    }
    return layout;
}

}  // namespace rmhost
