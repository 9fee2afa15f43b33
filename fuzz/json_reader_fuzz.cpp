// Properties, for any input:
// - the strict reader either gives a tree or a clean refusal;
// - a tree is never deeper than the limit it was read with, and whatever a
//   tight limit accepts the default limit accepts too;
// - text the reader accepts is JSON that nlohmann's parser accepts as well;
// - the pull reader, token by token, accepts exactly what the tree reader
//   accepts and refuses the rest with the same message, under either limit.
// Never a crash, and never a stack overflow on deep nesting.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorn-core/util/json_reader.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- text ---\n%.*s\n------------\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

std::size_t depth(const vorn::doc::Node& node) {
    std::size_t deepest = 0;
    for (const auto& item : node.items()) deepest = std::max(deepest, depth(item));
    for (const auto& member : node.members()) deepest = std::max(deepest, depth(member.value));
    const bool nests = node.kind == vorn::doc::Kind::array || node.kind == vorn::doc::Kind::table;
    return deepest + (nests ? 1 : 0);
}

// The outcome of reading `text` with the pull reader to its end: empty when
// it reads, else the error message.
std::string pulled(std::string_view text, const vorn::json::ReadLimits& limits) {
    vorn::json::PullReader reader(text, limits);
    for (;;) {
        auto token = reader.next();
        if (!token) return token.error().message;
        if (*token == vorn::json::PullReader::Token::end) return {};
    }
}

void same_as_pull(const vorn::Result<vorn::doc::Node>& tree, std::string_view text,
                  const vorn::json::ReadLimits& limits) {
    const std::string pull = pulled(text, limits);
    if (tree ? !pull.empty() : pull != tree.error().message)
        fault("the pull reader disagrees with the tree reader", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto full = vorn::json::parse(text);
    vorn::json::ReadLimits tight;
    tight.max_depth = 4;
    auto shallow = vorn::json::parse(text, tight);
    same_as_pull(full, text, {});
    same_as_pull(shallow, text, tight);
    if (shallow) {
        if (!full) fault("a tight limit accepts what the default limit refuses", text);
        if (depth(*shallow) > tight.max_depth) fault("tree deeper than its limit", text);
    }
    if (!full) return 0;
    if (depth(*full) > vorn::json::ReadLimits{}.max_depth) fault("tree deeper than the default limit", text);
    if (!nlohmann::json::accept(text)) fault("accepted text that is not JSON", text);
    return 0;
}
