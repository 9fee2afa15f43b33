/*
 * Computes SHA-256 digests by feeding bytes into an OpenSSL context held behind a pointer, then
 * finalising it and writing each digest byte as two hex digits. An object takes its updates first
 * and one finish_hex last.
 */
#include "vorn-core/util/sha256.h"

#include <cstdint>

// The low-level SHA256_* functions are deprecated in OpenSSL 3 in favour of
// EVP, which would bring the whole provider machinery in with them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace vorn {

struct Sha256::State {
    SHA256_CTX ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { SHA256_Init(&state_->ctx); }

// Defaulted here rather than in the header, since unique_ptr can delete State only where it is
// complete.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size != 0) SHA256_Update(&state_->ctx, data, size);
}

void Sha256::update_u64_be(std::uint64_t value) {
    unsigned char bytes[8];
    // Fills from the end: for 0x0102, bytes[7] gets 02 and bytes[6] gets 01.
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
    update(bytes, sizeof bytes);
}

std::string Sha256::finish_hex() {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &state_->ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char byte : digest) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish_hex();
}

}  // namespace vorn
