// Properties, for any body of an event stream answering request 1:
// - handing it over whole or cut into pieces finds the same answer, also when
//   a piece ends inside a character;
// Never a crash, also when the whole body is taken as one event's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/mcp/event_stream.h"
#include "vorn-core/mcp/jsonrpc.h"
#include "vorn-core/util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the piece length; the rest is the body.
    const std::size_t step = 1 + data[0] % 17;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    vorn::mcp_http::EventStreamReader whole(1, vorn::mcp::kMaxMessageBytes);
    const std::optional<vorn::mcp::Answer> at_once = whole.feed(body);

    vorn::mcp_http::EventStreamReader pieces(1, vorn::mcp::kMaxMessageBytes);
    std::optional<vorn::mcp::Answer> piecewise;
    for (std::size_t at = 0; at < body.size() && !piecewise; at += step) piecewise = pieces.feed(body.substr(at, step));

    if (at_once != piecewise) std::abort();

    (void)vorn::mcp_http::event_payload(body);
    return 0;
}
