// Times as RFC 3339 UTC text in whole seconds with a "Z" suffix
// ("2026-03-01T09:30:00Z"): fixed width, so text order is time order.
#pragma once

#include <chrono>
#include <string>

namespace vorn {

std::string utc_seconds_text(std::chrono::system_clock::time_point time);
// The current time in that form.
std::string utc_now_text();

}  // namespace vorn
