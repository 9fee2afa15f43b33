// Process entry of the vorn executable.
#include <cstdio>
#include <string_view>

#include "vorn-cli/version.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--version" || a == "-V") {
            std::printf("vorn %.*s\n", static_cast<int>(vorn::cli::version().size()), vorn::cli::version().data());
            return 0;
        }
    }
    std::fputs("vorn: the command tree is not available yet\n", stderr);
    return 2;
}
