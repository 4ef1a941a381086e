// Fixtures of the demuxer tests: small RealMedia files built in memory, the description a
// host gets from the probe, expected RealVideo frames and readable summaries of units.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/abi.h"
#include "host/file_io.h"
#include "host/media_info.h"
#include "tests/support/plugin_session.h"
#include "tests/support/rm_writer.h"

namespace demuxtest {

using rmtest::Bytes;
using rmtest::MediaProperties;
using rmtest::Packet;
using rmtest::PluginSession;
using rmtest::RmWriter;
using rmtest::Unit;

inline constexpr std::string_view kVideoMime = "video/x-pn-realvideo";
inline constexpr std::string_view kAudioMime = "audio/x-pn-realaudio";

// A FourCC as the host sees it: four characters in memory order.
constexpr uint32_t Fcc(const char (&s)[5]) {
    return uint32_t{static_cast<uint8_t>(s[0])} | (uint32_t{static_cast<uint8_t>(s[1])} << 8) |
           (uint32_t{static_cast<uint8_t>(s[2])} << 16) | (uint32_t{static_cast<uint8_t>(s[3])} << 24);
}

// StreamInfo.kind as the host library records it.
inline constexpr uint32_t kVideoKind = 0x102;
inline constexpr uint32_t kAudioKind = 0x103;

// Milliseconds in the demuxer's 100-ns units.
constexpr int64_t Ms(int64_t ms) { return ms * 10000; }

inline MediaProperties VideoStream(uint16_t stream,
                                   const rmtest::RealVideo& video = {.fourcc = "RV30", .width = 320, .height = 240}) {
    return {.stream = stream, .mime = std::string(kVideoMime), .type_specific = rmtest::RealVideoHeader(video)};
}

inline MediaProperties AudioStream(uint16_t stream, const Bytes& record) {
    return {.stream = stream, .mime = std::string(kAudioMime), .type_specific = record};
}

// A pass-through RealAudio stream.
inline MediaProperties CookStream(uint16_t stream) {
    return AudioStream(stream, rmtest::RealAudioV5({.fourcc = "cook"}));
}

inline MediaProperties Ac3Stream(uint16_t stream) {
    return AudioStream(stream, rmtest::RealAudioV5({.fourcc = "dnet"}));
}

// AAC at 44,100 Hz stereo without codec data: 2-byte built configuration.
inline MediaProperties AacStream(uint16_t stream, uint16_t sample_rate = 44100, const Bytes& codec_data = {},
                                 const std::string& fourcc = "raac") {
    return AudioStream(stream,
                       rmtest::RealAudioV5({.fourcc = fourcc, .sample_rate = sample_rate, .codec_data = codec_data}));
}

// .RMF, PROP and one MDPR per stream; data and index chunks follow by the caller.
inline RmWriter Header(const std::vector<MediaProperties>& streams, uint32_t duration_ms = 0) {
    RmWriter w;
    w.Rmf().Prop({.duration = duration_ms, .num_streams = static_cast<uint16_t>(streams.size())});
    for (const MediaProperties& s : streams) w.Mdpr(s);
    return w;
}

// A file without an index: one DATA chunk per element of chunks.
inline Bytes BuildFile(const std::vector<MediaProperties>& streams, const std::vector<std::vector<Packet>>& chunks,
                       uint32_t duration_ms = 0) {
    RmWriter w = Header(streams, duration_ms);
    for (const auto& packets : chunks) w.Data(packets);
    return w.Buffer();
}

// The same with an INDX chunk holding every keyframe of index_stream.
inline Bytes BuildIndexedFile(const std::vector<MediaProperties>& streams,
                              const std::vector<std::vector<Packet>>& chunks, uint16_t index_stream,
                              uint32_t duration_ms = 0) {
    RmWriter w = Header(streams, duration_ms);
    for (const auto& packets : chunks) w.Data(packets);
    w.Indx({.stream = index_stream, .records = w.KeyframeRecords(index_stream)});
    return w.Buffer();
}

// Code units up to the first zero, each as one char; units above 0xFF become '?'.
inline std::string Text(const uint16_t* units, size_t capacity) {
    std::string out;
    for (size_t i = 0; i < capacity && units[i] != 0; ++i) {
        out.push_back(units[i] <= 0xFF ? static_cast<char>(units[i]) : '?');
    }
    return out;
}

// What the host learns from the probe, copied out of the host library's records.
struct Description {
    uint32_t fourcc = 0;
    std::string name;
    std::string name2;
    double duration = 0;
    double program_duration = 0;
    std::vector<StreamInfo> video;
    std::vector<StreamInfo> audio;

