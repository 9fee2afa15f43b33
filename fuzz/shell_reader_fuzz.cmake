vorn_fuzz_target(shell_reader_fuzz
    SECONDS 8 MAX_LEN 2048 DICT shell.dict
    SOURCES ${VORN_SHELL_READER_SOURCES})
