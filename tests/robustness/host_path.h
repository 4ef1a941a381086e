// The whole host path over one source, the way a host drives the plug-in: probe, create,
// GetMaxPacketSize, GetExtraData for every described stream, ReadPacket in mode 0 until it
// returns 0, one stream alone, a few seeks each followed by reads, destroy. Every packet
// buffer is exactly GetMaxPacketSize bytes long and ends at an inaccessible page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "abi/abi.h"
#include "host/file_io.h"
#include "tests/support/plugin_session.h"

namespace rmrobust {

// size bytes that end exactly where an inaccessible page begins.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void* map_ = nullptr;
    size_t map_size_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

struct StreamSummary {
    uint32_t kind = 0;
    uint32_t number = 0;
    uint32_t fourcc = 0;
    bool operator==(const StreamSummary&) const = default;
};

// Video streams first, then the others, in the order of the records.
std::vector<StreamSummary> StreamsOf(const MediaFileInfo* info);

// A demuxer created through the function table, reading into a guarded buffer.
class GuardedHost {
public:
    explicit GuardedHost(rmhost::IoSource& source, uint32_t fourcc = 0x42564D52 /* "RMVB" */);
    ~GuardedHost();
    GuardedHost(const GuardedHost&) = delete;
    GuardedHost& operator=(const GuardedHost&) = delete;

    void* handle() const { return handle_; }
    uint32_t max_packet_size() const { return max_packet_size_; }
    // The demuxer's own description (null when its open failed).
    const MediaFileInfo* description() const;

    bool Next(rmtest::Unit& unit, int32_t mode = 0, uint32_t stream = 0);
    std::vector<rmtest::Unit> ReadAll(int32_t mode = 0, uint32_t stream = 0, size_t limit = 1000000);
    int64_t Seek(int64_t time, int32_t stream);
    std::optional<std::vector<uint8_t>> ExtraBytes(uint32_t stream);

private:
    void* handle_ = nullptr;
    uint32_t max_packet_size_ = 0;
    GuardedBuffer buffer_;
};

enum class Phase { Probe, Create, ExtraData, ReadAll, ReadOne, Seeks, Destroy };

struct PathOutcome {
    bool probed = false;
    std::vector<StreamSummary> probe_streams;
    std::vector<StreamSummary> streams;  // the demuxer's description
    uint32_t max_packet_size = 0;
    std::vector<std::optional<std::vector<uint8_t>>> extra;  // per described stream
    std::vector<rmtest::Unit> all;  // mode 0 from the start
    std::vector<rmtest::Unit> one;  // mode 1 for the first described stream, from the start
    std::vector<int64_t> seek_results;
    std::vector<std::vector<rmtest::Unit>> after_seek;
};

// Runs the whole path; on_phase_end is told when each phase is over. Leaves no host record.
PathOutcome RunHostPath(rmhost::IoSource& source, const std::function<void(Phase)>& on_phase_end = {});

}  // namespace rmrobust
