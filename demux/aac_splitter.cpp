#include "demux/aac_splitter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "io/byte_order.h"

namespace rmvb {

bool SplitAacPacket(const DemuxPacket& packet, const StreamInfo& info, uint32_t extra_data_size, StreamQueue& queue) {
    const uint32_t size = packet.data_size;
    queue.store.Resize(size);
    if (size > 0) std::memcpy(queue.store.data(), packet.data, size);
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
    const int64_t multiplier = extra_data_size >= 3 ? 2 : 1;
    // Without a sample rate the units of a packet all carry the packet's time.
    const int64_t au_duration = sample_rate == 0 ? 0 : (int64_t{10240000000} / sample_rate) * multiplier;

    uint64_t time = static_cast<uint64_t>(packet.time1);
    uint64_t offset = pos;
    for (const uint32_t unit_size : sizes) {
        // A unit starting past the payload is dropped; one running past it is clipped.
        if (offset >= size) break;
        QueuedUnit unit;
        unit.packet = packet;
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
    return true;
}

int32_t BuildAacConfig(int32_t sample_rate, uint32_t channels, uint8_t* out) {
    static constexpr int32_t kBounds[] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
    uint32_t index = 11;
    for (uint32_t i = 0; i < std::size(kBounds); ++i) {
        if (sample_rate >= kBounds[i]) {
            index = i;
            break;
        }
    }
    out[0] = static_cast<uint8_t>(0x08 | ((index >> 1) & 7));
    out[1] = static_cast<uint8_t>((((index << 4) | channels) << 3) & 0xFF);
    return 2;
}

}  // namespace rmvb
