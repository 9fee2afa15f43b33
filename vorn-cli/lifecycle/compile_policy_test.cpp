// Policy compilation: which rules go to native entries and which to the
// runtime hook, what an earlier install leaves behind, and the files changed.
#include "vorn-cli/lifecycle/compile_policy.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

using test::TempDir;
using test::write_file;

// Fills only the member that `kind` names, so a rule has one kind of target. Any other `kind`
// leaves the rule without a target.
PolicyRule rule(std::string effect, std::string kind, std::vector<std::string> items) {
    PolicyRule r;
    r.effect = std::move(effect);
    if (kind == "command") r.command = std::move(items);
    if (kind == "read") r.read = std::move(items);
    if (kind == "edit") r.edit = std::move(items);
    // An mcp target is a single selector rather than a list, so items after the first are ignored.
    // `items` must not be empty here, because `front()` on an empty vector is undefined.
    if (kind == "mcp") r.mcp = items.front();
    return r;
}

// Every rule enforced on every harness given.
EnforcementMap all_enforced(const PolicyConfig& policy, std::vector<std::string> harnesses) {
    EnforcementMap map;
    for (const std::string& h : harnesses) {
        PolicyEnforcement e;
        // Enforcement refers to rules by their 0-based place in the policy, so three rules give
        // {0, 1, 2}. The record of rules not enforced stays empty.
        for (std::size_t i = 0; i < policy.rules.size(); ++i) e.enforced.push_back(i);
        map[h] = e;
    }
    return map;
}

// Builds the lockfile entries an earlier install of `compiled` would have left for one harness.
// Only permissions and hooks are carried over; file contents reach the next compile through
// `apply`.
std::map<std::string, CapabilityLockEntry> previous(std::string harness, const CompiledPolicy& compiled) {
    CapabilityLockEntry entry;
    entry.type = CapabilityType::policy;
    entry.targets[harness].managed_permissions = compiled.permissions;
    entry.targets[harness].managed_hooks = compiled.hooks;
    // The key has to equal the id being compiled, "guard" by default in the fixture. Under another
    // id the entry would count as another policy's record, not as the previous install.
    return {{"guard", entry}};
}

// Writes the compiled files as the engine does.
void apply(const fs::path& root, const CompiledPolicy& compiled) {
    for (const auto& [path, bytes] : compiled.files) {
        if (bytes.empty()) {
            fs::remove(root / path);
        } else {
            write_file(root / path, bytes);
        }
    }
}

// Each test gets its own temporary folder as scope root, so the files one test writes cannot
// affect another.
class CompilePolicy : public ::testing::Test {
protected:
    // Compiles for a single harness and unwraps its result. Without an explicit enforcement map
    // every rule counts as enforced, so a test about skipped rules has to pass its own.
    Result<CompiledPolicy> compile(const PolicyConfig& policy, AdapterKind kind, bool runtime_hook = false,
                                   const std::map<std::string, CapabilityLockEntry>& lock = {},
                                   std::optional<EnforcementMap> enforcement = std::nullopt, std::string id = "guard") {
        const std::vector<AdapterKind> kinds{kind};
        const std::string harness(adapter_id(kind));
        auto map = compile_policy(root_.path(), id, policy, kinds, lock,
                                  enforcement ? *enforcement : all_enforced(policy, {harness}), runtime_hook);
        if (!map) return fail(map.error());
        // The fatal ASSERT macros need a function returning void, so the size is checked with
        // EXPECT and the call goes on to the lookup.
        EXPECT_EQ(map->size(), 1u);
        return map->at(harness);
    }
    TempDir root_;
};

// Compared byte for byte, so key order, indentation and the lack of a final newline all matter.
// The raw string needs the `j` delimiter because the text holds `)"` in the push entry, which
// would end a plain raw string early.
const std::string kBashHook = R"j({
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "vorn policy evaluate --harness claude --policy guard",
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ]
  },
  "permissions": {
    "deny": [
      "Bash(git push *)"
    ]
  }
})j";

