// Binary interface shared by the plug-in and its hosts: the descriptor records, the
// demuxer function table, the host's I/O callbacks and the records owned by the host's
// media-information library. Every record is a plain struct; the offsets a host relies
// on are pinned below for both pointer widths.
#ifndef RMVB_ABI_ABI_H
#define RMVB_ABI_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Host I/O callbacks -------------------------------------------------------------

typedef uint32_t (*HostReadFn)(void* opaque, void* buffer, uint32_t count);
// The position is a signed 64-bit value while a read count is 32 bits, so one read asks for less
// than 4 GiB but a seek can address bytes beyond that limit.
typedef int32_t (*HostSeekFn)(void* opaque, int64_t position, int32_t origin);
typedef int64_t (*HostSizeFn)(void* opaque);
typedef int32_t (*HostCheckFn)(void* opaque);

// Passed by value to the probe and create functions, so the whole record is part of their calling
// convention. It is eight pointer-sized slots wide, and the unused ones must stay: with 8-byte
// pointers, size is slot 4 at offset 32 and check is slot 6 at offset 48. Dropping unused3 would
// make a host's size callback land in the wrong slot.
typedef struct HostIo {
    void* opaque;
    HostReadFn read;
    HostSeekFn seek;
    void* unused3;
    HostSizeFn size;
    void* unused5;
    HostCheckFn check;
    void* unused7;
} HostIo;

// ---- Host media-information records ------------------------------------------------

typedef struct StreamInfo {
    // Holds one of the kStreamKind values declared further down: 2 for video, 3 for audio.
    uint32_t kind;
    uint32_t stream_number;
    uint32_t fourcc;
    uint32_t reserved_0c;
    // Names in these records are arrays of 16-bit units, so sizes in bytes are twice the array
    // length: 64 units take 0x80 bytes and put name2 at 0x90. wchar_t would not do here, because
    // its width differs between platforms.
    uint16_t name[64];
    uint16_t name2[128];
    double duration;
    uint32_t bit_rate;
    // Takes the four bytes between bit_rate, which ends at 0x19C, and width at 0x1A0.
    uint32_t reserved_19c;
    uint32_t width;
    uint32_t height;
    double frame_rate;
    int32_t frame_count;
    uint32_t declared_width;
    uint32_t declared_height;
    // Twelve bytes from 0x1BC up to sample_rate at 0x1C8. Resizing this gap would shift the audio
    // fields after it.
    uint8_t reserved_1bc[12];
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t bits_per_sample;
    int32_t bytes_per_second;
    double audio_duration;
    // Runs from 0x1E0, where audio_duration ends, to frame_size at 0x1F8.
    uint8_t reserved_1e0[24];
    uint32_t frame_size;
    // Rounds the record up to 512 bytes, the distance between neighbours in an array of streams.
    uint8_t reserved_1fc[4];
} StreamInfo;

typedef struct ProgramInfo {
    uint8_t reserved_00[8];
    double duration;
    uint32_t reserved_10;
    int32_t stream_count_a;
    int32_t stream_count_b;
    // First field whose offset depends on the pointer width. stream_count_b ends at 0x1C, which
    // suits a 4-byte pointer; an 8-byte one needs four bytes of padding and starts at 0x20.
    StreamInfo* streams_a;
    StreamInfo* streams_b;
} ProgramInfo;

typedef struct MediaFileInfo {
    uint32_t fourcc;
    uint16_t name[64];
    // The odd length matters: 130 units are 0x104 bytes, which carry the record from 0x84 to
    // exactly 0x188, an 8-byte boundary for duration.
    uint16_t name2[130];
    double duration;
    uint8_t reserved_190[8];
    ProgramInfo* program;
} MediaFileInfo;

typedef struct ExtraData {
    void* data;
    // The padding shrinks as the pointer grows, 28 bytes after a 4-byte pointer and 24 after an
    // 8-byte one, so size stays at 0x20 for both widths.
    uint8_t reserved[0x20 - sizeof(void*)];
    uint32_t size;
} ExtraData;

// ---- Packet record --------------------------------------------------------------------

typedef struct DemuxPacket {
    uint32_t stream_kind;
    uint32_t stream_number;
    uint32_t fourcc;
    // Fills 0x0C to 0x10 explicitly, so the 64-bit times that follow are aligned without padding
    // chosen by the compiler.
    uint32_t reserved1;
    int64_t time1;
    int64_t time2;
    // Starts at 0x20 for both widths, but the fields after it move with the pointer's size:
    // data_size is at 0x24 or at 0x28.
    uint8_t* data;
    uint32_t data_size;
    uint32_t reserved2;
    uint32_t data_size2;
    uint32_t keyframe;
    // Ends at 56 with 4-byte pointers. With 8-byte pointers it ends at 60, and the compiler pads
    // the record to 64 to keep the alignment of its widest members.
    uint32_t reserved3;
} DemuxPacket;

// ---- Descriptors and the demuxer function table -------------------------------------

