// Conformance on real files: what the plug-in delivers, fed to libavcodec's decoders,
// must give the pictures and sound that FFmpeg's own demuxing gives. FFmpeg is used as
// a black box: its command line makes the files, ffprobe and libavformat describe and
// demux them, libavcodec decodes both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/file_io.h"
#include "tests/conformance/ffmpeg_reference.h"
#include "tests/conformance/media.h"
#include "tests/conformance/plugin_side.h"
#include "tests/conformance/report.h"
#include "tests/support/plugin_session.h"

namespace conformance {
namespace {

constexpr int64_t kTicksPerMs = 10000;  // 100-ns units
constexpr size_t kMaxListed = 5;  // mismatches spelled out per stream
constexpr int kSeekTargets = 20;

class ReportPrinter : public ::testing::Environment {
public:
    // FFmpeg's own complaints (its failed seeks among them) are counted in the report.
    void SetUp() override { av_log_set_level(AV_LOG_FATAL); }
    void TearDown() override { std::fputs(FormatReport().c_str(), stdout); }
};

// GoogleTest takes ownership of the environment.
const ::testing::Environment* const kReportPrinter =
    ::testing::AddGlobalTestEnvironment(std::make_unique<ReportPrinter>().release());

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

double Rational(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return std::atof(text.c_str());
    const double den = std::atof(text.c_str() + slash + 1);
    return den == 0 ? 0 : std::atof(text.substr(0, slash).c_str()) / den;
}

// Our codec names for FFmpeg's.
std::string OurCodecFor(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_RV10: return "RV10";
        case AV_CODEC_ID_RV20: return "RV20";
        case AV_CODEC_ID_AC3: return "AC3 ";
        case AV_CODEC_ID_AAC: return "RAAC";
        default: return avcodec_get_name(codec);
    }
}

AVCodecID CodecForOurs(const std::string& fourcc) {
    if (fourcc == "RV10") return AV_CODEC_ID_RV10;
    if (fourcc == "RV20") return AV_CODEC_ID_RV20;
    if (fourcc == "AC3 ") return AV_CODEC_ID_AC3;
    if (fourcc == "RAAC" || fourcc == "RACP") return AV_CODEC_ID_AAC;
    return AV_CODEC_ID_NONE;
}

// The decoder a host sets up from our description and codec data. libavcodec's
// RealVideo decoders take what follows the fixed 26-byte start of the RealVideo record.
DecoderSetup HostSetup(const OurStream& stream) {
    constexpr size_t kRealVideoFixedPart = 26;
    DecoderSetup setup;
    setup.codec = CodecForOurs(stream.fourcc_text);
    if (stream.video) {
        setup.codec_tag = stream.fourcc;
        setup.width = static_cast<int>(stream.width);
        setup.height = static_cast<int>(stream.height);
        if (stream.extra.size() > kRealVideoFixedPart) {
            setup.extradata.assign(stream.extra.begin() + kRealVideoFixedPart, stream.extra.end());
        }
    } else {
        setup.sample_rate = static_cast<int>(stream.sample_rate);
        setup.channels = static_cast<int>(stream.channels);
        setup.extradata = stream.extra;
    }
    return setup;
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return n;
}

// Frame checksums of both sides, compared in order. Returns the frames that agree.
size_t CompareFrames(const std::vector<DecodedFrame>& ours, const std::vector<DecodedFrame>& theirs,
                     const std::string& what) {
    size_t same = 0;
    size_t listed = 0;
    for (size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
        if (i < ours.size() && i < theirs.size() && ours[i].checksum == theirs[i].checksum) {
            ++same;
        } else if (listed++ < kMaxListed) {
            ADD_FAILURE() << what << " frame " << i << " differs"
                          << (i >= ours.size()     ? " (missing in ours)"
                              : i >= theirs.size() ? " (extra in ours)"
                                                   : "");
        }
    }
    EXPECT_EQ(ours.size(), theirs.size()) << what << ": decoded frame counts";
    return same;
}

std::vector<uint8_t> AllPcm(const std::vector<DecodedFrame>& frames) {
    std::vector<uint8_t> pcm;
    for (const DecodedFrame& frame : frames) pcm.insert(pcm.end(), frame.pcm.begin(), frame.pcm.end());
    return pcm;
}

// ---- Files FFmpeg reads -------------------------------------------------------------------

struct Reference {
    std::unique_ptr<RefDemuxer> demuxer;
    std::vector<RefPacket> packets;
    int64_t start_ms = 0;  // the earliest packet time of the file

