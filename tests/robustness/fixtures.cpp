/*
 * Builds RealMedia files in memory by chaining an RmWriter: file header, properties and stream
 * headers first, then the data packets, then in some files an index. Payload lengths, offsets and
 * timestamps are fixed, so a builder gives the same layout for the same arguments and tests can
 * compare whole runs. The builders that return a writer let callers take its Buffer() or ask it
 * for packet positions, which the damaged copies use to aim at one packet. The last two functions
 * collect named files for tests to loop over.
 */
#include "tests/robustness/fixtures.h"

#include <algorithm>
#include <cstdint>

namespace rmrobust {

using rmtest::Bytes;
using rmtest::Cat;
using rmtest::kKeyframe;
using rmtest::Packet;
using rmtest::RmWriter;
using rmtest::Seq;

namespace {

constexpr const char* kVideoMime = "video/x-pn-realvideo";
constexpr const char* kAudioMime = "audio/x-pn-realaudio";

// A keyframe header whose bits 26.. code a 320x240 picture (width code 3, height code 3).
Bytes Rv40Keyframe(std::size_t size) {
    // The first four bytes are overwritten below, so size must be at least 4. The rest keeps the
    // Seq pattern.
    Bytes frame = Seq(size, 0x10);
    frame[0] = 0x00;
    frame[1] = 0x00;
    frame[2] = 0x00;
    frame[3] = 0x1B;  // bits 26..31: 011 011
    return frame;
}

}  // namespace

// The stream header says 352x288 while the RV40 keyframes code 320x240, so the two sizes a reader
// can find disagree.
RmWriter VideoFile(const std::string& fourcc, bool with_index) {
    RmWriter w;
    w.Rmf({.file_version = 0, .header_count = 5})
        .Prop({.max_packet_size = 600, .num_packets = 6, .duration = 400, .num_streams = 1})
        .Cont({.title = "t", .author = "a", .rights = "", .comment = "c"})
        .Mdpr({.stream = 0,
               .max_packet_size = 600,
               .duration = 400,
               .mime = kVideoMime,
               .type_specific =
                   rmtest::RealVideoHeader({.fourcc = fourcc, .width = 352, .height = 288, .frame_rate = 10u << 16})});
    // The three slices at 100 ms make one 30-byte frame: offsets 0 and 10 for the first two, then
    // a last slice whose second number is the length of the tail, not an offset, so it starts at
    // 30 - 10 = 20. The merged slice is complete in itself, with 8 of 8 bytes from offset 0.
    w.Data({
        {.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = rmtest::RvWholeFrame(Rv40Keyframe(40))},
        {.stream = 0, .time_ms = 100, .payload = rmtest::RvPartSlice(30, 0, Seq(10))},
        {.stream = 0, .time_ms = 100, .payload = rmtest::RvPartSlice(30, 10, Seq(10, 10))},
        {.stream = 0, .time_ms = 100, .payload = rmtest::RvLastSlice(30, 10, Seq(10, 20))},
        {.stream = 0,
         .time_ms = 200,
         .flags = kKeyframe,
         .payload = Cat({rmtest::RvFrameSlice(12, 200, Rv40Keyframe(12))})},
        {.stream = 0, .time_ms = 300, .payload = rmtest::RvPartSlice(8, 0, Seq(8), {.merged = true})},
    });
    // The index must follow Data, since its records are drawn from the packets already written.
    if (with_index) w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
    return w;
}

// version5 picks the fourcc and the header layout together, while codec_data independently decides
// whether a configuration is stored; without it the field stays empty.
RmWriter AacFile(bool version5, bool codec_data) {
    const Bytes config = codec_data ? rmtest::AacCodecData({0x12, 0x10}) : Bytes{};
    const rmtest::RealAudio audio{.fourcc = version5 ? "raac" : "racp",
                                  .sample_rate = 44100,
                                  .channels = 2,
                                  .frame_size = 256,
                                  .codec_data = config};
    RmWriter w;
    w.Rmf()
        .Prop({.max_packet_size = 400, .duration = 300, .num_streams = 1})
        .Mdpr({.stream = 1,
               .max_packet_size = 400,
               .duration = 300,
               .mime = kAudioMime,
               .type_specific = version5 ? rmtest::RealAudioV5(audio) : rmtest::RealAudioV4(audio)});
    std::vector<Packet> packets;
    // Four packets at 0, 100, 200 and 300 ms, each holding three AAC units of 7, 5 and 9 bytes, so
    // one packet has to be split into several units.
    for (uint32_t i = 0; i < 4; ++i) {
        packets.push_back({.stream = 1,
                           .time_ms = 100 * i,
                           .flags = kKeyframe,
                           .payload = rmtest::AacPayload({Seq(7, static_cast<uint8_t>(i)), Seq(5), Seq(9)})});
    }
    w.Data(packets);
    return w;
}

RmWriter AudioVideoFile() {
    RmWriter w;
    w.Rmf()
        .Prop({.duration = 300, .num_streams = 3})
        .Mdpr({.stream = 0,
               .mime = kVideoMime,
               .type_specific = rmtest::RealVideoHeader({.fourcc = "RV30", .width = 176, .height = 144})})
        .Mdpr({.stream = 1,
               .mime = kAudioMime,
               .type_specific = rmtest::RealAudioV4({.fourcc = "dnet", .frame_size = 128})})
        .Mdpr({.stream = 2,
               .mime = kAudioMime,
               .type_specific = rmtest::RealAudioV5({.fourcc = "cook", .sample_rate = 22050, .channels = 1})})
        .Mdpr({.stream = 3,
               .mime = kAudioMime,
               .type_specific = rmtest::RealAudioV4({.fourcc = "sipr", .header_version = 3})});
    std::vector<Packet> packets;
    // Each round adds one packet per stream at the same time, 12 in all. Only the first video
    // packet is flagged as a keyframe.
    for (uint32_t i = 0; i < 3; ++i) {
        packets.push_back({.stream = 0,
                           .time_ms = 100 * i,
                           .flags = i == 0 ? kKeyframe : uint8_t{0},
                           .payload = rmtest::RvWholeFrame(Seq(20, static_cast<uint8_t>(i)))});
        packets.push_back({.stream = 1, .time_ms = 100 * i, .flags = kKeyframe, .payload = Seq(16)});
        packets.push_back({.stream = 2, .time_ms = 100 * i, .payload = Seq(12)});
        packets.push_back({.stream = 3, .time_ms = 100 * i, .payload = Seq(6)});
    }
    // Two data chunks, the second found through the chunk walk.
    std::vector<Packet> first(packets.begin(), packets.begin() + 6);
    // Cutting after six packets splits the round at 100 ms: streams 0 and 1 end the first chunk
    // and streams 2 and 3 begin the second, so packets of one time lie on both sides of the
    // boundary.
    std::vector<Packet> second(packets.begin() + 6, packets.end());
    w.Data(first).Data(second);
    w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
    return w;
}

RmWriter ReadToEndFile() {
    // One data chunk that counts no packets: read to the end of the file.
    RmWriter w;
    w.Rmf({.header_count = 3, .short_count = true})
        .Prop({.num_streams = 1})
        .Mdpr({.stream = 0,
               .mime = kVideoMime,
               .type_specific = rmtest::RealVideoHeader({.fourcc = "RV20", .width = 160, .height = 120})});
    // The second packet uses packet version 1, and the third belongs to stream 5, which no stream
    // header declares. The explicit num_packets of 0 overrides the count for the three packets
    // that are really there.
    w.Data({{.stream = 0, .time_ms = 40, .flags = kKeyframe, .payload = rmtest::RvWholeFrame(Seq(9))},
            {.version = 1, .stream = 0, .time_ms = 80, .payload = rmtest::RvWholeFrame(Seq(9))},
            {.stream = 5, .time_ms = 120, .payload = Seq(4)}},
           {.num_packets = 0});
    return w;
}

RmWriter SubBlockFile() {
    RmWriter w;
    // The last chunk before the data declares 12 bytes, fewer than its header and four
    // length-prefixed strings take, so following the declared size lands inside the chunk instead
    // of on the data.
    w.Rmf()
        .Prop({.num_streams = 1})
        .Sub(Cat({rmtest::SubEntry("one", Seq(5)), rmtest::SubEntry("two", Seq(3), "-1"),
                  rmtest::SubEntry("three", Seq(4), "99")}))
        .Mdpr({.stream = 0,
               .mime = kVideoMime,
               .type_specific = rmtest::RealVideoHeader({.fourcc = "RV41", .width = 320, .height = 240})})
        .Chunk("ABCD", Seq(6))
        .Cont({.title = "x"}, {.size = 12});
    w.Data({{.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = rmtest::RvWholeFrame(Rv40Keyframe(30))}});
    return w;
}

RmWriter LongFile(bool with_index) {
    RmWriter w;
    w.Rmf()
        .Prop({.max_packet_size = 300, .duration = 4000, .num_streams = 3})
        .Mdpr({.stream = 0,
               .max_packet_size = 300,
               .duration = 4000,
               .mime = kVideoMime,
               .type_specific = rmtest::RealVideoHeader({.fourcc = "RV40", .width = 320, .height = 240})})
        .Mdpr({.stream = 1,
               .duration = 4000,
               .mime = kAudioMime,
               .type_specific = rmtest::RealAudioV5({.fourcc = "raac",
                                                     .sample_rate = 48000,
                                                     .channels = 2,
                                                     .codec_data = rmtest::AacCodecData({0x11, 0x90})})})
        .Mdpr({.stream = 2,
               .duration = 4000,
               .mime = kAudioMime,
               .type_specific = rmtest::RealAudioV4({.fourcc = "dnet", .frame_size = 64})});
    std::vector<Packet> packets;
    // Each frame gives three video packets and each even frame two audio packets, so the file
    // holds 300 + 100 = 400 packets, with times from 0 to 3960 ms. DamagedFixtures depends on this
    // layout.
    for (uint32_t frame = 0; frame < 100; ++frame) {
        const uint32_t t = 40 * frame;
        const auto k = static_cast<uint8_t>(frame);
        const uint8_t key = frame % 10 == 0 ? kKeyframe : uint8_t{0};
        // Only the first slice of a keyframe carries the coded picture header. The frame number k
        // is given to Seq elsewhere, so that payloads of different frames can be told apart.
        const Bytes first = frame % 10 == 0 ? Rv40Keyframe(60) : Seq(60, k);
        packets.push_back({.stream = 0, .time_ms = t, .flags = key, .payload = rmtest::RvPartSlice(180, 0, first)});
        packets.push_back(
            {.stream = 0, .time_ms = t, .flags = key, .payload = rmtest::RvPartSlice(180, 60, Seq(60, k))});
        // The last 60 bytes of a 180-byte frame, so this slice starts at 120, right after the two
        // slices at 0 and 60.
        packets.push_back(
            {.stream = 0, .time_ms = t, .flags = key, .payload = rmtest::RvLastSlice(180, 60, Seq(60, k))});
        if (frame % 2 == 0) {
            packets.push_back({.stream = 1,
                               .time_ms = t,
                               .flags = kKeyframe,
                               .payload = rmtest::AacPayload({Seq(20, k), Seq(24, k)})});
            packets.push_back({.stream = 2, .time_ms = t, .flags = kKeyframe, .payload = Seq(64, k)});
        }
    }
    w.Data(packets);
    if (with_index) w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
    return w;
}

Bytes LastSlicesOfHugeFrames(std::size_t bytes) {
    // The largest frame whose slice table still fits a 64 MiB buffer.
    constexpr uint32_t kFrameLength = 0x4000000 - 16;
    RmWriter w;
    w.Rmf()
        .Prop({.max_packet_size = 0x400000, .num_streams = 1})
        .Mdpr({.stream = 0,
               .max_packet_size = 0x400000,
               .duration = 1000,
               .mime = kVideoMime,
               .type_specific = rmtest::RealVideoHeader({.fourcc = "RV40", .width = 320, .height = 240})});
    std::vector<Packet> packets;
    // Measured on a sample packet, since each packet made below has the same payload: one byte of
    // data that claims to end a frame of nearly 64 MiB.
    const std::size_t packet_size = 12 + rmtest::RvLastSlice(kFrameLength, 1, {0x55}).size();
    // The test counts the packet about to be added, so the file doesn't outgrow the requested
    // size. Pos() stays the same here because packets gather in the vector until Data. Each packet
    // has its own time and so starts a new frame: a thousand of them announce about 62 GiB of
    // frames while carrying 1000 bytes of picture data.
    for (uint32_t i = 0; (packets.size() + 1) * packet_size + w.Pos() + 18 <= bytes; ++i) {
        packets.push_back({.stream = 0, .time_ms = i, .payload = rmtest::RvLastSlice(kFrameLength, 1, {0x55})});
    }
    w.Data(packets);
    return w.Buffer();
}

Bytes ZeroTail(std::size_t bytes) {
    Bytes file = VideoFile("RV40", true).Buffer();
    // Only ever grows the file: a request smaller than the base file returns it whole, not
    // truncated.
    if (file.size() < bytes) file.resize(bytes, 0);
    return file;
}

Bytes ManyStreamHeaders(std::size_t bytes) {
    RmWriter w;
    w.Rmf().Prop({.num_streams = 0xFFFF});
    const Bytes record = rmtest::RealAudioV5({.fourcc = "cook"});
    // The bound is the file size, not a number of headers. It leaves room for one more record plus
    // 200 bytes, as slack for the fields around the record and the data chunk after the loop.
    for (uint16_t i = 0; w.Pos() + 200 + record.size() < bytes; ++i) {
        w.Mdpr({.stream = i, .mime = kAudioMime, .type_specific = record});
    }
    w.Data({{.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = Seq(20)}});
    return w.Buffer();
}

std::vector<std::pair<std::string, Bytes>> DamagedFixtures() {
    const RmWriter w = LongFile(false);
    const Bytes& clean = w.Buffer();
    // Packet 200 of 400. Two frames take 3 + 2 + 3 = 8 packets, so 200 / 8 = 25 pairs come before
    // it and it is the first slice of frame 50, a keyframe at 2000 ms.
    const std::size_t mid = w.Packets()[w.Packets().size() / 2].offset;
    // Changes a fresh copy each time, so the damages don't add up.
    const auto with = [&clean](auto&& change) {
        Bytes b = clean;
        change(b);
        return b;
    };
    // A packet begins with two bytes of version and two of length. The XOR with a non-zero value
    // is sure to change the length, so the next packet no longer starts where this one says. The
    // zeroed block needs a file of at least 8192 bytes, which the 300 video slices of 60 bytes
    // exceed. The insertion at 40 falls past the packet header, inside the payload, and moves
    // everything after it by 5 bytes.
    return {
        {"damaged-version", with([mid](Bytes& b) { b[mid] = 0x03; })},
        {"damaged-length", with([mid](Bytes& b) { b[mid + 3] ^= 0x5A; })},
        {"damaged-zeroed-4k", with([](Bytes& b) { std::fill(b.begin() + 4096, b.begin() + 8192, uint8_t{0}); })},
        {"damaged-inserted",
         with([mid](Bytes& b) { b.insert(b.begin() + static_cast<std::ptrdiff_t>(mid) + 40, 5, 0x5A); })},
    };
}

// The names serve as lookup keys in the host fault test and as parts of its test names, so they
// must stay unique.
std::vector<std::pair<std::string, Bytes>> AllFixtures() {
    return {
        {"rv40-index", VideoFile("RV40", true).Buffer()},
        {"rv41-no-index", VideoFile("RV41", false).Buffer()},
        {"raac-v5", AacFile(true, true).Buffer()},
        {"racp-v4-no-config", AacFile(false, false).Buffer()},
        {"rv30-ac3-cook-sipr", AudioVideoFile().Buffer()},
        {"read-to-end", ReadToEndFile().Buffer()},
        {"sub-block", SubBlockFile().Buffer()},
    };
}

}  // namespace rmrobust
