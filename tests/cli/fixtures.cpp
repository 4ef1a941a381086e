/*
 * Builds small RealMedia files in memory and takes apart byte streams that tests want to inspect.
 * The builders turn their input into keyframe packets of stream 0, then pass them to RmWriter
 * chunk by chunk in file order, with packet sizes and counts taken from the packets themselves.
 * The two parsers hop from header to header by the length each one declares. No function keeps
 * state between calls.
 */
#include "tests/cli/fixtures.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace rmcli {

using rmtest::Bytes;

namespace {

constexpr const char* kAudioMime = "audio/x-pn-realaudio";

Bytes SingleStreamFile(const Bytes& type_specific, std::vector<rmtest::Packet> packets, uint32_t duration_ms) {
    uint32_t largest = 0;
    // The 12 bytes are the packet header, so a 600-byte payload makes a 612-byte packet. Without
    // packets the maximum stays 0.
    for (const auto& p : packets) largest = std::max<uint32_t>(largest, static_cast<uint32_t>(p.payload.size() + 12));
    rmtest::RmWriter w;
    w.Rmf({.header_count = 3})
        .Prop({.max_packet_size = largest,
               .num_packets = static_cast<uint32_t>(packets.size()),
               .duration = duration_ms,
               .num_streams = 1})
        .Mdpr({.stream = 0,
               .max_packet_size = largest,
               .duration = duration_ms,
               .name = "audio",
               .mime = kAudioMime,
               .type_specific = type_specific})
        .Data(packets);
    return w.Buffer();
}

}  // namespace

// The codec header is the same whatever the payloads hold, so their sizes need not match its frame
// size of 600. Three payloads get times 0, 20 and 40 ms and a duration of 60 ms.
Bytes StoredAudioFile(const std::vector<Bytes>& payloads) {
    std::vector<rmtest::Packet> packets;
    for (size_t i = 0; i < payloads.size(); ++i) {
        packets.push_back({.stream = 0,
                           .time_ms = static_cast<uint32_t>(20 * i),
                           .flags = rmtest::kKeyframe,
                           .payload = payloads[i]});
    }
    const Bytes header = rmtest::RealAudioV4(
        {.fourcc = "cook", .sample_rate = 44100, .channels = 2, .frame_size = 600, .coded_frame_size = 600});
    return SingleStreamFile(header, packets, static_cast<uint32_t>(20 * payloads.size()));
}

// Units are grouped in order and the last packet takes what remains: 10 units at 4 per packet give
// 4, 4 and 2. per_packet must be at least 1, since the loop advances by it.
Bytes AacFile(const AacFixture& f) {
    std::vector<rmtest::Packet> packets;
    for (size_t first = 0; first < f.units.size(); first += f.per_packet) {
        const size_t end = std::min(f.units.size(), first + f.per_packet);
        const std::vector<Bytes> group(f.units.begin() + static_cast<std::ptrdiff_t>(first),
                                       f.units.begin() + static_cast<std::ptrdiff_t>(end));
        // A unit counts as 1024 samples. Multiplying the unit index before dividing keeps rounding
        // from adding up over packets: unit 4 at 44100 Hz gives 4096000 / 44100, cut to 92 ms.
        const auto time_ms = static_cast<uint32_t>(first * 1024u * 1000u / f.sample_rate);
        packets.push_back(
            {.stream = 0, .time_ms = time_ms, .flags = rmtest::kKeyframe, .payload = rmtest::AacPayload(group)});
    }
    // "vbrf": AAC packets carry a table of unit sizes, as real files mark them.
    const Bytes header = rmtest::RealAudioV5({.fourcc = "raac",
                                              .sample_rate = f.sample_rate,
                                              .channels = f.channels,
                                              .interleaver = "vbrf",
                                              .codec_data = f.with_config ? rmtest::AacCodecData(f.config) : Bytes{}});
    return SingleStreamFile(header, packets, static_cast<uint32_t>(f.units.size() * 1024u * 1000u / f.sample_rate));
}

