// Seeking: a coarse stage over the keyframe index, then a forward scan of packet headers
// to the last keyframe of the stream not later than the target.
#include <algorithm>

#include "demux/demuxer.h"
#include "demux/media_time.h"
#include "rm/media_packet.h"

namespace rmvb {

namespace {

constexpr uint32_t kFineScanBudget = 1u << 20;

}  // namespace

uint32_t RMVBDemuxer::PacketsBeforeChunk(size_t chunk) {
    const auto& chunks = file_->data_chunks;
    if (packets_before_chunk_.size() != chunks.size()) {
        // Wrapping 32-bit sums, as the per-chunk subtraction gives them.
        packets_before_chunk_.resize(chunks.size());
        uint32_t sum = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            packets_before_chunk_[i] = sum;
            sum += chunks[i].packet_count;
        }
    }
    return packets_before_chunk_[chunk];
}

int64_t RMVBDemuxer::SeekToTime(int64_t time, int32_t stream) {
    // A demuxer whose open failed before the file model was kept has nowhere to go.
    if (!file_) return 0;
    const int64_t target = WrappingAdd(time, start_time_);
    int64_t reached = target;
    DiscardReadingState();

    if (time <= 0) {
        PlaceCursorAtBeginning();
        return WrappingSub(reached, start_time_);
    }

    cursor_.chunk = ReadCursor::kNoChunk;
    // Packet headers the fine stages of this seek may read together. An entry whose scan
    // finds no keyframe sends the search to the entry before it, so a crafted index can
    // make every entry scan to the end of its chunk; once the budget is spent, the
    // remaining entries are taken without a scan, ending at the first entry at worst.
    uint32_t scan_budget = kFineScanBudget;
    const auto& entries = file_->index_entries;
    for (size_t e = entries.size(); e-- > 0 && cursor_.chunk == ReadCursor::kNoChunk;) {
        const IndexEntry& entry = entries[e];
        if (target < 0 || int64_t{entry.timestamp} > target / kTimeUnitsPerMs) continue;
        cursor_.packets_read = entry.packet_number;
        const size_t chunk = ChunkOfEntry(entry);
        if (chunk != ReadCursor::kNoChunk) {
            cursor_.chunk = chunk;
            cursor_.pending_position = entry.offset;
            cursor_.packets_read -= PacketsBeforeChunk(chunk);
        }
        reached = MsToTime(entry.timestamp);
        if (cursor_.chunk == ReadCursor::kNoChunk) continue;

        const int64_t best = ScanToKeyframe(chunk, stream, target, scan_budget);
        if (best != -1) reached = best;
        if (e != 0 && best == -1) cursor_.chunk = ReadCursor::kNoChunk;
    }
    if (cursor_.chunk == ReadCursor::kNoChunk) PlaceCursorAtBeginning();
    return WrappingSub(reached, start_time_);
}

size_t RMVBDemuxer::ChunkOfEntry(const IndexEntry& entry) const {
    // Chunk positions rise in list order (the header walk never moves backwards), so a
    // binary search finds it.
    const auto& chunks = file_->data_chunks;
    const auto after = std::upper_bound(
        chunks.begin(), chunks.end(), uint64_t{entry.offset},
        [](uint64_t offset, const DataChunk& c) { return offset < static_cast<uint64_t>(c.position); });
    return after == chunks.begin() ? ReadCursor::kNoChunk : static_cast<size_t>(after - chunks.begin()) - 1;
}

int64_t RMVBDemuxer::ScanToKeyframe(size_t chunk_index, int32_t stream, int64_t target, uint32_t& scan_budget) {
    CRealMediaFile& file = *file_;
    const DataChunk& chunk = file.data_chunks[chunk_index];
    const int64_t chunk_end = ChunkByteEnd(chunk, file.GetLength());
    file.Seek(cursor_.pending_position);
    MediaPacketHeader header;
    int32_t wanted = stream;
    int64_t best = -1;
    for (uint32_t i = cursor_.packets_read; i < chunk.packet_count || read_to_end_; ++i) {
        if (scan_budget == 0) break;
        --scan_budget;
        if (damaged_chunks_[chunk_index] && file.GetPos() >= chunk_end) break;
        bool damaged = false;
        const bool last = !read_to_end_ && i + 1 >= chunk.packet_count;
        const int64_t from = file.GetPos();
        const HeaderAt read = resync_->ReadHeader(file, header, chunk_end, last, damaged);
        if (damaged) {
            damaged_chunks_[chunk_index] = true;
            // Bytes searched past damage count as the headers they could have held: every
            // entry of a crafted index may send its scan into the same damage.
            const int64_t passed = (read.kind == HeaderAt::kRead ? read.start : chunk_end) - from;
            scan_budget -= static_cast<uint32_t>(std::min<int64_t>(scan_budget, passed / kPacketHeaderSize));
        }
        if (read.kind != HeaderAt::kRead) break;
        file.Seek(file.GetPos() + header.payload_size());
        const int64_t q = read.start;
        if (wanted == -1) wanted = header.stream_number;
        if (int32_t{header.stream_number} != wanted) continue;
        const int64_t t = MsToTime(header.timestamp);
        if (t == best) continue;
        if (t > target) break;
        if (header.keyframe()) {
            cursor_.packets_read = i;
            cursor_.pending_position = q;
            best = t;
        }
    }
    return best;
}

}  // namespace rmvb
