/*
 * Finds the earliest and latest timestamp among the packets a walker keeps, and derives from them
 * the start time of a file without an index.
 */
#include "rm/packet_times.h"

#include <algorithm>

#include "rm/realmedia_file.h"

namespace rmvb {

PacketTimeRange WalkPacketTimes(PacketWalker& walker, const std::function<void(const WalkedPacket&)>& visit) {
    PacketTimeRange range;
    walker.Rewind();
    for (;;) {
        const WalkStep step = walker.Next();
        if (step == WalkStep::kEnd) break;
        // A failed header read leaves the walker where it is, so SkipChunk() is what gets the loop
        // past it.
        if (step == WalkStep::kReadFailed) {
            walker.SkipChunk();
            continue;
        }
        if (step != WalkStep::kPacket || !walker.Keep()) continue;
        const WalkedPacket& packet = walker.packet();
        range.first_ms = std::min(range.first_ms, packet.header.timestamp);
        range.last_ms = std::max(range.last_ms, packet.header.timestamp);
        if (visit) visit(packet);
    }
    return range;
}

uint32_t StartTimeMs(const CRealMediaFile& file, PacketReader& reader) {
    if (!file.index_entries.empty()) return 0;
    PacketWalker walker(file, reader);
    const PacketTimeRange range = WalkPacketTimes(walker);
    // A single packet gives first_ms == last_ms, so the start is 0.
    return range.covers() ? range.first_ms : 0;
}

}  // namespace rmvb