    std::vector<const RefPacket*> PacketsOf(int index) const {
        std::vector<const RefPacket*> of;
        for (const RefPacket& packet : packets) {
            if (packet.stream_index == index) of.push_back(&packet);
        }
        return of;
    }
    int64_t Ticks(int64_t ms) const { return (ms - start_ms) * kTicksPerMs; }
};

class FileConformance : public ::testing::TestWithParam<MediaCase> {
protected:
    void SetUp() override {
        const MediaCase& media = GetParam();
        if (media.full_only && !FullMatrixEnabled()) GTEST_SKIP() << "larger matrix: set RMVB_CONFORMANCE_FULL=1";
        if (media.source != Source::kSample && !HaveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
        std::string error;
        bool refused = false;
        path_ = PrepareMedia(media, &error, &refused);
        if (refused) GTEST_SKIP() << "the encoder refuses these parameters: " << error;
        ASSERT_FALSE(path_.empty()) << error;
        ASSERT_TRUE(ReadWithPlugin(path_, ours_, &error)) << error;
        ref_.demuxer = RefDemuxer::Open(path_, &error);
        ASSERT_NE(ref_.demuxer, nullptr) << error;
        ref_.packets = ref_.demuxer->ReadAll();
        ASSERT_FALSE(ref_.packets.empty());
        ref_.start_ms = INT64_MAX;
        for (const RefPacket& packet : ref_.packets) ref_.start_ms = std::min(ref_.start_ms, packet.time_ms);
        row_.file = media.name;
    }

    void TearDown() override {
        if (!row_.file.empty()) AddReportRow(row_);
    }

    void CheckDescription();
    void CompareUnits();
    void CompareDecoding();
    void CompareSeeking();

    // The stream seeks are made for: the video stream, else the first stream.
    const RefStream& MainStream() const {
        for (const RefStream& stream : ref_.demuxer->streams()) {
            if (stream.type == AVMEDIA_TYPE_VIDEO) return stream;
        }
        return ref_.demuxer->streams().front();
    }

    std::string path_;
    OurFile ours_;
    Reference ref_;
    ReportRow row_;
};

void FileConformance::CheckDescription() {
    if (!HaveFfmpegTools()) {
        // The samples need no ffmpeg program for the rest of the comparison.
        row_.notes.push_back("ffprobe not on PATH: description not compared");
        return;
    }
    ProbedFile probe;
    std::string error;
    ASSERT_TRUE(RunFfprobe(path_, probe, &error)) << error;
    const auto& streams = ref_.demuxer->streams();
    ASSERT_EQ(probe.streams.size(), streams.size());
    EXPECT_EQ(ours_.streams.size(), streams.size()) << "described streams";

    // Our file duration runs from the first to the last packet time (these files have no
    // index), our stream durations come from the stream headers; FFmpeg's include the
    // length of the last frame. So they may differ by the longest frame interval of the
    // file, plus the millisecond the container rounds times to.
    double interval = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        const RefStream& ref = streams[i];
        const ProbedStream& probed = probe.streams[i];
        SCOPED_TRACE("stream " + std::to_string(ref.id) + " (" + probed.Get("codec_name") + ")");
        const OurStream* our = ours_.Stream(static_cast<uint32_t>(ref.id));
        ASSERT_NE(our, nullptr) << "FFmpeg's stream " << ref.id << " is not described";
        EXPECT_EQ(our->fourcc_text, OurCodecFor(ref.codec));
        EXPECT_EQ(Lower(our->fourcc_text.substr(0, 3)), probed.Get("codec_name").substr(0, 3));
        if (ref.type == AVMEDIA_TYPE_VIDEO) {
            EXPECT_TRUE(our->video);
            EXPECT_EQ(std::to_string(our->width), probed.Get("width"));
            EXPECT_EQ(std::to_string(our->height), probed.Get("height"));
            const double probed_rate = Rational(probed.Get("r_frame_rate"));
            EXPECT_NEAR(our->frame_rate, probed_rate, 1e-6) << "r_frame_rate " << probed.Get("r_frame_rate");
            if (probed_rate > 0) interval = std::max(interval, 1.0 / probed_rate);
        } else {
            EXPECT_FALSE(our->video);
            EXPECT_EQ(std::to_string(our->sample_rate), probed.Get("sample_rate"));
            EXPECT_EQ(std::to_string(our->channels), probed.Get("channels"));
            const double rate = std::atof(probed.Get("sample_rate").c_str());
            if (rate > 0) interval = std::max(interval, 1536.0 / rate);
        }
    }
    const double slack = interval + 0.001;
    if (GetParam().source == Source::kFfmpegPipe) {
        // Written to a pipe, the muxer cannot go back to fill in the durations: the
        // headers keep its placeholder of one hour (3,600,000 ms), which FFmpeg reports.
        // Our plug-in measures such a file (its data chunk says 0 packets) from the packet
        // times, and gives every stream that duration. Compare with FFmpeg's packets.
        int64_t last_ms = 0;
        for (const RefPacket& packet : ref_.packets) last_ms = std::max(last_ms, packet.time_ms);
        const double measured = static_cast<double>(last_ms - ref_.start_ms) / 1000.0;
        EXPECT_EQ(probe.format["duration"], "3600.000000") << "the muxer's placeholder";
        EXPECT_NEAR(ours_.duration, measured, 1e-9) << "file duration";
        for (const OurStream& our : ours_.streams) EXPECT_NEAR(our.duration, measured, 1e-9) << "stream duration";
        row_.notes.push_back(
            "written to a pipe: FFmpeg reports the muxer's 3600 s placeholder durations, "
            "we measure " +
            std::to_string(measured) + " s from the packet times");
        return;
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        const OurStream* our = ours_.Stream(static_cast<uint32_t>(streams[i].id));
        if (our == nullptr) continue;
        EXPECT_NEAR(our->duration, std::atof(probe.streams[i].Get("duration").c_str()), slack)
            << "stream " << streams[i].id << " duration";
    }
    EXPECT_NEAR(ours_.duration, std::atof(probe.format["duration"].c_str()), slack) << "file duration";
}

void FileConformance::CompareUnits() {
    for (const RefStream& stream : ref_.demuxer->streams()) {
        if (stream.codec != AV_CODEC_ID_RV10 && stream.codec != AV_CODEC_ID_RV20 && stream.codec != AV_CODEC_ID_AC3) {
            continue;
        }
        SCOPED_TRACE("stream " + std::to_string(stream.id));
        const auto theirs = ref_.PacketsOf(stream.index);
        const auto ours = ours_.UnitsOf(static_cast<uint32_t>(stream.id));
        const size_t n = std::max(theirs.size(), ours.size());
        size_t listed = 0;
        size_t same = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i >= theirs.size() || i >= ours.size()) {
                if (listed++ < kMaxListed) {
                    ADD_FAILURE() << "unit " << i << (i >= ours.size() ? " missing in ours" : " extra in ours");
                }
                continue;
            }
            const RefPacket& ref = *theirs[i];
            const rmtest::Unit& our = *ours[i];
            const bool bytes = ref.bytes == our.bytes;
            const bool time = our.time1 == ref_.Ticks(ref.time_ms) && our.time2 == our.time1;
            const bool key = (our.keyframe != 0) == ref.keyframe;
            if (bytes && time && key) {
                ++same;
            } else if (listed++ < kMaxListed) {
                const size_t at = FirstDifference(our.bytes, ref.bytes);
                ADD_FAILURE() << "unit " << i << ": ours " << our.bytes.size() << " bytes at " << our.time1 << " key "
                              << our.keyframe << ", FFmpeg's " << ref.bytes.size() << " bytes at "
                              << ref_.Ticks(ref.time_ms) << " key " << ref.keyframe
                              << (bytes ? "" : "; first byte difference at " + std::to_string(at));
            }
        }
        EXPECT_EQ(same, n) << "identical units";
        const MediaCase& media = GetParam();
        if (stream.type == AVMEDIA_TYPE_VIDEO && media.video && media.video->quantizer > 0) {
            // The largest frames the muxer takes: their lengths need the 30-bit numbers.
            size_t largest = 0;
            for (const RefPacket* packet : theirs) largest = std::max(largest, packet->bytes.size());
            EXPECT_GE(largest, size_t{0x4000} + 9) << "no frame of 16,384 bytes or more";
        }
        row_.units_compared += n;
        row_.units_identical += same;
    }
}

