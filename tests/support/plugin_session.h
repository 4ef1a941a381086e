// Drives the plug-in through its C function table the way a host does, over bytes in
// memory or a file, and collects the delivered units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "host/file_io.h"

namespace rmtest {

struct Unit {
    uint32_t stream_kind = 0;
    uint32_t stream_number = 0;
    uint32_t fourcc = 0;
    int64_t time1 = 0;
    int64_t time2 = 0;
    uint32_t keyframe = 0;
    uint32_t data_size2 = 0;
    uint32_t reserved2 = 0;
    std::vector<uint8_t> bytes;
};

// The unit a filled packet record describes, with a copy of its bytes.
Unit UnitOf(const DemuxPacket& packet);

// The table of the plug-in linked into the test (rmcore), looked up as a host would.
const DemuxFunctionTable& PluginTable();
ProbeFileFn PluginProbe();

class PluginSession {
public:
    // Creates a demuxer over the source; the source must outlive the session.
    explicit PluginSession(rmhost::IoSource& source, uint32_t fourcc = 0x42564D52);
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    void* handle() const { return handle_; }
    uint32_t max_packet_size() const;
    // One ReadPacket call; false when it returned 0. For mode != 0, stream selects the stream.
    bool Next(Unit& unit, int32_t mode = 0, uint32_t stream = 0);
    // Reads until ReadPacket returns 0 (or limit units).
    std::vector<Unit> ReadAll(int32_t mode = 0, uint32_t stream = 0, size_t limit = SIZE_MAX);
    int64_t Seek(int64_t time, int32_t stream);
    // Codec initialisation bytes, or nullopt-like empty vector with ok=false when null.
    bool ExtraDataBytes(uint32_t stream, std::vector<uint8_t>& out);

private:
    void* handle_ = nullptr;
    std::vector<uint8_t> buffer_;
};

}  // namespace rmtest
