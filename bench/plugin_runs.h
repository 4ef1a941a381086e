// The plug-in driven as a host drives it: loaded with dlopen, called through its
// descriptors and function table only.
#ifndef RMVB_BENCH_PLUGIN_RUNS_H
#define RMVB_BENCH_PLUGIN_RUNS_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "bench/host_io.h"
#include "host/plugin_loader.h"

namespace bench {

struct DemuxTally {
    uint64_t units = 0;
    uint64_t bytes = 0;
};

// What the probe said about a file.
struct Description {
    double duration = 0;  // seconds
    int32_t video_stream = -1;
    std::vector<uint32_t> streams;
};

class Plugin {
public:
    // The plug-in built with this benchmark.
    static std::string BuiltPath();
    static std::unique_ptr<Plugin> Load(const std::string& path, std::string* error);
    explicit Plugin(std::unique_ptr<rmhost::LoadedPlugin> loaded) : loaded_(std::move(loaded)) {}

    // Probe only; false when the plug-in does not take the file.
    bool Describe(const HostIo& io, Description& out) const;
    // Probe, create, ReadPacket in mode 0 until it returns 0, destroy.
    DemuxTally FullDemux(const HostIo& io) const;
    // FullDemux through log's recorder over io, so that log can replay its host calls.
    DemuxTally RecordFullDemux(const HostIo& io, CallLog& log) const;
    // Create (opening and describing the file), destroy. False when nothing was created.
    bool OpenDescribe(const HostIo& io) const;
    // Creates a demuxer (not timed), then times each SeekDemuxer to a target (ms) on the
    // stream followed by one ReadPacket in mode 0. Returns the seconds for all of them.
    double SeekAndRead(const HostIo& io, std::span<const uint32_t> targets_ms, int32_t stream, DemuxTally& tally) const;
    // Everything a host can see of a session, folded into units: the description, the
    // extra data, every unit of a full read in mode 0, the units of each stream in its
    // own mode after a seek to 0, and the units after seeks to a few times.
    void DigestSession(const HostIo& io, Digest& units, DemuxTally& tally) const;

private:
    const DemuxFunctionTable& table() const { return loaded_->table(); }

    std::unique_ptr<rmhost::LoadedPlugin> loaded_;
};

}  // namespace bench

#endif
