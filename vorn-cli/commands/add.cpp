/*
 * Takes a parsed `vorn add` command to an install. Each typed subcommand packs its arguments into
 * an AddRequest and calls `add_capability`, which opens the scope and sends git URLs to `add_git`
 * and folders to `add_local`; packs and MCP servers go to handlers of their own. `add_local`
 * settles type, manifest and id first, since the later steps work on the resolved capability. It
 * then adopts the folder, adds targets to its record, or builds an InstallRequest for the install
 * engine.
 */
#include "vorn-cli/commands/add.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/commands/mod.h"
#include "vorn-cli/commands/pack.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/add_missing_targets.h"
#include "vorn-cli/lifecycle/adopt.h"
#include "vorn-cli/lifecycle/install.h"
#include "vorn-cli/lifecycle/native_hook.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/model/skill_manifest.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

Scope scope_of(bool global) { return global ? Scope::global : Scope::project; }

// Whether `path` lies in a harness folder of the scope anchored at `root`:
// the first component below the root (or of the path itself when it is not
// under the root) is ".agents", ".claude" or ".cursor".
bool lies_in_harness_folder(const fs::path& root, const fs::path& path) {
    // Both sides go through `canonical_or_self`, so that they are compared in the same form. With
    // root "/p", the path "/p/.claude/skills/a" leaves ".claude/skills/a", whose first component
    // matches.
    const fs::path canonical = canonical_or_self(path);
    std::optional<fs::path> first;
    if (const auto rest = lexical_rest(canonical, canonical_or_self(root))) {
        // An empty rest means the path is the root itself: `first` stays unset and the answer is
        // false. A rest without "/" is taken whole, because `find` then gives npos.
        if (!rest->empty()) first = fs::path(rest->substr(0, rest->find('/')));
    } else if (const auto parts = path_components(canonical); !parts.empty()) {
        first = parts.front();
    }
    return first && (*first == ".agents" || *first == ".claude" || *first == ".cursor");
}

// The source path (relative ones below `root`), made lexically clean: no "."
// or ".." components and no trailing "/", so that records and messages show
// "src/a" for "./src/a", "./src/../src/a" and "src/a/".
fs::path clean_source_path(const fs::path& root, const fs::path& typed) {
    fs::path path = absolutize(root, typed.native()).lexically_normal();
    // Normalizing "/p/src/a/" keeps the last "/", which shows as an empty filename; taking the
    // parent gives "/p/src/a". The root path has no filename either and is left alone.
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    return path;
}

// The source folder as the lockfile records it (below `root`, else whole)
// must be UTF-8: a name with other bytes would become an id and a recorded
// path with those bytes replaced, which no later command finds again.
Status require_utf8_source(const fs::path& root, const fs::path& path) {
    // Below `root` just the relative part is checked, so other bytes in the root's own path do not
    // refuse the folder.
    const std::string recorded = lexical_rest(path, root).value_or(path.native());
    if (utf8::is_valid(recorded)) return {};
    return fail(VornError::usage(fmt::format("source folder path is not valid UTF-8: {}",
                                             utf8::escape_debug(recorded, false, utf8::InvalidBytes::hex)))
                    .with_hint("rename the folder to a UTF-8 name and add it again"));
}

}  // namespace

Status add_local(const InstallScope& scope, const AddRequest& request) {
    const fs::path& install_root = scope.root;
    const bool global = scope.global;
    const std::optional<std::string>& name = request.name;
    const fs::path path = clean_source_path(install_root, request.source.value_or(fs::path()));
    VORN_TRY(require_utf8_source(install_root, path));
    const auto [inferred_type, folder_harness] = infer_from_path(path);
    // A type the user asked for wins over the one inferred from the path. `folder_harness` still
    // comes from the path and is used for adoption alone.
    const CapabilityType chosen = request.type.value_or(inferred_type);

    CapabilityManifest manifest = VORN_TRY(load_or_synthetic_manifest(path, chosen, &terminal_progress()));
    // The name has to be in the manifest before resolving, because `resolve_capability` gets the
    // id from nowhere else. The native hook branch is handed the name separately.
    if (name) {
        VORN_TRY(validate_new_capability_id(*name));
        manifest.id = *name;
    }
    // A hook folder counts as a native hook when a hook file is named too, and then gets the fixed
    // version "0.1.0". A hook without one resolves through its manifest like the other types.
    const ResolvedCapability resolved =
        VORN_TRY(chosen == CapabilityType::hook && request.hook_file
                     ? resolve_native_hook_capability(path, name, "0.1.0", *request.hook_file, &terminal_progress())
                     : resolve_capability(manifest));

    // A local folder passes no origin here, where `add_git` passes its URL and the catalog passes
    // "catalog".
    VORN_TRY(note_global_collision(scope, resolved.id, std::nullopt, &terminal_progress()));
    // Installed all the same: the user may be about to write it.
    if (manifest.type == CapabilityType::skill && std::ranges::find(manifest.files, "SKILL.md") == manifest.files.end())
        terminal_progress().note(
            fmt::format("note: skill '{}' has no SKILL.md; harnesses will not load it", resolved.id));

    // A folder that already lies where a harness keeps its files does not go through the install
    // request below. An untracked id is adopted in place; a tracked one gains the targets its
    // record lacks.
    if (lies_in_harness_folder(install_root, path)) {
        const Lockfile lockfile = VORN_TRY(require_scoped_lockfile(install_root, scope_of(global)));
        if (!lockfile.capabilities.contains(resolved.id))
            return adopt_capability_in_place(install_root, global, path, manifest, resolved, folder_harness,
                                             scope.harnesses, &terminal_progress());
        const std::size_t added = VORN_TRY(
            add_missing_targets(install_root, global, manifest, resolved, scope.harnesses, &terminal_progress()));
        // Zero means the record already covered the requested harnesses, so the command is refused
        // rather than reported as a success that changed nothing.
        if (added == 0)
            return fail(
                VornError::make(ErrorKind::refused, fmt::format("capability '{}' is already tracked", resolved.id))
                    .with_hint(fmt::format("use 'vorn update {}' for tracked changes", resolved.id)));
        return {};
    }

    InstallRequest install;
    install.root = install_root;
    install.global = global;
    install.resolved = resolved;
    // `manifest` is moved from here on, which is why the hook source below reads
    // `install.manifest.root`.
    install.manifest = std::move(manifest);
    install.harnesses = scope.harnesses;
    install.progress = &terminal_progress();
    install.accept_unenforced = request.accept_unenforced;
    install.runtime_hook = request.runtime_hook;
    install.keep_local_edits = true;
    // Fixed for folders; `add_git` turns it off when the record reaches the same folder of the
    // clone by another path.
    install.keep_recorded_origin = true;
    // A native hook records its fragment, which an update reads again.
    if (chosen == CapabilityType::hook && request.hook_file)
        install.source = CapabilitySource(LocalSource{relative_or_absolute_fs(install.manifest.root, install_root),
                                                      VORN_TRY(native_hook_fragment_name(path, *request.hook_file))});
    return install_capability_accepting(install);
}

