#include "vorn-core/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include "vorn-core/util/json_reader.h"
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
        {R"({"id":[1]})", false},
        {R"({"id":2,"id":1})", true},
        {R"({"id":1,"id":"1"})", false},
    };
    for (const Case& c : cases) {
        auto message = read_answer(c.message, 1);
        ASSERT_TRUE(message) << c.message;
        EXPECT_EQ(message->reading, c.answers ? Reading::answer : Reading::other_message) << c.message;
    }
    EXPECT_EQ(read_answer(R"({"id":-7})", -7)->reading, Reading::answer);
    EXPECT_EQ(read_answer(R"({"id":9223372036854775807})", INT64_MAX)->reading, Reading::answer);
}

TEST(JsonRpc, NotJsonIsTheReadersMessage) {
    for (const char* text : {"Server started on stdio", R"({"id":1} trailing)", R"({"id":1,"result":{"tools":[}})"}) {
        auto message = read_answer(text, 1);
        ASSERT_FALSE(message) << text;
        EXPECT_EQ(message.error().message, json::parse(text).error().message);
    }
    EXPECT_EQ(read_answer("Server started on stdio", 1).error().message, "expected value at line 1 column 1");
}

TEST(JsonRpc, ToolNamesKeepOrderAndDuplicatesAndSkipWhatHasNoTextName) {
    auto message =
        read_answer(R"({"id":1,"result":{"tools":[{"name":"echo"},{"name":7},"add",{"title":"x"},{"name":" spaced "},)"
                    R"({"name":"echo","inputSchema":{"type":"object","properties":{"name":{"type":"string"}}}},)"
                    R"({"name":"first","name":"last"},{"name":"dropped","name":null}]}})",
                    1);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->answer.tools, (std::vector<std::string>{"echo", " spaced ", "echo", "last"}));
    for (const char* empty : {R"({})", R"({"tools":{"name":"a"}})", R"([{"name":"a"}])", "null", R"({"tools":[]})",
                              R"({"tools":[{"name":"a"}],"tools":0})"}) {
        auto read = read_answer(std::string(R"({"id":1,"result":)") + empty + "}", 1);
        ASSERT_TRUE(read) << empty;
        EXPECT_EQ(read->answer, Answer()) << empty;
    }
}

TEST(JsonRpc, AnAnswerKeepsItsErrorAndTheProtocolVersionOfItsResult) {
    const struct {
        const char* message;
        Answer answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}}}})",
         Answer{std::nullopt, {}, "2025-03-26"}},
        {R"({"id":1,"result":{"protocolVersion":20250326}})", Answer()},
        {R"({"id":1,"result":{"protocolVersion":"a","protocolVersion":["b"]}})", Answer()},
        {R"({"id":1,"result":{"protocolVersion":"v"},"result":{"tools":[{"name":"t"}]}})",
         Answer{std::nullopt, {"t"}, std::nullopt}},
        {R"({"error":{"code":-32601,"message":"no","data":[1,{"a":null}]},"id":1})",
         Answer{nlohmann::json::parse(R"({"code":-32601,"message":"no","data":[1,{"a":null}]})"), {}, std::nullopt}},
        {R"({"id":1,"error":null})", Answer{nlohmann::json(), {}, std::nullopt}},
        {R"({"id":1,"error":1,"error":"later"})", Answer{nlohmann::json("later"), {}, std::nullopt}},
        {R"({"id":1,"error":1.5e300})", Answer{nlohmann::json(1.5e300), {}, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto message = read_answer(c.message, 1);
        ASSERT_TRUE(message) << c.message;
        EXPECT_EQ(message->reading, Reading::answer) << c.message;
        EXPECT_EQ(message->answer, c.answer) << c.message;
    }
    // A message that answers another request keeps nothing.
    auto other = read_answer(R"({"id":2,"error":"x","result":{"tools":[{"name":"t"}]}})", 1);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->reading, Reading::other_message);
    EXPECT_EQ(other->answer, Answer());
}

// The list of tools of an answer just under the bound on a message.
std::string many_tools(std::size_t count) {
    std::string text = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)";
    text.reserve(text.size() + count * 12 + 4);
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? R"({"name":""})" : R"(,{"name":""})";
    return text + "]}}";
}

TEST(JsonRpc, TheReadingIsPolledInEvery64KiBAndStopsWhenTheDeadlinePasses) {
    const std::string text = many_tools(1'370'000);
    ASSERT_LT(text.size(), kMaxMessageBytes);

    // Polled at least once in every 64 KiB, and never much more often.
    std::size_t polls = 0;
    auto whole = read_answer(text, 2, [&] {
        ++polls;
        return true;
    });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->reading, Reading::answer);
    EXPECT_EQ(whole->answer.tools.size(), 1'370'000u);
    EXPECT_GE(polls, text.size() / kCheckEveryBytes - 1);
    EXPECT_LE(polls, text.size() / kCheckEveryBytes + 1);

    // A deadline that passes in the middle: a clock that reads "late" from
    // its tenth look on stops the reading there.
    std::size_t looks = 0;
    auto stopped = read_answer(text, 2, [&] { return ++looks < 10; });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->reading, Reading::stopped);
    EXPECT_EQ(stopped->answer, Answer());
    EXPECT_EQ(looks, 10u);

    // A deadline passed before the first 64 KiB are read changes nothing
    // for a message shorter than that.
    auto small = read_answer(R"({"id":2,"result":{"tools":[{"name":"t"}]}})", 2, [] { return false; });
    ASSERT_TRUE(small);
    EXPECT_EQ(small->answer.tools, std::vector<std::string>{"t"});
}

}  // namespace
}  // namespace vorn::mcp
