// The RealVideo frame assembler on its own: where a payload is placed from the bytes at hand,
// and the zero-fill budget that frames with gaps draw on.
#include "demux/video_frame_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "rm/slice_header.h"
#include "tests/support/rm_writer.h"

namespace {

using rmtest::Bytes;
using rmvb::FrameStep;
using rmvb::VideoFrameAssembler;

bool SameHeader(const rmvb::SliceHeader& a, const rmvb::SliceHeader& b) {
    return a.type == b.type && a.frame_length == b.frame_length && a.frame_offset == b.frame_offset &&
           a.merged == b.merged && a.frame_time_ms == b.frame_time_ms && a.size == b.size;
}

// However few of a payload's bytes are at hand, the placement's header is the one the whole
// payload gives, or none; a type 1 slice runs to the payload's end, not to the end of what
// is at hand.
TEST(VideoPlacement, TheFirstHeaderIsThatOfTheWholePayloadOrNone) {
    const rmtest::SliceOpts long_numbers{.long_numbers = true};
    const std::vector<std::pair<const char*, Bytes>> payloads = {
        {"type 1", rmtest::RvWholeFrame(Bytes(40, 3))},
        {"type 0", rmtest::RvPartSlice(300, 100, Bytes(40, 3))},
        {"type 0, long numbers", rmtest::RvPartSlice(300, 100, Bytes(40, 3), long_numbers)},
        {"type 2", rmtest::RvLastSlice(300, 40, Bytes(40, 3))},
        {"type 3", rmtest::RvFrameSlice(40, 1234, Bytes(40, 3))},
    };
    for (const auto& [name, payload] : payloads) {
        const auto size = static_cast<uint32_t>(payload.size());
        const auto whole = rmvb::ReadSliceHeader(payload.data(), size);
        ASSERT_TRUE(whole) << name;
        for (uint32_t at_hand = 0; at_hand <= size; ++at_hand) {
            const rmvb::VideoPlacement placement = VideoFrameAssembler::Place({payload.data(), at_hand}, size);
            if (!placement.first) {
                EXPECT_LT(at_hand, whole->size) << name << ", " << at_hand << " bytes at hand";
                EXPECT_EQ(placement.lead, 0) << name;
                continue;
            }
            EXPECT_TRUE(SameHeader(*placement.first, *whole)) << name << ", " << at_hand << " bytes at hand";
            EXPECT_EQ(placement.lead, 9 - static_cast<int32_t>(whole->size)) << name;
        }
    }
}

// One stream's packets given straight to an assembler with a small zero-fill budget.
class Assembly {
public:
    Assembly(uint32_t buffer_size, uint64_t budget) : assembler_(buffer_size, budget), buffer_(buffer_size) {
        info_.kind = 0x102;
        info_.fourcc = 0x30335652;  // RV30
    }

    // The sizes of the frames the packet completes, in order.
    std::vector<uint32_t> Add(uint32_t time_ms, const Bytes& payload) {
        const auto size = static_cast<uint32_t>(payload.size());
        const rmvb::VideoPlacement placement = VideoFrameAssembler::Place(payload, size);
        // The payload goes where the placement says, as delivery reads it.
        const auto skip = static_cast<uint32_t>(std::max(0, -placement.lead));
        const auto lead = static_cast<uint32_t>(std::max(0, placement.lead));
        std::memcpy(buffer_.data() + lead, payload.data() + skip, size - skip);
        DemuxPacket packet{};
        packet.data = buffer_.data();
        packet.time1 = time_ms * int64_t{10000};
        packet.time2 = packet.time1;
        packet.data_size = size;
        packet.data_size2 = size;
        std::vector<uint32_t> frames;
        switch (assembler_.Add(packet, frame_, queue_, info_, placement)) {
            case FrameStep::kNone: break;
            case FrameStep::kInPlace: frames.push_back(packet.data_size); break;
            case FrameStep::kQueued:
                for (; queue_.has_unit(); ++queue_.next_unit)
                    frames.push_back(queue_.units[queue_.next_unit].packet.data_size);
                queue_.units.clear();
                queue_.unit_bytes = 0;
                queue_.next_unit = 0;
                break;
        }
        return frames;
    }

private:
    VideoFrameAssembler assembler_;
    std::vector<uint8_t> buffer_;
    StreamInfo info_{};
    rmvb::FrameAssembly frame_;
    rmvb::StreamQueue queue_;
};

// Frames of 100 bytes of which only the last 10 came: each has a gap of 90 zero bytes. The
// budget pays for whole gaps only; once it cannot, gapped frames are dropped and whole
// frames still come through.
TEST(ZeroFillBudget, GappedFramesComeThroughWhileTheBudgetPaysForTheirGaps) {
    struct Case {
        const char* name;
        uint64_t budget;
        size_t gapped;  // of three gapped frames, how many come through
    };
    for (const Case& c : {Case{"no budget", 0, 0}, Case{"one byte short of a gap", 89, 0}, Case{"one gap", 90, 1},
                          Case{"one byte short of two gaps", 179, 1}, Case{"three gaps", 270, 3}}) {
        Assembly a(4096, c.budget);
        size_t gapped = 0;
        for (uint32_t i = 0; i < 3; ++i) {
            // A last slice completes its frame at once: built, or dropped with its gap.
            const std::vector<uint32_t> frames = a.Add(80 * i, rmtest::RvLastSlice(100, 10, Bytes(10, 7)));
            if (!frames.empty()) {
                EXPECT_EQ(frames, std::vector<uint32_t>{9 + 100}) << c.name;
                ++gapped;
            }
            EXPECT_EQ(a.Add(80 * i + 40, rmtest::RvWholeFrame(Bytes(20, 5))), std::vector<uint32_t>{9 + 20}) << c.name;
        }
        EXPECT_EQ(gapped, c.gapped) << c.name;
    }
}

}  // namespace
