// SHA-1 digests of delivered units, so a listing can be compared byte for byte across
// builds and machines without shipping the units themselves. The digest is OpenSSL's
// (libcrypto's EVP, which uses the CPU's SHA instructions where there are any); a build
// without libcrypto (the i386 one) has no hashing, and says so.
#ifndef RMDEMUX_SHA1_H
#define RMDEMUX_SHA1_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace rmdemux {

#if defined(RMDEMUX_HAVE_SHA1) && RMDEMUX_HAVE_SHA1
constexpr bool kHaveSha1 = true;
#else
constexpr bool kHaveSha1 = false;
#endif

// Why a build has no hashing, for --help and the refusal of --hash.
constexpr const char* kNoSha1Reason = "this build has no SHA-1: it was made without OpenSSL's libcrypto";

// Without kHaveSha1 every operation throws std::logic_error; callers check kHaveSha1 first.
class Sha1 {
public:
    using Digest = std::array<uint8_t, 20>;

    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void Reset();
    void Update(std::span<const uint8_t> bytes);
    // Finishes the digest; the object starts over afterwards.
    Digest Finish();

    static Digest Of(std::span<const uint8_t> bytes);
    static std::string Hex(const Digest& digest);

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

}  // namespace rmdemux

#endif
