// Properties, for any input:
// - a document that toml++ accepts parses and renders back to the very same
//   bytes; anything else is a clean refusal;
// - registering a server table with tool settings gives text that toml++
//   accepts and that holds them, and removing them again gives back the
//   original data.
// Never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "vorn-core/util/toml_edit.h"

namespace {

using vorn::toml_edit::Document;
using vorn::toml_edit::Item;
using vorn::toml_edit::Value;

// Turns the parse_error that toml++ throws into an empty optional, so the entry point can set its
// verdict beside that of Document::parse. Other exceptions pass through.
std::optional<toml::table> toml_read(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The view carries no terminating NUL, so the length goes to printf as an int precision. Aborting
// is what makes the fuzzer keep the input as a failure.
[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- text ---\n%.*s\n------------\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// Unwraps an edit that has to succeed at this point; a refused one counts as a finding and shows
// the document as it stood then.
Item* must(vorn::Result<Item*> item, const char* what, const Document& doc) {
    if (!item) fault(what, doc.render());
    return *item;
}

// Adds a server, checks the text, removes the server and compares the data with the original.
// Inputs where mcp_servers is no table, or already holds the name, return early without a finding.
void edit_round(Document& doc, const toml::table& original) {
    Item& root = doc.root();
    Item* servers = root.get_mut("mcp_servers");
    if (servers && !servers->is_table()) return;
    // Remembered for the cleanup: a table created here must go again, while an empty one from the
    // input must stay, or the final comparison would differ.
    bool had_servers = servers != nullptr;
    if (!servers) servers = must(root.insert_table("mcp_servers"), "insert mcp_servers", doc);
    // The space means the key has to be quoted in the output. An entry of that name from the input
    // would be lost in the removal below.
    if (servers->contains("fz server")) return;

    Item* server = must(servers->insert_table("fz server"), "insert server", doc);
    must(server->insert("command", Value::string("n\"px")), "insert command", doc);
    Item* list = must(server->insert("disabled_tools", Value::array({})), "insert list", doc);
    must(list->push_back(Value::string("rm")), "push_back", doc);
    Item* tools = must(server->insert_table("tools"), "insert tools", doc);
    Item* tool = must(tools->insert_table("push"), "insert tool", doc);
    must(tool->insert("approval_mode", Value::string("prompt")), "insert approval_mode", doc);

    std::string edited = doc.render();
    auto read = toml_read(edited);
    if (!read) fault("edited text is not TOML", edited);
    // Lookups of absent keys give an empty view in toml++, so a missing entry and one of another
    // type both compare unequal below.
    const auto& s = (*read)["mcp_servers"]["fz server"];
    if (s["command"].value<std::string>() != "n\"px" || s["disabled_tools"][0].value<std::string>() != "rm" ||
        s["tools"]["push"]["approval_mode"].value<std::string>() != "prompt")
        fault("edited text lacks the new entries", edited);
    auto again = Document::parse(edited);
    if (!again || again->render() != edited) fault("edited text does not round-trip", edited);

    if (!servers->remove("fz server")) fault("remove server", edited);
    if (!had_servers && servers->empty()) root.remove("mcp_servers");
    std::string restored = doc.render();
    auto back = toml_read(restored);
    if (!back) fault("restored text is not TOML", restored);
    // Compares data and not bytes, so the edits may leave other spacing behind.
    if (*back != original) fault("restored text holds other data", restored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = Document::parse(text);
    // Both parsers judge the same bytes. Two refusals end the run quietly; a split verdict is a
    // fault either way.
    auto original = toml_read(text);
    if (!doc) {
        if (original) fault(("refused a document toml++ accepts: " + doc.error().message).c_str(), text);
        return 0;
    }
    if (!original) fault("accepted a document toml++ refuses", text);
    if (doc->render() != text) fault("rendered text differs from the input", text);
    // A lambda cannot name itself, so it receives itself as the first argument. The walk checks no
    // values; it calls the accessors on each item reached by key or index.
    auto walk = [](auto&& self, const Item& item) -> void {
        (void)item.text();
        for (const auto& key : item.keys()) self(self, *item.get(key));
        for (std::size_t i = 0; i < item.size(); ++i) self(self, *item.at(i));
    };
    walk(walk, doc->root());
    // Comes last because it changes the document that the checks above compare with the input.
    edit_round(*doc, *original);
    return 0;
}
