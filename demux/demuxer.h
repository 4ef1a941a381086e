// The demuxer behind a handle: opens and describes a file, delivers its units one at a
// time and seeks to keyframes.
#ifndef RMVB_DEMUX_DEMUXER_H
#define RMVB_DEMUX_DEMUXER_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "io/byte_array.h"
#include "plugin/abi.h"
#include "rm/realmedia_file.h"

namespace rmvb {

// Largest buffer the demuxer ever asks a host for.
constexpr uint32_t kMaxPacketSizeCap = 0x4000000;

// The RealVideo frame being collected for one stream. Slices are placed in the frame
// image as they arrive (a later slice overwrites an earlier one where they overlap), so
// the storage never exceeds the frame's own extent.
struct FrameAssembly {
    int64_t frame_time = 0;
    bool frame_keyframe = false;
    bool merged = false;
    bool oversized = false;  // the frame cannot fit the host's buffer; it is dropped
    std::vector<uint32_t> slice_offsets;  // frame_offset of each slice, in arrival order
    uint64_t covered = 0;                 // slice bytes placed (overlaps counted twice)
    std::vector<uint8_t> bytes;           // the frame bytes; its size is the frame extent

    void Reset();
};

// A finished unit waiting in its stream's queue; its bytes sit in the queue's store.
struct QueuedUnit {
    DemuxPacket packet{};
    uint32_t store_offset = 0;
};

struct StreamQueue {
    uint32_t stream_number = 0;
    size_t next_unit = 0;  // == units.size() when every unit has been handed out
    ByteArray store;
    std::vector<QueuedUnit> units;

    bool has_unit() const { return next_unit < units.size(); }
};

struct ReadCursor {
    static constexpr size_t kNoChunk = SIZE_MAX;
    size_t chunk = kNoChunk;  // index into the file's data_chunks
    uint32_t packets_read = 0;
    int64_t pending_position = 0;  // 0: none
};

class RMVBDemuxer {
public:
    explicit RMVBDemuxer(uint32_t tag);
    RMVBDemuxer(const RMVBDemuxer&) = delete;
    RMVBDemuxer& operator=(const RMVBDemuxer&) = delete;
    virtual ~RMVBDemuxer();

    int32_t Open(uint32_t fourcc, const HostIo& io);
    void Close();

    uint32_t GetMaxPacketSize() const { return max_packet_size_hint_; }
    ExtraData* GetExtraData(uint32_t stream) const;
    int32_t ReadPacket(DemuxPacket* packet, int32_t mode);
    int64_t SeekToTime(int64_t time, int32_t stream);

    const MediaFileInfo* media_info() const { return media_info_; }
    const CRealMediaFile* file() const { return file_.get(); }
    int64_t start_time() const { return start_time_; }
    int64_t duration() const { return duration_; }
    bool read_to_end() const { return read_to_end_; }

    static int32_t BuildAacConfig(int32_t sample_rate, uint32_t channels, uint8_t* out);

private:
    enum class Branch : uint8_t { kPassThrough, kAc3, kVideo, kAac };

    struct StreamRoute {
        StreamInfo* info = nullptr;
        StreamHeader* header = nullptr;
        Branch branch = Branch::kPassThrough;
        FrameAssembly* assembly = nullptr;
    };

    void DescribeVideo(ProgramInfo* program, StreamHeader& header);
    void DescribeAudio(ProgramInfo* program, StreamHeader& header);
    double StreamDuration(const StreamHeader& header) const;
    void ScanIndex();
    void PlaceCursorAtBeginning();
    void DiscardReadingState();
    uint32_t PacketsBeforeChunk(size_t chunk);

    StreamQueue& QueueFor(uint32_t stream_number);
    const StreamRoute* RouteFor(uint32_t stream_number);
    bool ServeNextQueued(DemuxPacket* packet, int32_t mode);
    void ServeUnit(StreamQueue& queue, DemuxPacket* packet, bool copy_identity) const;
    bool AddVideoPacket(DemuxPacket* packet, const StreamRoute& route);
    void BuildFrame(FrameAssembly& assembly, StreamQueue& queue, const StreamInfo& info);
    bool SplitAacPacket(DemuxPacket* packet, const StreamRoute& route);

    std::map<uint32_t, FrameAssembly> assemblies_;
    std::unique_ptr<HostIo> io_copy_;
    MediaFileInfo* media_info_ = nullptr;
    uint32_t tag_ = 0;
    bool read_to_end_ = false;
    uint32_t max_packet_size_hint_ = 0;
    int64_t start_time_ = 0;
    int64_t duration_ = 0;
    std::unique_ptr<CRealMediaFile> file_;
    std::map<uint32_t, StreamHeader*> header_by_stream_;
    std::map<uint32_t, StreamInfo*> info_by_stream_;
    std::vector<std::unique_ptr<StreamQueue>> stream_queues_;
    std::map<uint32_t, StreamQueue*> queue_by_stream_;
    ReadCursor cursor_;
    std::vector<uint32_t> packets_before_chunk_;  // per data chunk, for seeking
    // Frame bytes that no slice covered which may still be handed out: a tiny slice can
    // claim a frame of a whole host buffer, and without a bound a small file would make
    // the host take gigabytes of zeros.
    uint64_t zero_fill_budget_ = 0;

    // Per-stream routing built from the two maps above, so a packet costs one lookup.
    std::map<uint32_t, StreamRoute> routes_;
    uint32_t last_route_stream_ = UINT32_MAX;
    const StreamRoute* last_route_ = nullptr;
};

}  // namespace rmvb

#endif
