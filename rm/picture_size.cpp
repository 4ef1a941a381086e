/*
 * Decodes picture dimensions from the bit fields of RealVideo frame headers and records them for
 * the streams of a file. The parsers work on a frame's bytes alone. ProbePictureSizes() walks
 * packets from the current file position, reads their payloads through the same byte source, and
 * passes the frame behind a keyframe's slice header to the parser for the stream's subtype. The
 * file position is shared with the header walk, so it is put back after each stream's walk; the
 * budget is a member, so what one call spends is gone for the next.
 */
#include "rm/picture_size.h"

#include "io/results.h"

#include "rm/codec_records.h"
#include "rm/fourcc.h"
#include "rm/media_packet.h"
#include "rm/packet_walker.h"
#include "rm/realmedia_file.h"
#include "rm/rv30_frame_size.h"
#include "rm/slice_header.h"

namespace rmvb {

namespace {

// Indexed by a 3-bit code; a 0 entry sends the parser on to further bits.
constexpr uint32_t kWidths[8] = {160, 176, 240, 320, 352, 640, 704, 0};
constexpr uint32_t kHeights[8] = {120, 132, 144, 240, 288, 480, 0, 0};
constexpr uint32_t kExtraHeights[4] = {180, 360, 576, 0};

// Most-significant-bit-first reader that refuses to go past its buffer.
class BitReader {
public:
    // The 64-bit product keeps size * 8 from wrapping at 512 MiB and above.
    BitReader(const uint8_t* data, uint32_t size, uint64_t bit) : data_(data), bits_(uint64_t{size} * 8), bit_(bit) {}

    std::optional<uint32_t> Take(uint32_t count) {
        // Checked before anything is read, so a refused Take() leaves the position unchanged.
        if (bit_ + count > bits_) return std::nullopt;
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i, ++bit_) {
            value = (value << 1) | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
        }
        return value;
    }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t bit_;
};

// A size coded as 8-bit steps of 4, ended by the first value other than 255.
std::optional<uint32_t> TakeExplicitSize(BitReader& bits) {
    uint32_t size = 0;
    for (;;) {
        const auto v = bits.Take(8);
        if (!v) return std::nullopt;
        // The bytes 255, 69 give 1020 + 276 = 1296; a lone 0 byte gives size 0.
        size += 4 * *v;
        if (*v != 255) return size;
    }
}

std::optional<PictureSize> ParseSizeFields(BitReader bits) {
    PictureSize out;
    const auto w = bits.Take(3);
    if (!w) return std::nullopt;
    out.width = kWidths[*w];
    if (out.width == 0) {
        const auto explicit_width = TakeExplicitSize(bits);
        if (!explicit_width) return std::nullopt;
        out.width = *explicit_width;
    }
    const auto k = bits.Take(3);
    if (!k) return std::nullopt;
    out.height = kHeights[*k];
    if (out.height == 0) {
        const auto b = bits.Take(1);
        if (!b) return std::nullopt;
        // Code 6 picks 180 or 360 by the extra bit; code 7 picks 576, or the 0 entry that means an
        // explicit height follows.
        out.height = kExtraHeights[2 * (*k & 1) + *b];
        if (out.height == 0) {
            const auto explicit_height = TakeExplicitSize(bits);
            if (!explicit_height) return std::nullopt;
            out.height = *explicit_height;
        }
    }
    return out;
}

}  // namespace

std::optional<PictureSize> ParseRv40PictureSize(const uint8_t* frame, uint32_t size) {
    return ParseSizeFields(BitReader(frame, size, 26));
}

std::optional<PictureSize> ParseRv41PictureSize(const uint8_t* frame, uint32_t size) {
    BitReader flags(frame, size, 9);
    const auto bit9 = flags.Take(1);
    if (!bit9) return std::nullopt;
    // With bit 9 clear the size fields start at bit 26, as in RV40; with it set, bit 14 decides
    // between 31 and 33.
    if (*bit9 == 0) return ParseSizeFields(BitReader(frame, size, 26));
    BitReader flag14(frame, size, 14);
    const auto bit14 = flag14.Take(1);
    if (!bit14) return std::nullopt;
    return ParseSizeFields(BitReader(frame, size, *bit14 == 0 ? 31 : 33));
}

