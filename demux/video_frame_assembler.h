// RealVideo: cutting media packets into slices and joining them into whole frames, each
// led by its slice table, within the host's buffer and the file's zero-fill budget.
#ifndef RMVB_DEMUX_VIDEO_FRAME_ASSEMBLER_H
#define RMVB_DEMUX_VIDEO_FRAME_ASSEMBLER_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "abi/abi.h"
#include "demux/unit_queue.h"
#include "rm/slice_header.h"

namespace rmvb {

// The RealVideo frame being collected for one stream. Its slices are placed straight into
// the stream queue's store, at their frame offsets behind room for the slice table, so that
// building the frame only writes the table in front of them. A later slice overwrites an
// earlier one where they overlap; bytes that no slice covers are zero.
struct FrameAssembly {
    int64_t frame_time = 0;
    bool frame_keyframe = false;
    bool merged = false;
    bool oversized = false;  // the frame cannot fit the host's buffer; it is dropped
    std::vector<uint32_t> slice_offsets;  // frame_offset of each slice, in arrival order
    uint64_t covered = 0;  // slice bytes placed (overlaps counted twice)
    uint32_t extent = 0;  // the frame's size so far: largest frame_offset + slice length
    // What this stream's frame images have claimed: when a slice ends past it, it grows to
    // the larger of that end and twice the extent. Kept from frame to frame; the claims of
    // all streams together are bounded.
    uint64_t image_claim = 0;
    uint32_t start = 0;  // where the frame's room begins in the store
    uint32_t table_room = 0;  // bytes kept for the slice table; 0 until a slice is placed
    uint32_t table_entries = 1;  // slice-table entries the room is made for

    bool placed() const { return table_room != 0; }
    // Ready for the next frame; the claim and the room size are kept.
    void Reset();
};

// Where in the host's buffer a RealVideo payload is read: the bytes of its first slice then
// lie where a frame of that one slice has them, behind the slice table, so that such a
// frame is built without moving them.
struct VideoPlacement {
    // Buffer offset of the payload's first byte; negative: that many of its first bytes
    // (of the first slice header) are not put in the buffer. 0 when the bytes at hand do
    // not hold the first slice header.
    int32_t lead = 0;
    std::optional<SliceHeader> first;  // that header, when the bytes at hand held it
};

// What a packet's slices gave the host.
enum class FrameStep : uint8_t {
    kNone,  // no frame is complete
    kQueued,  // complete frames wait in the stream's queue, from its first unit on
    kInPlace,  // the packet's one slice was a whole frame, built in the packet's buffer
};

// The frames of all RealVideo streams of a file, which share the host's buffer size, a
// bound on their frame images together and the file's zero-fill budget.
class VideoFrameAssembler {
public:
    VideoFrameAssembler() = default;
    // buffer_size: what every frame must fit; zero_fill_budget: the bytes of all frames
    // together that no slice covers.
    VideoFrameAssembler(uint32_t buffer_size, uint64_t zero_fill_budget)
        : buffer_size_(buffer_size), zero_fill_budget_(zero_fill_budget) {}

    // Where to read a payload of payload_size bytes whose first bytes are `ahead` (any
    // number of them, none included).
    static VideoPlacement Place(std::span<const uint8_t> ahead, uint32_t payload_size);

    // Adds the slices of the payload in packet (read as placement says; the packet carries
    // its time, keyframe flag and payload size) to the stream's frame, and queues the frames
    // they complete in the stream's queue. With kInPlace the packet holds the frame, with
    // the frame's time as the file gives it.
    FrameStep Add(DemuxPacket& packet, FrameAssembly& frame, StreamQueue& queue, const StreamInfo& info,
                  const VideoPlacement& placement);

private:
    // Moves the frame being collected to the front of its store once no unit is queued before it.
    static void MoveFrameToFront(FrameAssembly& frame, StreamQueue& queue);
    // Whether the slice [end - length, end) of the frame may be stored: false, and the frame
    // is dropped, when the frame would pass the host's buffer, the images of all streams a
    // few buffers or its zeros the zero-fill budget.
    bool AdmitSlice(FrameAssembly& frame, uint64_t end, uint32_t length);
    void BuildFrame(FrameAssembly& frame, StreamQueue& queue, const StreamInfo& info);
    static void BuildInPlace(DemuxPacket& packet, FrameAssembly& frame, uint32_t from, uint32_t length);
    static void PlaceSlice(FrameAssembly& frame, StreamQueue& queue, uint32_t frame_offset, const uint8_t* bytes,
                           uint32_t length);

    uint32_t buffer_size_ = 0;
    // Frame bytes that no slice covered which may still be handed out: a tiny slice can
    // claim a frame of a whole host buffer, and without a bound a small file would make
    // the host take gigabytes of zeros.
    uint64_t zero_fill_budget_ = 0;
    uint64_t claimed_ = 0;  // the image claims of all streams' frames together
};

}  // namespace rmvb

#endif
