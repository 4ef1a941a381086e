#include "tools/rmdemux/start_time.h"

#include <vector>

#include "rm/media_packet.h"
#include "rm/packet_resync.h"
#include "rm/realmedia_file.h"

namespace rmdemux {

uint32_t DemuxStartTimeMs(rmvb::CRealMediaFile& file) {
    if (!file.index_entries.empty()) return 0;
    const auto& chunks = file.data_chunks;
    // One chunk declaring no packets is read until a header fails, as the plug-in does.
    const bool to_end = chunks.size() == 1 && chunks.front().packet_count == 0;
    rmvb::PacketResync resync(file);
    rmvb::MediaPacketHeader header;
    uint32_t min_time = UINT32_MAX;
    uint32_t max_time = 0;
    for (const rmvb::DataChunk& chunk : chunks) {
        const int64_t end = rmvb::ChunkByteEnd(chunk, file.GetLength());
        bool damaged = false;  // after damage the chunk also ends at its byte end
        file.Seek(chunk.position);
        for (uint32_t i = 0; i < chunk.packet_count || to_end; ++i) {
            if (damaged && file.GetPos() >= end) break;
            const bool last = !to_end && i + 1 >= chunk.packet_count;
            const rmvb::HeaderAt read = resync.ReadHeader(file, header, end, last, damaged);
            if (read.kind != rmvb::HeaderAt::kRead) break;
            file.Seek(file.GetPos() + header.payload_size());
            if (header.timestamp < min_time) min_time = header.timestamp;
            if (header.timestamp > max_time) max_time = header.timestamp;
        }
    }
    return max_time > min_time ? min_time : 0;
}

}  // namespace rmdemux
