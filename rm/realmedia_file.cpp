#include "rm/realmedia_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/results.h"
#include "rm/fourcc.h"

namespace rmvb {

namespace {

constexpr uint32_t kRmf = ChunkId(".RMF");
constexpr uint32_t kProp = ChunkId("PROP");
constexpr uint32_t kMdpr = ChunkId("MDPR");
constexpr uint32_t kCont = ChunkId("CONT");
constexpr uint32_t kData = ChunkId("DATA");
constexpr uint32_t kIndx = ChunkId("INDX");
constexpr uint32_t kSub = ChunkId(".SUB");
constexpr uint32_t kRealAudioSignature = 0x2E7261FDu;  // ".ra" 0xFD

// Base-10 conversion as strtol does it: leading blanks, a sign, digits up to the first
// non-digit; saturates instead of overflowing.
int64_t ParseDecimal(const uint8_t* p, const uint8_t* end) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (value < (INT64_MAX - 9) / 10) value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

// Bytes from p up to the next NUL, or to end when there is none; p moves past the NUL.
std::string TakeUntilNul(const uint8_t*& p, const uint8_t* end) {
    const uint8_t* nul = std::find(p, end, uint8_t{0});
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(nul - p));
    p = nul < end ? nul + 1 : end;
    return text;
}

// Reads total bytes into storage that grows with the bytes delivered, so a length taken
// from the file (checked only against the size the host reports) never turns into one
// large allocation ahead of the data. resize(n) gives room for n bytes or throws std::bad_alloc.
template <typename Resize>
Status ReadInPieces(CByteSource& source, uint32_t total, Resize&& resize) {
    constexpr uint32_t kFirstPiece = 1u << 16;
    for (uint32_t done = 0; done < total;) {
        const uint32_t piece = std::min(total - done, std::max(done, kFirstPiece));
        uint8_t* storage = nullptr;
        if (const Status r = AllocationResult([&] { storage = resize(done + piece); }); r != Status::kOk) return r;
        if (const Status r = source.ReadBytes(storage + done, piece); r != Status::kOk) return r;
        done += piece;
    }
    return Status::kOk;
}

}  // namespace

CRealMediaFile::CRealMediaFile(const HostIo* io, Status& status, HeaderWalk walk)
    : CByteSource(io, status), walk_(walk) {
    if (!IsError(status)) status = ParseHeaderChunks();
}

Status CRealMediaFile::ParseHeaderChunks() {
    Seek(0);
    bool first_chunk = true;
    bool header_seen = false;
    while (GetRemaining() > 0) {
        if (!first_chunk && walk_ == HeaderWalk::kSkipZeroRuns) {
            SkipZeroHeaders();
            if (GetRemaining() <= 0) break;
        }
        uint32_t id = 0;
        uint32_t size = 0;
        uint16_t version = 0;
        if (ReadBE32(id) != Status::kOk || ReadBE32(size) != Status::kOk || ReadBE16(version) != Status::kOk) break;
        const int64_t chunk_start = GetPos() - 10;
        header_seen = true;
        if (first_chunk && id != kRmf) return Status::kFormatError;
        first_chunk = false;
        if (chunk_start + size > GetLength() && id != kData) return Status::kOk;
        if (id == kRealAudioSignature) return Status::kFormatError;

        if (version == 0) {
            Status r = Status::kOk;
            switch (id) {
                case kRmf: r = ReadFileHeader(size); break;
                case kProp: r = ReadProperties(); break;
                case kCont: r = ReadContent(); break;
                case kMdpr: r = ReadMediaProperties(); break;
                case kData: r = ReadDataHeader(size); break;
                case kIndx: r = ReadIndex(); break;
                case kSub: r = ReadSubBlock(size); break;
                default: break;
            }
            if (r != Status::kOk) return r;
        }

        int64_t chunk_size = size;
        // A CONT chunk directly followed by "DATA" ends there, whatever its declared size.
        if (id == kCont && PeekBits32() == kData) chunk_size = GetPos() - chunk_start;
        const int64_t next = chunk_start + chunk_size;
        if (next > GetPos()) Seek(next);
    }
    return header_seen ? Status::kOk : Status::kFormatError;
}

// A header of ten zero bytes after the first chunk is an unknown chunk of size 0: the walk
// goes on right after it, having read nothing else. Those the window holds entirely are
// passed over in one step; the header that reaches past the window is read as usual, so the
// window is refilled where the walk would refill it.
void CRealMediaFile::SkipZeroHeaders() {
    const std::span<const uint8_t> ahead = Buffered();
    size_t zeros = 0;
    uint64_t word = 0;
    while (zeros + sizeof word <= ahead.size()) {
        std::memcpy(&word, ahead.data() + zeros, sizeof word);
        if (word != 0) break;
        zeros += sizeof word;
    }
    while (zeros < ahead.size() && ahead[zeros] == 0) ++zeros;
    constexpr size_t kChunkHeader = 10;
    if (zeros >= kChunkHeader) Seek(GetPos() + static_cast<int64_t>(zeros - zeros % kChunkHeader));
}

Status CRealMediaFile::ReadFileHeader(uint32_t chunk_size) {
    if (const Status r = ReadBE32(file_version); r != Status::kOk) return r;
    if (chunk_size == 16) {
        uint16_t count16 = 0;
        const Status r = ReadBE16(count16);
        if (r == Status::kOk) header_count = count16;
        return r;
    }
    return ReadBE32(header_count);
}

Status CRealMediaFile::ReadProperties() {
    FileProperties& p = properties;
    for (uint32_t* field : {&p.max_bit_rate, &p.avg_bit_rate, &p.max_packet_size, &p.avg_packet_size, &p.num_packets,
                            &p.duration, &p.preroll, &p.index_offset, &p.data_offset}) {
        if (const Status r = ReadBE32(*field); r != Status::kOk) return r;
    }
    if (const Status r = ReadBE16(p.num_streams); r != Status::kOk) return r;
    return ReadBE16(p.flags);
}

