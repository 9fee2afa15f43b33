vorn_fuzz_target(event_stream_fuzz
    SECONDS 10 MAX_LEN 2048
    SOURCES vorn-core/mcp/event_stream.cpp vorn-core/mcp/jsonrpc.cpp vorn-core/util/json_reader.cpp
            vorn-core/util/doc_read.cpp vorn-core/util/json_writer.cpp vorn-core/util/utf8.cpp
            vorn-core/model/error.cpp
    LIBS -DVORN_VERSION="0.14.0")
