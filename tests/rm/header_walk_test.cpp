// The header chunk walk of CRealMediaFile and the model it builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "io/results.h"
#include "rm/realmedia_file.h"
#include "tests/io/alloc_fault.h"
#include "tests/rm/parsed_file.h"
#include "tests/support/rm_writer.h"

namespace rmtest {
namespace {

using rmvb::Status;

// Parameterised cases print as their names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// googletest finds this by argument-dependent lookup. The constraint keeps it to types with a
// `name` member, so EntryValues, which has none, can have its own overload.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The walk compares whole MIME strings, so these have to match to the letter; the cases further
// down show what happens to types that come close.
const std::string kVideo = "video/x-pn-realvideo";
const std::string kAudio = "audio/x-pn-realaudio";

// RV20 is not probed for its picture size, so the walk reads no packets.
Bytes VideoRecord() { return RealVideoHeader({.fourcc = "RV20", .width = 320, .height = 240}); }
Bytes AudioRecord() { return RealAudioV5({.fourcc = "dnet", .sample_rate = 44100}); }

// The stream's name is its number as text, so its length changes the size of the chunk when the
// number has more digits.
MediaProperties Stream(uint16_t number, std::string mime, Bytes type_specific = {}) {
    return {.stream = number,
            .name = std::to_string(number),
            .mime = std::move(mime),
            .type_specific = std::move(type_specific)};
}

// Two packets per stream; the first of each stream is a keyframe.
std::vector<Packet> AvPackets() {
    // Stream 0 has keyframes at 0 and 80 ms and a plain packet at 40 ms, so an index made from its
    // keyframes has two records. Payloads of different sizes and fill keep the packets apart.
    return {{.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = RvWholeFrame(Seq(30))},
            {.stream = 1, .time_ms = 0, .flags = kKeyframe, .payload = Seq(20, 100)},
            {.stream = 0, .time_ms = 40, .flags = 0, .payload = RvWholeFrame(Seq(25))},
            {.stream = 1, .time_ms = 46, .flags = kKeyframe, .payload = Seq(20, 120)},
            {.stream = 0, .time_ms = 80, .flags = kKeyframe, .payload = RvWholeFrame(Seq(35))}};
}

// .RMF, PROP, CONT, video and audio MDPR, DATA, INDX for `index_stream`.
RmWriter TypicalFile(uint16_t index_stream) {
    // The numeric fields mostly count upwards, so two that were swapped in reading would not
    // compare equal. The header count of 6 covers PROP, CONT, two MDPR, DATA and INDX.
    RmWriter w;
    w.Rmf({.file_version = 0, .header_count = 6})
        .Prop({.max_bit_rate = 1,
               .avg_bit_rate = 2,
               .max_packet_size = 3,
               .avg_packet_size = 4,
               .num_packets = 5,
               .duration = 6000,
               .preroll = 7,
               .index_offset = 8,
               .data_offset = 9,
               .num_streams = 2,
               .flags = 0x0B})
        .Cont({.title = "Title", .author = "Author", .rights = "", .comment = std::string("c\0d", 3)})
        .Mdpr({.stream = 0,
               .max_bit_rate = 11,
               .avg_bit_rate = 12,
               .max_packet_size = 13,
               .avg_packet_size = 14,
               .start_time = 15,
               .preroll = 16,
               .duration = 17,
               .name = "Video Stream",
               .mime = kVideo,
               .type_specific = VideoRecord()})
        .Mdpr({.stream = 1,
               .max_bit_rate = 21,
               .avg_bit_rate = 22,
               .name = "Audio Stream",
               .mime = kAudio,
               .type_specific = AudioRecord()})
        .Data(AvPackets());
    // The index needs a statement of its own after Data, because its records are taken from the
    // packets the writer has already placed.
    w.Indx({.stream = index_stream, .records = w.KeyframeRecords(index_stream)});
    return w;
}

// A common form for index entries, so that what the parser kept and what the writer was given can
// be compared with one `==`.
struct EntryValues {
    uint32_t timestamp;
    uint32_t offset;
    uint32_t packet_number;
    bool operator==(const EntryValues&) const = default;
};

std::vector<EntryValues> Entries(const rmvb::CRealMediaFile& file) {
    std::vector<EntryValues> out;
    for (const rmvb::IndexEntry& e : file.index_entries) out.push_back({e.timestamp, e.offset, e.packet_number});
    return out;
}

// The writer's `packet_count` is what the model calls `packet_number`.
std::vector<EntryValues> Entries(const std::vector<IndexRecord>& records) {
    std::vector<EntryValues> out;
    for (const IndexRecord& r : records) out.push_back({r.time_ms, r.offset, r.packet_count});
    return out;
}

// Keeps the order of the model's list, so a comparison checks the order of the streams as well as
// which ones are there.
std::vector<uint16_t> StreamNumbers(const rmvb::CRealMediaFile& file) {
    std::vector<uint16_t> out;
    for (const auto& s : file.streams) out.push_back(s->stream_number);
    return out;
}

void PrintTo(const EntryValues& e, std::ostream* os) {
    *os << "{" << e.timestamp << ", " << e.offset << ", " << e.packet_number << "}";
}

// ---- A complete file ----------------------------------------------------------------------

TEST(HeaderWalk, TypicalFileBuildsTheWholeModel) {
    const RmWriter w = TypicalFile(0);
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    rmvb::CRealMediaFile& file = f.file();

    EXPECT_EQ(file.file_version, 0u);
    EXPECT_EQ(file.header_count, 6u);
    const rmvb::FileProperties& p = file.properties;
    EXPECT_EQ(std::vector<uint32_t>({p.max_bit_rate, p.avg_bit_rate, p.max_packet_size, p.avg_packet_size,
                                     p.num_packets, p.duration, p.preroll, p.index_offset, p.data_offset}),
              std::vector<uint32_t>({1, 2, 3, 4, 5, 6000, 7, 8, 9}));
    EXPECT_EQ(p.num_streams, 2);
    EXPECT_EQ(p.flags, 0x0B);
    EXPECT_EQ(file.title, "Title");
    EXPECT_EQ(file.author, "Author");
    EXPECT_EQ(file.rights, "");
    // The comment is built with an explicit length of 3, because the NUL in its middle belongs to
    // the text and reading must not stop there.
    EXPECT_EQ(file.comment, std::string("c\0d", 3));

    ASSERT_EQ(file.streams.size(), 2u);
    const rmvb::StreamHeader& v = *file.streams[0];
    EXPECT_EQ(v.stream_number, 0);
    EXPECT_EQ(std::vector<uint32_t>({v.max_bit_rate, v.avg_bit_rate, v.max_packet_size, v.avg_packet_size, v.start_time,
                                     v.preroll, v.duration}),
              std::vector<uint32_t>({11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(v.stream_name, "Video Stream");
    EXPECT_EQ(v.mime_type, kVideo);
    // Type-specific data is kept byte for byte; decoding it is a separate step.
    EXPECT_EQ(ArrayBytes(v.type_specific_data), VideoRecord());
    EXPECT_EQ(v.probed_width, 0u);
    EXPECT_EQ(v.probed_height, 0u);
    const rmvb::StreamHeader& a = *file.streams[1];
    EXPECT_EQ(a.stream_number, 1);
    EXPECT_EQ(a.avg_bit_rate, 22u);
    EXPECT_EQ(a.stream_name, "Audio Stream");
    EXPECT_EQ(a.mime_type, kAudio);
    EXPECT_EQ(ArrayBytes(a.type_specific_data), AudioRecord());

    ASSERT_EQ(file.data_chunks.size(), 1u);
    // A DATA chunk opens with a 10-byte chunk header, a 4-byte packet count and a 4-byte link to
    // the next DATA chunk. The position kept is 18 bytes in, at the first packet, which the next
    // check confirms from the writer's own record.
    EXPECT_EQ(file.data_chunks[0].position, int64_t{w.OffsetOf("DATA")} + 18);
    EXPECT_EQ(file.data_chunks[0].position, int64_t{w.Packets().front().offset});
    EXPECT_EQ(file.data_chunks[0].packet_count, 5u);

    // The index is for stream 0, the video stream and so the main one, which is why it is kept.
    EXPECT_EQ(Entries(file), Entries(w.KeyframeRecords(0)));
    EXPECT_EQ(file.index_entries.size(), 2u);
    EXPECT_TRUE(file.subentries.empty());
    EXPECT_EQ(file.FindMainStream(), 0);
}

TEST(HeaderWalk, DataChunkCountIsKeptAsRead) {
    RmWriter w;
    // The packet counts are wrong on purpose: 0 declared for one packet here and 77 for two below.
    // The walk does not count packets, so the model has to show the declared numbers.
    w.Rmf().Mdpr(Stream(0, kAudio)).Data({{.stream = 0}}, {.num_packets = 0});
    w.Data({{.stream = 0}, {.stream = 0}}, {.num_packets = 77, .next_data_header = 0x1234});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    ASSERT_EQ(f->data_chunks.size(), 2u);
    EXPECT_EQ(f->data_chunks[0].packet_count, 0u);
    EXPECT_EQ(f->data_chunks[0].position, int64_t{w.OffsetOf("DATA", 0)} + 18);
    EXPECT_EQ(f->data_chunks[1].packet_count, 77u);
    EXPECT_EQ(f->data_chunks[1].position, int64_t{w.OffsetOf("DATA", 1)} + 18);
    // Size and next-chunk link as declared, for hosts that check them.
    EXPECT_EQ(f->data_chunks[0].declared_size, 18u + 12);
    EXPECT_EQ(f->data_chunks[0].next_data_header, 0u);
    // A packet without payload is a 12-byte header, so two of them add 24 to the 18 bytes in
    // front.
    EXPECT_EQ(f->data_chunks[1].declared_size, 18u + 24);
    EXPECT_EQ(f->data_chunks[1].next_data_header, 0x1234u);
}

// ---- Main stream and index ------------------------------------------------------------------

struct MainStreamCase {
    const char* name;
    std::vector<std::pair<uint16_t, std::string>> streams;  // number, MIME type
    uint16_t index_stream;
    // A stream number, not a position in the list; no value when there is neither a video nor an
    // audio stream of the known types.
    std::optional<uint16_t> main;
    // Whether the entries of the one INDX chunk end up in the model.
    bool kept;
};

class MainStream : public testing::TestWithParam<MainStreamCase> {};

TEST_P(MainStream, DecidesWhichIndexIsKept) {
    const MainStreamCase& c = GetParam();
    RmWriter w;
    w.Rmf();
    for (const auto& [number, mime] : c.streams) w.Mdpr(Stream(number, mime));
    // The file has no DATA chunk, so these offsets lead to no packet. That does not matter here,
    // because the walk keeps entries without following them.
    const std::vector<IndexRecord> records = {{.time_ms = 0, .offset = 500, .packet_count = 0},
                                              {.time_ms = 2000, .offset = 900, .packet_count = 7}};
    w.Indx({.stream = c.index_stream, .records = records});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    ASSERT_EQ(f->streams.size(), c.streams.size());
    // The first video stream wins wherever it stands, then the first audio stream. With audio
    // stream 4 ahead of video stream 2, the answer is 2.
    EXPECT_EQ(f->FindMainStream(), c.main);
    // Entries for a stream other than the main one are dropped whole, so the list is either
    // complete or empty.
    EXPECT_EQ(Entries(f.file()), c.kept ? Entries(records) : std::vector<EntryValues>{});
}

// The length of 21 takes in the NUL after the 20 characters. Without it, the constructor would
// stop at the NUL and this would equal kVideo.
const std::string kVideoWithNul("video/x-pn-realvideo\0", 21);

// The near misses matter most here. A capital letter, a trailing NUL or a missing last letter
// makes a type unknown, and the choice moves on to the audio stream or to none. With two audio
// streams the main one is 5, so an index for 6 is dropped.
INSTANTIATE_TEST_SUITE_P(
    Walk, MainStream,
    testing::Values(
        MainStreamCase{"video_audio_index_video", {{0, kVideo}, {1, kAudio}}, 0, 0, true},
        MainStreamCase{"video_audio_index_audio", {{0, kVideo}, {1, kAudio}}, 1, 0, false},
        MainStreamCase{"audio_first_then_video", {{4, kAudio}, {2, kVideo}}, 2, 2, true},
        MainStreamCase{"audio_only", {{3, kAudio}}, 3, 3, true},
        MainStreamCase{"first_of_two_audio", {{5, kAudio}, {6, kAudio}}, 6, 5, false},
        MainStreamCase{"first_of_two_video", {{1, kVideo}, {0, kVideo}}, 1, 1, true},
        MainStreamCase{
            "neither_kind", {{0, "logical-fileinfo"}, {1, "video/x-pn-multirate-realvideo"}}, 0, std::nullopt, false},
        MainStreamCase{"no_streams", {}, 0, std::nullopt, false},
        MainStreamCase{"case_sensitive", {{0, "Video/x-pn-realvideo"}, {1, kAudio}}, 0, 1, false},
        MainStreamCase{"longer_type_with_nul", {{0, kVideoWithNul}, {1, kAudio}}, 0, 1, false},
        MainStreamCase{
            "shorter_type", {{0, "video/x-pn-realvide"}, {1, "audio/x-pn-realaudi"}}, 0, std::nullopt, false}),
    [](const testing::TestParamInfo<MainStreamCase>& info) { return std::string(info.param.name); });

TEST(HeaderWalk, IndexBeforeTheStreamHeadersKeepsNothing) {
    RmWriter w;
    // Whether to keep an index is decided when its chunk is met. No stream is known yet at that
    // point, so the entries are dropped, and finding the video stream later does not bring them
    // back.
    w.Rmf().Indx({.stream = 0, .records = {{.time_ms = 0, .offset = 100}}}).Mdpr(Stream(0, kVideo));
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    EXPECT_EQ(f->FindMainStream(), 0);
    EXPECT_TRUE(f->index_entries.empty());
}

TEST(HeaderWalk, IndexRecordOfAnotherVersionIsOnlyItsVersionField) {
    // num_indices 4: a v0 record, a v1 record (2 bytes), the next 14 bytes as a v0 record,
    // and a last v0 record.
    const Bytes next_record = Cat({Be16(0), Be32(20), Be32(200), Be32(2)});
    RmWriter w;
    w.Rmf().Mdpr(Stream(0, kVideo));
    // The count is set by hand because the reader sees four records where the writer is given
    // three. The version 1 record uses up one count and two bytes, and the 14 trailer bytes are
    // then read as a record of their own, giving {20, 200, 2}.
    w.Indx({.num_indices = 4,
            .stream = 0,
            .records = {{.time_ms = 10, .offset = 100, .packet_count = 1},
                        {.version = 1, .trailer = next_record},
                        {.time_ms = 30, .offset = 300, .packet_count = 3}}});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    EXPECT_EQ(Entries(f.file()), (std::vector<EntryValues>{{10, 100, 1}, {20, 200, 2}, {30, 300, 3}}));
}

TEST(HeaderWalk, IndexRecordsOfOtherVersionsOnly) {
    RmWriter w;
    w.Rmf().Mdpr(Stream(0, kAudio));
    // The two records of other versions take two bytes each and count towards the three, so the
    // entry at 5 ms is still found.
    w.Indx({.stream = 0, .records = {{.version = 1}, {.version = 0xFFFF}, {.time_ms = 5, .offset = 6}}});
    w.Mdpr(Stream(1, kVideo));
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    EXPECT_EQ(Entries(f.file()), (std::vector<EntryValues>{{5, 6, 0}}));
    // Stream 1 comes after the index, so finding it shows that the walk went on at the right place
    // after the short records.
    EXPECT_EQ(StreamNumbers(f.file()), (std::vector<uint16_t>{0, 1}));
}

// ---- First chunk and end of the walk ----------------------------------------------------------

struct WalkEndCase {
    const char* name;
    // Called in the test body, so a case builds its file when it runs.
    std::function<Bytes()> bytes;
    rmvb::Status status;
    uint32_t file_version;
    std::size_t streams;
};

class WalkEnd : public testing::TestWithParam<WalkEndCase> {};

TEST_P(WalkEnd, ResultAndWhatWasKept) {
    const WalkEndCase& c = GetParam();
    // A failed walk still leaves an object that can be asked for what the earlier chunks gave, so
    // the version and streams are checked whatever the status.
    ParsedFile f(c.bytes());
    EXPECT_EQ(f.status(), c.status);
    EXPECT_EQ(f->file_version, c.file_version);
    EXPECT_EQ(f->streams.size(), c.streams);
}

// Lets a table entry describe a file as a chain of writer calls and get the finished bytes.
Bytes Written(const std::function<void(RmWriter&)>& build) {
    RmWriter w;
    build(w);
    return w.Buffer();
}

// An .RMF chunk has to come first, or the result is a format error. Once it has been seen, running
// out of bytes for another chunk header is a normal end, while a chunk whose body cannot be read
// gives a read failure.
INSTANTIATE_TEST_SUITE_P(
    Walk, WalkEnd,
    testing::Values(
        WalkEndCase{"realaudio_signature_first",
                    [] {
                        // The signature is in the first place, where .RMF belongs, so the MDPR
                        // after it is not reached.
                        return Cat({ChunkBytes(kRealAudioId, Fill(40, 0)), ChunkBytes("MDPR", {})});
                    },
                    Status::kFormatError, 0, 0},
        WalkEndCase{"prop_first", [] { return Written([](RmWriter& w) { w.Prop().Rmf(); }); }, Status::kFormatError, 0,
                    0},
        WalkEndCase{"mdpr_first", [] { return Written([](RmWriter& w) { w.Mdpr(Stream(0, kAudio)).Rmf(); }); },
                    Status::kFormatError, 0, 0},
        WalkEndCase{"shorter_than_a_chunk_header", [] { return Text(".RMF\0\0\0"); }, Status::kFormatError, 0, 0},
        WalkEndCase{"one_byte", [] { return Bytes{0x2E}; }, Status::kFormatError, 0, 0},
        WalkEndCase{"rmf_only", [] { return Written([](RmWriter& w) { w.Rmf({.file_version = 3}); }); }, Status::kOk, 3,
                    0},
        // A header was seen, so a chunk header cut short ends the walk with success.
        WalkEndCase{"trailing_partial_header",
                    [] {
                        return Written([](RmWriter& w) {
                            // Five bytes are too few for a 10-byte chunk header. Stream 0 was
                            // complete before them and stays.
                            w.Rmf({.file_version = 2}).Mdpr(Stream(0, kAudio)).Append(Text("MDPR\0"));
                        });
                    },
                    Status::kOk, 2, 1},
        WalkEndCase{"rmf_header_without_body", [] { return ChunkBytes(".RMF", {}); }, Status::kReadFailed, 0, 0},
        WalkEndCase{"rmf_of_other_version_first",
                    [] {
                        // An .RMF of another object version still counts as the header that has to
                        // come first. Its fields are not read, so the file version stays 0
                        // although 9 was written.
                        return Written(
                            [](RmWriter& w) { w.Rmf({.file_version = 9}, {.version = 1}).Mdpr(Stream(0, kAudio)); });
                    },
                    Status::kOk, 0, 1},
        WalkEndCase{"realaudio_signature_later",
                    [] {
                        // A RealAudio signature further on is a format error too. Stream 0 and the
                        // version 4 stay in the model, and stream 1 after the signature is not
                        // reached.
                        return Written([](RmWriter& w) {
                            w.Rmf({.file_version = 4})
                                .Mdpr(Stream(0, kAudio))
                                .Chunk(kRealAudioId, Fill(40, 0))
                                .Mdpr(Stream(1, kAudio));
                        });
                    },
                    Status::kFormatError, 4, 1},
        // The length check comes first: a signature chunk running past the end ends the walk.
        WalkEndCase{
            "realaudio_signature_past_the_end",
            [] {
                // The chunk claims 1000 bytes the file does not have. That ends the walk before
                // the id is looked at, so the same signature gives success here.
                return Written([](RmWriter& w) {
                    w.Rmf({.file_version = 4}).Mdpr(Stream(0, kAudio)).Chunk(kRealAudioId, Fill(40, 0), {.size = 1000});
                });
            },
            Status::kOk, 4, 1},
        WalkEndCase{"realaudio_signature_of_other_version",
                    [] {
                        // The object version does not save this chunk: the signature is refused by
                        // its id, before a version would let it be passed over.
                        return Written([](RmWriter& w) {
                            w.Rmf().Chunk(kRealAudioId, Fill(40, 0), {.version = 1}).Mdpr(Stream(1, kAudio));
                        });
                    },
                    Status::kFormatError, 0, 0},
        WalkEndCase{"unknown_chunks_passed_over",
                    [] {
                        // Chunks with unknown ids are passed over by their declared size, whatever
                        // their bodies hold, and the stream after them is found.
                        return Written([](RmWriter& w) {
                            w.Rmf().Chunk("ABCD", Fill(30, 0xFF)).Chunk("RMMD", Seq(12)).Mdpr(Stream(1, kAudio));
                        });
                    },
                    Status::kOk, 0, 1}),
    [](const testing::TestParamInfo<WalkEndCase>& info) { return std::string(info.param.name); });

// ---- Chunks running past the end of the file ----------------------------------------------------

struct PastEndCase {
    const char* name;
    std::function<void(RmWriter&)> build;  // after an .RMF and one audio MDPR (stream 0)
    std::size_t streams;
    std::size_t data_chunks;
    std::size_t index_entries;
    uint32_t duration;
};

class PastTheEnd : public testing::TestWithParam<PastEndCase> {};

// Running past the end counts as the end of the file, not as an error, so each case gives success.
// What differs is how much of the model was filled before that point.
TEST_P(PastTheEnd, EndsTheWalkSuccessfullyUnlessData) {
    const PastEndCase& c = GetParam();
    RmWriter w;
    w.Rmf().Mdpr(Stream(0, kAudio));
    c.build(w);
    ParsedFile f(w.Buffer());
    EXPECT_EQ(f.status(), Status::kOk);
    EXPECT_EQ(f->streams.size(), c.streams);
    EXPECT_EQ(f->data_chunks.size(), c.data_chunks);
    EXPECT_EQ(f->index_entries.size(), c.index_entries);
    EXPECT_EQ(f->properties.duration, c.duration);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, PastTheEnd,
    testing::Values(
        PastEndCase{"index_one_byte_too_long",
                    [](RmWriter& w) {
                        // The body is complete at 24 bytes, so the chunk really takes 34, but it
                        // declares 35. No entry is kept even though the record could be read,
                        // because the declared size is compared with the file before the body is
                        // touched.
                        const Bytes body = Cat({Be32(1), Be16(0), Be32(0), Be16(0), Be32(1), Be32(2), Be32(3)});
                        w.Chunk("INDX", body, {.size = static_cast<uint32_t>(10 + body.size() + 1)});
                    },
                    1, 0, 0, 0},
        PastEndCase{"index_cut_short",
                    [](RmWriter& w) {
                        // The cut leaves the index header and 10 of the 14 bytes of the first
                        // record.
                        const uint32_t at = w.Pos();
                        w.Indx({.stream = 0, .records = {{.time_ms = 1}, {.time_ms = 2}}}).Truncate(at + 30);
                    },
                    1, 0, 0, 0},
        PastEndCase{"stream_header_cut_short",
                    [](RmWriter& w) {
                        // The cut falls inside the chunk, so stream 1 is left out altogether and
                        // not added with part of its fields.
                        const uint32_t at = w.Pos();
                        w.Mdpr(Stream(1, kAudio, AudioRecord())).Truncate(at + 60);
                    },
                    1, 0, 0, 0},
        PastEndCase{"properties_cut_short",
                    [](RmWriter& w) {
                        // The duration lies 30 to 33 bytes into the chunk and so survives the cut
                        // at 40, yet it stays 0: a chunk that runs past the end is not read in
                        // part.
                        const uint32_t at = w.Pos();
                        w.Prop({.duration = 5000}).Truncate(at + 40);
                    },
                    1, 0, 0, 0},
        // Chunks after one that claims too much are not reached.
        PastEndCase{"unknown_chunk_too_long",
                    [](RmWriter& w) { w.Chunk("ABCD", {}, {.size = 0x7FFFFFFF}).Mdpr(Stream(1, kAudio)); }, 1, 0, 0, 0},
        PastEndCase{"stream_header_too_long",
                    [](RmWriter& w) { w.Mdpr(Stream(1, kAudio), {.size = 0xFFFFFFFF}).Prop({.duration = 5}); }, 1, 0, 0,
                    0},
        PastEndCase{"content_too_long_before_data",
                    [](RmWriter& w) { w.Cont({.title = "t"}, {.size = 100000}).Data({{.stream = 0}}); }, 1, 0, 0, 0},
        // DATA may claim more than the file holds.
        PastEndCase{"data_too_long",
                    [](RmWriter& w) {
                        // DATA is the exception to the length rule, so a recording that was cut
                        // off can still be opened. The chunk is recorded although its declared
                        // size is far larger than the file.
                        w.Data({{.stream = 0}, {.stream = 0}}, {}, {.size = 0x10000000});
                    },
                    1, 1, 0, 0},
        PastEndCase{"data_cut_inside_a_packet",
                    [](RmWriter& w) {
                        // The cut leaves the 18 bytes of DATA fields and 50 bytes of the only
                        // packet. The fields are all the walk needs, so the chunk is recorded.
                        const uint32_t at = w.Pos();
                        w.Data({{.stream = 0, .payload = Seq(100)}}).Truncate(at + 18 + 50);
                    },
                    1, 1, 0, 0}),
    [](const testing::TestParamInfo<PastEndCase>& info) { return std::string(info.param.name); });

// ---- Object versions ---------------------------------------------------------------------------

struct VersionCase {
    const char* name;
    std::function<void(RmWriter&)> build;  // a chunk of object version 1
    std::function<void(const rmvb::CRealMediaFile&)> check;
};

class OtherVersion : public testing::TestWithParam<VersionCase> {};

// A chunk of an object version the reader does not know must leave no trace in the model, and its
// declared size must still carry the walk to the next chunk.
TEST_P(OtherVersion, BodyIsPassedOverBySize) {
    const VersionCase& c = GetParam();
    RmWriter w;
    w.Rmf().Mdpr(Stream(0, kVideo));
    c.build(w);
    w.Mdpr(Stream(9, kAudio));  // reached only when the chunk was passed over by its size
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    ASSERT_FALSE(f->streams.empty());
    // Stream 9 was written after the chunk under test, so it has to be the last one found.
    EXPECT_EQ(f->streams.back()->stream_number, 9);
    c.check(f.file());
}

// One case for each kind of chunk with a version. The checks look for defaults: zeros, empty texts
// and empty lists. Values from the chunk itself would mean its body had been decoded after all.
INSTANTIATE_TEST_SUITE_P(
    Walk, OtherVersion,
    testing::Values(VersionCase{"prop",
                                [](RmWriter& w) { w.Prop({.duration = 1234, .num_streams = 2}, {.version = 1}); },
                                [](const rmvb::CRealMediaFile& f) {
                                    EXPECT_EQ(f.properties.duration, 0u);
                                    EXPECT_EQ(f.properties.num_streams, 0);
                                }},
                    VersionCase{"cont", [](RmWriter& w) { w.Cont({.title = "Title"}, {.version = 1}); },
                                [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.title, ""); }},
                    VersionCase{"mdpr", [](RmWriter& w) { w.Mdpr(Stream(1, kAudio), {.version = 1}); },
                                [](const rmvb::CRealMediaFile& f) {
                                    // Stream 1, from the chunk of the other version, is missing
                                    // between its neighbours.
                                    EXPECT_EQ(StreamNumbers(f), (std::vector<uint16_t>{0, 9}));
                                }},
                    VersionCase{"data", [](RmWriter& w) { w.Data({{.stream = 0}}, {}, {.version = 1}); },
                                [](const rmvb::CRealMediaFile& f) { EXPECT_TRUE(f.data_chunks.empty()); }},
                    VersionCase{"indx",
                                [](RmWriter& w) { w.Indx({.stream = 0, .records = {{.time_ms = 1}}}, {.version = 2}); },
                                [](const rmvb::CRealMediaFile& f) { EXPECT_TRUE(f.index_entries.empty()); }},
                    VersionCase{"sub", [](RmWriter& w) { w.Sub(SubEntry("a", Text("b")), {.version = 1}); },
                                [](const rmvb::CRealMediaFile& f) { EXPECT_TRUE(f.subentries.empty()); }}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// ---- CONT followed by DATA ----------------------------------------------------------------------

struct ContCase {
    const char* name;
    ChunkOpts cont;  // declared size / version of the CONT chunk
};

class ContBeforeData : public testing::TestWithParam<ContCase> {};

// A CONT chunk may declare the wrong size. When DATA follows directly after what was read, the
// walk goes on there and ignores the declared size.
TEST_P(ContBeforeData, WalkGoesOnAtData) {
    const ContCase& c = GetParam();
    RmWriter w;
    w.Rmf().Mdpr(Stream(0, kAudio));
    if (c.cont.version == 0) {
        w.Cont({.title = "Title", .comment = "Comment"}, c.cont);
    } else {
        // A CONT of another version has its body left unread, so it is written without one and
        // DATA comes right after the 10-byte chunk header.
        w.Chunk("CONT", {}, c.cont);
    }
    // Enough packets that every declared CONT size still lies within the file.
    std::vector<Packet> packets(20, Packet{.stream = 0, .payload = Seq(50)});
    // 20 packets of 12 + 50 bytes make 1240 bytes, so a CONT that claims 500 ends among the
    // packets. Trusting that size would lose the DATA chunk.
    w.Data(packets);
    w.Indx({.stream = 0, .records = {{.time_ms = 7}}});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    ASSERT_EQ(f->data_chunks.size(), 1u);
    // The position shows that DATA was found where it starts, not at some later place that looked
    // like a chunk.
    EXPECT_EQ(f->data_chunks[0].position, int64_t{w.OffsetOf("DATA")} + 18);
    EXPECT_EQ(f->data_chunks[0].packet_count, 20u);
    // The index comes after the packets, so one entry shows that the walk also left DATA
    // correctly.
    EXPECT_EQ(f->index_entries.size(), 1u);
    // Texts are expected only from a version 0 chunk.
    if (c.cont.version == 0) {
        EXPECT_EQ(f->title, "Title");
        EXPECT_EQ(f->comment, "Comment");
    }
}

// Sizes of 0 and 12 are smaller than the fields that were read, and 500 is larger. All of them
// have to lead to the same DATA chunk as the right size does.
INSTANTIATE_TEST_SUITE_P(Walk, ContBeforeData,
                         testing::Values(ContCase{"declared_right", {}}, ContCase{"declared_zero", {.size = 0}},
                                         ContCase{"declared_too_small", {.size = 12}},
                                         ContCase{"declared_too_large", {.size = 500}},
                                         ContCase{"other_version_too_large", {.size = 500, .version = 1}}),
                         [](const testing::TestParamInfo<ContCase>& info) { return std::string(info.param.name); });

TEST(HeaderWalk, ContNotFollowedByDataKeepsItsDeclaredSize) {
    // The declared size covers a hidden chunk that the walk must not see.
    const Bytes hidden = ChunkBytes("MDPR", Cat({Be16(5), Fill(28, 0), Bytes{1, 'x', 1, 'y'}, Be32(0)}));
    RmWriter w;
    w.Rmf();
    // The chunk is written once to learn its true size, then cut off and written again with the
    // hidden chunk's size added.
    const uint32_t at = w.Pos();
    w.Cont({.title = "T"});
    const uint32_t cont_size = w.Pos() - at;
    w.Truncate(at).Cont({.title = "T"}, {.size = static_cast<uint32_t>(cont_size + hidden.size())});
    w.Append(hidden).Mdpr(Stream(6, kAudio));
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    EXPECT_EQ(f->title, "T");
    // Stream 5 is inside the declared CONT and stays unseen. The search for a chunk right behind
    // the texts applies to DATA alone; for other ids the declared size decides.
    EXPECT_EQ(StreamNumbers(f.file()), (std::vector<uint16_t>{6}));
}

// ---- Declared sizes smaller than what was read -----------------------------------------------------

struct SmallSizeCase {
    const char* name;
    std::function<void(RmWriter&)> build;  // after .RMF; followed by an audio MDPR (stream 8)
    std::function<void(const rmvb::CRealMediaFile&)> check;
};

class SmallDeclaredSize : public testing::TestWithParam<SmallSizeCase> {};

// The next chunk is looked for at the declared end or where reading stopped, whichever is later.
// Going back by a size of 0 would read the same chunk again without end.
TEST_P(SmallDeclaredSize, WalkNeverMovesBackwards) {
    const SmallSizeCase& c = GetParam();
    RmWriter w;
    w.Rmf();
    c.build(w);
    w.Mdpr(Stream(8, kAudio));
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    ASSERT_FALSE(f->streams.empty());
    // Stream 8 was written right after the chunk under test. Finding it last shows that the walk
    // landed exactly on it.
    EXPECT_EQ(f->streams.back()->stream_number, 8);
    c.check(f.file());
}

// A size that is too small does not limit what is read. PROP with a declared 20 bytes still gives
// its flags, the last field, and a declared 0 still gives the duration. An unknown chunk with a
// size below 10 is passed over by its 10-byte header.
INSTANTIATE_TEST_SUITE_P(
    Walk, SmallDeclaredSize,
    testing::Values(
        SmallSizeCase{"unknown_size_zero", [](RmWriter& w) { w.Chunk("ABCD", {}, {.size = 0}); },
                      [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.streams.size(), 1u); }},
        SmallSizeCase{"unknown_size_below_header", [](RmWriter& w) { w.Chunk("ABCD", {}, {.size = 4}); },
                      [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.streams.size(), 1u); }},
        SmallSizeCase{"prop_size_zero", [](RmWriter& w) { w.Prop({.duration = 4321}, {.size = 0}); },
                      [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.properties.duration, 4321u); }},
        SmallSizeCase{"prop_size_twenty", [](RmWriter& w) { w.Prop({.flags = 3}, {.size = 20}); },
                      [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.properties.flags, 3); }},
        SmallSizeCase{"mdpr_size_zero", [](RmWriter& w) { w.Mdpr(Stream(2, kVideo, VideoRecord()), {.size = 0}); },
                      [](const rmvb::CRealMediaFile& f) {
                          // Stream 2 must appear once. A second copy would mean the walk had gone
                          // back to the start of its chunk.
                          EXPECT_EQ(StreamNumbers(f), (std::vector<uint16_t>{2, 8}));
                          EXPECT_EQ(ArrayBytes(f.streams[0]->type_specific_data), VideoRecord());
                      }},
        SmallSizeCase{"indx_size_ten",
                      [](RmWriter& w) {
                          // An audio stream 0 has to come first, since an index is kept for the
                          // main stream and no stream would be known otherwise.
                          w.Mdpr(Stream(0, kAudio)).Indx({.stream = 0, .records = {{.time_ms = 3}}}, {.size = 10});
                      },
                      [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.index_entries.size(), 1u); }},
        SmallSizeCase{"sub_size_below_header", [](RmWriter& w) { w.Chunk(".SUB", {}, {.size = 3}); },
                      [](const rmvb::CRealMediaFile& f) { EXPECT_TRUE(f.subentries.empty()); }},
        SmallSizeCase{"cont_size_zero", [](RmWriter& w) { w.Cont({.author = "A"}, {.size = 0}); },
                      [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.author, "A"); }}),
    [](const testing::TestParamInfo<SmallSizeCase>& info) { return std::string(info.param.name); });

