// The records of vorn.lock: the document `WireLockfile` and one flat
// `WireCapability` per pair of capability and harness target, read from JSON
// (schema 3) or TOML (schema 2) and written as pretty JSON; the rows they
// become, and the order in which they are written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/lock/source.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/mcp_server.h"
#include "vorn-core/model/tool.h"
#include "vorn-core/util/doc.h"

namespace vorn {

namespace doc {
class Cursor;
}
namespace json {
class Writer;
}

enum class TargetOwnership : std::uint8_t { generated, imported };

// "generated", "imported".
std::string_view ownership_name(TargetOwnership ownership);

// The enumerations as a record holds them: the exact lower-case text (or a
// one-key object or table naming it). Any other text fails with "unknown
// variant `x`, expected ..."; a value that is neither a string nor an object
// with "expected value" (JSON) or "wanted string or table" (TOML).
Result<VersionScheme> read_version_scheme(const doc::Cursor& c);
Result<TargetOwnership> read_target_ownership(const doc::Cursor& c);
Result<CapabilityType> read_record_type(const doc::Cursor& c);

// Writes `key` and the enumeration's text as a member of the open object.
void write_version_scheme(json::Writer& w, std::string_view key, VersionScheme scheme);
void write_target_ownership(json::Writer& w, std::string_view key, TargetOwnership ownership);

// One install of one capability into one harness target.
struct WireCapability {
    std::string name;
    CapabilityType type = CapabilityType::skill;
    std::string version;
    VersionScheme version_scheme = VersionScheme::declared;
    std::string description;
    std::string target;
    std::string installed_path;
    std::string sha256;
    TargetOwnership ownership = TargetOwnership::generated;
    CapabilitySource source;
    std::vector<ManagedHook> managed_hooks;
    std::optional<ManagedMcpEntry> managed_mcp_entry;
    std::vector<ManagedPermission> managed_permissions;
    std::vector<UnenforcedRule> unenforced_rules;
    std::optional<ImplementationConfig> implementation;
    std::optional<nlohmann::json> parameters;  // objects sorted by key
    std::optional<McpServerConfig> server;
    bool operator==(const WireCapability&) const = default;
};

struct WireLockfile {
    std::uint8_t version = 3;
    std::vector<WireCapability> capabilities;
    bool operator==(const WireLockfile&) const = default;
};

// Readers over a document tree. Errors are reader errors of kind `corrupt`
// ("missing field `source`", "invalid type: ..., expected struct
// WireCapability", ...), which the lockfile reader reports as invalid.
Result<WireCapability> read_wire_capability(const doc::Cursor& c);
Result<WireLockfile> read_wire_lockfile(const doc::Cursor& c);
// The whole document from schema-3 JSON text or schema-2 TOML text.
Result<WireLockfile> parse_wire_lockfile(std::string_view text, doc::Format format);

// The `version` of a lockfile text in `format`, none when it has none (or a
// JSON null). The whole text must parse; other keys are skipped.
Result<std::optional<std::uint8_t>> peek_version(std::string_view text, doc::Format format);
// The same over a document already parsed (so the lockfile reader parses once).
Result<std::optional<std::uint8_t>> peek_version(const doc::Node& root, doc::Format format);

// Writes one record as an object at the writer's position: keys in record
// order, `description` left out when empty, empty lists and absent optional
// values left out. Build the writer with json::FloatForm::canonical.
void write_wire_capability(json::Writer& w, const WireCapability& record);

// Record order: name, then the type's text, then target, then installed
// path, each compared as bytes.
bool wire_capability_less(const WireCapability& a, const WireCapability& b);
// Sorts records by that order, stably.
void sort_wire_capabilities(std::vector<WireCapability>& records);
// Writes the member "capabilities" (records in their given order) into the
// open document object.
void write_capabilities(json::Writer& w, const std::vector<WireCapability>& records);

// One install of a capability into one harness, as the model holds it.
struct TargetLockEntry {
    std::string installed_path;
    std::string sha256;
    TargetOwnership ownership = TargetOwnership::generated;
    std::vector<ManagedHook> managed_hooks;
    std::optional<ManagedMcpEntry> managed_mcp_entry;
    std::vector<ManagedPermission> managed_permissions;
    std::vector<UnenforcedRule> unenforced_rules;
    bool operator==(const TargetLockEntry&) const = default;
};

// One tracked capability with its targets by harness id.
struct CapabilityLockEntry {
    CapabilityType type = CapabilityType::skill;
    std::string version;
    VersionScheme version_scheme = VersionScheme::declared;
    std::string description;
    CapabilitySource source;
    std::optional<ImplementationConfig> implementation;
    std::optional<nlohmann::json> parameters;
    std::optional<McpServerConfig> server;
    std::map<std::string, TargetLockEntry> targets;
    bool operator==(const CapabilityLockEntry&) const = default;
};

// One decoded record: the capability (with no targets) and one target.
struct Row {
    std::string name;
    CapabilityLockEntry entry;
    std::string target;
    TargetLockEntry target_entry;
};

// One row per record, in record order; values move over unchanged.
std::vector<Row> rows_from_wire(std::vector<WireCapability>&& records);

// The rows of a document `read_wire_lockfile` reads, each record turned into
// its row as it is read; the same errors.
Result<std::vector<Row>> read_wire_rows(const doc::Cursor& c);
// The same rows handed to `take` one at a time, in record order, as each
// record is read; the same errors (rows taken before an error stay taken).
Status read_wire_rows(const doc::Cursor& c, const std::function<void(Row&&)>& take);

// The record of capability `name` (its targets ignored) installed as `target`.
WireCapability wire_from_entry(const std::string& name, const CapabilityLockEntry& entry, const std::string& target,
                               const TargetLockEntry& target_entry);
// The same record assigned into `r`, whose storage is reused.
void assign_wire_from_entry(WireCapability& r, const std::string& name, const CapabilityLockEntry& entry,
                            const std::string& target, const TargetLockEntry& target_entry);

}  // namespace vorn
