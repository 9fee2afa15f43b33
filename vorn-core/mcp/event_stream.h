// Reading the answer to one JSON-RPC request out of a server-sent event
// stream, piece by piece as the body arrives: events end at a blank line
// ("\n\n" or "\r\n\r\n"), their "data:" lines joined by line feeds are the
// message, and the first message that answers the request's id is the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorn-core/mcp/jsonrpc.h"

namespace vorn::mcp_http {

// The data of one event (its text without the boundary): the rest of every
// line that begins with "data:", one leading space dropped, joined by "\n";
// none when the event has no data line. Lines end at "\n" with a "\r" before
// it removed; a last line without "\n" counts.
std::optional<std::string> event_payload(std::string_view event);

// The reader of one request's event stream.
class EventStreamReader {
public:
    // `max_event_bytes` bounds one event, its boundary not counted;
    // `keep_reading` is polled while an event's message is read.
    EventStreamReader(std::int64_t id, std::size_t max_event_bytes, mcp::KeepReading keep_reading = {})
        : id_(id), max_event_(max_event_bytes), keep_reading_(std::move(keep_reading)) {}

    // Adds one piece of the body (a piece may end inside a character; each
    // complete event is decoded as UTF-8, invalid bytes replaced) and
    // examines every event it completes, in order: an event
    // without data, with data that is not JSON, or with a message that does
    // not answer the id is passed over. Gives the answer (`mcp::read_answer`)
    // once one arrived. Once an event (complete or not) is longer than the
    // bound, or `keep_reading` said false, nothing more is examined and
    // `too_large` or `stopped` is true.
    std::optional<mcp::Answer> feed(std::string_view piece);

    bool too_large() const { return too_large_; }
    bool stopped() const { return stopped_; }

    // The text held after the last complete event.
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::int64_t id_;
    std::size_t max_event_;
    mcp::KeepReading keep_reading_;
    bool too_large_ = false;
    bool stopped_ = false;
    std::string buffer_;
    std::size_t scanned_ = 0;  // searched for a boundary up to here
};

}  // namespace vorn::mcp_http
