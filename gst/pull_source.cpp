/*
 * Serves the demuxer's read, seek and size callbacks from a pull-mode pad. The thunks turn the
 * opaque pointer back into the PullSource; Seek only moves a position, and Read copies from the
 * held block, calling FillBlock whenever the position lies outside it. A failed pull ends the read
 * with the bytes placed so far and leaves its result in flow_.
 */
#include "gst/pull_source.h"

#include <algorithm>
#include <cstring>

namespace rmvbgst {

namespace {

uint32_t ReadThunk(void* opaque, void* buffer, uint32_t count) {
    return static_cast<PullSource*>(opaque)->Read(buffer, count);
}
int32_t SeekThunk(void* opaque, int64_t position, int32_t origin) {
    return static_cast<PullSource*>(opaque)->Seek(position, origin);
}
int64_t SizeThunk(void* opaque) { return static_cast<PullSource*>(opaque)->Size(); }
int32_t CheckThunk(void*) { return 1; }

}  // namespace

HostIo PullSource::io() {
    HostIo io{};
    io.opaque = this;
    io.read = ReadThunk;
    io.seek = SeekThunk;
    io.size = SizeThunk;
    io.check = CheckThunk;
    return io;
}

// An unanswered or negative length is cached as 0 too; Seek then accepts only position 0 and
// FillBlock does not pull.
int64_t PullSource::Size() {
    if (size_ < 0) {
        gint64 length = 0;
        size_ = gst_pad_peer_query_duration(pad_, GST_FORMAT_BYTES, &length) && length >= 0 ? length : 0;
    }
    return size_;
}

int32_t PullSource::Seek(int64_t position, int32_t origin) {
    if (origin != 0 || position < 0 || position > Size()) return -1;
    position_ = position;
    return 0;
}

bool PullSource::FillBlock(int64_t offset) {
    const int64_t left = Size() - offset;
    if (left <= 0) return false;
    // The last block is cut to what is left: with 100000 bytes and offset 65536 the pull asks for
    // 34464.
    const auto length = static_cast<guint>(std::min<int64_t>(left, kBlockSize));
    GstBuffer* buffer = nullptr;
    const GstFlowReturn result = gst_pad_pull_range(pad_, static_cast<guint64>(offset), length, &buffer);
    if (result != GST_FLOW_OK) {
        flow_ = result;
        block_.clear();
        return false;
    }
    block_.resize(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, block_.data(), block_.size());
    gst_buffer_unref(buffer);
    block_start_ = offset;
    return !block_.empty();
}

uint32_t PullSource::Read(void* buffer, uint32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t placed = 0;
    while (placed < count) {
        const bool held = !block_.empty() && position_ >= block_start_ &&
                          position_ < block_start_ + static_cast<int64_t>(block_.size());
        // A new block starts at the read position itself, not at a multiple of kBlockSize.
        if (!held && !FillBlock(position_)) break;
        const auto at = static_cast<size_t>(position_ - block_start_);
        const size_t piece = std::min<size_t>(block_.size() - at, count - placed);
        std::memcpy(out + placed, block_.data() + at, piece);
        placed += static_cast<uint32_t>(piece);
        position_ += static_cast<int64_t>(piece);
    }
    return placed;
}

}  // namespace rmvbgst
