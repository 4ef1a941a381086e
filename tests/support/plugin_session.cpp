/*
 * Creates one demuxer handle per session through the function table of the first entry in the
 * plug-in's info array. One packet buffer is reused for reads, and each delivered packet is copied
 * into a Unit, so earlier units survive later reads.
 */
#include "tests/support/plugin_session.h"

#include <cstring>

#include "host/media_info.h"

namespace rmtest {

Unit UnitOf(const DemuxPacket& packet) {
    Unit unit;
    unit.stream_kind = packet.stream_kind;
    unit.stream_number = packet.stream_number;
    unit.fourcc = packet.fourcc;
    unit.time1 = packet.time1;
    unit.time2 = packet.time2;
    unit.keyframe = packet.keyframe;
    unit.data_size2 = packet.data_size2;
    unit.reserved2 = packet.reserved2;
    unit.bytes.assign(packet.data, packet.data + packet.data_size);
    return unit;
}

const DemuxFunctionTable& PluginTable() { return GetDemuxInfoArray()[0].table; }

ProbeFileFn PluginProbe() { return GetFileInfoSupport()[0].probe; }

PluginSession::PluginSession(rmhost::IoSource& source, uint32_t fourcc) {
    handle_ = PluginTable().create(source.io(), fourcc, 0, 0);
    // The size query needs the handle, so the buffer can only be sized after creation.
    buffer_.resize(max_packet_size());
}

PluginSession::~PluginSession() { PluginTable().destroy(handle_); }

uint32_t PluginSession::max_packet_size() const { return PluginTable().get_max_packet_size(handle_); }

bool PluginSession::Next(Unit& unit, int32_t mode, uint32_t stream) {
    DemuxPacket packet{};
    packet.stream_number = stream;
    packet.data = buffer_.data();
    // On a 0 result the caller's unit keeps its previous contents.
    if (PluginTable().read_packet(handle_, &packet, mode) == 0) return false;
    unit = UnitOf(packet);
    return true;
}

std::vector<Unit> PluginSession::ReadAll(int32_t mode, uint32_t stream, size_t limit) {
    std::vector<Unit> units;
    // The limit is tested before Next, so reaching it does not consume a further packet.
    Unit unit;
    while (units.size() < limit && Next(unit, mode, stream)) units.push_back(unit);
    return units;
}

int64_t PluginSession::Seek(int64_t time, int32_t stream) { return PluginTable().seek(handle_, time, 0, stream); }

bool PluginSession::ExtraDataBytes(uint32_t stream, std::vector<uint8_t>& out) {
    ExtraData* extra = PluginTable().get_extra_data(handle_, stream);
    if (extra == nullptr) return false;
    const auto* data = static_cast<const uint8_t*>(extra->data);
    out.assign(data, data + extra->size);
    // The record is released only after its bytes are copied, because data points into it.
    MFIFreeExtraData(extra);
    return true;
}

}  // namespace rmtest
