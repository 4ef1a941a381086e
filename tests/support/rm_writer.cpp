/*
 * Serialises chunked media files into a byte vector. The Put helpers append big-endian fields;
 * each chunk method of RmWriter builds a body with them and passes it to Chunk, which notes the
 * current end of the file as the chunk's offset before appending. Data also records where its
 * packets land, and KeyframeRecords turns those records into index entries, so the packets must be
 * written before it is called. SetPropOffsets patches an earlier PROP chunk once later offsets are
 * known. The free functions at the end build codec headers and payloads for callers to place in
 * chunks and packets.
 */
#include "tests/support/rm_writer.h"

#include <fstream>
#include <limits>
#include <stdexcept>

namespace rmtest {
namespace {

void Put8(Bytes& out, uint8_t value) { out.push_back(value); }

// The high byte goes first, so 0x1234 becomes 12 34; Put32 gets its order from writing the high
// half first through this function.
void Put16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFFu));
}

void Put32(Bytes& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value >> 16));
    Put16(out, static_cast<uint16_t>(value & 0xFFFFu));
}

void PutBytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void PutText(Bytes& out, std::string_view text) {
    for (const char c : text) out.push_back(static_cast<uint8_t>(c));
}

// Exactly `width` bytes of text: cut, or padded with spaces (FourCC style).
void PutFixedText(Bytes& out, std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{' '});
    }
}

void PutZeros(Bytes& out, std::size_t count) { out.insert(out.end(), count, uint8_t{0}); }

// Compares at full width before narrowing. For uint8_t, 255 passes and 256 throws, where a bare
// cast would turn 256 into 0.
template <typename T>
T Checked(std::size_t value, const char* what) {
    if (value > std::numeric_limits<T>::max()) {
        throw std::invalid_argument(std::string(what) + " does not fit its length field");
    }
    return static_cast<T>(value);
}

// The explicit value when given, else `size` checked against the field width.
template <typename T>
T OrSize(const std::optional<T>& value, std::size_t size, const char* what) {
    // An explicit value bypasses the range check, which lets a fixture declare a length that
    // disagrees with the data or write data too large for the default.
    return value ? *value : Checked<T>(size, what);
}

void PutString8(Bytes& out, std::string_view text, const char* what) {
    // The check runs before anything is appended, so a string over 255 bytes throws and leaves out
    // unchanged.
    Put8(out, Checked<uint8_t>(text.size(), what));
    PutText(out, text);
}

void PutString16(Bytes& out, std::string_view text, const char* what) {
    Put16(out, Checked<uint16_t>(text.size(), what));
    PutText(out, text);
}

void Poke32(Bytes& out, std::size_t at, uint32_t value) {
    // Patching replaces four existing bytes and cannot extend the file, so offsets recorded
    // earlier stay valid.
    if (at + 4 > out.size()) throw std::out_of_range("patch past the end of the file");
    out[at] = static_cast<uint8_t>(value >> 24);
    out[at + 1] = static_cast<uint8_t>((value >> 16) & 0xFFu);
    out[at + 2] = static_cast<uint8_t>((value >> 8) & 0xFFu);
    out[at + 3] = static_cast<uint8_t>(value & 0xFFu);
}

// Common part of both RealAudio layouts, offsets 0 to 47.
void PutRealAudioCommon(Bytes& out, const RealAudio& audio, uint16_t layout, uint32_t header_size, uint32_t data_size) {
    // The override reaches both version fields, at 4 and 16, while the ".ra4" or ".ra5" text keeps
    // following the layout. A version 4 layout with an override of 3 therefore still says ".ra4".
    const uint16_t version = audio.header_version.value_or(layout);
    PutText(out, kRealAudioId);  // 0
    Put16(out, version);  // 4
    Put16(out, 0);  // 6
    PutText(out, layout == 4 ? ".ra4" : ".ra5");  // 8
    Put32(out, data_size);  // 12
    Put16(out, version);  // 16 header_version
    Put32(out, header_size);  // 18
    Put16(out, audio.flavor);  // 22
    Put32(out, audio.coded_frame_size);  // 24
    PutZeros(out, 12);  // 28
    Put16(out, audio.sub_packet_h);  // 40
    Put16(out, audio.frame_size);  // 42
    Put16(out, audio.sub_packet_size);  // 44
    PutZeros(out, 2);  // 46
}

