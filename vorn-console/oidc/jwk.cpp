/*
 * Turns published JSON Web Keys into RSA public keys and verifies RS256 signatures with them.
 * `parse_key_set` checks only the outer form and keeps each key as a JSON node; `decoding_key`
 * later examines a single node and builds the libcrypto key from its modulus and exponent.
 * libcrypto is reached through a table of functions that `crypto_api` loads, so loading must have
 * succeeded before `crypto()` or one of the deleters is used.
 */
#include "vorn-console/oidc/jwk.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "vorn-core/util/base64.h"
#include "vorn-core/util/crypto_api.h"
#include "vorn-core/util/json_reader.h"

namespace vorn::console::oidc {
namespace {

// Both bounds are inclusive and count the significant bits of the modulus, not the length of its
// text.
constexpr int kMinModulusBits = 2048;
constexpr int kMaxModulusBits = 8192;

// libcrypto, once a key has been built (which loaded it).
const CryptoApi& crypto() { return **crypto_api(); }

// These deleters let `unique_ptr` free libcrypto objects on every return path. They call through
// the loaded table, so no such object may exist before loading has succeeded.
struct BnFree {
    void operator()(BIGNUM* b) const { crypto().bn_free(b); }
};
struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD* b) const { crypto().param_bld_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { crypto().param_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { crypto().pkey_ctx_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { crypto().md_ctx_free(c); }
};

// Reads the bytes as big-endian and returns null if libcrypto cannot allocate the number.
std::unique_ptr<BIGNUM, BnFree> to_bignum(std::string_view bytes) {
    return std::unique_ptr<BIGNUM, BnFree>(crypto().bn_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                              static_cast<int>(bytes.size()), nullptr));
}

// A big-endian unsigned integer member of the key, without leading zero bytes.
std::expected<std::string, std::string> key_number(const doc::Node& jwk, std::string_view name) {
    const std::string* text = jwk_text(jwk, name);
    if (text == nullptr) return std::unexpected(fmt::format("the key has no \"{}\" string", name));
    auto bytes = base64::decode_url(*text);
    if (!bytes) return std::unexpected(fmt::format("the key's \"{}\" is not base64url", name));
    // Leading zero bytes do not change the value: "AAEAAQ" decodes to 00 01 00 01 and becomes 01
    // 00 01, which is 65537. A text with no nonzero byte, an empty one included, is refused as
    // zero.
    const std::size_t first = bytes->find_first_not_of('\0');
    if (first == std::string::npos) return std::unexpected(fmt::format("the key's \"{}\" is zero", name));
    return bytes->substr(first);
}

}  // namespace

bool DecodingKey::verifies_rs256(std::string_view signing_input, std::string_view signature) const {
    // An RSA signature is as long as the modulus, 256 bytes for 2048 bits, so another length is
    // refused before any computation. `key_` is tested first because a `DecodingKey` without a key
    // may exist before libcrypto is loaded.
    if (!key_ || signature.size() != static_cast<std::size_t>(crypto().pkey_get_size(key_.get()))) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(crypto().md_ctx_new());
    // The digest is fixed here rather than taken from the token. No padding is set, which leaves
    // libcrypto's default for RSA, PKCS #1 v1.5, as RS256 requires.
    if (!ctx ||
        crypto().digest_verify_init_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key_.get(), nullptr) != 1) {
        return false;
    }
    // Only 1 means a match; a mismatch gives 0 and other errors may be negative, so the result
    // must not be used as a plain truth value.
    return crypto().digest_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(signing_input.data()),
                                  signing_input.size()) == 1;
}

int DecodingKey::bits() const { return key_ ? crypto().pkey_get_bits(key_.get()) : 0; }

// Lets a caller load libcrypto ahead of time and get the reason if that fails, instead of meeting
// it at the first key.
Status keys_ready() {
    VORN_TRY(crypto_api());
    return {};
}

