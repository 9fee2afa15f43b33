/*
 * Wraps the embedded UI bytes in string views and answers each as a 200 response through one
 * shared helper.
 */
#include "vorn-console/ui/ui.h"

#include <string>

#include "vorn-console/ui/assets.h"

namespace vorn::console::ui {

std::string_view page_text() { return {assets::kPage, assets::kPageSize}; }
std::string_view stylesheet_text() { return {assets::kStylesheet, assets::kStylesheetSize}; }
std::string_view script_text() { return {assets::kScript, assets::kScriptSize}; }

server::Response file(std::string_view content_type, std::string_view body) {
    server::Response res(server::http::status::ok, 11);
    res.set(server::http::field::content_type, content_type);
    res.set(server::http::field::cache_control, "no-cache");
    // The response owns a copy, so the caller's view need not outlive this call.
    res.body() = std::string(body);
    // Derives Content-Length from the body, so it has to follow the assignment above.
    res.prepare_payload();
    return res;
}

server::Response index() { return file(kPageType, page_text()); }
server::Response stylesheet() { return file(kStylesheetType, stylesheet_text()); }
server::Response script() { return file(kScriptType, script_text()); }

}  // namespace vorn::console::ui
