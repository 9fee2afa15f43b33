// The checks every pack command shares: whether a pack name typed on the
// command line may name a manifest, a folder and an artifact file, and
// whether a loaded pack can be rendered for each of its build targets.
#pragma once

#include <string_view>
#include <vector>

#include "vorn-cli/adapter.h"
#include "vorn-core/model/error.h"
#include "vorn-core/pack/source_pack.h"

namespace vorn::cli {

// Succeeds for a non-empty name of "/"-separated plain components (no empty,
// "." or ".." component, no leading or trailing "/", no backslash) without
// any White_Space character; otherwise kind `usage`.
Status validate_pack_name(std::string_view name);

// The texts of `pack` that its artifact's metadata would carry, checked by
// the artifact reader's text rules before anything is written: the name,
// version and description, each member's id and version, and the artifact
// path of each member file ("sources/<id>/<file>"). The first one broken is
// the reader's error, of kind `usage`.
Status validate_pack_texts(const pack::LoadedPack& pack);

// The adapter of every build target of `pack`, in manifest order. Per
// target, in this order: an unknown id (kind `usage`, with the harness-list
// hint), a second alias of a harness already named (kind `usage`), a member
// type the harness does not take (kind `unsupported`). Then a policy member,
// which no artifact can carry, is refused (kind `unsupported`).
Result<std::vector<AdapterKind>> validate_pack_targets(const pack::LoadedPack& pack);

}  // namespace vorn::cli
