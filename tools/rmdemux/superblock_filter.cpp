/*
 * Holds packets back until a super-block is complete, then passes them on together. A keyframe
 * opens a block, `height` packets of the right size close it, and anything else discards what is
 * held. Finish must follow the last Add so that leftovers are counted.
 */
#include "tools/rmdemux/superblock_filter.h"

#include <cstddef>

#include "host/realaudio_layout.h"

namespace rmdemux {

namespace {

// The first character goes in the lowest byte: "COOK" is 0x4B4F4F43.
uint32_t FourCC(const char (&text)[5]) {
    return uint32_t{static_cast<uint8_t>(text[0])} | uint32_t{static_cast<uint8_t>(text[1])} << 8 |
           uint32_t{static_cast<uint8_t>(text[2])} << 16 | uint32_t{static_cast<uint8_t>(text[3])} << 24;
}

}  // namespace

std::optional<SuperBlockGeometry> ReadSuperBlockGeometry(uint32_t fourcc, std::span<const uint8_t> codec_data) {
    if (fourcc != FourCC("COOK") && fourcc != FourCC("ATRC") && fourcc != FourCC("SIPR")) return std::nullopt;
    const std::optional<rmhost::RealAudioLayout> layout = rmhost::ReadRealAudioLayout(codec_data);
    if (!layout || layout->height < 2 || layout->frame_size == 0) return std::nullopt;
    return SuperBlockGeometry{layout->height, layout->frame_size};
}

void SuperBlockFilter::Add(const UnitView& unit, const std::function<void(const UnitView&)>& whole) {
    if (unit.keyframe) {
        Drop();
        gathering_ = true;
    }
    if (!gathering_ || unit.bytes.size() != geometry_.packet_size) {
        // Damage: the super-block cannot be whole; what follows waits for the next keyframe.
        Drop();
        // Counts the current packet; Drop has already counted those held.
        ++dropped_;
        return;
    }
    Held& held = held_.emplace_back();
    held.time = unit.time;
    held.keyframe = unit.keyframe;
    held.bytes.assign(unit.bytes.begin(), unit.bytes.end());
    if (held_.size() < geometry_.height) return;
    // The views point into held_, so their bytes last only for the duration of the call.
    for (const Held& h : held_) whole(UnitView{unit.stream, h.time, h.keyframe, h.bytes});
    held_.clear();
    gathering_ = false;
}

void SuperBlockFilter::Finish() { Drop(); }

void SuperBlockFilter::Drop() {
    dropped_ += held_.size();
    held_.clear();
    gathering_ = false;
}

}  // namespace rmdemux
