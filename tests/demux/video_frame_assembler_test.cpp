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

// Streams' packets given straight to one assembler, as delivery reads them.
class Assembly {
public:
    Assembly(uint32_t buffer_size, uint64_t budget, size_t streams = 1)
        : assembler_(buffer_size, budget), buffer_(buffer_size), frames_(streams), queues_(streams) {
        info_.kind = 0x102;
        info_.fourcc = 0x30335652;  // RV30
    }

    // The sizes of the frames the packet completes, in order.
    std::vector<uint32_t> Add(uint32_t time_ms, const Bytes& payload, size_t stream = 0) {
        const auto size = static_cast<uint32_t>(payload.size());
        const rmvb::VideoPlacement placement = VideoFrameAssembler::Place(payload, size);
        const auto skip = static_cast<uint32_t>(std::max(0, -placement.lead));
        const auto lead = static_cast<uint32_t>(std::max(0, placement.lead));
        std::memcpy(buffer_.data() + lead, payload.data() + skip, size - skip);
        DemuxPacket packet{};
        packet.data = buffer_.data();
        packet.time1 = time_ms * int64_t{10000};
        packet.time2 = packet.time1;
        packet.data_size = size;
        packet.data_size2 = size;
        rmvb::StreamQueue& queue = queues_[stream];
        std::vector<uint32_t> frames;
        switch (assembler_.Add(packet, frames_[stream], queue, info_, placement)) {
            case FrameStep::kNone: break;
            case FrameStep::kInPlace: frames.push_back(packet.data_size); break;
            case FrameStep::kQueued:
                for (; queue.has_unit(); ++queue.next_unit)
                    frames.push_back(queue.units[queue.next_unit].packet.data_size);
                queue.units.clear();
                queue.unit_bytes = 0;
                queue.next_unit = 0;
                break;
        }
        return frames;
    }

private:
    VideoFrameAssembler assembler_;
    std::vector<uint8_t> buffer_;
    StreamInfo info_{};
    std::vector<rmvb::FrameAssembly> frames_;
    std::vector<rmvb::StreamQueue> queues_;
};

// Frame images of all streams together claim at most two buffers (2000 bytes here). Each
// stream's first slice ends 810 bytes into its frame: streams 0 and 1 claim 810 each, and
// stream 2's frame is dropped. Completing stream 0's frame grows its claim to twice its
// extent so far (1620), its own 810 not counted against it; stream 1 can then no longer
// complete its own.
TEST(ImageClaims, FarSlicesOfSeveralStreamsShareTwoBuffers) {
    Assembly a(1000, uint64_t{1} << 40, 3);
    for (size_t stream = 0; stream < 3; ++stream) {
        EXPECT_TRUE(a.Add(0, rmtest::RvPartSlice(900, 800, Bytes(10, 1)), stream).empty()) << stream;
    }
    EXPECT_EQ(a.Add(0, rmtest::RvLastSlice(900, 90, Bytes(90, 2)), 0), std::vector<uint32_t>{17 + 900});
    EXPECT_TRUE(a.Add(0, rmtest::RvLastSlice(900, 90, Bytes(90, 2)), 1).empty());
    EXPECT_TRUE(a.Add(0, rmtest::RvLastSlice(900, 90, Bytes(90, 2)), 2).empty());
}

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