Bytes SliceHeaderNumbers(uint32_t frame_length, uint32_t second, SliceOpts opts) {
    // The merged bit belongs to the frame length alone, so the second number is passed false;
    // long_numbers applies to both.
    return Cat({RvNumber(frame_length, opts.merged, opts.long_numbers), RvNumber(second, false, opts.long_numbers)});
}

}  // namespace

Bytes Be16(uint16_t value) {
    Bytes out;
    Put16(out, value);
    return out;
}

Bytes Be32(uint32_t value) {
    Bytes out;
    Put32(out, value);
    return out;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Fill(std::size_t count, uint8_t value) { return Bytes(count, value); }

Bytes Seq(std::size_t count, uint8_t first) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The mask makes the sequence wrap: starting at 0xFE, four bytes are FE FF 00 01.
        out[i] = static_cast<uint8_t>((first + i) & 0xFFu);
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) PutBytes(out, part);
    return out;
}

Bytes ChunkBytes(std::string_view id, const Bytes& body, ChunkOpts opts) {
    if (id.size() != 4) throw std::invalid_argument("chunk id must be four bytes");
    Bytes out;
    out.reserve(10 + body.size());
    PutText(out, id);
    // The declared size includes the 10 header bytes (4 id, 4 size, 2 version), so an 8-byte body
    // gives 18. An override changes this field only; the body is still written whole.
    Put32(out, OrSize(opts.size, 10 + body.size(), "chunk body"));
    Put16(out, opts.version);
    PutBytes(out, body);
    return out;
}

Bytes PacketBytes(const Packet& packet) {
    Bytes out;
    out.reserve(12 + packet.payload.size());
    Put16(out, packet.version);
    // The length covers the 12 header bytes as well. A payload of 65523 bytes gives 65535, the
    // largest default that fits; one more byte throws unless a length is given.
    Put16(out, OrSize(packet.length, 12 + packet.payload.size(), "packet payload"));
    Put16(out, packet.stream);
    Put32(out, packet.time_ms);
    Put8(out, packet.group);
    Put8(out, packet.flags);
    PutBytes(out, packet.payload);
    return out;
}

RmWriter& RmWriter::Chunk(std::string_view id, const Bytes& body, ChunkOpts opts) {
    // The chunk is built first, so a bad id or an oversized body throws before chunks_ or out_
    // changes.
    Bytes chunk = ChunkBytes(id, body, opts);
    // The offset must be taken before the append, while out_.size() is still the chunk's start.
    chunks_.push_back({std::string(id), out_.size()});
    PutBytes(out_, chunk);
    return *this;
}

RmWriter& RmWriter::Rmf(const FileHeader& header, ChunkOpts opts) {
    Bytes body;
    Put32(body, header.file_version);
    // The short form has a 6-byte body, making a 16-byte chunk instead of 18. A count of 0x10005
    // is stored as 0005.
    if (header.short_count) {
        Put16(body, static_cast<uint16_t>(header.header_count & 0xFFFFu));
    } else {
        Put32(body, header.header_count);
    }
    return Chunk(".RMF", body, opts);
}

RmWriter& RmWriter::Prop(const Properties& props, ChunkOpts opts) {
    Bytes body;
    // The order of this list is the file layout. SetPropOffsets relies on index_offset and
    // data_offset being the last two of these nine values, so moving them means changing its
    // arithmetic too.
    for (uint32_t value : {props.max_bit_rate, props.avg_bit_rate, props.max_packet_size, props.avg_packet_size,
                           props.num_packets, props.duration, props.preroll, props.index_offset, props.data_offset}) {
        Put32(body, value);
    }
    Put16(body, props.num_streams);
    Put16(body, props.flags);
    return Chunk("PROP", body, opts);
}

