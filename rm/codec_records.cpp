/*
 * Decodes the video, audio and AAC records held in a stream header's type-specific data. The
 * readers take fields at fixed or computed offsets and return a plain struct by value. None of
 * them reports an error: a truncated record gives zero fields, so a caller has to test the result,
 * for instance with supported() or has_config.
 */
#include "rm/codec_records.h"

#include <algorithm>

#include "io/byte_order.h"
#include "rm/fourcc.h"

namespace rmvb {

namespace {

// Offsets are 64-bit so that a 32-bit record start plus lengths taken from the data cannot wrap
// and pass the bounds test.
uint8_t ByteAt(const ByteArray& data, uint64_t offset) {
    return offset < data.count() ? data.data()[offset] : uint8_t{0};
}

uint16_t BE16At(const ByteArray& data, uint64_t offset) {
    const uint8_t bytes[2] = {ByteAt(data, offset), ByteAt(data, offset + 1)};
    return LoadBE16(bytes);
}

uint32_t BE32At(const ByteArray& data, uint64_t offset) {
    const uint8_t bytes[4] = {ByteAt(data, offset), ByteAt(data, offset + 1), ByteAt(data, offset + 2),
                              ByteAt(data, offset + 3)};
    return LoadBE32(bytes);
}

uint32_t FourCCAt(const ByteArray& data, uint64_t offset) {
    return PackFourCC(ByteAt(data, offset), ByteAt(data, offset + 1), ByteAt(data, offset + 2),
                      ByteAt(data, offset + 3));
}

}  // namespace

RealVideoFormat ReadRealVideoFormat(const ByteArray& data) {
    RealVideoFormat f;
    // The size is only stored; it does not limit the reads below, which cover 34 bytes.
    f.record_size = BE32At(data, 0);
    f.tag = FourCCAt(data, 4);
    f.subtype = FourCCAt(data, 8);
    f.width = BE16At(data, 12);
    f.height = BE16At(data, 14);
    f.bits_per_pixel = BE16At(data, 16);
    f.unknown18 = BE32At(data, 18);
    f.frame_rate = BE32At(data, 22);
    f.unknown26 = BE32At(data, 26);
    f.unknown30 = BE32At(data, 30);
    return f;
}

uint32_t UpperCaseFourCC(uint32_t fourcc) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t c = static_cast<uint8_t>(fourcc >> (8 * i));
        if (c == 0) {
            // The zero byte and whatever follows it are copied unchanged: 'a', 'b', 0, 'c' becomes
            // 'A', 'B', 0, 'c'.
            out |= (fourcc >> (8 * i)) << (8 * i);
            break;
        }
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        out |= uint32_t{c} << (8 * i);
    }
    return out;
}

RealAudioFormat ReadRealAudioFormat(const ByteArray& data) {
    RealAudioFormat f;
    const uint32_t n = data.count();
    // Shorter data than a signature is read from its start (fields past the end are zero).
    uint32_t start = n >= 4 ? n - 4 : 0;
    // Without a match, start stays within the last four bytes, so the version at s + 16 lies past
    // the end, reads as zero and leaves the format unsupported.
    for (uint32_t i = 0; i + 5 <= n; ++i) {
        if (data.data()[i] == '.' && data.data()[i + 1] == 'r' && data.data()[i + 2] == 'a') {
            start = i;
            break;
        }
    }
    const uint64_t s = start;
    f.record_start = start;
    f.header_version = BE16At(data, s + 16);
    f.frame_size = BE16At(data, s + 42);
    uint32_t fourcc = 0;
    if (f.header_version == 4) {
        f.sample_rate = BE16At(data, s + 48);
        f.sample_size = BE16At(data, s + 52);
        f.channels = BE16At(data, s + 54);
        // Two length-prefixed strings make the later offsets vary. With l1 = 4 and l2 = 4, the
        // second length is at s + 61, the FourCC at s + 62 and the codec data at s + 69.
        const uint64_t l1 = ByteAt(data, s + 56);
        const uint64_t l2 = ByteAt(data, s + 57 + l1);
        if (l2 == 4) fourcc = FourCCAt(data, s + 58 + l1);
        f.codec_data_offset = s + 61 + l1 + l2;
    } else if (f.header_version == 5) {
        f.sample_rate = BE16At(data, s + 54);
        f.sample_size = BE16At(data, s + 58);
        f.channels = BE16At(data, s + 60);
        fourcc = FourCCAt(data, s + 66);
        f.codec_data_offset = s + 74;
    }
    f.stored_fourcc = fourcc;
    f.codec_fourcc = UpperCaseFourCC(fourcc);
    return f;
}

AacCodecData ReadAacCodecData(const ByteArray& data, uint64_t codec_data_offset) {
    AacCodecData aac;
    const uint32_t n = BE32At(data, codec_data_offset);
    const uint64_t kind_offset = codec_data_offset + 4;
    // Rejecting n == 0 also keeps n - 1 below from wrapping.
    if (n == 0 || kind_offset >= data.count() || ByteAt(data, kind_offset) != 2) return aac;
    aac.has_config = true;
    aac.config_offset = kind_offset + 1;
    const uint64_t present = data.count() > aac.config_offset ? data.count() - aac.config_offset : 0;
    // With n = 3 and two bytes present the size is 2; with one present it is 1. It can be 0
    // although has_config is true.
    aac.config_size = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{n} - 1, present));
    return aac;
}

}  // namespace rmvb
