// Process entry of the vorn executable.
#include <csignal>

#include "vorn-cli/main_run.h"

int main(int argc, char** argv) {
    // A write past the file-size limit fails with an error (the old file
    // kept) instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    return vorn::cli::main_entry(argc, argv);
}
