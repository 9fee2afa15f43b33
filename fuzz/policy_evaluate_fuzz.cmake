vorn_fuzz_target(policy_evaluate_fuzz
    SECONDS 8 MAX_LEN 4096 DICT policy_evaluate.dict
    SOURCES ${VORN_SHELL_READER_SOURCES} vorn-core/policy/hook_call.cpp vorn-core/policy/policy_eval.cpp
            vorn-core/harness/policy_hook.cpp vorn-adapter-claude/claude_policy.cpp vorn-adapter-codex/codex_policy.cpp
            vorn-adapter-cursor/cursor_policy.cpp vorn-core/model/policy.cpp vorn-core/util/doc_read.cpp
            vorn-core/util/json_reader.cpp vorn-core/util/json_writer.cpp vorn-core/util/toml_reader.cpp vorn-core/util/toml_plain.cpp
            vorn-core/util/toml_writer.cpp)