TEST(HeaderWalk, FileHeaderCountWidthFollowsTheChunkSize) {
    {
        RmWriter w;
        w.Rmf({.file_version = 1, .header_count = 0x0102, .short_count = true}).Mdpr(Stream(0, kAudio));
        // 10 bytes of chunk header, 4 of file version and 2 of header count. Reading four bytes
        // for the count would swallow the first two bytes of "MDPR" and lose the stream.
        ASSERT_EQ(w.OffsetOf("MDPR"), 16u);
        ParsedFile f(w.Buffer());
        ASSERT_EQ(f.status(), Status::kOk);
        EXPECT_EQ(f->file_version, 1u);
        EXPECT_EQ(f->header_count, 0x0102u);
        EXPECT_EQ(f->streams.size(), 1u);
    }
    {
        RmWriter w;
        // Here the count takes four bytes, and all of them have to arrive: reading two would give
        // 0x0102.
        w.Rmf({.file_version = 1, .header_count = 0x01020304}).Mdpr(Stream(0, kAudio));
        ParsedFile f(w.Buffer());
        ASSERT_EQ(f.status(), Status::kOk);
        EXPECT_EQ(f->header_count, 0x01020304u);
        EXPECT_EQ(f->streams.size(), 1u);
    }
}

// ---- Failed body reads -----------------------------------------------------------------------------

