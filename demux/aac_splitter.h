// AAC: a media packet holds several access units behind a table of their sizes; each goes
// to the host as a unit of its own.
#ifndef RMVB_DEMUX_AAC_SPLITTER_H
#define RMVB_DEMUX_AAC_SPLITTER_H

#include <cstdint>

#include "abi/abi.h"
#include "demux/unit_queue.h"

namespace rmvb {

// Queues the access units of the payload in packet (its time, flags and size as read) in the
// stream's queue, each with the time of its place in the packet; false when there are none.
// extra_data_size is that of the stream's AudioSpecificConfig.
bool SplitAacPacket(const DemuxPacket& packet, const StreamInfo& info, uint32_t extra_data_size, StreamQueue& queue);

// The two-byte AudioSpecificConfig of AAC LC at the sample rate's frequency index; returns
// its size.
int32_t BuildAacConfig(int32_t sample_rate, uint32_t channels, uint8_t* out);

}  // namespace rmvb

#endif
