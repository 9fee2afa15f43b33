/*
 * Decides from a parsed command which scopes it may write and whether it works on the project at
 * all, and acts on both answers. The first gives the writer locks and tells whether the project
 * changes; the second gives the refusal to run in a sub-folder of a project. Commits left
 * unfinished by a stopped run are completed here too, under the project's lock. A command type
 * without a case of its own falls to the generic lambdas, which say that it writes nothing and
 * needs no project, so a new command has to be considered in both visits.
 */
#include "vorn-cli/commands/scope_guard.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "vorn-cli/lifecycle/commit_mutations.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// With both flags false the command is a reader and takes no writer lock.
struct Scopes {
    bool project = false;
    bool global = false;
};

Scopes one(bool global) { return global ? Scopes{false, true} : Scopes{true, false}; }

// Joins several lambdas into one visitor by inheriting from them and exposing their call operators
// together. When a lambda for the exact type and a `const auto&` one both fit, the exact one wins,
// so the generic lambda is the fallback wherever it stands in the list.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

Scopes add_scopes(const cmd::Add& add) {
    // Without a subcommand the flag on `add` itself decides. With one, the subcommand's own flag
    // does, except for a pack, which goes to the project. A new subcommand must have a `global`
    // member or a case here, or this does not compile.
    if (!add.command) return one(add.global);
    return std::visit(Overload{
                          [](const AddPack&) { return one(false); },
                          [](const auto& typed) { return one(typed.global); },
                      },
                      *add.command);
}

// The scopes `command` may write; none for a command that only reads.
Scopes scopes_changed_by(const Command& command) {
    return std::visit(Overload{
                          [](const cmd::Init& c) { return one(c.global); },
                          [](const cmd::Create&) { return one(false); },
                          [](const cmd::Add& c) { return add_scopes(c); },
                          [](const cmd::Scan& c) { return c.adopt ? one(false) : Scopes{}; },
                          [](const cmd::Update& c) {
                              // Checking comes first because it only reads, whatever scope was
                              // named. After that, a scope text other than "project" or "global"
                              // means both, so both locks are taken.
                              if (c.check) return Scopes{};
                              if (c.scope == "project") return one(false);
                              if (c.scope == "global") return one(true);
                              return Scopes{true, true};
                          },
                          [](const cmd::Delete& c) { return one(c.scope == "global"); },
                          [](const cmd::Untrack& c) { return one(c.scope == "global"); },
                          [](const cmd::Harness& c) {
                              // Here the generic case errs towards locking: a harness subcommand
                              // that is neither the list nor the default setting counts as a
                              // writer of the project.
                              return std::visit(Overload{
                                                    [](const HarnessList&) { return Scopes{}; },
                                                    [](const HarnessSetDefault& r) { return one(r.global); },
                                                    [](const auto&) { return one(false); },
                                                },
                                                c.command);
                          },
                          [](const cmd::Generate& c) {
                              return std::holds_alternative<GenerateIndex>(c.command) ? one(false) : Scopes{};
                          },
                          [](const cmd::Lock&) { return one(false); },
                          [](const auto&) { return Scopes{}; },
                      },
                      command);
}

// True when `command` works on the project in its folder: its lockfile, its
// configuration or its installed capabilities. `init` starts a project there
// (`create` does too, where no project lies above), and commands about the
// global scope, artifacts, registries or the console need none.
bool works_on_project(const Command& command) {
    // This asks about reading as well as writing, so it is wider than `scopes_changed_by`: status,
    // diff and outdated appear here although they take no writer lock.
    return std::visit(Overload{
                          [](const cmd::Add& c) { return add_scopes(c).project; },
                          [](const cmd::Create&) { return true; },
                          [](const cmd::Scan&) { return true; },
                          [](const cmd::Pack& c) {
                              // A build touches the project only when it was given a name.
                              if (const auto* build = std::get_if<PackBuild>(&c.command))
                                  return build->name.has_value();
                              // What remains is `init`, and only when it draws on the project; for
                              // other pack subcommands the pointer is null and the answer is
                              // false.
                              const auto* init = std::get_if<PackInit>(&c.command);
                              return init != nullptr && init->from_project;
                          },
                          [](const cmd::List& c) { return c.scope == "project" || c.scope == "all"; },
                          [](const cmd::Status&) { return true; },
                          [](const cmd::Generate&) { return true; },
                          [](const cmd::Outdated&) { return true; },
                          [](const cmd::Diff&) { return true; },
                          [](const cmd::Update& c) { return c.scope != "global"; },
                          [](const cmd::Check& c) { return !c.global; },
                          [](const cmd::Delete& c) { return c.scope != "global"; },
                          [](const cmd::Untrack& c) { return c.scope != "global"; },
                          [](const cmd::Harness& c) {
                              // The list counts here unless it is global, though it writes
                              // nothing: it still reads the project and would show an empty one
                              // from a sub-folder.
                              return std::visit(Overload{
                                                    [](const HarnessList& r) { return !r.global; },
                                                    [](const HarnessSetDefault& r) { return !r.global; },
                                                    [](const auto&) { return true; },
                                                },
                                                c.command);
                          },
                          [](const cmd::Hooks& c) { return !std::holds_alternative<HooksSpec>(c.command); },
                          [](const cmd::Lock&) { return true; },
                          [](const cmd::Mcp& c) {
                              // Of the MCP subcommands only the doctor looks at the project, and
                              // not when it is asked about the global scope.
                              const auto* doctor = std::get_if<McpDoctor>(&c.command);
                              return doctor != nullptr && !doctor->global;
                          },
                          [](const cmd::Console& c) {
                              const auto* publish = std::get_if<ConsolePublish>(&c.command);
                              return publish != nullptr && !publish->all;
                          },
                          [](const auto&) { return false; },
                      },
                      command);
}