struct BodyFailCase {
    const char* name;
    // Writes the chunk whose body fails, after .RMF and an audio MDPR (stream 0); returns
    // the length to cut the file to (0: no cut).
    std::function<std::size_t(RmWriter&)> build;
    // Looks at what the failing chunk itself left behind; the version and stream 0 are checked for
    // all cases in the test body.
    std::function<void(const rmvb::CRealMediaFile&)> check;
};

class FailedBodyRead : public testing::TestWithParam<BodyFailCase> {};

// Unlike a declared size that is too large, a body that ends too early is a read failure. Records
// read before it must remain intact.
TEST_P(FailedBodyRead, ReturnsOneAndKeepsEarlierRecords) {
    const BodyFailCase& c = GetParam();
    RmWriter w;
    w.Rmf({.file_version = 5}).Mdpr(Stream(0, kAudio, AudioRecord()));
    const std::size_t cut = c.build(w);
    if (cut != 0) w.Truncate(cut);
    ParsedFile f(w.Buffer());
    EXPECT_EQ(f.status(), Status::kReadFailed);
    EXPECT_EQ(f->file_version, 5u);
    ASSERT_GE(f->streams.size(), 1u);
    EXPECT_EQ(f->streams[0]->stream_number, 0);
    EXPECT_EQ(ArrayBytes(f->streams[0]->type_specific_data), AudioRecord());
    c.check(f.file());
}

