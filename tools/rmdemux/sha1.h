// SHA-1 digests of delivered units, so a listing can be compared byte for byte across
// builds and machines without shipping the units themselves.
#ifndef RMDEMUX_SHA1_H
#define RMDEMUX_SHA1_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rmdemux {

class Sha1 {
public:
    using Digest = std::array<uint8_t, 20>;

    Sha1() { Reset(); }
    void Reset();
    void Update(std::span<const uint8_t> bytes);
    // Finishes the digest; the object starts over afterwards.
    Digest Finish();

    static Digest Of(std::span<const uint8_t> bytes);
    static std::string Hex(const Digest& digest);

private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 5> state_{};
    std::array<uint8_t, 64> block_{};
    size_t block_used_ = 0;
    uint64_t total_bytes_ = 0;
};

}  // namespace rmdemux

#endif
