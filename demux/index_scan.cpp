// Building the keyframe index of a file that brought none, and measuring its start
// time and duration from the packet times. Reads packet headers only.
#include "demux/demuxer.h"
#include "demux/media_time.h"
#include "rm/media_packet.h"
#include "rm/packet_times.h"

namespace rmvb {

std::optional<RMVBDemuxer::TimeSpan> RMVBDemuxer::ScanIndex(CRealMediaFile& file, PacketWalker& walker) {
    if (!file.index_entries.empty()) return std::nullopt;
    const std::optional<uint16_t> main_stream = file.FindMainStream();
    uint32_t last = 0xFFFFFFFFu;
    const PacketTimeRange range = WalkPacketTimes(walker, [&](const WalkedPacket& packet) {
        const MediaPacketHeader& header = packet.header;
        if (main_stream != header.stream_number || !header.keyframe() || header.timestamp == last) return;
        // Numbered from the chunk's declared first packet, so that what an earlier chunk
        // dropped or passed over does not move the entries of the chunks after it.
        const uint32_t number = walker.chunks()[packet.chunk].packets_before + packet.number;
        file.index_entries.push_back(
            IndexEntry{header.timestamp, static_cast<uint32_t>(static_cast<uint64_t>(packet.start)), number});
        last = header.timestamp;
    });
    walker.Rewind();
    if (!range.covers()) return std::nullopt;
    const int64_t first = MsToTime(range.first_ms);
    return TimeSpan{first, MsToTime(range.last_ms) - first};
}

}  // namespace rmvb
