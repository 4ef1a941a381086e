// Fuzz target: the bare RealAudio reader. The input is the file. A header it accepts must
// lie within the file and give units that do too, with times that never go back, and a
// seek to any unit's time must land on or before it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "host/file_io.h"
#include "io/results.h"
#include "ra/bare_audio_file.h"

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

// Units looked at in one input: the first ones and the last ones.
constexpr int64_t kUnitsChecked = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rmhost::MemorySource memory(std::span<const uint8_t>(data, size));
    const HostIo io = memory.io();
    rmvb::Status status = rmvb::Status::kOk;
    rmvb::CByteSource source(&io, status);
    if (rmvb::IsError(status)) return 0;
    rmvb::BareAudioFile file;
    if (rmvb::ReadBareAudioFile(source, file) != nullptr) return 0;

    const auto length = static_cast<int64_t>(size);
    Require(file.data_offset == static_cast<int64_t>(file.header.size()), "the data follows the header");
    Require(file.data_offset <= length, "the header lies within the file");
    Require(std::memcmp(file.header.data(), data, file.header.size()) == 0, "the header is the file's start");
    Require(file.data_size >= 0 && file.data_offset + file.data_size <= length, "the data lies within the file");
    Require(file.header.size() <= static_cast<size_t>(rmvb::kMaxBareAudioHeader), "the header is bounded");
    const int64_t units = file.unit_count();
    Require(units == 0 || file.UnitOffset(units - 1) + file.frame_size <= file.data_offset + file.data_size,
            "every unit lies within the data");
    int64_t last_time = -1;
    for (int64_t unit = 0; unit < units; ++unit) {
        if (unit == kUnitsChecked / 2 && units > kUnitsChecked) unit = units - kUnitsChecked / 2;
        const int64_t time = file.UnitTime(unit);
        Require(time >= 0 && time >= last_time, "unit times never go back");
        last_time = time;
        const int64_t found = file.UnitAtOrBefore(time);
        Require(found >= 0 && found <= unit && found % file.sub_packet_h == 0,
                "a seek lands on a super-block at or before");
        Require(file.UnitTime(found) <= time, "a seek lands at or before the time asked");
    }
    Require(file.duration() >= 0, "the duration is not negative");
    return 0;
}
