// The in-memory model of one RealMedia file, built by walking its header chunks once.
// It stays the byte source through which packets are read, seeks made and the index scanned.
#ifndef RMVB_RM_REALMEDIA_FILE_H
#define RMVB_RM_REALMEDIA_FILE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/byte_array.h"
#include "io/byte_source.h"

namespace rmvb {

inline constexpr std::string_view kRealVideoMime = "video/x-pn-realvideo";
inline constexpr std::string_view kRealAudioMime = "audio/x-pn-realaudio";

struct FileProperties {
    uint32_t max_bit_rate = 0;
    uint32_t avg_bit_rate = 0;
    uint32_t max_packet_size = 0;
    uint32_t avg_packet_size = 0;
    uint32_t num_packets = 0;
    uint32_t duration = 0;  // ms
    uint32_t preroll = 0;  // ms
    uint32_t index_offset = 0;
    uint32_t data_offset = 0;
    uint16_t num_streams = 0;
    uint16_t flags = 0;
};

struct StreamHeader {
    uint16_t stream_number = 0;
    uint32_t max_bit_rate = 0;
    uint32_t avg_bit_rate = 0;
    uint32_t max_packet_size = 0;
    uint32_t avg_packet_size = 0;
    uint32_t start_time = 0;  // ms
    uint32_t preroll = 0;  // ms
    uint32_t duration = 0;  // ms
    std::string stream_name;
    std::string mime_type;
    ByteArray type_specific_data;
    uint32_t probed_width = 0;
    uint32_t probed_height = 0;
};

struct DataChunk {
    int64_t position = 0;  // first packet header: chunk start + 18
    uint32_t packet_count = 0;
    // Kept for hosts that check a file against what it declares; reading past damage ends
    // at the declared size.
    uint32_t declared_size = 0;  // the chunk header's size, header included
    uint32_t next_data_header = 0;  // file position of the next DATA chunk, 0 for none
};

struct IndexEntry {
    uint32_t timestamp = 0;  // ms
    uint32_t offset = 0;
    uint32_t packet_number = 0;
};

struct SubEntry {
    std::string name;
    std::string data;
};

// How the header walk passes over runs of zero bytes (a preallocated or unfinished tail),
// which read as chunk headers of size 0, ten bytes each.
enum class HeaderWalk : uint8_t {
    kSkipZeroRuns,  // every zero header the window holds at once: same results and host calls
    kChunkByChunk,  // one header at a time
};

class CRealMediaFile : public CByteSource {
public:
    CRealMediaFile(const HostIo* io, Status& status, HeaderWalk walk = HeaderWalk::kSkipZeroRuns);

    Status ParseHeaderChunks();
    // Number of the first RealVideo stream, else of the first RealAudio stream, if any.
    std::optional<uint16_t> FindMainStream() const;
    // Reads the true picture size of RV30/RV40/RV41 streams from their first keyframe in the
    // packets at the current position; leaves the position where it found it.
    void ProbePictureSizes();

    uint32_t file_version = 0;
    uint32_t header_count = 0;
    std::string title;
    std::string author;
    std::string rights;
    std::string comment;
    FileProperties properties;
    std::vector<std::unique_ptr<StreamHeader>> streams;
    std::vector<DataChunk> data_chunks;
    std::vector<IndexEntry> index_entries;
    std::vector<SubEntry> subentries;

private:
    Status ReadFileHeader(uint32_t chunk_size);
    Status ReadProperties();
    Status ReadContent();
    Status ReadMediaProperties();
    Status ReadDataHeader(uint32_t chunk_size);
    Status ReadIndex();
    Status ReadSubBlock(uint32_t chunk_size);
    Status ReadString(std::string& out, uint32_t length);
    void SkipZeroHeaders();

    HeaderWalk walk_ = HeaderWalk::kSkipZeroRuns;

    mutable std::optional<uint16_t> main_stream_;
    mutable size_t main_stream_for_count_ = SIZE_MAX;

    // Bytes of packets the picture-size probes of this file may still read, all data
    // chunks and streams together. Every data chunk header starts a probe that scans
    // forward, so without a bound a small file of many chunks and streams costs
    // chunks x streams x packets reads. A real file finds its keyframes in the first
    // packets; a crafted one of 12-byte packets still costs 700 thousand reads.
    static constexpr int64_t kProbeBudget = int64_t{8} << 20;
    int64_t probe_budget_ = kProbeBudget;
};

}  // namespace rmvb

#endif
