/*
 * Pins what each of the five adapters reports about itself: paths, supported kinds, permission
 * files, install notes and hook event names. The expected values are written out in tables, so a
 * changed constant shows up as a failed row named after its harness. The later tests touch the
 * disk: they build small project folders in a temporary directory and ask the adapters whether
 * they recognise them or can create their own folder. The adapters are the shared constant
 * objects, and each folder is made anew inside its test or case, so no test depends on another
 * having run.
 */
#include <gtest/gtest.h>

#include "tests/adapters/harnesses.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

using T = CapabilityType;

TEST(Catalogue, ConstantsOfEveryHarness) {
    struct Row {
        const AgentAdapter* adapter;
        const char* id;
        const char* display;
        const char* prefix;
        const char* mcp;
        const char* hooks;
        HookSettingsShape shape;
        const char* scaffold;
        std::vector<T> kinds;
        // Empty where the adapter names no permissions file, as for Open Agents and Cursor.
        std::optional<std::string_view> permissions;
    };
    // The kinds are compared as vectors, so their order counts too. OpenCode has no hook kind and
    // an empty scaffold event, yet still reports a settings path and shape.
    const Row rows[] = {
        {&kOpenAgents,
         "open-agents",
         "Open Agents",
         ".agents",
         ".agents/mcp.json",
         ".agents/hook.json",
         HookSettingsShape::grouped,
         "before_finish",
         {T::skill, T::tool, T::hook, T::mcp_server},
         std::nullopt},
        {&kClaude,
         "claude",
         "Claude",
         ".claude",
         ".mcp.json",
         ".claude/settings.json",
         HookSettingsShape::grouped,
         "session_start",
         {T::skill, T::tool, T::hook, T::mcp_server, T::policy},
         ".claude/settings.json"},
        {&kCodex,
         "codex",
         "Codex",
         ".agents",
         ".codex/config.toml",
         ".codex/hooks.json",
         HookSettingsShape::grouped,
         "session_start",
         {T::skill, T::tool, T::hook, T::mcp_server, T::policy},
         ".codex/rules/vorn.rules"},
        {&kCursor,
         "cursor",
         "Cursor",
         ".cursor",
         ".cursor/mcp.json",
         ".cursor/hooks.json",
         HookSettingsShape::flat,
         "session_start",
         {T::skill, T::tool, T::hook, T::mcp_server, T::policy},
         std::nullopt},
        {&kOpenCode,
         "opencode",
         "OpenCode",
         ".opencode",
         ".opencode/opencode.json",
         ".opencode/opencode.json",
         HookSettingsShape::flat,
         "",
         {T::policy, T::mcp_server},
         ".opencode/opencode.json"},
    };
    for (const auto& r : rows) {
        const AgentAdapter& a = *r.adapter;
        SCOPED_TRACE(r.id);
        EXPECT_EQ(a.id(), r.id);
        EXPECT_EQ(a.display_name(), r.display);
        EXPECT_EQ(a.dir_prefix(), r.prefix);
        EXPECT_EQ(a.mcp_config_relpath(), r.mcp);
        EXPECT_EQ(a.hook_settings_relpath(), r.hooks);
        EXPECT_EQ(a.hook_settings_shape(), r.shape);
        EXPECT_EQ(a.scaffold_hook_event(), r.scaffold);
        EXPECT_EQ(a.kinds_supported(), r.kinds);
        EXPECT_EQ(a.permissions_settings_relpath(), r.permissions);
        EXPECT_EQ(a.hook_filename(), "run.sh");
        EXPECT_EQ(a.hook_compatibility().adapter, r.id);
        // Asks about all five types, not just the listed ones, so a wrong yes is caught as well.
        // For OpenCode the list is policy and mcp_server, so skill, tool and hook must give false.
        for (T type : {T::skill, T::tool, T::hook, T::policy, T::mcp_server}) {
            EXPECT_EQ(a.supports(type), std::ranges::find(r.kinds, type) != r.kinds.end());
        }
    }
    EXPECT_EQ(kOpenAgents.supported_agents().size(), 9u);
    EXPECT_EQ(kClaude.supported_agents(), std::vector<std::string_view>{"Claude Code"});
}

