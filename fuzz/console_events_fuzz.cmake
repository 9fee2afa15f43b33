vorn_fuzz_target(console_events_fuzz
    SECONDS 8 MAX_LEN 4096
    SOURCES vorn-console/snapshot.cpp vorn-console/events.cpp vorn-core/util/json_reader.cpp
            vorn-core/util/doc_read.cpp vorn-core/util/json_writer.cpp vorn-core/util/ordered_json.cpp vorn-core/util/utf8.cpp
            vorn-core/model/error.cpp)
