// Splitting an AAC media packet into its access units behind the size table.
#include <algorithm>
#include <cstring>

#include "demux/demuxer.h"
#include "io/byte_order.h"

namespace rmvb {

bool RMVBDemuxer::SplitAacPacket(DemuxPacket* packet, StreamState& stream) {
    const StreamInfo& info = *stream.info;
    StreamQueue& queue = ListedQueue(stream);
    const uint32_t size = packet->data_size;
    queue.store.Resize(size);
    if (size > 0) std::memcpy(queue.store.data(), packet->data, size);
    const uint8_t* bytes = queue.store.data();

    // The table ends once 2 + 2k + the k sizes reach the payload, or when it would run past it.
    std::vector<uint32_t> sizes;
    int32_t budget = static_cast<int32_t>(size) - 2;
    int32_t sum = 0;
    uint32_t pos = 2;
    if (budget > 0) {
        do {
            if (pos + 2 > size) break;
            const uint32_t unit_size = LoadBE16(bytes + pos);
            sizes.push_back(unit_size);
            pos += 2;
            sum += static_cast<int32_t>(unit_size);
            budget -= 2;
        } while (sum < budget);
    }

    const int32_t sample_rate = static_cast<int32_t>(info.sample_rate);
    const int64_t multiplier = stream.header != nullptr && stream.header->type_specific_data.count() >= 3 ? 2 : 1;
    // Without a sample rate the units of a packet all carry the packet's time.
    const int64_t au_duration = sample_rate == 0 ? 0 : (int64_t{10240000000} / sample_rate) * multiplier;

    uint64_t time = static_cast<uint64_t>(packet->time1);
    uint64_t offset = pos;
    for (const uint32_t unit_size : sizes) {
        // A unit starting past the payload is dropped; one running past it is clipped.
        if (offset >= size) break;
        QueuedUnit unit;
        unit.packet = *packet;
        // Identity from the stream record, so units queued in one-stream mode are right in any mode.
        unit.packet.stream_kind = info.kind;
        unit.packet.stream_number = info.stream_number;
        unit.packet.fourcc = info.fourcc;
        unit.packet.time1 = static_cast<int64_t>(time);
        unit.packet.time2 = static_cast<int64_t>(time);
        unit.store_offset = static_cast<uint32_t>(offset);
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(unit_size, size - offset));
        unit.packet.data_size = length;
        unit.packet.data_size2 = length;
        queue.units.push_back(unit);
        offset += unit_size;
        time += static_cast<uint64_t>(au_duration);
    }

    queue.next_unit = 0;
    if (!queue.has_unit()) {
        queue.store.Clear();
        return false;
    }
    ServeUnit(queue, packet, false);
    return true;
}

}  // namespace rmvb
