// Finding the next packet after damage inside a data chunk: the first position where a
// plausible packet header starts.
#ifndef RMVB_RM_PACKET_RESYNC_H
#define RMVB_RM_PACKET_RESYNC_H

#include <bitset>
#include <cstdint>
#include <memory>

#include "io/results.h"
#include "rm/packet_walker.h"

namespace rmvb {

class CByteSource;
class CRealMediaFile;
struct DataChunk;
struct MediaPacketHeader;

// What a reader does after a packet header that read badly.
struct ResyncResult {
    enum Kind : uint8_t {
        kNotDamage,  // reading ends here as it always did (or the header is used as read)
        kResumed,  // damage passed over: the next plausible packet starts at `position`
        kNothingFound,  // damage with no plausible packet behind it before the chunk's end
    };
    Kind kind = kNotDamage;
    int64_t position = -1;
};

// A packet header read by a reader that passes over damage.
struct HeaderAt {
    enum Kind : uint8_t {
        kRead,  // the header at `start` is read; the byte source stands after it
        kFailed,  // the read failed as it always could: the reader ends as before
        kChunkEnded,  // damage with nothing plausible behind it: the chunk's packets end
    };
    Kind kind = kFailed;
    int64_t start = -1;
};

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

    // After the packet header at `at` was read with `result` into `header`: damage is a
    // version other than 0 or 1 (Status::kFormatError), a length under 12 or a packet running past
    // the end of the file (`past_file`), inside the chunk
    // (before `end`) and not where another chunk begins; it is searched past from at + 1.
    // Anything else is no damage and leaves the byte source as the read left it, without a
    // host call while the window holds the header's first bytes.
    ResyncResult AfterBadHeader(CByteSource& source, int64_t at, Status result, const MediaPacketHeader& header,
                                int64_t end, bool past_file = false);

    // Reads the packet header at the byte source's position as ReadMediaPacketHeader does and,
    // where it shows damage, reads the first plausible header behind it instead. A packet
    // that claims to run past the end of the file is damage too, unless the chunk's count
    // says it is its last (`last`: a file cut short). `damaged` is set when damage was met.
    HeaderAt ReadHeader(CRealMediaFile& file, MediaPacketHeader& header, int64_t end, bool last, bool& damaged);

    // With the byte source standing right after a packet that was read: whether what the
    // window holds of the header behind it shows the packet's own length to be wrong. It
    // does when those bytes are all zero (the packet runs into a zeroed region), and when
    // their version is other than 0 or 1 unless they start a chunk or are a header damaged
    // in its version only (its length leading to a plausible packet, which only this last
    // check reads, with the position restored). Nothing is
    // judged without the 12 bytes in the window, so an intact file costs no host call.
    bool LengthIsSuspect(CByteSource& source, int64_t end);

private:
    // The four checks of one header, whose 12 bytes are at h and which starts at `at`.
    bool HeaderFits(const uint8_t* h, int64_t at, int64_t end) const;
    // Makes the file's bytes [base_, upto) available, dropping those before keep_from when
    // the buffer would overflow. False when a read fails.
    bool Fill(CByteSource& source, int64_t keep_from, int64_t upto, int64_t end);
    const uint8_t* At(int64_t position) const { return bytes_.get() + (position - base_); }

    std::bitset<65536> declared_;
    std::unique_ptr<uint8_t[]> bytes_;
    int64_t base_ = 0;  // file position of bytes_[0]
    int64_t count_ = 0;  // bytes held from base_
};

}  // namespace rmvb

#endif
