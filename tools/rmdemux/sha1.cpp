#include "tools/rmdemux/sha1.h"

#include <algorithm>
#include <cstring>

namespace rmdemux {

namespace {

uint32_t Rotl(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

}  // namespace

void Sha1::Reset() {
    state_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    block_used_ = 0;
    total_bytes_ = 0;
}

void Sha1::Compress(const uint8_t* block) {
    std::array<uint32_t, 80> w{};
    for (size_t i = 0; i < 16; ++i) {
        w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
               (uint32_t{block[4 * i + 2]} << 8) | uint32_t{block[4 * i + 3]};
    }
    for (size_t i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (size_t i = 0; i < 80; ++i) {
        uint32_t f = 0;
        uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t next = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1::Update(std::span<const uint8_t> bytes) {
    total_bytes_ += bytes.size();
    size_t offset = 0;
    if (block_used_ > 0) {
        const size_t take = std::min(bytes.size(), block_.size() - block_used_);
        std::memcpy(block_.data() + block_used_, bytes.data(), take);
        block_used_ += take;
        offset = take;
        if (block_used_ < block_.size()) return;
        Compress(block_.data());
        block_used_ = 0;
    }
    for (; bytes.size() - offset >= block_.size(); offset += block_.size()) Compress(bytes.data() + offset);
    const size_t rest = bytes.size() - offset;
    if (rest > 0) std::memcpy(block_.data(), bytes.data() + offset, rest);
    block_used_ = rest;
}

Sha1::Digest Sha1::Finish() {
    const uint64_t bit_length = total_bytes_ * 8u;
    std::array<uint8_t, 72> padding{};
    padding[0] = 0x80;
    // Pad to 56 bytes modulo 64, then the 64-bit big-endian length.
    const size_t pad = block_used_ < 56 ? 56 - block_used_ : 120 - block_used_;
    for (size_t i = 0; i < 8; ++i) padding[pad + i] = static_cast<uint8_t>(bit_length >> (56 - 8 * i));
    Update(std::span<const uint8_t>(padding.data(), pad + 8));

    Digest digest{};
    for (size_t i = 0; i < state_.size(); ++i) {
        for (size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
    }
    Reset();
    return digest;
}

Sha1::Digest Sha1::Of(std::span<const uint8_t> bytes) {
    Sha1 sha;
    sha.Update(bytes);
    return sha.Finish();
}

std::string Sha1::Hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace rmdemux
