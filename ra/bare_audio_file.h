// A bare RealAudio file: ".ra" 0xFD, a version, a header, then one stream's data. Version 3
// (14.4) has a short header of its own; versions 4 and 5 carry the RealAudioFormat record
// that a RealMedia stream header holds. The data is cut into units of `frame_size` bytes,
// `sub_packet_h` of which make one interleaved super-block.
#ifndef RMVB_RA_BARE_AUDIO_FILE_H
#define RMVB_RA_BARE_AUDIO_FILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_source.h"

namespace rmvb {

// The header is at most this long; longer declared headers are refused rather than read.
constexpr int64_t kMaxBareAudioHeader = 64 << 10;

struct BareAudioFile {
    uint16_t version = 0;  // 3, 4 or 5
    uint32_t stored_fourcc = 0;  // the codec as the file names it ("lpcJ", "dnet", "cook"), memory order
    uint32_t codec_fourcc = 0;  // upper-cased
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t sample_size = 0;  // bits
    uint16_t flavor = 0;
    uint16_t sub_packet_h = 0;  // units in a super-block
    uint16_t frame_size = 0;  // bytes in a unit
    uint16_t sub_packet_size = 0;
    uint32_t bytes_per_minute = 0;  // the stream's byte rate, which times the units
    std::string title;  // bytes as stored
    std::string author;
    std::string copyright;
    std::string comment;
    std::vector<uint8_t> header;  // from the signature to the data
    int64_t data_offset = 0;
    std::optional<int64_t> declared_data_size;  // version 3 declares it
    int64_t data_size = 0;  // the declared data that the file holds
    int64_t file_size = 0;

    int64_t block_size() const { return int64_t{sub_packet_h} * frame_size; }
    // Whole super-blocks of the data; a cut one at the end is not read.
    int64_t block_count() const { return block_size() > 0 ? data_size / block_size() : 0; }
    int64_t unit_count() const { return block_count() * sub_packet_h; }
    int64_t UnitOffset(int64_t unit) const { return data_offset + unit * frame_size; }
    // The unit's time in 100 ns: the start of its super-block on the byte rate.
    int64_t UnitTime(int64_t unit) const;
    // The data's duration in seconds, from the whole super-blocks.
    double duration() const;
    // The first unit of the super-block at or before `time` (100 ns).
    int64_t UnitAtOrBefore(int64_t time) const;
};

// True when `head` (the file's first bytes) starts with the bare RealAudio signature.
bool HasBareAudioSignature(const uint8_t* head, int64_t size);

// Reads the header of the file behind `source`. Returns null on success, else why the file
// cannot be read (every read stays within the file).
const char* ReadBareAudioFile(CByteSource& source, BareAudioFile& file);

}  // namespace rmvb

#endif
