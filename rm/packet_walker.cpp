#include "rm/packet_walker.h"

#include <algorithm>
#include <cstring>

#include "io/byte_order.h"
#include "io/byte_source.h"
#include "io/results.h"
#include "rm/fourcc.h"
#include "rm/realmedia_file.h"

namespace rmvb {

namespace {

constexpr int64_t kHeader = kPacketHeaderSize;
constexpr int64_t kDataHeaderSize = 18;
// A packet, the header its length points at and the header behind that lie within
// 2 x 65535 + 12 bytes of the packet's start.
constexpr int64_t kWindowCapacity = int64_t{2} * 65536 + 2 * kHeader;
// Bytes read into the window at a time: small enough that a packet found right after the
// damage costs little, large enough that the per-read cost stays small.
constexpr int64_t kPiece = CByteSource::kWindowSize;

// The chunks the header walk reads: where one begins, the packets before it have ended.
bool IsChunkId(uint32_t id) {
    for (const uint32_t known : {ChunkId("DATA"), ChunkId("INDX"), ChunkId(".SUB"), ChunkId("MDPR"), ChunkId("PROP"),
                                 ChunkId("CONT"), ChunkId(".RMF")}) {
        if (id == known) return true;
    }
    return false;
}

}  // namespace

bool ByteSourceReader::ReadAt(int64_t position, uint8_t* out, int64_t count) {
    source_.Seek(position);
    return source_.GetPos() == position && source_.ReadBytes(out, count) == Status::kOk;
}

int64_t ByteSourceReader::Length() const { return source_.GetLength(); }

int64_t ChunkByteEnd(const DataChunk& chunk, int64_t file_length) {
    const int64_t start = chunk.position - kDataHeaderSize;
    const int64_t end = std::min(start + int64_t{chunk.declared_size}, file_length);
    return end > chunk.position ? end : file_length;
}

bool ReadsToEnd(std::span<const DataChunk> chunks) { return chunks.size() == 1 && chunks.front().packet_count == 0; }

// The bytes of a damaged stretch, read once in ascending pieces and kept while the walk
// may still look at them: [base_, base_ + count_) of the file.
class PacketWalker::Window {
public:
    // Makes [from, upto) available, dropping the bytes before `from` when the buffer would
    // overflow; null when a read fails. upto - from must not pass the capacity.
    const uint8_t* Get(PacketReader& reader, int64_t from, int64_t upto, int64_t limit) {
        if (!bytes_) bytes_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kWindowCapacity));
        if (from < base_ || from > base_ + count_) {
            base_ = from;
            count_ = 0;
        }
        if (upto - base_ > kWindowCapacity) {
            const int64_t drop = from - base_;
            std::memmove(bytes_.get(), bytes_.get() + drop, static_cast<size_t>(count_ - drop));
            base_ = from;
            count_ -= drop;
        }
        while (base_ + count_ < upto) {
            const int64_t at = base_ + count_;
            const int64_t n = std::min({std::max(kPiece, upto - at), limit - at, kWindowCapacity - count_});
            if (n <= 0 || !reader.ReadAt(at, bytes_.get() + count_, n)) {
                // What a failed read wrote is not kept.
                return nullptr;
            }
            count_ += n;
        }
        return bytes_.get() + (from - base_);
    }

    void Forget() { count_ = 0; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    int64_t base_ = 0;
    int64_t count_ = 0;
};

PacketWalker::PacketWalker(const CRealMediaFile& file, PacketReader& reader)
    : PacketWalker(file, reader, file.data_chunks) {}

PacketWalker::PacketWalker(const CRealMediaFile& file, PacketReader& reader, std::span<const DataChunk> chunks)
    : data_chunks_(chunks),
      reader_(reader),
      length_(reader.Length()),
      reads_to_end_(ReadsToEnd(chunks)),
      window_(std::make_unique<Window>()) {
    for (const auto& header : file.streams) declared_.set(header->stream_number);
    chunks_.resize(data_chunks_.size());
    uint32_t sum = 0;
    for (size_t i = 0; i < data_chunks_.size(); ++i) {
        chunks_[i].packets_before = sum;
        sum += data_chunks_[i].packet_count;  // wraps, as a 32-bit index numbers packets
    }
    Rewind();
}

PacketWalker::~PacketWalker() = default;

int64_t PacketWalker::FirstPacketOf(size_t chunk) const {
    return chunk < data_chunks_.size() ? data_chunks_[chunk].position : 0;
}

