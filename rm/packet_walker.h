// The one walk over the packets of the data chunks, in file order: the chunks' packet counts
// and byte ends, the read-to-end rule, the damage tests, the search past damage and the end
// of a damaged chunk. Delivery, the index scan, seeking, the picture probe and the tool's
// reports are its clients.
//
// A client implements PacketReader over whatever holds the file's bytes:
//
//   class MyReader : public rmvb::PacketReader {
//   public:
//       bool ReadAt(int64_t position, uint8_t* out, int64_t count) override;  // all or false
//       int64_t Length() const override;  // the file's size in bytes
//   };
//
// The walker asks for packet headers (12 bytes at a packet's start), for the 12 bytes where
// a packet's length leads (read once: they are the next packet's header), and, in a chunk
// where it met damage, for the stretch it passes over, in pieces of at least 512 bytes
// ascending within a window of 128 KiB. It never asks for a payload: a client that wants
// one reads it itself, from packet().start + kPacketHeaderSize. A reader needs no buffer
// of its own.
//
//   PacketWalker walker(file, reader);
//   for (;;) {
//       const WalkStep step = walker.Next();
//       if (step == WalkStep::kEnd || step == WalkStep::kReadFailed) break;
//       if (step == WalkStep::kChunkEnd) continue;
//       ...read the payload when wanted...
//       if (!walker.Keep()) continue;  // the packet's length leads into damage: dropped
//       ...use walker.packet()...
//   }
#ifndef RMVB_RM_PACKET_WALKER_H
#define RMVB_RM_PACKET_WALKER_H

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rm/media_packet.h"

namespace rmvb {

class CByteSource;
class CRealMediaFile;
struct DataChunk;

// The bytes of the file at a position, as small as the host's I/O.
class PacketReader {
public:
    virtual ~PacketReader() = default;
    // Reads exactly `count` bytes at `position` into `out`; false when they could not all be
    // read (what was read may have been written).
    [[nodiscard]] virtual bool ReadAt(int64_t position, uint8_t* out, int64_t count) = 0;
    virtual int64_t Length() const = 0;
};

// The plug-in's reader: reads through the byte source's window, leaving the byte source after
// the bytes read, with the host calls the byte source makes for them.
class ByteSourceReader final : public PacketReader {
public:
    explicit ByteSourceReader(CByteSource& source) : source_(source) {}
    bool ReadAt(int64_t position, uint8_t* out, int64_t count) override;
    int64_t Length() const override;

private:
    CByteSource& source_;
};

// Where a chunk's packets end in bytes: its declared size, clipped to the file. A size that
// does not reach past the chunk's own header (as writers that stream leave it) gives the
// file's end.
int64_t ChunkByteEnd(const DataChunk& chunk, int64_t file_length);

// Whether the chunks' packet counts are ignored and packets read until a header fails: one
// data chunk that declares no packets, as writers that stream leave it.
bool ReadsToEnd(std::span<const DataChunk> chunks);

// What the walk knows of one data chunk.
struct ChunkWalk {
    // The declared packet counts of the chunks before it, as a wrapping 32-bit sum: the
    // number of the chunk's first packet in an index, whatever was dropped before it.
    uint32_t packets_before = 0;
    // Damage was met in it: its packets end at its byte end as well as at its count.
    bool damaged = false;
};

// A packet the walk reached.
struct WalkedPacket {
    MediaPacketHeader header;  // payload unused
    int64_t start = 0;  // its header's first byte
    size_t chunk = 0;  // index into the file's data chunks
    uint32_t number = 0;  // in its chunk, counting the packets kept before it
};

enum class WalkStep : uint8_t {
    kPacket,  // packet() holds the next packet's header; Keep() says whether it is kept
    kChunkEnd,  // the chunk's packets ended; the next step reads the next chunk
    kEnd,  // no data chunk is left
    kReadFailed,  // a header could not be read (the host's read failed or the file ended):
                  // the walk stays there (SkipChunk goes on)
};

// What the walk passed over, for reports.
struct WalkDamage {
    enum class Kind : uint8_t {
        kBadHeader,  // no sound packet header at `at` (version, a length under 12, past the file)
        kLengthIntoDamage,  // the packet at `at` is whole but its length leads into damage
    };
    Kind kind = Kind::kBadHeader;
    size_t chunk = 0;
    int64_t at = 0;
    // The header read at `at`: for kBadHeader as far as it was read (version failures leave
    // it at its defaults).
    MediaPacketHeader header;
    // Where the walk goes on: the next plausible packet; none when the chunk's packets end
    // with the damage (at the chunk's byte end).
    std::optional<int64_t> resumed_at;
};

class WalkObserver {
public:
    virtual ~WalkObserver() = default;
    virtual void OnDamage(const WalkDamage& damage) = 0;
};

class PacketWalker {
public:
    // Over the file model's data chunks and declared streams (both must outlive the walker,
    // and so must the reader), standing at the first packet of the first chunk.
    PacketWalker(const CRealMediaFile& file, PacketReader& reader);
    // Over some of the file's data chunks only, numbered from the first of them.
    PacketWalker(const CRealMediaFile& file, PacketReader& reader, std::span<const DataChunk> chunks);
    ~PacketWalker();
    PacketWalker(const PacketWalker&) = delete;
    PacketWalker& operator=(const PacketWalker&) = delete;

