// A stand-in for libcrypto.so.3 that is OpenSSL 1.1.1: it has every function
// vorn looks up by name, and its version number is 1.1.1's. Only the version
// is ever called.
#define VORN_EXPORT extern "C" __attribute__((visibility("default")))

// 0xMNN00PP0L: 1.1.1 in the numbering OpenSSL used before 3.
VORN_EXPORT unsigned long OpenSSL_version_num() { return 0x1010117fUL; }

VORN_EXPORT void EVP_MD_CTX_new() {}
VORN_EXPORT void EVP_MD_CTX_free() {}
VORN_EXPORT void EVP_DigestVerifyInit_ex() {}
VORN_EXPORT void EVP_DigestVerify() {}
VORN_EXPORT void EVP_PKEY_CTX_new_from_name() {}
VORN_EXPORT void EVP_PKEY_CTX_free() {}
VORN_EXPORT void EVP_PKEY_fromdata_init() {}
VORN_EXPORT void EVP_PKEY_fromdata() {}
VORN_EXPORT void EVP_PKEY_free() {}
VORN_EXPORT void EVP_PKEY_get_size() {}
VORN_EXPORT void EVP_PKEY_get_bits() {}
VORN_EXPORT void BN_bin2bn() {}
VORN_EXPORT void BN_free() {}
VORN_EXPORT void BN_num_bits() {}
VORN_EXPORT void BN_is_odd() {}
VORN_EXPORT void BN_cmp() {}
VORN_EXPORT void OSSL_PARAM_BLD_new() {}
VORN_EXPORT void OSSL_PARAM_BLD_free() {}
VORN_EXPORT void OSSL_PARAM_BLD_push_BN() {}
VORN_EXPORT void OSSL_PARAM_BLD_to_param() {}
VORN_EXPORT void OSSL_PARAM_free() {}
