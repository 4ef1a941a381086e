// ReadPacket: queued units first, then media packets in file order through the cursor.
#include <algorithm>
#include <cstring>

#include "demux/demuxer.h"
#include "demux/media_time.h"
#include "rm/media_packet.h"

namespace rmvb {

namespace {

void SwapByteOrder16(uint8_t* data, uint32_t size) {
    uint32_t i = 0;
    // Eight bytes at a time: in every 16-bit word the two bytes trade places, whatever the
    // host's byte order.
    for (; i + 8 <= size; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, data + i, sizeof word);
        word = ((word & 0x00FF00FF00FF00FFull) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFull);
        std::memcpy(data + i, &word, sizeof word);
    }
    for (; i + 1 < size; i += 2) std::swap(data[i], data[i + 1]);
}

}  // namespace

void UnitStore::Reserve(uint32_t n) {
    if (n <= capacity_) return;
    // Half again at least, so that a store filled frame by frame moves rarely.
    const uint64_t grown = uint64_t{capacity_} + std::max<uint32_t>(capacity_ / 2, 4096);
    const auto capacity = static_cast<uint32_t>(std::clamp<uint64_t>(grown, n, UINT32_MAX));
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

void UnitStore::Resize(uint32_t n) {
    Reserve(n);
    size_ = n;
}

StreamQueue& RMVBDemuxer::ListedQueue(StreamState& stream) {
    if (!stream.queue_listed) {
        serving_order_.push_back(static_cast<size_t>(&stream - streams_.data()));
        stream.queue_listed = true;
    }
    return stream.queue;
}

void RMVBDemuxer::ServeUnit(StreamQueue& queue, DemuxPacket* packet, bool copy_identity) const {
    const QueuedUnit& unit = queue.units[queue.next_unit++];
    if (copy_identity) {
        packet->stream_kind = unit.packet.stream_kind;
        packet->stream_number = unit.packet.stream_number;
        packet->fourcc = unit.packet.fourcc;
    }
    packet->time1 = WrappingSub(unit.packet.time1, start_time_);
    packet->time2 = WrappingSub(unit.packet.time2, start_time_);
    packet->keyframe = unit.packet.keyframe;
    packet->reserved2 = unit.packet.reserved2;
    packet->data_size2 = unit.packet.data_size2;
    packet->data_size = unit.packet.data_size;
    if (unit.packet.data_size > 0) {
        std::memcpy(packet->data, queue.store.data() + unit.store_offset, unit.packet.data_size);
    }
    if (!queue.has_unit()) {
        // The store keeps its storage, and the RealVideo frame being collected behind the units.
        queue.units.clear();
        queue.unit_bytes = 0;
        queue.next_unit = 0;
    }
}

bool RMVBDemuxer::ServeNextQueued(DemuxPacket* packet, int32_t mode) {
    if (mode == 0) {
        for (const size_t index : serving_order_) {
            StreamQueue& queue = streams_[index].queue;
            if (queue.has_unit()) {
                ServeUnit(queue, packet, true);
                return true;
            }
        }
        return false;
    }
    StreamState* stream = FindStream(packet->stream_number);
    if (stream == nullptr || !stream->queue.has_unit()) return false;
    ServeUnit(stream->queue, packet, false);
    return true;
}

bool RMVBDemuxer::ReadPacket(DemuxPacket* packet, int32_t mode) {
    if (packet == nullptr) return false;
    if (ServeNextQueued(packet, mode)) return true;
    if (media_info_ == nullptr || !file_ || cursor_.chunk == ReadCursor::kNoChunk) return false;

    MediaPacketHeader header;
    for (;;) {
        if (cursor_.pending_position != 0) {
            file_->Seek(cursor_.pending_position);
            cursor_.pending_position = 0;
        }
        const DataChunk& chunk = file_->data_chunks[cursor_.chunk];
        const int64_t chunk_end = ChunkByteEnd(chunk, file_->GetLength());
        while (read_to_end_ || cursor_.packets_read < chunk.packet_count) {
            if (damaged_chunks_[cursor_.chunk] && file_->GetPos() >= chunk_end) break;
            bool damaged = false;
            const bool last = !read_to_end_ && cursor_.packets_read + 1 >= chunk.packet_count;
            const HeaderAt read = resync_->ReadHeader(*file_, header, chunk_end, last, damaged);
            if (damaged) damaged_chunks_[cursor_.chunk] = true;
            if (read.kind == HeaderAt::kFailed) return false;
            if (read.kind == HeaderAt::kChunkEnded) break;
            // The host's buffer takes the payload first and is the working copy of every branch.
            const uint32_t payload_size = header.payload_size();
            StreamState* stream = FindStream(header.stream_number);
            const bool described = stream != nullptr && stream->info != nullptr;
            const bool video = described && stream->branch == StreamBranch::kVideo;
            const VideoPlacement placement = video ? PlaceVideoPayload(*file_, payload_size) : VideoPlacement{};
            if (payload_size > 0 && !ReadPayload(packet->data, payload_size, placement.lead)) return false;
            // A packet whose length leads into damage is damaged itself: it is dropped and
            // the packets behind it searched for, as for a damaged header.
            if (!last && resync_->LengthIsSuspect(*file_, chunk_end)) {
                damaged_chunks_[cursor_.chunk] = true;
                if (resync_->Find(*file_, read.start + 1, chunk_end) < 0) break;
                continue;
            }
            ++cursor_.packets_read;

            // Packets of streams that were not described are read, counted and skipped.
            if (!described) continue;
            if (mode != 0 && header.stream_number != packet->stream_number) continue;
            if (mode == 0) {
                packet->stream_kind = stream->info->kind;
                packet->stream_number = stream->info->stream_number;
                packet->fourcc = stream->info->fourcc;
            }
            const int64_t time = MsToTime(header.timestamp);
            packet->time1 = time;
            packet->time2 = time;
            packet->data_size = payload_size;
            packet->data_size2 = payload_size;
            packet->keyframe = header.keyframe() ? 1u : 0u;
            packet->reserved2 = 0;

            switch (stream->branch) {
                case StreamBranch::kVideo:
                    if (AddVideoPacket(packet, *stream, placement)) return true;
                    continue;
                case StreamBranch::kAac:
                    if (SplitAacPacket(packet, *stream)) return true;
                    continue;
                case StreamBranch::kAc3: SwapByteOrder16(packet->data, payload_size); [[fallthrough]];
                case StreamBranch::kPassThrough:
                    packet->time1 = WrappingSub(packet->time1, start_time_);
                    packet->time2 = WrappingSub(packet->time2, start_time_);
                    return true;
            }
        }
        cursor_.packets_read = 0;
        ++cursor_.chunk;
        if (cursor_.chunk >= file_->data_chunks.size()) {
            cursor_.chunk = ReadCursor::kNoChunk;
            return false;
        }
        cursor_.pending_position = file_->data_chunks[cursor_.chunk].position;
    }
}

}  // namespace rmvb