typedef MediaFileInfo* (*ProbeFileFn)(HostIo io);
// The returned pointer is the opaque handle that the other five functions of the table take as
// their first argument.
typedef void* (*CreateDemuxerFn)(HostIo io, uint32_t fourcc, uint32_t tag, uint32_t extra);
typedef uint32_t (*GetMaxPacketSizeFn)(void* demuxer);
typedef int32_t (*ReadPacketFn)(void* demuxer, DemuxPacket* packet, int32_t mode);
typedef int64_t (*SeekDemuxerFn)(void* demuxer, int64_t time, uint32_t ignored, int32_t stream);
typedef void (*DestroyDemuxerFn)(void* demuxer);
typedef ExtraData* (*GetExtraDataFn)(void* demuxer, uint32_t stream);

// The two text arrays and two 32-bit fields add up to 520 bytes, a multiple of 8, so probe follows
// without padding for both widths and the record is 524 or 528 bytes long.
typedef struct FileInfoSupportRecord {
    uint16_t name[128];
    uint32_t fourcc;
    uint16_t extensions[128];
    uint32_t flags;
    ProbeFileFn probe;
} FileInfoSupportRecord;

// A host finds these functions by position, so the order of the members is part of the interface
// and a new one can't be inserted between them.
typedef struct DemuxFunctionTable {
    CreateDemuxerFn create;
    GetMaxPacketSizeFn get_max_packet_size;
    ReadPacketFn read_packet;
    SeekDemuxerFn seek;
    DestroyDemuxerFn destroy;
    GetExtraDataFn get_extra_data;
} DemuxFunctionTable;

typedef struct DemuxInfoRecord {
    uint16_t name[128];
    uint32_t fourcc;
    uint32_t flags;
    // Embedded, not pointed to: six pointers after 264 bytes give a record of 288 bytes with
    // 4-byte pointers and 312 with 8-byte ones.
    DemuxFunctionTable table;
} DemuxInfoRecord;

// ---- The plug-in's two exports ------------------------------------------------------

const FileInfoSupportRecord* GetFileInfoSupport(void);
const DemuxInfoRecord* GetDemuxInfoArray(void);

// These match the signatures of the two exports, for a host that looks them up by name at run time
// and must cast the address it gets.
typedef const FileInfoSupportRecord* (*GetFileInfoSupportFn)(void);
typedef const DemuxInfoRecord* (*GetDemuxInfoArrayFn)(void);

// ---- Operations the host's media-information library provides ------------------------

MediaFileInfo* MFICreate(void);
int32_t MFIAddProgram(MediaFileInfo* info, int32_t a, int32_t b);
StreamInfo* MFIAddStream(ProgramInfo* program, int32_t kind, int32_t stream_number, int32_t zero);
int32_t MFIEraseStream(ProgramInfo* program, int32_t kind, int32_t stream_number);
void MFIRelease(MediaFileInfo* info);
MediaFileInfo* MFIClone(MediaFileInfo* info);
ExtraData* MallocExtraData(void);
void* VxMalloc(uint32_t size);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
namespace rmvb_abi {
constexpr uint32_t kStreamKindVideo = 2;
constexpr uint32_t kStreamKindAudio = 3;
// Must equal sizeof(StreamInfo), which is checked below.
constexpr size_t kStreamInfoStride = 512;
}  // namespace rmvb_abi
#endif

// ---- Layout checks ----------------------------------------------------------------------

#ifndef __cplusplus
#include <assert.h>  // static_assert in C11
#endif

// Fields without pointers sit at the same place for both widths.
static_assert(offsetof(StreamInfo, kind) == 0x000, "layout");
static_assert(offsetof(StreamInfo, stream_number) == 0x004, "layout");
static_assert(offsetof(StreamInfo, fourcc) == 0x008, "layout");
static_assert(offsetof(StreamInfo, name) == 0x010, "layout");
static_assert(offsetof(StreamInfo, name2) == 0x090, "layout");
static_assert(offsetof(StreamInfo, duration) == 0x190, "layout");
static_assert(offsetof(StreamInfo, bit_rate) == 0x198, "layout");
static_assert(offsetof(StreamInfo, width) == 0x1A0, "layout");
static_assert(offsetof(StreamInfo, height) == 0x1A4, "layout");
static_assert(offsetof(StreamInfo, frame_rate) == 0x1A8, "layout");
static_assert(offsetof(StreamInfo, frame_count) == 0x1B0, "layout");
static_assert(offsetof(StreamInfo, declared_width) == 0x1B4, "layout");
static_assert(offsetof(StreamInfo, declared_height) == 0x1B8, "layout");
static_assert(offsetof(StreamInfo, sample_rate) == 0x1C8, "layout");
static_assert(offsetof(StreamInfo, channels) == 0x1CC, "layout");
static_assert(offsetof(StreamInfo, bits_per_sample) == 0x1D0, "layout");
static_assert(offsetof(StreamInfo, bytes_per_second) == 0x1D4, "layout");
static_assert(offsetof(StreamInfo, audio_duration) == 0x1D8, "layout");
static_assert(offsetof(StreamInfo, frame_size) == 0x1F8, "layout");
// The total matters as much as the offsets: a host that steps from one stream to the next by 512
// bytes would misread the second stream if the record grew.
static_assert(sizeof(StreamInfo) == 512, "layout");

