/*
 * Reads and writes the implementation and hook records of a tool, and checks its entrypoint and
 * its JSON parameters. One field table per record drives both directions, so the readers and the
 * TOML and JSON writers agree on keys and order. The entrypoint is checked as text before it is
 * joined to a folder and looked up on disk. The parameters are checked for depth first and then
 * for the shape of an object schema, and the first failed check decides the error.
 */
#include "vorn-core/model/tool.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "vorn-core/model/record_fields.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/toml_writer.h"

namespace vorn {

std::string default_cwd() { return "."; }

namespace {

using record::Presence;

// The table is a local static, built on the first call and shared afterwards, so the returned
// reference stays valid while the program runs. The order of the entries is the order of the
// written keys.
const auto& implementation_fields() {
    using I = ImplementationConfig;
    // The size must match the number of entries. With too large a number the spare fields would
    // hold empty functions, and calling one throws `std::bad_function_call`; with too small a
    // number the code does not compile.
    static const record::Table<I, 4> table{
        record::text("language", Presence::required, &I::language),
        record::text("entrypoint", Presence::required, &I::entrypoint),
        record::flag("mcp", Presence::defaulted, &I::mcp),
        record::texts("runtime_deps", Presence::defaulted, &I::runtime_deps),
    };
    return table;
}

const auto& hook_fields() {
    static const record::Table<HookConfig, 3> table{
        record::text("event", Presence::required, &HookConfig::event),
        record::text("command", Presence::required, &HookConfig::command),
        record::text("working_directory", Presence::defaulted, &HookConfig::working_directory),
    };
    return table;
}

}  // namespace

Result<ImplementationConfig> read_implementation(const doc::Cursor& c) {
    // The record starts with its own defaults because a `defaulted` key that is absent leaves the
    // member untouched. On an error the half-filled record is dropped.
    ImplementationConfig impl;
    VORN_TRY(record::read(c, "ImplementationConfig", implementation_fields(), impl));
    return impl;
}

Result<HookConfig> read_hook(const doc::Cursor& c) {
    HookConfig hook;
    VORN_TRY(record::read(c, "HookConfig", hook_fields(), hook));
    return hook;
}

void add_implementation_toml(toml::Table& table, const ImplementationConfig& impl) {
    // `to_toml` skips members other than strings, booleans and string lists. The current fields
    // are all of those kinds; one of another kind would need its own conversion in the table or
    // would be missing here.
    table.set("implementation", record::to_toml(implementation_fields(), impl));
}

void add_hook_toml(toml::Table& table, const HookConfig& hook) {
    table.set("hook", record::to_toml(hook_fields(), hook));
}

void write_implementation_json(json::Writer& w, const ImplementationConfig& impl) {
    record::write(w, implementation_fields(), impl);
}

Status check_path_traversal(std::string_view path) {
    // Must come first, since `front()` on an empty view is undefined.
    if (path.empty()) return fail(VornError::usage("implementation entrypoint must not be empty"));
    if (path.front() == '/') {
        return fail(VornError::usage("implementation entrypoint must be a relative path, not absolute"));
    }
    for (std::string_view piece : split_path_text(path)) {
        // Whole pieces are compared, so "a..b" passes, while "a/../b" is refused even though it
        // would stay inside the folder.
        if (piece == "..") {
            return fail(VornError::make(ErrorKind::refused,
                                        "implementation entrypoint must not use '..' — path traversal is not "
                                        "allowed"));
        }
    }
    return {};
}

Status validate_entrypoint(const std::filesystem::path& folder, std::string_view entrypoint) {
    // Needed before the join: with an absolute right-hand side, `/` on paths discards `folder`
    // altogether.
    VORN_TRY(check_path_traversal(entrypoint));
    std::filesystem::path path = folder / std::filesystem::path(entrypoint);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail(VornError::make(ErrorKind::not_found,
                                    fmt::format("implementation entrypoint not found: {}", path.string())));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(VornError::usage(
            fmt::format("implementation entrypoint must be a file, not a directory: {}", path.string())));
    }
    return {};
}

namespace {

// Levels of arrays and objects in `value` (a scalar has none), counting no
// further than `limit + 1`.
std::size_t nesting(const nlohmann::json& value, std::size_t limit) {
    if (!value.is_structured()) return 0;
    // Stops the descent, which bounds the recursion on deep input. With limit 2, `[[[1]]]` reaches
    // limit 0 at the innermost array, which returns 1, and the outer two make it 3, just over the
    // limit.
    if (limit == 0) return 1;
    std::size_t deepest = 0;
    for (const auto& item : value) deepest = std::max(deepest, nesting(item, limit - 1));
    return deepest + 1;
}

}  // namespace

Status validate_json_schema(const nlohmann::json& parameters) {
    // Done before the shape checks, so a value nested too deeply gets this error whatever its
    // type.
    if (nesting(parameters, kMaxRecordedNesting) > kMaxRecordedNesting) {
        return fail(VornError::usage(
            fmt::format("parameters nest more than {} levels of arrays and objects", kMaxRecordedNesting)));
    }
    if (!parameters.is_object()) return fail(VornError::usage("parameters must be a JSON object with 'type: object'"));
    auto type = parameters.find("type");
    // The order of the tests matters: the end iterator must not be dereferenced, and `get_ref`
    // throws when the value is not a string. A missing or non-string type is reported as ''.
    if (type == parameters.end() || !type->is_string() || type->get_ref<const std::string&>() != "object") {
        std::string got = type != parameters.end() && type->is_string() ? type->get<std::string>() : std::string();
        return fail(VornError::usage(fmt::format("parameters 'type' must be 'object', got '{}'", got)));
    }
    auto props = parameters.find("properties");
    if (props == parameters.end()) {
        return fail(VornError::usage("parameters must have a 'properties' section defining the tool's input schema"));
    }
    // An empty object is refused too, so a tool without parameters does not pass.
    if (!props->is_object() || props->empty()) {
        return fail(VornError::usage("parameters 'properties' must contain at least one parameter definition"));
    }
    auto required = parameters.find("required");
    // The key is optional; only when present must it be an array.
    if (required != parameters.end() && !required->is_array()) {
        return fail(VornError::usage("parameters 'required' must be an array of field names"));
    }
    return {};
}

}  // namespace vorn
