// The demuxer behind a handle: opens and describes a file, delivers its units one at a
// time and seeks to keyframes.
#ifndef RMVB_DEMUX_DEMUXER_H
#define RMVB_DEMUX_DEMUXER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "abi/abi.h"
#include "io/byte_array.h"
#include "rm/packet_resync.h"
#include "rm/realmedia_file.h"
#include "rm/slice_header.h"

namespace rmvb {

// Largest buffer the demuxer ever asks a host for.
constexpr uint32_t kMaxPacketSizeCap = 0x4000000;

// The bytes of a queue's units, one after another, followed by the RealVideo frame being
// collected for the queue's stream. Emptying keeps the storage, so that a stream's units
// reuse it; bytes it gains are not zeroed.
class UnitStore {
public:
    UnitStore() = default;
    UnitStore(UnitStore&& other) noexcept { *this = std::move(other); }
    UnitStore& operator=(UnitStore&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    uint32_t size() const { return size_; }
    // Keeps the first min(size, n) bytes; throws std::bad_alloc without memory.
    void Resize(uint32_t n);
    // Room for n bytes without changing the size: data() stays put while the size stays within it.
    void Reserve(uint32_t n);
    void Clear() { size_ = 0; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};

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

// A finished unit waiting in its stream's queue; its bytes sit in the queue's store.
struct QueuedUnit {
    DemuxPacket packet{};
    uint32_t store_offset = 0;
};

struct StreamQueue {
    size_t next_unit = 0;  // == units.size() when every unit has been handed out
    UnitStore store;
    std::vector<QueuedUnit> units;
    uint64_t unit_bytes = 0;  // the sizes of all units, handed out or not

    bool has_unit() const { return next_unit < units.size(); }
    // Empty, keeping the store's storage for the units to come.
    void Clear();
};

struct ReadCursor {
    static constexpr size_t kNoChunk = SIZE_MAX;
    size_t chunk = kNoChunk;  // index into the file's data_chunks
    uint32_t packets_read = 0;
    int64_t pending_position = 0;  // 0: none
};

// What is done with a stream's packets, chosen by its FourCC.
enum class StreamBranch : uint8_t { kPassThrough, kAc3, kVideo, kAac };

// Everything the demuxer keeps about one stream, made when the file is opened.
struct StreamState {
    uint32_t stream_number = 0;
    StreamInfo* info = nullptr;  // the host's record; null: the stream is not delivered
    StreamHeader* header = nullptr;  // in the file model; null: no extra data
    StreamBranch branch = StreamBranch::kPassThrough;
    FrameAssembly assembly;  // RealVideo streams only
    StreamQueue queue;  // RealVideo and AAC streams only
    bool queue_listed = false;  // the queue is in the demuxer's serving order
};

// Releases a description record through the host library that made it.
struct MediaInfoRelease {
    void operator()(MediaFileInfo* info) const { MFIRelease(info); }
};

class RMVBDemuxer {
public:
    RMVBDemuxer() = default;
    RMVBDemuxer(const RMVBDemuxer&) = delete;
    RMVBDemuxer& operator=(const RMVBDemuxer&) = delete;

    // Opens a new demuxer over io, true when it did; fourcc and name (NUL-terminated UTF-16) are those of
    // the file-information descriptor the host selected, which the description carries.
    // Nothing is kept when it throws.
    [[nodiscard]] bool Open(uint32_t fourcc, const uint16_t* name, const HostIo& io);

    uint32_t GetMaxPacketSize() const { return max_packet_size_hint_; }
    ExtraData* GetExtraData(uint32_t stream) const;
    // True when a unit was written into *packet.
    [[nodiscard]] bool ReadPacket(DemuxPacket* packet, int32_t mode);
    int64_t SeekToTime(int64_t time, int32_t stream);

    const MediaFileInfo* media_info() const { return media_info_.get(); }

    static int32_t BuildAacConfig(int32_t sample_rate, uint32_t channels, uint8_t* out);

private:
    struct TimeSpan {
        int64_t start = 0;
        int64_t duration = 0;
    };

    // Builds the index of a file that brought none; the span of its packet times when
    // they cover any. Marks the data chunks in which it passed over damage.
    static std::optional<TimeSpan> ScanIndex(CRealMediaFile& file, bool read_to_end, PacketResync& resync,
                                             std::vector<bool>& damaged_chunks);
    // Keeps the file read by Open and its reading state, with the cursor at its first packet.
    void AdoptFile(std::unique_ptr<CRealMediaFile> file, std::unique_ptr<PacketResync> resync,
                   std::vector<bool> damaged_chunks, bool read_to_end, TimeSpan span);
    void PlaceCursorAtBeginning();
    void DiscardReadingState();
    uint32_t PacketsBeforeChunk(size_t chunk);
    // The last data chunk starting at or before the index entry; ReadCursor::kNoChunk if none.
    size_t ChunkOfEntry(const IndexEntry& entry) const;
    // From the cursor's packet in the chunk, the last keyframe of the stream (-1: the first
    // packet's stream) not later than target: its time, with the cursor on it; -1 when there
    // is none before the scan ends (target passed, chunk or scan budget spent).
    int64_t ScanToKeyframe(size_t chunk, int32_t stream, int64_t target, uint32_t& scan_budget);

    StreamState* FindStream(uint32_t stream_number);
    const StreamState* FindStream(uint32_t stream_number) const;
    // The stream's queue, put at the end of the serving order when it is not in it yet.
    StreamQueue& ListedQueue(StreamState& stream);
    bool ServeNextQueued(DemuxPacket* packet, int32_t mode);
    void ServeUnit(StreamQueue& queue, DemuxPacket* packet, bool copy_identity) const;
    // Where in the host's buffer a RealVideo payload is read: the bytes of its first slice
    // then lie where a frame of that one slice has them, behind the slice table, so that
    // such a frame is built without moving them.
    struct VideoPlacement {
        // Buffer offset of the payload's first byte; negative: that many of its first bytes
        // (of the first slice header) are not put in the buffer. 0 when the window does not
        // hold the first slice header.
        int32_t lead = 0;
        std::optional<SliceHeader> first;  // that header, when lead is negative
    };
    static VideoPlacement PlaceVideoPayload(const CRealMediaFile& file, uint32_t payload_size);
    // Reads a payload at GetPos() into out as the lead says (0 for any other stream); false
    // when the read fails.
    [[nodiscard]] bool ReadPayload(uint8_t* out, uint32_t payload_size, int32_t lead);
    bool AddVideoPacket(DemuxPacket* packet, StreamState& stream, const VideoPlacement& placement);
    // Moves the frame being collected to the front of its store once no unit is queued before it.
    static void MoveFrameToFront(FrameAssembly& assembly, StreamQueue& queue);
    // Whether the slice [end - length, end) of the stream's frame may be stored: false, and
    // the frame is dropped, when the frame would pass the host's buffer, the images of all
    // streams a few buffers or its zeros the file's zero-fill budget.
    bool AdmitSlice(StreamState& stream, uint64_t end, uint32_t length);
    void BuildFrame(FrameAssembly& assembly, StreamQueue& queue, const StreamInfo& info);
    void ServeSliceAsFrame(DemuxPacket* packet, FrameAssembly& assembly, uint32_t from, uint32_t length) const;
    static void PlaceSlice(FrameAssembly& assembly, StreamQueue& queue, uint32_t frame_offset, const uint8_t* bytes,
                           uint32_t length);
    bool SplitAacPacket(DemuxPacket* packet, StreamState& stream);

    std::unique_ptr<CRealMediaFile> file_;
    std::unique_ptr<MediaFileInfo, MediaInfoRelease> media_info_;
    // By stream number: every stream that was described or has extra data.
    std::vector<StreamState> streams_;
    // Indices into streams_ of the queues used since the last discard, in the order of
    // first use; a read of any stream serves them in this order.
    std::vector<size_t> serving_order_;
    bool read_to_end_ = false;
    uint32_t max_packet_size_hint_ = 0;
    int64_t start_time_ = 0;
    int64_t duration_ = 0;
    ReadCursor cursor_;
    // Passing over damage in the data chunks. Once damage was met in a chunk (by the index
    // scan, a seek or delivery), its packets end at its byte end as well as at its count.
    std::unique_ptr<PacketResync> resync_;
    std::vector<bool> damaged_chunks_;  // per data chunk
    std::vector<uint32_t> packets_before_chunk_;  // per data chunk, for seeking
    // Frame bytes that no slice covered which may still be handed out: a tiny slice can
    // claim a frame of a whole host buffer, and without a bound a small file would make
    // the host take gigabytes of zeros.
    uint64_t zero_fill_budget_ = 0;
};

}  // namespace rmvb

#endif
