// Every prefix of a real file: the header walk gives a status and a model that is a
// consistent part of the whole file's model, and the packets it finds read cleanly up to
// the cut. Run under the sanitizers this also shows that nothing reads out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/file_io.h"
#include "io/results.h"
#include "rm/codec_records.h"
#include "rm/fourcc.h"
#include "rm/media_packet.h"
#include "rm/realmedia_file.h"
#include "tests/rm/parsed_file.h"
#include "tests/rm/sample_files.h"
#include "tests/support/rm_writer.h"

namespace rmtest {
namespace {

using rmvb::ChunkId;

// ---- Model snapshots ---------------------------------------------------------------------

struct StreamSnapshot {
    uint16_t number;
    // The numeric header values in the fixed order that Take writes them, so two snapshots can be
    // compared position by position.
    std::vector<uint32_t> fields;
    std::string name;
    std::string mime;
    Bytes type_specific;
    bool operator==(const StreamSnapshot&) const = default;
};

// A copy of the model as plain values that can be compared with ==. The probed sizes are kept
// apart from the streams because they depend on packet data: a cut can keep a stream's header
// whole and still lose its probed size.
struct Snapshot {
    uint32_t file_version = 0;
    uint32_t header_count = 0;
    std::vector<uint32_t> properties;
    std::vector<std::string> content;
    std::vector<StreamSnapshot> streams;
    std::vector<std::pair<uint32_t, uint32_t>> probed;
    std::vector<std::pair<int64_t, uint32_t>> data;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> index;
    std::vector<std::pair<std::string, std::string>> subentries;
};

// Reads the model without moving the file position. The order of the values in each list has no
// meaning beyond being the same in every snapshot, so a new field may be added anywhere in its
// list.
Snapshot Take(const rmvb::CRealMediaFile& f) {
    Snapshot s;
    s.file_version = f.file_version;
    s.header_count = f.header_count;
    const rmvb::FileProperties& p = f.properties;
    s.properties = {p.max_bit_rate, p.avg_bit_rate, p.max_packet_size, p.avg_packet_size, p.num_packets, p.duration,
                    p.preroll,      p.index_offset, p.data_offset,     p.num_streams,     p.flags};
    s.content = {f.title, f.author, f.rights, f.comment};
    for (const auto& h : f.streams) {
        s.streams.push_back({h->stream_number,
                             {h->max_bit_rate, h->avg_bit_rate, h->max_packet_size, h->avg_packet_size, h->start_time,
                              h->preroll, h->duration},
                             h->stream_name,
                             h->mime_type,
                             ArrayBytes(h->type_specific_data)});
        s.probed.emplace_back(h->probed_width, h->probed_height);
    }
    for (const rmvb::DataChunk& d : f.data_chunks) s.data.emplace_back(d.position, d.packet_count);
    for (const rmvb::IndexEntry& e : f.index_entries) s.index.emplace_back(e.timestamp, e.offset, e.packet_number);
    for (const rmvb::SubEntry& e : f.subentries) s.subentries.emplace_back(e.name, e.data);
    return s;
}

struct PacketSnapshot {
    int64_t offset;
    uint16_t length;
    uint16_t stream;
    uint32_t timestamp;
    uint32_t flags;
    int64_t end;  // GetPos() after it
};

// Packets of the first data chunk, read with payloads until a read fails. Payloads are
// checked against the file's bytes on the way.
std::vector<PacketSnapshot> WalkPackets(rmvb::CRealMediaFile& f, const Bytes& bytes, rmvb::Status* last_result) {
    std::vector<PacketSnapshot> out;
    *last_result = rmvb::Status::kOk;
    // Without a data chunk the result is an empty list with kOk, so the status tells the caller
    // something only when a data chunk exists.
    if (f.data_chunks.empty()) return out;
    f.Seek(f.data_chunks[0].position);
    rmvb::MediaPacketHeader header;
    for (;;) {
        const int64_t at = f.GetPos();
        *last_result = rmvb::ReadMediaPacket(f, header, true);
        if (*last_result != rmvb::Status::kOk) break;
        // The payload starts after the 12-byte packet header. `bytes` is the whole file even when
        // `f` holds just a prefix, which works because both share the same offsets.
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at + 12);
        EXPECT_TRUE(std::equal(begin, begin + header.payload.count(), header.payload.data(),
                               header.payload.data() + header.payload.count()))
            << "payload of the packet at " << at;
        out.push_back({at, header.length, header.stream_number, header.timestamp, header.flags, f.GetPos()});
    }
    return out;
}

// ---- The whole file's chunks --------------------------------------------------------------

struct ChunkSpan {
    uint32_t id;
    int64_t start;
    int64_t size;
};

// Lists the chunks by following their sizes, independently of the parser under test. Each chunk
// starts with a big-endian id and size, and the size counts from the chunk's own start: one at 0
// with size 18 puts the next at 18.
std::vector<ChunkSpan> TopLevelChunks(const Bytes& b) {
    std::vector<ChunkSpan> out;
    std::size_t p = 0;
    // Ten bytes are the smallest chunk head, so the reads below stay inside the buffer and a
    // shorter tail is ignored.
    while (p + 10 <= b.size()) {
        const uint32_t id = (uint32_t{b[p]} << 24) | (uint32_t{b[p + 1]} << 16) | (uint32_t{b[p + 2]} << 8) | b[p + 3];
        const uint32_t size =
            (uint32_t{b[p + 4]} << 24) | (uint32_t{b[p + 5]} << 16) | (uint32_t{b[p + 6]} << 8) | b[p + 7];
        out.push_back({id, static_cast<int64_t>(p), size});
        // A size below the 10-byte head can't lead to a next chunk, and a size of 0 would repeat
        // this one for ever. The chunk is still recorded before the walk stops.
        if (size < 10) break;
        p += size;
    }
    return out;
}

// What a prefix of `length` bytes must yield, from the chunks of the whole (well-formed) file.
struct Expected {
    // The defaults describe a prefix from which nothing was kept; ExpectedFor then switches on
    // what the length allows.
    rmvb::Status status = rmvb::Status::kOk;
    bool file_header = false;
    bool properties = false;
    bool content = false;
    std::size_t streams = 0;
    std::size_t data = 0;
    bool index = false;
    bool sub = false;
};

// Works out by arithmetic what the parser should find in the first `length` bytes. A DATA chunk at
// 1000 shows the edges: 1009 bytes give kOk and no data chunk, 1010 to 1017 give kReadFailed, and
// from 1018 on the chunk counts.
Expected ExpectedFor(const std::vector<ChunkSpan>& chunks, int64_t length) {
    Expected e;
    // Not even the first chunk's head fits, so the file can't be recognised at all. This covers
    // the empty prefix too.
    if (length < 10) {
        e.status = rmvb::Status::kFormatError;
        return e;
    }
    for (const ChunkSpan& c : chunks) {
        if (c.start + 10 > length) break;
        const bool data = c.id == ChunkId("DATA");
        // Every kind but DATA counts only when it is complete, and a cut inside one ends the walk
        // without an error.
        if (!data && c.start + c.size > length) break;
        // DATA needs just its 18-byte head, since its packets are read later and may be cut
        // anywhere.
        if (data && c.start + 18 > length) {
            e.status = rmvb::Status::kReadFailed;
            break;
        }
        if (c.id == ChunkId(".RMF")) e.file_header = true;
        if (c.id == ChunkId("PROP")) e.properties = true;
        if (c.id == ChunkId("CONT")) e.content = true;
        if (c.id == ChunkId("MDPR")) ++e.streams;
        if (data) ++e.data;
        if (c.id == ChunkId("INDX")) e.index = true;
        if (c.id == ChunkId(".SUB")) e.sub = true;
        // Reached with a DATA chunk that runs past the cut, or with a chunk that ends exactly on
        // it. Nothing after it can be in the prefix.
        if (c.start + c.size >= length) break;
    }
    return e;
}

// ---- Files to cut ---------------------------------------------------------------------------

struct SweepFile {
    Bytes bytes;
    int64_t probe_ready_at = 0;  // prefixes this long or longer find the probed sizes
};

// A file with every chunk kind, an RV40 stream whose first keyframe is a two-slice frame
// larger than the window, and AAC audio.
SweepFile WriterFile() {
    const std::string video = "video/x-pn-realvideo";
    const std::string audio = "audio/x-pn-realaudio";
    // RV40 frame header: 26 bits of ones, width index 1 and height index 2 (176 x 144).
    const Bytes header176{0xFF, 0xFF, 0xFF, 0xCA};
    // The video header declares 320 x 240 while the frame header above says 176 x 144, so a probed
    // size can't be mistaken for the declared one.
    RmWriter w;
    // Seven chunks follow .RMF: PROP, CONT, two MDPR, DATA, INDX and .SUB. Adding or dropping one
    // below means changing header_count as well.
    w.Rmf({.file_version = 0, .header_count = 7})
        .Prop({.max_bit_rate = 90000,
               .avg_bit_rate = 80000,
               .num_packets = 30,
               .duration = 3000,
               .num_streams = 2,
               .flags = 1})
        .Cont({.title = "Sweep", .author = "Writer", .rights = "(c)", .comment = "every chunk"})
        .Mdpr({.stream = 0,
               .avg_bit_rate = 60000,
               .duration = 3000,
               .name = "Video",
               .mime = video,
               .type_specific = RealVideoHeader({.fourcc = "RV40", .width = 320, .height = 240, .extra = Seq(8)})})
        .Mdpr({.stream = 1,
               .avg_bit_rate = 20000,
               .duration = 3000,
               .name = "Audio",
               .mime = audio,
               .type_specific = RealAudioV4({.fourcc = "raac", .codec_data = AacCodecData({0x12, 0x10})})});
    // Three packets are written by hand and the loop adds 27, which makes the 30 that num_packets
    // declares.
    std::vector<Packet> packets;
    packets.push_back({.stream = 1, .time_ms = 0, .flags = kKeyframe, .payload = AacPayload({Seq(90), Seq(80)})});
    // The frame is 5004 bytes: the 4-byte frame header and 2500 more in this slice, then 2500 in
    // the next. Only this first slice carries the frame header.
    packets.push_back(
        {.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = RvPartSlice(5004, 0, Cat({header176, Seq(2500)}))});
    packets.push_back({.stream = 0, .time_ms = 0, .flags = kKeyframe, .payload = RvLastSlice(5004, 2500, Seq(2500))});
    // Multiples of 3 become audio and the rest video, so the two streams interleave. Video frames
    // grow from 350 bytes at i = 1 to 4100 at i = 26, and those at 10 and 20 are keyframes.
    for (uint32_t i = 1; i < 28; ++i) {
        if (i % 3 == 0) {
            packets.push_back(
                {.stream = 1, .time_ms = i * 100, .flags = kKeyframe, .payload = AacPayload({Seq(100, 3)})});
        } else {
            packets.push_back({.stream = 0,
                               .time_ms = i * 100,
                               .flags = static_cast<uint8_t>(i % 10 == 0 ? kKeyframe : 0),
                               .payload = RvWholeFrame(Seq(200 + 150 * i, static_cast<uint8_t>(i)))});
        }
    }
    // The packets go in before the index and the return value below, because both take packet
    // positions from the writer.
    w.Data(packets);
    w.Indx({.stream = 0, .records = w.KeyframeRecords(0)});
    w.Sub(Cat({SubEntry("a.srt", Text("1\n00:00:00,000 --> 00:00:01,000\nhi\n")), SubEntry("b", {})}));
    // Packet 2 is the frame's last slice, so a prefix that reaches its start holds the whole first
    // slice, and with it the frame header that gives the size.
    return {w.Buffer(), int64_t{w.Packets()[2].offset}};
}

struct SweepCase {
    std::string name;
    const SampleFile* sample;  // null: the writer's file
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    // Taken by reference because its address is kept: it points into the static vector of
    // SampleFiles(), which outlives the cases.
    for (const SampleFile& f : SampleFiles()) cases.push_back({f.name, &f});
    // This case needs neither ffmpeg nor a sample on disk, so the sweep has at least one case that
    // isn't skipped.
    cases.push_back({"writer_every_chunk", nullptr});
    return cases;
}

// A CRealMediaFile over a plain memory source.
class Model {
public:
    // The span doesn't own its bytes, so the caller's buffer has to outlive the Model.
    explicit Model(std::span<const uint8_t> bytes) : source_(bytes) {
        io_ = source_.io();
        file_ = std::make_unique<rmvb::CRealMediaFile>(&io_, status_);
    }
    rmvb::Status status() const { return status_; }
    rmvb::CRealMediaFile& file() { return *file_; }

private:
    rmhost::MemorySource source_;
    HostIo io_{};
    rmvb::Status status_ = rmvb::Status::kOk;
    // Declared last so that it is destroyed first, while the io_ it was given and the source
    // behind it still exist.
    std::unique_ptr<rmvb::CRealMediaFile> file_;
};

class Truncation : public testing::TestWithParam<SweepCase> {};

// The whole file is parsed once as the reference. Each prefix is then parsed afresh and compared
// with that reference, limited to what ExpectedFor says the length can hold.
TEST_P(Truncation, EveryPrefixGivesAConsistentModel) {
    const SweepCase& c = GetParam();
    SweepFile whole;
    if (c.sample != nullptr) {
        std::string why_not;
        const auto path = SamplePath(*c.sample, why_not);
        if (!path) GTEST_SKIP() << why_not;
        whole.bytes = ReadWholeFile(*path);
    } else {
        whole = WriterFile();
    }
    const Bytes& bytes = whole.bytes;
    const int64_t size = static_cast<int64_t>(bytes.size());

    Model reference(bytes);
    ASSERT_EQ(reference.status(), rmvb::Status::kOk);
    const Snapshot full = Take(reference.file());
    rmvb::Status full_last = rmvb::Status::kOk;
    // This moves the reference's file position, which does no harm: afterwards only its stream
    // headers are used.
    const std::vector<PacketSnapshot> all_packets = WalkPackets(reference.file(), bytes, &full_last);
    ASSERT_EQ(full.data.size(), 1u);
    ASSERT_FALSE(all_packets.empty());
    const std::vector<ChunkSpan> chunks = TopLevelChunks(bytes);

    // Every length up to 4 KB, then around every packet's start and end.
    std::set<int64_t> lengths;
    for (int64_t n = 0; n <= std::min<int64_t>(size, 4096); ++n) lengths.insert(n);
    for (const PacketSnapshot& p : all_packets) {
        // For a packet from 5000 to 5112 the cuts are 4999, 5000, 5001, 5012, 5111 and 5112:
        // around its start, right after its header, and around its end. The set drops repeats, as
        // one packet's end is often the next one's start.
        for (const int64_t n : {p.offset - 1, p.offset, p.offset + 1, p.offset + 12, p.end - 1, p.end}) {
            if (n >= 0 && n <= size) lengths.insert(n);
        }
    }
    lengths.insert(size - 1);
    lengths.insert(size);

    for (const int64_t n : lengths) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        Model cut(std::span<const uint8_t>(bytes.data(), static_cast<std::size_t>(n)));
        const Expected e = ExpectedFor(chunks, n);
        ASSERT_EQ(cut.status(), e.status);
        if (n == 0) continue;  // the byte source refused the file: the object is only destroyed
        rmvb::CRealMediaFile& f = cut.file();
        const Snapshot s = Take(f);

        EXPECT_EQ(s.file_version, e.file_header ? full.file_version : 0u);
        EXPECT_EQ(s.header_count, e.file_header ? full.header_count : 0u);
        // Without a complete PROP chunk all its values must still be zero; a partly read chunk
        // must not show in the model.
        EXPECT_EQ(s.properties, e.properties ? full.properties : std::vector<uint32_t>(full.properties.size(), 0));
        EXPECT_EQ(s.content, e.content ? full.content : std::vector<std::string>(4));
        // The count is fatal because the std::equal below takes no end for its second range and
        // reads as many entries as the first one has.
        ASSERT_EQ(s.streams.size(), e.streams);
        EXPECT_TRUE(std::equal(s.streams.begin(), s.streams.end(), full.streams.begin()));
        ASSERT_EQ(s.data.size(), e.data);
        if (e.data == 1) {
            EXPECT_EQ(s.data[0], full.data[0]);
        }
        EXPECT_EQ(s.index, e.index ? full.index : decltype(full.index){});
        EXPECT_EQ(s.subentries, e.sub ? full.subentries : decltype(full.subentries){});
        for (std::size_t i = 0; i < s.probed.size(); ++i) {
            // For files from SampleFiles() probe_ready_at stays 0, so the data chunk alone
            // decides. For the writer's file the first slice must be complete as well.
            const bool ready = e.data == 1 && n >= whole.probe_ready_at;
            EXPECT_EQ(s.probed[i], ready ? full.probed[i] : std::make_pair(0u, 0u)) << "stream " << i;
        }

        // The codec records of what was kept read the same as in the whole file.
        for (std::size_t i = 0; i < f.streams.size(); ++i) {
            const rmvb::ByteArray& data = f.streams[i]->type_specific_data;
            const rmvb::ByteArray& whole_data = reference.file().streams[i]->type_specific_data;
            // Both readers run on every stream, whatever its type, so each also meets data that
            // was not meant for it. It must give the same answer for the prefix as for the whole
            // file.
            EXPECT_EQ(rmvb::ReadRealVideoFormat(data).subtype, rmvb::ReadRealVideoFormat(whole_data).subtype);
            const rmvb::RealAudioFormat a = rmvb::ReadRealAudioFormat(data);
            EXPECT_EQ(a.codec_fourcc, rmvb::ReadRealAudioFormat(whole_data).codec_fourcc);
            // The result is not compared; the call is here so that the sanitizers can watch its
            // reads.
            rmvb::ReadAacCodecData(data, a.codec_data_offset);
        }

        // The packets up to the cut are the whole file's packets, and reading stops at the cut.
        rmvb::Status last = rmvb::Status::kOk;
        const std::vector<PacketSnapshot> packets = WalkPackets(f, bytes, &last);
        // Counts the packets that lie wholly inside the prefix; one that ends exactly at the cut
        // is included. Packets are in file order, so the count can stop at the first that doesn't
        // fit.
        std::size_t complete = 0;
        if (e.data == 1) {
            while (complete < all_packets.size() && all_packets[complete].end <= n) ++complete;
        }
        ASSERT_EQ(packets.size(), complete);
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].offset, all_packets[i].offset);
            EXPECT_EQ(packets[i].length, all_packets[i].length);
            EXPECT_EQ(packets[i].stream, all_packets[i].stream);
            EXPECT_EQ(packets[i].timestamp, all_packets[i].timestamp);
            EXPECT_EQ(packets[i].flags, all_packets[i].flags);
        }
        // With a data chunk the walk ends only when a read fails. Without one nothing is read and
        // the status stays kOk.
        if (e.data == 1) {
            EXPECT_NE(last, rmvb::Status::kOk);
        }
        // Holds after the failed read too: a packet header that promises more bytes than exist
        // must not carry the position past the cut.
        EXPECT_LE(f.GetPos(), n);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Truncation, testing::ValuesIn(SweepCases()),
                         [](const testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
}  // namespace rmtest
