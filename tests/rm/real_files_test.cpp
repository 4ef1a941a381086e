// Real files against what ffprobe reports about them: streams, MIME types, codec FourCCs,
// sizes, the data chunk and every packet in it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "io/results.h"
#include "rm/codec_records.h"
#include "rm/media_packet.h"
#include "rm/realmedia_file.h"
#include "tests/rm/parsed_file.h"
#include "tests/rm/sample_files.h"

namespace rmtest {

// GoogleTest finds this by argument-dependent lookup, so it stays in SampleFile's own namespace,
// outside the unnamed one. Failure messages then show the sample's name and not a dump of its
// pointers.
void PrintTo(const SampleFile& file, std::ostream* os) { *os << file.name; }

namespace {

using nlohmann::json;

// Each test gets two views of one file: probe_ is ffprobe's JSON for it and file_ is the parser's
// model of the same bytes. The tests compare the two.
class RealFile : public testing::TestWithParam<SampleFile> {
protected:
    // A sample that can't be had, or a machine without ffprobe, skips the test, but an ffprobe run
    // that fails is a test failure. Both the skip and the fatal assertion return from SetUp and
    // keep the body from running, so the bodies use file_ without a null check.
    void SetUp() override {
        std::string why_not;
        const auto path = SamplePath(GetParam(), why_not);
        if (!path) GTEST_SKIP() << why_not;
        const auto ffprobe = FindTool("ffprobe");
        if (!ffprobe) GTEST_SKIP() << "ffprobe is not installed";
        const auto out = CommandOutput(
            ffprobe->string() + " -v error -of json -show_format -show_streams -show_packets '" + path->string() + "'");
        ASSERT_TRUE(out.has_value()) << "ffprobe failed on " << path->string();
        probe_ = json::parse(*out);
        file_ = std::make_unique<ParsedFile>(ReadWholeFile(*path));
    }

    // ffprobe writes some numbers as JSON strings and others as plain numbers, and this takes
    // both. Base 0 lets stoul pick the base from the prefix: "16" and "0x10" both give 16, which
    // is what makes the hexadecimal codec_tag readable.
    static uint32_t Number(const json& value) {
        return value.is_string() ? static_cast<uint32_t>(std::stoul(value.get<std::string>(), nullptr, 0))
                                 : value.get<uint32_t>();
    }

