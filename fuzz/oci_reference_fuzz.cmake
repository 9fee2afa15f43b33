vorn_fuzz_target(oci_reference_fuzz
    SECONDS 6 MAX_LEN 512
    SOURCES vorn-core/oci/reference.cpp vorn-core/util/sha256.cpp vorn-core/util/utf8.cpp vorn-core/model/error.cpp
    LIBS -lcrypto)
