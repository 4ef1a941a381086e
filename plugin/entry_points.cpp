// The plug-in's C boundary: the two exports, the demuxer function table and the probe.
// Each operation checks its handle and forwards; no exception leaves through here.
#include <memory>
#include <new>

#include "abi/abi.h"
#include "demux/demuxer.h"
#include "plugin/descriptors.h"
#include "rm/fourcc.h"

namespace {

using rmvb::RMVBDemuxer;

RMVBDemuxer* AsDemuxer(void* handle) { return static_cast<RMVBDemuxer*>(handle); }

// The file-information descriptor of the given FourCC, or null when the plug-in has none.
const FileInfoSupportRecord* SelectedDescriptor(uint32_t fourcc) {
    for (const FileInfoSupportRecord* r = rmvb::FileInfoSupportArray(); r->fourcc != 0; ++r) {
        if (r->fourcc == fourcc) return r;
    }
    return nullptr;
}

// A demuxer that could not be opened (an unknown FourCC, a file it cannot read, out of
// memory) is returned unopened: it delivers nothing. Null only when there is no memory
// for the object itself.
std::unique_ptr<RMVBDemuxer> CreateOpened(const HostIo& io, uint32_t fourcc) {
    std::unique_ptr<RMVBDemuxer> demuxer;
    try {
        demuxer = std::make_unique<RMVBDemuxer>();
    } catch (...) {
        return nullptr;
    }
    const FileInfoSupportRecord* selected = SelectedDescriptor(fourcc);
    if (selected == nullptr) return demuxer;
    try {
        // Whether or not it opened, the demuxer goes to the host; Open keeps nothing of an
        // attempt that runs out of memory.
        static_cast<void>(demuxer->Open(selected->fourcc, selected->name, io));
    } catch (...) {
    }
    return demuxer;
}

void* CreateDemuxer(HostIo io, uint32_t fourcc, uint32_t /*tag*/, uint32_t /*extra*/) {
    return CreateOpened(io, fourcc).release();
}

uint32_t GetMaxPacketSize(void* handle) {
    if (handle == nullptr) return 0;
    return AsDemuxer(handle)->GetMaxPacketSize();
}

int32_t ReadPacket(void* handle, DemuxPacket* packet, int32_t mode) {
    if (handle == nullptr) return 0;
    try {
        return AsDemuxer(handle)->ReadPacket(packet, mode) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int64_t SeekDemuxer(void* handle, int64_t time, uint32_t /*ignored*/, int32_t stream) {
    if (handle == nullptr) return 0;
    try {
        return AsDemuxer(handle)->SeekToTime(time, stream);
    } catch (...) {
        return 0;
    }
}

void DestroyDemuxer(void* handle) {
    if (handle == nullptr) return;
    std::unique_ptr<RMVBDemuxer> owned(AsDemuxer(handle));
}

ExtraData* GetExtraData(void* handle, uint32_t stream) {
    if (handle == nullptr) return nullptr;
    try {
        return AsDemuxer(handle)->GetExtraData(stream);
    } catch (...) {
        return nullptr;
    }
}

constexpr DemuxFunctionTable kTable = {&CreateDemuxer, &GetMaxPacketSize, &ReadPacket,
                                       &SeekDemuxer,   &DestroyDemuxer,   &GetExtraData};

}  // namespace

extern "C" MediaFileInfo* ProbeFile(HostIo io) {
    if (io.check(io.opaque) == 0) return nullptr;
    const std::unique_ptr<RMVBDemuxer> demuxer = CreateOpened(io, rmvb::FourCC("RMVB"));
    if (!demuxer || demuxer->media_info() == nullptr) return nullptr;
    return MFIClone(const_cast<MediaFileInfo*>(demuxer->media_info()));
}

namespace rmvb {

const DemuxInfoRecord* DemuxInfoArray() {
    static const DemuxInfoRecord records[2] = {[] {
                                                   DemuxInfoRecord r{};
                                                   const char16_t name[] = u"RMVB File Demuxer";
                                                   for (size_t i = 0; name[i] != 0; ++i) r.name[i] = name[i];
                                                   r.fourcc = FourCC("RMVB");
                                                   r.flags = 15;
                                                   r.table = kTable;
                                                   return r;
                                               }(),
                                               DemuxInfoRecord{}};
    return records;
}

}  // namespace rmvb

extern "C" {
__attribute__((visibility("default"))) const FileInfoSupportRecord* GetFileInfoSupport(void) {
    return rmvb::FileInfoSupportArray();
}
__attribute__((visibility("default"))) const DemuxInfoRecord* GetDemuxInfoArray(void) { return rmvb::DemuxInfoArray(); }
}