RmWriter& RmWriter::Cont(const Content& content, ChunkOpts opts) {
    Bytes body;
    PutString16(body, content.title, "title");
    PutString16(body, content.author, "author");
    PutString16(body, content.rights, "rights");
    PutString16(body, content.comment, "comment");
    return Chunk("CONT", body, opts);
}

RmWriter& RmWriter::Mdpr(const MediaProperties& media, ChunkOpts opts) {
    Bytes body;
    Put16(body, media.stream);
    for (uint32_t value : {media.max_bit_rate, media.avg_bit_rate, media.max_packet_size, media.avg_packet_size,
                           media.start_time, media.preroll, media.duration}) {
        Put32(body, value);
    }
    PutString8(body, media.name, "stream name");
    PutString8(body, media.mime, "mime type");
    // The declared length affects only the prefix; the actual type-specific bytes follow in full,
    // even when the prefix claims more or fewer.
    Put32(body, OrSize(media.type_specific_len, media.type_specific.size(), "type-specific data"));
    PutBytes(body, media.type_specific);
    return Chunk("MDPR", body, opts);
}

RmWriter& RmWriter::Data(const std::vector<Packet>& packets, DataOpts data, ChunkOpts opts) {
    // Packet offsets: chunk start + 10-byte chunk header + 8 bytes of DATA fields.
    std::size_t at = out_.size() + 18;
    Bytes body;
    Put32(body, OrSize(data.num_packets, packets.size(), "packet count"));
    Put32(body, data.next_data_header);
    for (const Packet& packet : packets) {
        packets_.push_back({Checked<uint32_t>(at, "packet offset"), packet.stream, packet.time_ms, packet.flags});
        Bytes bytes = PacketBytes(packet);
        // Advances by the bytes really produced, not by the packet's declared length, so an
        // override does not shift later offsets. With the chunk at 100, the first packet is at
        // 118; a 5-byte payload makes it 17 bytes long, which puts the next at 135.
        at += bytes.size();
        PutBytes(body, bytes);
    }
    return Chunk("DATA", body, opts);
}

RmWriter& RmWriter::Indx(const Index& index, ChunkOpts opts) {
    Bytes body;
    Put32(body, OrSize(index.num_indices, index.records.size(), "index count"));
    Put16(body, index.stream);
    Put32(body, index.next_index_header);
    for (const IndexRecord& record : index.records) {
        Put16(body, record.version);
        // A record of another version consists of its version and trailer alone; its time, offset
        // and packet count are dropped.
        if (record.version == 0) {
            Put32(body, record.time_ms);
            Put32(body, record.offset);
            Put32(body, record.packet_count);
        }
        PutBytes(body, record.trailer);
    }
    return Chunk("INDX", body, opts);
}

RmWriter& RmWriter::Sub(const Bytes& body, ChunkOpts opts) { return Chunk(".SUB", body, opts); }

RmWriter& RmWriter::Append(const Bytes& bytes) {
    // Raw bytes get no entry in chunks_, so OffsetOf cannot find them, but later chunk and packet
    // offsets account for them because those start from out_.size().
    PutBytes(out_, bytes);
    return *this;
}

RmWriter& RmWriter::Truncate(std::size_t size) {
    // Only shrinks: without the test, a size beyond the end would pad the file with zeros. Entries
    // in chunks_ and packets_ are kept even if their bytes are cut away.
    if (size < out_.size()) out_.resize(size);
    return *this;
}

RmWriter& RmWriter::SetPropOffsets(uint32_t index_offset, uint32_t data_offset) {
    // Searching backwards finds the latest PROP when several were written.
    for (auto it = chunks_.rbegin(); it != chunks_.rend(); ++it) {
        if (it->id == "PROP") {
            // index_offset and data_offset are the 8th and 9th u32 of the body.
            Poke32(out_, it->offset + 10 + 7 * 4, index_offset);
            Poke32(out_, it->offset + 10 + 8 * 4, data_offset);
            return *this;
        }
    }
    throw std::out_of_range("no PROP chunk written");
}

