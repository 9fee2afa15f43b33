// Capability resolution: a manifest read into a `ResolvedCapability`.
#include <algorithm>

#include <fmt/format.h>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace fs = std::filesystem;

Result<ResolvedCapability> resolve_capability(const CapabilityManifest& manifest) {
    // Runs before any section is checked, so a missing file is reported ahead of a missing
    // section.
    std::vector<NamedContents> files = VORN_TRY(manifest.read_source_contents_with_names());
    CapabilityKind kind;
    // Each case either sets `kind` or returns an error. A skill needs no section of its own.
    switch (manifest.type) {
        case CapabilityType::skill:
            kind.value = CapabilityKind::Skill{};
            break;
        case CapabilityType::tool:
            // Checked before the implementation, so a tool that lacks both sections is told about
            // [parameters] first.
            if (!manifest.parameters) return fail(VornError::usage("tool capability requires [parameters] section"));
            if (!manifest.implementation) {
                return fail(VornError::usage("tool capability requires [implementation] section"));
            }
            kind.value = CapabilityKind::Tool{*manifest.implementation, *manifest.parameters};
            break;
        case CapabilityType::hook:
            if (!manifest.hook) return fail(VornError::usage("hook capability requires [hook] section"));
            // A manifest's hook becomes the `Standard` payload; the `Native` one is not produced
            // here.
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
    // The values are positional and must follow the order of the struct's fields. The manifest's
    // root becomes `source_dir`, which `plan_native_hook` compares with the harness's folder.
    // Fields such as `recorded_hooks` and `global_scope` are not taken from the manifest.
    return ResolvedCapability{manifest.id,   manifest.version, manifest.description, std::move(files),
                              manifest.root, std::move(kind),  manifest.type};
}

}  // namespace vorn
