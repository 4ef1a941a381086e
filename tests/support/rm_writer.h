// Builds RealMedia files in memory, chunk by chunk, for test fixtures.
//
//   rmtest::RmWriter w;
//   w.Rmf().Prop({.duration = 2000, .num_streams = 1})
//    .Mdpr({.stream = 0, .mime = "video/x-pn-realvideo",
//           .type_specific = rmtest::RealVideoHeader({.fourcc = "RV40", .width = 320, .height = 240})})
//    .Data({{.stream = 0, .time_ms = 0, .flags = rmtest::kKeyframe,
//            .payload = rmtest::RvWholeFrame(rmtest::Seq(40))}});
//   w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
//   w.WriteFile(path);
//
// All integers are written big-endian. Every chunk call takes an optional ChunkOpts to
// declare a wrong size or a non-zero object version. Values that cannot be represented
// in their field (a string longer than its length prefix allows, a default packet length
// above 0xFFFF, a chunk id that is not four bytes) throw std::invalid_argument; override
// the field explicitly to write such a value on purpose.
//
// Every field of the option structs has a default, so a designated initializer names
// only the fields a fixture cares about (in declaration order, which is file order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rmtest {

using Bytes = std::vector<uint8_t>;

// Packet flag bit marking a keyframe.
inline constexpr uint8_t kKeyframe = 0x02;

// The four signature bytes of a RealAudio header, usable as a chunk id.
inline constexpr std::string_view kRealAudioId{".ra\xFD", 4};

// ---- Byte helpers -------------------------------------------------------------------

Bytes Be16(uint16_t value);
Bytes Be32(uint32_t value);
Bytes Text(std::string_view text);  // the characters, no terminator
Bytes Fill(std::size_t count, uint8_t value);
Bytes Seq(std::size_t count, uint8_t first = 0);  // first, first+1, ... (wrapping)
Bytes Cat(std::initializer_list<Bytes> parts);

// ---- Chunks and packets --------------------------------------------------------------

struct ChunkOpts {
    std::optional<uint32_t> size{};  // declared size; default: 10 + body size
    uint16_t version = 0;  // object version
};

struct FileHeader {  // ".RMF"
    uint32_t file_version = 0;
    uint32_t header_count = 0;
    bool short_count = false;  // write header_count as u16 (16-byte chunk); low 16 bits kept
};

struct Properties {  // "PROP"
    uint32_t max_bit_rate = 0;
    uint32_t avg_bit_rate = 0;
    uint32_t max_packet_size = 0;
    uint32_t avg_packet_size = 0;
    uint32_t num_packets = 0;
    uint32_t duration = 0;  // ms
    uint32_t preroll = 0;  // ms
    uint32_t index_offset = 0;
    uint32_t data_offset = 0;
    uint16_t num_streams = 0;
    uint16_t flags = 0;
};

struct Content {  // "CONT": each string gets a u16 length prefix
    std::string title{};
    std::string author{};
    std::string rights{};
    std::string comment{};
};

struct MediaProperties {  // "MDPR"
    uint16_t stream = 0;
    uint32_t max_bit_rate = 0;
    uint32_t avg_bit_rate = 0;
    uint32_t max_packet_size = 0;
    uint32_t avg_packet_size = 0;
    uint32_t start_time = 0;  // ms
    uint32_t preroll = 0;  // ms
    uint32_t duration = 0;  // ms
    std::string name{};  // u8 length prefix
    std::string mime{};  // u8 length prefix
    Bytes type_specific{};  // u32 length prefix
    std::optional<uint32_t> type_specific_len{};  // declared length; default: its size
};

struct Packet {
    uint16_t version = 0;  // 0 or 1 in valid files
    std::optional<uint16_t> length{};  // whole packet; default: 12 + payload size
    uint16_t stream = 0;
    uint32_t time_ms = 0;
    uint8_t group = 0;
    uint8_t flags = 0;  // kKeyframe
    Bytes payload{};
};

struct DataOpts {  // "DATA" header fields
    std::optional<uint32_t> num_packets{};  // default: number of packets given
    uint32_t next_data_header = 0;
};

struct IndexRecord {
    uint16_t version = 0;
    // Written only when version is 0.
    uint32_t time_ms = 0;
    uint32_t offset = 0;  // file offset of the packet header
    uint32_t packet_count = 0;
    Bytes trailer{};  // written verbatim after the record
};

struct Index {  // "INDX"
    std::optional<uint32_t> num_indices{};  // default: number of records
    uint16_t stream = 0;
    uint32_t next_index_header = 0;
    std::vector<IndexRecord> records{};
};

// A packet as placed by RmWriter::Data.
struct WrittenPacket {
    uint32_t offset;  // file offset of the packet header
    uint16_t stream;
    uint32_t time_ms;
    uint8_t flags;
};

// The bytes of one chunk or one media packet, outside any writer.
Bytes ChunkBytes(std::string_view id, const Bytes& body, ChunkOpts opts = {});
Bytes PacketBytes(const Packet& packet);

