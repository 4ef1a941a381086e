/*
 * Puts the codec frames of interleaved audio packets into playing order. For checks the geometry
 * and allows one buffer per super-block; Add copies each packet's frames straight to their final
 * places, so frame() merely slices the buffer once Add has returned kComplete. Gathering starts at
 * a keyframe packet, and next_packet_ holds the row expected next, or kIdle when nothing is being
 * gathered.
 */
#include "gst/superblock_reorder.h"

#include <cstring>

namespace rmvbgst {

namespace {

// Bounds the buffer one super-block takes: a hostile header cannot make it larger.
constexpr uint64_t kMaxBlockBytes = 16u << 20;

}  // namespace

std::optional<SuperBlockReorder> SuperBlockReorder::For(const rmhost::RealAudioLayout& layout) {
    const bool genr = layout.interleaver == rmhost::kInterleaverGenr;
    if (!genr && layout.interleaver != rmhost::kInterleaverInt4) return std::nullopt;
    const uint32_t frame = genr ? layout.sub_packet_size : layout.coded_frame_size;
    const uint32_t packet = layout.frame_size;
    if (layout.height == 0 || frame == 0 || packet == 0 || packet % frame != 0) return std::nullopt;
    // Multiplied in 64 bits, so a large product cannot wrap and slip under the limit.
    if (uint64_t{layout.height} * packet > kMaxBlockBytes) return std::nullopt;
    return SuperBlockReorder(genr, layout.height, packet, frame);
}

SuperBlockReorder::SuperBlockReorder(bool genr, uint32_t height, uint32_t packet_size, uint32_t frame_size)
    : genr_(genr),
      height_(height),
      packet_size_(packet_size),
      frame_size_(frame_size),
      frame_count_(size_t{height} * (packet_size / frame_size)),
      block_(size_t{height} * packet_size) {}

// Even packets fill the first half of each group of `height` frames, odd ones the rest. With
// height 5, packets 0 to 4 put frame 0 at 0, 3, 1, 4, 2; frame 1 lands 5 further on.
size_t SuperBlockReorder::GenrIndex(uint32_t height, uint32_t packet, uint32_t frame) {
    return size_t{height} * frame + size_t{(height + 1) / 2} * (packet % 2) + packet / 2;
}

size_t SuperBlockReorder::Int4Index(uint32_t height, uint32_t packet, uint32_t frame) {
    return size_t{height} * frame + packet;
}

SuperBlockReorder::Step SuperBlockReorder::Add(std::span<const uint8_t> packet, int64_t time, bool keyframe) {
    if (keyframe) {
        next_packet_ = 0;
        block_time_ = time;
    }
    if (next_packet_ == kIdle) return Step::kDropped;
    if (packet.size() != packet_size_) {
        // One packet of the wrong size gives up the whole super-block; later packets are dropped
        // until a keyframe.
        next_packet_ = kIdle;
        return Step::kDropped;
    }
    const uint32_t y = next_packet_;
    const uint32_t frames = packet_size_ / frame_size_;
    for (uint32_t k = 0; k < frames; ++k) {
        const size_t index = genr_ ? GenrIndex(height_, y, k) : Int4Index(height_, y, k);
        std::memcpy(block_.data() + index * frame_size_, packet.data() + size_t{k} * frame_size_, frame_size_);
    }
    if (++next_packet_ < height_) return Step::kStored;
    next_packet_ = kIdle;
    return Step::kComplete;
}

std::span<const uint8_t> SuperBlockReorder::frame(size_t index) const {
    if (index >= frame_count_) return {};
    return std::span<const uint8_t>(block_).subspan(index * frame_size_, frame_size_);
}

}  // namespace rmvbgst