// On failure `out` is left as it was, so that a string cut short is not kept.
Status CRealMediaFile::ReadString(std::string& out, uint32_t length) {
    std::string text(length, '\0');
    if (length > 0) {
        if (const Status r = ReadBytes(text.data(), length); r != Status::kOk) return r;
    }
    out = std::move(text);
    return Status::kOk;
}

Status CRealMediaFile::ReadContent() {
    for (std::string* text : {&title, &author, &rights, &comment}) {
        uint16_t length = 0;
        if (const Status r = ReadBE16(length); r != Status::kOk) return r;
        if (const Status r = ReadString(*text, length); r != Status::kOk) return r;
    }
    return Status::kOk;
}

Status CRealMediaFile::ReadMediaProperties() {
    auto header = std::make_unique<StreamHeader>();
    StreamHeader& h = *header;
    if (const Status r = ReadBE16(h.stream_number); r != Status::kOk) return r;
    for (uint32_t* field : {&h.max_bit_rate, &h.avg_bit_rate, &h.max_packet_size, &h.avg_packet_size, &h.start_time,
                            &h.preroll, &h.duration}) {
        if (const Status r = ReadBE32(*field); r != Status::kOk) return r;
    }
    for (std::string* text : {&h.stream_name, &h.mime_type}) {
        uint8_t length = 0;
        if (const Status r = ReadU8(length); r != Status::kOk) return r;
        if (const Status r = ReadString(*text, length); r != Status::kOk) return r;
    }
    uint32_t type_specific_len = 0;
    if (const Status r = ReadBE32(type_specific_len); r != Status::kOk) return r;
    // A length the file cannot supply fails like a short read, before any allocation.
    if (type_specific_len > GetRemaining()) return Status::kReadFailed;
    ByteArray& data = h.type_specific_data;
    const Status read = ReadInPieces(*this, type_specific_len, [&data](uint32_t n) {
        data.SetCount(n);
        return data.data();
    });
    if (read != Status::kOk) return read;
    h.probed_width = 0;
    h.probed_height = 0;
    streams.push_back(std::move(header));
    return Status::kOk;
}

Status CRealMediaFile::ReadDataHeader(uint32_t chunk_size) {
    DataChunk chunk;
    chunk.declared_size = chunk_size;
    if (const Status r = ReadBE32(chunk.packet_count); r != Status::kOk) return r;
    if (const Status r = ReadBE32(chunk.next_data_header); r != Status::kOk) return r;
    chunk.position = GetPos();
    data_chunks.push_back(chunk);
    ProbePictureSizes();
    return Status::kOk;
}

Status CRealMediaFile::ReadIndex() {
    uint32_t record_count = 0;
    uint16_t stream_number = 0;
    uint32_t next_index_header = 0;
    if (const Status r = ReadBE32(record_count); r != Status::kOk) return r;
    if (const Status r = ReadBE16(stream_number); r != Status::kOk) return r;
    if (const Status r = ReadBE32(next_index_header); r != Status::kOk) return r;
    const std::optional<uint16_t> main_stream = FindMainStream();
    for (uint32_t i = 0; i < record_count; ++i) {
        uint16_t record_version = 0;
        if (const Status r = ReadBE16(record_version); r != Status::kOk) return r;
        if (record_version != 0) continue;
        IndexEntry entry;
        if (const Status r = ReadBE32(entry.timestamp); r != Status::kOk) return r;
        if (const Status r = ReadBE32(entry.offset); r != Status::kOk) return r;
        if (const Status r = ReadBE32(entry.packet_number); r != Status::kOk) return r;
        if (main_stream == stream_number) index_entries.push_back(entry);
    }
    return Status::kOk;
}

Status CRealMediaFile::ReadSubBlock(uint32_t chunk_size) {
    if (chunk_size <= 10) return Status::kOk;
    std::vector<uint8_t> block;
    const Status read = ReadInPieces(*this, chunk_size - 10, [&block](uint32_t n) {
        block.resize(n);
        return block.data();
    });
    if (read != Status::kOk) return read;

    // An entry that does not fit is clipped to the end of the block, and decoding stops there.
    const uint8_t* p = block.data();
    const uint8_t* const end = p + block.size();
    // Nothing reads the entries; a cap keeps a block of empty entries from costing far more
    // memory than the file holds.
    constexpr size_t kMaxSubEntries = size_t{1} << 16;
    while (p < end && subentries.size() < kMaxSubEntries) {
        SubEntry entry;
        entry.name = TakeUntilNul(p, end);
        const uint8_t* length_start = p;
        TakeUntilNul(p, end);
        const int64_t length = ParseDecimal(length_start, p);
        const int64_t left = end - p;
        const int64_t taken = (length < 0 || length > left) ? left : length;
        entry.data.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(taken));
        p += taken;
        subentries.push_back(std::move(entry));
    }
    return Status::kOk;
}

std::optional<uint16_t> CRealMediaFile::FindMainStream() const {
    // Streams are only ever appended, so the answer holds until the list grows; many INDX
    // chunks behind many streams then cost one walk, not one each.
    if (main_stream_for_count_ == streams.size()) return main_stream_;
    std::optional<uint16_t> found;
    for (const auto& header : streams) {
        if (header->mime_type == kRealVideoMime) {
            found = header->stream_number;
            break;
        }
        if (!found && header->mime_type == kRealAudioMime) found = header->stream_number;
    }
    main_stream_ = found;
    main_stream_for_count_ = streams.size();
    return found;
}

}  // namespace rmvb
