// rmvb_add_index IN OUT: writes IN with an INDX chunk for the keyframes of its first video
// stream. The chunk goes right before the DATA chunk (FFmpeg takes one there; after the
// packets it reads an index as damaged packets), with PROP's index and data offsets moved
// to match; the packets themselves are unchanged.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/host_io.h"
#include "bench/rm_scan.h"

namespace {

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(v >> shift));
}
void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: rmvb_add_index IN OUT\n";
        return 2;
    }
    std::string error;
    bench::Mapping input;
    if (!input.Open(argv[1], &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    const auto bytes = input.bytes();
    const auto layout = bench::ScanLayout(bytes);
    if (!layout || layout->video_stream < 0 || layout->prop_offset < 0 || layout->data_start < 0 || layout->has_index ||
        layout->data_starts != 1) {
        std::cerr << argv[1] << ": not a RealMedia file with a video stream, one DATA chunk and no index\n";
        return 1;
    }
    const auto count = static_cast<uint32_t>(layout->keyframes.size());
    const uint32_t chunk_size = 20 + 14 * count;
    if (bytes.size() + chunk_size > UINT32_MAX) {
        std::cerr << argv[1] << ": too large for 32-bit index offsets\n";
        return 1;
    }
    const auto data_at = static_cast<uint32_t>(layout->data_start);

    std::vector<uint8_t> chunk;
    for (const char c : {'I', 'N', 'D', 'X'}) chunk.push_back(static_cast<uint8_t>(c));
    PutBe32(chunk, chunk_size);
    PutBe16(chunk, 0);
    PutBe32(chunk, count);
    PutBe16(chunk, static_cast<uint16_t>(layout->video_stream));
    PutBe32(chunk, 0);
    for (const bench::KeyframeRecord& k : layout->keyframes) {
        PutBe16(chunk, 0);
        PutBe32(chunk, k.time_ms);
        PutBe32(chunk, k.offset + chunk_size);
        PutBe32(chunk, k.packet_number);
    }

    // PROP's index_offset and data_offset follow its chunk header and seven 32-bit fields.
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + data_at);
    std::vector<uint8_t> offsets;
    PutBe32(offsets, data_at);
    PutBe32(offsets, data_at + chunk_size);
    const auto field_at = static_cast<size_t>(layout->prop_offset) + 10 + 28;
    std::copy(offsets.begin(), offsets.end(), head.begin() + static_cast<std::ptrdiff_t>(field_at));

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    out.write(reinterpret_cast<const char*>(bytes.data() + data_at),
              static_cast<std::streamsize>(bytes.size() - data_at));
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    std::cout << argv[2] << ": " << count << " index records\n";
    return 0;
}
