// The console's single-page UI: the page, its stylesheet and its script,
// built into the executable from the files beside this header, and the
// handlers that answer them.
#pragma once

#include <string_view>

#include "vorn-console/server/http.h"

namespace vorn::console::ui {

inline constexpr std::string_view kPageType = "text/html; charset=utf-8";
inline constexpr std::string_view kStylesheetType = "text/css; charset=utf-8";
inline constexpr std::string_view kScriptType = "text/javascript; charset=utf-8";

// The texts of index.html, app.css and app.js as they were at build time.
std::string_view page_text();
std::string_view stylesheet_text();
std::string_view script_text();

// 200 with `body`, Content-Type `content_type` and Cache-Control "no-cache",
// so browsers revalidate the assets on every load.
server::Response file(std::string_view content_type, std::string_view body);

// GET "/", "/assets/app.css" and "/assets/app.js".
server::Response index();
server::Response stylesheet();
server::Response script();

}  // namespace vorn::console::ui
