vorn_fuzz_target(toml_edit_fuzz
    SECONDS 25 MAX_LEN 2048 DICT toml.dict
    SOURCES vorn-core/util/toml_edit.cpp vorn-core/util/toml_edit_parse.cpp vorn-core/util/toml_edit_render.cpp
            vorn-core/util/toml_edit_edits.cpp vorn-core/util/toml_reader.cpp vorn-core/util/toml_plain.cpp vorn-core/util/utf8.cpp vorn-core/util/toml_writer.cpp
            vorn-core/util/json_writer.cpp vorn-core/model/error.cpp)
