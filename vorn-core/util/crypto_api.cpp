#include "vorn-core/util/crypto_api.h"

#include <mutex>

#include <dlfcn.h>

namespace vorn {

namespace {

struct Loaded {
    CryptoApi api{};
    bool ok = false;
    std::string error;
};

template <typename Function>
bool bind(void* library, const char* name, Function& slot, std::string& error) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        error = std::string("libcrypto has no ") + name;
        return false;
    }
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

Loaded load() {
    Loaded loaded;
    // The library stays loaded for the life of the process.
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        loaded.error = std::string("could not load libcrypto: ") + (why != nullptr ? why : "libcrypto.so.3 not found");
        return loaded;
    }
    CryptoApi& a = loaded.api;
    std::string& e = loaded.error;
    loaded.ok =
        bind(library, "EVP_MD_fetch", a.md_fetch, e) && bind(library, "EVP_MD_CTX_new", a.md_ctx_new, e) &&
        bind(library, "EVP_MD_CTX_free", a.md_ctx_free, e) && bind(library, "EVP_DigestInit_ex", a.digest_init_ex, e) &&
        bind(library, "EVP_DigestUpdate", a.digest_update, e) &&
        bind(library, "EVP_DigestFinal_ex", a.digest_final_ex, e) &&
        bind(library, "EVP_DigestVerifyInit_ex", a.digest_verify_init_ex, e) &&
        bind(library, "EVP_DigestVerify", a.digest_verify, e) &&
        bind(library, "EVP_PKEY_CTX_new_from_name", a.pkey_ctx_new_from_name, e) &&
        bind(library, "EVP_PKEY_CTX_free", a.pkey_ctx_free, e) &&
        bind(library, "EVP_PKEY_fromdata_init", a.pkey_fromdata_init, e) &&
        bind(library, "EVP_PKEY_fromdata", a.pkey_fromdata, e) && bind(library, "EVP_PKEY_free", a.pkey_free, e) &&
        bind(library, "EVP_PKEY_get_size", a.pkey_get_size, e) &&
        bind(library, "EVP_PKEY_get_bits", a.pkey_get_bits, e) && bind(library, "BN_bin2bn", a.bn_bin2bn, e) &&
        bind(library, "BN_free", a.bn_free, e) && bind(library, "BN_num_bits", a.bn_num_bits, e) &&
        bind(library, "BN_is_odd", a.bn_is_odd, e) && bind(library, "BN_cmp", a.bn_cmp, e) &&
        bind(library, "OSSL_PARAM_BLD_new", a.param_bld_new, e) &&
        bind(library, "OSSL_PARAM_BLD_free", a.param_bld_free, e) &&
        bind(library, "OSSL_PARAM_BLD_push_BN", a.param_bld_push_bn, e) &&
        bind(library, "OSSL_PARAM_BLD_to_param", a.param_bld_to_param, e) &&
        bind(library, "OSSL_PARAM_free", a.param_free, e);
    return loaded;
}

}  // namespace

const CryptoApi* crypto_api(std::string& error) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace vorn