class RmWriter {
public:
    RmWriter& Rmf(const FileHeader& header = {}, ChunkOpts opts = {});
    RmWriter& Prop(const Properties& props = {}, ChunkOpts opts = {});
    RmWriter& Cont(const Content& content = {}, ChunkOpts opts = {});
    RmWriter& Mdpr(const MediaProperties& media, ChunkOpts opts = {});
    RmWriter& Data(const std::vector<Packet>& packets, DataOpts data = {}, ChunkOpts opts = {});
    RmWriter& Indx(const Index& index, ChunkOpts opts = {});
    RmWriter& Sub(const Bytes& body, ChunkOpts opts = {});  // body from SubEntry()s
    // Any chunk: four-byte id, the given version (opts.version) and body.
    RmWriter& Chunk(std::string_view id, const Bytes& body, ChunkOpts opts = {});
    // Bytes appended verbatim.
    RmWriter& Append(const Bytes& bytes);
    // Cuts the file to its first `size` bytes (e.g. to end it inside a chunk).
    RmWriter& Truncate(std::size_t size);

    // Overwrites index_offset and data_offset of the last PROP chunk written, for
    // values known only once the later chunks are in place.
    RmWriter& SetPropOffsets(uint32_t index_offset, uint32_t data_offset);

    // Current file size, which is the offset of the next chunk.
    uint32_t Pos() const;
    // Offset of the nth (from 0) chunk with this id; throws std::out_of_range if absent.
    uint32_t OffsetOf(std::string_view id, std::size_t nth = 0) const;
    // Every packet written through Data(), in file order.
    const std::vector<WrittenPacket>& Packets() const { return packets_; }
    // Version-0 index records for every keyframe packet of `stream` written so far;
    // packet_count is the packet's ordinal among all packets of the file.
    std::vector<IndexRecord> KeyframeRecords(uint16_t stream) const;

    const Bytes& Buffer() const { return out_; }
    // Writes the file; throws std::runtime_error on failure.
    void WriteFile(const std::filesystem::path& path) const;

private:
    struct WrittenChunk {
        std::string id;
        std::size_t offset;
    };

    Bytes out_;
    std::vector<WrittenChunk> chunks_;
    std::vector<WrittenPacket> packets_;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// ".SUB" entry: name, NUL, decimal length text (or the given text), NUL, data.
Bytes SubEntry(std::string_view name, const Bytes& data, std::optional<std::string_view> length_text = std::nullopt);

// ---- Codec header records (MDPR type-specific data) ------------------------------------

struct RealVideo {
    std::string fourcc = "RV40";  // subtype at offset 8, padded/cut to 4 bytes
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bpp = 12;
    uint32_t unknown = 0;
    uint32_t frame_rate = 25u << 16;  // 16.16 fixed point
    uint32_t codec_word1 = 0;  // offset 26
    uint32_t codec_word2 = 0;  // offset 30
    Bytes extra{};  // from offset 34
    std::optional<uint32_t> size{};  // u32 at offset 0; default: 34 + extra size
};

// u32 size, "VIDO", subtype, width, height, bpp, unknown, frame rate, two words, extra.
Bytes RealVideoHeader(const RealVideo& video);

struct RealAudio {
    std::string fourcc = "raac";  // v4: L2 text of any length; v5: 4 bytes at 66
    uint16_t sample_rate = 44100;
    uint16_t sample_size = 16;
    uint16_t channels = 2;
    uint16_t frame_size = 0;  // offset 42
    // Fields the reader skips, filled with plausible values for other tools.
    uint16_t flavor = 0;  // offset 22
    uint32_t coded_frame_size = 0;  // offset 24
    uint16_t sub_packet_h = 1;  // offset 40
    uint16_t sub_packet_size = 0;  // offset 44
    std::string interleaver = "genr";  // v4: L1 text; v5: 4 bytes at 62
    Bytes codec_data{};  // v4: at 61 + L1 + L2; v5: at 74
    std::optional<uint16_t> header_version{};  // offset 16; default: 4 or 5 by layout
};

Bytes RealAudioV4(const RealAudio& audio);
Bytes RealAudioV5(const RealAudio& audio);

// AAC codec data: u32 N (default 1 + config size), u8 kind, config bytes.
Bytes AacCodecData(const Bytes& config, uint8_t kind = 2, std::optional<uint32_t> n = std::nullopt);

// ---- Payloads --------------------------------------------------------------------------

struct SliceOpts {
    bool merged = false;  // set bit 15 of the frame-length number
    bool long_numbers = false;  // write every number in its 4-byte form
};

// A slice-header number: 2 bytes (0x4000 | value) when value < 0x4000, else 4 bytes
// holding value & 0x3FFFFFFF. `merged` sets bit 15 of the first 16 bits.
Bytes RvNumber(uint32_t value, bool merged = false, bool force_long = false);

// Type 1: 0x40, 0x00, frame.
Bytes RvWholeFrame(const Bytes& frame);
// Type 0: 0x00, 0x00, frame length, offset, 0x00, data.
Bytes RvPartSlice(uint32_t frame_length, uint32_t offset, const Bytes& data, SliceOpts opts = {});
// Type 2: 0x80, 0x00, frame length, offset number, 0x00, data. The reader places the
// slice at frame_length - offset_number.
Bytes RvLastSlice(uint32_t frame_length, uint32_t offset_number, const Bytes& data, SliceOpts opts = {});
// Type 3: 0xC0, frame length, time (ms), 0x00, data.
Bytes RvFrameSlice(uint32_t frame_length, uint32_t time_ms, const Bytes& data, SliceOpts opts = {});

// AAC packet payload: u16 head (default: 16 bits per unit), u16 size per unit, units.
Bytes AacPayload(const std::vector<Bytes>& units, std::optional<uint16_t> head = std::nullopt);

}  // namespace rmtest