static_assert(offsetof(MediaFileInfo, fourcc) == 0x000, "layout");
static_assert(offsetof(MediaFileInfo, name) == 0x004, "layout");
static_assert(offsetof(MediaFileInfo, name2) == 0x084, "layout");
static_assert(offsetof(MediaFileInfo, duration) == 0x188, "layout");
static_assert(offsetof(MediaFileInfo, program) == 0x198, "layout");

static_assert(offsetof(ProgramInfo, duration) == 0x08, "layout");
static_assert(offsetof(ProgramInfo, stream_count_a) == 0x14, "layout");
// The checks of this record that hold for both widths stop here; its two pointers are checked per
// width below.
static_assert(offsetof(ProgramInfo, stream_count_b) == 0x18, "layout");

static_assert(offsetof(FileInfoSupportRecord, name) == 0, "layout");
static_assert(offsetof(FileInfoSupportRecord, fourcc) == 256, "layout");
static_assert(offsetof(FileInfoSupportRecord, extensions) == 260, "layout");
static_assert(offsetof(FileInfoSupportRecord, flags) == 516, "layout");
static_assert(offsetof(FileInfoSupportRecord, probe) == 520, "layout");
static_assert(offsetof(DemuxInfoRecord, name) == 0, "layout");
static_assert(offsetof(DemuxInfoRecord, fourcc) == 256, "layout");
static_assert(offsetof(DemuxInfoRecord, flags) == 260, "layout");
static_assert(offsetof(DemuxInfoRecord, table) == 264, "layout");

static_assert(offsetof(ExtraData, data) == 0x00, "layout");
// Proves that the width-dependent padding in ExtraData cancels the pointer's size.
static_assert(offsetof(ExtraData, size) == 0x20, "layout");

static_assert(offsetof(DemuxPacket, stream_kind) == 0x00, "layout");
static_assert(offsetof(DemuxPacket, stream_number) == 0x04, "layout");
static_assert(offsetof(DemuxPacket, fourcc) == 0x08, "layout");
static_assert(offsetof(DemuxPacket, reserved1) == 0x0C, "layout");
static_assert(offsetof(DemuxPacket, time1) == 0x10, "layout");
static_assert(offsetof(DemuxPacket, time2) == 0x18, "layout");
static_assert(offsetof(DemuxPacket, data) == 0x20, "layout");

#if UINTPTR_MAX == 0xFFFFFFFFu
// 32-bit hosts: the layout with 4-byte pointers.
static_assert(sizeof(HostIo) == 32, "layout");
// Offsets here are slot number times 4: size is slot 4, so 16.
static_assert(offsetof(HostIo, read) == 4, "layout");
static_assert(offsetof(HostIo, seek) == 8, "layout");
static_assert(offsetof(HostIo, size) == 16, "layout");
static_assert(offsetof(HostIo, check) == 24, "layout");
static_assert(sizeof(FileInfoSupportRecord) == 524, "layout");
static_assert(sizeof(DemuxInfoRecord) == 288, "layout");
static_assert(offsetof(ProgramInfo, streams_a) == 0x1C, "layout");
static_assert(offsetof(ProgramInfo, streams_b) == 0x20, "layout");
static_assert(offsetof(DemuxPacket, data_size) == 0x24, "layout");
static_assert(offsetof(DemuxPacket, reserved2) == 0x28, "layout");
static_assert(offsetof(DemuxPacket, data_size2) == 0x2C, "layout");
static_assert(offsetof(DemuxPacket, keyframe) == 0x30, "layout");
static_assert(offsetof(DemuxPacket, reserved3) == 0x34, "layout");
static_assert(sizeof(DemuxPacket) == 56, "layout");
#else
// 64-bit hosts: the same fields in the same order, 8-byte pointers, natural alignment.
static_assert(sizeof(HostIo) == 64, "layout");
static_assert(offsetof(HostIo, read) == 8, "layout");
static_assert(offsetof(HostIo, seek) == 16, "layout");
static_assert(offsetof(HostIo, size) == 32, "layout");
static_assert(offsetof(HostIo, check) == 48, "layout");
static_assert(sizeof(FileInfoSupportRecord) == 528, "layout");
// 264 bytes of fixed fields plus six 8-byte pointers.
static_assert(sizeof(DemuxInfoRecord) == 312, "layout");
static_assert(offsetof(ProgramInfo, streams_a) == 0x20, "layout");
static_assert(offsetof(ProgramInfo, streams_b) == 0x28, "layout");
static_assert(offsetof(DemuxPacket, data_size) == 0x28, "layout");
static_assert(offsetof(DemuxPacket, reserved2) == 0x2C, "layout");
static_assert(offsetof(DemuxPacket, data_size2) == 0x30, "layout");
static_assert(offsetof(DemuxPacket, keyframe) == 0x34, "layout");
static_assert(offsetof(DemuxPacket, reserved3) == 0x38, "layout");
static_assert(sizeof(DemuxPacket) == 64, "layout");
#endif

#endif  // RMVB_ABI_ABI_H
