// libcrypto, loaded when the first digest or key is made. Linked in, its
// tables of pointers would be relocated at every start of vorn, which costs
// a command such as `vorn --version` more than the rest of its start-up.
#pragma once

#include <string>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace vorn {

// The libcrypto functions vorn calls, typed as OpenSSL 3 declares them.
struct CryptoApi {
    decltype(&::EVP_MD_fetch) md_fetch;
    decltype(&::EVP_MD_CTX_new) md_ctx_new;
    decltype(&::EVP_MD_CTX_free) md_ctx_free;
    decltype(&::EVP_DigestInit_ex) digest_init_ex;
    decltype(&::EVP_DigestUpdate) digest_update;
    decltype(&::EVP_DigestFinal_ex) digest_final_ex;
    decltype(&::EVP_DigestVerifyInit_ex) digest_verify_init_ex;
    decltype(&::EVP_DigestVerify) digest_verify;
    decltype(&::EVP_PKEY_CTX_new_from_name) pkey_ctx_new_from_name;
    decltype(&::EVP_PKEY_CTX_free) pkey_ctx_free;
    decltype(&::EVP_PKEY_fromdata_init) pkey_fromdata_init;
    decltype(&::EVP_PKEY_fromdata) pkey_fromdata;
    decltype(&::EVP_PKEY_free) pkey_free;
    decltype(&::EVP_PKEY_get_size) pkey_get_size;
    decltype(&::EVP_PKEY_get_bits) pkey_get_bits;
    decltype(&::BN_bin2bn) bn_bin2bn;
    decltype(&::BN_free) bn_free;
    decltype(&::BN_num_bits) bn_num_bits;
    decltype(&::BN_is_odd) bn_is_odd;
    decltype(&::BN_cmp) bn_cmp;
    decltype(&::OSSL_PARAM_BLD_new) param_bld_new;
    decltype(&::OSSL_PARAM_BLD_free) param_bld_free;
    decltype(&::OSSL_PARAM_BLD_push_BN) param_bld_push_bn;
    decltype(&::OSSL_PARAM_BLD_to_param) param_bld_to_param;
    decltype(&::OSSL_PARAM_free) param_free;
};

// The loaded library (once per process), or null with `error` set to why it
// could not be loaded.
const CryptoApi* crypto_api(std::string& error);

}  // namespace vorn