TEST_F(CompilePolicy, ClaudeCommandRuleIsHookedOnlyOnRequestAndTheSharedFileAppearsOnce) {
    const PolicyConfig policy{{rule("deny", "command", {"git", "push"})}};
    auto plain = compile(policy, AdapterKind::claude);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_TRUE(plain->hooks.empty());
    ASSERT_EQ(plain->files.size(), 1u);
    EXPECT_EQ(plain->files[0].second,
              "{\n  \"permissions\": {\n    \"deny\": [\n      \"Bash(git push *)\"\n    ]\n  }\n}");

    auto hooked = compile(policy, AdapterKind::claude, true);
    ASSERT_TRUE(hooked) << hooked.error().message;
    // The permission and the hook both live in the settings file. Two entries for one path would
    // let the second write undo the first, so one entry must carry both changes.
    ASSERT_EQ(hooked->files.size(), 1u);
    EXPECT_EQ(hooked->files[0].first, ".claude/settings.json");
    EXPECT_EQ(hooked->files[0].second, kBashHook);
    ASSERT_EQ(hooked->hooks.size(), 1u);
    EXPECT_EQ(hooked->hooks[0].event, "PreToolUse");
    EXPECT_EQ(hooked->permissions,
              (std::vector<ManagedPermission>{{".claude/settings.json", "deny", "Bash(git push *)"}}));

    // Installed again without the option: the recorded hook keeps it on.
    apply(root_.path(), *hooked);
    // `runtime_hook` is false here, so the lock entry is the only thing that can keep the
    // registration.
    auto again = compile(policy, AdapterKind::claude, false, previous("claude", *hooked));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->hooks, hooked->hooks);
    // The file on disk already has this content, yet it is still listed in `files`.
    EXPECT_EQ(again->files, hooked->files);
}

TEST_F(CompilePolicy, CodexFileRulesGoToTheHookAloneAndAChangedMatcherReplacesTheGroup) {
    auto read = compile({{rule("deny", "read", {".env"})}}, AdapterKind::codex);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->permissions.empty());
    ASSERT_EQ(read->files.size(), 1u);
    EXPECT_EQ(read->files[0].first, ".codex/hooks.json");
    EXPECT_NE(read->files[0].second.find("\"^Bash$\""), std::string::npos);

    apply(root_.path(), *read);
    auto edit = compile({{rule("deny", "edit", {"src/"})}}, AdapterKind::codex, false, previous("codex", *read));
    ASSERT_TRUE(edit) << edit.error().message;
    ASSERT_EQ(edit->files.size(), 1u);
    // The old matcher must be gone, not merely joined by the wider one, or two groups would run
    // the same command for Bash.
    EXPECT_EQ(edit->files[0].second.find("\"^Bash$\""), std::string::npos) << edit->files[0].second;
    EXPECT_NE(edit->files[0].second.find("\"^(Bash|apply_patch)$\""), std::string::npos);
    // The hook record compares equal although the matcher changed, so the difference shows only in
    // the file's text.
    EXPECT_EQ(edit->hooks, read->hooks);
}

TEST_F(CompilePolicy, ReinstallTakesOutWhatIsNoLongerMadeAndSkipsAMissingFile) {
    const PolicyConfig two{{rule("deny", "command", {"git", "push"}), rule("ask", "command", {"rm"}),
                            rule("deny", "command", {"git", "push"})}};
    auto first = compile(two, AdapterKind::codex);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->permissions.size(), 2u) << "the same native text is recorded once";
    // A line vorn did not write is appended, to show that removing an entry leaves the rest of the
    // file alone.
    write_file(root_.path() / ".codex/rules/vorn.rules", first->files[0].second + "user_rule()\n");

    auto second = compile({{rule("ask", "command", {"rm"})}}, AdapterKind::codex, false, previous("codex", *first));
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_EQ(second->files.size(), 1u);
    EXPECT_EQ(second->files[0].second,
              "# Managed by Vorn: rules compiled from policy capabilities. Change the policy "
              "and run vorn update rather than editing this file.\n"
              "prefix_rule(pattern = [\"rm\"], decision = \"prompt\")\nuser_rule()\n")
        << "the kept rule keeps its place";

    // The file is gone and nothing is to be added there: no file is made.
    fs::remove(root_.path() / ".codex/rules/vorn.rules");
    // The deny goes into the server's own table in config.toml, so it cannot be compiled until
    // that table exists.
    auto gone =
        compile({{rule("deny", "mcp", {"github:create_issue"})}}, AdapterKind::codex, false, previous("codex", *first));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, ErrorKind::refused) << "the server is not in config.toml";
    write_file(root_.path() / ".codex/config.toml", "[mcp_servers.github]\ncommand = \"gh\"\n");
    gone =
        compile({{rule("deny", "mcp", {"github:create_issue"})}}, AdapterKind::codex, false, previous("codex", *first));
    ASSERT_TRUE(gone) << gone.error().message;
    // The earlier record still names vorn.rules, but that file is missing, so only config.toml is
    // listed.
    ASSERT_EQ(gone->files.size(), 1u);
    EXPECT_EQ(gone->files[0].first, ".codex/config.toml");
    EXPECT_EQ(gone->files[0].second, "[mcp_servers.github]\ncommand = \"gh\"\ndisabled_tools = [\"create_issue\"]\n");
}