namespace {

// RV30 frames name their size by an index into the codec data's table of sizes.
std::optional<PictureSize> FramePictureSize(const RealVideoFormat& format, const ByteArray& type_specific,
                                            const uint8_t* frame, uint32_t size) {
    if (format.subtype == FourCC("RV40")) return ParseRv40PictureSize(frame, size);
    if (format.subtype == FourCC("RV41")) return ParseRv41PictureSize(frame, size);
    // The probe lets just three subtypes through, so what remains here is RV30. The check below
    // also keeps the unsigned subtraction from wrapping.
    const uint32_t record = type_specific.count();
    if (record < kRealVideoCodecDataOffset) return std::nullopt;
    return ParseRv30PictureSize(frame, size, type_specific.data() + kRealVideoCodecDataOffset,
                                record - kRealVideoCodecDataOffset, {.width = format.width, .height = format.height});
}

}  // namespace

void CRealMediaFile::ProbePictureSizes() {
    constexpr uint32_t kRv30 = FourCC("RV30");
    constexpr uint32_t kRv40 = FourCC("RV40");
    constexpr uint32_t kRv41 = FourCC("RV41");
    if (data_chunks.empty()) return;
    ByteArray payload;
    ByteSourceReader reader(*this);
    // The packets from the chunk whose header was just read on, as delivery judges them,
    // past the chunk's count.
    std::optional<PacketWalker> walker;
    // Each stream looked at and each packet read is charged to the file's budget, so many
    // streams times many data chunks cannot turn the walk quadratic.
    constexpr int64_t kStreamVisitCost = 64;
    for (const auto& header : streams) {
        if (probe_budget_ <= 0) return;
        // Charged before the MIME test, so streams that are not video use up budget too.
        probe_budget_ -= kStreamVisitCost;
        const int64_t p = GetPos();
        if (header->mime_type != kRealVideoMime) {
            Seek(p);
            continue;
        }
        header->probed_width = 0;
        header->probed_height = 0;
        const RealVideoFormat format = ReadRealVideoFormat(header->type_specific_data);
        if (format.subtype != kRv30 && format.subtype != kRv40 && format.subtype != kRv41) continue;

        if (!walker) {
            // Covers just the newest data chunk, which is therefore chunk 0 to this walker. It is
            // built for the first stream that needs it and reused for the others.
            walker.emplace(*this, reader, std::span(data_chunks).last(1));
            walker->IgnoreCounts();
        }
        // The previous stream's walk left the walker further on; each stream starts again at the
        // first packet.
        walker->MoveTo(0, p, 0);
        while (probe_budget_ > 0) {
            probe_budget_ -= kPacketHeaderSize;
            const uint64_t searched = walker->searched();
            const WalkStep step = walker->Next();
            // searched() is a running total, so the difference is this step's share. Keep() is not
            // called here, so Next() first judges the packet left pending, and a search that
            // causes is charged here as well.
            probe_budget_ -= static_cast<int64_t>(walker->searched() - searched);
            if (step != WalkStep::kPacket) break;
            const MediaPacketHeader& packet = walker->packet().header;
            const uint32_t size = packet.payload_size();
            // Without memory for the payload the probe ends, as a failed read ends it.
            if (AllocationResult([&] { payload.SetCount(size); }) != Status::kOk) break;
            // The walker's header reads move the same byte source, so the payload's position is
            // set explicitly.
            Seek(walker->packet().start + kPacketHeaderSize);
            if (size > 0 && ReadBytes(payload.data(), size) != Status::kOk) break;
            // Payloads of other streams are read and charged too. The budget may drop below zero,
            // which ends this loop and the stream loop.
            probe_budget_ -= size;
            if (packet.stream_number != header->stream_number || size == 0 || !packet.keyframe()) continue;
            const auto slice = ReadSliceHeader(payload.data(), size);
            // Only a slice that starts its frame holds the frame header.
            if (!slice || slice->frame_offset != 0) continue;
            // At least one frame byte must follow the slice header, which also keeps frame_size
            // from wrapping.
            if (slice->size >= size || slice->frame_length == 0) continue;
            const uint8_t* frame = payload.data() + slice->size;
            const uint32_t frame_size = size - slice->size;
            const auto picture = FramePictureSize(format, header->type_specific_data, frame, frame_size);
            if (!picture) continue;
            header->probed_width = picture->width;
            header->probed_height = picture->height;
            // A size equal to the declared one is stored as 0 x 0, the same as finding none.
            if (picture->width == format.width && picture->height == format.height) {
                header->probed_width = 0;
                header->probed_height = 0;
            }
            break;
        }
        // The next stream takes its start from GetPos(), and the header walk goes on from here
        // after the last one.
        Seek(p);
    }
}

}  // namespace rmvb
