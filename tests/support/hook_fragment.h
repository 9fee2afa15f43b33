// A hook settings fragment with every shape the hook readers meet (groups
// with and without a "hooks" array, odd commands, events that are not
// arrays), and a strict parse of JSON text for tests.
#pragma once

#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"

namespace vorn::test {

inline nlohmann::json parse_json(std::string_view text) {
    auto node = json::parse(text);
    EXPECT_TRUE(node) << (node ? "" : node.error().message);
    return node ? doc::to_json(*node) : nlohmann::json();
}

inline constexpr std::string_view kFragment = R"({
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [
        {"type": "command", "command": "a.sh"},
        {"type": "command", "command": "b.sh", "timeout": 5}
      ]}
    ],
    "PostToolUse": [
      {"command": "skipped.sh", "hooks": []},
      {"command": "c.sh"}
    ],
    "afterEdit": [{"command": "d.sh"}, {"command": 5}, {"command": null}, {"x": 1}, "text"],
    "Stop": "text",
    "Notify": {"command": "n.sh"},
    "Empty": []
  }
})";

}  // namespace vorn::test
