/*
 * Hashes byte spans through one OpenSSL context per object, or throws from each hashing call in a
 * build without the library. The constructor and Finish both leave the context initialised, so
 * Update can follow either without a Reset. Of relies on this to reuse one object per thread. Hex
 * needs no library and works in both builds.
 */
#include "tools/rmdemux/sha1.h"

#include <stdexcept>

#if defined(RMDEMUX_HAVE_SHA1) && RMDEMUX_HAVE_SHA1
#include <openssl/evp.h>
#endif

namespace rmdemux {

#if defined(RMDEMUX_HAVE_SHA1) && RMDEMUX_HAVE_SHA1

namespace {

// Fetched once: an implicit fetch by EVP_sha1() at every init costs more than hashing a
// small unit.
const EVP_MD* Algorithm() {
    // Initialised once even when threads race for it, and kept until the process ends. A failed
    // fetch is kept too, so later calls throw as well.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    if (algorithm == nullptr) throw std::runtime_error("OpenSSL has no SHA-1");
    return algorithm;
}

// These EVP calls return 1 on success; any other value becomes an exception.
void Check(int result) {
    if (result != 1) throw std::runtime_error("OpenSSL's SHA-1 failed");
}

}  // namespace

void Sha1::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha1::Sha1() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    Reset();
}

Sha1::~Sha1() = default;

void Sha1::Reset() { Check(EVP_DigestInit_ex2(context_.get(), Algorithm(), nullptr)); }

void Sha1::Update(std::span<const uint8_t> bytes) {
    // An empty span may carry a null pointer and would add nothing to the digest, so OpenSSL is
    // not called for it.
    if (!bytes.empty()) Check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

Sha1::Digest Sha1::Finish() {
    Digest digest{};
    unsigned int length = 0;
    Check(EVP_DigestFinal_ex(context_.get(), digest.data(), &length));
    if (length != digest.size()) throw std::runtime_error("OpenSSL's SHA-1 gave a digest of another size");
    // A finalised context takes no more data until it is initialised again.
    Reset();
    return digest;
}

Sha1::Digest Sha1::Of(std::span<const uint8_t> bytes) {
    // One context for every unit: no allocation per digest.
    thread_local Sha1 sha;
    sha.Update(bytes);
    return sha.Finish();
}

#else

void Sha1::ContextFree::operator()(evp_md_ctx_st*) const {}
// Throws before any object exists, so the members below cannot be reached through a constructed
// one.
Sha1::Sha1() { throw std::logic_error(kNoSha1Reason); }
Sha1::~Sha1() = default;
void Sha1::Reset() { throw std::logic_error(kNoSha1Reason); }
void Sha1::Update(std::span<const uint8_t>) { throw std::logic_error(kNoSha1Reason); }
Sha1::Digest Sha1::Finish() { throw std::logic_error(kNoSha1Reason); }
Sha1::Digest Sha1::Of(std::span<const uint8_t>) { throw std::logic_error(kNoSha1Reason); }

#endif

std::string Sha1::Hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const uint8_t byte : digest) {
        // High half first: 0xA7 becomes "a7", and a whole digest 40 characters.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace rmdemux
