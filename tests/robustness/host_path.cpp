/*
 * Drives the plug-in's function table through one complete session and collects what each step
 * returned, so tests can compare results afterwards. RunHostPath probes the source, then builds a
 * GuardedHost that owns the demuxer handle and one reusable packet buffer. Reads and seeks share
 * that handle, so each continues from where the previous call left the position. The buffer ends
 * at an inaccessible page, which turns a write past its end into an immediate fault.
 */
#include "tests/robustness/host_path.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "host/media_info.h"

namespace rmrobust {

GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, since protection works per page. With 4096-byte pages, size 5000
    // gives rounded 8192, a mapping of 12288 and data at base + 3192. Size 0 leaves only the guard
    // page, so data then points at inaccessible memory.
    const size_t rounded = (size + page - 1) / page * page;
    map_size_ = rounded + page;
    map_ = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<uint8_t*>(map_);
    if (mprotect(base + rounded, page, PROT_NONE) != 0) {
        // The destructor does not run when a constructor throws, so the mapping is released here.
        munmap(map_, map_size_);
        throw std::bad_alloc();
    }
    data_ = base + rounded - size;
}

GuardedBuffer::~GuardedBuffer() { munmap(map_, map_size_); }

std::vector<StreamSummary> StreamsOf(const MediaFileInfo* info) {
    std::vector<StreamSummary> streams;
    if (info == nullptr || info->program == nullptr) return streams;
    const ProgramInfo& program = *info->program;
    for (int32_t i = 0; i < program.stream_count_a; ++i) {
        const StreamInfo& s = program.streams_a[i];
        streams.push_back({s.kind, s.stream_number, s.fourcc});
    }
    for (int32_t i = 0; i < program.stream_count_b; ++i) {
        const StreamInfo& s = program.streams_b[i];
        streams.push_back({s.kind, s.stream_number, s.fourcc});
    }
    return streams;
}

GuardedHost::GuardedHost(rmhost::IoSource& source, uint32_t fourcc)
    : handle_(rmtest::PluginTable().create(source.io(), fourcc, 0, 0)),
      max_packet_size_(rmtest::PluginTable().get_max_packet_size(handle_)),
      buffer_(max_packet_size_) {}

GuardedHost::~GuardedHost() { rmtest::PluginTable().destroy(handle_); }

const MediaFileInfo* GuardedHost::description() const {
    return handle_ == nullptr ? nullptr : static_cast<const rmvb::RMVBDemuxer*>(handle_)->media_info();
}

bool GuardedHost::Next(rmtest::Unit& unit, int32_t mode, uint32_t stream) {
    DemuxPacket packet{};
    packet.stream_number = stream;
    packet.data = buffer_.data();
    if (rmtest::PluginTable().read_packet(handle_, &packet, mode) == 0) return false;
    EXPECT_EQ(packet.data, buffer_.data()) << "ReadPacket moved the packet's data pointer";
    EXPECT_LE(packet.data_size, buffer_.size()) << "a unit larger than GetMaxPacketSize";
    // EXPECT failures do not stop the function, so this check ends the read before a unit is built
    // from a pointer or size outside the buffer.
    if (packet.data != buffer_.data() || packet.data_size > buffer_.size()) return false;
    unit = rmtest::UnitOf(packet);
    return true;
}

std::vector<rmtest::Unit> GuardedHost::ReadAll(int32_t mode, uint32_t stream, size_t limit) {
    std::vector<rmtest::Unit> units;
    rmtest::Unit unit;
    while (units.size() < limit && Next(unit, mode, stream)) units.push_back(unit);
    return units;
}

int64_t GuardedHost::Seek(int64_t time, int32_t stream) { return rmtest::PluginTable().seek(handle_, time, 0, stream); }

std::optional<std::vector<uint8_t>> GuardedHost::ExtraBytes(uint32_t stream) {
    ExtraData* extra = rmtest::PluginTable().get_extra_data(handle_, stream);
    // No record gives nullopt, while a record with null data gives an empty vector, so callers can
    // tell them apart.
    if (extra == nullptr) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (extra->data != nullptr) {
        const auto* data = static_cast<const uint8_t*>(extra->data);
        bytes.assign(data, data + extra->size);
    }
    MFIFreeExtraData(extra);
    return bytes;
}

PathOutcome RunHostPath(rmhost::IoSource& source, const std::function<void(Phase)>& on_phase_end) {
    const auto end = [&](Phase phase) {
        if (on_phase_end) on_phase_end(phase);
    };
    PathOutcome out;
    MediaFileInfo* probed = rmtest::PluginProbe()(source.io());
    out.probed = probed != nullptr;
    out.probe_streams = StreamsOf(probed);
    if (probed != nullptr) MFIRelease(probed);
    end(Phase::Probe);
    {
        GuardedHost host(source);
        out.max_packet_size = host.max_packet_size();
        out.streams = StreamsOf(host.description());
        const double seconds = host.description() != nullptr ? host.description()->duration : 0.0;
        // Seconds become 100 ns units: 3 s is 30000000, so the first seek below targets 15000000.
        // Without a description the duration is 0.
        const auto duration = static_cast<int64_t>(seconds * 1e7);
        end(Phase::Create);

        for (const StreamSummary& s : out.streams) out.extra.push_back(host.ExtraBytes(s.number));
        end(Phase::ExtraData);

        out.all = host.ReadAll();
        end(Phase::ReadAll);

        const uint32_t one = out.streams.empty() ? 0 : out.streams.front().number;
        // ReadAll has moved the position forward, so rewind before reading one stream from the
        // start.
        host.Seek(0, -1);
        out.one = host.ReadAll(1, one);
        end(Phase::ReadOne);

        const std::pair<int64_t, int32_t> seeks[] = {
            {duration / 2, -1}, {duration / 3, static_cast<int32_t>(one)}, {0, -1}, {duration + 10000000, -1}};
        for (const auto& [time, stream] : seeks) {
            out.seek_results.push_back(host.Seek(time, stream));
            out.after_seek.push_back(host.ReadAll(0, 0, 16));
        }
        end(Phase::Seeks);
    }
    // The inner scope has closed, so the demuxer and its buffer are already gone when this phase
    // is reported.
    end(Phase::Destroy);
    return out;
}

}  // namespace rmrobust