TEST_F(CompilePolicy, AHookNoLongerNeededIsTakenOut) {
    auto hooked = compile({{rule("deny", "read", {".env"})}}, AdapterKind::cursor);
    ASSERT_TRUE(hooked) << hooked.error().message;
    apply(root_.path(), *hooked);
    // The rule stays in the policy but nothing is enforced for the harness, so no registration is
    // made and the recorded one has to go.
    EnforcementMap none{{"cursor", {}}};
    auto after =
        compile({{rule("deny", "read", {".env"})}}, AdapterKind::cursor, false, previous("cursor", *hooked), none);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_TRUE(after->hooks.empty());
    ASSERT_EQ(after->files.size(), 1u);
    // Taking out the last registration also drops its event key, while the empty `hooks` object
    // and the version remain and the file is not deleted.
    EXPECT_EQ(after->files[0].second, "{\n  \"hooks\": {},\n  \"version\": 1\n}\n");
}

TEST_F(CompilePolicy, Refusals) {
    const PolicyConfig edit{{rule("deny", "edit", {"src/"})}};
    auto cursor = compile(edit, AdapterKind::cursor);
    ASSERT_FALSE(cursor);
    EXPECT_EQ(cursor.error().kind, ErrorKind::unsupported);
    EXPECT_EQ(cursor.error().message, "Cursor cannot compile policy rule (deny edit \"src/\") natively");

    const PolicyConfig read{{rule("deny", "read", {".env"})}};
    // One id for each way to fail: a slash, a space, a non-ASCII letter and a leading dot. The
    // last uses only permitted characters, so its position alone causes the refusal.
    for (std::string id : {"team/guard", "a b", "caf\u00e9", ".hidden"}) {
        auto bad = compile(read, AdapterKind::codex, false, {}, std::nullopt, id);
        ASSERT_FALSE(bad) << id;
        EXPECT_EQ(bad.error().kind, ErrorKind::refused);
        EXPECT_NE(bad.error().message.find("ASCII letters, digits, '-', '.' and '_'"), std::string::npos);
    }
    // No hook, no refusal.
    EXPECT_TRUE(compile(read, AdapterKind::opencode, false, {}, std::nullopt, "team/guard"));
    // Even with the hook requested, a read rule on Claude registers none, so the id is accepted.
    // The command rule below does register one, and its id is refused.
    EXPECT_TRUE(compile(read, AdapterKind::claude, true, {}, std::nullopt, "team/guard"));
    EXPECT_FALSE(compile({{rule("deny", "command", {"ls"})}}, AdapterKind::claude, true, {}, std::nullopt, "a b"));
}

TEST_F(CompilePolicy, ARecordedPathOutsideTheScopeIsRefused) {
    CompiledPolicy recorded;
    // The new policy does not make this entry again, so it would have to be taken out of a file
    // above the scope root. The whole compile fails, although the new rule itself is valid.
    recorded.permissions = {{"../outside/settings.json", "deny", "Bash(ls *)"}};
    auto r =
        compile({{rule("deny", "command", {"git", "push"})}}, AdapterKind::claude, false, previous("claude", recorded));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
    EXPECT_EQ(r.error().message,
              "refusing to use a path outside the scope recorded in vorn.lock: ../outside/settings.json");
}

TEST_F(CompilePolicy, RulesNotEnforcedAreSkipped) {
    const PolicyConfig policy{{rule("deny", "command", {"ls"}), rule("deny", "read", {".env"})}};
    // Index 1 is the read rule; the command rule at index 0 is left out.
    EnforcementMap only_second{{"claude", {{1}, {}}}};
    auto r = compile(policy, AdapterKind::claude, true, {}, only_second);
    ASSERT_TRUE(r) << r.error().message;
    // The hook was requested, but the only rule that would need it is not enforced, so none is
    // registered.
    EXPECT_TRUE(r->hooks.empty());
    EXPECT_EQ(r->permissions, (std::vector<ManagedPermission>{{".claude/settings.json", "deny", "Read(/**/.env)"}}));
}

}  // namespace
}  // namespace vorn::cli
