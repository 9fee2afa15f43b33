#include "vorn-core/util/utc_time.h"

#include <regex>

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(UtcTime, WholeSecondsWithZ) {
    using namespace std::chrono;
    EXPECT_EQ(utc_seconds_text(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    // 2024-02-29T23:59:59.999 UTC: fractions are dropped, not rounded.
    auto t = system_clock::time_point{seconds(1709251199) + milliseconds(999)};
    EXPECT_EQ(utc_seconds_text(t), "2024-02-29T23:59:59Z");
    EXPECT_TRUE(std::regex_match(utc_now_text(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

}  // namespace
}  // namespace vorn
