// Fuzz target: the byte source and the header walk alone, over a host whose behaviour is
// drawn from the input. Input: 8 control bytes, then the file.
//   [0] size answer: 0 true length, 1 zero, 2 -1, 3 length + [1], 4 huge, 5 length - [1],
//       6 INT64_MAX, 7 2^32 + length
//   [1] delta for answers 3 and 5
//   [2] chance (of 256) that a read goes wrong: nothing, half, one short, or more than asked
//   [3] chance (of 256) that a seek fails
//   [4..7] seed of the generator behind the faults and the operations that follow the walk
// Every successful read must have delivered the file's own bytes from the position asked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "host/file_io.h"
#include "io/results.h"
#include "rm/media_packet.h"
#include "rm/realmedia_file.h"

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

class Rng {
public:
    explicit Rng(uint32_t seed) : state_(seed * 0x9E3779B97F4A7C15u + 1) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 16);
    }
    bool Chance(uint8_t rate) { return rate != 0 && (Next() & 0xFF) < rate; }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }

private:
    uint64_t state_;
};

class FuzzedHost : public rmhost::MemorySource {
public:
    FuzzedHost(std::span<const uint8_t> file, std::span<const uint8_t, 8> control)
        : MemorySource(file),
          size_mode_(control[0] % 8),
          delta_(control[1]),
          read_rate_(control[2]),
          seek_rate_(control[3]),
          rng_((uint32_t{control[4]} << 24) | (uint32_t{control[5]} << 16) | (uint32_t{control[6]} << 8) | control[7]) {
    }

    Rng& rng() { return rng_; }
    // Whether the size answered reaches the end of the bytes held. When it does not, the
    // source may read past the size it was told (reads of more than a window go straight
    // to the host), and its position may end up beyond its length.
    bool size_covers_data() { return Size() >= static_cast<int64_t>(bytes().size()); }

    uint32_t Read(void* buffer, uint32_t count) override {
        if (!rng_.Chance(read_rate_)) return MemorySource::Read(buffer, count);
        switch (rng_.Below(4)) {
            case 0: return 0;
            case 1: return MemorySource::Read(buffer, count / 2);
            case 2: return count == 0 ? 0 : MemorySource::Read(buffer, count - 1);
            default:
                // Answers more than was asked for, which no caller may take as success.
                MemorySource::Read(buffer, count);
                return count + 1;
        }
    }

    int32_t Seek(int64_t position, int32_t origin) override {
        if (rng_.Chance(seek_rate_)) return -1;
        return MemorySource::Seek(position, origin);
    }

    int64_t Size() override {
        const auto length = static_cast<int64_t>(bytes().size());
        switch (size_mode_) {
            case 0: return length;
            case 1: return 0;
            case 2: return -1;
            case 3: return length + delta_;
            case 4: return int64_t{1} << 40;
            case 5: return length - delta_;
            case 6: return INT64_MAX;
            default: return (int64_t{1} << 32) + length;
        }
    }

private:
    uint8_t size_mode_;
    uint8_t delta_;
    uint8_t read_rate_;
    uint8_t seek_rate_;
    Rng rng_;
};

// A successful read of count bytes at position must have delivered exactly the file's bytes.
void CheckDelivered(std::span<const uint8_t> file, int64_t position, const uint8_t* got, int64_t count) {
    Require(position >= 0 && count >= 0, "negative read position");
    if (count == 0) return;  // reading nothing succeeds anywhere
    Require(static_cast<uint64_t>(position) + static_cast<uint64_t>(count) <= file.size(),
            "a read succeeded past the end of the file");
    Require(std::memcmp(file.data() + position, got, static_cast<size_t>(count)) == 0,
            "a read delivered other bytes than the file's");
}

uint64_t BigEndianAt(std::span<const uint8_t> file, int64_t position, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | file[static_cast<size_t>(position + i)];
    return v;
}

