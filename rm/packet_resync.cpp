#include "rm/packet_resync.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "io/byte_order.h"
#include "io/byte_source.h"
#include "io/results.h"
#include "rm/fourcc.h"
#include "rm/media_packet.h"
#include "rm/realmedia_file.h"

namespace rmvb {

namespace {

// A candidate and the header its length points at lie within 65535 + 12 bytes; twice that
// leaves room to read ahead before the bytes behind the candidate are dropped.
constexpr int64_t kCapacity = int64_t{2} * 65536 + 2 * kPacketHeaderSize;
// Bytes asked of the byte source at a time: small enough that a packet found right after
// the damage costs little, large enough that the per-call cost stays small.
constexpr int64_t kPiece = 512;

// The chunks the header walk reads: where one begins, the packets before it have ended.
bool IsChunkId(uint32_t id) {
    for (const uint32_t known : {ChunkId("DATA"), ChunkId("INDX"), ChunkId(".SUB"), ChunkId("MDPR"), ChunkId("PROP"),
                                 ChunkId("CONT"), ChunkId(".RMF")}) {
        if (id == known) return true;
    }
    return false;
}

// Whether the four bytes at `at` name a chunk; the byte source is left where it stood.
bool ChunkStartsAt(CByteSource& source, int64_t at) {
    const int64_t stood = source.GetPos();
    source.Seek(at);
    uint8_t b[4] = {0, 0, 0, 0};
    bool read = false;
    if (const std::span<const uint8_t> held = source.Buffered(); held.size() >= 4) {
        std::memcpy(b, held.data(), 4);
        read = true;
    } else {
        read = source.ReadBytes(b, 4) == Status::kOk;
    }
    source.Seek(stood);
    return read && IsChunkId(LoadBE32(b));
}

}  // namespace

ResyncResult PacketResync::AfterBadHeader(CByteSource& source, int64_t at, Status result,
                                          const MediaPacketHeader& header, int64_t end, bool past_file) {
    const bool bad =
        result == Status::kFormatError || (result == Status::kOk && (header.length < kPacketHeaderSize || past_file));
    if (!bad || at >= std::min(end, source.GetLength()) || ChunkStartsAt(source, at)) return {};
    const int64_t found = Find(source, at + 1, end);
    if (found < 0) return {ResyncResult::kNothingFound, -1};
    return {ResyncResult::kResumed, found};
}

PacketResync::PacketResync(const CRealMediaFile& file) {
    for (const auto& header : file.streams) declared_.set(header->stream_number);
}

bool PacketResync::HeaderFits(const uint8_t* h, int64_t at, int64_t end) const {
    const uint16_t length = LoadBE16(h + 2);
    return LoadBE16(h) <= 1 && length >= kPacketHeaderSize && at + length <= end && declared_.test(LoadBE16(h + 4));
}

bool PacketResync::Fill(CByteSource& source, int64_t keep_from, int64_t upto, int64_t end) {
    if (upto <= base_ + count_) return true;
    if (upto - base_ > kCapacity) {
        const int64_t drop = keep_from - base_;
        std::memmove(bytes_.get(), bytes_.get() + drop, static_cast<size_t>(count_ - drop));
        base_ = keep_from;
        count_ -= drop;
    }
    while (base_ + count_ < upto) {
        const int64_t at = base_ + count_;
        const int64_t n = std::min({std::max(kPiece, upto - at), end - at, kCapacity - count_});
        source.Seek(at);
        if (source.ReadBytes(bytes_.get() + count_, n) != Status::kOk) return false;
        count_ += n;
    }
    return true;
}

bool PacketResync::LengthIsSuspect(CByteSource& source, int64_t end) {
    end = std::min(end, source.GetLength());
    const int64_t after = source.GetPos();
    if (after + kPacketHeaderSize > end) return false;
    const std::span<const uint8_t> held = source.Buffered();
    if (held.size() < kPacketHeaderSize) return false;
    uint8_t h[kPacketHeaderSize];
    std::memcpy(h, held.data(), sizeof h);
    // A version that fits says this packet ends where it should: the length behind it is
    // damaged, unless every byte is zero (a zero-filled region that this packet runs into).
    if (LoadBE16(h) <= 1) return std::all_of(h, h + sizeof h, [](uint8_t b) { return b == 0; });
    if (IsChunkId(LoadBE32(h))) return false;
    const int64_t next = after + LoadBE16(h + 2);
    if (LoadBE16(h + 2) < kPacketHeaderSize || next > end || !declared_.test(LoadBE16(h + 4))) return true;
    // It ends the chunk, or leaves too few bytes for another header.
    if (next + kPacketHeaderSize > end) return false;
    uint8_t behind[kPacketHeaderSize];
    source.Seek(next);
    const bool read = source.ReadBytes(behind, sizeof behind) == Status::kOk;
    source.Seek(after);
    // Behind the damaged header lies a plausible packet, or the start of the next chunk.
    return !read || !(HeaderFits(behind, next, end) || IsChunkId(LoadBE32(behind)));
}

HeaderAt PacketResync::ReadHeader(CRealMediaFile& file, MediaPacketHeader& header, int64_t end, bool last,
                                  bool& damaged) {
    for (;;) {
        const int64_t at = file.GetPos();
        const Status r = ReadMediaPacketHeader(file, header);
        const bool past_file = !last && at + header.length > file.GetLength();
        if (r == Status::kOk && header.length >= kPacketHeaderSize && !past_file) return {HeaderAt::kRead, at};
        const ResyncResult found = AfterBadHeader(file, at, r, header, end, past_file);
        if (found.kind == ResyncResult::kNotDamage) return {r == Status::kOk ? HeaderAt::kRead : HeaderAt::kFailed, at};
        damaged = true;
        if (found.kind == ResyncResult::kNothingFound) return {HeaderAt::kChunkEnded, -1};
        // Find left the byte source at the plausible header, which the next pass reads.
    }
}

int64_t PacketResync::Find(CByteSource& source, int64_t from, int64_t end) {
    end = std::min(end, source.GetLength());
    if (!bytes_) bytes_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kCapacity));
    base_ = from;
    count_ = 0;
    // A header needs 12 bytes, so no packet starts in the last 11 bytes of the chunk.
    for (int64_t p = from; p + kPacketHeaderSize <= end; ++p) {
        if (!Fill(source, p, p + kPacketHeaderSize, end)) break;
        const uint8_t* h = At(p);
        if (!HeaderFits(h, p, end)) continue;
        const int64_t next = p + LoadBE16(h + 2);
        if (next == end) {
            source.Seek(p);
            return p;
        }
        if (next + kPacketHeaderSize > end) continue;
        if (!Fill(source, p, next + kPacketHeaderSize, end)) break;
        if (HeaderFits(At(next), next, end)) {
            source.Seek(p);
            return p;
        }
    }
    source.Seek(end);
    return -1;
}

}  // namespace rmvb
