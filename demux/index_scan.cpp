// Building the keyframe index of a file that brought none, and measuring its start
// time and duration from the packet times. Reads packet headers only.
#include "demux/demuxer.h"
#include "demux/media_time.h"
#include "rm/media_packet.h"

namespace rmvb {

std::optional<RMVBDemuxer::TimeSpan> RMVBDemuxer::ScanIndex(CRealMediaFile& file, bool read_to_end,
                                                            PacketResync& resync, std::vector<bool>& damaged_chunks) {
    if (!file.index_entries.empty()) return std::nullopt;
    int64_t min_time = INT64_MAX;
    int64_t max_time = 0;
    const int32_t main_stream = file.FindMainStream();
    uint32_t packet_number = 0;
    uint32_t last = 0xFFFFFFFFu;
    MediaPacketHeader header;
    for (size_t c = 0; c < file.data_chunks.size(); ++c) {
        const DataChunk& chunk = file.data_chunks[c];
        const int64_t end = ChunkByteEnd(chunk, file.GetLength());
        const uint32_t first_number = packet_number;
        file.Seek(chunk.position);
        for (uint32_t i = 0; i < chunk.packet_count || read_to_end; ++i, ++packet_number) {
            if (damaged_chunks[c] && file.GetPos() >= end) break;
            bool damaged = false;
            const bool last_counted = !read_to_end && i + 1 >= chunk.packet_count;
            const HeaderAt read = resync.ReadHeader(file, header, end, last_counted, damaged);
            if (damaged) damaged_chunks[c] = true;
            if (read.kind != HeaderAt::kRead) break;
            file.Seek(file.GetPos() + header.payload_size());
            const int64_t q = read.start;
            const int64_t t = MsToTime(header.timestamp);
            if (t < min_time) min_time = t;
            if (t > max_time) max_time = t;
            if (int32_t{header.stream_number} == main_stream && header.keyframe() && header.timestamp != last) {
                file.index_entries.push_back(
                    IndexEntry{header.timestamp, static_cast<uint32_t>(static_cast<uint64_t>(q)), packet_number});
                last = header.timestamp;
            }
        }
        // The packets passed over in a damaged chunk are not counted; the next chunk's
        // numbers start where its count says, so that seeking finds its entries there.
        if (damaged_chunks[c]) packet_number = first_number + chunk.packet_count;
    }
    if (max_time <= min_time) return std::nullopt;
    return TimeSpan{min_time, max_time - min_time};
}

}  // namespace rmvb