void FileConformance::CompareDecoding() {
    for (const RefStream& stream : ref_.demuxer->streams()) {
        const OurStream* our = ours_.Stream(static_cast<uint32_t>(stream.id));
        if (our == nullptr || CodecForOurs(our->fourcc_text) == AV_CODEC_ID_NONE) continue;
        SCOPED_TRACE("decoding stream " + std::to_string(stream.id));
        std::string error;
        auto ref_decoder = Decoder::FromStream(ref_.demuxer->context(), stream.index, &error);
        ASSERT_NE(ref_decoder, nullptr) << error;
        auto our_decoder = Decoder::Create(HostSetup(*our), &error);
        ASSERT_NE(our_decoder, nullptr) << error;
        if (our->video) {
            EXPECT_EQ(HostSetup(*our).extradata, stream.extradata) << "decoder initialisation data";
        }
        std::vector<DecodedFrame> theirs;
        std::vector<DecodedFrame> ours;
        for (const RefPacket* packet : ref_.PacketsOf(stream.index)) ref_decoder->Decode(packet->bytes, theirs);
        ref_decoder->Flush(theirs);
        for (const rmtest::Unit* unit : ours_.UnitsOf(our->number)) our_decoder->Decode(unit->bytes, ours);
        our_decoder->Flush(ours);
        EXPECT_FALSE(theirs.empty()) << "FFmpeg decoded nothing";
        EXPECT_EQ(our_decoder->errors(), ref_decoder->errors()) << "decoder errors";
        row_.frames_compared += std::max(ours.size(), theirs.size());
        row_.frames_identical += CompareFrames(ours, theirs, our->fourcc_text);
        if (!our->video) {
            EXPECT_TRUE(AllPcm(ours) == AllPcm(theirs)) << "PCM differs";
        }
    }
}

