// A command line of a test table as words: the text split at blanks.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

inline std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace vorn::test
