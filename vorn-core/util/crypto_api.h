// libcrypto's public-key functions, loaded when the console first builds a
// key to check a CI token. Linked in, its tables of pointers would be
// relocated at every start of vorn, which costs a command such as
// `vorn --version` more than the rest of its start-up. (SHA-256, which every
// command uses, is linked in on its own: util/sha256.)
#pragma once

#include <optional>
#include <string>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "vorn-core/model/error.h"
#include "vorn-core/util/shared_library.h"

namespace vorn {

// The libcrypto functions vorn calls: (field, OpenSSL 3's name).
#define VORN_CRYPTO_FUNCTIONS(X)                          \
    X(version_num, OpenSSL_version_num)                   \
    X(md_ctx_new, EVP_MD_CTX_new)                         \
    X(md_ctx_free, EVP_MD_CTX_free)                       \
    X(digest_verify_init_ex, EVP_DigestVerifyInit_ex)     \
    X(digest_verify, EVP_DigestVerify)                    \
    X(pkey_ctx_new_from_name, EVP_PKEY_CTX_new_from_name) \
    X(pkey_ctx_free, EVP_PKEY_CTX_free)                   \
    X(pkey_fromdata_init, EVP_PKEY_fromdata_init)         \
    X(pkey_fromdata, EVP_PKEY_fromdata)                   \
    X(pkey_free, EVP_PKEY_free)                           \
    X(pkey_get_size, EVP_PKEY_get_size)                   \
    X(pkey_get_bits, EVP_PKEY_get_bits)                   \
    X(bn_bin2bn, BN_bin2bn)                               \
    X(bn_free, BN_free)                                   \
    X(bn_num_bits, BN_num_bits)                           \
    X(bn_is_odd, BN_is_odd)                               \
    X(bn_cmp, BN_cmp)                                     \
    X(param_bld_new, OSSL_PARAM_BLD_new)                  \
    X(param_bld_free, OSSL_PARAM_BLD_free)                \
    X(param_bld_push_bn, OSSL_PARAM_BLD_push_BN)          \
    X(param_bld_to_param, OSSL_PARAM_BLD_to_param)        \
    X(param_free, OSSL_PARAM_free)

struct CryptoApi {
    VORN_CRYPTO_FUNCTIONS(VORN_LIBRARY_FIELD)
};

// Why a libcrypto whose OpenSSL_version_num() is `version` (0xMNN00PP0L)
// cannot be used, or nothing when it is of the major version vorn was
// built for.
std::optional<std::string> openssl_version_problem(unsigned long version);

// The loaded library, checked to be OpenSSL 3 (once per process), or
// "could not load libcrypto: …".
Result<const CryptoApi*> crypto_api();

}  // namespace vorn
