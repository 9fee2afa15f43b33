#include "vorn-core/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include "vorn-core/util/json_writer.h"

namespace vorn::mcp {
namespace {

TEST(JsonRpc, MessagesAreCompactWithSortedKeys) {
    EXPECT_EQ(json::to_compact(request_message(kInitializeId, "initialize", initialize_params())),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"vorn-mcp-doctor","version":"0.14.0"},"protocolVersion":"2024-11-05"}})");
    EXPECT_EQ(json::to_compact(notification_message("notifications/initialized", nlohmann::json::object())),
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(json::to_compact(request_message(kToolsListId, "tools/list", nlohmann::json::object())),
              R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
}

TEST(JsonRpc, OnlyAnIntegerIdEqualToTheRequestsAnswersIt) {
    struct Case {
        const char* message;
        bool answers;
    };
    const Case cases[] = {
        {R"({"id":1,"result":{}})", true},
        {R"({"id":1})", true},
        {R"({"id":"1","result":{}})", false},
        {R"({"id":1.0,"result":{}})", false},
        {R"({"id":2,"result":{}})", false},
        {R"({"method":"notifications/tools/list_changed"})", false},
        {R"({"id":null})", false},
        {R"([{"id":1}])", false},
        {R"({"id":18446744073709551615})", false},
        {R"({"id":-1})", false},
    };
    for (const Case& c : cases) {
        auto message = parse_message(c.message);
        ASSERT_TRUE(message) << c.message;
        EXPECT_EQ(answers(*message, 1), c.answers) << c.message;
    }
    EXPECT_TRUE(answers(*parse_message(R"({"id":-7})"), -7));
    EXPECT_TRUE(answers(*parse_message(R"({"id":9223372036854775807})"), INT64_MAX));
}

TEST(JsonRpc, NotJsonIsTheReadersMessage) {
    auto message = parse_message("Server started on stdio");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().message, "expected value at line 1 column 1");
}

TEST(JsonRpc, ToolNamesKeepOrderAndDuplicatesAndSkipWhatHasNoTextName) {
    auto result = parse_message(
        R"({"tools":[{"name":"echo"},{"name":7},"add",{"title":"x"},{"name":" spaced "},{"name":"echo"}]})");
    ASSERT_TRUE(result);
    EXPECT_EQ(tools_of(*result), (std::vector<std::string>{"echo", " spaced ", "echo"}));
    for (const char* empty : {R"({})", R"({"tools":{"name":"a"}})", R"([{"name":"a"}])", "null", R"({"tools":[]})"}) {
        EXPECT_TRUE(tools_of(*parse_message(empty)).empty()) << empty;
    }
}

}  // namespace
}  // namespace vorn::mcp