// Most cases declare a size of 10, the bare chunk header. That fits in the cut file, so the length
// check passes and the missing bytes are met while the fields are being read. With a true size,
// the walk would have ended with success instead.
INSTANTIATE_TEST_SUITE_P(
    Walk, FailedBodyRead,
    testing::Values(BodyFailCase{"mdpr_fields_past_the_end",
                                 [](RmWriter& w) {
                                     const std::size_t at = w.Pos();
                                     // The declared size of 10 gets the chunk past the length
                                     // check although its fields are cut.
                                     w.Mdpr(Stream(1, kVideo, VideoRecord()), {.size = 10});
                                     return at + 10 + 2 + 28 + 1 + 2;  // inside the stream name
                                 },
                                 [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.streams.size(), 1u); }},
                    BodyFailCase{"mdpr_type_specific_past_the_end",
                                 [](RmWriter& w) {
                                     w.Mdpr(Stream(1, kVideo, VideoRecord()), {.size = 10});
                                     // One byte short of the full type-specific data. The stream
                                     // is left out rather than kept with incomplete data.
                                     return std::size_t{w.Pos() - 1};
                                 },
                                 [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.streams.size(), 1u); }},
                    BodyFailCase{"mdpr_type_specific_length_one_more_than_left",
                                 [](RmWriter& w) {
                                     MediaProperties m = Stream(1, kVideo, VideoRecord());
                                     // The chunk's size is right and the file is not cut. The
                                     // length inside the chunk asks for one byte more than the
                                     // file has left.
                                     m.type_specific_len = static_cast<uint32_t>(VideoRecord().size() + 1);
                                     w.Mdpr(m);
                                     return std::size_t{0};
                                 },
                                 [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.streams.size(), 1u); }},
                    BodyFailCase{"mdpr_type_specific_length_huge",
                                 [](RmWriter& w) {
                                     MediaProperties m = Stream(1, kVideo, VideoRecord());
                                     m.type_specific_len = 0xFFFFFFF0u;
                                     // Stream 2 follows, but a failed read ends the walk, so it is
                                     // not reached.
                                     w.Mdpr(m).Mdpr(Stream(2, kAudio));
                                     return std::size_t{0};
                                 },
                                 [](const rmvb::CRealMediaFile& f) { EXPECT_EQ(f.streams.size(), 1u); }},
                    BodyFailCase{"prop_keeps_the_fields_read",
                                 [](RmWriter& w) {
                                     const std::size_t at = w.Pos();
                                     w.Prop({.max_bit_rate = 1,
                                             .avg_bit_rate = 2,
                                             .max_packet_size = 3,
                                             .avg_packet_size = 0x01020304,
                                             .duration = 6},
                                            {.size = 10});
                                     // 10 bytes of header, three whole fields and two bytes of the
                                     // fourth.
                                     return at + 10 + 3 * 4 + 2;  // two bytes into avg_packet_size
                                 },
                                 [](const rmvb::CRealMediaFile& f) {
                                     EXPECT_EQ(f.properties.max_bit_rate, 1u);
                                     EXPECT_EQ(f.properties.avg_bit_rate, 2u);
                                     EXPECT_EQ(f.properties.max_packet_size, 3u);
                                     // The bytes 01 and 02 of this field were in the file, yet it
                                     // is 0 and not 0x01020000: a field is stored once all of it
                                     // has been read. Fields after it keep their zeros.
                                     EXPECT_EQ(f.properties.avg_packet_size, 0u);
                                     EXPECT_EQ(f.properties.duration, 0u);
                                 }},
                    BodyFailCase{"prop_last_field",
                                 [](RmWriter& w) {
                                     w.Prop({.duration = 6, .num_streams = 2, .flags = 0x0900}, {.size = 10});
                                     // The first byte of the flags, 0x09, is still there and the
                                     // second is gone, so the flags stay 0 while the fields before
                                     // them are kept.
                                     return std::size_t{w.Pos() - 1};
                                 },
                                 [](const rmvb::CRealMediaFile& f) {
                                     EXPECT_EQ(f.properties.duration, 6u);
                                     EXPECT_EQ(f.properties.num_streams, 2);
                                     EXPECT_EQ(f.properties.flags, 0);
                                 }},
                    BodyFailCase{"cont_keeps_earlier_strings",
                                 [](RmWriter& w) {
                                     const std::size_t at = w.Pos();
                                     w.Cont({.title = "Title", .author = "Author"}, {.size = 10});
                                     // 10 bytes of header, 2 + 5 for the title, 2 for the author's
                                     // length and 3 of its 6 characters.
                                     return at + 10 + 2 + 5 + 2 + 3;
                                 },
                                 [](const rmvb::CRealMediaFile& f) {
                                     EXPECT_EQ(f.title, "Title");
                                     EXPECT_EQ(f.author, "");  // cut short: not kept
                                 }},
                    BodyFailCase{"index_keeps_complete_records",
                                 [](RmWriter& w) {
                                     const std::size_t at = w.Pos();
                                     w.Indx({.stream = 0,
                                             .records = {{.time_ms = 1, .offset = 11},
                                                         {.time_ms = 2, .offset = 22},
                                                         {.time_ms = 3, .offset = 33}}},
                                            {.size = 10});
                                     // 20 bytes of header and index fields, two whole records of
                                     // 14 bytes and 5 bytes of the third.
                                     return at + 20 + 2 * 14 + 5;
                                 },
                                 [](const rmvb::CRealMediaFile& f) {
                                     // Entries are added one at a time as they are read, so the
                                     // two complete ones survive the failure.
                                     EXPECT_EQ(Entries(f), (std::vector<EntryValues>{{1, 11, 0}, {2, 22, 0}}));
                                 }},
                    BodyFailCase{"data_header_cut",
                                 [](RmWriter& w) {
                                     const std::size_t at = w.Pos();
                                     w.Data({{.stream = 0}});
                                     // 14 bytes are the chunk header and the packet count, without
                                     // the link to the next DATA chunk. DATA may claim more than
                                     // the file has, so no small size is needed here, but its own
                                     // fields must be complete.
                                     return at + 14;
                                 },
                                 [](const rmvb::CRealMediaFile& f) { EXPECT_TRUE(f.data_chunks.empty()); }}),
    [](const testing::TestParamInfo<BodyFailCase>& info) { return std::string(info.param.name); });

