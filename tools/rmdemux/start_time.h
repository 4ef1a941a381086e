// The start time the plug-in subtracts from every unit time it hands out. The binary
// interface does not carry it, so it is measured here again, with the container library,
// as the plug-in measures it when it opens the file.
#ifndef RMDEMUX_START_TIME_H
#define RMDEMUX_START_TIME_H

#include <cstdint>

namespace rmvb {
class CRealMediaFile;
}

namespace rmdemux {

// In ms: 0 for a file whose header walk found index entries; otherwise the smallest packet
// time over all packets of all data chunks, when the largest is greater, else 0. The packet
// headers are read as the plug-in reads them, passing over damage in the same way.
uint32_t DemuxStartTimeMs(rmvb::CRealMediaFile& file);

}  // namespace rmdemux

#endif