    json probe_;
    std::unique_ptr<ParsedFile> file_;
};

TEST_P(RealFile, StreamsAsFfprobeReportsThem) {
    ParsedFile& f = *file_;
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    const json& streams = probe_["streams"];
    ASSERT_EQ(f->streams.size(), streams.size());
    // ffprobe gives seconds as a decimal string and the model holds milliseconds, so "2.040000"
    // becomes 2040. Rounding matters because the product of a binary fraction may land just below
    // the whole number.
    EXPECT_EQ(f->properties.duration,
              static_cast<uint32_t>(std::lround(std::stod(probe_["format"]["duration"].get<std::string>()) * 1000)));
    EXPECT_EQ(f->properties.num_streams, streams.size());

    // A stream number is 16 bits wide, so -1 in a wider signed type can't collide with a real one
    // and stands for "none seen yet".
    int32_t first_video = -1;
    int32_t first_audio = -1;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        const json& p = streams[i];
        const rmvb::StreamHeader& s = *f->streams[i];
        // The key is tested first because operator[] on a const json object must not be given a
        // key that is absent.
        if (p.contains("bit_rate")) {
            EXPECT_EQ(s.avg_bit_rate, Number(p["bit_rate"]));
        }
        const uint32_t tag = Number(p["codec_tag"]);
        if (p["codec_type"] == "video") {
            if (first_video < 0) first_video = s.stream_number;
            EXPECT_EQ(s.mime_type, rmvb::kRealVideoMime);
            const rmvb::RealVideoFormat v = rmvb::ReadRealVideoFormat(s.type_specific_data);
            EXPECT_EQ(v.subtype, tag);
            EXPECT_EQ(v.width, p["width"].get<uint32_t>());
            EXPECT_EQ(v.height, p["height"].get<uint32_t>());
            // The rate comes as a fraction, so the parts around the slash are divided:
            // "30000/1001" gives about 29.97.
            const std::string rate = p["r_frame_rate"].get<std::string>();
            const double fps = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
            // frame_rate is 16.16 fixed point: 25 frames a second is stored as 1638400, and
            // dividing by 65536 gives 25 again. The tolerance absorbs what rounding to that form
            // loses.
            EXPECT_NEAR(v.frame_rate / 65536.0, fps, 0.01);
            // RV10 and RV20 frames are not probed.
            EXPECT_EQ(s.probed_width, 0u);
            EXPECT_EQ(s.probed_height, 0u);
        } else {
            ASSERT_EQ(p["codec_type"], "audio");
            if (first_audio < 0) first_audio = s.stream_number;
            EXPECT_EQ(s.mime_type, rmvb::kRealAudioMime);
            const rmvb::RealAudioFormat a = rmvb::ReadRealAudioFormat(s.type_specific_data);
            EXPECT_TRUE(a.supported());
            EXPECT_EQ(a.sample_rate, Number(p["sample_rate"]));
            EXPECT_EQ(a.channels, p["channels"].get<uint32_t>());
            // Only ffprobe's tag is upper-cased here, so codec_fourcc itself has to arrive in
            // upper case already.
            EXPECT_EQ(a.codec_fourcc, rmvb::UpperCaseFourCC(tag));
        }
    }
    // The first video stream in header order wins even when an audio stream comes before it. Audio
    // counts only without video, and a file with neither must yield nullopt.
    const int32_t main = first_video >= 0 ? first_video : first_audio;
    EXPECT_EQ(f->FindMainStream(), main >= 0 ? std::optional<uint16_t>(static_cast<uint16_t>(main)) : std::nullopt);
}

TEST_P(RealFile, OneDataChunkAndItsPacketsToTheEnd) {
    ParsedFile& f = *file_;
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    ASSERT_EQ(f->data_chunks.size(), 1u);
    const rmvb::DataChunk chunk = f->data_chunks[0];
    // PROP's data_offset names the DATA chunk; its packets start 18 bytes further on.
    EXPECT_EQ(chunk.position, int64_t{f->properties.data_offset} + 18);

    // ffprobe's stream index is the position of the stream header.
    std::map<uint16_t, std::size_t> index_of;
    // Packets carry a stream number, which need not equal the header's position, so the map
    // translates one into the other before the comparison.
    for (std::size_t i = 0; i < f->streams.size(); ++i) index_of[f->streams[i]->stream_number] = i;
    const json& streams = probe_["streams"];

    // Each packet as (stream index, time, keyframe); audio packets also as (payload position, size).
    std::multiset<std::tuple<std::size_t, int64_t, bool>> ours;
    std::multiset<std::pair<int64_t, int64_t>> our_audio;
    std::vector<int64_t> positions;
    int64_t end_of_packets = chunk.position;
    f->Seek(chunk.position);
    rmvb::MediaPacketHeader header;
    rmvb::Status result = rmvb::Status::kOk;
    for (;;) {
        const int64_t at = f->GetPos();
        result = rmvb::ReadMediaPacket(f.file(), header, true);
        if (result != rmvb::Status::kOk) break;
        positions.push_back(at);
        ASSERT_EQ(index_of.count(header.stream_number), 1u) << "packet at " << at;
        const std::size_t index = index_of[header.stream_number];
        // The payload is asked for in this walk, so a successful read must have delivered all of
        // it and not just the header.
        ASSERT_EQ(header.payload.count(), header.payload_size());
        ours.emplace(index, header.timestamp, header.keyframe());
        // The payload follows a 12-byte packet header, so a packet at 1000 is expected at
        // ffprobe's pos 1012.
        if (streams[index]["codec_type"] == "audio") our_audio.emplace(at + 12, header.payload.count());
        // Updated only after a successful read, so it keeps the end of the last whole packet even
        // if the failing read moves the position.
        end_of_packets = f->GetPos();
    }
    EXPECT_EQ(positions.size(), chunk.packet_count);
    // What follows the last packet is too short for a packet header.
    EXPECT_EQ(result, rmvb::Status::kReadFailed);
    EXPECT_LT(f->GetLength() - end_of_packets, 12);

    std::multiset<std::tuple<std::size_t, int64_t, bool>> theirs;
    std::multiset<std::pair<int64_t, int64_t>> their_audio;
    for (const json& p : probe_["packets"]) {
        const std::size_t index = p["stream_index"].get<std::size_t>();
        // pts is compared with the packet's timestamp unscaled, and a 'K' anywhere in the flags
        // string marks a keyframe.
        theirs.emplace(index, p["pts"].get<int64_t>(), p["flags"].get<std::string>().find('K') != std::string::npos);
        if (streams[index]["codec_type"] == "audio") {
            their_audio.emplace(std::stoll(p["pos"].get<std::string>()), std::stoll(p["size"].get<std::string>()));
        }
    }
    // Multisets compare without regard to the order in which packets were met, yet still count
    // duplicates: two packets with equal stream, time and flag need two partners.
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(our_audio, their_audio);

    // Stepping over the payloads meets the same packets.
    f->Seek(chunk.position);
    std::vector<int64_t> skipped;
    while (true) {
        const int64_t at = f->GetPos();
        if (rmvb::ReadMediaPacket(f.file(), header, false) != rmvb::Status::kOk) break;
        skipped.push_back(at);
    }
    // The second walk passes false and leaves the payloads unread. A skip of the wrong length
    // would shift every later start, so comparing the start offsets is enough.
    EXPECT_EQ(skipped, positions);
}

// The one real RV30 file declares 640x424 and holds 336x224 frames, as FFmpeg decodes it.
TEST(RealFileProbe, Rv30SizeOfTheFrames) {
    const std::filesystem::path path = "../shared/samples/rv30-sipr-640x424-declared.rm";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not there";
    ParsedFile f(ReadWholeFile(path));
    ASSERT_EQ(f.status(), rmvb::Status::kOk);
    // The count is fatal because the next lines index the second stream directly.
    ASSERT_EQ(f->streams.size(), 3u);
    EXPECT_EQ(f->streams[1]->probed_width, 336u);
    EXPECT_EQ(f->streams[1]->probed_height, 224u);
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores, so a
// new entry in SampleFiles() must keep to that.
INSTANTIATE_TEST_SUITE_P(Samples, RealFile, testing::ValuesIn(SampleFiles()),
                         [](const testing::TestParamInfo<SampleFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rmtest
