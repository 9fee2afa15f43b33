// The capability manifest: `CapabilityType` and one parsed vorn.toml, its
// reading, writing, loading and checking, and the capability's source files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/model/error.h"
#include "vorn-core/model/mcp_server.h"
#include "vorn-core/model/policy.h"
#include "vorn-core/model/tool.h"
#include "vorn-core/util/file_contents.h"

namespace vorn {

namespace doc {
class Cursor;
}

enum class CapabilityType : std::uint8_t { skill, tool, hook, policy, mcp_server };

// "skill", "tool", "hook", "policy", "mcp-server".
std::string_view type_name(CapabilityType type);

// The folder that holds capabilities of a type, in a harness folder and in a
// repository: "skills", "tools", "hooks", "policies", "mcp-servers".
std::string_view type_folder(CapabilityType type);

// The type named exactly by `text`; "mcp" is also taken for mcp-server
// (command lines only: documents accept the five names alone).
std::optional<CapabilityType> parse_capability_type(std::string_view text);

// Reads a type from a document: exactly one of the five names, else
// "unknown variant `x`, expected one of `skill`, `tool`, `hook`, `policy`, `mcp-server`".
Result<CapabilityType> read_capability_type(const doc::Cursor& c);

// One install name with the bytes of its file.
using NamedContents = std::pair<std::string, FileContents>;

struct CapabilityManifest {
    std::string id;
    std::string version;
    CapabilityType type = CapabilityType::skill;
    std::string description;
    std::vector<std::string> files;  // relative to the capability folder
    std::optional<nlohmann::json> parameters;
    std::optional<ImplementationConfig> implementation;
    std::optional<HookConfig> hook;
    std::optional<McpServerConfig> server;
    std::optional<PolicyConfig> policy;
    std::vector<std::string> targets;
    // The capability folder; not part of the document. Source files and the
    // entrypoint are resolved against it.
    std::filesystem::path root;

    // The listed files, each checked with `contained_source_file`, then a
    // tool's existing entrypoint when it is not listed.
    Result<std::vector<std::filesystem::path>> source_files() const;
    // The source files' install names ("src/" dropped once) with their
    // contents, which are read from the files only when
    // they are copied; a file listed twice stands once, two files with one
    // install name are refused.
    Result<std::vector<NamedContents>> read_source_contents_with_names() const;

    bool operator==(const CapabilityManifest&) const = default;
};

// Reads a vorn.toml document. Errors are the reader's, kind `corrupt`, with
// its description as the message. The result's `root` is empty.
Result<CapabilityManifest> read_manifest(std::string_view text);

// The document text in the fixed layout (kind `internal` when a value cannot
// be written as TOML).
Result<std::string> render_manifest(const CapabilityManifest& manifest);

// Renders the manifest and writes it to `path` (created or replaced; the
// folder must exist). The loader's checks are not applied.
Status write_manifest(const std::filesystem::path& path, const CapabilityManifest& manifest);

// Reads, parses and checks `folder`/vorn.toml; the first problem found is the
// error. Appends to `notes` (when given) the notes for a tool's runtime
// dependencies and for every hook, as soon as its section passed its checks,
// so a load that fails later still leaves them. `root` is `folder` as given.
Result<CapabilityManifest> load_manifest(const std::filesystem::path& folder,
                                         std::vector<std::string>* notes = nullptr);

// A capability id is a relative path of plain names ("security/review");
// anything else is refused (kind `refused`).
Status validate_capability_id(std::string_view id);

// `validate_capability_id` for an id that is about to name a new folder or
// record (from a manifest, the command line or a registry): control
// characters (C0, DEL, C1) are refused too. Ids already in a lockfile are
// read with `validate_capability_id` alone.
Status validate_new_capability_id(std::string_view id);

// "capability manifest field '<field>' must be a non-empty string" (kind
// `usage`) when `value` is empty; blanks pass.
Status validate_non_empty(std::string_view field, std::string_view value);

// The path of one listed source file under `root`: a plain relative path, no
// symbolic link on the way, no name holding a backslash (`check_source_name`),
// a regular file at the end.
Result<std::filesystem::path> contained_source_file(const std::filesystem::path& root, std::string_view listed);

// A source path as messages show it: escaped (`utf8::escape_debug`, bytes
// that are not UTF-8 as "\xNN"), so that no control character in a name
// reaches the terminal and the name shown is the name held.
std::string shown_source_path(const std::filesystem::path& path);

// Refuses (kind `refused`, naming `path`) a source file or folder whose name,
// `name`, holds a backslash: installed, recorded and hashed paths are texts
// that "/" splits, and a backslash reads as "/" in some of them, so the name
// could not be kept as it is.
Status check_source_name(const std::filesystem::path& path, std::string_view name);

// The refusal (kind `refused`, naming `path` and its kind) of a pipe, socket
// or device met in a capability source: it holds no file to install, and
// taken silently the installed folder would lack what the source shows.
VornError special_source_file(const std::filesystem::path& path, std::filesystem::file_type type);

// The refusal (kind `refused`, naming `path`) of a symbolic link met in a
// capability source: "symbolic links are not allowed in capability sources:
// <path>".
VornError linked_source_file(const std::filesystem::path& path);

// Opens the source file at `relative` below the capability folder `root` as
// every read of it does (`open_regular_file_below`: no link below `root`
// followed), so that a file that cannot be read is refused before anything
// is written; a link met on the way is refused with `linked_source_file`.
Status open_source_file(const std::filesystem::path& root, std::string_view relative);

}  // namespace vorn
