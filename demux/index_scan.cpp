// Building the keyframe index of a file that brought none, and measuring its start
// time and duration from the packet times. Reads packet headers only.
#include "demux/demuxer.h"
#include "demux/media_time.h"
#include "rm/media_packet.h"

namespace rmvb {

std::optional<RMVBDemuxer::TimeSpan> RMVBDemuxer::ScanIndex(CRealMediaFile& file, bool read_to_end) {
    if (!file.index_entries.empty()) return std::nullopt;
    int64_t min_time = INT64_MAX;
    int64_t max_time = 0;
    const int32_t main_stream = file.FindMainStream();
    uint32_t packet_number = 0;
    uint32_t last = 0xFFFFFFFFu;
    MediaPacketHeader header;
    for (const DataChunk& chunk : file.data_chunks) {
        file.Seek(chunk.position);
        for (uint32_t i = 0; i < chunk.packet_count || read_to_end; ++i, ++packet_number) {
            const int64_t q = file.GetPos();
            if (ReadMediaPacket(file, header, false) != kOk) break;
            const int64_t t = MsToTime(header.timestamp);
            if (t < min_time) min_time = t;
            if (t > max_time) max_time = t;
            if (int32_t{header.stream_number} == main_stream && header.keyframe() && header.timestamp != last) {
                file.index_entries.push_back(
                    IndexEntry{header.timestamp, static_cast<uint32_t>(static_cast<uint64_t>(q)), packet_number});
                last = header.timestamp;
            }
        }
    }
    if (max_time <= min_time) return std::nullopt;
    return TimeSpan{min_time, max_time - min_time};
}

}  // namespace rmvb
