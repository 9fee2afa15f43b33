#include "vorn-core/util/crypto_api.h"

#include "vorn-core/util/shared_library.h"

namespace vorn {

namespace {

LoadedApi<CryptoApi> load() {
    LoadedApi<CryptoApi> loaded;
    CryptoApi& a = loaded.api;
    SharedLibrary library("libcrypto.so.3", "libcrypto");
    library.bind("EVP_MD_fetch", a.md_fetch)
        .bind("EVP_MD_CTX_new", a.md_ctx_new)
        .bind("EVP_MD_CTX_free", a.md_ctx_free)
        .bind("EVP_DigestInit_ex", a.digest_init_ex)
        .bind("EVP_DigestUpdate", a.digest_update)
        .bind("EVP_DigestFinal_ex", a.digest_final_ex)
        .bind("EVP_DigestVerifyInit_ex", a.digest_verify_init_ex)
        .bind("EVP_DigestVerify", a.digest_verify)
        .bind("EVP_PKEY_CTX_new_from_name", a.pkey_ctx_new_from_name)
        .bind("EVP_PKEY_CTX_free", a.pkey_ctx_free)
        .bind("EVP_PKEY_fromdata_init", a.pkey_fromdata_init)
        .bind("EVP_PKEY_fromdata", a.pkey_fromdata)
        .bind("EVP_PKEY_free", a.pkey_free)
        .bind("EVP_PKEY_get_size", a.pkey_get_size)
        .bind("EVP_PKEY_get_bits", a.pkey_get_bits)
        .bind("BN_bin2bn", a.bn_bin2bn)
        .bind("BN_free", a.bn_free)
        .bind("BN_num_bits", a.bn_num_bits)
        .bind("BN_is_odd", a.bn_is_odd)
        .bind("BN_cmp", a.bn_cmp)
        .bind("OSSL_PARAM_BLD_new", a.param_bld_new)
        .bind("OSSL_PARAM_BLD_free", a.param_bld_free)
        .bind("OSSL_PARAM_BLD_push_BN", a.param_bld_push_bn)
        .bind("OSSL_PARAM_BLD_to_param", a.param_bld_to_param)
        .bind("OSSL_PARAM_free", a.param_free);
    loaded.ok = library.ok();
    loaded.error = library.error();
    return loaded;
}

}  // namespace

const CryptoApi* crypto_api(std::string& error) { return loaded_api(load_once(&load), error); }

}  // namespace vorn
