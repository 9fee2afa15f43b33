// The bytes of the UI files, defined by a source that the build generates
// from index.html, app.css and app.js (embed_assets.cmake).
#pragma once

#include <cstddef>

namespace vorn::console::ui::assets {

extern const char kPage[];
extern const std::size_t kPageSize;
extern const char kStylesheet[];
extern const std::size_t kStylesheetSize;
extern const char kScript[];
extern const std::size_t kScriptSize;

}  // namespace vorn::console::ui::assets
