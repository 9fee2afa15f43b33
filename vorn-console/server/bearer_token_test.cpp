#include "vorn-console/server/bearer_token.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vorn::console::server {
namespace {

TEST(BearerToken, StrictForm) {
    struct Case {
        std::string header;
        std::optional<std::string> token;
    };
    for (const Case& c :
         {Case{"Bearer abc", "abc"}, Case{"Bearer    abc  ", "abc"}, Case{"Bearer \tabc\t", "abc"},
          Case{"bearer abc", std::nullopt}, Case{"BEARER abc", std::nullopt}, Case{"Bearer", std::nullopt},
          Case{"Bearer ", std::nullopt}, Case{"Bearer     ", std::nullopt}, Case{"Bearer ab\x7f", std::nullopt},
          Case{"Bearer ab\xc3\xa9", std::nullopt}, Case{"Bearer a\nb", std::nullopt}, Case{"Basic abc", std::nullopt},
          Case{"Bearer\tabc", std::nullopt}}) {
        auto got = bearer_token(c.header);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.token) << c.header;
    }
}

}  // namespace
}  // namespace vorn::console::server
