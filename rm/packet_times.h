// The times of a file's packets in one walk: the span they cover and the start time that
// the demuxer subtracts from every unit's time.
#ifndef RMVB_RM_PACKET_TIMES_H
#define RMVB_RM_PACKET_TIMES_H

#include <cstdint>
#include <functional>

#include "rm/packet_walker.h"

namespace rmvb {

class CRealMediaFile;

struct PacketTimeRange {
    uint32_t first_ms = UINT32_MAX;  // the earliest packet time
    uint32_t last_ms = 0;  // the latest
    // Whether the packets cover a span: only then do their times give a start and a duration.
    bool covers() const { return last_ms > first_ms; }
};

// Walks every packet from the first, as delivery keeps them, showing each kept packet to
// `visit`; a chunk whose header cannot be read ends there and the walk goes on with the next.
PacketTimeRange WalkPacketTimes(PacketWalker& walker, const std::function<void(const WalkedPacket&)>& visit = {});

// The time the demuxer subtracts from every unit's: for a file without an index whose packet
// times cover a span, the earliest of them; else 0.
uint32_t StartTimeMs(const CRealMediaFile& file, PacketReader& reader);

}  // namespace rmvb

#endif
