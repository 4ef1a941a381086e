// Our stand-in for the host's media-information library. The eight operations the
// plug-in imports are declared in abi/abi.h; this header adds the host-side extras
// that only hosts and tests use: freeing what the host received, counting live records
// and injecting allocation failures.
#ifndef RMVB_HOST_MEDIA_INFO_H
#define RMVB_HOST_MEDIA_INFO_H

#include <stdint.h>

#include "abi/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Live MediaFileInfo records (with their program and streams) + ExtraData records +
// VxMalloc buffers.
int32_t MFILiveRecordCount(void);

// Calls that passed a pointer the library did not hand out or has already released
// (double release, unknown program, foreign buffer). Null pointers are not counted.
// Never reset; compare before and after.
int32_t MFIUnknownPointerCount(void);

// Frees an ExtraData record and the VxMalloc buffer in its `data` field, if any.
// The host owns every ExtraData it receives from the plug-in. Null is ignored.
void MFIFreeExtraData(ExtraData* extra);

// Frees a VxMalloc buffer. Null is ignored.
void VxFree(void* buffer);

// Stream arrays: while non-zero (the default, which the tests rely on to catch StreamInfo
// pointers kept across a later add or erase), every add and erase moves the array; at 0,
// adds grow it geometrically and move it only when it is full, as a host of many-stream
// files needs (rmdemux and the benchmarks set 0).
void MFISetMoveOnEveryChange(int32_t move);

// Fault injection: while non-zero, MFICreate (resp. MallocExtraData) returns null.
void MFISetFailCreate(int32_t fail);
void MFISetFailExtraData(int32_t fail);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // RMVB_HOST_MEDIA_INFO_H