Bytes VideoFile(const char* fourcc, uint16_t width, uint16_t height, const std::vector<Bytes>& frames) {
    std::vector<rmtest::Packet> packets;
    for (size_t i = 0; i < frames.size(); ++i) {
        packets.push_back({.stream = 0,
                           .time_ms = static_cast<uint32_t>(40 * i),
                           .flags = rmtest::kKeyframe,
                           .payload = rmtest::RvWholeFrame(frames[i])});
    }
    uint32_t largest = 0;
    for (const auto& p : packets) largest = std::max<uint32_t>(largest, static_cast<uint32_t>(p.payload.size() + 12));
    rmtest::RmWriter w;
    w.Rmf({.header_count = 3})
        .Prop({.max_packet_size = largest,
               .num_packets = static_cast<uint32_t>(packets.size()),
               .duration = static_cast<uint32_t>(40 * frames.size()),
               .num_streams = 1})
        .Mdpr({.stream = 0,
               .max_packet_size = largest,
               .duration = static_cast<uint32_t>(40 * frames.size()),
               .name = "video",
               .mime = "video/x-pn-realvideo",
               .type_specific = rmtest::RealVideoHeader({.fourcc = fourcc, .width = width, .height = height})})
        .Data(packets);
    return w.Buffer();
}

// On a malformed frame this returns early with ok still false, while the units split so far stay
// in the result. Callers must check ok before relying on them.
AdtsStream SplitAdts(const std::vector<uint8_t>& b) {
    AdtsStream stream;
    size_t pos = 0;
    while (pos + 7 <= b.size()) {
        // The mask checks the 12 sync bits and the two layer bits, which must be zero, and lets
        // the MPEG version and CRC bits vary, so 0xF1 and 0xF9 both pass.
        if (b[pos] != 0xFF || (b[pos + 1] & 0xF6) != 0xF0) return stream;
        const bool crc = (b[pos + 1] & 1) == 0;
        // The 13-bit length spans three bytes and includes the header: 0x80, 0x2E, 0x7F give 0 +
        // 368 + 3 = 371.
        const size_t length = (size_t{b[pos + 3] & 3u} << 11) | (size_t{b[pos + 4]} << 3) | (b[pos + 5] >> 5);
        const size_t header = crc ? 9 : 7;
        // Nonzero low bits mean several raw blocks in one frame, which could not be stored as a
        // single unit.
        if ((b[pos + 6] & 3) != 0 || length < header || pos + length > b.size()) return stream;
        if (stream.units.empty()) {
            stream.profile = b[pos + 2] >> 6;
            stream.sampling_index = (b[pos + 2] >> 2) & 15;
            stream.channel_config = ((b[pos + 2] & 1u) << 2) | (b[pos + 3] >> 6);
        }
        stream.units.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(pos + header),
                                  b.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    // One to six leftover bytes end the loop with pos short of the size, so they fail here, as
    // does empty input.
    stream.ok = pos == b.size() && !stream.units.empty();
    return stream;
}

size_t PacketOffset(const std::vector<uint8_t>& file, size_t index) {
    // Chunks: id, u32 size, u16 version. DATA's header is 18 bytes.
    size_t pos = 0;
    for (;;) {
        if (pos + 10 > file.size()) throw std::runtime_error("no DATA chunk");
        const uint32_t size = (uint32_t{file[pos + 4]} << 24) | (uint32_t{file[pos + 5]} << 16) |
                              (uint32_t{file[pos + 6]} << 8) | file[pos + 7];
        if (file[pos] == 'D' && file[pos + 1] == 'A' && file[pos + 2] == 'T' && file[pos + 3] == 'A') break;
        // The size counts the chunk's own 10-byte header; a smaller one, such as 0, could keep the
        // walk from advancing.
        if (size < 10) throw std::runtime_error("bad chunk size");
        pos += size;
    }
    pos += 18;
    // Each packet's length field covers header and payload, so adding it lands on the next header.
    // Index 0 returns the spot right behind the DATA header.
    for (size_t i = 0; i < index; ++i) {
        if (pos + 4 > file.size()) throw std::runtime_error("packet index past the data");
        pos += (size_t{file[pos + 2]} << 8) | file[pos + 3];
    }
    return pos;
}

// Fields are packed without gaps and the last byte is filled with zero bits: {5,2}, {4,4}, {4,2}
// give 0x12 0x10. A width may be at most 32, and a width of 0 writes nothing.
Bytes Bits(const std::vector<std::pair<uint32_t, uint32_t>>& fields) {
    Bytes out;
    uint32_t used = 0;  // bits used in out.back()
    for (const auto& [bits, value] : fields) {
        for (uint32_t i = bits; i-- > 0;) {
            if (used == 0) out.push_back(0);
            out.back() = static_cast<uint8_t>(out.back() | (((value >> i) & 1u) << (7 - used)));
            used = (used + 1) % 8;
        }
    }
    return out;
}

}  // namespace rmcli
