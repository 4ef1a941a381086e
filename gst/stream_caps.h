// What one described stream becomes on a source pad: its caps (the fields GStreamer's
// decoders take), and for RealAudio the reordering of its stored packets.
#ifndef RMVB_GST_STREAM_CAPS_H
#define RMVB_GST_STREAM_CAPS_H

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "abi/abi.h"
#include "gst/superblock_reorder.h"
#include "host/realvideo_time.h"

namespace rmvbgst {

struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct StreamPlan {
    CapsPtr caps;  // null: the stream gets no pad, for `refusal`
    std::string refusal;
    bool video = false;
    rmhost::RealVideoVersion realvideo = rmhost::RealVideoVersion::kOther;
    std::optional<SuperBlockReorder> reorder;
};

// `extra` is the stream's extra data from the plug-in (empty when it has none).
StreamPlan PlanStream(const StreamInfo& info, bool video, std::span<const uint8_t> extra);

// "RV40", "COOK": the plug-in's FourCC as text.
std::string FourCCText(uint32_t fourcc);

}  // namespace rmvbgst

#endif
