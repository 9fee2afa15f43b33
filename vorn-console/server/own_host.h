// Which host a console answers for, so that a web page served under another
// name cannot read it through DNS rebinding: a console bound to a loopback
// address answers for "localhost", "127.0.0.1" and "[::1]" with any port, and
// for the host of its public URL; one bound elsewhere answers for the public
// URL's host when one was given, else for any host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorn-console/server/app_state.h"
#include "vorn-console/server/http.h"

namespace vorn::console::server {

// The host of `url` in lower case (an IPv6 address in brackets); none when
// it is not a URL with a host.
std::optional<std::string> url_host(std::string_view url);

// True when every Host field of the request (HTTP/2's ":authority" arrives as
// one) names a host the console answers for, compared without regard to
// letter case and whatever the port; a request without one is answered only
// where any host is.
bool answers_host(const AppState& state, const http::fields& headers);

// The answer to a request for another host: 421, under "/api/" with the
// error envelope of kind "misdirected", elsewhere with no body.
Response misdirected(const AppState& state, std::string_view target);

}  // namespace vorn::console::server
