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

bool answers(const nlohmann::json& message, std::int64_t id) {
    if (!message.is_object()) return false;
    auto it = message.find("id");
    if (it == message.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
               static_cast<std::int64_t>(value) == id;
    }
    return it->get<std::int64_t>() == id;
}

Result<nlohmann::json> parse_message(std::string_view text) { return doc::to_json(VORN_TRY(json::parse(text))); }

std::vector<std::string> parse_tool_names(const nlohmann::json& elements) {
    std::vector<std::string> names;
    if (!elements.is_array()) return names;
    for (const auto& element : elements) {
        if (!element.is_object()) continue;
        auto name = element.find("name");
        if (name != element.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

std::vector<std::string> tools_of(const nlohmann::json& result) {
    if (!result.is_object()) return {};
    auto tools = result.find("tools");
    if (tools == result.end() || !tools->is_array()) return {};
    return parse_tool_names(*tools);
}

}  // namespace vorn::mcp
