vorn_fuzz_target(jwt_fuzz
    SECONDS 10 MAX_LEN 8192
    SOURCES vorn-console/oidc/jwt.cpp vorn-console/oidc/claims.cpp vorn-console/oidc/jwk.cpp vorn-core/util/crypto_api.cpp vorn-core/util/shared_library.cpp
            vorn-core/util/base64.cpp vorn-core/util/json_reader.cpp vorn-core/util/json_writer.cpp
            vorn-core/util/utf8.cpp vorn-core/model/error.cpp
    LIBS -lcrypto)
