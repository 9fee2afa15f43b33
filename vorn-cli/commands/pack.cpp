/*
 * Handles installing, inspecting, verifying and extracting a pack artifact. Each handler delegates
 * the work to the lifecycle or pack library, returns its error unchanged, and composes the text
 * output only from a successful result. Inspecting and verifying share verify_artifact, while
 * extraction adds its own check of the requested target through a callback.
 */
#include "vorn-cli/commands/pack.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/pack_install.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/pack/extract.h"

namespace vorn::cli {

namespace {
void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
}  // namespace

Status cmd_add_pack(const std::filesystem::path& root, const AddPack& add) {
    // Refused before install_pack runs, so the contradictory options change nothing in the
    // project.
    if (add.plain_http && !add.reference) {
        return fail(VornError::usage("--plain-http describes the --reference registry, and none was given")
                        .with_hint("add --reference <registry/repository:tag>, or drop --plain-http"));
    }
    const InstalledPack installed = VORN_TRY(install_pack(root, add.source, add.agent, add.reference, add.plain_http));
    for (const std::string& note : installed.notes) err_line(note);
    std::string out =
        fmt::format("installed pack {} {} (sha256:{})\n", installed.name, installed.version, installed.digest);
    for (const auto& [id, version] : installed.members) out += fmt::format("  - {} {}\n", id, version);
    print(out);
    return {};
}

Status cmd_pack_inspect(const std::filesystem::path& artifact, bool json) {
    // Verification precedes both output forms, so metadata is never printed for an artifact that
    // failed it.
    const pack::VerifiedArtifact read = VORN_TRY(pack::verify_artifact(artifact));
    const pack::PackArtifactMetadata& m = read.metadata;
    if (json) {
        // Encoding can fail as well; its error then returns before anything is printed.
        print(VORN_TRY(pack::encode_metadata_pretty(m)) + "\n");
        return {};
    }
    std::string out = fmt::format("pack: {}\nversion: {}\ndigest: sha256:{}\ncapabilities: {}\n", m.name, m.version,
                                  read.sha256, m.capabilities.size());
    for (const auto& c : m.capabilities) out += fmt::format("  - {} {} ({})\n", c.id, c.version, type_name(c.type));
    out += fmt::format("targets: {}\n", m.targets.size());
    for (const auto& t : m.targets) out += fmt::format("  - {}\n", t.id);
    print(out);
    return {};
}

Status cmd_pack_verify(const std::filesystem::path& artifact) {
    const pack::VerifiedArtifact read = VORN_TRY(pack::verify_artifact(artifact));
    print(fmt::format("verified {} {} (sha256:{})\n", read.metadata.name, read.metadata.version, read.sha256));
    return {};
}

Status cmd_pack_extract(const std::filesystem::path& artifact, std::string_view agent,
                        const std::filesystem::path& output) {
    // One pass both looks for the target and builds the list for the error, so the loop does not
    // stop at a match. With targets "claude" and "cursor", asking for "codex" fails with
    // "available targets: claude, cursor".
    const auto has_target = [&](const pack::PackArtifactMetadata& m) -> Status {
        std::string available;
        bool found = false;
        for (const auto& t : m.targets) {
            found = found || t.id == agent;
            if (!available.empty()) available += ", ";
            available += t.id;
        }
        if (found) return {};
        return fail(VornError::usage(
            fmt::format("pack '{}' has no target '{}'; available targets: {}", m.name, agent, available)));
    };
    // For agent "claude" the prefix is "targets/claude". The name goes into it as typed, and
    // has_target is the only comparison made here with the targets the pack declares, so the
    // callback must stay passed in.
    const pack::ExtractedArtifact read =
        VORN_TRY(pack::extract_artifact(artifact, fmt::format("targets/{}", agent), output, has_target));
    print(fmt::format("extracted {} {} ({}, {} files) -> {}\n", read.metadata.name, read.metadata.version, agent,
                      read.files, output.string()));
    return {};
}

}  // namespace vorn::cli