TEST(HeaderWalk, TypeSpecificLengthBeyondTheFileIsNotAllocated) {
    RmWriter w;
    MediaProperties m = Stream(1, kVideo, Seq(40));
    m.type_specific_len = 0xFFFFFFF0u;
    w.Rmf().Mdpr(Stream(0, kAudio)).Mdpr(m);
    // The file is built before the limit is set and then moved into ParsedFile, so the writer's
    // allocations do not count against it.
    Bytes bytes = w.Buffer();
    // Nothing the walk needs comes near 4 KB; storage for the declared length would.
    rmtest::AllocationLimit limit(4096);
    ParsedFile f(std::move(bytes));
    // No failed allocation is expected along with this status. The length has to be compared with
    // what is left in the file first, since asking for the memory would show up in the counters
    // below.
    EXPECT_EQ(f.status(), Status::kReadFailed);
    EXPECT_EQ(f->streams.size(), 1u);
    EXPECT_EQ(limit.failures(), 0u);
    // The largest request is checked as well, because a declared 0xFFFFFFF0 bytes must not lead to
    // an attempt of that order.
    EXPECT_LT(limit.largest_request(), 4096u);
}

TEST(HeaderWalk, TypeSpecificLengthExactlyWhatIsLeft) {
    RmWriter w;
    // The other side of the one-byte-too-many case above: the type-specific data ends exactly with
    // the file, and a check that was off by one would refuse it.
    w.Rmf().Mdpr(Stream(0, kVideo, VideoRecord()));
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    ASSERT_EQ(f->streams.size(), 1u);
    EXPECT_EQ(ArrayBytes(f->streams[0]->type_specific_data), VideoRecord());
    // The walk stopped at the very end, with nothing left over and nothing read beyond.
    EXPECT_EQ(f->GetPos(), f->GetLength());
}

