// `remux`: the Matroska file decodes as the source does (FFmpeg: same video frames, same
// PCM, same packet times per stream), reads cleanly in mkvtoolnix, matches what mkvmerge
// makes of the same source, and seeks onto keyframes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/fixtures.h"
#include "tests/cli/tool_runner.h"

namespace rmcli {
namespace {

using rmtest::Bytes;
namespace fs = std::filesystem;

bool HaveMkvtoolnix() {
    static const bool present =
        RunProgram("mkvmerge", {"--version"}).status == 0 && RunProgram("mkvinfo", {"--version"}).status == 0;
    return present;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// ---- What FFmpeg makes of a file --------------------------------------------------------

// ffprobe's packet pts of stream `index`, in its time base, in order.
std::vector<std::string> PacketTimes(const fs::path& file, int index) {
    const RunResult r = RunProgram("ffprobe", {"-v", "error", "-select_streams", std::to_string(index), "-show_entries",
                                               "packet=pts_time", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return Lines(r.out);
}

// The hashes of the decoded frames of the first video stream, in order.
std::vector<std::string> VideoFrameHashes(const fs::path& file) {
    const RunResult r =
        RunProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-f", "framemd5", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(r.out)) {
        if (line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

int StreamCount(const fs::path& file) {
    const RunResult r =
        RunProgram("ffprobe", {"-v", "error", "-show_entries", "stream=index", "-of", "csv=p=0", file.string()});
    return static_cast<int>(Lines(r.out).size());
}

// `kind`: "v" or "a".
bool HasStream(const fs::path& file, const std::string& kind) {
    const RunResult r = RunProgram("ffprobe", {"-v", "error", "-select_streams", kind, "-show_entries", "stream=index",
                                               "-of", "csv=p=0", file.string()});
    return !Lines(r.out).empty();
}

// ---- What mkvtoolnix makes of a file ----------------------------------------------------

struct MkvTrack {
    std::string codec_id;
    std::string codec_private;  // hex
};

std::vector<MkvTrack> MkvTracks(const fs::path& file) {
    const RunResult r = RunProgram("mkvmerge", {"--identify", "--identification-format", "json", file.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const nlohmann::json j = ParseJson(r.out);
    std::vector<MkvTrack> tracks;
    if (!j.is_object() || !j.contains("tracks")) return tracks;
    for (const auto& t : j["tracks"]) {
        const auto& p = t["properties"];
        tracks.push_back({p.value("codec_id", ""), p.value("codec_private_data", "")});
    }
    return tracks;
}

struct MkvFrame {
    int64_t time_ms = 0;  // rounded from mkvinfo's nanoseconds
    std::string bytes;  // "size S, adler A"
    bool operator==(const MkvFrame&) const = default;
};

// Frames per track number, from `mkvinfo -s`.
std::map<int, std::vector<MkvFrame>> MkvFrames(const fs::path& file) {
    const RunResult r = RunProgram("mkvinfo", {"-s", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<int, std::vector<MkvFrame>> frames;
    for (const std::string& line : Lines(r.out)) {
        // "I frame, track 1, timestamp 00:00:00.033000000, size 4965, adler 0xa1adfbd4"
        const size_t track_at = line.find("frame, track ");
        if (track_at == std::string::npos) continue;
        const int track = std::stoi(line.substr(track_at + 13));
        const size_t ts = line.find("timestamp ") + 10;
        const int64_t h = std::stoll(line.substr(ts, 2));
        const int64_t m = std::stoll(line.substr(ts + 3, 2));
        const int64_t s = std::stoll(line.substr(ts + 6, 2));
        const int64_t ns = std::stoll(line.substr(ts + 9, 9));
        const int64_t total_ns = ((h * 60 + m) * 60 + s) * 1000000000 + ns;
        frames[track].push_back({(total_ns + 500000) / 1000000, line.substr(line.find("size "))});
    }
    return frames;
}

// The cue times of a Matroska file, in ms, from `mkvinfo -a`.
std::vector<int64_t> CueTimes(const fs::path& file) {
    const RunResult r = RunProgram("mkvinfo", {"-a", file.string()});
    std::vector<int64_t> times;
    for (const std::string& line : Lines(r.out)) {
        // "|  + Cue time: 00:00:01.000000000 at 5120"
        const size_t at = line.find("Cue time: ");
        if (at == std::string::npos) continue;
        const std::string t = line.substr(at + 10, 18);
        const int64_t ns =
            ((std::stoll(t.substr(0, 2)) * 60 + std::stoll(t.substr(3, 2))) * 60 + std::stoll(t.substr(6, 2))) *
                1000000000 +
            std::stoll(t.substr(9, 9));
        times.push_back((ns + 500000) / 1000000);
    }
    return times;
}

// Per stream index, the time in ms of the first packet ffprobe reads after seeking to
// `time_ms`.
std::map<int, int64_t> FirstPacketsAfterSeek(const fs::path& file, int64_t time_ms, int streams) {
    const std::string at = std::to_string(time_ms / 1000) + "." + std::to_string(1000 + time_ms % 1000).substr(1);
    const RunResult r =
        RunProgram("ffprobe", {"-v", "error", "-read_intervals", at + "%+#" + std::to_string(40 * streams),
                               "-show_entries", "packet=stream_index,pts_time", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<int, int64_t> first;
    for (const std::string& line : Lines(r.out)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const int stream = std::stoi(line.substr(0, comma));
        if (!first.count(stream)) first[stream] = std::llround(std::stod(line.substr(comma + 1)) * 1000);
    }
    return first;
}

// Seeking to a cue loses nothing: after it, each track's first packet is its first block
// at or after the cue's time.
void ExpectCueSeeksLoseNothing(const fs::path& out, int streams) {
    const std::map<int, std::vector<MkvFrame>> blocks = MkvFrames(out);
    const std::vector<int64_t> cues = CueTimes(out);
    EXPECT_FALSE(cues.empty());
    for (const int64_t cue : cues) {
        SCOPED_TRACE("cue at " + std::to_string(cue) + " ms");
        const std::map<int, int64_t> first = FirstPacketsAfterSeek(out, cue, streams);
        for (const auto& [track, list] : blocks) {
            std::optional<int64_t> expected;
            for (const MkvFrame& f : list) {
                if (f.time_ms >= cue && (!expected || f.time_ms < *expected)) expected = f.time_ms;
            }
            if (!expected) continue;
            const auto got = first.find(track - 1);
            ASSERT_NE(got, first.end()) << "track " << track << " gives nothing after the seek";
            EXPECT_EQ(got->second, *expected) << "track " << track;
        }
    }
}

// ---- The cases ----------------------------------------------------------------------------

struct RemuxCase {
    std::string name;
    // Makes the source in `dir` (or names one) and returns its path.
    std::function<fs::path(const TempDir& dir)> source;
    // mkvmerge makes a faithful file of it (not of a piped file, where it crashes).
    bool mkvmerge_reference = true;
    // Track numbers whose frames mkvmerge drops as invalid: no frame reference for those.
    std::vector<int> mkvmerge_drops;
    // FFmpeg's packet times of the source are the units' times (not for AAC, where its
    // RealMedia reader gives the first two units of a file the same time and then skips
    // one time per packet); mkvmerge's block times are compared in any case.
    bool ffprobe_times = true;
};

RemuxCase Case(std::string name, std::function<fs::path(const TempDir&)> source, bool mkvmerge_reference = true,
               std::vector<int> mkvmerge_drops = {}, bool ffprobe_times = true) {
    return {std::move(name), std::move(source), mkvmerge_reference, std::move(mkvmerge_drops), ffprobe_times};
}

std::ostream& operator<<(std::ostream& out, const RemuxCase& c) { return out << c.name; }

fs::path Sample(const std::string& name) { return RepoPath("../shared/samples/" + name); }

fs::path Ffmpeg(const TempDir& dir, const std::string& name, const std::vector<std::string>& codecs, bool piped) {
    const fs::path out = dir / (name + ".rm");
    std::vector<std::string> args = {"-nostdin",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=176x144:rate=15",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100",
                                     "-t",
                                     "2"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.insert(args.end(), {"-f", "rm"});
    if (piped) {
        // ffmpeg cannot go back to finish the header of what it writes to a pipe.
        args.push_back("pipe:1");
        const RunResult r = RunProgram("ffmpeg", args);
        EXPECT_EQ(r.status, 0) << r.err;
        rmtest::WriteFile(out, Bytes(r.out.begin(), r.out.end()));
    } else {
        args.push_back(out.string());
        const RunResult r = RunProgram("ffmpeg", args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    return out;
}

// ffmpeg's AAC units in a RealMedia file from the test writer.
fs::path AacSource(const TempDir& dir) {
    const fs::path adts = dir / "tone.aac";
    const RunResult r = RunProgram(
        "ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1.5",
                   "-ac", "2", "-c:a", "aac", "-b:a", "96k", "-f", "adts", adts.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const AdtsStream split = SplitAdts(ReadBytes(adts));
    EXPECT_TRUE(split.ok);
    AacFixture fixture;
    fixture.config = Bits({{5, split.profile + 1}, {4, split.sampling_index}, {4, split.channel_config}, {3, 0}});
    fixture.sample_rate = 48000;
    fixture.units = split.units;
    const fs::path rm = dir / "aac.rm";
    rmtest::WriteFile(rm, AacFile(fixture));
    return rm;
}

std::vector<RemuxCase> Cases() {
    const auto sample = [](const std::string& name) { return [name](const TempDir&) { return Sample(name); }; };
    const std::vector<std::string> rv10 = {"-c:v", "rv10", "-b:v", "300k", "-g",  "10",
                                           "-c:a", "ac3",  "-b:a", "96k",  "-ac", "2"};
    const std::vector<std::string> rv20 = {"-c:v", "rv20", "-b:v", "300k", "-g",    "15",  "-c:a",
                                           "ac3",  "-b:a", "128k", "-ar",  "48000", "-ac", "1"};
    return {
        Case("ac3_only", sample("ac3-only.rm")),
        Case("cook", sample("cook-22k-stereo.ra")),
        Case("rv10_ac3_352x288", sample("rv10-ac3-352x288.rm")),
        Case("rv10_ac3_560x320", sample("rv10-ac3-560x320.rmvb")),
        // mkvmerge skips these files' AC-3 ("dnet") frames as invalid data.
        Case("rv10_dnet_1997", sample("rv10-dnet-176x144-1997.rm"), true, {1}),
        Case("rv10_dnet_index", sample("rv10-dnet-176x144-index.rv"), true, {1}),
        Case("rv40_videoonly", sample("rv40-320x240-producer11-videoonly.rv")),
        Case("rv40_cook", sample("rv40-cook-240x180-producer11.rv")),
        Case("repo_rv20_ac3", [](const TempDir&) { return RepoPath("samples/rv20-ac3-176x144.rm"); }),
        Case("ffmpeg_rv10_ac3", [rv10](const TempDir& d) { return Ffmpeg(d, "rv10", rv10, false); }),
        Case("ffmpeg_rv20_ac3", [rv20](const TempDir& d) { return Ffmpeg(d, "rv20", rv20, false); }),
        Case(
            "ffmpeg_rv20_ac3_piped", [rv20](const TempDir& d) { return Ffmpeg(d, "piped", rv20, true); }, false),
        Case("aac_test_writer", AacSource, true, {}, false),
    };
}

class RemuxTest : public testing::TestWithParam<RemuxCase> {};

TEST_P(RemuxTest, DecodesAsTheSourceAndMatchesMkvmerge) {
    if (!HaveFfmpeg() || !HaveMkvtoolnix()) GTEST_SKIP() << "needs ffmpeg and mkvtoolnix";
    const RemuxCase& c = GetParam();
    TempDir dir;
    const fs::path source = c.source(dir);
    if (!fs::exists(source)) GTEST_SKIP() << source << " is not there";
    const fs::path out = dir / "out.mkv";

    const RunResult r = RunTool({"remux", source.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(out));

    // FFmpeg: the same frames, samples and packet times.
    const int streams = StreamCount(source);
    ASSERT_EQ(StreamCount(out), streams);
    const bool video = HasStream(source, "v");
    if (video) {
        const std::vector<std::string> frames = VideoFrameHashes(out);
        EXPECT_FALSE(frames.empty());
        EXPECT_EQ(frames, VideoFrameHashes(source));
    }
    if (HasStream(source, "a")) {
        const std::vector<uint8_t> pcm = DecodePcm(out);
        EXPECT_FALSE(pcm.empty());
        EXPECT_TRUE(pcm == DecodePcm(source)) << "the audio decodes differently";
    }
    for (int i = 0; c.ffprobe_times && i < streams; ++i) {
        EXPECT_EQ(PacketTimes(out, i), PacketTimes(source, i)) << "stream " << i;
    }

    // mkvtoolnix reads it without a word of warning.
    const RunResult identify = RunProgram("mkvmerge", {"--identify", out.string()});
    EXPECT_EQ(identify.status, 0) << identify.out << identify.err;
    EXPECT_EQ(identify.out.find("Warning"), std::string::npos) << identify.out;
    const RunResult info = RunProgram("mkvinfo", {out.string()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "");
    for (const char* word : {"Warning", "Error", "(error", "unknown element"}) {
        EXPECT_EQ(info.out.find(word), std::string::npos) << word << " in\n" << info.out;
    }

    // Seeking with FFmpeg lands on a keyframe.
    // (On the video stream where there is one; ffprobe finds nothing after a seek with
    // an audio stream selected.)
    for (const char* at : {"0.5", "1.3", "3.7"}) {
        std::vector<std::string> args = {"-v", "error", "-read_intervals", std::string(at) + "%+#1"};
        if (video) args.insert(args.end(), {"-select_streams", "v"});
        args.insert(args.end(), {"-show_entries", "packet=flags", "-of", "csv=p=0", out.string()});
        const RunResult seek = RunProgram("ffprobe", args);
        EXPECT_EQ(seek.status, 0) << seek.err;
        const std::vector<std::string> flags = Lines(seek.out);
        ASSERT_FALSE(flags.empty()) << "seek to " << at << ": " << seek.out << seek.err;
        EXPECT_EQ(flags.front()[0], 'K') << "seek to " << at << " s lands on a frame that is not a keyframe";
    }

    ExpectCueSeeksLoseNothing(out, streams);

    if (!c.mkvmerge_reference) return;
    // mkvmerge of the same source: the same tracks, codec data, frames and times.
    const fs::path reference = dir / "mkvmerge.mkv";
    const RunResult made =
        RunProgram("mkvmerge", {"--quiet", "--disable-lacing", "-o", reference.string(), source.string()});
    ASSERT_LE(made.status, 1) << made.out << made.err;  // 1: warnings only
    const std::vector<MkvTrack> ours = MkvTracks(out);
    const std::vector<MkvTrack> theirs = MkvTracks(reference);
    ASSERT_EQ(ours.size(), theirs.size());
    auto our_frames = MkvFrames(out);
    auto their_frames = MkvFrames(reference);
    for (size_t i = 0; i < ours.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        SCOPED_TRACE("track " + std::to_string(number) + " " + ours[i].codec_id);
        EXPECT_EQ(ours[i].codec_id, theirs[i].codec_id);
        EXPECT_EQ(ours[i].codec_private, theirs[i].codec_private);
        if (std::find(c.mkvmerge_drops.begin(), c.mkvmerge_drops.end(), number) != c.mkvmerge_drops.end()) continue;
        const std::vector<MkvFrame>& a = our_frames[number];
        const std::vector<MkvFrame>& b = their_frames[number];
        ASSERT_EQ(a.size(), b.size());
        // mkvmerge keeps the decode times of RealVideo 3/4 frames; ours are their
        // presentation times, checked against FFmpeg's above.
        const bool decode_times = ours[i].codec_id == "V_REAL/RV30" || ours[i].codec_id == "V_REAL/RV40";
        // mkvmerge counts AAC samples from the first packet; the units' times start
        // again from each packet's whole milliseconds: they may differ by one.
        const int64_t slack = ours[i].codec_id == "A_AAC" ? 1 : 0;
        for (size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(a[k].bytes, b[k].bytes) << "frame " << k;
            if (!decode_times) {
                ASSERT_LE(std::abs(a[k].time_ms - b[k].time_ms), slack) << "frame " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, RemuxTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<RemuxCase>& info) { return info.param.name; });

// ---- Damage, choices, refusals ----------------------------------------------------------------

// A chunk identifier where a packet header should be ends the reading: what came before
// is remuxed, with the warning.
TEST(Remux, DamagedFileKeepsWhatWasDelivered) {
    TempDir dir;
    std::vector<uint8_t> bytes = ReadBytes(RepoPath("samples/rv20-ac3-176x144.rm"));
    if (bytes.empty()) GTEST_SKIP() << "samples/rv20-ac3-176x144.rm is not there";
    const size_t at = PacketOffset(bytes, 40);
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>("INDX"[i]);
    const fs::path damaged = dir / "damaged.rm";
    rmtest::WriteFile(damaged, bytes);

    const RunResult listed = RunTool({"packets", damaged.string(), "--csv"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    size_t units = 0;
    for (const std::string& line : Lines(listed.out)) units += line.rfind("packet,", 0) == 0 ? 1 : 0;
    ASSERT_GT(units, 0u);

    const fs::path out = dir / "out.mkv";
    // --strict: the damage fails the remux and nothing is written.
    const RunResult strict = RunTool({"remux", damaged.string(), "-o", out.string(), "--strict"});
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_NE(strict.err.find("was not written: reading passed over damage (--strict)"), std::string::npos)
        << strict.err;
    EXPECT_FALSE(fs::exists(out));

    const RunResult r = RunTool({"remux", damaged.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + damaged.string() + ": reading stopped at byte"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(std::to_string(units) + " blocks"), std::string::npos) << r.out;
    if (!HaveMkvtoolnix()) return;
    size_t frames = 0;
    for (const auto& [track, list] : MkvFrames(out)) frames += list.size();
    EXPECT_EQ(frames, units);
}

// RealVideo 4 B-frames tell their presentation time on the file's own timeline; the units'
// times start from the first packet when the file has no index. Frames stored from 5 s on
// become blocks at their unit times, the B-frames at their presentation times, a damaged
// field (further than a second from its unit time) and every field of a frame that is not a
// B-frame left aside.
TEST(Remux, RealVideoPresentationTimes) {
    // mkvinfo shows the block times as stored (FFmpeg's parser derives B-frame times anew).
    if (!HaveMkvtoolnix()) GTEST_SKIP() << "needs mkvtoolnix";
    constexpr uint32_t kFirst = 5000;
    struct Frame {
        uint32_t type;  // 0: I, 2: P, 3: B
        uint32_t field;  // on the file's timeline
        uint32_t stored;  // packet time
        int64_t shown;  // from the file's first packet
    };
    // In decode order: I P B B P B B, a P-frame with a damaged field, a B-frame with one.
    const std::vector<Frame> frames = {
        {0, 5000, 5000, 0},   {2, 5120, 5120, 120}, {3, 5040, 5120, 40},  {3, 5080, 5120, 80},  {2, 5240, 5240, 240},
        {3, 5160, 5240, 160}, {3, 5200, 5240, 200}, {2, 1234, 5360, 360}, {3, 7000, 5360, 360},
    };
    std::vector<rmtest::Packet> packets;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Bytes frame =
            rmtest::Cat({rmtest::Be32((frames[i].type << 29) | ((frames[i].field % 8192) << 6)), rmtest::Seq(40)});
        packets.push_back({.stream = 0,
                           .time_ms = frames[i].stored,
                           .flags = i == 0 ? rmtest::kKeyframe : uint8_t{0},
                           .payload = rmtest::RvWholeFrame(frame)});
    }
    for (const bool with_index : {false, true}) {
        SCOPED_TRACE(with_index ? "with an index" : "without an index");
        rmtest::RmWriter w;
        w.Rmf({.header_count = 3})
            .Prop({.max_packet_size = 100,
                   .num_packets = static_cast<uint32_t>(packets.size()),
                   .duration = 360,
                   .num_streams = 1})
            .Mdpr({.stream = 0,
                   .max_packet_size = 100,
                   .duration = 360,
                   .name = "video",
                   .mime = "video/x-pn-realvideo",
                   .type_specific = rmtest::RealVideoHeader({.fourcc = "RV40", .width = 176, .height = 144})})
            .Data(packets);
        if (with_index) w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
        TempDir dir;
        const fs::path source = dir / "rv40.rm";
        w.WriteFile(source);
        const fs::path out = dir / "out.mkv";
        const RunResult r = RunTool({"remux", source.string(), "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;

        // With an index the units keep the file's times.
        const int64_t start = with_index ? kFirst : 0;
        std::vector<int64_t> expected;
        for (const Frame& f : frames) expected.push_back(f.shown + start);
        std::vector<int64_t> blocks;
        const auto tracks = MkvFrames(out);
        for (const MkvFrame& frame : tracks.at(1)) blocks.push_back(frame.time_ms);
        EXPECT_EQ(blocks, expected);
    }
}

// Audio stored ahead of the video (here 300 ms) goes into the cluster of the keyframe
// it follows in time, so that a seek to any cue loses none of it; the same from a pipe.
TEST(Remux, AudioStoredAheadOfAKeyframeFollowsIt) {
    if (!HaveMkvtoolnix()) GTEST_SKIP() << "needs mkvtoolnix";
    std::vector<rmtest::Packet> packets;
    constexpr uint32_t kFrames = 100;  // 4 s, a keyframe each second
    uint32_t audio_ms = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const uint32_t video_ms = 40 * i;
        for (; audio_ms <= video_ms + 300; audio_ms += 20) {
            packets.push_back(
                {.stream = 1, .time_ms = audio_ms, .flags = rmtest::kKeyframe, .payload = rmtest::Seq(100, 7)});
        }
        packets.push_back({.stream = 0,
                           .time_ms = video_ms,
                           .flags = i % 25 == 0 ? rmtest::kKeyframe : uint8_t{0},
                           .payload = rmtest::RvWholeFrame(rmtest::Seq(60, static_cast<uint8_t>(i)))});
    }
    rmtest::RmWriter w;
    w.Rmf({.header_count = 4})
        .Prop({.max_packet_size = 200,
               .num_packets = static_cast<uint32_t>(packets.size()),
               .duration = 4300,
               .num_streams = 2})
        .Mdpr({.stream = 0,
               .max_packet_size = 200,
               .duration = 4000,
               .name = "video",
               .mime = "video/x-pn-realvideo",
               .type_specific = rmtest::RealVideoHeader({.fourcc = "RV20", .width = 176, .height = 144})})
        .Mdpr({.stream = 1,
               .max_packet_size = 200,
               .duration = 4300,
               .name = "audio",
               .mime = "audio/x-pn-realaudio",
               .type_specific = rmtest::RealAudioV4({.fourcc = "cook",
                                                     .sample_rate = 44100,
                                                     .channels = 2,
                                                     .frame_size = 100,
                                                     .coded_frame_size = 100,
                                                     .sub_packet_size = 100})})
        .Data(packets);
    TempDir dir;
    const fs::path source = dir / "ahead.rm";
    w.WriteFile(source);
    const fs::path out = dir / "out.mkv";
    const RunResult r = RunTool({"remux", source.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The cues are the keyframes' clusters; no audio block at or after a cue's time lies
    // before the cue's keyframe in the file, where a seek to the cue would skip it.
    const std::vector<int64_t> cues = CueTimes(out);
    EXPECT_EQ(cues, (std::vector<int64_t>{0, 1000, 2000, 3000}));
    const RunResult listing = RunProgram("mkvinfo", {"-s", out.string()});
    std::vector<std::pair<int, int64_t>> order;  // track, time, in file order
    for (const std::string& line : Lines(listing.out)) {
        if (line.find("frame, track ") == std::string::npos) continue;
        const int track = std::stoi(line.substr(line.find("frame, track ") + 13));
        const std::string t = line.substr(line.find("timestamp ") + 10, 12);
        order.emplace_back(track, ((std::stoll(t.substr(3, 2)) * 60 + std::stoll(t.substr(6, 2))) * 1000) +
                                      std::stoll(t.substr(9, 3)));
    }
    ASSERT_EQ(order.size(), packets.size());
    for (const int64_t cue : cues) {
        const auto key = std::find(order.begin(), order.end(), std::make_pair(1, cue));
        ASSERT_NE(key, order.end()) << cue;
        for (auto before = order.begin(); before != key; ++before) {
            EXPECT_LT(before->second, cue) << "a block of track " << before->first << " before the cue at " << cue;
        }
    }

    // Through a pipe (two readings, written front to back) the blocks are the same.
    const RunResult piped = RunTool({"remux", source.string(), "-o", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    const fs::path from_pipe = dir / "pipe.mkv";
    rmtest::WriteFile(from_pipe, Bytes(piped.out.begin(), piped.out.end()));
    EXPECT_EQ(MkvFrames(from_pipe), MkvFrames(out));
    EXPECT_EQ(CueTimes(from_pipe), CueTimes(out));
    const RunResult info = RunProgram("mkvinfo", {from_pipe.string()});
    EXPECT_EQ(info.status, 0) << info.err;
}

// A zeroed block loses part of an interleaved audio super-block: only whole super-blocks
// are written (the others counted in a warning), so readers de-interleave every later one
// as they do the damaged source itself.
TEST(Remux, DamagedInterleavedAudioKeepsWholeSuperBlocks) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "needs ffmpeg";
    struct Case {
        const char* sample;
        size_t zeroed;  // at 45% (cook) or 55% (sipr) of the file
        size_t percent;
    };
    for (const Case& c : {Case{"cook-22k-stereo.ra", 4096, 45}, Case{"rv40-cook-240x180-producer11.rv", 4096, 45},
                          Case{"rv30-sipr-640x424-declared.rm", 1024, 55}}) {
        SCOPED_TRACE(c.sample);
        std::vector<uint8_t> bytes = ReadBytes(Sample(c.sample));
        if (bytes.empty()) GTEST_SKIP() << c.sample << " is not there";
        const size_t at = bytes.size() * c.percent / 100;
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + c.zeroed), uint8_t{0});
        TempDir dir;
        const fs::path damaged = dir / "damaged.rm";
        rmtest::WriteFile(damaged, bytes);
        const fs::path out = dir / "out.mkv";
        const RunResult r = RunTool({"remux", damaged.string(), "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("of incomplete super-blocks left out"), std::string::npos) << r.err;
        const std::vector<uint8_t> pcm = DecodePcm(out);
        EXPECT_FALSE(pcm.empty());
        EXPECT_TRUE(pcm == DecodePcm(damaged)) << "the audio decodes otherwise than the damaged source";
    }
}

// Crafted: two descriptions of each stream number. One track per number, with the later
// description (whose units and codec data the plug-in gives), unique UIDs, and a warning
// for each description left out.
TEST(Remux, StreamsDescribedTwiceGiveOneTrackEach) {
    if (!HaveMkvtoolnix()) GTEST_SKIP() << "needs mkvtoolnix";
    std::vector<rmtest::Packet> packets;
    for (uint32_t i = 0; i < 10; ++i) {
        packets.push_back({.stream = 0,
                           .time_ms = 40 * i,
                           .flags = i == 0 ? rmtest::kKeyframe : uint8_t{0},
                           .payload = rmtest::RvWholeFrame(rmtest::Seq(30, static_cast<uint8_t>(i)))});
        packets.push_back({.stream = 1, .time_ms = 40 * i, .flags = rmtest::kKeyframe, .payload = rmtest::Seq(50, 3)});
    }
    const auto video = [](const char* fourcc) {
        return rmtest::RealVideoHeader({.fourcc = fourcc, .width = 176, .height = 144});
    };
    const Bytes audio = rmtest::RealAudioV4({.fourcc = "cook",
                                             .sample_rate = 44100,
                                             .channels = 2,
                                             .frame_size = 50,
                                             .coded_frame_size = 50,
                                             .sub_packet_size = 50});
    rmtest::RmWriter w;
    w.Rmf({.header_count = 6})
        .Prop({.max_packet_size = 100,
               .num_packets = static_cast<uint32_t>(packets.size()),
               .duration = 400,
               .num_streams = 4})
        .Mdpr({.stream = 0,
               .max_packet_size = 100,
               .duration = 400,
               .name = "video",
               .mime = "video/x-pn-realvideo",
               .type_specific = video("RV30")})
        .Mdpr({.stream = 1,
               .max_packet_size = 100,
               .duration = 400,
               .name = "audio",
               .mime = "audio/x-pn-realaudio",
               .type_specific = audio})
        .Mdpr({.stream = 0,
               .max_packet_size = 100,
               .duration = 400,
               .name = "video",
               .mime = "video/x-pn-realvideo",
               .type_specific = video("RV40")})
        .Mdpr({.stream = 1,
               .max_packet_size = 100,
               .duration = 400,
               .name = "audio",
               .mime = "audio/x-pn-realaudio",
               .type_specific = audio})
        .Data(packets);
    TempDir dir;
    const fs::path source = dir / "twice.rm";
    w.WriteFile(source);
    const fs::path out = dir / "out.mkv";
    const RunResult r = RunTool({"remux", source.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("stream 0 is described more than once"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stream 1 is described more than once"), std::string::npos) << r.err;
    const std::vector<MkvTrack> tracks = MkvTracks(out);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].codec_id, "V_REAL/RV40");
    // The codec data the plug-in gives for stream 0: the later, RV40 header.
    EXPECT_NE(tracks[0].codec_private.find("52563430"), std::string::npos) << tracks[0].codec_private;  // "RV40"
    const RunResult info = RunProgram("mkvinfo", {out.string()});
    EXPECT_EQ(info.status, 0) << info.err;
    std::vector<std::string> uids;
    for (const std::string& line : Lines(info.out)) {
        if (line.find("Track UID: ") != std::string::npos) uids.push_back(line.substr(line.find("Track UID: ")));
    }
    ASSERT_EQ(uids.size(), 2u);
    EXPECT_NE(uids[0], uids[1]);
}

// Crafted: many tiny units. A cluster closes after 16384 blocks even when the time stands
// still, and keyframes closer than 250 ms share a cluster and its one cue, so memory and
// the cues stay bounded; every block is still there.
TEST(Remux, ClustersAndCuesStayBounded) {
    if (!HaveMkvtoolnix()) GTEST_SKIP() << "needs mkvtoolnix";
    struct Case {
        const char* name;
        bool video;
        uint32_t units;
        uint32_t step_ms;
        size_t clusters;
        size_t cues;
    };
    for (const Case& c :
         {Case{"audio at one time", false, 40000, 0, 3, 3}, Case{"keyframes 1 ms apart", true, 2000, 1, 8, 8}}) {
        SCOPED_TRACE(c.name);
        std::vector<rmtest::Packet> packets;
        for (uint32_t i = 0; i < c.units; ++i) {
            packets.push_back({.stream = 0,
                               .time_ms = i * c.step_ms,
                               .flags = rmtest::kKeyframe,
                               .payload = c.video ? rmtest::RvWholeFrame({1, 2}) : Bytes{7}});
        }
        const Bytes header = c.video ? rmtest::RealVideoHeader({.fourcc = "RV20", .width = 176, .height = 144})
                                     : rmtest::RealAudioV4({.fourcc = "dnet", .frame_size = 1});
        rmtest::RmWriter w;
        w.Rmf({.header_count = 3})
            .Prop({.max_packet_size = 20, .num_packets = c.units, .duration = 2000, .num_streams = 1})
            .Mdpr({.stream = 0,
                   .max_packet_size = 20,
                   .duration = 2000,
                   .name = "x",
                   .mime = c.video ? "video/x-pn-realvideo" : "audio/x-pn-realaudio",
                   .type_specific = header})
            .Data(packets);
        TempDir dir;
        const fs::path source = dir / "tiny.rm";
        w.WriteFile(source);
        const fs::path out = dir / "out.mkv";
        const RunResult r = RunTool({"remux", source.string(), "-o", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const RunResult info = RunProgram("mkvinfo", {"-a", out.string()});
        size_t clusters = 0;
        for (const std::string& line : Lines(info.out)) {
            clusters += line.find("+ Cluster timestamp") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(clusters, c.clusters);
        EXPECT_EQ(CueTimes(out).size(), c.cues);
        size_t blocks = 0;
        for (const auto& [track, list] : MkvFrames(out)) blocks += list.size();
        EXPECT_EQ(blocks, c.units);
    }
}

// Crafted: packet times that jump back by several seconds, and one whose high byte is
// flipped (4.6 hours ahead). Every block keeps its time within its cluster's 16-bit range,
// both readers find every block, and the duration ignores the lone far time, with a
// warning.
TEST(Remux, TimesThatJumpStayReadable) {
    if (!HaveFfmpeg() || !HaveMkvtoolnix()) GTEST_SKIP() << "needs ffmpeg and mkvtoolnix";
    std::vector<uint32_t> times;
    for (uint32_t i = 0; i < 20; ++i) times.push_back(8000 + i * 100);  // 8.0 to 9.9 s
    for (uint32_t i = 0; i < 20; ++i) times.push_back(2000 + i * 100);  // back to 2.0 s
    times[30] |= 0x01000000;  // 2.9 s becomes 16,779.9 s
    for (uint32_t i = 0; i < 10; ++i) times.push_back(4000 + i * 100);  // on to 4.9 s
    std::vector<rmtest::Packet> packets;
    for (const uint32_t t : times) {
        packets.push_back(
            {.stream = 0, .time_ms = t, .flags = rmtest::kKeyframe, .payload = rmtest::RvWholeFrame({1, 2})});
    }
    rmtest::RmWriter w;
    w.Rmf({.header_count = 3})
        .Prop({.max_packet_size = 32,
               .num_packets = static_cast<uint32_t>(packets.size()),
               .duration = 10000,
               .num_streams = 1})
        .Mdpr({.stream = 0,
               .max_packet_size = 32,
               .duration = 10000,
               .name = "x",
               .mime = "video/x-pn-realvideo",
               .type_specific =
                   rmtest::RealVideoHeader({.fourcc = "RV20", .width = 176, .height = 144, .codec_word2 = 0x20001000})})
        .Data(packets);
    TempDir dir;
    const fs::path source = dir / "jumps.rm";
    w.WriteFile(source);
    const fs::path out = dir / "out.mkv";
    const RunResult r = RunTool({"remux", source.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 block time"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("left out of the duration"), std::string::npos) << r.err;

    // mkvinfo gives each block's time from its cluster's: each is where the source put it,
    // on a timeline that starts at the earliest time (2 s).
    const auto frames = MkvFrames(out);
    ASSERT_EQ(frames.count(1), 1u);
    std::vector<int64_t> written;
    for (const MkvFrame& f : frames.at(1)) written.push_back(f.time_ms);
    std::vector<int64_t> expected;
    for (const uint32_t t : times) expected.push_back(int64_t{t} - 2000);
    ASSERT_EQ(written, expected);
    // Each block lies within a second before its cluster's time and 5 s after it.
    const RunResult info = RunProgram("mkvinfo", {"-a", out.string()});
    std::optional<int64_t> cluster_ms;
    size_t blocks = 0;
    for (const std::string& line : Lines(info.out)) {
        if (line.find("+ Cluster timestamp: ") != std::string::npos) {
            const std::string t = line.substr(line.find("timestamp: ") + 11, 18);
            cluster_ms =
                ((std::stoll(t.substr(0, 2)) * 60 + std::stoll(t.substr(3, 2))) * 60 + std::stoll(t.substr(6, 2))) *
                    1000 +
                std::stoll(t.substr(9, 3));
        }
        if (line.find("+ Simple block: ") != std::string::npos) {
            ASSERT_TRUE(cluster_ms) << line;
            ASSERT_LT(blocks, times.size());
            const int64_t relative = written[blocks] - *cluster_ms;
            EXPECT_GE(relative, -1000) << line;
            EXPECT_LT(relative, 5000) << line;
            ++blocks;
        }
    }
    EXPECT_EQ(blocks, times.size());
    EXPECT_EQ(PacketTimes(out, 0).size(), times.size());
    // The duration: the furthest block but the flipped one (7.9 s), plus its frame.
    const RunResult duration =
        RunProgram("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out.string()});
    ASSERT_EQ(duration.status, 0) << duration.err;
    const double seconds = std::stod(duration.out);
    EXPECT_GT(seconds, 7.9);
    EXPECT_LE(seconds, 8.0);
}

// Crafted: 40 audio streams and a video stream. The success line names each codec once,
// with the number of tracks that share it.
TEST(Remux, ManyTracksMakeOneShortLine) {
    std::vector<rmtest::Packet> packets;
    rmtest::RmWriter w;
    constexpr uint16_t kAudio = 40;
    w.Rmf({.header_count = 3 + kAudio})
        .Prop({.max_packet_size = 40, .num_packets = kAudio + 1, .duration = 40, .num_streams = kAudio + 1});
    w.Mdpr({.stream = 0,
            .max_packet_size = 40,
            .duration = 40,
            .name = "video",
            .mime = "video/x-pn-realvideo",
            .type_specific = rmtest::RealVideoHeader({.fourcc = "RV20", .width = 176, .height = 144})});
    packets.push_back({.stream = 0, .time_ms = 0, .flags = rmtest::kKeyframe, .payload = rmtest::RvWholeFrame({1, 2})});
    for (uint16_t i = 1; i <= kAudio; ++i) {
        w.Mdpr({.stream = i,
                .max_packet_size = 40,
                .duration = 40,
                .name = "audio",
                .mime = "audio/x-pn-realaudio",
                .type_specific = rmtest::RealAudioV4({.fourcc = "dnet", .frame_size = 4})});
        packets.push_back({.stream = i, .time_ms = 0, .flags = rmtest::kKeyframe, .payload = {1, 2, 3, 4}});
    }
    w.Data(packets);
    TempDir dir;
    const fs::path source = dir / "many.rm";
    w.WriteFile(source);
    const fs::path out = dir / "out.mkv";
    const RunResult r = RunTool({"remux", source.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 41 tracks (V_REAL/RV20, 40 A_AC3), 41 blocks"), std::string::npos) << r.out;
}

// --stream picks tracks (in stream-number order whatever the order given); the content
// description becomes the title and tags, Windows-1252 read as such.
TEST(Remux, StreamsTitleAndTags) {
    if (!HaveMkvtoolnix()) GTEST_SKIP() << "needs mkvtoolnix";
    TempDir dir;
    const fs::path source = Sample("rv10-dnet-176x144-1997.rm");
    if (!fs::exists(source)) GTEST_SKIP() << source << " is not there";
    const fs::path out = dir / "video.mkv";
    const RunResult r = RunTool({"remux", source.string(), "--stream", "1", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<MkvTrack> tracks = MkvTracks(out);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].codec_id, "V_REAL/RV10");

    const fs::path both = dir / "both.mkv";
    ASSERT_EQ(RunTool({"remux", source.string(), "--stream", "1", "--stream", "0", "-o", both.string()}).status, 0);
    const std::vector<MkvTrack> two = MkvTracks(both);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].codec_id, "A_AC3/BSID10");  // DolbyNet

    const RunResult info = RunProgram("mkvinfo", {out.string()});
    EXPECT_NE(info.out.find("Title: Welcome to RealPlayer"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Name: ARTIST"), std::string::npos);
    EXPECT_NE(info.out.find("String: Progressive Networks, Inc. 1997"), std::string::npos);
    EXPECT_NE(info.out.find("Writing application: rmdemux " RMDEMUX_VERSION), std::string::npos);

    const RunResult cook = RunTool({"remux", Sample("cook-22k-stereo.ra").string(), "-o", (dir / "c.mkv").string()});
    ASSERT_EQ(cook.status, 0) << cook.err;
    // The file stores 0xA9, Windows-1252's copyright sign.
    EXPECT_NE(RunProgram("mkvinfo", {(dir / "c.mkv").string()}).out.find("String: \xC2\xA9 Oratrix, 1999"),
              std::string::npos);
}

// The one real RV30 file declares 640x424; its frames, and so the track, are 336x224.
TEST(Remux, PictureSizeOfTheFrames) {
    TempDir dir;
    const fs::path source = Sample("rv30-sipr-640x424-declared.rm");
    if (!fs::exists(source)) GTEST_SKIP() << source << " is not there";
    const fs::path out = dir / "rv30.mkv";
    const RunResult r = RunTool({"remux", source.string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    if (!HaveMkvtoolnix()) GTEST_SKIP() << "needs mkvtoolnix";
    const RunResult info = RunProgram("mkvinfo", {out.string()});
    EXPECT_NE(info.out.find("Pixel width: 336\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Pixel height: 224\n"), std::string::npos) << info.out;
}

// A bar on a terminal, which is wiped at the end.
TEST(Remux, ProgressBarOnATerminal) {
    TempDir dir;
    std::vector<Bytes> payloads;
    for (size_t i = 0; i < 150; ++i) payloads.push_back(rmtest::Seq(60000, static_cast<uint8_t>(i)));
    const fs::path large = dir / "large.rm";
    rmtest::WriteFile(large, StoredAudioFile(payloads));
    const fs::path out = dir / "large.mkv";
    const RunResult r = RunTool({"remux", large.string(), "-o", out.string()}, {.stderr_terminal = true});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("\r[", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" / 8.6 MiB"), std::string::npos) << r.err;  // each byte of the file once
    ASSERT_GE(r.err.size(), 4u);
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K");
    EXPECT_NE(r.out.find("1 track (A_REAL/COOK), 150 blocks"), std::string::npos) << r.out;
}

TEST(Remux, Refusals) {
    TempDir dir;
    const fs::path out = dir / "out.mkv";
    // The output rules are extract's: the input is never the output.
    const fs::path input = dir / "in.rm";
    fs::copy_file(RepoPath("samples/rv20-ac3-176x144.rm"), input);
    const std::vector<uint8_t> before = ReadBytes(input);
    EXPECT_EQ(RunTool({"remux", input.string(), "-o", input.string()}).status, 2);
    EXPECT_EQ(ReadBytes(input), before);
    fs::remove(input);
    const RunResult stream =
        RunTool({"remux", RepoPath("samples/rv20-ac3-176x144.rm").string(), "--stream", "9", "-o", out.string()});
    EXPECT_EQ(stream.status, 2);
    EXPECT_NE(stream.err.find("no stream 9"), std::string::npos) << stream.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{}) << "a refused remux leaves nothing behind";
}

}  // namespace
}  // namespace rmcli
