// Rule matching and the policy decision of `vorn policy evaluate`: finding
// and loading the installed policy, gathering what one hook call does, and
// picking the rule that denies it or asks before it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/harness/policy_hook.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/policy.h"
#include "vorn-core/policy/command_rules.h"
#include "vorn-core/policy/shell_reader.h"

namespace vorn {

// The folders paths are judged against: the project root where the policy
// was found, and the folder relative paths are resolved against.
struct PathContext {
    std::string root;
    std::string cwd;
};

// Everything one call does: the words of its commands, the project-relative
// paths it reads and edits, and its MCP tool calls.
struct Facts {
    std::vector<JudgedWords> commands;
    // The paths read and edited; a path known in part (part_word.h) is
    // judged by what its unknown pieces may be, and a program whose name is
    // not worked out reads and edits a path that may be anything.
    std::vector<std::string> reads;
    std::vector<std::string> edits;
    // Per path of `reads` and of `edits`: the index in `unknown_parts` of
    // the parts of the text the command that names it left unworked out
    // (`no_parts` for a path a tool call names itself).
    std::vector<std::size_t> read_parts;
    std::vector<std::size_t> edit_parts;
    // Per command that names paths: the parts of its text the reader did
    // not work out, as written.
    std::vector<std::vector<std::string>> unknown_parts;
    static constexpr std::size_t no_parts = static_cast<std::size_t>(-1);
    std::vector<std::pair<std::string, std::string>> mcp_calls;

    // Reads every action; paths outside the project are dropped, and a path
    // that a link leads elsewhere inside the project is recorded in both
    // places; a path written as a file name pattern is also judged as each
    // file it names. Fails only when the call's scripts are too large to
    // read (`ReadBudget`), nest text deeper than the reader reads, or name
    // files by patterns past `FileGlobber`'s bounds.
    static Result<Facts> gather(std::span<const PolicyAction> actions, const PathContext& context);
};

// The first of `candidates` (each looked at itself, then its parents) that
// holds <dir>/policies/<id>/policy.toml as a regular file; none otherwise.
std::optional<std::string> find_policy_root(std::span<const std::string> candidates, std::string_view dir,
                                            std::string_view id);

// Reads and validates an installed policy file; only its `policy` key is read.
Result<PolicyConfig> load_installed_policy(const std::filesystem::path& path);

// The first matching deny rule, else the first matching ask rule, else none.
Result<std::optional<PolicyDecision>> evaluate(std::string_view policy_id, const PolicyConfig& config,
                                               std::span<const PolicyAction> actions, const PathContext& context);

// `path` relative to the project root with "/" separators: where it is
// written when that lies inside the project, else where it leads when that
// does; none when neither does (or it is the root itself).
std::optional<std::string> project_relative(std::string_view path, const PathContext& context);

// `path` with "." and ".." resolved without touching the disk.
std::string lexical_normalize(std::string_view path);

// Whether a read or edit pattern matches a project-relative path.
bool path_matches(std::string_view pattern, std::string_view path);

// Whether the pattern segments ("**" for any number of segments) match the
// path segments.
bool segments_match(std::span<const std::string_view> pattern, std::span<const std::string_view> path);

}  // namespace vorn
