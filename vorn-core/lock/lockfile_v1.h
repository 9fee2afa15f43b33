// Lockfiles of schema versions 1 and 2 (TOML), turned into the rows of the
// current layout. Schema 2 holds the current records; schema 1 has records
// of its own (`WireLockfileV1`, `WireCapabilityV1`, `PackProvenanceV1`) whose
// source is converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/lock/lockfile_records.h"
#include "vorn-core/model/error.h"

namespace vorn {

struct PackProvenanceV1 {
    std::string name;
    std::string version;
    std::string digest;
    std::optional<std::string> registry;
    bool operator==(const PackProvenanceV1&) const = default;
};

// One schema-1 record: one capability installed into one harness.
struct WireCapabilityV1 {
    std::string name;
    CapabilityType type = CapabilityType::skill;
    std::string source;  // "git", "catalog", or anything else for a local source
    std::string repository;
    std::string source_path;
    std::string resolved_ref;
    std::string sha256;
    std::string target;
    std::string installed_path;
    std::string version;
    std::string description;
    TargetOwnership ownership = TargetOwnership::generated;
    std::vector<ManagedHook> managed_hooks;
    std::optional<ManagedMcpEntry> managed_mcp_entry;
    std::optional<PackProvenanceV1> pack;
    std::optional<ImplementationConfig> implementation;
    std::optional<nlohmann::json> parameters;
    std::optional<McpServerConfig> server;
    bool operator==(const WireCapabilityV1&) const = default;
};

// One schema-1 record as a row: the source chosen by the first rule that
// applies (pack, "catalog", "git", "<generated>", else local), the version
// scheme `sha` for a git source whose ref equals the version, else
// `declared`. Cannot fail.
Row row_from_v1(WireCapabilityV1&& record);

// The rows of a schema-1 document, in record order. A reading failure is
// kind `corrupt`, "invalid version 1 lockfile: <reader text>", no hint.
Result<std::vector<Row>> read_v1_rows(std::string_view text);
// The same over the parsed document (the reader parses a file once).
Result<std::vector<Row>> read_v1_rows(const doc::Node& root);

// The rows of a schema-2 document (the current records in TOML), in record
// order. A reading failure is `invalid_lockfile` of the reader's error.
Result<std::vector<Row>> read_v2_rows(std::string_view text);
Result<std::vector<Row>> read_v2_rows(const doc::Node& root);

}  // namespace vorn