struct Landing {
    bool found = false;
    int64_t time = 0;  // 100 ns, relative to the start
    bool keyframe = false;
    std::vector<uint8_t> bytes;
    bool decoded = false;
    uint64_t first_frame = 0;  // checksum of the first frame decoded from the landing point

    bool SameAs(const Landing& other) const {
        return found && other.found && time == other.time && bytes == other.bytes && decoded && other.decoded &&
               first_frame == other.first_frame;
    }
};

// Feeds the landing unit and those after it until the decoder puts out a frame.
template <typename NextBytes>
void DecodeFirstFrame(Decoder& decoder, Landing& landing, NextBytes next) {
    std::vector<DecodedFrame> frames;
    decoder.Decode(landing.bytes, frames);
    std::vector<uint8_t> bytes;
    for (int fed = 0; frames.empty() && fed < 64 && next(bytes); ++fed) decoder.Decode(bytes, frames);
    if (frames.empty()) decoder.Flush(frames);
    if (!frames.empty()) {
        landing.decoded = true;
        landing.first_frame = frames.front().checksum;
    }
}

// How FFmpeg's av_seek_frame went where it does not agree with ours.
enum class FfmpegMiss { kFailed, kEarlierKeyframe, kLaterThanTarget, kOther };

const char* MissText(FfmpegMiss miss) {
    switch (miss) {
        case FfmpegMiss::kFailed: return "failed or left nothing to read";
        case FfmpegMiss::kEarlierKeyframe:
            return "landed on an earlier keyframe than the last one at or before the target";
        case FfmpegMiss::kLaterThanTarget: return "landed after the target";
        case FfmpegMiss::kOther: return "landed elsewhere";
    }
    return "";
}