// One adapter can spread its rules over several files. Codex keeps command rules and MCP rules
// apart and has no file for read and edit, while its single permissions path in the table above
// names just the rules file.
TEST(Catalogue, PermissionFilesPerSubject) {
    using S = PolicySubjectKind;
    EXPECT_EQ(kCodex.permission_relpath_for(S::command), ".codex/rules/vorn.rules");
    EXPECT_EQ(kCodex.permission_relpath_for(S::mcp), ".codex/config.toml");
    EXPECT_EQ(kCodex.permission_relpath_for(S::read), std::nullopt);
    EXPECT_EQ(kCodex.permission_relpath_for(S::edit), std::nullopt);
    // Claude and OpenCode use one file for all four subjects; Cursor and Open Agents have none for
    // any of them.
    for (S subject : {S::command, S::read, S::edit, S::mcp}) {
        EXPECT_EQ(kClaude.permission_relpath_for(subject), ".claude/settings.json");
        EXPECT_EQ(kOpenCode.permission_relpath_for(subject), ".opencode/opencode.json");
        EXPECT_EQ(kCursor.permission_relpath_for(subject), std::nullopt);
        EXPECT_EQ(kOpenAgents.permission_relpath_for(subject), std::nullopt);
    }
}

TEST(Catalogue, CodexInstallNotes) {
    // Shared by tools and servers: for Codex both kinds give the same note about the config file.
    const std::string mcp_note =
        "Codex loads a project's MCP servers from .codex/config.toml only in a trusted project";
    EXPECT_EQ(kCodex.install_note(T::tool), mcp_note);
    EXPECT_EQ(kCodex.install_note(T::mcp_server), mcp_note);
    EXPECT_EQ(kCodex.install_note(T::skill), std::nullopt);
    EXPECT_EQ(kCodex.install_note(T::policy), std::nullopt);
    EXPECT_TRUE(kCodex.install_note(T::hook)->starts_with("Codex runs a project's hooks only in a trusted project"));
    // The casts give the braced list one element type; pointers to four different adapter classes
    // would not deduce to a common one.
    for (const auto* adapter : {(const AgentAdapter*)&kClaude, (const AgentAdapter*)&kOpenAgents,
                                (const AgentAdapter*)&kCursor, (const AgentAdapter*)&kOpenCode}) {
        EXPECT_EQ(adapter->install_note(T::mcp_server), std::nullopt);
    }
}

// The native lookup takes a name from a manifest and gives the harness's own spelling:
// before_finish becomes Stop for Codex. Claude also takes SessionStart, which maps to itself. The
// canonical lookup goes the other way.
TEST(Catalogue, HookEventLookups) {
    EXPECT_EQ(*kClaude.native_hook_event("session_start"), "SessionStart");
    EXPECT_EQ(*kClaude.native_hook_event("SessionStart"), "SessionStart");
    EXPECT_EQ(*kCodex.native_hook_event("before_finish"), "Stop");
    EXPECT_EQ(*kCursor.canonical_hook_event("stop"), "stop");

    // Cursor refuses this spelling although Claude takes SessionStart, so accepted names depend on
    // the harness. The expected list of events is asked from the matrix, so a new row there does
    // not break this test.
    auto unknown = kCursor.native_hook_event("sessionStart");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ErrorKind::unsupported);
    EXPECT_EQ(unknown.error().message, "Cursor does not support hook event 'sessionStart'. A manifest can use: " +
                                           kCursor.hook_compatibility().accepted_events_summary());
    // No event is accepted here, so the message ends right after "can use: " with an empty list.
    // The reason follows the event name after a colon.
    auto unsupported = kOpenCode.native_hook_event("stop");
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().message,
              "OpenCode does not support hook event 'stop': Vorn does not manage OpenCode hooks, which OpenCode "
              "loads as plugins. A manifest can use: ");
    // The canonical lookup gives the reason alone; the list of usable events belongs to the native
    // lookup's message.
    auto canonical = kClaude.canonical_hook_event("FileChanged");
    ASSERT_FALSE(canonical);
    EXPECT_EQ(canonical.error().message,
              "Claude does not support hook event 'FileChanged': Claude FileChanged requires watched filenames or "
              "paths that Vorn's standard after_save hook cannot currently express.");
}

