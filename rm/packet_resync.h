// Finding the next packet after damage inside a data chunk: the first position where a
// plausible packet header starts.
#ifndef RMVB_RM_PACKET_RESYNC_H
#define RMVB_RM_PACKET_RESYNC_H

#include <bitset>
#include <cstdint>
#include <memory>

namespace rmvb {

class CByteSource;
class CRealMediaFile;

// Searches forward, one byte at a time, for a packet that a damaged header hid. A position
// is plausible when its header has version 0 or 1, a length of at least 12, ends within the
// chunk and names a stream that a stream header of the file declares, and either the header
// after it passes the same four checks or it ends exactly at the chunk's end.
class PacketResync {
public:
    explicit PacketResync(const CRealMediaFile& file);

    // The first plausible position in [from, end), end being the chunk's byte end clipped to
    // the file; -1 when there is none (or a read fails). The byte source is left at the
    // position found, else at end. Bytes are read through the byte source in small pieces
    // that its window serves, into a buffer of fixed size: the work is linear in the bytes
    // passed over and no allocation grows with them.
    int64_t Find(CByteSource& source, int64_t from, int64_t end);

private:
    // The four checks of one header, whose 12 bytes are at h and which starts at `at`.
    bool HeaderFits(const uint8_t* h, int64_t at, int64_t end) const;
    // Makes the file's bytes [base_, upto) available, dropping those before keep_from when
    // the buffer would overflow. False when a read fails.
    bool Fill(CByteSource& source, int64_t keep_from, int64_t upto, int64_t end);
    const uint8_t* At(int64_t position) const { return bytes_.get() + (position - base_); }

    std::bitset<65536> declared_;
    std::unique_ptr<uint8_t[]> bytes_;
    int64_t base_ = 0;   // file position of bytes_[0]
    int64_t count_ = 0;  // bytes held from base_
};

}  // namespace rmvb

#endif