// ---- .SUB -------------------------------------------------------------------------------------------

struct SubCase {
    const char* name;
    Bytes body;
    // Name and data of each entry in order. The data is a string but may hold NUL bytes.
    std::vector<std::pair<std::string, std::string>> entries;
};

class SubBlock : public testing::TestWithParam<SubCase> {};

// Stream 3 follows the block in each case, so a broken entry must neither fail the walk nor move
// it to a wrong place.
TEST_P(SubBlock, DecodesEntriesWithinTheBlock) {
    const SubCase& c = GetParam();
    RmWriter w;
    w.Rmf().Sub(c.body).Mdpr(Stream(3, kAudio));
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const rmvb::SubEntry& e : f->subentries) entries.emplace_back(e.name, e.data);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(StreamNumbers(f.file()), (std::vector<uint16_t>{3}));  // the walk goes on after the block
}

// An entry is a name, a NUL, the data's length as decimal text, a NUL, then the data. A length of
// -1 takes what is left of the block: after "xyz" come the 4 bytes of entry b, so the data is 7
// bytes. 4294967296 would be 0 in 32 bits, but it has to count as too long and be clipped to "xy".
INSTANTIATE_TEST_SUITE_P(
    Walk, SubBlock,
    testing::Values(
        SubCase{"two_entries", Cat({SubEntry("a.srt", Text("xyz")), SubEntry("b", {})}), {{"a.srt", "xyz"}, {"b", ""}}},
        SubCase{"data_with_nul_bytes", SubEntry("n", Bytes{0, 1, 0}), {{"n", std::string("\0\1\0", 3)}}},
        SubCase{"empty_block", {}, {}},
        SubCase{"empty_name", Cat({Bytes{0}, Text("2"), Bytes{0}, Text("hi")}), {{"", "hi"}}},
        SubCase{"lone_nul_after_entries", Cat({SubEntry("a", Text("1")), Bytes{0}}), {{"a", "1"}, {"", ""}}},
        // Leading blanks and a sign are taken; conversion stops at the first non-digit.
        SubCase{"length_text_rules",
                Cat({SubEntry("a", Text("xyz"), " +3"), SubEntry("b", Text("q"), "1kg"), SubEntry("c", {}, "none"),
                     SubEntry("d", Text("ok"), "\t002")}),
                {{"a", "xyz"}, {"b", "q"}, {"c", ""}, {"d", "ok"}}},
        // Entries that do not fit are clipped to the block, and decoding stops there.
        SubCase{"name_without_nul", Cat({SubEntry("a", Text("1")), Text("abc")}), {{"a", "1"}, {"abc", ""}}},
        SubCase{"length_without_nul", Cat({Text("a"), Bytes{0}, Text("12")}), {{"a", ""}}},
        SubCase{"data_past_the_block", Cat({SubEntry("a", Text("xyz"), "10")}), {{"a", "xyz"}}},
        SubCase{"negative_length_runs_to_the_end",
                Cat({SubEntry("a", Text("xyz"), "-1"), SubEntry("b", {})}),
                {{"a", std::string("xyzb\0"
                                   "0\0",
                                   7)}}},
        SubCase{"huge_length", SubEntry("a", Text("xy"), "99999999999999999999999999"), {{"a", "xy"}}},
        SubCase{"huge_negative_length", SubEntry("a", Text("xy"), "-99999999999999999999999999"), {{"a", "xy"}}},
        SubCase{"length_of_two_to_the_32", SubEntry("a", Text("xy"), "4294967296"), {{"a", "xy"}}}),
    [](const testing::TestParamInfo<SubCase>& info) { return std::string(info.param.name); });