// The grouped shape wraps the command in an inner hooks array and adds a type; the flat shape puts
// it straight into the event's array and adds a version at the top. The compact dump lists keys in
// sorted order, hence command before type.
TEST(Catalogue, CommandFragmentsFollowTheShape) {
    EXPECT_EQ(kClaude.command_hook_fragment("Stop", "sh x").dump(),
              R"({"hooks":{"Stop":[{"hooks":[{"command":"sh x","type":"command"}]}]}})");
    EXPECT_EQ(kCursor.command_hook_fragment("stop", "sh x").dump(),
              R"({"hooks":{"stop":[{"command":"sh x"}]},"version":1})");
}

TEST(Detection, EachHarnessFromAProjectFolder) {
    struct Case {
        std::vector<const char*> files;    // created empty
        std::vector<const char*> folders;  // created
        std::vector<std::string_view> detected;
    };
    // The expected ids stand in the order of kHarnesses. A bare .agents folder points to Codex
    // alone; with skills inside, Open Agents matches as well and comes first.
    const Case cases[] = {
        {{}, {}, {}},
        {{"CLAUDE.md"}, {}, {"claude"}},
        {{}, {".claude"}, {"claude"}},
        {{"AGENTS.md"}, {}, {"codex"}},
        {{}, {".agents"}, {"codex"}},
        {{}, {".agents/skills"}, {"open-agents", "codex"}},
        {{}, {".cursor"}, {"cursor"}},
        {{"opencode.json"}, {}, {"opencode"}},
        {{"opencode.jsonc"}, {}, {"opencode"}},
        {{}, {".opencode"}, {"opencode"}},
        {{".agents"}, {}, {"codex"}},  // a file of that name counts too
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the markers of one row from being detected in the next.
        TempDir dir;
        for (const char* f : c.files) dir.write(f, "");
        for (const char* d : c.folders) std::filesystem::create_directories(dir / d);
        std::vector<std::string_view> detected;
        for (const auto* adapter : kHarnesses) {
            if (adapter->detect(dir.path())) detected.push_back(adapter->id());
        }
        EXPECT_EQ(detected, c.detected) << (c.files.empty() ? c.folders[0] : c.files[0]);
    }
}

// The link exists from the start but has no target, so detection has to follow it: .cursor counts
// as soon as the folder it points to has been created.
TEST(Detection, DanglingLinkDoesNotCount) {
    TempDir dir;
    std::filesystem::create_symlink(dir / "missing", dir / ".cursor");
    EXPECT_FALSE(kCursor.detect(dir.path()));
    std::filesystem::create_directories(dir / "missing");
    EXPECT_TRUE(kCursor.detect(dir.path()));
}

// The call returns something true on failure, so EXPECT_FALSE means success. The first call also
// creates the missing parent, the second finds the folder there and is content. A plain file in
// place of the project root makes creation fail.
TEST(ProjectFolder, EnsureCreatesTheHarnessFolderOnce) {
    TempDir dir;
    EXPECT_FALSE(kCodex.ensure_project_dir(dir / "nested"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "nested/.agents"));
    EXPECT_FALSE(kCodex.ensure_project_dir(dir / "nested"));
    dir.write("blocked", "");
    EXPECT_TRUE(kClaude.ensure_project_dir(dir / "blocked"));
}

}  // namespace
}  // namespace vorn::test