Status cmd_add_local_path(const fs::path& project_root, const fs::path& path, std::string_view harness,
                          CapabilityType type) {
    AddRequest request;
    request.source = path;
    request.type = type;
    // The scope is built directly instead of through `open_install_scope`, so it holds exactly the
    // one harness given. A relative `path` is resolved below `project_root` by `add_local`.
    return add_local(InstallScope{project_root, false, {std::string(harness)}}, request);
}

Status add_capability(const fs::path& root, const AddRequest& request) {
    if (!request.source) return fail(VornError::usage("source path or URL is required"));
    // Opened before the source is looked at, so a scope that cannot be opened ends the command
    // before any cloning starts.
    const InstallScope scope = VORN_TRY(open_install_scope(root, request.agent, request.global));

    // The lossy text serves the URL test and the git branch. The local branch keeps the native
    // bytes, so that `require_utf8_source` still sees the ones that are not UTF-8.
    const std::string source_text = utf8::lossy(request.source->native());
    if (is_git_url(source_text)) return add_git(scope, request, source_text);

    if (request.name && request.name->find('@') != std::string::npos)
        return fail(VornError::usage(fmt::format("'{}' carries a version requirement, which applies to git sources "
                                                 "only",
                                                 *request.name))
                        .with_hint("a local directory has no release tags; pass the name without '@'"));
    // A folder typed on the command line is relative to the working folder,
    // whichever scope it is installed into.
    AddRequest local = request;
    local.source = absolutize(root, request.source->native());
    return add_local(scope, local);
}

Status cmd_add_skill(const fs::path& root, const AddSkill& add) {
    // The fields left out keep their defaults: no hook file, and both `accept_unenforced` and
    // `runtime_hook` false. The tool and hook forms rely on the same defaults, except that a hook
    // passes its file.
    return add_capability(root, AddRequest{add.source, add.name, CapabilityType::skill, add.agent, add.global});
}

Status cmd_add_tool(const fs::path& root, const AddTool& add) {
    return add_capability(root, AddRequest{add.source, add.name, CapabilityType::tool, add.agent, add.global});
}

Status cmd_add_hook(const fs::path& root, const AddHook& add) {
    return add_capability(root,
                          AddRequest{add.source, add.name, CapabilityType::hook, add.agent, add.global, add.hook_file});
}

Status cmd_add(const fs::path& root, const cmd::Add& add) {
    // Without a subcommand the type stays open: `add_local` infers it from the path, and `add_git`
    // takes it as a skill.
    if (!add.command)
        return add_capability(root, AddRequest{add.source, add.name, std::nullopt, add.agent, add.global, std::nullopt,
                                               add.accept_unenforced, add.runtime_hook});
    if (const auto* skill = std::get_if<AddSkill>(&*add.command)) return cmd_add_skill(root, *skill);
    if (const auto* tool = std::get_if<AddTool>(&*add.command)) return cmd_add_tool(root, *tool);
    if (const auto* hook = std::get_if<AddHook>(&*add.command)) return cmd_add_hook(root, *hook);
    if (const auto* pack = std::get_if<AddPack>(&*add.command)) return cmd_add_pack(root, *pack);
    // The last alternative is fetched with `std::get`, which throws on any other. A new subcommand
    // type therefore needs its own branch above this line.
    return cmd_add_mcp(root, std::get<AddMcp>(*add.command));
}

}  // namespace vorn::cli
