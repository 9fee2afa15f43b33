#include "vorn-core/mcp/event_stream.h"

#include <gtest/gtest.h>

namespace vorn::mcp_http {
namespace {

TEST(EventPayload, JoinsDataLinesAndIgnoresEverythingElse) {
    struct Case {
        std::string event;
        std::optional<std::string> payload;
    };
    const Case cases[] = {
        {"data: {\"id\":1}", "{\"id\":1}"},
        {"data:{\"id\":1}", "{\"id\":1}"},
        {"data:  two spaces", " two spaces"},
        {"event: message\nid: 7\ndata: a\n: a comment\ndata: b", "a\nb"},
        {"data: a\r\ndata: b\r\n", "a\nb"},
        {"data: kept\r", "kept\r"},
        {"data", std::nullopt},
        {"event: ping\nid: 1", std::nullopt},
        {"", std::nullopt},
        {"data:", ""},
        {" data: indented", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(event_payload(c.event), c.payload) << c.event;
}

TEST(EventStreamReader, PassesOverNotificationsOtherIdsAndNonJsonUntilTheAnswer) {
    EventStreamReader reader(2, 1 << 20);
    EXPECT_FALSE(reader.feed("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"));
    EXPECT_FALSE(reader.feed("data: {\"id\":1,\"result\":{}}\n\n"));
    EXPECT_FALSE(reader.feed("data: not json\n\n: keep-alive\n\n"));
    EXPECT_FALSE(reader.feed("data: {\"id\":\"2\",\"result\":{}}\n\n"));
    auto answer = reader.feed(
        "data: {\"id\":2,\"result\":{\"tools\":[{\"name\":\"a\"}]}}\n\ndata: "
        "{\"id\":2,\"result\":{\"tools\":[{\"name\":\"later\"}]}}\n\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tools, std::vector<std::string>{"a"});
}

TEST(EventStreamReader, FindsBoundariesSplitAcrossPiecesInEitherForm) {
    // The answer arrives one byte at a time, with CRLF boundaries; the data
    // of the answer spans two data lines.
    const std::string stream =
        "event: message\r\ndata: {\"method\":\"x\"}\r\n\r\nevent: message\r\ndata: {\"id\":1,\r\ndata: "
        "\"result\":{\"protocolVersion\":\"v\"}}\r\n\r\n";
    EventStreamReader reader(1, 1 << 20);
    std::optional<mcp::Answer> answer;
    std::size_t fed = 0;
    for (; fed < stream.size() && !answer; ++fed) answer = reader.feed(stream.substr(fed, 1));
    ASSERT_TRUE(answer);
    EXPECT_EQ(fed, stream.size());
    EXPECT_EQ(answer->protocol_version, "v");
}

TEST(EventStreamReader, TheEarlierOfTheTwoBoundaryFormsWins) {
    // "\n\n" comes first here, so the event before it is complete on its own.
    EventStreamReader reader(1, 1 << 20);
    auto answer = reader.feed("data: {\"id\":1,\"result\":1}\n\ndata: x\r\n\r\n");
    EXPECT_EQ(answer, mcp::Answer());
    // A "\r\n\r\n" that starts before any "\n\n" ends the first event.
    EventStreamReader crlf(3, 1 << 20);
    auto second = crlf.feed("data: {\"id\":2}\r\n\r\ndata: {\"id\":3,\"error\":3}\n\n");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error, nlohmann::json(3));
}

TEST(EventStreamReader, AnEventWithoutItsClosingBlankLineIsNotExamined) {
    EventStreamReader reader(1, 1 << 20);
    EXPECT_FALSE(reader.feed("data: {\"id\":1,\"result\":{}}\n"));
    EXPECT_GT(reader.buffered(), 0u);
}

TEST(EventStreamReader, InvalidBytesBecomeReplacementCharacters) {
    EventStreamReader reader(1, 1 << 20);
    auto answer = reader.feed(
        "data: {\"id\":1,\"result\":{\"tools\":[{\"name\":\"a\xff"
        "b\"}]}}\n\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tools, std::vector<std::string>{"a\xef\xbf\xbd"
                                                      "b"});
}

// The network may cut a body anywhere, also inside a character: the
// character arrives whole in the answer.
TEST(EventStreamReader, ACharacterCutBetweenPiecesStaysWhole) {
    const std::string body = "data: {\"id\":1,\"result\":{\"tools\":[{\"name\":\"caf\xc3\xa9 \xe2\x82\xac\"}]}}\n\n";
    for (std::size_t step = 1; step <= 4; ++step) {
        EventStreamReader reader(1, 1 << 20);
        std::optional<mcp::Answer> answer;
        for (std::size_t at = 0; at < body.size() && !answer; at += step) answer = reader.feed(body.substr(at, step));
        ASSERT_TRUE(answer) << step;
        EXPECT_EQ(answer->tools, std::vector<std::string>{"caf\xc3\xa9 \xe2\x82\xac"}) << step;
    }
}

// An event of 20 bytes fits a bound of 20, whole or still open; 21 does not,
// and then nothing more is examined.
TEST(EventStreamReader, AnEventOverTheBoundEndsTheReading) {
    const std::string event = "data: {\"id\":1,\"x\":1}";  // 20 bytes
    ASSERT_EQ(event.size(), 20u);
    {
        EventStreamReader reader(1, 20);
        EXPECT_FALSE(reader.feed(event + "\r\n\r"));
        EXPECT_FALSE(reader.too_large());
        EXPECT_TRUE(reader.feed("\n"));
    }
    {
        EventStreamReader reader(1, 20);
        EXPECT_FALSE(reader.feed("data: {\"id\":2}\n\n" + event + " \n\n"));
        EXPECT_TRUE(reader.too_large());
        EXPECT_FALSE(reader.feed("data: {\"id\":1}\n\n"));
    }
    {
        EventStreamReader reader(1, 20);
        EXPECT_FALSE(reader.feed(event + "    "));
        EXPECT_TRUE(reader.too_large());
    }
}

// The deadline is looked at while a long event is read: once it says stop,
// the reader stops and examines nothing more.
TEST(EventStreamReader, ADeadlinePassingWhileAnEventIsReadStopsTheReading) {
    std::string tools;
    for (int i = 0; i < 30000; ++i) tools += R"({"name":"t"},)";
    tools.pop_back();
    const std::string event = R"(data: {"id":1,"result":{"tools":[)" + tools + "]}}\n\n";
    ASSERT_GT(event.size(), 4 * mcp::kCheckEveryBytes);
    int polls = 0;
    EventStreamReader reader(1, 1 << 20, [&] { return ++polls < 3; });
    EXPECT_FALSE(reader.feed(event));
    EXPECT_TRUE(reader.stopped());
    EXPECT_EQ(polls, 3);
    EXPECT_FALSE(reader.feed(R"(data: {"id":1,"result":{}})"
                             "\n\n"));

    int kept = 0;
    EventStreamReader patient(1, 1 << 20, [&] { return ++kept > 0; });
    auto answer = patient.feed(event);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tools.size(), 30000u);
    EXPECT_GE(kept, 4);
}

}  // namespace
}  // namespace vorn::mcp_http
