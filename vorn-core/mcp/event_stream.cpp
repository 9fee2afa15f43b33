#include "vorn-core/mcp/event_stream.h"

#include "vorn-core/mcp/jsonrpc.h"
#include "vorn-core/util/utf8.h"

namespace vorn::mcp_http {

std::optional<std::string> event_payload(std::string_view event) {
    std::optional<std::string> data;
    while (!event.empty()) {
        const auto nl = event.find('\n');
        std::string_view line = event.substr(0, nl);
        event = nl == std::string_view::npos ? std::string_view() : event.substr(nl + 1);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("data:")) continue;
        line.remove_prefix(5);
        if (line.starts_with(' ')) line.remove_prefix(1);
        if (data) {
            *data += '\n';
            *data += line;
        } else {
            data = std::string(line);
        }
    }
    return data;
}

std::optional<mcp::Answer> EventStreamReader::feed(std::string_view piece) {
    // Bytes are kept as they come and decoded one whole event at a time: a
    // piece may end inside a character, and boundaries are plain ASCII that
    // no byte of a multi-byte character can look like.
    if (too_large_ || stopped_) return std::nullopt;
    buffer_.append(piece);
    for (;;) {
        // A boundary can begin at most three characters before the text
        // not searched yet.
        const std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
        const auto lf = buffer_.find("\n\n", from);
        const auto crlf = buffer_.find("\r\n\r\n", from);
        if (lf == std::string::npos && crlf == std::string::npos) {
            scanned_ = buffer_.size();
            // The event is too long once it could not end within the bound
            // even if its last three characters begin a boundary.
            if (buffer_.size() > max_event_ + 3) too_large_ = true;
            return std::nullopt;
        }
        scanned_ = 0;
        const bool use_crlf = crlf != std::string::npos && (lf == std::string::npos || crlf < lf);
        const std::size_t at = use_crlf ? crlf : lf;
        if (at > max_event_) {
            too_large_ = true;
            return std::nullopt;
        }
        const std::string event = utf8::lossy(std::string_view(buffer_).substr(0, at));
        buffer_.erase(0, at + (use_crlf ? 4 : 2));
        auto payload = event_payload(event);
        if (!payload) continue;
        auto message = mcp::read_answer(*payload, id_, keep_reading_);
        if (!message) continue;
        if (message->reading == mcp::Reading::stopped) {
            stopped_ = true;
            return std::nullopt;
        }
        if (message->reading == mcp::Reading::answer) return std::move(message->answer);
    }
}

}  // namespace vorn::mcp_http
