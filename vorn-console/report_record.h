// What the console reads of a published project report: the record's typed
// fields (the lockfile, check and outdated values kept as plain JSON), and
// the repository-name normalisation used to compare bindings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorn-core/model/error.h"
#include "vorn-core/util/doc.h"

namespace vorn::console {

struct ProjectIdentity {
    std::string repository;
    std::string path;
    std::string name;
    std::optional<std::string> commit;
    std::optional<std::string> branch;
    bool dirty = false;
};

struct Report {
    std::uint32_t schema = 1;
    std::string vorn_version;
    std::string generated_at;
    ProjectIdentity project;
    nlohmann::json lockfile;
    nlohmann::json check;
    std::optional<nlohmann::json> outdated;
};

// Reads a report object (keys in any order, unknown keys skipped, repeated
// keys refused) with the record reader's messages ("missing field `x`", ...).
Result<Report> read_report(const doc::Node& node);

// A repository text (remote URL, scp-style address or host/owner/name) as
// host/path: trimmed, trailing "/" and one ".git" dropped, no scheme, user or
// port, the host lower-cased. Local paths and texts without ":" come back
// only trimmed. Never fails.
std::string normalize_remote(std::string_view url);

}  // namespace vorn::console
