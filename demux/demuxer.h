// The demuxer behind a handle: opens and describes a file, delivers its units one at a
// time and seeks to keyframes.
#ifndef RMVB_DEMUX_DEMUXER_H
#define RMVB_DEMUX_DEMUXER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "abi/abi.h"
#include "demux/unit_queue.h"
#include "demux/video_frame_assembler.h"
#include "io/byte_array.h"
#include "rm/packet_walker.h"
#include "rm/realmedia_file.h"

namespace rmvb {

// Largest buffer the demuxer ever asks a host for.
constexpr uint32_t kMaxPacketSizeCap = 0x4000000;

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

private:
    struct TimeSpan {
        int64_t start = 0;
        int64_t duration = 0;
    };

    // Builds the index of a file that brought none; the span of its packet times when
    // they cover any. The walk marks the data chunks in which it passed over damage.
    static std::optional<TimeSpan> ScanIndex(CRealMediaFile& file, PacketWalker& walker);
    // Keeps the file read by Open and its reading state, with the walk at its first packet.
    void AdoptFile(std::unique_ptr<CRealMediaFile> file, std::unique_ptr<ByteSourceReader> reader,
                   std::unique_ptr<PacketWalker> walker, TimeSpan span);
    void PlaceCursorAtBeginning();
    void DiscardReadingState();
    // The last data chunk starting at or before the index entry, if any.
    std::optional<size_t> ChunkOfEntry(const IndexEntry& entry) const;
    // A packet a seek lands on: where the walk goes on and the packet's time.
    struct Landing {
        int64_t start = 0;
        uint32_t number = 0;
        int64_t time = 0;
    };
    // From the walk's packet in its chunk, the last keyframe of the stream (-1: the first
    // packet's stream) not later than target that delivery keeps; none when there is none
    // before the scan ends (target passed, chunk or scan budget spent).
    std::optional<Landing> ScanToKeyframe(int32_t stream, int64_t target, uint32_t& scan_budget);

    StreamState* FindStream(uint32_t stream_number);
    const StreamState* FindStream(uint32_t stream_number) const;
    // The stream's queue, put at the end of the serving order when it is not in it yet.
    StreamQueue& ListedQueue(StreamState& stream);
    bool ServeNextQueued(DemuxPacket* packet, int32_t mode);
    void ServeUnit(StreamQueue& queue, DemuxPacket* packet, bool copy_identity) const;
    // Reads a payload at GetPos() into out as the lead of its video placement says (0 for
    // any other stream); false when the read fails.
    [[nodiscard]] bool ReadPayload(uint8_t* out, uint32_t payload_size, int32_t lead);

    std::unique_ptr<CRealMediaFile> file_;
    std::unique_ptr<MediaFileInfo, MediaInfoRelease> media_info_;
    // By stream number: every stream that was described or has extra data.
    std::vector<StreamState> streams_;
    // Indices into streams_ of the queues used since the last discard, in the order of
    // first use; a read of any stream serves them in this order.
    std::vector<size_t> serving_order_;
    uint32_t max_packet_size_hint_ = 0;
    int64_t start_time_ = 0;
    int64_t duration_ = 0;
    // The one walk over the data chunks' packets: delivery's cursor, which the index scan and
    // seeks move too. What it learns of damage in a chunk holds for all of them.
    std::unique_ptr<ByteSourceReader> reader_;
    std::unique_ptr<PacketWalker> walker_;
    VideoFrameAssembler video_frames_;
};

}  // namespace rmvb

#endif
