// RealAudio packets are stored interleaved, a super-block of `height` packets at a time;
// decoders take codec frames in playing order. This gathers the packets of one
// super-block and hands its frames back in that order.
#ifndef RMVB_GST_SUPERBLOCK_REORDER_H
#define RMVB_GST_SUPERBLOCK_REORDER_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/realaudio_layout.h"

namespace rmvbgst {

class SuperBlockReorder {
public:
    // For the "genr" and "Int4" interleavers with a geometry that divides evenly; null for
    // any other (their packets are already in playing order, or are not reordered here).
    static std::optional<SuperBlockReorder> For(const rmhost::RealAudioLayout& layout);

    enum class Step {
        kStored,  // the packet is part of the super-block being gathered
        kComplete,  // the super-block is whole: frames() holds it in playing order
        kDropped,  // not a packet of this geometry, or no super-block started: left out
    };

    // One stored packet. A keyframe packet starts a super-block (an unfinished one is
    // dropped); other packets continue the one being gathered.
    Step Add(std::span<const uint8_t> packet, int64_t time, bool keyframe);

    // After kComplete: the codec frames in playing order, and the time of the super-block's
    // first packet. Valid until the next Add.
    size_t frame_count() const { return frame_count_; }
    std::span<const uint8_t> frame(size_t index) const;
    int64_t block_time() const { return block_time_; }

    // Forgets the super-block being gathered (after a seek).
    void Reset() { next_packet_ = kIdle; }

    // Where the k-th frame of packet y goes, in playing order.
    static size_t GenrIndex(uint32_t height, uint32_t packet, uint32_t frame);
    static size_t Int4Index(uint32_t height, uint32_t packet, uint32_t frame);

private:
    static constexpr uint32_t kIdle = UINT32_MAX;

    SuperBlockReorder(bool genr, uint32_t height, uint32_t packet_size, uint32_t frame_size);

    bool genr_;
    uint32_t height_;
    uint32_t packet_size_;
    uint32_t frame_size_;
    size_t frame_count_;  // per super-block
    std::vector<uint8_t> block_;  // frames in playing order
    uint32_t next_packet_ = kIdle;
    int64_t block_time_ = 0;
};

}  // namespace rmvbgst

#endif
