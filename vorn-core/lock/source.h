// Where a recorded capability came from (`CapabilitySource`, the `source` of
// every vorn.lock record) and how its recorded version reads (`VersionScheme`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vorn-core/model/error.h"

namespace vorn {

namespace doc {
class Cursor;
}
namespace json {
class Writer;
}

// A capability installed or tracked from a folder on this machine.
struct LocalSource {
    std::string path;  // relative to the scope root when it lies under it, else absolute
    // A hook added from a harness's own hook fragment: that file, relative to
    // the folder, which an update reads again.
    std::optional<std::string> hook_file;
    bool operator==(const LocalSource&) const = default;
};

// A capability cloned from a git repository.
struct GitSource {
    std::string url;
    std::string path;                      // the capability's folder in the repository; empty for the root
    std::string ref;                       // the commit that was installed
    std::optional<std::string> tag;        // the release tag, when installed from a release
    std::optional<std::string> requested;  // the version request that chose the release
    bool operator==(const GitSource&) const = default;
};

// An MCP server from the built-in catalog or the MCP registry.
struct CatalogSource {
    std::string id;
    std::string version;
    std::optional<std::string> registry;  // the registry's base address; none for the catalog
    bool operator==(const CatalogSource&) const = default;
};

// One member capability of an installed pack.
struct PackProvenance {
    std::string name;
    std::string version;
    std::string digest;                   // lower-case hex, no "sha256:" prefix
    std::optional<std::string> registry;  // "registry/repository", when pulled from one
    std::string path;                     // the member's source path in the pack
    bool plain_http = false;              // the registry is reached over plain HTTP
    bool operator==(const PackProvenance&) const = default;
};

struct CapabilitySource {
    std::variant<LocalSource, GitSource, CatalogSource, PackProvenance> value;

    CapabilitySource() = default;
    CapabilitySource(LocalSource s) : value(std::move(s)) {}
    CapabilitySource(GitSource s) : value(std::move(s)) {}
    CapabilitySource(CatalogSource s) : value(std::move(s)) {}
    CapabilitySource(PackProvenance s) : value(std::move(s)) {}

    // "local", "git", "catalog" or "pack".
    std::string_view kind() const;
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get() {
        return std::get_if<T>(&value);
    }

    // Writes the source as an object at the writer's position: `kind` first,
    // then the variant's keys in order; absent optional keys are left out.
    void serialize(json::Writer& w) const;
    // Reads a source from an object or table (`kind` anywhere among its keys)
    // or from an array [kind, fields...]. Errors are reader errors.
    static Result<CapabilitySource> deserialize(const doc::Cursor& c);

    bool operator==(const CapabilitySource&) const = default;
};

// Whether two records name the same origin, whatever release or version of
// it they hold: the same folder (paths compared lexically), the same git
// repository and path in it (any ref, tag or requirement), the same catalog
// server from the same catalog or registry, or the same pack.
bool same_origin(const CapabilitySource& a, const CapabilitySource& b);

// The origin as messages name it: the local folder as recorded ("." for the
// folder it lies in), "<url>" or "<url>//<path>" for git (credentials
// hidden), "catalog <id>" or "<registry> (<id>)", "pack <name> <version>".
std::string describe_origin(const CapabilitySource& source);

enum class VersionScheme : std::uint8_t { semver, declared, sha };

// "semver", "declared", "sha".
std::string_view version_scheme_name(VersionScheme scheme);

// `semver` for a git source with a tag, `sha` for a git source without a tag
// whose ref equals `version` exactly, `declared` otherwise.
VersionScheme version_scheme_for(const CapabilitySource& source, std::string_view version);

}  // namespace vorn
