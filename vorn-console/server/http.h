// The HTTP message types of the console server, and the two plain answers
// that handlers build.
#pragma once

#include <string>
#include <utility>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vorn::console::server {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// `body` (already JSON text) with `status` and "application/json".
inline Response json_response(unsigned status, std::string body) {
    Response res(static_cast<http::status>(status), 11);
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

// A plain-text answer, as the server's own refusals; an empty body carries
// no content type.
inline Response plain_response(http::status status, std::string body) {
    Response res(status, 11);
    if (!body.empty()) res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

}  // namespace vorn::console::server
