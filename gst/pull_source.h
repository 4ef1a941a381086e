// The host's I/O callbacks over a GStreamer sink pad in pull mode: reads become
// gst_pad_pull_range calls on the upstream element, served through a read-ahead block.
#ifndef RMVB_GST_PULL_SOURCE_H
#define RMVB_GST_PULL_SOURCE_H

#include <gst/gst.h>

#include <cstdint>
#include <vector>

#include "abi/abi.h"

namespace rmvbgst {

class PullSource {
public:
    explicit PullSource(GstPad* sinkpad) : pad_(sinkpad) {}
    PullSource(const PullSource&) = delete;
    PullSource& operator=(const PullSource&) = delete;

    // The callback record; the source must outlive it.
    HostIo io();

    uint32_t Read(void* buffer, uint32_t count);
    int32_t Seek(int64_t position, int32_t origin);
    int64_t Size();

    // The last pull's result other than OK (FLUSHING during a seek, an upstream error);
    // GST_FLOW_OK while every pull succeeded. Cleared by ClearFlow.
    GstFlowReturn flow() const { return flow_; }
    void ClearFlow() { flow_ = GST_FLOW_OK; }
    // Forgets the read-ahead block (after a flush upstream may serve other bytes).
    void DropBlock() { block_.clear(); }

private:
    // The plug-in reads a 2 KiB window at a time: 64 KiB pulls serve it in few calls.
    static constexpr uint32_t kBlockSize = 64 << 10;

    bool FillBlock(int64_t offset);

    GstPad* pad_;
    int64_t position_ = 0;
    int64_t size_ = -1;  // queried once
    std::vector<uint8_t> block_;
    int64_t block_start_ = 0;
    GstFlowReturn flow_ = GST_FLOW_OK;
};

}  // namespace rmvbgst

#endif
