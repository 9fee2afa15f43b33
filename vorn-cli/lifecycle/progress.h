// Where the install engine reports what it did. The engine prints nothing
// itself: a command hands it a sink that shows the lines, or none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::cli {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // A line of what was done ("installed demo (claude) -> .claude/skills/demo").
    virtual void line(std::string_view text) = 0;
    // A note or warning for standard error.
    virtual void note(std::string_view text) = 0;
};

// Holds the lines of what was done until the work is committed, and passes
// notes on at once: work that fails is taken back, and no line says it was
// done.
class HeldLines final : public ProgressSink {
public:
    // Lines and notes go to `to` (none: nowhere).
    explicit HeldLines(ProgressSink* to) : to_(to) {}
    void line(std::string_view text) override { held_.emplace_back(text); }
    void note(std::string_view text) override {
        if (to_) to_->note(text);
    }
    // Passes the lines held so far on, in order.
    void release() {
        if (to_)
            for (const std::string& text : held_) to_->line(text);
        held_.clear();
    }

private:
    ProgressSink* to_;
    std::vector<std::string> held_;
};

}  // namespace vorn::cli
