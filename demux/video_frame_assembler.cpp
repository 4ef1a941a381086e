#include "demux/video_frame_assembler.h"

#include <algorithm>
#include <cstring>

#include "demux/media_time.h"
#include "io/byte_order.h"

namespace rmvb {

namespace {

// The slice table of a frame of one slice at offset 0 (merged or not): count byte 0, (1, 0).
constexpr uint32_t kSingleSliceTable = 9;

// Host buffers that the frame images of all streams may claim together, and that the units
// of one queue may take.
constexpr uint64_t kImageBuffers = 2;
constexpr uint64_t kQueueBuffers = 2;

// Slice-table entries the room in front of a frame is made for at most; a frame with more
// slices moves its bytes once when it is built.
constexpr uint32_t kMaxRoomEntries = 64;

// A frame whose first slice has at least this many bytes is placed half of it away (modulo
// it) from where that slice lies in the host's buffer. Large copies between addresses a few
// bytes apart modulo 4 KiB run many times slower on some processors (the C library's copy of
// large blocks drops to about 2 GB/s on AMD Zen); kept apart, both the slice copy and the copy
// of the finished frame back into the host's buffer run at full speed.
constexpr uint32_t kPlacementSpan = 4096;

}  // namespace

void FrameAssembly::Reset() {
    frame_time = 0;
    frame_keyframe = false;
    merged = false;
    oversized = false;
    slice_offsets.clear();
    covered = 0;
    extent = 0;
    start = 0;
    table_room = 0;
}

VideoPlacement VideoFrameAssembler::Place(std::span<const uint8_t> ahead, uint32_t payload_size) {
    const auto available = static_cast<uint32_t>(std::min<uint64_t>(ahead.size(), payload_size));
    VideoPlacement placement;
    placement.first = ReadPayloadSliceHeader(ahead.data(), available, payload_size);
    if (placement.first) {
        placement.lead = static_cast<int32_t>(kSingleSliceTable) - static_cast<int32_t>(placement.first->size);
    }
    return placement;
}

FrameStep VideoFrameAssembler::Add(DemuxPacket& packet, FrameAssembly& a, StreamQueue& queue, const StreamInfo& info,
                                   const VideoPlacement& placement) {
    MoveFrameToFront(a, queue);
    if (a.frame_time != packet.time1) BuildFrame(a, queue, info);
    a.frame_keyframe = packet.keyframe != 0;
    a.frame_time = packet.time1;

    // Payload byte i is at packet.data[placement.lead + i]; with a negative lead the first
    // slice header is not in the buffer, and only bytes behind it are looked at there.
    const auto at = [&](uint32_t i) { return packet.data + (int64_t{placement.lead} + i); };
    const uint32_t size = packet.data_size;
    uint32_t consumed = 0;
    while (consumed < size) {
        const auto header =
            consumed == 0 && placement.first ? placement.first : ReadSliceHeader(at(consumed), size - consumed);
        if (!header) break;  // a header that does not fit drops the rest of the payload
        if (header->merged) a.merged = true;
        if (header->frame_time_ms) a.frame_time = MsToTime(*header->frame_time_ms);
        consumed += header->size;
        const uint32_t length = std::min(size - consumed, header->frame_length - header->frame_offset);
        const bool ends_frame = (header->type & 2) != 0 || header->frame_offset + length >= header->frame_length;
        if (AdmitSlice(a, uint64_t{header->frame_offset} + length, length)) {
            // A frame that is this one slice at offset 0, the last thing in the payload, with
            // nothing queued before it, is built where it lies in the host's buffer: what
            // the store and the queue would hand out right away, without the two copies.
            if (ends_frame && header->frame_offset == 0 && a.slice_offsets.empty() && consumed + length == size &&
                queue.units.empty() && kSingleSliceTable + uint64_t{length} <= buffer_size_) {
                BuildInPlace(packet, a, static_cast<uint32_t>(at(consumed) - packet.data), length);
                return FrameStep::kInPlace;
            }
            PlaceSlice(a, queue, header->frame_offset, at(consumed), length);
            a.slice_offsets.push_back(header->frame_offset);
            a.covered += length;
        }
        consumed += length;
        if (ends_frame) BuildFrame(a, queue, info);
    }

    queue.next_unit = 0;
    return queue.has_unit() ? FrameStep::kQueued : FrameStep::kNone;
}

void VideoFrameAssembler::MoveFrameToFront(FrameAssembly& a, StreamQueue& queue) {
    // A stream's units have all been handed out before its next packet is read, so the store
    // holds at most the frame being collected.
    if (!queue.units.empty()) return;
    if (!a.placed()) {
        queue.store.Clear();
    } else if (a.start > 0) {
        const uint32_t bytes = a.table_room + a.extent;
        std::memmove(queue.store.data(), queue.store.data() + a.start, bytes);
        queue.store.Resize(bytes);
        a.start = 0;
    }
}

bool VideoFrameAssembler::AdmitSlice(FrameAssembly& a, uint64_t end, uint32_t length) {
    // A frame whose extent alone passes the host's buffer is dropped at build; nothing
    // of it is stored.
    if (end > buffer_size_) a.oversized = true;
    // The images of all streams together stay within a few host buffers: an image is
    // as large as its furthest slice, so one far slice per stream would otherwise hold
    // a whole buffer for every stream of the file.
    if (!a.oversized && end > a.image_claim) {
        const uint64_t held = claimed_ - a.image_claim;  // by the other streams
        if (held + end > kImageBuffers * buffer_size_) a.oversized = true;
    }
    // Zeros the frame would hold that no slice covers are charged against the file's
    // zero-fill budget before any is written: a tiny slice far into a huge frame then
    // costs its own bytes, not the frame's, once the budget is spent.
    if (!a.oversized) {
        const uint64_t extent = std::max<uint64_t>(a.extent, end);
        const uint64_t covered = a.covered + length;
        if (extent > covered && extent - covered > zero_fill_budget_) a.oversized = true;
    }
    if (a.oversized) return false;
    if (end > a.image_claim) {
        const uint64_t claim = std::max(end, 2 * uint64_t{a.extent});
        claimed_ += claim - a.image_claim;
        a.image_claim = claim;
    }
    return true;
}

void VideoFrameAssembler::BuildInPlace(DemuxPacket& packet, FrameAssembly& a, uint32_t from, uint32_t length) {
    uint8_t* out = packet.data;
    if (from != kSingleSliceTable) std::memmove(out + kSingleSliceTable, out + from, length);
    out[0] = 0;
    StoreLE32(out + 1, 1);
    StoreLE32(out + 5, 0);
    packet.time1 = a.frame_time;
    packet.time2 = a.frame_time;
    packet.keyframe = a.frame_keyframe ? 1u : 0u;
    packet.reserved2 = 0;
    packet.data_size = kSingleSliceTable + length;
    packet.data_size2 = packet.data_size;
    a.Reset();
}

void VideoFrameAssembler::PlaceSlice(FrameAssembly& a, StreamQueue& queue, uint32_t frame_offset, const uint8_t* bytes,
                                     uint32_t length) {
    // The frame's extent stays within the host's buffer size, so these sums do not wrap.
    const uint32_t end = frame_offset + length;
    if (!a.placed()) {
        a.table_room = 1 + 8 * a.table_entries;
        const uint32_t used = queue.store.size();
        a.start = used;
        if (length >= kPlacementSpan) {
            queue.store.Reserve(used + kPlacementSpan + a.table_room + end);
            const auto to = reinterpret_cast<uintptr_t>(queue.store.data() + used + a.table_room);
            const uintptr_t from = reinterpret_cast<uintptr_t>(bytes) - frame_offset;
            a.start += static_cast<uint32_t>((kPlacementSpan / 2 + from - to) % kPlacementSpan);
        }
        queue.store.Resize(a.start + a.table_room);
    }
    const uint32_t frame = a.start + a.table_room;
    if (end > a.extent) {
        queue.store.Resize(frame + end);
        if (frame_offset > a.extent) std::memset(queue.store.data() + frame + a.extent, 0, frame_offset - a.extent);
        a.extent = end;
    }
    if (length > 0) std::memcpy(queue.store.data() + frame + frame_offset, bytes, length);
}

void VideoFrameAssembler::BuildFrame(FrameAssembly& a, StreamQueue& queue, const StreamInfo& info) {
    const uint64_t entries = a.merged ? 1 : a.slice_offsets.size();
    const uint64_t table_size = 1 + 8 * entries;
    const uint64_t frame_size = table_size + a.extent;
    // Dropped: no slice, a frame the host's buffer cannot take, or one that would pile up
    // without bound behind frames of the same packet (a well-formed queue holds far less).
    const uint64_t uncovered = a.extent > a.covered ? a.extent - a.covered : 0;
    if (a.slice_offsets.empty() || a.oversized || frame_size > buffer_size_ ||
        queue.unit_bytes + frame_size > kQueueBuffers * buffer_size_ || uncovered > zero_fill_budget_) {
        if (a.placed()) queue.store.Resize(a.start);
        a.Reset();
        return;
    }
    zero_fill_budget_ -= uncovered;
    if (table_size > a.table_room) {
        // More slices than the room was made for: the frame bytes move up, and the next
        // frames get room for as many.
        const auto room = static_cast<uint32_t>(table_size);
        queue.store.Resize(a.start + room + a.extent);
        std::memmove(queue.store.data() + a.start + room, queue.store.data() + a.start + a.table_room, a.extent);
        a.table_room = room;
        a.table_entries = static_cast<uint32_t>(std::min<uint64_t>(entries, kMaxRoomEntries));
    }
    const uint32_t offset = a.start + a.table_room - static_cast<uint32_t>(table_size);
    uint8_t* out = queue.store.data() + offset;

    QueuedUnit unit;
    unit.packet.stream_kind = info.kind;
    unit.packet.stream_number = info.stream_number;
    unit.packet.fourcc = info.fourcc;
    unit.packet.time1 = a.frame_time;
    unit.packet.time2 = a.frame_time;
    unit.packet.data_size = static_cast<uint32_t>(frame_size);
    unit.packet.data_size2 = static_cast<uint32_t>(frame_size);
    unit.packet.reserved2 = 0;
    unit.packet.keyframe = a.frame_keyframe ? 1u : 0u;
    unit.store_offset = offset;
    queue.units.push_back(unit);
    queue.unit_bytes += frame_size;

    out[0] = a.merged ? uint8_t{0} : static_cast<uint8_t>((a.slice_offsets.size() - 1) & 0xFF);
    for (uint64_t k = 0; k < entries; ++k) {
        StoreLE32(out + 1 + 8 * k, 1);
        StoreLE32(out + 5 + 8 * k, a.merged ? 0u : a.slice_offsets[static_cast<size_t>(k)]);
    }
    a.Reset();
}

}  // namespace rmvb