TEST(HeaderWalk, SubBlockOfEmptyEntriesStopsAtTheEntryCap) {
    // 1 MiB of NUL bytes would decode into half a million empty entries, far more memory
    // than the file holds; decoding stops at 65536 entries and the walk goes on.
    RmWriter w;
    // An empty entry is two NUL bytes, one ending the name and one the length, so the block could
    // hold 524288 of them.
    w.Rmf().Sub(Fill(1 << 20, 0)).Mdpr(Stream(3, kAudio));
    ParsedFile f(w.Buffer());
    EXPECT_EQ(f.status(), Status::kOk);
    EXPECT_EQ(f->subentries.size(), size_t{1} << 16);
    // The stream after the block is found, so stopping at the cap skips the rest of the block
    // instead of reading it as chunks.
    ASSERT_EQ(f->streams.size(), 1u);
}

TEST(HeaderWalk, SubBlockThatCannotBeAllocated) {
    RmWriter w;
    // The name and the length text with their NULs add 11 bytes to the data, so the block is
    // 100011 bytes, just over the limit set below.
    w.Rmf().Mdpr(Stream(0, kAudio)).Sub(Cat({SubEntry("big", Fill(100000, 7))})).Mdpr(Stream(1, kAudio));
    // Built before the limit applies, since the writer needs buffers of this size itself.
    Bytes bytes = w.Buffer();
    rmtest::AllocationLimit limit(100000);
    ParsedFile f(std::move(bytes));
    EXPECT_EQ(f.status(), Status::kOutOfMemory);
    EXPECT_GE(limit.failures(), 1u);
    // Running out of memory ends the walk: stream 0 from before the block stays, and stream 1
    // after it is not reached.
    EXPECT_EQ(StreamNumbers(f.file()), (std::vector<uint16_t>{0}));
    EXPECT_TRUE(f->subentries.empty());
}

