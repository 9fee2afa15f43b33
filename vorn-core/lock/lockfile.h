// The lockfile model: `Lockfile` read whole from vorn.lock (schemas 1 to 3,
// every check and message of the reader), merged from rows into entries, and
// written whole in schema 3; where the project and global lockfiles lie; how
// paths are recorded in and resolved from lockfile values.
//
// The records on disk and the entry types (`CapabilityLockEntry`,
// `TargetLockEntry`, `Row`) are in lockfile_records.h; schemas 1 and 2 are
// turned into rows by lockfile_v1.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/lock/lockfile_records.h"
#include "vorn-core/model/error.h"

namespace vorn {

// The schema version the writer always writes.
inline constexpr std::uint8_t kLockfileSchema = 3;

// The scope a capability is installed into: the project (vorn.lock at the
// project root) or the global scope (vorn.lock in the user state folder,
// recorded paths relative to the home folder).
enum class Scope : std::uint8_t { project, global };

// The encoding of a lockfile: schemas 1 and 2 are TOML, schema 3 is JSON.
enum class WireFormat : std::uint8_t { toml, json };

// "TOML", "JSON".
std::string_view wire_format_name(WireFormat format);

struct Lockfile {
    // The schema version the file was read with; 3 for one made in memory.
    std::uint8_t version = kLockfileSchema;
    // Entries by capability name, in ascending byte order of the name.
    std::map<std::string, CapabilityLockEntry> capabilities;
    bool operator==(const Lockfile&) const = default;
};

// ---- reading ---------------------------------------------------------------

// Reads the lockfile at `path` (the file itself). Kind `not_found` ("<path>
// is missing", hint "run 'vorn init' first") only when the path does not
// exist or a leading component is not a folder; any other failure to look it
// up or read it is kind `io`. Then the version peek, the version and encoding
// checks, the records and the capability-name check, each with its message.
Result<Lockfile> read_lockfile_at(const std::filesystem::path& path);

// The checks and records of read_lockfile_at on a lockfile's text already
// read; `path` is the file the messages name.
Result<Lockfile> parse_lockfile(std::string text, const std::filesystem::path& path);

// read_lockfile_at(dir / "vorn.lock").
Result<Lockfile> require_lockfile(const std::filesystem::path& dir);

// read_lockfile_at, with `not_found` turned into none; other errors returned.
Result<std::optional<Lockfile>> read_optional_lockfile(const std::filesystem::path& path);

// read_lockfile_at of the scoped lockfile path.
Result<Lockfile> require_scoped_lockfile(const std::filesystem::path& root, Scope scope);

// The rows of a schema-3 JSON document, in record order; a record error is
// `invalid_lockfile` of the reader's error.
Result<std::vector<Row>> read_v3_rows(std::string_view text);
// The same over the parsed document (the reader parses a file once).
Result<std::vector<Row>> read_v3_rows(const doc::Node& root);

// Kind `corrupt`, "invalid lockfile: <error text>", with the workflow hint
// when the text shows the removed `workflow` type.
VornError invalid_lockfile(const VornError& error);

// Merges rows into entries, in row order: the first row of a name decides
// the capability-level fields, later rows add (or replace) targets. A name
// that is not a relative path of plain names fails (kind `corrupt`), naming
// `path`. The result's version is `version`.
Result<Lockfile> merge_rows(std::vector<Row>&& rows, std::uint8_t version, const std::filesystem::path& path);

// ---- writing ---------------------------------------------------------------

// The complete text of vorn.lock in schema 3: one record per capability and
// target, sorted by name, type, target and installed path; pretty JSON with
// the canonical number form; one final line feed.
Result<std::string> render_lockfile(const Lockfile& lockfile);

// Creates the missing parent folders, renders and writes the file directly
// (no temporary file). Kind `io` on a file-system failure.
Status write_lockfile_at(const std::filesystem::path& path, const Lockfile& lockfile);

// write_lockfile_at(dir / "vorn.lock").
Status write_lockfile(const std::filesystem::path& dir, const Lockfile& lockfile);

// write_lockfile_at of the scoped lockfile path.
Status write_scoped_lockfile(const std::filesystem::path& root, Scope scope, const Lockfile& lockfile);

// Writes an empty schema-3 lockfile when nothing exists at `path`; leaves
// anything that exists there (file, folder, or a link even when dangling)
// alone. Errors of the write.
Status init_lockfile_at(const std::filesystem::path& path);

// init_lockfile_at(dir / "vorn.lock"); returns that path.
Result<std::filesystem::path> init_lockfile(const std::filesystem::path& dir);

// The result of `migrate_lockfile`.
struct Migration {
    std::uint8_t from_version = kLockfileSchema;  // the schema the file was read with
    bool rewritten = false;                       // false when it was already schema 3
};

// Reads the lockfile at `path` and, unless it is already schema 3, writes it
// back in schema 3 (a schema-3 file is left byte for byte as it was). Errors
// of the reader and the writer, unchanged. Prints nothing.
Result<Migration> migrate_lockfile(const std::filesystem::path& path);

// ---- paths -----------------------------------------------------------------

// dir / "vorn.lock".
std::filesystem::path project_lockfile(const std::filesystem::path& dir);

// The lockfile of `scope`: root / "vorn.lock" for the project (root = the
// project folder), user_state(root) / "vorn.lock" for the global scope
// (root = the home folder).
std::filesystem::path scoped_lockfile_path(const std::filesystem::path& root, Scope scope);

// `relative_or_absolute_fs(path, base)`, the recorded form of a path, is
// declared in adapter.h, where the planning code first needed it.

// The path a recorded text stands for: an absolute one as it is, a relative
// one joined to `base`.
std::filesystem::path absolutize(const std::filesystem::path& base, std::string_view recorded);

}  // namespace vorn
