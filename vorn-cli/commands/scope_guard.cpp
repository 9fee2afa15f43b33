#include "vorn-cli/commands/scope_guard.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "vorn-core/model/paths.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

struct Scopes {
    bool project = false;
    bool global = false;
};

Scopes one(bool global) { return global ? Scopes{false, true} : Scopes{true, false}; }

template <class... F>
struct Overload : F... {
    using F::operator()...;
};

Scopes add_scopes(const cmd::Add& add) {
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
                              if (c.check) return Scopes{};
                              if (c.scope == "project") return one(false);
                              if (c.scope == "global") return one(true);
                              return Scopes{true, true};
                          },
                          [](const cmd::Delete& c) { return one(c.scope == "global"); },
                          [](const cmd::Untrack& c) { return one(c.scope == "global"); },
                          [](const cmd::Harness& c) {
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

Result<ScopeLock> lock_one(const fs::path& folder, const std::string& scope) {
    return ScopeLock::acquire(folder, scope, [&] {
        const std::string line = fmt::format("waiting for another vorn command to finish changing {}\n", scope);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    });
}

}  // namespace

Result<std::vector<ScopeLock>> lock_scopes_changed_by(const fs::path& root, const Command& command) {
    const Scopes scopes = scopes_changed_by(command);
    std::vector<ScopeLock> locks;
    if (scopes.project)
        locks.push_back(VORN_TRY(lock_one(root, fmt::format("the project {}", utf8::lossy(root.native())))));
    if (scopes.global) {
        const fs::path state = user_state(VORN_TRY(home_dir()));
        std::error_code ec;
        fs::create_directories(state, ec);
        if (ec) return fail(io_error_at("create", state, ec));
        locks.push_back(VORN_TRY(lock_one(state, "the global scope")));
    }
    return locks;
}

}  // namespace vorn::cli