// The nearest folder above `folder` that holds a vorn.lock, if any. A folder
// that cannot be looked at counts as holding none.
std::optional<fs::path> project_above(const fs::path& folder) {
    std::error_code ec;
    // The search starts at the parent, as the caller has already looked in the folder itself. From
    // /w/p/src/x with a lockfile in /w/p it tries /w/p/src, then returns /w/p.
    for (fs::path above = folder.parent_path(); !above.empty(); above = above.parent_path()) {
        if (fs::exists(fs::symlink_status(project_lockfile(above), ec))) return above;
        // The parent of the file system root is the root itself, so without this stop the loop
        // would never end.
        if (above == above.parent_path()) break;
    }
    return std::nullopt;
}

Result<ScopeLock> lock_one(const fs::path& folder, const std::string& scope) {
    // The callback speaks on standard error, which keeps the notice out of a command's regular
    // output, and flushes so that it shows while the wait goes on.
    return ScopeLock::acquire(folder, scope, [&] {
        const std::string line = fmt::format("waiting for another vorn command to finish changing {}\n", scope);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    });
}

// Finishes the commits that stopped runs left in the project, under its lock
// (`finish_interrupted_commits`), saying so on standard error.
void finish_stopped_commits(const fs::path& root) {
    // Call this only with the project's lock held; otherwise another command could be working on
    // the same commits.
    for (const std::string& line : finish_interrupted_commits(root)) {
        std::fputs((line + "\n").c_str(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace

Status require_project_root(const fs::path& root, const Command& command) {
    if (!works_on_project(command)) return {};
    return refuse_below_project(root);
}

Status refuse_below_project(const fs::path& root) {
    // A status that cannot be read has a type other than `not_found`, so it passes just like a
    // lockfile that exists, and the command itself meets the problem.
    std::error_code ec;
    // Only a lockfile that is surely not there is looked for above.
    if (fs::symlink_status(project_lockfile(root), ec).type() != fs::file_type::not_found) return {};
    const std::optional<fs::path> project = project_above(root);
    if (!project) return {};
    // Run in /w/p/src with the lockfile in /w/p, this says "no vorn.lock here; the project is at
    // /w/p" and hints "run vorn in /w/p".
    return fail(VornError::make(ErrorKind::not_found,
                                fmt::format("no vorn.lock here; the project is at {}", utf8::lossy(project->native())))
                    .with_hint(fmt::format("run vorn in {}", utf8::lossy(project->native()))));
}

// Uses the same table as the locking, so a command that changes the project by this answer is also
// one that locks it.
bool changes_project(const Command& command) { return scopes_changed_by(command).project; }

Result<std::vector<ScopeLock>> lock_scopes_changed_by(const fs::path& root, const Command& command) {
    const Scopes scopes = scopes_changed_by(command);
    // The locks go to the caller, who has to keep the vector for as long as the command runs. An
    // error further down returns without them.
    std::vector<ScopeLock> locks;
    if (scopes.project) {
        locks.push_back(VORN_TRY(lock_one(root, fmt::format("the project {}", utf8::lossy(root.native())))));
        // Follows the lock and precedes the command's own reads, so the command starts from
        // finished commits.
        finish_stopped_commits(root);
    } else if (works_on_project(command) && has_interrupted_commits(root)) {
        // A command that only reads the project finishes them too when no
        // other command holds its lock: what it reads is then whole. It
        // never waits.
        const auto lock = ScopeLock::acquire(
            root, "the project", {}, ScopeLock::Waits{std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
        // This lock belongs to the branch and ends with it, so a reader does not hold it while it
        // runs. If another command has the lock, the failure is ignored and the read goes on.
        if (lock) finish_stopped_commits(root);
    }
    if (scopes.global) {
        const fs::path state = user_state(VORN_TRY(home_dir()));
        std::error_code ec;
        // The lock is taken in this folder, so it has to exist first; one that is already there is
        // no error.
        fs::create_directories(state, ec);
        if (ec) return fail(io_error_at("create", state, ec));
        // Taken after the project's lock. With one fixed order, two commands that need both scopes
        // cannot each hold one lock while waiting for the other.
        locks.push_back(VORN_TRY(lock_one(state, "the global scope")));
    }
    return locks;
}

}  // namespace vorn::cli