void FileConformance::CompareSeeking() {
    const RefStream& main = MainStream();
    const auto main_number = static_cast<uint32_t>(main.id);
    const OurStream* our_main = ours_.Stream(main_number);
    ASSERT_NE(our_main, nullptr);
    const auto their_packets = ref_.PacketsOf(main.index);
    ASSERT_FALSE(their_packets.empty());
    const int64_t last = ref_.Ticks(their_packets.back()->time_ms);

    std::vector<int64_t> keyframes;  // of the main stream, from FFmpeg's packets
    for (const RefPacket* packet : their_packets) {
        if (packet->keyframe) keyframes.push_back(ref_.Ticks(packet->time_ms));
    }
    // Twenty targets in whole milliseconds spread over the file; some fall exactly on a
    // keyframe and some one millisecond before one. (FFmpeg takes whole milliseconds for
    // a stream's seek, and rounds a -1 seek to them.)
    std::vector<int64_t> targets_ms;
    for (int k = 0; k < kSeekTargets; ++k) {
        int64_t ms = last / kTicksPerMs * k / kSeekTargets;
        const auto next_key = std::lower_bound(keyframes.begin(), keyframes.end(), ms * kTicksPerMs);
        if (next_key != keyframes.end() && k % 5 == 2) ms = *next_key / kTicksPerMs;
        if (next_key != keyframes.end() && k % 5 == 4 && *next_key >= kTicksPerMs) ms = *next_key / kTicksPerMs - 1;
        targets_ms.push_back(ms);
    }

    rmhost::FileSource source;
    std::string error;
    ASSERT_TRUE(source.Open(path_, &error)) << error;
    rmtest::PluginSession session(source);
    const AVRational time_base = ref_.demuxer->context()->streams[main.index]->time_base;
    std::map<FfmpegMiss, size_t> misses;

    for (const int32_t stream_arg : {static_cast<int32_t>(main_number), int32_t{-1}}) {
        for (const int64_t target_ms : targets_ms) {
            const int64_t target = target_ms * kTicksPerMs;
            SCOPED_TRACE("seek to " + std::to_string(target_ms) + " ms, stream " + std::to_string(stream_arg));

            // Ours: the first unit of the stream delivered after the seek.
            Landing ours;
            const int64_t reached = session.Seek(target, stream_arg);
            rmtest::Unit unit;
            auto next_ours = [&](std::vector<uint8_t>& bytes) {
                while (session.Next(unit)) {
                    if (unit.stream_number != main_number) continue;
                    bytes = unit.bytes;
                    return true;
                }
                return false;
            };
            std::vector<uint8_t> first;
            if (next_ours(first)) ours = {true, unit.time1, unit.keyframe != 0, first};
            ASSERT_TRUE(ours.found) << "no unit of stream " << main_number << " after the seek";
            EXPECT_TRUE(ours.keyframe) << "landed on a non-keyframe at " << ours.time;
            EXPECT_EQ(ours.time, reached) << "returned time";
            EXPECT_LE(ours.time, target);
            const auto skipped = std::upper_bound(keyframes.begin(), keyframes.end(), ours.time);
            EXPECT_TRUE(skipped == keyframes.end() || *skipped > target)
                << "keyframe at " << *skipped << " lies between the landing and the target";
            {
                auto decoder = Decoder::Create(HostSetup(*our_main), &error);
                ASSERT_NE(decoder, nullptr) << error;
                DecodeFirstFrame(*decoder, ours, next_ours);
            }

            // Where FFmpeg's own packets say a backward seek belongs: the last keyframe at
            // or before the target, decoded by FFmpeg from there.
            Landing ideal;
            {
                size_t at = 0;
                for (size_t i = 0; i < their_packets.size(); ++i) {
                    if (their_packets[i]->keyframe && ref_.Ticks(their_packets[i]->time_ms) <= target) at = i;
                }
                ideal = {true, ref_.Ticks(their_packets[at]->time_ms), their_packets[at]->keyframe,
                         their_packets[at]->bytes};
                auto decoder = Decoder::FromStream(ref_.demuxer->context(), main.index, &error);
                ASSERT_NE(decoder, nullptr) << error;
                size_t next = at + 1;
                DecodeFirstFrame(*decoder, ideal, [&](std::vector<uint8_t>& bytes) {
                    if (next >= their_packets.size()) return false;
                    bytes = their_packets[next++]->bytes;
                    return true;
                });
            }

            // FFmpeg's av_seek_frame, on a freshly opened file: once its seeks have filled
            // its index, later ones fail more often still, which says nothing about ours.
            auto seeker = RefDemuxer::Open(path_, &error);
            ASSERT_NE(seeker, nullptr) << error;
            Landing theirs;
            const int64_t ref_target = stream_arg < 0
                                           ? (target_ms + ref_.start_ms) * 1000
                                           : av_rescale_q(target_ms + ref_.start_ms, AVRational{1, 1000}, time_base);
            RefPacket packet;
            auto next_theirs = [&](std::vector<uint8_t>& bytes) {
                while (seeker->Next(packet)) {
                    if (packet.stream_index != main.index) continue;
                    bytes = packet.bytes;
                    return true;
                }
                return false;
            };
            if (seeker->SeekBackward(stream_arg < 0 ? -1 : main.index, ref_target) && next_theirs(first)) {
                theirs = {true, ref_.Ticks(packet.time_ms), packet.keyframe, first};
                auto decoder = Decoder::FromStream(seeker->context(), main.index, &error);
                ASSERT_NE(decoder, nullptr) << error;
                DecodeFirstFrame(*decoder, theirs, next_theirs);
            }

            ++row_.seeks;
            EXPECT_TRUE(ours.SameAs(ideal)) << "ours at " << ours.time << ", the last keyframe at or before the "
                                            << "target is at " << ideal.time;
            if (ours.SameAs(ideal)) ++row_.seeks_right;
            if (ours.SameAs(theirs)) {
                ++row_.seeks_agreeing;
                continue;
            }
            // libavformat 59 misses on these files now and then: its seek fails (it logs
            // "read_timestamp() failed in the middle" and leaves the reader at the end of
            // the file), and in audio-only files it lands on the second packet whatever the
            // target. Where ours is where FFmpeg's own packets say, the miss is FFmpeg's.
            FfmpegMiss miss = FfmpegMiss::kOther;
            if (!theirs.found) {
                miss = FfmpegMiss::kFailed;
            } else if (theirs.time > target) {
                miss = FfmpegMiss::kLaterThanTarget;
            } else if (theirs.keyframe && theirs.time < ideal.time) {
                miss = FfmpegMiss::kEarlierKeyframe;
            }
            ++misses[miss];
            EXPECT_TRUE(ours.SameAs(ideal) && miss != FfmpegMiss::kOther)
                << "ours at " << ours.time << ", FFmpeg's at " << theirs.time << ", " << MissText(miss);
        }
    }
    for (const auto& [miss, count] : misses) {
        row_.notes.push_back("FFmpeg's av_seek_frame " + std::string(MissText(miss)) + " in " + std::to_string(count) +
                             " of " + std::to_string(row_.seeks) +
                             " seeks; ours is on the last keyframe at or before the target");
    }
}

