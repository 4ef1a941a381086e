// RealAudio cook, ATRAC3 and sipr packets are interleaved over a super-block of `height`
// packets: a reader de-interleaves a whole super-block at a time, counting packets from
// its first. When damage loses a packet, the super-block's other packets would shift every
// later super-block for the reader; this keeps only whole super-blocks, in order, and
// counts the packets it leaves out.
//
//   std::optional<SuperBlockGeometry> g = ReadSuperBlockGeometry(codec_fourcc, extra_data);
//   SuperBlockFilter filter(*g);
//   filter.Add(unit, [&](const UnitView& whole) { ...write it... });
//   filter.Finish();   // an unfinished last super-block is left out
#ifndef RMDEMUX_SUPERBLOCK_FILTER_H
#define RMDEMUX_SUPERBLOCK_FILTER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

struct SuperBlockGeometry {
    uint32_t height = 0;  // packets per super-block
    uint32_t packet_size = 0;  // bytes of each packet
};

// From the stream's codec FourCC (as the plug-in gives it, "COOK") and its codec data (the
// ".ra" 0xFD record of version 4 or 5, read by rmhost::ReadRealAudioLayout); nullopt for
// other codecs, other records, and heights below 2.
std::optional<SuperBlockGeometry> ReadSuperBlockGeometry(uint32_t fourcc, std::span<const uint8_t> codec_data);

class SuperBlockFilter {
public:
    explicit SuperBlockFilter(SuperBlockGeometry geometry) : geometry_(geometry) {}

    // A keyframe packet starts a super-block; the others continue it. A super-block cut
    // short by the next keyframe, one with a packet of another size, and packets before
    // any keyframe are left out.
    void Add(const UnitView& unit, const std::function<void(const UnitView&)>& whole);
    void Finish();

    uint64_t dropped() const { return dropped_; }

private:
    struct Held {
        int64_t time = 0;
        bool keyframe = false;
        std::vector<uint8_t> bytes;
    };

    void Drop();

    SuperBlockGeometry geometry_;
    std::vector<Held> held_;
    bool gathering_ = false;
    uint64_t dropped_ = 0;
};

}  // namespace rmdemux

#endif