int64_t PacketWalker::ChunkEnd() const { return ChunkByteEnd(data_chunks_[chunk_], length_); }

bool PacketWalker::IsLastCounted() const {
    return !reads_to_end_ && uint64_t{kept_} + 1 >= data_chunks_[chunk_].packet_count;
}

bool PacketWalker::ChunkCountReached() const {
    return chunk_ < data_chunks_.size() && !reads_to_end_ && kept_ >= data_chunks_[chunk_].packet_count;
}

void PacketWalker::MoveTo(size_t chunk, int64_t position, uint32_t number) {
    chunk_ = std::min(chunk, data_chunks_.size());
    next_ = position;
    kept_ = number;
    pending_ = false;
    ended_ = false;
    moving_on_ = false;
    ahead_at_ = -1;
    window_->Forget();
}

void PacketWalker::SkipChunk() { MoveTo(chunk_ + 1, FirstPacketOf(chunk_ + 1), 0); }

void PacketWalker::MarkDamaged() { chunks_[chunk_].damaged = true; }

void PacketWalker::Report(WalkDamage::Kind kind, int64_t at, const MediaPacketHeader& header,
                          std::optional<int64_t> resumed) {
    if (observer_ == nullptr) return;
    WalkDamage damage;
    damage.kind = kind;
    damage.chunk = chunk_;
    damage.at = at;
    CopyHeaderFields(header, damage.header);
    damage.resumed_at = resumed;
    observer_->OnDamage(damage);
}

const uint8_t* PacketWalker::HeaderBytes(int64_t at, int64_t& count) {
    count = 0;
    if (at == ahead_at_) {
        count = kHeader;
        return ahead_;
    }
    if (at < 0 || at >= length_) return nullptr;
    if (chunks_[chunk_].damaged) {
        // In a damaged chunk every header comes out of the window that the search fills.
        const int64_t upto = std::min(at + kHeader, length_);
        const uint8_t* h = window_->Get(reader_, at, upto, length_);
        if (h == nullptr) return nullptr;
        count = upto - at;
        return h;
    }
    // The version first: alone it tells damage from a cut, and nothing behind a version
    // that fails is read.
    if (!reader_.ReadAt(at, scratch_, 2)) return nullptr;
    count = 2;
    if (LoadBE16(scratch_) <= 1 && reader_.ReadAt(at + 2, scratch_ + 2, kHeader - 2)) count = kHeader;
    return scratch_;
}

bool PacketWalker::ChunkStartsAt(int64_t at) {
    int64_t count = 0;
    const uint8_t* h = HeaderBytes(at, count);
    if (h != nullptr && count >= 4) return IsChunkId(LoadBE32(h));
    uint8_t b[4] = {0, 0, 0, 0};
    return reader_.ReadAt(at, b, 4) && IsChunkId(LoadBE32(b));
}

bool PacketWalker::HeaderFits(const uint8_t* h, int64_t at, int64_t end) const {
    const uint16_t length = LoadBE16(h + 2);
    return LoadBE16(h) <= 1 && length >= kHeader && at + length <= end && declared_.test(LoadBE16(h + 4));
}

std::optional<int64_t> PacketWalker::Find(int64_t from, int64_t end) {
    end = std::min(end, length_);
    const std::optional<int64_t> found = Search(from, end);
    searched_ += static_cast<uint64_t>(std::max<int64_t>(0, found.value_or(end) - from));
    return found;
}

std::optional<int64_t> PacketWalker::Search(int64_t from, int64_t end) {
    // A header needs 12 bytes, so no packet starts in the last 11 bytes of the chunk.
    for (int64_t p = from; p + kHeader <= end; ++p) {
        const uint8_t* h = window_->Get(reader_, p, p + kHeader, end);
        if (h == nullptr) break;
        if (!HeaderFits(h, p, end)) continue;
        const int64_t next = p + LoadBE16(h + 2);
        if (next == end) return p;
        if (next + kHeader > end) continue;
        const uint8_t* behind = window_->Get(reader_, p, next + kHeader, end);
        if (behind == nullptr) break;
        if (HeaderFits(behind + (next - p), next, end)) return p;
    }
    return std::nullopt;
}

