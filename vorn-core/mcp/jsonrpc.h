// The JSON-RPC 2.0 messages of the MCP probe handshake, the same over
// standard input/output and HTTP: `initialize` (id 1), the
// "notifications/initialized" notification and `tools/list` (id 2), and the
// reading of the answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Polled while a message is read, at least once in every `kCheckEveryBytes`
// of it: false stops the reading (the probe's deadline has passed).
using KeepReading = std::function<bool()>;
inline constexpr std::size_t kCheckEveryBytes = std::size_t{64} << 10;

// What the probe uses of a message that answers its request.
struct Answer {
    // The `error` member, whatever its value (null included).
    std::optional<nlohmann::json> error;
    // When the `result` is an object holding an array in `tools`: the `name`
    // of each element that is an object with a text `name`, in order,
    // duplicates kept. Otherwise empty.
    std::vector<std::string> tools;
    // The result's `protocolVersion`, when that is a text.
    std::optional<std::string> protocol_version;
    bool operator==(const Answer&) const = default;
};

enum class Reading : std::uint8_t { answer, other_message, stopped };

struct ReadMessage {
    Reading reading = Reading::other_message;
    Answer answer;  // when `reading` is `answer`
};

// Reads one message text token by token for the answer to request `id`: an
// object whose `id` is a JSON integer that fits a signed 64-bit number and
// equals `id` (a string "1" or a float 1.0 does not). Of an answer it keeps
// the `error` member, and of the `result` only the tool names and the
// protocol version; everything else is checked and passed over, so a list of
// a million tools never becomes a tree. As in a parsed value, a later member
// of the same name replaces an earlier one. Kind `corrupt` with the reader's
// message ("expected value at line 1 column 1") when the text is not JSON;
// `stopped` as soon as `keep_reading` (when given) says false.
Result<ReadMessage> read_answer(std::string_view text, std::int64_t id, const KeepReading& keep_reading = {});

// A `KeepReading` that says false once `deadline` (none: never) has passed.
KeepReading before(std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace vorn::mcp
