// Process entry of the vorn executable.
#include "vorn-cli/main_run.h"

int main(int argc, char** argv) { return vorn::cli::main_entry(argc, argv); }
