vorn_fuzz_target(authorization_fuzz
    SECONDS 5 MAX_LEN 512
    SOURCES vorn-console/server/bearer_token.cpp)