void CheckModel(const rmvb::CRealMediaFile& model, std::span<const uint8_t> file) {
    for (const auto& stream : model.streams) {
        Require(stream->type_specific_data.count() <= file.size(), "type-specific data longer than the file");
    }
    for (const rmvb::DataChunk& chunk : model.data_chunks) {
        Require(chunk.position >= 0 && chunk.position <= model.GetLength(), "data chunk outside the file");
    }
    uint64_t sub_bytes = 0;
    for (const rmvb::SubEntry& entry : model.subentries) sub_bytes += entry.name.size() + entry.data.size();
    Require(sub_bytes <= file.size(), ".SUB entries larger than the file");
    Require(model.index_entries.size() <= file.size() / 14 + 1, "more index entries than the file holds");
}

// Operations a parser makes, in an order drawn from the generator, each checked against the file.
void Operate(rmvb::CRealMediaFile& model, std::span<const uint8_t> file, Rng& rng, bool size_covers_data) {
    std::vector<uint8_t> buffer;
    rmvb::MediaPacketHeader packet;
    const int64_t length = model.GetLength();
    const auto span_end = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(length, 0), 1 << 20));
    for (int op = 0; op < 48; ++op) {
        const int64_t at = model.GetPos();
        Require(at >= 0 && (at <= length || !size_covers_data), "position outside [0, length]");
        switch (rng.Below(7)) {
            case 0: model.Seek(static_cast<int64_t>(rng.Below(span_end + 32)) - 16); break;
            case 1: {
                // Mostly small, sometimes past the 2048-byte window.
                const uint32_t count = rng.Below(4) == 0 ? rng.Below(9000) : rng.Below(64);
                buffer.assign(count, 0);
                if (model.ReadBytes(buffer.data(), count) == rmvb::Status::kOk) {
                    CheckDelivered(file, at, buffer.data(), count);
                    Require(model.GetPos() == at + count, "a read moved the position by another amount");
                }
                break;
            }
            case 2: {
                const uint32_t peeked = model.PeekBits32();
                Require(model.GetPos() == at, "PeekBits32 moved the position");
                if (peeked != 0) {
                    Require(at + 4 <= static_cast<int64_t>(file.size()), "peeked past the end of the file");
                    Require(peeked == BigEndianAt(file, at, 4), "PeekBits32 gave other bits than the file's");
                }
                break;
            }
            case 3: {
                uint32_t v32 = 0;
                uint16_t v16 = 0;
                uint8_t v8 = 0;
                switch (rng.Below(3)) {
                    case 0:
                        if (model.ReadBE32(v32) == rmvb::Status::kOk)
                            Require(v32 == BigEndianAt(file, at, 4), "ReadBE32");
                        break;
                    case 1:
                        if (model.ReadBE16(v16) == rmvb::Status::kOk)
                            Require(v16 == BigEndianAt(file, at, 2), "ReadBE16");
                        break;
                    default:
                        if (model.ReadU8(v8) == rmvb::Status::kOk) Require(v8 == BigEndianAt(file, at, 1), "ReadU8");
                        break;
                }
                break;
            }
            case 4:
                if (rmvb::ReadMediaPacket(model, packet, rng.Below(2) == 0) == rmvb::Status::kOk) {
                    Require(packet.payload.count() <= 0xFFFF, "payload longer than a packet can be");
                }
                break;
            case 5:
                model.ProbePictureSizes();
                // Seeking back clamps to the length, so only a position inside it comes back.
                Require(model.GetPos() == at || at > length, "the picture-size probe moved the position");
                break;
            default:
                if (!model.data_chunks.empty()) {
                    model.Seek(model.data_chunks[rng.Below(static_cast<uint32_t>(model.data_chunks.size()))].position);
                }
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const std::span<const uint8_t> input(data, size);
    const std::span<const uint8_t> file = input.subspan(8);
    FuzzedHost host(file, input.first<8>());
    const HostIo io = host.io();

    rmvb::Status status = rmvb::Status::kOk;
    rmvb::CRealMediaFile model(&io, status);
    // With a negative status the object may only be destroyed.
    if (rmvb::IsError(status)) return 0;
    Require(model.GetLength() > 0, "accepted a length of 0 or less");
    CheckModel(model, file);
    model.FindMainStream();
    Operate(model, file, host.rng(), host.size_covers_data());
    return 0;
}
