#include "vorn-core/mcp/jsonrpc.h"

#include <limits>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"

namespace vorn::mcp {

nlohmann::json initialize_params() {
    return nlohmann::json{{"capabilities", nlohmann::json::object()},
                          {"clientInfo", {{"name", "vorn-mcp-doctor"}, {"version", VORN_VERSION}}},
                          {"protocolVersion", "2024-11-05"}};
}

nlohmann::json request_message(std::int64_t id, std::string_view method, const nlohmann::json& params) {
    return nlohmann::json{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

nlohmann::json notification_message(std::string_view method, const nlohmann::json& params) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

namespace {

using Token = json::PullReader::Token;

// The reading of one message: the pull reader, polled for the deadline.
// Each step gives false once the reading is stopped.
class AnswerReader {
public:
    AnswerReader(std::string_view text, std::int64_t id, const KeepReading& keep_reading)
        : in_(text), id_(id), keep_reading_(keep_reading) {}

    Result<ReadMessage> run() {
        ReadMessage read;
        Token first = Token::end;
        if (!VORN_TRY(next(first))) return stopped();
        bool answers_id = false;
        if (first != Token::begin_object) {
            if (!VORN_TRY(skip(first))) return stopped();
        } else {
            for (;;) {
                Token token = Token::end;
                if (!VORN_TRY(next(token))) return stopped();
                if (token == Token::end_object) break;
                const std::string key = in_.key();
                if (!VORN_TRY(next(token))) return stopped();
                bool kept = true;
                if (key == "id") {
                    answers_id = token == Token::scalar && is_id(in_.scalar());
                    if (!VORN_TRY(skip(token))) return stopped();
                } else if (key == "error") {
                    nlohmann::json error;
                    kept = VORN_TRY(build(token, error));
                    read.answer.error = std::move(error);
                } else if (key == "result") {
                    read.answer.tools.clear();
                    read.answer.protocol_version.reset();
                    kept = VORN_TRY(result(token, read.answer));
                } else {
                    kept = VORN_TRY(skip(token));
                }
                if (!kept) return stopped();
            }
        }
        // The rest of the text must be white space.
        Token end = Token::end;
        if (!VORN_TRY(next(end))) return stopped();
        read.reading = answers_id ? Reading::answer : Reading::other_message;
        if (!answers_id) read.answer = Answer();
        return read;
    }

private:
    json::PullReader in_;
    std::int64_t id_;
    const KeepReading& keep_reading_;
    std::size_t next_check_ = kCheckEveryBytes;

    static ReadMessage stopped() { return ReadMessage{Reading::stopped, {}}; }

    bool is_id(const doc::Node& value) const {
        if (value.kind == doc::Kind::integer) return value.integer == id_;
        return value.kind == doc::Kind::unsigned_integer &&
               value.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
               static_cast<std::int64_t>(value.unsigned_integer) == id_;
    }

    Result<bool> next(Token& token) {
        if (keep_reading_ && in_.offset() >= next_check_) {
            if (!keep_reading_()) return false;
            next_check_ = in_.offset() + kCheckEveryBytes;
        }
        token = VORN_TRY(in_.next());
        return true;
    }

    // Past the rest of the value that began with `first`.
    Result<bool> skip(Token first) {
        std::size_t open = first == Token::begin_array || first == Token::begin_object ? 1 : 0;
        while (open > 0) {
            Token token = Token::end;
            if (!VORN_TRY(next(token))) return false;
            if (token == Token::begin_array || token == Token::begin_object) ++open;
            if (token == Token::end_array || token == Token::end_object) --open;
        }
        return true;
    }

    // The value that began with `first`, whole.
    Result<bool> build(Token first, nlohmann::json& out) {
        if (first == Token::scalar) {
            out = doc::to_json(in_.scalar());
            return true;
        }
        const bool array = first == Token::begin_array;
        out = array ? nlohmann::json::array() : nlohmann::json::object();
        for (;;) {
            Token token = Token::end;
            if (!VORN_TRY(next(token))) return false;
            if (token == Token::end_array || token == Token::end_object) return true;
            std::string key;
            if (!array) {
                key = in_.key();
                if (!VORN_TRY(next(token))) return false;
            }
            nlohmann::json item;
            if (!VORN_TRY(build(token, item))) return false;
            if (array) {
                out.push_back(std::move(item));
            } else {
                out[key] = std::move(item);
            }
        }
    }

    // The tool names and the protocol version of a `result` member.
    Result<bool> result(Token first, Answer& answer) {
        if (first != Token::begin_object) return skip(first);
        for (;;) {
            Token token = Token::end;
            if (!VORN_TRY(next(token))) return false;
            if (token == Token::end_object) return true;
            const std::string key = in_.key();
            if (!VORN_TRY(next(token))) return false;
            if (key == "tools") {
                answer.tools.clear();
                if (!VORN_TRY(tools(token, answer.tools))) return false;
            } else if (key == "protocolVersion" && token == Token::scalar && in_.scalar().kind == doc::Kind::string) {
                answer.protocol_version = in_.scalar().text;
            } else {
                if (key == "protocolVersion") answer.protocol_version.reset();
                if (!VORN_TRY(skip(token))) return false;
            }
        }
    }

    // The names of a `tools` array: each element's last `name` member when
    // that is a text.
    Result<bool> tools(Token first, std::vector<std::string>& names) {
        if (first != Token::begin_array) return skip(first);
        for (;;) {
            Token token = Token::end;
            if (!VORN_TRY(next(token))) return false;
            if (token == Token::end_array) return true;
            if (token != Token::begin_object) {
                if (!VORN_TRY(skip(token))) return false;
                continue;
            }
            std::optional<std::string> name;
            for (;;) {
                if (!VORN_TRY(next(token))) return false;
                if (token == Token::end_object) break;
                const bool is_name = in_.key() == "name";
                if (!VORN_TRY(next(token))) return false;
                if (is_name && token == Token::scalar && in_.scalar().kind == doc::Kind::string) {
                    name = in_.scalar().text;
                    continue;
                }
                if (is_name) name.reset();
                if (!VORN_TRY(skip(token))) return false;
            }
            if (name) names.push_back(std::move(*name));
        }
    }
};

}  // namespace

Result<ReadMessage> read_answer(std::string_view text, std::int64_t id, const KeepReading& keep_reading) {
    return AnswerReader(text, id, keep_reading).run();
}

KeepReading before(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) return {};
    return [at = *deadline] { return std::chrono::steady_clock::now() < at; };
}

}  // namespace vorn::mcp
