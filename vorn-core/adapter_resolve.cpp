// Capability resolution: a manifest read into a `ResolvedCapability`, and the
// two path helpers planning uses.
#include <algorithm>

#include <fmt/format.h>

#include "vorn-core/adapter.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The components of `path` after those of `base`, when `base` is a prefix of
// it in whole components (a trailing separator of `base` is ignored).
std::optional<fs::path> rest_after(const fs::path& path, const fs::path& base) {
    // Works on the text of the two paths alone: the filesystem is not asked and no link or ".." is
    // resolved, so a caller that needs that must do it first.
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b) {
        // A path that ends in a separator iterates with an empty last component: "/a/b/" gives
        // "/", "a", "b", "". Without this stop, the empty component would be compared with "c" and
        // "/a/b/c" would not count as below "/a/b/".
        if (b->empty() && std::next(b) == base.end()) break;
        if (p == path.end() || *p != *b) return std::nullopt;
        ++p;
    }
    // Equal paths leave this empty, which is still a value; only a mismatch gives nullopt.
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

// fs::canonical fails on a path that does not exist, so such a path is compared as it was written.
fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    return ec ? path : out;
}

std::string path_text(const fs::path& path) { return utf8::lossy(path.native()); }

}  // namespace

// Links are resolved on both sides before the comparison, and a path counts as under itself.
bool path_is_under(const fs::path& path, const fs::path& base) {
    return rest_after(canonical_or_same(path), canonical_or_same(base)).has_value();
}

// With base "/r", "/r/x/run.sh" gives "x/run.sh", while "/other/run.sh" comes back whole.
std::string relative_or_absolute_fs(const fs::path& path, const fs::path& base) {
    auto rest = rest_after(path, base);
    if (!rest) return path_text(path);
    std::string text = path_text(rest->generic_string());
    std::ranges::replace(text, '\\', '/');
    return text;
}

Result<ResolvedCapability> resolve_capability(const CapabilityManifest& manifest) {
    // Files are read before the sections are checked, so a file error is reported ahead of a
    // missing section.
    std::vector<NamedContents> files = VORN_TRY(manifest.read_source_contents_with_names());
    CapabilityKind kind;
    switch (manifest.type) {
        case CapabilityType::skill:
            kind.value = CapabilityKind::Skill{};
            break;
        case CapabilityType::tool:
            if (!manifest.parameters) return fail(VornError::usage("tool capability requires [parameters] section"));
            if (!manifest.implementation) {
                return fail(VornError::usage("tool capability requires [implementation] section"));
            }
            kind.value = CapabilityKind::Tool{*manifest.implementation, *manifest.parameters};
            break;
        case CapabilityType::hook:
            if (!manifest.hook) return fail(VornError::usage("hook capability requires [hook] section"));
            // A manifest leads only to the Standard payload here; plan_hook also accepts a Native
            // one.
            kind.value = CapabilityKind::Hook{HookPayload{HookPayload::Standard{*manifest.hook}}};
            break;
        case CapabilityType::policy:
            if (!manifest.policy) return fail(VornError::usage("policy capability requires a [policy] section"));
            kind.value = CapabilityKind::Policy{*manifest.policy};
            break;
        case CapabilityType::mcp_server:
            if (!manifest.server) return fail(VornError::usage("mcp-server capability requires [server] section"));
            kind.value = CapabilityKind::McpServer{*manifest.server};
            break;
    }
    // The members after capability_type keep their defaults: not global, with no recorded hooks. A
    // caller that plans for another scope has to set them afterwards.
    return ResolvedCapability{manifest.id,  manifest.version, manifest.description, std::move(files),
                              manifest.root, std::move(kind),  manifest.type};
}

}  // namespace vorn
