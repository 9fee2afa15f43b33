vorn_fuzz_target(policy_evaluate_fuzz
    SECONDS 8 MAX_LEN 4096 DICT policy_evaluate.dict
    SOURCES vorn-core/policy/hook_call.cpp vorn-core/policy/policy_eval.cpp vorn-core/policy/shell_reader.cpp vorn-core/policy/shell_scan.cpp vorn-core/policy/shell_parse.cpp vorn-core/policy/shell_history.cpp vorn-core/policy/shell_state.cpp vorn-core/policy/shell_expand.cpp
            vorn-core/policy/shell_wrappers.cpp vorn-core/policy/text_sinks.cpp vorn-core/policy/shell_text.cpp vorn-core/policy/shell_escapes.cpp vorn-core/policy/command_rules.cpp vorn-core/harness/policy_hook.cpp vorn-core/harness/shell_quote.cpp
            vorn-adapter-claude/claude_policy.cpp vorn-adapter-codex/codex_policy.cpp
            vorn-adapter-cursor/cursor_policy.cpp vorn-core/model/policy.cpp vorn-core/model/error.cpp
            vorn-core/util/doc_read.cpp vorn-core/util/json_reader.cpp vorn-core/util/json_writer.cpp
            vorn-core/util/toml_reader.cpp vorn-core/util/toml_writer.cpp vorn-core/util/text_file.cpp vorn-core/util/signal_cleanup.cpp vorn-core/util/fs_walk.cpp
            vorn-core/util/utf8.cpp vorn-core/util/path_parts.cpp)
