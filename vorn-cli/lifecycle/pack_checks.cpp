#include "vorn-cli/lifecycle/pack_checks.h"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "vorn-core/pack/artifact_metadata.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/utf8.h"

namespace vorn::cli {

Status validate_pack_name(std::string_view name) {
    bool ok = !name.empty() && !utf8::has_white_space(name) && name.find('\\') == std::string_view::npos;
    if (ok) {
        // A leading or trailing "/" shows up as an empty first or last piece.
        for (std::string_view part : split_path_text(name)) ok = ok && !part.empty() && part != "." && part != "..";
    }
    if (!ok)
        return fail(
            VornError::usage("pack name must contain safe, non-empty slash-separated components without "
                             "whitespace"));
    return {};
}

namespace {

// The reader's refusal, of kind `usage` here: the text comes from the user's
// own pack, not from an artifact.
Status as_usage(Status checked) {
    if (!checked) checked.error().kind = ErrorKind::usage;
    return checked;
}

}  // namespace

Status validate_pack_texts(const pack::LoadedPack& pack) {
    const pack::PackManifest& m = pack.manifest;
    VORN_TRY(as_usage(pack::check_metadata_text("name", m.name)));
    VORN_TRY(as_usage(pack::check_metadata_text("version", m.version)));
    VORN_TRY(as_usage(pack::check_metadata_description(m.description)));
    for (const pack::LoadedPackMember& member : pack.members) {
        const CapabilityManifest& manifest = member.manifest;
        VORN_TRY(as_usage(pack::check_metadata_text("capability id", manifest.id)));
        VORN_TRY(as_usage(pack::check_metadata_text("capability version", manifest.version)));
        for (const std::filesystem::path& file : VORN_TRY(manifest.source_files())) {
            const std::string relative = file.lexically_relative(manifest.root).generic_string();
            VORN_TRY(
                as_usage(pack::check_metadata_text("file path", fmt::format("sources/{}/{}", manifest.id, relative))));
        }
    }
    return {};
}

Result<std::vector<AdapterKind>> validate_pack_targets(const pack::LoadedPack& pack) {
    std::set<std::string_view> seen;
    std::vector<AdapterKind> kinds;
    for (const std::string& target : pack.manifest.build.targets) {
        const std::optional<AdapterKind> kind = adapter_kind_from_id(target);
        if (!kind)
            return fail(VornError::usage(fmt::format("unknown pack build target '{}'", target))
                            .with_hint("run 'vorn harness list' to see available harnesses"));
        const AgentAdapter& adapter = adapter_for(*kind);
        if (!seen.insert(adapter.id()).second)
            return fail(VornError::usage(fmt::format(
                "pack build targets '{}' and another alias resolve to the same adapter '{}'", target, adapter.id())));
        const std::vector<CapabilityType> supported = adapter.kinds_supported();
        for (const pack::LoadedPackMember& member : pack.members) {
            const CapabilityType type = member.manifest.type;
            if (std::find(supported.begin(), supported.end(), type) == supported.end())
                return fail(VornError::make(ErrorKind::unsupported,
                                            fmt::format("{} does not support {} capability '{}'",
                                                        adapter.display_name(), type_name(type), member.manifest.id)));
        }
        kinds.push_back(*kind);
    }
    // No artifact reader accepts a policy member: refused before anything
    // is built, also where every target takes policies.
    for (const pack::LoadedPackMember& member : pack.members)
        if (member.manifest.type == CapabilityType::policy)
            return fail(VornError::make(ErrorKind::unsupported,
                                        fmt::format("capability '{}' is a policy; policy capabilities are not "
                                                    "supported in pack artifacts",
                                                    member.manifest.id))
                            .with_hint("leave it out with -c/--capability"));
    return kinds;
}

}  // namespace vorn::cli