TEST_P(FileConformance, AgreesWithFfmpeg) {
    {
        SCOPED_TRACE("description");
        CheckDescription();
    }
    {
        SCOPED_TRACE("units");
        CompareUnits();
    }
    {
        SCOPED_TRACE("decoding");
        CompareDecoding();
    }
    {
        SCOPED_TRACE("seeking");
        CompareSeeking();
    }
}

std::vector<MediaCase> CasesOf(bool aac) {
    std::vector<MediaCase> cases;
    for (const MediaCase& media : MatrixCases()) {
        if ((media.source == Source::kAac) == aac) cases.push_back(media);
    }
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<MediaCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Matrix, FileConformance, ::testing::ValuesIn(CasesOf(false)), CaseName);

// ---- AAC in RealMedia, built from ffmpeg-encoded AAC --------------------------------------

class AacConformance : public ::testing::TestWithParam<MediaCase> {
protected:
    void SetUp() override {
        const MediaCase& media = GetParam();
        if (media.full_only && !FullMatrixEnabled()) GTEST_SKIP() << "larger matrix: set RMVB_CONFORMANCE_FULL=1";
        if (!HaveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
        std::string error;
        ASSERT_TRUE(PrepareAac(media, aac_, &error)) << error;
        ASSERT_TRUE(ReadWithPlugin(aac_.rm_path, ours_, &error)) << error;
        ASSERT_EQ(ours_.streams.size(), 1u);
        row_.file = media.name;
        // FFmpeg's rm demuxer refuses these files (EPERM), so the reference is the original.
        row_.seeks_vs_ffmpeg = false;
    }

    void TearDown() override {
        if (!row_.file.empty()) AddReportRow(row_);
    }

    AacMaterial aac_;
    OurFile ours_;
    ReportRow row_;
};

TEST_P(AacConformance, UnitsAreTheOriginalAccessUnits) {
    const AacParams& params = GetParam().aac;
    const OurStream& stream = ours_.streams.front();
    std::string error;

    // Description against ffprobe's view of the original.
    {
        SCOPED_TRACE("description");
        ProbedFile probe;
        ASSERT_TRUE(RunFfprobe(aac_.adts_path, probe, &error)) << error;
        ASSERT_EQ(probe.streams.size(), 1u);
        EXPECT_EQ(stream.fourcc_text, "RAAC");
        EXPECT_EQ(probe.streams[0].Get("codec_name"), "aac");
        EXPECT_EQ(std::to_string(stream.sample_rate), probe.streams[0].Get("sample_rate"));
        EXPECT_EQ(std::to_string(stream.channels), probe.streams[0].Get("channels"));
        const double exact = static_cast<double>(aac_.adts.units.size()) * 1024.0 / params.sample_rate;
        EXPECT_NEAR(stream.duration, exact, 1024.0 / params.sample_rate + 0.001);
    }

    // The decoder configuration handed to the host.
    ASSERT_TRUE(stream.has_extra);
    if (params.config == AacConfig::kNone) {
        // Without codec data the plug-in describes the stream itself: the sampling index
        // and channel configuration of the stream, with audio object type 1 (AAC Main)
        // where the encoder wrote 2 (LC). Main decoding of an LC stream gives the same
        // samples (checked below), since LC is Main without prediction.
        ASSERT_EQ(stream.extra.size(), 2u);
        EXPECT_EQ(stream.extra[0] >> 3, 1) << "object type";
        EXPECT_EQ(((stream.extra[0] & 7) << 1) | (stream.extra[1] >> 7), aac_.adts.sample_rate_index);
        EXPECT_EQ((stream.extra[1] >> 3) & 0x0F, aac_.adts.channel_config);
        row_.notes.push_back(
            "no codec data: the configuration we build says AAC Main (object type 1), the "
            "stream is LC; the decoded samples are the same");
    } else {
        EXPECT_EQ(stream.extra, aac_.config);
    }

    // Every unit is the original access unit, timed packet time + i x au_duration.
    // au_duration is 1024 samples, doubled when the configuration has 3 bytes or more:
    // the plug-in takes such a configuration as one that signals SBR, whose output has
    // twice the samples. The encoder's 5-byte configuration carries the SBR extension
    // with SBR switched off, so there the units after the first of a packet are timed
    // twice as far apart as the samples they decode to; the 2-byte configurations give
    // the true times.
    {
        SCOPED_TRACE("units");
        const int64_t per_unit = 10240000000 / params.sample_rate;
        const int64_t au_duration = per_unit * (stream.extra.size() >= 3 ? 2 : 1);
        const int64_t start = int64_t{aac_.packets.front().time_ms} * kTicksPerMs;
        std::vector<int64_t> expected_times;
        size_t off_true_time = 0;
        for (const AacMaterial::PacketUnits& packet : aac_.packets) {
            for (size_t i = 0; i < packet.unit_count; ++i) {
                const int64_t packet_time = int64_t{packet.time_ms} * kTicksPerMs;
                const auto index = static_cast<int64_t>(i);
                expected_times.push_back(packet_time + index * au_duration - start);
                if (au_duration != per_unit && index > 0) ++off_true_time;
            }
        }
        const auto& units = ours_.units;
        const size_t n = std::max(units.size(), aac_.adts.units.size());
        size_t same = 0;
        size_t listed = 0;
        for (size_t i = 0; i < n; ++i) {
            const bool ok = i < units.size() && i < aac_.adts.units.size() && units[i].bytes == aac_.adts.units[i] &&
                            units[i].time1 == expected_times[i] && units[i].time2 == units[i].time1 &&
                            units[i].keyframe == 1;
            if (ok) {
                ++same;
            } else if (listed++ < kMaxListed) {
                if (i >= units.size() || i >= aac_.adts.units.size()) {
                    ADD_FAILURE() << "unit " << i << (i >= units.size() ? " missing" : " extra");
                } else {
                    ADD_FAILURE() << "unit " << i << ": " << units[i].bytes.size() << " bytes at " << units[i].time1
                                  << " key " << units[i].keyframe << ", expected " << aac_.adts.units[i].size()
                                  << " bytes at " << expected_times[i];
                }
            }
        }
        EXPECT_EQ(same, n);
        row_.units_compared += n;
        row_.units_identical += same;
        if (off_true_time > 0) {
            row_.notes.push_back(std::to_string(stream.extra.size()) + "-byte configuration: " +
                                 std::to_string(off_true_time) + " units timed with the doubled (SBR) unit " +
                                 "duration that the plug-in gives configurations of 3 bytes or more");
        }
    }

    // Decoding ours gives the samples of decoding the original ADTS stream.
    {
        SCOPED_TRACE("decoding");
        auto ref = RefDemuxer::Open(aac_.adts_path, &error);
        ASSERT_NE(ref, nullptr) << error;
        auto ref_decoder = Decoder::FromStream(ref->context(), 0, &error);
        ASSERT_NE(ref_decoder, nullptr) << error;
        std::vector<DecodedFrame> theirs;
        for (const RefPacket& packet : ref->ReadAll()) ref_decoder->Decode(packet.bytes, theirs);
        ref_decoder->Flush(theirs);
        auto our_decoder = Decoder::Create(HostSetup(stream), &error);
        ASSERT_NE(our_decoder, nullptr) << error;
        std::vector<DecodedFrame> ours;
        for (const rmtest::Unit& unit : ours_.units) our_decoder->Decode(unit.bytes, ours);
        our_decoder->Flush(ours);
        EXPECT_EQ(our_decoder->errors(), 0);
        row_.frames_compared += std::max(ours.size(), theirs.size());
        row_.frames_identical += CompareFrames(ours, theirs, "AAC");
        EXPECT_TRUE(AllPcm(ours) == AllPcm(theirs)) << "PCM differs";
    }

    // Seeking: a packet's units all carry its keyframe flag, but only a packet start can
    // be reached, so the landing must be the last packet start at or before the target.
    {
        SCOPED_TRACE("seeking");
        std::vector<int64_t> starts;
        for (const AacMaterial::PacketUnits& packet : aac_.packets) {
            starts.push_back((int64_t{packet.time_ms} - aac_.packets.front().time_ms) * kTicksPerMs);
        }
        rmhost::FileSource source;
        ASSERT_TRUE(source.Open(aac_.rm_path, &error)) << error;
        rmtest::PluginSession session(source);
        for (const int32_t stream_arg : {int32_t{0}, int32_t{-1}}) {
            for (int k = 0; k < kSeekTargets; ++k) {
                const int64_t target = starts.back() / kSeekTargets * k + (k % 2) * starts[1] / 2;
                SCOPED_TRACE("seek to " + std::to_string(target) + ", stream " + std::to_string(stream_arg));
                const int64_t reached = session.Seek(target, stream_arg);
                rmtest::Unit unit;
                ASSERT_TRUE(session.Next(unit));
                const int64_t expected = *(std::upper_bound(starts.begin(), starts.end(), target) - 1);
                EXPECT_EQ(unit.time1, expected);
                EXPECT_EQ(reached, expected);
                EXPECT_EQ(unit.keyframe, 1u);
                ++row_.seeks;
                if (unit.time1 == expected && reached == expected && unit.keyframe == 1) ++row_.seeks_right;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, AacConformance, ::testing::ValuesIn(CasesOf(true)), CaseName);

}  // namespace
}  // namespace conformance
