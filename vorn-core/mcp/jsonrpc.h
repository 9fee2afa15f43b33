// The JSON-RPC 2.0 messages of the MCP probe handshake, the same over
// standard input/output and HTTP: `initialize` (id 1), the
// "notifications/initialized" notification and `tools/list` (id 2), and the
// reading of the answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/model/error.h"

namespace vorn::mcp {

inline constexpr std::int64_t kInitializeId = 1;
inline constexpr std::int64_t kToolsListId = 2;

// The largest message read from a server (a line, a JSON body or an event),
// and the error that ends the probe of a server that sends a larger one.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
inline constexpr std::string_view kMessageTooLarge = "answer larger than 16 MiB";

// The parameters of `initialize`: empty capabilities, clientInfo
// "vorn-mcp-doctor" with the program's version, protocolVersion "2024-11-05".
nlohmann::json initialize_params();

// {"id", "jsonrpc": "2.0", "method", "params"}.
nlohmann::json request_message(std::int64_t id, std::string_view method, const nlohmann::json& params);
// {"jsonrpc": "2.0", "method", "params"}.
nlohmann::json notification_message(std::string_view method, const nlohmann::json& params);

// True when `message` is an object whose `id` is a JSON integer that fits a
// signed 64-bit number and equals `id` (a string "1" or a float 1.0 does not).
bool answers(const nlohmann::json& message, std::int64_t id);

// Parses one message text; kind `corrupt` with the reader's message ("expected
// value at line 1 column 1") when it is not JSON.
Result<nlohmann::json> parse_message(std::string_view text);

// The `name` of each element that is an object with a text `name`, in order,
// duplicates kept; other elements are skipped.
std::vector<std::string> parse_tool_names(const nlohmann::json& elements);

// The tool names of a `tools/list` result: `parse_tool_names` of its `tools`
// member when the result is an object holding an array there, else empty.
std::vector<std::string> tools_of(const nlohmann::json& result);

}  // namespace vorn::mcp
