// Fuzz target: the input is a file, driven through everything a host does with it:
// probe, create, GetMaxPacketSize, GetExtraData for every described stream, ReadPacket in
// mode 0 until it returns 0, one stream alone, a few seeks each followed by reads, destroy.
// Besides the sanitizers' findings it aborts when a unit does not fit the host's buffer,
// when a packet's data pointer is moved, or when a host record is left alive.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "abi/abi.h"
#include "host/file_io.h"
#include "host/media_info.h"

namespace {

constexpr size_t kUnitBound = 20000;  // units per read-to-the-end phase
constexpr size_t kUnitsAfterSeek = 48;  // units read after each seek
// Bytes delivered per phase. A tiny packet may legitimately become a frame as large as
// the buffer the file asked for (zero-filled up to its slice offsets), so a unit count
// alone does not bound the work of one input.
constexpr uint64_t kByteBound = uint64_t{256} << 20;

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

struct Stream {
    uint32_t number;
    uint32_t kind;
};

std::vector<Stream> StreamsOf(const MediaFileInfo* info) {
    std::vector<Stream> streams;
    if (info == nullptr || info->program == nullptr) return streams;
    const ProgramInfo& program = *info->program;
    for (int32_t i = 0; i < program.stream_count_a; ++i) {
        streams.push_back({program.streams_a[i].stream_number, program.streams_a[i].kind});
    }
    for (int32_t i = 0; i < program.stream_count_b; ++i) {
        streams.push_back({program.streams_b[i].stream_number, program.streams_b[i].kind});
    }
    return streams;
}

uint64_t Fnv1a(std::span<const uint8_t> bytes) {
    uint64_t h = 0xCBF29CE484222325u;
    for (const uint8_t b : bytes) h = (h ^ b) * 0x100000001B3u;
    return h;
}

class Host {
public:
    Host(const DemuxFunctionTable& table, void* handle, uint32_t buffer_size)
        : table_(table), handle_(handle), size_(buffer_size) {
        // Exactly the size the demuxer asked for, so ASan sees any write past it.
        if (size_ > 0) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(size_);
    }

    // Reads up to limit units; returns how many came.
    size_t Read(int32_t mode, uint32_t stream, size_t limit) {
        size_t units = 0;
        uint64_t delivered = 0;
        while (units < limit && delivered < kByteBound) {
            DemuxPacket packet{};
            packet.stream_number = stream;
            packet.data = buffer_.get();
            if (table_.read_packet(handle_, &packet, mode) == 0) break;
            Require(packet.data == buffer_.get(), "ReadPacket moved the packet's data pointer");
            Require(packet.data_size <= size_, "unit larger than GetMaxPacketSize");
            if (mode != 0) Require(packet.stream_number == stream, "one-stream read gave another stream");
            checksum_ += packet.data_size > 0 ? packet.data[packet.data_size - 1] : 0;
            delivered += packet.data_size;
            ++units;
        }
        return units;
    }

private:
    const DemuxFunctionTable& table_;
    void* handle_;
    uint32_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t checksum_ = 0;
};

void ExerciseExtraData(const DemuxFunctionTable& table, void* handle, uint32_t stream) {
    ExtraData* extra = table.get_extra_data(handle, stream);
    if (extra == nullptr) return;
    Require(extra->size == 0 || extra->data != nullptr, "ExtraData with a size but no data");
    // Touch every byte so a short buffer shows.
    const auto* bytes = static_cast<const uint8_t*>(extra->data);
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < extra->size; ++i) sink = static_cast<uint8_t>(sink ^ bytes[i]);
    MFIFreeExtraData(extra);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const int32_t unknown_before = MFIUnknownPointerCount();
    const DemuxFunctionTable& table = GetDemuxInfoArray()[0].table;
    const ProbeFileFn probe = GetFileInfoSupport()[0].probe;
    rmhost::MemorySource source(bytes);

    MediaFileInfo* probed = probe(source.io());
    const std::vector<Stream> streams = StreamsOf(probed);
    const double duration_s = probed != nullptr ? probed->duration : 0.0;

    void* handle = table.create(source.io(), 0x42564D52 /* "RMVB" */, 0, 0);
    Require(handle != nullptr, "CreateDemuxer returned null");
    const uint32_t max_size = table.get_max_packet_size(handle);
    Require(max_size <= 0x4000000, "GetMaxPacketSize above the 64 MiB cap");
    Host host(table, handle, max_size);

    for (const Stream& s : streams) ExerciseExtraData(table, handle, s.number);
    ExerciseExtraData(table, handle, 0xFFFFu);

    host.Read(0, 0, kUnitBound);
    const uint32_t one = streams.empty() ? 0 : streams[streams.size() / 2].number;
    table.seek(handle, 0, 0, -1);
    host.Read(1, one, kUnitBound);

    const uint64_t h = Fnv1a(bytes);
    const auto duration = static_cast<int64_t>(duration_s * 1e7);
    const int64_t targets[] = {
        duration / 2,
        duration > 0 ? static_cast<int64_t>(h % static_cast<uint64_t>(duration + duration / 8 + 1)) : 1,
        duration + 10000000,
        0,
        -1,
        INT64_MAX,
    };
    int32_t i = 0;
    for (const int64_t target : targets) {
        const int32_t stream = (i++ % 2 == 0) ? -1 : static_cast<int32_t>(one);
        table.seek(handle, target, 0, stream);
        host.Read(i % 3 == 0 ? 1 : 0, one, kUnitsAfterSeek);
    }
    table.destroy(handle);

    // A demuxer for a FourCC it does not know has no description and reads nothing.
    void* foreign = table.create(source.io(), 0, 0, 0);
    Require(foreign != nullptr, "CreateDemuxer returned null");
    Require(table.get_max_packet_size(foreign) == 0, "unknown FourCC gave a packet size");
    DemuxPacket packet{};
    Require(table.read_packet(foreign, &packet, 0) == 0, "unknown FourCC delivered a packet");
    Require(table.get_extra_data(foreign, 0) == nullptr, "unknown FourCC gave extra data");
    table.destroy(foreign);

    if (probed != nullptr) MFIRelease(probed);
    Require(MFILiveRecordCount() == 0, "host records left alive");
    Require(MFIUnknownPointerCount() == unknown_before, "host library got a foreign pointer");
    return 0;
}