bool PacketWalker::LengthLeadsIntoDamage(int64_t after, int64_t end) {
    end = std::min(end, length_);
    if (after + kHeader > end) return false;
    const uint8_t* h = nullptr;
    if (chunks_[chunk_].damaged) {
        h = window_->Get(reader_, packet_.start, after + kHeader, length_);
        if (h != nullptr) h += after - packet_.start;
    } else if (reader_.ReadAt(after, ahead_, kHeader)) {
        h = ahead_;
    }
    // Bytes that cannot be read judge nothing: the next header read fails there.
    if (h == nullptr) return false;
    if (h != ahead_) std::memcpy(ahead_, h, kHeader);
    ahead_at_ = after;
    // A version that fits says this packet ends where it should: the length behind it is
    // damaged, unless every byte is zero (a zero-filled region that this packet runs into).
    if (LoadBE16(ahead_) <= 1) return std::all_of(ahead_, ahead_ + kHeader, [](uint8_t b) { return b == 0; });
    if (IsChunkId(LoadBE32(ahead_))) return false;
    const int64_t next = after + LoadBE16(ahead_ + 2);
    if (LoadBE16(ahead_ + 2) < kHeader || next > end || !declared_.test(LoadBE16(ahead_ + 4))) return true;
    // It ends the chunk, or leaves too few bytes for another header.
    if (next + kHeader > end) return false;
    uint8_t behind[kHeader];
    const uint8_t* b = nullptr;
    if (chunks_[chunk_].damaged) {
        b = window_->Get(reader_, packet_.start, next + kHeader, length_);
        if (b != nullptr) b += next - packet_.start;
    } else if (reader_.ReadAt(next, behind, kHeader)) {
        b = behind;
    }
    // Behind the damaged header lies a plausible packet, or the start of the next chunk.
    return b == nullptr || !(HeaderFits(b, next, end) || IsChunkId(LoadBE32(b)));
}

WalkStep PacketWalker::Next() {
    if (pending_) static_cast<void>(Keep());
    if (moving_on_) SkipChunk();
    if (chunk_ >= data_chunks_.size()) return WalkStep::kEnd;
    const int64_t end = ChunkEnd();
    if (ended_ || ChunkCountReached() || (chunks_[chunk_].damaged && next_ >= end)) {
        moving_on_ = true;
        return WalkStep::kChunkEnd;
    }
    const bool last = IsLastCounted();
    for (;;) {
        const int64_t at = next_;
        int64_t count = 0;
        const uint8_t* h = HeaderBytes(at, count);
        MediaPacketHeader header;
        Status r = Status::kReadFailed;
        if (count >= 2 && LoadBE16(h) > 1) {
            r = Status::kFormatError;
        } else if (count == kHeader) {
            DecodeAfterVersion(h + 2, header);
            r = Status::kOk;
        }
        const bool past_file = !last && at + header.length > length_;
        const bool sound = r == Status::kOk && header.length >= kHeader && !past_file;
        const bool damage = !sound && r != Status::kReadFailed && at < std::min(end, length_) && !ChunkStartsAt(at);
        if (sound || (!damage && r == Status::kOk)) {
            // A header that is no damage by these rules is used as read.
            ahead_at_ = -1;
            CopyHeaderFields(header, packet_.header);
            packet_.start = at;
            packet_.chunk = chunk_;
            packet_.number = kept_;
            next_ = at + kHeader + header.payload_size();
            pending_ = true;
            return WalkStep::kPacket;
        }
        if (!damage) {
            if (r == Status::kReadFailed) return WalkStep::kReadFailed;
            // No header where a chunk begins or past the chunk's byte end: its packets end.
            moving_on_ = true;
            return WalkStep::kChunkEnd;
        }
        MarkDamaged();
        ahead_at_ = -1;
        const std::optional<int64_t> found = Find(at + 1, end);
        Report(WalkDamage::Kind::kBadHeader, at, header, found);
        if (!found) {
            moving_on_ = true;
            return WalkStep::kChunkEnd;
        }
        next_ = *found;
    }
}

bool PacketWalker::Keep() {
    if (!pending_) return false;
    pending_ = false;
    if (!IsLastCounted() && LengthLeadsIntoDamage(next_, ChunkEnd())) {
        MarkDamaged();
        ahead_at_ = -1;
        const std::optional<int64_t> found = Find(packet_.start + 1, ChunkEnd());
        Report(WalkDamage::Kind::kLengthIntoDamage, packet_.start, packet_.header, found);
        if (found) {
            next_ = *found;
        } else {
            ended_ = true;
        }
        return false;
    }
    ++kept_;
    return true;
}

}  // namespace rmvb
