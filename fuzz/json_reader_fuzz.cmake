vorn_fuzz_target(json_reader_fuzz
    SECONDS 8 MAX_LEN 4096
    SOURCES vorn-core/util/json_reader.cpp vorn-core/util/json_writer.cpp vorn-core/util/utf8.cpp vorn-core/model/error.cpp)
