/*
 * Walks the chunks of a RealMedia file in one forward pass and collects their positions, the first
 * video stream and its keyframes. The stream number comes from an MDPR chunk, so keyframes are
 * recorded only in DATA chunks that follow it. The walk ends at the first chunk header that does
 * not fit and returns what it has gathered so far.
 */
#include "bench/rm_scan.h"

#include <algorithm>
#include <string_view>

namespace bench {
namespace {

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Packs the text in the byte order Be32 reads, so "PROP" is 0x50524F50.
constexpr uint32_t Id(const char (&text)[5]) {
    return (uint32_t{static_cast<uint8_t>(text[0])} << 24) | (uint32_t{static_cast<uint8_t>(text[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(text[2])} << 8) | uint32_t{static_cast<uint8_t>(text[3])};
}

// Stream number of an MDPR body when its MIME type is RealVideo's.
std::optional<uint16_t> VideoStreamOf(std::span<const uint8_t> body) {
    // Byte 30 holds the length of the first of two length-prefixed strings. With a name of 12
    // bytes the MIME length is at 43 and its text at 44, so the 20-character type needs a body of
    // 64 bytes.
    if (body.size() < 31) return std::nullopt;
    const uint16_t number = Be16(body.data());
    size_t p = 30;
    const size_t name_length = body[p];
    p += 1 + name_length;
    if (p >= body.size()) return std::nullopt;
    const size_t mime_length = body[p];
    ++p;
    if (p + mime_length > body.size()) return std::nullopt;
    const std::string_view mime(reinterpret_cast<const char*>(body.data() + p), mime_length);
    if (mime != "video/x-pn-realvideo") return std::nullopt;
    return number;
}

}  // namespace

std::optional<FileLayout> ScanLayout(std::span<const uint8_t> file) {
    if (file.size() < 10 || Be32(file.data()) != Id(".RMF")) return std::nullopt;
    FileLayout layout;
    // 64 bits wide, so adding a 32-bit chunk size cannot wrap.
    uint64_t at = 0;
    while (at + 10 <= file.size()) {
        const uint8_t* chunk = file.data() + at;
        const uint32_t id = Be32(chunk);
        // Counts the 10-byte header too; a size of 0 would keep the walk on the same chunk
        // forever.
        const uint32_t size = Be32(chunk + 4);
        // FFmpeg declares its DATA chunk 10 bytes longer than it is: a DATA chunk is taken
        // up to the end of the file.
        if (size < 10 || (at + size > file.size() && id != Id("DATA"))) break;
        // Only a DATA chunk can reach past the file here, and it is cut to the bytes present.
        const uint64_t end = std::min<uint64_t>(at + size, file.size());
        const std::span<const uint8_t> body = file.subspan(at + 10, end - at - 10);
        if (id == Id("PROP")) layout.prop_offset = static_cast<int64_t>(at);
        if (id == Id("INDX")) layout.has_index = true;
        if (id == Id("MDPR") && layout.video_stream < 0) {
            if (const auto video = VideoStreamOf(body)) layout.video_stream = *video;
        }
        if (id == Id("DATA") && body.size() >= 8) {
            if (layout.data_starts++ == 0) layout.data_start = static_cast<int64_t>(at);
            const uint32_t count = Be32(body.data());
            // Packets start after the 10-byte chunk header and 8 more bytes.
            uint64_t p = at + 18;
            for (uint32_t i = 0; i < count && p + 12 <= end; ++i) {
                const uint8_t* packet = file.data() + p;
                const uint16_t length = Be16(packet + 2);
                const uint16_t stream = Be16(packet + 4);
                const uint32_t time = Be32(packet + 6);
                const bool key = (packet[11] & 0x02) != 0;
                // Packets in a row with the same time give one record, for the first: times 0, 0,
                // 4000, 4000 give two.
                if (key && int32_t{stream} == layout.video_stream &&
                    (layout.keyframes.empty() || layout.keyframes.back().time_ms != time)) {
                    layout.keyframes.push_back(
                        KeyframeRecord{time, static_cast<uint32_t>(p), static_cast<uint32_t>(layout.packets)});
                }
                ++layout.packets;
                // The length includes the 12-byte packet header, so a smaller one cannot lead to a
                // next packet. This packet has already been counted.
                if (length < 12) break;
                p += length;
            }
        }
        at += size;
    }
    return layout;
}

}  // namespace bench
