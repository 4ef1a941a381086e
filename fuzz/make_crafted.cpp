// Writes the crafted files of the robustness benchmark, each made to cost a reader what
// grows with one dimension of the file:
//   make_crafted damage MB OUT      about MB MiB of 52-byte packets, every third header broken
//   make_crafted intact MB OUT      the same layout, nothing broken
//   make_crafted streams N OUT      N stream headers (numbers repeat past 65535)
//   make_crafted properties S P OUT S logical-fileinfo streams of P properties each
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/rm_writer.h"

namespace {

using rmtest::Be16;
using rmtest::Be32;
using rmtest::Bytes;
using rmtest::Cat;

constexpr const char* kAudioMime = "audio/x-pn-realaudio";

Bytes Cook() {
    return rmtest::RealAudioV4(
        {.fourcc = "cook", .sample_rate = 44100, .channels = 2, .frame_size = 40, .coded_frame_size = 40});
}

// Packets of 40 bytes of one stored audio stream, 20 ms apart; with `broken`, the version of
// every third header (from the second) is not 0 or 1, with two sound packets behind it.
Bytes PacketFile(uint64_t megabytes, bool broken) {
    const uint64_t count = megabytes * (1 << 20) / 52;
    std::vector<rmtest::Packet> packets;
    packets.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        packets.push_back({.version = static_cast<uint16_t>(broken && i % 3 == 1 ? 0x7F7F : 0),
                           .stream = 0,
                           .time_ms = static_cast<uint32_t>(20 * i),
                           .flags = rmtest::kKeyframe,
                           .payload = rmtest::Fill(40, 0x11)});
    }
    const auto duration = static_cast<uint32_t>(20 * count);
    rmtest::RmWriter w;
    w.Rmf({.header_count = 3})
        .Prop({.max_packet_size = 52,
               .num_packets = static_cast<uint32_t>(count),
               .duration = duration,
               .num_streams = 1})
        .Mdpr({.stream = 0, .max_packet_size = 52, .duration = duration, .mime = kAudioMime, .type_specific = Cook()})
        .Data(packets);
    return w.Buffer();
}

Bytes ManyStreams(uint32_t count) {
    rmtest::RmWriter w;
    w.Rmf({.header_count = count + 2}).Prop({.num_packets = 1, .duration = 20, .num_streams = 0xFFFF});
    for (uint32_t i = 0; i < count; ++i) {
        w.Mdpr({.stream = static_cast<uint16_t>(i), .duration = 20, .mime = kAudioMime, .type_specific = Cook()});
    }
    w.Data({{.stream = 0, .time_ms = 0, .flags = rmtest::kKeyframe, .payload = rmtest::Seq(40)}});
    return w.Buffer();
}

// A logical-fileinfo record of `count` text properties.
Bytes FileInfoRecord(uint32_t count) {
    Bytes all;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name = "property " + std::to_string(i);
        const std::string value = "value " + std::to_string(i);
        const Bytes body = Cat({Bytes{static_cast<uint8_t>(name.size())}, rmtest::Text(name), Be32(2),
                                Be16(static_cast<uint16_t>(value.size() + 1)), rmtest::Text(value), Bytes{0}});
        const Bytes property = Cat({Be32(static_cast<uint32_t>(6 + body.size())), Be16(0), body});
        all.insert(all.end(), property.begin(), property.end());
    }
    const Bytes body = Cat({Be16(0), Be16(0), Be16(0), Be16(static_cast<uint16_t>(count)), all});
    return Cat({Be32(static_cast<uint32_t>(4 + body.size())), body});
}

Bytes ManyProperties(uint32_t streams, uint32_t properties) {
    const Bytes record = FileInfoRecord(properties);
    rmtest::RmWriter w;
    w.Rmf({.header_count = streams + 3}).Prop({.num_packets = 1, .duration = 20, .num_streams = 0xFFFF});
    w.Mdpr({.stream = 0, .duration = 20, .mime = kAudioMime, .type_specific = Cook()});
    for (uint32_t i = 1; i <= streams; ++i) {
        w.Mdpr({.stream = static_cast<uint16_t>(i), .mime = "logical-fileinfo", .type_specific = record});
    }
    w.Data({{.stream = 0, .time_ms = 0, .flags = rmtest::kKeyframe, .payload = rmtest::Seq(40)}});
    return w.Buffer();
}

int Usage() {
    std::cerr << "usage: make_crafted damage|intact MB OUT | streams N OUT | properties S P OUT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && (args[0] == "damage" || args[0] == "intact")) {
            rmtest::WriteFile(args[2], PacketFile(std::stoull(args[1]), args[0] == "damage"));
        } else if (args.size() == 3 && args[0] == "streams") {
            rmtest::WriteFile(args[2], ManyStreams(static_cast<uint32_t>(std::stoul(args[1]))));
        } else if (args.size() == 4 && args[0] == "properties") {
            rmtest::WriteFile(args[3], ManyProperties(static_cast<uint32_t>(std::stoul(args[1])),
                                                      static_cast<uint32_t>(std::stoul(args[2]))));
        } else {
            return Usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "make_crafted: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
