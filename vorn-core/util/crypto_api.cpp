#include "vorn-core/util/crypto_api.h"

#include <fmt/format.h>

namespace vorn {

namespace {

Result<CryptoApi> load() {
    SharedLibrary library = VORN_TRY(SharedLibrary::open("libcrypto.so.3", "libcrypto"));
    CryptoApi api;
    VORN_CRYPTO_FUNCTIONS(VORN_LIBRARY_BIND)
    VORN_TRY(library.bound());
    if (auto problem = openssl_version_problem(api.version_num())) return fail(library.failure(*problem));
    return api;
}

}  // namespace

std::optional<std::string> openssl_version_problem(unsigned long version) {
    // The major and minor versions are in the top twelve bits (in every
    // OpenSSL's numbering; the rest was laid out differently before 3).
    if ((version >> 28) == OPENSSL_VERSION_MAJOR) return std::nullopt;
    return fmt::format("version {}.{} is not the OpenSSL {} vorn was built for", version >> 28, (version >> 20) & 0xff,
                       OPENSSL_VERSION_MAJOR);
}

Result<const CryptoApi*> crypto_api() { return load_once(&load); }

}  // namespace vorn
