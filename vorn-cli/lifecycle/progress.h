// Where the install engine reports what it did. The engine prints nothing
// itself: a command hands it a sink that shows the lines, or none.
#pragma once

#include <string_view>

namespace vorn::cli {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // A line of what was done ("installed demo (claude) -> .claude/skills/demo").
    virtual void line(std::string_view text) = 0;
    // A note or warning for standard error.
    virtual void note(std::string_view text) = 0;
};

}  // namespace vorn::cli
