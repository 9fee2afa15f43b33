/*
 * Checks the built-in UI texts against their source files and the headers they are served with.
 * One parameterised test runs once per handler; the remaining tests cover the shared helper with
 * another type and the markup rules of the page.
 */
#include "vorn-console/ui/ui.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "vorn-core/util/text_file.h"

namespace vorn::console::ui {
namespace {

namespace http = server::http;

// Reads the file from the source tree with no practical size limit. A failed read marks the test
// failed and returns an empty text.
std::string source_file(const std::string& name) {
    auto text = read_regular_file(std::filesystem::path(VORN_SOURCE_DIR) / "vorn-console" / "ui" / name, SIZE_MAX);
    EXPECT_TRUE(text.has_value()) << text.error().message;
    return text.value_or("");
}

struct Case {
    const char* name;
    server::Response (*handler)();
    const char* content_type;
    const char* file;
};

class UiFiles : public testing::TestWithParam<Case> {};

TEST_P(UiFiles, AnswersTheFileWithItsTypeAndNoCache) {
    const Case& c = GetParam();
    server::Response res = c.handler();
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::content_type], c.content_type);
    EXPECT_EQ(res[http::field::cache_control], "no-cache");
    std::string expected = source_file(c.file);
    // Stops on an empty source, which would otherwise match an empty built-in text.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(res.body(), expected) << "the built-in text differs from " << c.file;
    EXPECT_EQ(res[http::field::content_length], std::to_string(expected.size()));
}

// The types are spelled out instead of taken from the constants in ui.h, so a changed constant
// fails here.
INSTANTIATE_TEST_SUITE_P(Routes, UiFiles,
                         testing::Values(Case{"page", &index, "text/html; charset=utf-8", "index.html"},
                                         Case{"stylesheet", &stylesheet, "text/css; charset=utf-8", "app.css"},
                                         Case{"script", &script, "text/javascript; charset=utf-8", "app.js"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UiFile, SetsTheGivenTypeOverTheDefault) {
    server::Response res = file("image/svg+xml", "<svg/>");
    EXPECT_EQ(res[http::field::content_type], "image/svg+xml");
    EXPECT_EQ(res[http::field::cache_control], "no-cache");
    EXPECT_EQ(res.body(), "<svg/>");
}

// The page must hold under the console's content-security-policy: no inline
// script or style, no style attribute, and only the two assets it names.
TEST(UiPage, HasNoInlineScriptOrStyle) {
    std::string page(page_text());
    EXPECT_NE(page.find(R"(<link rel="stylesheet" href="/assets/app.css">)"), std::string::npos);
    EXPECT_NE(page.find(R"(<script src="/assets/app.js"></script>)"), std::string::npos);
    EXPECT_EQ(page.find("<style"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    // The script is searched as well, since markup it builds at run time falls under the same
    // policy. These are plain substring searches, so even a comment containing "style=" fails.
    for (const char* attribute : {"style=", "onclick=", "onload=", "onerror=", "javascript:"}) {
        EXPECT_EQ(page.find(attribute), std::string::npos) << attribute;
        EXPECT_EQ(std::string(script_text()).find(attribute), std::string::npos) << attribute;
    }
}

}  // namespace
}  // namespace vorn::console::ui
