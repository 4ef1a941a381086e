// RealMedia files made for the command-line tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/rm_writer.h"

namespace rmcli {

// One RealAudio stream (number 0) with codec "cook", passed through by the plug-in:
// `payloads` become one packet each, 20 ms apart.
rmtest::Bytes StoredAudioFile(const std::vector<rmtest::Bytes>& payloads);

// One AAC stream (number 0, "raac") whose codec data carries `config` (none when
// `with_config` is false), the units `per_packet` to a packet.
struct AacFixture {
    rmtest::Bytes config;
    bool with_config = true;
    uint16_t sample_rate = 44100;
    uint16_t channels = 2;
    std::vector<rmtest::Bytes> units;
    size_t per_packet = 4;
};
rmtest::Bytes AacFile(const AacFixture& fixture);

// One RealVideo stream (number 0) declared `width` x `height`, whose frames are whole
// keyframes 40 ms apart.
rmtest::Bytes VideoFile(const char* fourcc, uint16_t width, uint16_t height, const std::vector<rmtest::Bytes>& frames);

// Raw AAC units of an ADTS stream and the fields of its first header.
struct AdtsStream {
    std::vector<rmtest::Bytes> units;
    uint32_t profile = 0;
    uint32_t sampling_index = 0;
    uint32_t channel_config = 0;
    bool ok = false;
};
AdtsStream SplitAdts(const std::vector<uint8_t>& bytes);

// File offset of the header of media packet `index` (0-based) of the first DATA chunk.
size_t PacketOffset(const std::vector<uint8_t>& file, size_t index);

// Most-significant-bit-first writer for hand-made AudioSpecificConfigs.
rmtest::Bytes Bits(const std::vector<std::pair<uint32_t, uint32_t>>& fields);  // {bits, value}

}  // namespace rmcli
