// The `vorn pack` commands and `vorn add pack`.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// Installs every capability of the pack artifact `add.source` for the
// harnesses `add.agent`, recording the registry it came from when given.
Status cmd_add_pack(const std::filesystem::path& root, const AddPack& add);
// Writes a source pack manifest.
Status cmd_pack_init(const std::filesystem::path& root, const PackInit& options);
// Validates a source pack without writing an artifact.
Status cmd_pack_check(const std::filesystem::path& root, const std::optional<std::filesystem::path>& path);
// Builds a pack artifact from a source pack or from the project's tracked capabilities.
Status cmd_pack_build(const std::filesystem::path& root, const PackBuild& options);
// Prints the verified metadata of a pack artifact.
Status cmd_pack_inspect(const std::filesystem::path& artifact, bool json);
// Verifies a pack artifact and every stored file.
Status cmd_pack_verify(const std::filesystem::path& artifact);
// Publishes a pack artifact to an OCI registry tag.
Status cmd_pack_push(const std::filesystem::path& artifact, std::string_view reference, bool force, bool plain_http,
                     std::span<const std::filesystem::path> ca_file, bool json);
// Pulls and verifies a pack artifact from an OCI registry into `output`.
Status cmd_pack_pull(std::string_view reference, const std::filesystem::path& output, bool plain_http,
                     std::span<const std::filesystem::path> ca_file, bool json);
// Extracts the pre-rendered target of harness `agent` into `output`.
Status cmd_pack_extract(const std::filesystem::path& artifact, std::string_view agent,
                        const std::filesystem::path& output);

}  // namespace vorn::cli
