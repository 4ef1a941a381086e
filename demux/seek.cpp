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

int64_t RMVBDemuxer::SeekToTime(int64_t time, int32_t stream) {
    // A demuxer whose open failed before the file model was kept has nowhere to go.
    if (!file_ || !walker_) return 0;
    const int64_t target = WrappingAdd(time, start_time_);
    int64_t reached = target;
    DiscardReadingState();

    if (time <= 0) {
        PlaceCursorAtBeginning();
        return WrappingSub(reached, start_time_);
    }

    // Packet headers the fine stages of this seek may read together. An entry whose scan
    // finds no keyframe sends the search to the entry before it, so a crafted index can
    // make every entry scan to the end of its chunk; once the budget is spent, the
    // remaining entries are taken without a scan, ending at the first entry at worst.
    uint32_t scan_budget = kFineScanBudget;
    bool placed = false;
    const auto& entries = file_->index_entries;
    for (size_t e = entries.size(); e-- > 0 && !placed;) {
        const IndexEntry& entry = entries[e];
        if (target < 0 || int64_t{entry.timestamp} > target / kTimeUnitsPerMs) continue;
        reached = MsToTime(entry.timestamp);
        const std::optional<size_t> chunk = ChunkOfEntry(entry);
        if (!chunk) continue;
        // The entry's number counts from the chunk's declared first packet.
        const uint32_t number = entry.packet_number - walker_->chunks()[*chunk].packets_before;
        walker_->MoveTo(*chunk, entry.offset, number);
        if (const auto landing = ScanToKeyframe(stream, target, scan_budget)) {
            walker_->MoveTo(*chunk, landing->start, landing->number);
            reached = landing->time;
            placed = true;
        } else if (e == 0) {
            walker_->MoveTo(*chunk, entry.offset, number);
            placed = true;
        }
    }
    if (!placed) PlaceCursorAtBeginning();
    return WrappingSub(reached, start_time_);
}

std::optional<size_t> RMVBDemuxer::ChunkOfEntry(const IndexEntry& entry) const {
    // Chunk positions rise in list order (the header walk never moves backwards), so a
    // binary search finds it.
    const auto& chunks = file_->data_chunks;
    const auto after = std::upper_bound(
        chunks.begin(), chunks.end(), uint64_t{entry.offset},
        [](uint64_t offset, const DataChunk& c) { return offset < static_cast<uint64_t>(c.position); });
    if (after == chunks.begin()) return std::nullopt;
    return static_cast<size_t>(after - chunks.begin()) - 1;
}

std::optional<RMVBDemuxer::Landing> RMVBDemuxer::ScanToKeyframe(int32_t stream, int64_t target, uint32_t& scan_budget) {
    PacketWalker& walker = *walker_;
    int32_t wanted = stream;
    std::optional<Landing> best;
    // Bytes searched past damage count as the headers they could have held: every entry of a
    // crafted index may send its scan into the same damage.
    const auto charge = [&](uint64_t searched_before) {
        const uint64_t passed = (walker.searched() - searched_before) / kPacketHeaderSize;
        scan_budget -= static_cast<uint32_t>(std::min<uint64_t>(scan_budget, passed));
    };
    while (scan_budget > 0) {
        --scan_budget;
        uint64_t searched = walker.searched();
        const WalkStep step = walker.Next();
        charge(searched);
        if (step != WalkStep::kPacket) break;
        const WalkedPacket& packet = walker.packet();
        const MediaPacketHeader& header = packet.header;
        if (wanted == -1) wanted = header.stream_number;
        if (int32_t{header.stream_number} != wanted) continue;
        const int64_t t = MsToTime(header.timestamp);
        if (best && t == best->time) continue;
        if (t > target) break;
        if (!header.keyframe()) continue;
        // Only a packet that delivery keeps is landed on.
        searched = walker.searched();
        const bool kept = walker.Keep();
        charge(searched);
        if (kept) best = Landing{packet.start, packet.number, t};
    }
    return best;
}

}  // namespace rmvb
