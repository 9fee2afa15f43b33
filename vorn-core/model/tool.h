// The type-specific records of tool and hook capabilities: `[implementation]`
// and `[hook]` of vorn.toml (the implementation also travels in vorn.lock).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"

namespace vorn {

namespace doc {
class Cursor;
}
namespace json {
class Writer;
}
namespace toml {
struct Table;
}

struct ImplementationConfig {
    std::string language;
    std::string entrypoint;  // relative to the capability folder
    bool mcp = false;
    std::vector<std::string> runtime_deps;
    bool operator==(const ImplementationConfig&) const = default;
};

// The default working folder of a hook: ".".
std::string default_cwd();

struct HookConfig {
    std::string event;
    std::string command;
    std::string working_directory = default_cwd();
    bool operator==(const HookConfig&) const = default;
};

Result<ImplementationConfig> read_implementation(const doc::Cursor& c);
Result<HookConfig> read_hook(const doc::Cursor& c);

// Adds `implementation` / `hook` to `table` with every field written.
void add_implementation_toml(toml::Table& table, const ImplementationConfig& impl);
void add_hook_toml(toml::Table& table, const HookConfig& hook);
void write_implementation_json(json::Writer& w, const ImplementationConfig& impl);

// Accepts a non-empty relative path ("/"-separated, no leading "/") none of
// whose components is "..". Messages name the implementation entrypoint.
Status check_path_traversal(std::string_view path);

// `check_path_traversal`, then `folder`/`entrypoint` must be an existing
// regular file (links followed): kind `not_found` when it cannot be looked
// up, `usage` when it is a folder or special file.
Status validate_entrypoint(const std::filesystem::path& folder, std::string_view entrypoint);

// How deeply a value that a manifest hands to vorn.lock (a tool's
// parameters) may nest: the lockfile keeps it three levels down and its
// reader stops at 128, so anything accepted here can be read back.
inline constexpr std::size_t kMaxRecordedNesting = 64;

// A tool's parameters must be an object with "type" "object", a non-empty
// object "properties" and, when present, an array "required", nesting at
// most `kMaxRecordedNesting` levels of arrays and objects.
Status validate_json_schema(const nlohmann::json& parameters);

}  // namespace vorn