// An entry that is not an object fails the whole set, but an object of an unsupported kind is
// kept: it is refused only when `decoding_key` is asked for it, so it does not spoil the keys
// beside it.
std::expected<KeySet, std::string> parse_key_set(std::string_view text) {
    auto root = json::parse(text, json::ReadLimits{kMaxKeySetBytes, 32});
    if (!root) return std::unexpected(fmt::format("the key set is not JSON: {}", root.error().message));
    if (root->kind != doc::Kind::table) return std::unexpected("the key set is not a JSON object");
    const doc::Node* keys = nullptr;
    for (const doc::Member& m : root->members()) {
        if (m.key != "keys") continue;
        if (keys != nullptr) return std::unexpected("the key set has \"keys\" twice");
        keys = &m.value;
    }
    if (keys == nullptr || keys->kind != doc::Kind::array) return std::unexpected("the key set has no \"keys\" array");
    KeySet set;
    for (const doc::Node& key : keys->items()) {
        if (key.kind != doc::Kind::table) return std::unexpected("a key of the key set is not a JSON object");
        // Copied, because `root` ends with this function.
        set.keys.push_back(key);
    }
    return set;
}

// Scans all members instead of stopping at the first match, since a repeated name must give null.
// The result points into `jwk`, which has to outlive it.
const std::string* jwk_text(const doc::Node& jwk, std::string_view name) {
    const std::string* found = nullptr;
    for (const doc::Member& m : jwk.members()) {
        if (m.key != name) continue;
        if (found != nullptr || m.value.kind != doc::Kind::string) return nullptr;  // repeated or not a string
        found = &m.value.text;
    }
    return found;
}

std::expected<DecodingKey, std::string> decoding_key(const doc::Node& jwk) {
    // Must come first: everything below goes through `crypto()`, which dereferences the loaded
    // table without checking it.
    if (auto loaded = crypto_api(); !loaded) return std::unexpected(loaded.error().message);
    const std::string* kty = jwk_text(jwk, "kty");
    if (kty == nullptr) return std::unexpected("the key has no \"kty\" string");
    if (*kty != "RSA") return std::unexpected("the key is not an RSA key");
    // "alg" and "use" are optional in a JSON Web Key, so their absence is accepted and only a
    // different value refuses the key.
    if (const std::string* alg = jwk_text(jwk, "alg"); alg != nullptr && *alg != "RS256") {
        return std::unexpected("the key is published for another algorithm than RS256");
    }
    if (const std::string* use = jwk_text(jwk, "use"); use != nullptr && *use != "sig") {
        return std::unexpected("the key is not published for signatures");
    }
    auto n_bytes = key_number(jwk, "n");
    if (!n_bytes) return std::unexpected(std::move(n_bytes).error());
    auto e_bytes = key_number(jwk, "e");
    if (!e_bytes) return std::unexpected(std::move(e_bytes).error());

    auto n = to_bignum(*n_bytes);
    auto e = to_bignum(*e_bytes);
    if (!n || !e) return std::unexpected("out of memory");
    const int bits = crypto().bn_num_bits(n.get());
    if (bits < kMinModulusBits || bits > kMaxModulusBits) {
        return std::unexpected(
            fmt::format("the RSA modulus has {} bits, outside {} to {}", bits, kMinModulusBits, kMaxModulusBits));
    }
    // The exponent must be odd, at least 3 (the two-bit minimum rules out 1) and smaller than the
    // modulus. The usual 65537 has 17 bits and passes.
    if (!crypto().bn_is_odd(e.get()) || crypto().bn_num_bits(e.get()) < 2 || crypto().bn_cmp(e.get(), n.get()) >= 0) {
        return std::unexpected("the RSA exponent is not usable");
    }

    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(crypto().param_bld_new());
    if (!build || crypto().param_bld_push_bn(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        crypto().param_bld_push_bn(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return std::unexpected("the RSA key cannot be built");
    }
    // The builder refers to `n` and `e` until this call has copied them into the parameters, so
    // both numbers must live at least this long.
    std::unique_ptr<OSSL_PARAM, ParamFree> params(crypto().param_bld_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(crypto().pkey_ctx_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || crypto().pkey_fromdata_init(ctx.get()) != 1 ||
        crypto().pkey_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || raw == nullptr) {
        return std::unexpected("the RSA key cannot be built");
    }
    DecodingKey key;
    // Hands `raw` over to the shared pointer, which frees it with libcrypto's own function when
    // the last holder is gone.
    key.key_ = std::shared_ptr<EVP_PKEY>(raw, crypto().pkey_free);
    return key;
}

}  // namespace vorn::console::oidc