    void set_observer(WalkObserver* observer) { observer_ = observer; }
    // Reads every chunk as one that declares no packets: until a header fails, whatever the
    // counts say (the picture probe looks past them).
    void IgnoreCounts() { reads_to_end_ = true; }

    // The next packet header, searching past damage. A packet left without Keep() is
    // judged first, as Keep() would judge it.
    WalkStep Next();
    // Whether the packet of the last kPacket step is kept: false when its length leads into
    // damage (the bytes where it points are zero, or no plausible header), in which case the
    // walk goes on at the next plausible packet behind its start. Decided from the file's
    // bytes alone: the walker reads what it needs. The last packet a chunk's count declares
    // is kept.
    bool Keep();
    const WalkedPacket& packet() const { return packet_; }

    // Places the walk at `position`, the packet `number` (counted as WalkedPacket counts)
    // of chunk `chunk`; a chunk index past the last ends the walk.
    void MoveTo(size_t chunk, int64_t position, uint32_t number);
    // To the first packet of the chunk after the current one.
    void SkipChunk();
    // To the first packet of the first chunk.
    void Rewind() { MoveTo(0, FirstPacketOf(0), 0); }

    size_t chunk() const { return chunk_; }
    // Where the next header is read.
    int64_t position() const { return next_; }
    // Bytes the searches past damage have passed over so far.
    uint64_t searched() const { return searched_; }
    bool reads_to_end() const { return reads_to_end_; }
    const std::vector<ChunkWalk>& chunks() const { return chunks_; }
    // Whether the kept packets so far are all the current chunk's count declares.
    bool ChunkCountReached() const;

private:
    class Window;
    struct Header;

    int64_t FirstPacketOf(size_t chunk) const;
    int64_t ChunkEnd() const;
    bool IsLastCounted() const;
    // The 12 header bytes at `at`: a remembered look-ahead, the window of a damaged chunk, or
    // a read. `count` receives how many could be had (12, else 2 with the version alone, 0).
    const uint8_t* HeaderBytes(int64_t at, int64_t& count);
    bool ChunkStartsAt(int64_t at);
    bool HeaderFits(const uint8_t* h, int64_t at, int64_t end) const;
    // The first plausible packet in [from, end), passing over the bytes in the window.
    std::optional<int64_t> Find(int64_t from, int64_t end);
    std::optional<int64_t> Search(int64_t from, int64_t end);
    bool LengthLeadsIntoDamage(int64_t after, int64_t end);
    void MarkDamaged();
    void Report(WalkDamage::Kind kind, int64_t at, const MediaPacketHeader& header, std::optional<int64_t> resumed);

    std::span<const DataChunk> data_chunks_;
    PacketReader& reader_;
    int64_t length_;
    bool reads_to_end_;
    std::bitset<65536> declared_;
    std::vector<ChunkWalk> chunks_;
    std::unique_ptr<Window> window_;
    WalkObserver* observer_ = nullptr;

    size_t chunk_ = 0;
    int64_t next_ = 0;  // where the next header starts
    uint32_t kept_ = 0;  // packets kept in the current chunk
    bool pending_ = false;  // packet_ awaits its Keep()
    bool ended_ = false;  // Keep() found nothing plausible behind a dropped packet
    uint64_t searched_ = 0;
    bool moving_on_ = false;  // the chunk's end was reported: Next() goes to the next chunk
    WalkedPacket packet_;
    // The 12 bytes read where the last packet's length led, which the next header read takes.
    int64_t ahead_at_ = -1;
    uint8_t ahead_[kPacketHeaderSize] = {};
    uint8_t scratch_[kPacketHeaderSize] = {};
};

}  // namespace rmvb

#endif
