/*
 * Runs a loaded plug-in through probe, create, seek and read calls, and reduces what comes back to
 * tallies, a time or a digest. A typical run probes the file, releases the returned description,
 * then opens a Session and reads packets until the plug-in returns 0. The Session owns the demuxer
 * handle and one packet buffer that every read reuses, so a packet's data must be used before the
 * next read. Creation can fail, so each run checks the handle before it seeks or reads.
 */
#include "bench/plugin_runs.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/media_info.h"

namespace bench {
namespace {

constexpr uint32_t kRmvb = rmhost::kRmvbFourcc;

// A demuxer handle and the host's packet buffer for it.
class Session {
public:
    // When create returns null, the size stays 0 and no buffer exists, so callers must test
    // handle() before anything else.
    Session(const DemuxFunctionTable& table, const HostIo& io) : table_(table) {
        handle_ = table_.create(io, kRmvb, 0, 0);
        if (handle_ != nullptr) {
            size_ = table_.get_max_packet_size(handle_);
            // From malloc, not operator new: the host's buffer is not the plug-in's heap. Not
            // zeroed, so only the bytes the plug-in writes become resident.
            buffer_.reset(static_cast<uint8_t*>(std::malloc(size_ == 0 ? 1 : size_)));
        }
    }
    // A copy would destroy the same handle a second time.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // The destructor body runs before the members go, so the demuxer is destroyed while its packet
    // buffer still exists.
    ~Session() {
        if (handle_ != nullptr) table_.destroy(handle_);
    }

    void* handle() const { return handle_; }
    uint32_t buffer_size() const { return size_; }
    const uint8_t* buffer() const { return buffer_.get(); }

    // The packet is cleared first, so no field of the previous unit can leak into this one. False
    // means the plug-in returned 0 and the packet holds no unit.
    bool Read(DemuxPacket& packet, int32_t mode, uint32_t stream = 0) {
        packet = DemuxPacket{};
        packet.stream_number = stream;
        packet.data = buffer_.get();
        return table_.read_packet(handle_, &packet, mode) != 0;
    }

private:
    // Held by reference: the Plugin that owns the table must outlive the session, which holds
    // because sessions are locals of its methods.
    const DemuxFunctionTable& table_;
    void* handle_ = nullptr;
    uint32_t size_ = 0;
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> buffer_;
};

// Adds the fields one at a time rather than the whole struct, which keeps the buffer's address,
// different from run to run, out of the digest.
void AddUnit(Digest& digest, const DemuxPacket& p) {
    for (const uint64_t word :
         {uint64_t{p.stream_kind}, uint64_t{p.stream_number}, uint64_t{p.fourcc}, uint64_t{p.reserved1},
          static_cast<uint64_t>(p.time1), static_cast<uint64_t>(p.time2), uint64_t{p.data_size}, uint64_t{p.reserved2},
          uint64_t{p.data_size2}, uint64_t{p.keyframe}, uint64_t{p.reserved3}}) {
        digest.Add(word);
    }
    digest.AddBytes(p.data, p.data_size);
}

void AddStreamInfo(Digest& digest, const StreamInfo& s) {
    digest.AddBytes(reinterpret_cast<const uint8_t*>(&s), sizeof(StreamInfo));
}

}  // namespace

std::string Plugin::BuiltPath() { return RMVB_BENCH_PLUGIN_PATH; }

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string* error) {
    auto loaded = rmhost::LoadedPlugin::Load(path, error);
    if (!loaded) return nullptr;
    return std::make_unique<Plugin>(std::move(loaded));
}

// Everything needed is copied out before MFIRelease, since the program and its stream arrays are
// reached through info. When the probe refuses the file, out is left untouched.
bool Plugin::Describe(const HostIo& io, Description& out) const {
    MediaFileInfo* info = loaded_->probe()(io);
    if (info == nullptr) return false;
    out = Description{};
    out.duration = info->duration;
    const ProgramInfo* program = info->program;
    if (program != nullptr) {
        for (int32_t i = 0; i < program->stream_count_a; ++i) {
            const uint32_t number = program->streams_a[i].stream_number;
            // Keeps the first entry of streams_a: numbers 3 and 5 give video_stream 3, while
            // streams lists both.
            if (out.video_stream < 0) out.video_stream = static_cast<int32_t>(number);
            out.streams.push_back(number);
        }
        for (int32_t i = 0; i < program->stream_count_b; ++i)
            out.streams.push_back(program->streams_b[i].stream_number);
    }
    MFIRelease(info);
    return true;
}

DemuxTally Plugin::FullDemux(const HostIo& io) const {
    DemuxTally tally;
    // The description is dropped at once, but the probe's host reads and allocations still count
    // in whatever the caller measures.
    if (MediaFileInfo* info = loaded_->probe()(io); info != nullptr) MFIRelease(info);
    Session session(table(), io);
    if (session.handle() == nullptr) return tally;
    DemuxPacket packet{};
    while (session.Read(packet, 0)) {
        ++tally.units;
        tally.bytes += packet.data_size;
    }
    return tally;
}