    const StreamInfo* Find(uint32_t stream) const {
        for (const auto* list : {&video, &audio}) {
            for (const StreamInfo& s : *list) {
                if (s.stream_number == stream) return &s;
            }
        }
        return nullptr;
    }
};

inline std::optional<Description> Describe(const Bytes& file) {
    rmhost::MemorySource source(file);
    MediaFileInfo* info = rmtest::PluginProbe()(source.io());
    if (info == nullptr) return std::nullopt;
    Description d;
    d.fourcc = info->fourcc;
    d.name = Text(info->name, std::size(info->name));
    d.name2 = Text(info->name2, std::size(info->name2));
    d.duration = info->duration;
    if (const ProgramInfo* program = info->program; program != nullptr) {
        d.program_duration = program->duration;
        for (int32_t i = 0; i < program->stream_count_a; ++i) d.video.push_back(program->streams_a[i]);
        for (int32_t i = 0; i < program->stream_count_b; ++i) d.audio.push_back(program->streams_b[i]);
    }
    MFIRelease(info);
    return d;
}

inline void PutLE32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An output RealVideo frame: count byte, one (1, offset) entry per slice, the frame bytes.
// merged frames carry the single entry (1, 0).
inline Bytes RvFrame(const std::vector<uint32_t>& slice_offsets, const Bytes& frame_bytes, bool merged = false) {
    Bytes out;
    const std::vector<uint32_t> entries = merged ? std::vector<uint32_t>{0} : slice_offsets;
    out.push_back(merged ? uint8_t{0} : static_cast<uint8_t>((slice_offsets.size() - 1) & 0xFF));
    for (const uint32_t offset : entries) {
        PutLE32(out, 1);
        PutLE32(out, offset);
    }
    out.insert(out.end(), frame_bytes.begin(), frame_bytes.end());
    return out;
}

// One line per unit, so that a mismatch in a list shows which unit differs and how.
inline std::string Summary(const Unit& u) {
    uint32_t hash = 2166136261u;
    for (const uint8_t b : u.bytes) hash = (hash ^ b) * 16777619u;
    char text[160];
    std::snprintf(text, sizeof text, "stream %u kind %#x fourcc %#x t1 %lld t2 %lld key %u size %zu/%u r2 %u hash %08x",
                  u.stream_number, u.stream_kind, u.fourcc, static_cast<long long>(u.time1),
                  static_cast<long long>(u.time2), u.keyframe, u.bytes.size(), u.data_size2, u.reserved2, hash);
    return text;
}

inline std::vector<std::string> Summaries(const std::vector<Unit>& units) {
    std::vector<std::string> out;
    for (const Unit& u : units) out.push_back(Summary(u));
    return out;
}

inline std::vector<int64_t> Times(const std::vector<Unit>& units) {
    std::vector<int64_t> out;
    for (const Unit& u : units) out.push_back(u.time1);
    return out;
}

inline std::vector<uint32_t> Streams(const std::vector<Unit>& units) {
    std::vector<uint32_t> out;
    for (const Unit& u : units) out.push_back(u.stream_number);
    return out;
}

inline std::vector<size_t> Sizes(const std::vector<Unit>& units) {
    std::vector<size_t> out;
    for (const Unit& u : units) out.push_back(u.bytes.size());
    return out;
}

// A test name from a sample path: "../x/rv10-ac3.rmvb" -> "rv10_ac3_rmvb".
inline std::string SampleName(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Every unit of a file read in mode 0 by a fresh demuxer.
inline std::vector<Unit> ReadFile(const Bytes& file) {
    rmhost::MemorySource source(file);
    PluginSession session(source);
    return session.ReadAll();
}

}  // namespace demuxtest