uint32_t RmWriter::Pos() const { return Checked<uint32_t>(out_.size(), "file size"); }

uint32_t RmWriter::OffsetOf(std::string_view id, std::size_t nth) const {
    for (const WrittenChunk& chunk : chunks_) {
        // nth is decremented only when the id matches, because && stops early otherwise. For the
        // second MDPR, nth is 1: the first match lowers it to 0 and fails, and the next match
        // returns.
        if (chunk.id == id && nth-- == 0) return Checked<uint32_t>(chunk.offset, "chunk offset");
    }
    throw std::out_of_range("no such chunk: " + std::string(id));
}

std::vector<IndexRecord> RmWriter::KeyframeRecords(uint16_t stream) const {
    std::vector<IndexRecord> records;
    // The index i counts packets of all streams and all DATA chunks, and it becomes packet_count.
    // If stream 0 has keyframes as the first and fourth packets of the file, the records carry 0
    // and 3.
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        const WrittenPacket& packet = packets_[i];
        // Tests the single bit, so a packet with other flags set, such as 0x03, still counts as a
        // keyframe.
        if (packet.stream == stream && (packet.flags & kKeyframe) != 0) {
            records.push_back({.version = 0,
                               .time_ms = packet.time_ms,
                               .offset = packet.offset,
                               .packet_count = Checked<uint32_t>(i, "packet number"),
                               .trailer = {}});
        }
    }
    return records;
}

// The qualified name is needed because the member function hides the free function of the same
// name.
void RmWriter::WriteFile(const std::filesystem::path& path) const { rmtest::WriteFile(path, out_); }

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes buffered bytes, so the stream is tested afterwards; a write error that
    // appears only at the flush would otherwise be missed.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

Bytes SubEntry(std::string_view name, const Bytes& data, std::optional<std::string_view> length_text) {
    Bytes out;
    PutText(out, name);
    Put8(out, 0);
    // The given text is written unchecked and need not be a number or match the data; "-1" is
    // possible.
    if (length_text) {
        PutText(out, *length_text);
    } else {
        PutText(out, std::to_string(data.size()));
    }
    Put8(out, 0);
    PutBytes(out, data);
    return out;
}

Bytes RealVideoHeader(const RealVideo& video) {
    Bytes out;
    // The fixed fields take 34 bytes, this size field included, so one extra byte gives 35.
    Put32(out, OrSize(video.size, 34 + video.extra.size(), "video extra data"));
    PutText(out, "VIDO");
    PutFixedText(out, video.fourcc, 4);
    Put16(out, video.width);
    Put16(out, video.height);
    Put16(out, video.bpp);
    Put32(out, video.unknown);
    Put32(out, video.frame_rate);
    Put32(out, video.codec_word1);
    Put32(out, video.codec_word2);
    PutBytes(out, video.extra);
    return out;
}

Bytes RealAudioV4(const RealAudio& audio) {
    // The variable part: L1 text, L2 FourCC text, 3 bytes, codec data.
    Bytes tail;
    PutString8(tail, audio.interleaver, "interleaver");
    PutString8(tail, audio.fourcc, "codec FourCC");
    PutZeros(tail, 3);
    PutBytes(tail, audio.codec_data);

    // The tail is built first because its length feeds two fields near the start. With a 4-byte
    // interleaver and FourCC and 7 bytes of codec data, the tail is 20 bytes, the total 76 and the
    // header size 60.
    const std::size_t total = 56 + tail.size();
    Bytes out;
    PutRealAudioCommon(out, audio, 4, Checked<uint32_t>(total - 16, "audio header"),
                       Checked<uint32_t>(total, "audio header"));
    Put16(out, audio.sample_rate);  // 48
    PutZeros(out, 2);  // 50
    Put16(out, audio.sample_size);  // 52
    Put16(out, audio.channels);  // 54
    PutBytes(out, tail);  // 56
    return out;
}

