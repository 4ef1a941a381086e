// The pictures of a contact sheet: keyframes of one video stream spread evenly over the
// file's duration, found by seeking through the plug-in and decoded with libavcodec.
#ifndef RMDEMUX_SHEET_TILES_H
#define RMDEMUX_SHEET_TILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "tools/rmdemux/unit_source.h"

namespace rmdemux {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct SheetTile {
    int64_t time = 0;  // the keyframe's, 100 ns
    FramePtr picture;  // as decoded; null when the keyframe could not be decoded
    std::string problem;  // why not, for a null picture
};

// Whether libavcodec has a decoder for the stream's FourCC (RealVideo 1 to 4).
bool CanDecode(const StreamEntry& video);

// The times (100 ns) of up to `count` keyframes of `video`: the keyframe at or before each
// of `count` times evenly spread from the start to the end of `duration` seconds, each
// keyframe at most once, in time order. Found by seeking; nothing is decoded.
std::vector<int64_t> PickKeyframes(UnitSource& source, const StreamEntry& video, double duration, uint32_t count);

// The keyframe of `video` at `time`, reached by seeking, decoded on its own.
SheetTile DecodeKeyframeAt(UnitSource& source, const StreamEntry& video, int64_t time);

}  // namespace rmdemux

#endif
