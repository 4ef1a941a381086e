// ReadPacket: queued units first, then media packets in file order through the cursor.
#include <algorithm>
#include <cstring>

#include "demux/aac_splitter.h"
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

bool RMVBDemuxer::ReadPayload(uint8_t* out, uint32_t payload_size, int32_t lead) {
    if (lead >= 0) return file_->ReadBytes(out + lead, payload_size) == Status::kOk;
    // The bytes left out are those of the first slice header, which the window holds:
    // taking them makes no host call, and the host calls of the rest are those of the whole.
    const auto skipped = static_cast<uint32_t>(-lead);
    if (file_->ReadFromWindow(skipped) == nullptr) return false;
    return file_->ReadBytes(out, payload_size - skipped) == Status::kOk;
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
    if (media_info_ == nullptr || !file_ || !walker_) return false;

    for (;;) {
        const WalkStep step = walker_->Next();
        if (step == WalkStep::kEnd || step == WalkStep::kReadFailed) return false;
        if (step != WalkStep::kPacket) continue;
        const WalkedPacket& walked = walker_->packet();
        const MediaPacketHeader& header = walked.header;
        // The host's buffer takes the payload first and is the working copy of every branch.
        const uint32_t payload_size = header.payload_size();
        StreamState* stream = FindStream(header.stream_number);
        const bool described = stream != nullptr && stream->info != nullptr;
        const bool video = described && stream->branch == StreamBranch::kVideo;
        // Where damage was met, a packet is judged before its payload is read, so that the
        // payloads of dropped packets cost nothing; elsewhere after, as the reads have
        // always come.
        const bool judged_first = walker_->chunks()[walked.chunk].damaged;
        if (judged_first && !walker_->Keep()) continue;
        file_->Seek(walked.start + kPacketHeaderSize);
        const VideoPlacement placement =
            video ? VideoFrameAssembler::Place(file_->Buffered(), payload_size) : VideoPlacement{};
        if (payload_size > 0 && !ReadPayload(packet->data, payload_size, placement.lead)) return false;
        // A packet whose length leads into damage is damaged itself: it is dropped and
        // the packets behind it searched for, as for a damaged header.
        if (!judged_first && !walker_->Keep()) continue;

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
            case StreamBranch::kVideo: {
                StreamQueue& queue = ListedQueue(*stream);
                switch (video_frames_.Add(*packet, stream->assembly, queue, *stream->info, placement)) {
                    case FrameStep::kNone: continue;
                    case FrameStep::kQueued: ServeUnit(queue, packet, false); return true;
                    case FrameStep::kInPlace:
                        packet->time1 = WrappingSub(packet->time1, start_time_);
                        packet->time2 = packet->time1;
                        return true;
                }
                continue;
            }
            case StreamBranch::kAac: {
                StreamQueue& queue = ListedQueue(*stream);
                const uint32_t config_size = stream->header != nullptr ? stream->header->type_specific_data.count() : 0;
                if (!SplitAacPacket(*packet, *stream->info, config_size, queue)) continue;
                ServeUnit(queue, packet, false);
                return true;
            }
            case StreamBranch::kAc3: SwapByteOrder16(packet->data, payload_size); [[fallthrough]];
            case StreamBranch::kPassThrough:
                packet->time1 = WrappingSub(packet->time1, start_time_);
                packet->time2 = WrappingSub(packet->time2, start_time_);
                return true;
        }
    }
}

}  // namespace rmvb
