vorn_fuzz_target(manifest_fuzz
    SECONDS 8 MAX_LEN 4096 DICT toml.dict
    SOURCES vorn-core/model/manifest.cpp vorn-core/model/capability_files.cpp vorn-core/util/file_contents.cpp vorn-core/model/mcp_server.cpp vorn-core/model/credential_shape.cpp vorn-core/util/base64.cpp vorn-core/util/json_reader.cpp vorn-core/util/url.cpp
            vorn-core/model/policy.cpp vorn-core/model/tool.cpp vorn-core/model/error.cpp
            vorn-core/util/doc_read.cpp vorn-core/util/fs_walk.cpp vorn-core/util/json_writer.cpp
            vorn-core/util/path_parts.cpp vorn-core/util/relative_path.cpp vorn-core/util/text_file.cpp vorn-core/util/scoped_path.cpp vorn-core/util/scope_journal.cpp vorn-core/util/commit_journal.cpp vorn-core/util/temp_folder.cpp vorn-core/util/signal_cleanup.cpp
            vorn-core/util/toml_reader.cpp vorn-core/util/toml_plain.cpp vorn-core/util/toml_writer.cpp vorn-core/util/utf8.cpp)