Bytes RealAudioV5(const RealAudio& audio) {
    // Here the strings have fixed width, so codec data starts at 74 whatever they contain; 3 bytes
    // of it give a total of 77 and a header size of 61.
    const std::size_t total = 74 + audio.codec_data.size();
    Bytes out;
    PutRealAudioCommon(out, audio, 5, Checked<uint32_t>(total - 16, "audio header"),
                       Checked<uint32_t>(total, "audio header"));
    PutZeros(out, 6);  // 48
    Put16(out, audio.sample_rate);  // 54
    PutZeros(out, 2);  // 56
    Put16(out, audio.sample_size);  // 58
    Put16(out, audio.channels);  // 60
    PutFixedText(out, audio.interleaver, 4);  // 62
    PutFixedText(out, audio.fourcc, 4);  // 66
    PutZeros(out, 4);  // 70
    PutBytes(out, audio.codec_data);  // 74
    return out;
}

Bytes AacCodecData(const Bytes& config, uint8_t kind, std::optional<uint32_t> n) {
    Bytes out;
    // The default count includes the kind byte, so a 2-byte config is declared as 3.
    Put32(out, OrSize(n, 1 + config.size(), "AAC config"));
    Put8(out, kind);
    PutBytes(out, config);
    return out;
}

Bytes RvNumber(uint32_t value, bool merged, bool force_long) {
    const uint16_t merged_bit = merged ? 0x8000u : 0u;
    Bytes out;
    // Bit 14 marks the short form, leaving 14 bits for the value: 0x3FFF becomes 7FFF, while
    // 0x4000 needs four bytes. With merged set, 100 becomes C064.
    if (value < 0x4000u && !force_long) {
        Put16(out, static_cast<uint16_t>(merged_bit | 0x4000u | value));
    } else {
        // Masking to 30 bits keeps the top two bits of the first word free. Without it, a large
        // value could set the short-form mark or the merged bit.
        const uint32_t masked = value & 0x3FFFFFFFu;
        Put16(out, static_cast<uint16_t>(merged_bit | (masked >> 16)));
        Put16(out, static_cast<uint16_t>(masked & 0xFFFFu));
    }
    return out;
}

Bytes RvWholeFrame(const Bytes& frame) { return Cat({{0x40, 0x00}, frame}); }

Bytes RvPartSlice(uint32_t frame_length, uint32_t offset, const Bytes& data, SliceOpts opts) {
    // In a Bytes braced list the numbers are elements, so {0x00, 0x00} is two zero bytes and not a
    // count and a fill value.
    return Cat({{0x00, 0x00}, SliceHeaderNumbers(frame_length, offset, opts), {0x00}, data});
}

Bytes RvLastSlice(uint32_t frame_length, uint32_t offset_number, const Bytes& data, SliceOpts opts) {
    return Cat({{0x80, 0x00}, SliceHeaderNumbers(frame_length, offset_number, opts), {0x00}, data});
}

Bytes RvFrameSlice(uint32_t frame_length, uint32_t time_ms, const Bytes& data, SliceOpts opts) {
    // This type starts with one byte, where the part and last slices start with two; the frame
    // length follows directly.
    return Cat({{0xC0}, SliceHeaderNumbers(frame_length, time_ms, opts), {0x00}, data});
}

Bytes AacPayload(const std::vector<Bytes>& units, std::optional<uint16_t> head) {
    Bytes out;
    // The head is the byte size of the size table in bits, 16 per unit: two units give 0x0020.
    // From 4096 units on, the default no longer fits and throws unless head is supplied.
    Put16(out, OrSize(head, units.size() * 16, "AAC unit count"));
    // All sizes come before the first unit's data, hence two passes over the list.
    for (const Bytes& unit : units) Put16(out, Checked<uint16_t>(unit.size(), "AAC unit"));
    for (const Bytes& unit : units) PutBytes(out, unit);
    return out;
}

}  // namespace rmtest