DemuxTally Plugin::RecordFullDemux(const HostIo& io, CallLog& log) const {
    // Probe and session go through the same recorder, so the log holds the calls of both in order.
    const HostIo recorder = log.Recorder(io);
    DemuxTally tally;
    if (MediaFileInfo* info = loaded_->probe()(recorder); info != nullptr) MFIRelease(info);
    Session session(table(), recorder);
    if (session.handle() == nullptr) return tally;
    // The buffer exists only once the session is created, and the log must know it before the
    // first read.
    log.SetPacketBuffer(session.buffer(), session.buffer_size());
    DemuxPacket packet{};
    while (session.Read(packet, 0)) {
        ++tally.units;
        tally.bytes += packet.data_size;
    }
    return tally;
}

bool Plugin::OpenDescribe(const HostIo& io) const {
    // Calls the table directly because no packet is read, which spares the buffer a Session would
    // allocate.
    void* handle = table().create(io, kRmvb, 0, 0);
    if (handle == nullptr) return false;
    table().destroy(handle);
    return true;
}

// Adds to tally without clearing it. A target that yields no unit adds nothing there, but its time
// still counts.
double Plugin::SeekAndRead(const HostIo& io, std::span<const uint32_t> targets_ms, int32_t stream,
                           DemuxTally& tally) const {
    Session session(table(), io);
    if (session.handle() == nullptr) return 0;
    DemuxPacket packet{};
    const auto start = std::chrono::steady_clock::now();
    for (const uint32_t ms : targets_ms) {
        // Milliseconds become 100 ns units: 1500 ms is 15,000,000. Widening comes first because
        // 500,000 ms already gives 5,000,000,000, beyond 32 bits.
        table().seek(session.handle(), int64_t{ms} * 10000, 0, stream);
        if (session.Read(packet, 0)) {
            ++tally.units;
            tally.bytes += packet.data_size;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each early outcome adds its own word, 0 for a refused probe, 1 for a failed create and 2 for
// absent extra data, so they leave different traces. All reads share one session, so the order of
// the passes is part of the result.
void Plugin::DigestSession(const HostIo& io, Digest& units, DemuxTally& tally) const {
    MediaFileInfo* info = loaded_->probe()(io);
    if (info == nullptr) {
        units.Add(0);
        return;
    }
    std::vector<uint32_t> streams;
    // Leaves out the trailing program pointer, whose value can differ between runs.
    units.AddBytes(reinterpret_cast<const uint8_t*>(info), sizeof(MediaFileInfo) - sizeof(ProgramInfo*));
    if (const ProgramInfo* program = info->program; program != nullptr) {
        units.Add(static_cast<uint32_t>(program->stream_count_a));
        units.Add(static_cast<uint32_t>(program->stream_count_b));
        for (int32_t i = 0; i < program->stream_count_a; ++i) {
            AddStreamInfo(units, program->streams_a[i]);
            streams.push_back(program->streams_a[i].stream_number);
        }
        for (int32_t i = 0; i < program->stream_count_b; ++i) {
            AddStreamInfo(units, program->streams_b[i]);
            streams.push_back(program->streams_b[i].stream_number);
        }
    }
    // Saved before the release because the seek targets at the end are fractions of it.
    const double duration = info->duration;
    MFIRelease(info);

    Session session(table(), io);
    if (session.handle() == nullptr) {
        units.Add(1);
        return;
    }
    units.Add(session.buffer_size());
    for (const uint32_t stream : streams) {
        ExtraData* extra = table().get_extra_data(session.handle(), stream);
        if (extra == nullptr) {
            units.Add(2);
            continue;
        }
        units.AddBytes(static_cast<const uint8_t*>(extra->data), extra->size);
        // The extra data belongs to this side once returned, and is freed after its bytes are
        // digested.
        MFIFreeExtraData(extra);
    }
    const auto read = [&](int32_t mode, uint32_t stream, uint64_t limit) {
        DemuxPacket packet{};
        uint64_t n = 0;
        // The limit is tested before the read, so no unit is taken from the demuxer and then left
        // out of the digest.
        while (n < limit && session.Read(packet, mode, stream)) {
            AddUnit(units, packet);
            ++tally.units;
            tally.bytes += packet.data_size;
            ++n;
        }
        // Closes each run with its length, so units cannot shift between neighbouring runs
        // unnoticed: 40 units add 0xE118.
        units.Add(0xE0F0 + n);
    };
    read(0, 0, UINT64_MAX);
    for (const uint32_t stream : streams) {
        units.Add(static_cast<uint64_t>(table().seek(session.handle(), 0, 0, static_cast<int32_t>(stream))));
        read(1, stream, UINT64_MAX);
    }
    // Seconds times 1e7 give 100 ns units: half of 60 s is 300,000,000. The fraction 2.0 aims past
    // the end. Each time is tried with stream -1 and with the first listed stream, or 0 when there
    // is none.
    for (const double fraction : {0.5, 0.1, 0.9, 0.33, 2.0}) {
        for (const int32_t stream : {-1, streams.empty() ? 0 : static_cast<int32_t>(streams.front())}) {
            const auto time = static_cast<int64_t>(duration * fraction * 1e7);
            units.Add(static_cast<uint64_t>(table().seek(session.handle(), time, 0, stream)));
            read(0, 0, 40);
        }
    }
}

}  // namespace bench
