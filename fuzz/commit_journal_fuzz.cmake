vorn_fuzz_target(commit_journal_fuzz
    SECONDS 8 MAX_LEN 4096 DICT commit_journal.dict
    SOURCES vorn-core/util/commit_journal.cpp vorn-core/util/text_file.cpp vorn-core/util/scoped_path.cpp vorn-core/util/relative_path.cpp vorn-core/util/scope_journal.cpp vorn-core/util/path_parts.cpp vorn-core/util/temp_folder.cpp vorn-core/util/fs_walk.cpp
            vorn-core/util/signal_cleanup.cpp vorn-core/util/utf8.cpp vorn-core/model/error.cpp)
