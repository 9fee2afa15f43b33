#include "vorn-core/util/sha256.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vorn-core/util/crypto_api.h"

namespace vorn {

namespace {

// libcrypto, loaded by the first hash. A digest has no way to report a
// failure, and without libcrypto vorn cannot go on: it says why and ends.
const CryptoApi& crypto() {
    static const CryptoApi* const api = [] {
        std::string error;
        const CryptoApi* loaded = crypto_api(error);
        if (loaded == nullptr) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return *api;
}

// The digest is looked up in the providers once per process: an init with
// EVP_sha256() would repeat that lookup for every hash.
const EVP_MD* sha256_digest() {
    static EVP_MD* const digest = crypto().md_fetch(nullptr, "SHA256", nullptr);
    return digest;
}

}  // namespace

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() {
        if (ctx != nullptr) crypto().md_ctx_free(ctx);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = crypto().md_ctx_new();
    const EVP_MD* digest = sha256_digest();
    // Allocation or initialisation failing here leaves no sensible way to go on.
    if (state_->ctx == nullptr || digest == nullptr || crypto().digest_init_ex(state_->ctx, digest, nullptr) != 1) {
        std::abort();
    }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size != 0) crypto().digest_update(state_->ctx, data, size);
}

void Sha256::update_u64_be(std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
    update(bytes, sizeof bytes);
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    crypto().digest_final_ex(state_->ctx, digest, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish_hex();
}

}  // namespace vorn
