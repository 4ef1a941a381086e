// Damaged files: a table of damaged variants of one small file, each read past the damage.
// What comes out is the clean file's units without those of the damaged packets (and of
// the frames they belonged to), in order; the duration measured by the index scan and
// where seeks land behind the damage are those of the clean file.
#include <algorithm>
#include <set>

#include "tests/demux/fixtures.h"

namespace demuxtest {
namespace {

using rmtest::RvLastSlice;
using rmtest::RvPartSlice;
using rmtest::RvWholeFrame;
using rmtest::Seq;

constexpr int kFrames = 40;
constexpr int kSplitFrame = 12;  // a video frame in two packets
constexpr int kSecondChunk = 20;  // frames from here on are in the second data chunk

// Video (one packet per frame but one, a keyframe every fifth) and audio, interleaved, in
// two data chunks without an index. `owner[p]` is the clean unit that packet p goes into.
struct Fixture {
    Bytes bytes;
    std::vector<uint32_t> starts;  // file offset of each packet
    std::vector<size_t> owner;
};

Fixture Build() {
    std::vector<Packet> chunks[2];
    Fixture f;
    size_t unit = 0;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<Packet>& packets = chunks[i < kSecondChunk ? 0 : 1];
        const auto t = static_cast<uint32_t>(i * 100);
        const uint8_t flags = i % 5 == 0 ? rmtest::kKeyframe : 0;
        const Bytes frame = Seq(150 + static_cast<size_t>(i * 37 % 200), static_cast<uint8_t>(i + 1));
        if (i == kSplitFrame) {
            const auto length = static_cast<uint32_t>(frame.size());
            const Bytes first(frame.begin(), frame.begin() + 100);
            const Bytes second(frame.begin() + 100, frame.end());
            packets.push_back({.stream = 0, .time_ms = t, .flags = flags, .payload = RvPartSlice(length, 0, first)});
            packets.push_back({.stream = 0,
                               .time_ms = t,
                               .flags = flags,
                               .payload = RvLastSlice(length, static_cast<uint32_t>(second.size()), second)});
            f.owner.insert(f.owner.end(), {unit, unit});
        } else {
            packets.push_back({.stream = 0, .time_ms = t, .flags = flags, .payload = RvWholeFrame(frame)});
            f.owner.push_back(unit);
        }
        ++unit;
        packets.push_back({.stream = 1,
                           .time_ms = t,
                           .flags = rmtest::kKeyframe,
                           .payload = Seq(100 + static_cast<size_t>(i * 13 % 150), static_cast<uint8_t>(100 + i))});
        f.owner.push_back(unit++);
    }
    RmWriter w = Header({VideoStream(0), CookStream(1)}, 4050);
    w.Data(chunks[0]).Data(chunks[1]);
    f.bytes = w.Buffer();
    for (const rmtest::WrittenPacket& p : w.Packets()) f.starts.push_back(p.offset);
    return f;
}

struct Damage {
    const char* name;
    // Changes the file; returns the packets whose bytes it touched.
    std::function<std::vector<size_t>(Bytes&, const Fixture&)> apply;
    size_t foreign = 0;  // units of the damaged packets that may still come out, changed
};

std::vector<size_t> Xor(Bytes& b, const Fixture& f, size_t packet, size_t byte, uint8_t mask) {
    b[f.starts[packet] + byte] ^= mask;
    return {packet};
}

// The packets [first, last] whose bytes [from, to) lie in.
std::vector<size_t> Touched(const Fixture& f, size_t from, size_t to) {
    std::vector<size_t> out;
    for (size_t p = 0; p < f.starts.size(); ++p) {
        const size_t end = p + 1 < f.starts.size() ? f.starts[p + 1] : SIZE_MAX;
        if (f.starts[p] < to && from < end) out.push_back(p);
    }
    return out;
}

const Damage kDamages[] = {
    {"version", [](Bytes& b, const Fixture& f) { return Xor(b, f, 31, 0, 0x03); }},
    {"version_of_the_split_frame", [](Bytes& b, const Fixture& f) { return Xor(b, f, 25, 0, 0x80); }, 1},
    {"length_low_byte", [](Bytes& b, const Fixture& f) { return Xor(b, f, 31, 3, 0x5A); }},
    {"length_high_byte", [](Bytes& b, const Fixture& f) { return Xor(b, f, 31, 2, 0x40); }},
    {"length_zero",
     [](Bytes& b, const Fixture& f) {
         b[f.starts[31] + 2] = 0;
         b[f.starts[31] + 3] = 0;
         return std::vector<size_t>{31};
     }},
    {"stream_number", [](Bytes& b, const Fixture& f) { return Xor(b, f, 31, 4, 0x80); }},
    {"timestamp", [](Bytes& b, const Fixture& f) { return Xor(b, f, 31, 8, 0x40); }, 1},
    {"zeroed_4k_block",
     [](Bytes& b, const Fixture& f) {
         std::fill(b.begin() + 4096, b.begin() + 8192, uint8_t{0});
         return Touched(f, 4096, 8192);
     }},
    // In the last chunk: the header walk finds a chunk behind shifted bytes no more.
    {"bytes_inserted",
     [](Bytes& b, const Fixture& f) {
         b.insert(b.begin() + f.starts[51] + 40, {0x11, 0x22, 0x33, 0x44, 0x55});
         return std::vector<size_t>{51};
     }},
    {"bytes_deleted",
     [](Bytes& b, const Fixture& f) {
         b.erase(b.begin() + f.starts[51] + 40, b.begin() + f.starts[51] + 47);
         return std::vector<size_t>{51};
     }},
    {"last_packet_of_a_chunk",
     [](Bytes& b, const Fixture& f) {
         const size_t last = 2 * kSecondChunk;  // the split frame adds one packet to the first chunk
         return Xor(b, f, last, 0, 0x03);
     }},
    {"first_packet", [](Bytes& b, const Fixture& f) { return Xor(b, f, 0, 1, 0x07); }},
};

bool SameUnit(const Unit& a, const Unit& b) {
    return a.stream_number == b.stream_number && a.time1 == b.time1 && a.keyframe == b.keyframe && a.bytes == b.bytes;
}

TEST(Damage, UnitsAreTheCleanFilesWithoutTheDamagedPackets) {
    const Fixture f = Build();
    const std::vector<Unit> clean = ReadFile(f.bytes);
    ASSERT_EQ(clean.size(), static_cast<size_t>(2 * kFrames));
    const auto clean_description = Describe(f.bytes);
    ASSERT_TRUE(clean_description);
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        Bytes bytes = f.bytes;
        std::set<size_t> lost;
        for (const size_t p : d.apply(bytes, f)) lost.insert(f.owner[p]);
        ASSERT_FALSE(lost.empty());
        std::vector<std::string> expected;
        for (size_t u = 0; u < clean.size(); ++u) {
            if (lost.count(u) == 0) expected.push_back(Summary(clean[u]));
        }
        std::vector<std::string> got;
        size_t foreign = 0;
        for (const Unit& unit : ReadFile(bytes)) {
            const bool known =
                std::any_of(clean.begin(), clean.end(), [&](const Unit& c) { return SameUnit(c, unit); });
            if (!known) {
                ++foreign;
                continue;
            }
            got.push_back(Summary(unit));
        }
        // The first unit that differs, rather than two long lists.
        const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_TRUE(differ.first == got.end() && differ.second == expected.end())
            << "unit " << (differ.first - got.begin()) << " of " << got.size() << " (" << expected.size()
            << " expected): " << (differ.first == got.end() ? "none" : *differ.first) << " / "
            << (differ.second == expected.end() ? "none" : *differ.second);
        EXPECT_LE(foreign, d.foreign) << "units the clean file does not have";

        // The index scan measures the clean file's span; the damage was in its middle.
        if (std::string(d.name) != "timestamp") {
            const auto description = Describe(bytes);
            ASSERT_TRUE(description);
            EXPECT_DOUBLE_EQ(description->duration, clean_description->duration);
        }
        // A seek behind the damage lands on the clean file's keyframe there.
        rmhost::MemorySource source(bytes);
        PluginSession session(source);
        EXPECT_EQ(session.Seek(Ms(3270), 0), Ms(3000));
        Unit unit;
        ASSERT_TRUE(session.Next(unit));
        EXPECT_EQ(Summary(unit), Summary(clean[60]));
    }
}

}  // namespace
}  // namespace demuxtest