TEST(HeaderWalk, SubBlockReadFailure) {
    RmWriter w;
    w.Rmf().Mdpr(Stream(0, kAudio)).Sub(Cat({SubEntry("a", Fill(5000, 7))})).Mdpr(Stream(1, kAudio));
    // Skips the 10-byte chunk header, so the search below finds the read of the block and not the
    // one that brought in its header.
    const int64_t block = int64_t{w.OffsetOf(".SUB")} + 10;
    // Find the host read that fetches the start of the block, then run again with it failing.
    std::size_t index = 0;
    {
        // The clean run must succeed and decode the entry; otherwise the failure in the second run
        // could have another cause.
        ParsedFile clean(w.Buffer());
        ASSERT_EQ(clean.status(), Status::kOk);
        ASSERT_EQ(clean->subentries.size(), 1u);
        const auto& calls = clean.host().calls();
        // `index` counts host calls of all kinds, not just reads, because the fault below is
        // placed by that number.
        while (index < calls.size() &&
               !(calls[index].kind == rmhost::HostCallKind::Read && calls[index].position >= block)) {
            ++index;
        }
        // Without a matching read, the fault would be set on a call that does not happen and the
        // second run would test nothing.
        ASSERT_LT(index, calls.size());
    }
    // The same bytes give the same calls up to the fault, so the number from the clean run still
    // points at the same read.
    ParsedFile f(w.Buffer(), {{index, rmhost::Fault::ShortRead}});
    EXPECT_EQ(f.status(), Status::kReadFailed);
    EXPECT_TRUE(f->subentries.empty());
    EXPECT_EQ(StreamNumbers(f.file()), (std::vector<uint16_t>{0}));
}

// ---- Host use -----------------------------------------------------------------------------------------

TEST(HeaderWalk, PacketsAreSteppedOverNotRead) {
    RmWriter w;
    // The video stream is RV20, which is not probed for its picture size; a probe would read
    // packets and break the check below.
    w.Rmf().Prop().Mdpr(Stream(0, kAudio, AudioRecord())).Mdpr(Stream(1, kVideo, VideoRecord()));
    std::vector<Packet> packets;
    for (uint16_t i = 0; i < 100; ++i) {
        // Even numbers go to the audio stream and odd ones to the video stream, 50 packets each.
        // All are keyframes, so the video index has 50 entries.
        packets.push_back({.stream = static_cast<uint16_t>(i % 2),
                           .time_ms = i * 10u,
                           .flags = kKeyframe,
                           .payload = Seq(1000, static_cast<uint8_t>(i))});
    }
    w.Data(packets);
    w.Indx({.stream = 1, .records = w.KeyframeRecords(1)});
    ParsedFile f(w.Buffer());
    ASSERT_EQ(f.status(), Status::kOk);
    EXPECT_EQ(f->index_entries.size(), 50u);
    // The headers before the packets and the index after them: nothing in between.
    const int64_t packets_start = int64_t{w.OffsetOf("DATA")} + 18;
    // Reads are allowed before the first packet and from the index on. The range between the two
    // positions has to stay untouched.
    const int64_t index_start = w.OffsetOf("INDX");
    int64_t bytes_read = 0;
    for (const rmhost::HostCall& call : f.host().calls()) {
        // Other host calls move no data, so only reads count towards the total and have their
        // position checked.
        if (call.kind != rmhost::HostCallKind::Read) continue;
        bytes_read += call.result;
        EXPECT_TRUE(call.position < packets_start || call.position >= index_start) << call.position;
    }
    // The packets alone take 100 times 1012 bytes, so a total of 6144 leaves no room for reading
    // through them.
    EXPECT_LE(bytes_read, 3 * 2048);
}

// Zero runs read as chunk headers of size 0; passing over those the window holds at once
// must leave the model and every host call exactly as the walk one header at a time.
TEST(HeaderWalk, ZeroRunsGiveTheSameModelAndHostCallsAsChunkByChunk) {
    const Bytes head = TypicalFile(0).Buffer();
    // A small but valid stream header: number 9, zeros for the numeric fields, empty name and MIME
    // type, and no type-specific data. It is placed after a run to see whether the walk still
    // finds it.
    const Bytes mdpr = ChunkBytes("MDPR", Cat({Be16(9), Fill(28, 0), {0, 0}, Be32(0)}));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The run lengths decide where the ten-byte steps land. 30000 zeros are 3000 whole headers, so
    // the MDPR is met at its start. 2043 zeros are 204 headers and 3 bytes, so the next header
    // read begins with three zeros and then the tag. In the last case, no ten zeros lie together.
    const Case cases[] = {
        {"tail of whole headers", Cat({head, Fill(200000 - head.size() % 10, 0)})},
        {"tail ending in a partial header", Cat({head, Fill(100007, 0)})},
        {"run then a chunk", Cat({head, Fill(30000, 0), mdpr, Fill(5000, 0)})},
        {"run then a chunk off the ten-byte grid", Cat({head, Fill(2043, 0), mdpr, Fill(11, 0), Seq(40, 1)})},
        {"run broken by single bytes", Cat({head, Fill(4100, 0), {1}, Fill(6000, 0), {7}, Fill(2048 * 3, 0)})},
        {"runs shorter than a header", Cat({head, Fill(9, 0), {5}, Fill(9, 0), {5}, Fill(3, 0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Walked {
            rmvb::Status status = rmvb::Status::kOk;
            size_t streams = 0, chunks = 0, entries = 0;
            int64_t end = 0;
            std::vector<rmhost::HostCall> calls;
        };
        // Each walk gets its own recording source over the same bytes, so the two lists of calls
        // start equal and can be compared by index.
        const auto walk = [&](rmvb::HeaderWalk mode) {
            rmhost::RecordingSource source(c.bytes);
            const HostIo io = source.io();
            Walked w;
            const rmvb::CRealMediaFile file(&io, w.status, mode);
            w.streams = file.streams.size();
            w.chunks = file.data_chunks.size();
            w.entries = file.index_entries.size();
            // The final position is compared too, because a skip that went too far or stopped too
            // early could leave the same counts behind.
            w.end = file.GetPos();
            // The calls are copied out, since the source is gone once the lambda returns.
            w.calls = source.calls();
            return w;
        };
        const Walked fast = walk(rmvb::HeaderWalk::kSkipZeroRuns);
        const Walked slow = walk(rmvb::HeaderWalk::kChunkByChunk);
        EXPECT_EQ(fast.status, slow.status);
        EXPECT_EQ(fast.streams, slow.streams);
        EXPECT_EQ(fast.chunks, slow.chunks);
        EXPECT_EQ(fast.entries, slow.entries);
        EXPECT_EQ(fast.end, slow.end);
        // Has to stop the test when the sizes differ, because the loop below uses the same index
        // for both lists.
        ASSERT_EQ(fast.calls.size(), slow.calls.size());
        for (size_t i = 0; i < fast.calls.size(); ++i) {
            const rmhost::HostCall& f = fast.calls[i];
            const rmhost::HostCall& s = slow.calls[i];
            // Stops at the first call that differs, since later ones would mostly differ as a
            // result of it.
            ASSERT_TRUE(f.kind == s.kind && f.argument == s.argument && f.position == s.position &&
                        f.result == s.result)
                << "host call " << i;
        }
    }
}

}  // namespace
}  // namespace rmtest
