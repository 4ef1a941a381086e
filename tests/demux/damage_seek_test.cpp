// Seeking in damaged files: delivery, the index scan and seeking keep and drop the same
// packets, so that the first unit after any seek is the last keyframe at or before the
// target among the units delivery hands out from the start.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/demux/fixtures.h"

namespace demuxtest {
namespace {

using rmtest::RvWholeFrame;
using rmtest::Seq;

constexpr uint32_t kStartMs = 5000;
constexpr uint32_t kFrames = 120;  // one every 100 ms, a keyframe every tenth
constexpr uint32_t kSecondChunk = 60;  // frames from here on are in the second data chunk

// RealVideo 3 and AC-3, each frame's video packet followed by an audio packet, in two data
// chunks; packet 2i is frame i's video, 2i + 1 its audio.
struct Media {
    Bytes bytes;
    std::vector<uint32_t> starts;
};

Media Build(bool indexed) {
    std::vector<Packet> chunks[2];
    for (uint32_t i = 0; i < kFrames; ++i) {
        std::vector<Packet>& packets = chunks[i < kSecondChunk ? 0 : 1];
        const uint32_t t = kStartMs + i * 100;
        packets.push_back({.stream = 0,
                           .time_ms = t,
                           .flags = static_cast<uint8_t>(i % 10 == 0 ? rmtest::kKeyframe : 0),
                           .payload = RvWholeFrame(Seq(150 + i * 37 % 200, static_cast<uint8_t>(i + 1)))});
        packets.push_back({.stream = 1,
                           .time_ms = t,
                           .flags = rmtest::kKeyframe,
                           .payload = Seq(100 + i * 13 % 150, static_cast<uint8_t>(100 + i))});
    }
    RmWriter w = Header({VideoStream(0), Ac3Stream(1)});
    w.Data(chunks[0]).Data(chunks[1]);
    if (indexed) w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
    Media m{w.Buffer(), {}};
    for (const rmtest::WrittenPacket& p : w.Packets()) m.starts.push_back(p.offset);
    return m;
}

void AddToLength(Bytes& b, uint32_t start, int delta) {
    const int length = (b[start + 2] << 8) | b[start + 3];
    const auto changed = static_cast<uint16_t>(length + delta);
    b[start + 2] = static_cast<uint8_t>(changed >> 8);
    b[start + 3] = static_cast<uint8_t>(changed);
}

struct Damage {
    const char* name;
    std::function<void(Bytes&, const Media&)> apply;
    // A packet's length covers the packets behind it, which a walk from the start passes
    // over but a stored index still points at: a seek there lands on such a keyframe.
    bool covers_packets = false;
};

const Damage kDamages[] = {
    {"clean", [](Bytes&, const Media&) {}},
    // Its length then leads into its own payload: delivery drops it.
    {"keyframe length lowered", [](Bytes& b, const Media& m) { AddToLength(b, m.starts[2 * 30], -40); }},
    {"last keyframe of the first chunk, length lowered",
     [](Bytes& b, const Media& m) { AddToLength(b, m.starts[2 * 50], -40); }},
    {"audio length grown by 16384", [](Bytes& b, const Media& m) { AddToLength(b, m.starts[2 * 44 + 1], 16384); },
     true},
    {"keyframe version", [](Bytes& b, const Media& m) { b[m.starts[2 * 20]] ^= 0x03; }},
    {"zeroed block in the second chunk",
     [](Bytes& b, const Media& m) {
         std::fill(b.begin() + m.starts[2 * 70] - 100, b.begin() + m.starts[2 * 70] + 3000, uint8_t{0});
     }},
    {"two damages",
     [](Bytes& b, const Media& m) {
         AddToLength(b, m.starts[2 * 10], -40);
         b[m.starts[2 * 90] + 1] ^= 0x07;
     }},
};

TEST(DamagedSeek, TheFirstUnitIsTheLastKeyframeDeliveryHandsOutAtOrBeforeTheTarget) {
    for (const bool indexed : {false, true}) {
        const Media media = Build(indexed);
        for (const Damage& d : kDamages) {
            SCOPED_TRACE(std::string(d.name) + (indexed ? ", with an index" : ", index scanned"));
            Bytes bytes = media.bytes;
            d.apply(bytes, media);
            const std::vector<Unit> units = ReadFile(bytes);
            std::vector<const Unit*> keyframes;
            for (const Unit& u : units) {
                if (u.stream_number == 0 && u.keyframe != 0) keyframes.push_back(&u);
            }
            ASSERT_GE(keyframes.size(), 8u);
            // The scan measures what delivery hands out.
            if (!indexed) {
                const auto [first, last] = std::minmax_element(
                    units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.time1 < b.time1; });
                const auto description = Describe(bytes);
                ASSERT_TRUE(description);
                EXPECT_DOUBLE_EQ(description->duration, static_cast<double>(last->time1 - first->time1) / 1e7);
            }

            rmhost::MemorySource source(bytes);
            PluginSession session(source);
            const int64_t from = keyframes.front()->time1;
            for (int64_t target = from + Ms(50); target <= from + Ms(13000); target += Ms(250)) {
                const Unit* want = nullptr;
                for (const Unit* k : keyframes) {
                    if (k->time1 <= target) want = k;
                }
                SCOPED_TRACE("target " + std::to_string(target / 10000) + " ms");
                const int64_t reached = session.Seek(target, 0);
                Unit unit;
                ASSERT_TRUE(session.Next(unit));
                if (indexed && d.covers_packets) {
                    EXPECT_EQ(unit.stream_number, 0u);
                    EXPECT_EQ(unit.keyframe, 1u);
                    EXPECT_EQ(unit.time1, reached);
                    EXPECT_LE(reached, target);
                    continue;
                }
                EXPECT_EQ(reached, want->time1);
                EXPECT_EQ(Summary(unit), Summary(*want));
            }
        }
    }
}

}  // namespace
}  // namespace demuxtest
