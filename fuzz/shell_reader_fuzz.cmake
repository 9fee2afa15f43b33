vorn_fuzz_target(shell_reader_fuzz
    SECONDS 8 MAX_LEN 2048 DICT shell.dict
    SOURCES vorn-core/policy/shell_reader.cpp vorn-core/policy/shell_scan.cpp vorn-core/policy/shell_parse.cpp vorn-core/policy/shell_history.cpp vorn-core/policy/shell_state.cpp vorn-core/policy/shell_expand.cpp vorn-core/policy/shell_wrappers.cpp vorn-core/policy/text_sinks.cpp vorn-core/policy/shell_text.cpp vorn-core/policy/shell_escapes.cpp vorn-core/harness/shell_quote.cpp
            vorn-core/policy/command_rules.cpp vorn-core/util/utf8.cpp vorn-core/util/fs_walk.cpp
            vorn-core/util/text_file.cpp vorn-core/util/signal_cleanup.cpp vorn-core/model/error.cpp)
