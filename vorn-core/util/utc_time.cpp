#include "vorn-core/util/utc_time.h"

#include <ctime>

#include <fmt/format.h>

namespace vorn {

std::string utc_seconds_text(std::chrono::system_clock::time_point time) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

std::string utc_now_text() { return utc_seconds_text(std::chrono::system_clock::now()); }

}  // namespace vorn
