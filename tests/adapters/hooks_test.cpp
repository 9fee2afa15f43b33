// Standard hooks rendered and native hooks planned for each harness: the
// files, the registration merged into the settings file, the diagnostics and
// the lockfile records; and the registered command run the way a harness
// runs it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/adapters/harnesses.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/harness/hook_settings.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/process.h"

namespace vorn::test {
namespace {

// Reads with the project's own parser, then converts to a nlohmann value for indexing and
// comparison. The result is dereferenced unchecked, so the text has to be valid JSON.
nlohmann::json parse(std::string_view text) { return doc::to_json(*json::parse(text)); }

// Every request runs "make lint" in "."; the tests vary the id, event, root and files. With record
// left false, rendering returns no managed hooks, which the tests on lockfile records therefore
// ask for explicitly.
StandardHookRequest request(std::string id, std::string event, const std::filesystem::path& root,
                            std::vector<NamedContents> files = {}, bool record = false) {
    return StandardHookRequest{std::move(id), HookConfig{std::move(event), "make lint", "."}, std::move(files), root,
                               record};
}

// Follows one hook from the request to the planned files, the settings entry and the lockfile
// record. Then it plans the same hook as a capability and expects an identical list of files.
TEST(StandardHook, RendersWrapperFilesAndRegistrationForEachHarness) {
    struct Case {
        const AgentAdapter* adapter;
        const char* event;
        const char* script;
        const char* settings_path;
        // Null where the exact text of the settings file is not compared; its path and the
        // recorded command are checked in every case.
        const char* settings;
        const char* native;
        const char* canonical;
    };
    // Wrapper and settings need not share a folder: Codex puts the script under .agents/hooks but
    // registers it in .codex/hooks.json. The first follows dir_prefix, the second
    // hook_settings_relpath. OpenCode is left out because it refuses hook events.
    const Case cases[] = {
        {&kClaude, "stop", ".claude/hooks/lint/run.sh", ".claude/settings.json",
         "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n         "
         "   \"command\": \"sh "
         ".claude/hooks/lint/run.sh\",\n            \"type\": \"command\"\n          }\n        "
         "]\n      }\n    ]\n  "
         "}\n}",
         "Stop", "stop"},
        {&kCodex, "before_finish", ".agents/hooks/lint/run.sh", ".codex/hooks.json", nullptr, "Stop", "before_finish"},
        {&kOpenAgents, "after_save", ".agents/hooks/lint/run.sh", ".agents/hook.json", nullptr, "after_save",
         "after_save"},
        {&kCursor, "pre_tool_use", ".cursor/hooks/lint/run.sh", ".cursor/hooks.json",
         "{\n  \"hooks\": {\n    \"preToolUse\": [\n      {\n        \"command\": \"sh "
         ".cursor/hooks/lint/run.sh\"\n      "
         "}\n    ]\n  },\n  \"version\": 1\n}",
         "preToolUse", "pre_tool_use"},
    };
    // One folder serves all cases because the loop writes none of the planned files, so each merge
    // starts without a settings file on disk.
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.adapter->id()));
        // A script called run.sh is allowed in a subfolder; the name is reserved just at the top
        // of the hook folder, where the wrapper goes.
        auto rendered = c.adapter->render_standard_hook(request(
            "lint", c.event, dir.path(), {{"lint.sh", "echo lint\n"}, {"scripts/run.sh", "echo deep\n"}}, true));
        ASSERT_TRUE(rendered) << rendered.error().message;
        std::string hook_dir = std::string(c.adapter->dir_prefix()) + "/hooks/lint/";
        // The order is fixed: the wrapper, the hook's own files as listed, and the settings file
        // last. Other tests rely on this when they take the last file as the settings.
        ASSERT_EQ(rendered->files.size(), 4u);
        EXPECT_EQ(rendered->files[0],
                  (PlannedFile{c.script, *c.adapter->hook_file_content(HookConfig{c.event, "make lint", "."}), false}));
        EXPECT_EQ(rendered->files[1], (PlannedFile{hook_dir + "lint.sh", "echo lint\n", false}));
        EXPECT_EQ(rendered->files[2], (PlannedFile{hook_dir + "scripts/run.sh", "echo deep\n", false}));
        EXPECT_EQ(rendered->files[3].path, c.settings_path);
        // The settings file may already exist with other content, which the merge has taken in, so
        // it has to be replaced. The hook's own files are planned without overwriting.
        EXPECT_TRUE(rendered->files[3].overwrite);
        if (c.settings) {
            EXPECT_EQ(rendered->files[3].contents, c.settings);
        }

        std::string command = fmt::format("sh {}", c.script);
        // Built from the same native event and command, this fragment holds the entry as it should
        // be registered, so the expected hash can be worked out without reading the rendered
        // settings.
        nlohmann::json fragment = c.adapter->command_hook_fragment(c.native, command);
        ASSERT_EQ(rendered->managed_hooks.size(), 1u);
        const ManagedHook& hook = rendered->managed_hooks[0];
        EXPECT_EQ(hook.settings_path, c.settings_path);
        EXPECT_EQ(hook.event, c.native);
        EXPECT_EQ(hook.canonical_event, c.canonical);
        EXPECT_EQ(hook.command, command);
        // The hash covers the innermost command entry alone and not the group around it, so the
        // path depends on the shape. For Claude it is hooks, Stop, 0, hooks, 0; for Cursor it is
        // hooks, preToolUse, 0.
        std::string entry_text = c.adapter->hook_settings_shape() == HookSettingsShape::grouped
                                     ? *baseline_text(fragment["hooks"][c.native][0]["hooks"][0])
                                     : *baseline_text(fragment["hooks"][c.native][0]);
        EXPECT_EQ(hook.baseline_hash, hash_bytes(entry_text));

        // Planning renders the same files and records nothing.
        ResolvedCapability capability{
            "lint",
            "1.0.0",
            "",
            {{"lint.sh", "echo lint\n"}, {"scripts/run.sh", "echo deep\n"}},
            "/src",
            {CapabilityKind::Hook{{HookPayload::Standard{HookConfig{c.event, "make lint", "."}}}}},
            CapabilityType::hook};
        auto planned = c.adapter->plan(capability, dir.path());
        ASSERT_TRUE(planned) << planned.error().message;
        EXPECT_EQ(*planned, rendered->files);
    }
}

// Full coverage stays silent, and partial coverage gives one message with the scope and the caveat
// from the matrix, joined by a semicolon. The settings come out either way.
TEST(StandardHook, DiagnosticsForPartialCoverageOnly) {
    TempDir dir;
    struct Case {
        const AgentAdapter* adapter;
        const char* event;
        std::vector<std::string> diagnostics;
    };
    // The last case uses the name pre_tool_execution, but its message says pre_tool_use:
    // diagnostics speak of the canonical event and not of the name in the manifest.
    const Case cases[] = {
        {&kClaude, "session_start", {}},
        {&kClaude,
         "before_finish",
         {"Claude renders 'before_finish' with partial compatibility (scope: main-agent "
          "completion; Claude Stop runs "
          "after the main agent finishes responding and can request continuation; it does not "
          "represent every "
          "possible pre-finish boundary.)"}},
        {&kOpenAgents,
         "pre_tool_execution",
         {"Open Agents renders 'pre_tool_use' with partial compatibility (scope: local function "
          "tools, Bash, Edit, "
          "Write, MCP; No harness documents a hook mechanism for the shared .agents layout; the "
          "registration is kept "
          "for tools that adopt it.)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        auto rendered = c.adapter->render_standard_hook(request("lint", c.event, dir.path()));
        ASSERT_TRUE(rendered) << rendered.error().message;
        std::vector<std::string> messages;
        for (const auto& d : rendered->diagnostics) messages.push_back(d.message);
        EXPECT_EQ(messages, c.diagnostics);
        // The request did not ask for records, so none are returned even though the hook was
        // rendered.
        EXPECT_TRUE(rendered->managed_hooks.empty());
    }
}

// A harness whose matrix has a partial row without scope or caveat, and an
// unsupported row without caveat.
const CompatibilityEntry kBareRows[] = {
    {HookEvent::stop, "halt", {}, CoverageLevel::partial, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {HookEvent::after_save,
     std::nullopt,
     {},
     CoverageLevel::unsupported,
     {},
     std::nullopt,
     std::nullopt,
     std::nullopt,
     std::nullopt},
};
// Holds a reference to the rows above, one accepted and one refused, which is enough to reach both
// message forms that lack details.
const CompatibilityMatrix kBareMatrix{"0.2.0", "bare", kBareRows};

// Supplies the constants and the matrix and leaves the rendering to the base class. The shared
// messages can so be tested with rows that have no scope and no caveat, whatever the real
// harnesses have in theirs.
class Bare final : public AgentAdapter {
public:
    std::string_view id() const override { return "bare"; }
    std::string_view display_name() const override { return "Bare"; }
    std::string_view dir_prefix() const override { return ".bare"; }
    std::string_view mcp_config_relpath() const override { return ".bare/mcp.json"; }
    std::vector<std::string_view> supported_agents() const override { return {}; }
    const CompatibilityMatrix& hook_compatibility() const override { return kBareMatrix; }
    std::string_view hook_settings_relpath() const override { return ".bare/hooks.json"; }
    HookSettingsShape hook_settings_shape() const override { return HookSettingsShape::flat; }
    std::string_view scaffold_hook_event() const override { return "halt"; }
    bool detect(const std::filesystem::path&) const override { return false; }
    std::vector<CapabilityType> kinds_supported() const override { return {CapabilityType::hook}; }
};

TEST(StandardHook, PartialRowWithoutScopeOrCaveatSaysPartialCoverage) {
    TempDir dir;
    Bare bare;
    auto rendered = bare.render_standard_hook(request("lint", "stop", dir.path()));
    ASSERT_TRUE(rendered) << rendered.error().message;
    ASSERT_EQ(rendered->diagnostics.size(), 1u);
    // With neither scope nor caveat to show, the brackets hold the words "partial coverage" and
    // are not left empty.
    EXPECT_EQ(rendered->diagnostics[0].message, "Bare renders 'stop' with partial compatibility (partial coverage)");
    // Without a caveat the event name is followed by a full stop and no colon. The list offers
    // stop with the name it renders as, halt, and leaves out the unsupported row.
    auto refused = bare.render_standard_hook(request("lint", "after_save", dir.path()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Bare does not support hook event 'after_save'. A manifest can use: stop "
              "(renders as halt)");
}

// Covers each refusal that happens before the settings are merged: an unknown name, a known but
// unsupported event with its reason, a harness without hooks, and a file that would take the
// wrapper's place.
TEST(StandardHook, RefusesUnknownAndUnsupportedEventsAndTheWrapperName) {
    TempDir dir;
    // The settings file is not valid JSON: a refusal before the merge never reads it.
    dir.write(".claude/settings.json", "not json");
    dir.write(".opencode/opencode.json", "not json");
    struct Case {
        const AgentAdapter* adapter;
        const char* event;
        std::vector<NamedContents> files;
        ErrorKind kind;
        std::string message;
        // Null means the error must carry no hint at all. Just the reserved file name has one,
        // since renaming the file solves it.
        const char* hint;
    };
    // Asked from the matrix so that the expected messages follow its rows; the test is about the
    // text around the list.
    const std::string claude_summary = kClaude.hook_compatibility().accepted_events_summary();
    const Case cases[] = {
        {&kClaude,
         "on_commit",
         {},
         ErrorKind::unsupported,
         "Claude does not support hook event 'on_commit'. A manifest can use: " + claude_summary,
         nullptr},
        {&kClaude,
         "FileChanged",
         {},
         ErrorKind::unsupported,
         "Claude does not support hook event 'FileChanged': Claude FileChanged requires watched "
         "filenames or paths "
         "that Vorn's standard after_save hook cannot currently express. A manifest can use: " +
             claude_summary,
         nullptr},
        {&kOpenCode,
         "stop",
         {},
         ErrorKind::unsupported,
         "OpenCode does not support hook event 'stop': Vorn does not manage OpenCode hooks, which "
         "OpenCode loads as "
         "plugins. A manifest can use: ",
         nullptr},
        {&kClaude,
         "stop",
         {{"run.sh", "x"}},
         ErrorKind::refused,
         "hook 'lint' lists a file installed as 'run.sh', which is the wrapper Vorn generates to "
         "run its command",
         "rename that file; 'run.sh' is reserved in the hook directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        auto rendered = c.adapter->render_standard_hook(request("lint", c.event, dir.path(), c.files));
        ASSERT_FALSE(rendered);
        EXPECT_EQ(rendered.error().kind, c.kind);
        EXPECT_EQ(rendered.error().message, c.message);
        // Turns the null pointer into an empty optional first, because a std::string cannot be
        // built from null.
        EXPECT_EQ(rendered.error().hint, c.hint ? std::optional<std::string>(c.hint) : std::nullopt);
    }
    // Past those checks the broken settings file is read and refused.
    auto corrupt = kClaude.render_standard_hook(request("lint", "stop", dir.path()));
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().kind, ErrorKind::corrupt);
}

// The name in the manifest must not leak into the result: files, records and the canonical event
// are the same for both spellings, so changing from one to the other changes nothing on disk.
TEST(StandardHook, AliasRendersLikeItsCanonicalNameAndReRenderAddsNoCopy) {
    TempDir dir;
    auto by_alias = kClaude.render_standard_hook(request("lint", "SessionStart", dir.path(), {}, true));
    auto by_name = kClaude.render_standard_hook(request("lint", "session_start", dir.path(), {}, true));
    // Both results are dereferenced below, so the test has to stop here if either one failed.
    ASSERT_TRUE(by_alias && by_name);
    EXPECT_EQ(by_alias->files, by_name->files);
    EXPECT_EQ(by_alias->managed_hooks, by_name->managed_hooks);
    EXPECT_EQ(by_alias->managed_hooks[0].canonical_event, "session_start");

    // With the registration already in a settings file that holds foreign
    // settings, the settings file comes out unchanged.
    dir.write(
        ".claude/settings.json",
        R"({"model":"opus","hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"sh .claude/hooks/lint/run.sh"}]}]}})");
    // The entry on disk lists type before command, while rendering writes command first. It still
    // counts as the same registration, so entries are matched by content and not by their text; a
    // second copy would run the hook twice.
    auto again = kClaude.render_standard_hook(request("lint", "session_start", dir.path()));
    ASSERT_TRUE(again);
    EXPECT_EQ(parse(again->files.back().contents.held())["hooks"]["SessionStart"].size(), 1u);
    EXPECT_EQ(parse(again->files.back().contents.held())["model"], "opus");
}

// A harness runs the registered command with `sh -c` from the project root,
// and on Debian that shell is dash: the command and the wrapper must run
// there, also for an id that needs quoting. A global hook runs from whatever
// folder the harness was started in, so its command names the wrapper by
// absolute path.
TEST(StandardHook, RegisteredCommandRunsUnderTheSystemShell) {
    // The tests differ in two ways, whether the id needs quoting and whether the hook is global,
    // and the four rows cover each combination.
    struct Case {
        const char* id;
        bool global;
        std::string expected;  // "<root>" stands for the scope root
    };
    // The slash in the second id makes a nested folder and the space forces quotes around the
    // whole path. The plain id stays unquoted, also with the root in front, so the temporary
    // folder's own path must not need quoting.
    const Case cases[] = {
        {"lint", false, "sh .claude/hooks/lint/run.sh"},
        {"team/lint it", false, "sh '.claude/hooks/team/lint it/run.sh'"},
        {"lint", true, "sh <root>/.claude/hooks/lint/run.sh"},
        {"team/lint it", true, "sh '<root>/.claude/hooks/team/lint it/run.sh'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} global={}", c.id, c.global));
        // Two sibling folders keep the scope root apart from the place a global hook is started
        // in. A relative command would find no wrapper in the second one.
        TempDir dir;
        const std::filesystem::path root = dir / "scope";
        const std::filesystem::path elsewhere = dir / "elsewhere";
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(elsewhere);
        // printf repeats its format for each argument, so "$0" and ok give "bash|ok|", and tr
        // turns that into "BASH|OK|". "$0" shows that the wrapper hands the command to bash; run
        // directly in the script it would be the script's path. The pipe, quotes and redirection
        // show that the command arrives whole.
        StandardHookRequest req{c.id, HookConfig{"stop", R"(printf '%s|' "$0" ok | tr a-z A-Z > result.txt)", "."},
                                {},   root,
                                true, c.global};
        auto rendered = kClaude.render_standard_hook(req);
        ASSERT_TRUE(rendered) << rendered.error().message;
        // Rendering returns a plan, so the files have to be written under the root before the
        // command can find its wrapper.
        for (const PlannedFile& file : rendered->files) ASSERT_TRUE(write_planned_file(root, file));
        const std::string command = rendered->managed_hooks.at(0).command;
        std::string expected = c.expected;
        // The placeholder is six characters long. Rows for project hooks do not contain it, so
        // find gives npos and their text stays as it is.
        if (auto at = expected.find("<root>"); at != std::string::npos) expected.replace(at, 6, root.string());
        EXPECT_EQ(command, expected);
        // The command is read as a JSON string and dumped again, so it is searched for in the form
        // it has inside the settings file, with its quotation marks. That works as long as the
        // command holds no double quote or backslash.
        EXPECT_NE(test::read_file(root / ".claude/settings.json").find(parse(fmt::format("\"{}\"", command)).dump()),
                  std::string::npos);

        // The result is looked for in this same folder, so the wrapper has to run a command with
        // "." where the harness was started, not in the hook's own folder. For a global hook that
        // is the folder outside the scope root.
        const std::filesystem::path cwd = c.global ? elsewhere : root;
        ProcessSpec spec{.program = "/bin/sh", .args = {"-c", command}, .cwd = cwd};
        auto run = run_process(spec);
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->exit_code, 0) << run->err;
        EXPECT_EQ(test::read_file(cwd / "result.txt"), "BASH|OK|");
    }
}

// The files go into the capability and into the payload, so they are copied twice and not moved.
// The source folder decides whether planning copies them or treats them as already in place.
ResolvedCapability native_capability(std::string id, std::filesystem::path source_dir, nlohmann::json fragment,
                                     std::vector<NamedContents> files) {
    return ResolvedCapability{std::move(id),
                              "0.0.0",
                              "Added from native hook fragment.",
                              files,
                              std::move(source_dir),
                              {CapabilityKind::Hook{{HookPayload::Native{std::move(fragment), files}}}},
                              CapabilityType::hook};
}

// Plans one fragment from several places and checks where the files go and what {{hook_dir}} turns
// into. The fragment has two events, so the replacement has to reach every command, and the
// settings start with a foreign permission that has to survive the merge.
TEST(NativeHook, PlacesFilesAndMergesTheFragmentWithTheHookFolder) {
    TempDir dir;
    dir.write(".claude/settings.json", R"J({"permissions":{"deny":["Bash(rm -rf *)"]}})J");
    nlohmann::json fragment = parse(R"({"hooks":{
        "PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"bash {{hook_dir}}/guard.sh","timeout":10}]}],
        "FileChanged":[{"hooks":[{"type":"command","command":"{{hook_dir}}/watch.sh"}]}]}})");
    std::vector<NamedContents> files = {{"guard.sh", "echo guard\n"}, {"lib/util.sh", "echo util\n"}};

    // From outside the harness folder: copied into the hook folder.
    auto planned = kClaude.plan(native_capability("guard", "/elsewhere/guard", fragment, files), dir.path());
    ASSERT_TRUE(planned) << planned.error().message;
    ASSERT_EQ(planned->size(), 3u);
    EXPECT_EQ((*planned)[0], (PlannedFile{".claude/hooks/guard/guard.sh", "echo guard\n", false}));
    EXPECT_EQ((*planned)[1], (PlannedFile{".claude/hooks/guard/lib/util.sh", "echo util\n", false}));
    EXPECT_EQ((*planned)[2].path, ".claude/settings.json");
    EXPECT_TRUE((*planned)[2].overwrite);
    nlohmann::json settings = parse((*planned)[2].contents.held());
    // The placeholder becomes the harness's hook folder plus the id: "bash {{hook_dir}}/guard.sh"
    // turns into "bash .claude/hooks/guard/guard.sh". The rest of the entry, such as the matcher,
    // is carried over.
    EXPECT_EQ(settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"], "bash .claude/hooks/guard/guard.sh");
    EXPECT_EQ(settings["hooks"]["PreToolUse"][0]["matcher"], "Bash");
    // An event the matrix calls unsupported is merged all the same.
    EXPECT_EQ(settings["hooks"]["FileChanged"][0]["hooks"][0]["command"], ".claude/hooks/guard/watch.sh");
    EXPECT_EQ(settings["permissions"]["deny"][0], "Bash(rm -rf *)");

    // Tracked where it lies: planned in place, still named by the hook folder.
    std::filesystem::path in_place = dir / ".claude/hooks/mine";
    planned = kClaude.plan(native_capability("guard", in_place, fragment, files), dir.path());
    ASSERT_TRUE(planned) << planned.error().message;
    EXPECT_EQ((*planned)[0], (PlannedFile{".claude/hooks/mine/guard.sh", "echo guard\n", true}));
    EXPECT_EQ((*planned)[1], (PlannedFile{".claude/hooks/mine/lib/util.sh", "echo util\n", true}));
    EXPECT_EQ(parse((*planned)[2].contents.held())["hooks"]["PreToolUse"][0]["hooks"][0]["command"],
              "bash .claude/hooks/guard/guard.sh");

    // A hook folder that is not a plain word is quoted for the shell.
    auto placed =
        place_native_fragment(kCursor, "my hook", parse(R"({"hooks":{"stop":[{"command":"sh {{hook_dir}}/x.sh"}]}})"));
    ASSERT_TRUE(placed);
    // The quotes surround the folder and end before "/x.sh". The shell joins quoted and unquoted
    // pieces that touch, so it still sees one path.
    EXPECT_EQ((*placed)["hooks"]["stop"][0]["command"], "sh '.cursor/hooks/my hook'/x.sh");

    // In the global scope the hook folder is absolute, from the plan as from
    // the install engine's own placing.
    ResolvedCapability global = native_capability("guard", "/src/guard", fragment, files);
    // The helper leaves this off, so it is set afterwards. The folder passed to plan then serves
    // as the scope root that the command's path starts with.
    global.global_scope = true;
    planned = kClaude.plan(global, dir.path());
    ASSERT_TRUE(planned) << planned.error().message;
    EXPECT_EQ(parse(planned->back().contents.held())["hooks"]["PreToolUse"][0]["hooks"][0]["command"],
              fmt::format("bash {}/.claude/hooks/guard/guard.sh", dir.path().string()));
    // The last argument is the scope root. Without it, as in the call further up, the hook folder
    // stays relative to the project; with it, the root goes inside the quotes together with the
    // folder.
    placed = place_native_fragment(kCursor, "my hook",
                                   parse(R"({"hooks":{"stop":[{"command":"sh {{hook_dir}}/x.sh"}]}})"), "/home/u");
    ASSERT_TRUE(placed);
    EXPECT_EQ((*placed)["hooks"]["stop"][0]["command"], "sh '/home/u/.cursor/hooks/my hook'/x.sh");
}

// Bad fragments are reported as a mistake in the --hook-file option, so the user can tell which
// input to change. A key beside hooks makes the grouped fragment a full settings file, and a value
// of the wrong type is named by its path, here hooks.stop.
TEST(NativeHook, FragmentErrorsCarryTheOptionName) {
    TempDir dir;
    auto grouped = kClaude.plan(native_capability("g", "/src/g", parse(R"({"hooks":{},"version":1})"), {}), dir.path());
    ASSERT_FALSE(grouped);
    EXPECT_EQ(grouped.error().message, "--hook-file must be a hooks-only fragment, not a full settings file");
    auto flat = kCursor.plan(native_capability("g", "/src/g", parse(R"({"hooks":{"stop":{}}})"), {}), dir.path());
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error().message, "--hook-file hooks.stop must be an array");
    EXPECT_EQ(flat.error().kind, ErrorKind::usage);
}

// Goes through the whole life of a registration for one harness of each shape: merge into a
// foreign file, write, check the status, remove, and compare with what was there before.
TEST(HookSettingsRemoval, InstallThenRemoveLeavesOnlyForeignContent) {
    for (const AgentAdapter* adapter :
         {static_cast<const AgentAdapter*>(&kClaude), static_cast<const AgentAdapter*>(&kCursor)}) {
        SCOPED_TRACE(std::string(adapter->id()));
        TempDir dir;
        // The foreign hook sits under the same event as the one being installed, so removal has to
        // take one entry out of a shared list; dropping the whole event would lose theirs.
        std::string foreign =
            adapter->hook_settings_shape() == HookSettingsShape::grouped
                ? R"({"env":{"A":"1"},"hooks":{"Stop":[{"hooks":[{"type":"command","command":"theirs"}]}]}})"
                : R"({"version":1,"hooks":{"stop":[{"command":"theirs"}]}})";
        // Has to be on disk before rendering, because the planned settings are the merge of this
        // content with the new entry.
        dir.write(std::string(adapter->hook_settings_relpath()), foreign);
        auto rendered = adapter->render_standard_hook(request("lint", "stop", dir.path(), {}, true));
        ASSERT_TRUE(rendered) << rendered.error().message;
        for (const PlannedFile& file : rendered->files) ASSERT_TRUE(write_planned_file(dir.path(), file));
        // Right after the write the entry on disk must agree with the recorded hash; otherwise an
        // untouched hook would look edited by the user.
        EXPECT_EQ(managed_hook_status(rendered->managed_hooks[0], recorded_hook_folder(dir.path(), "")), kClean);

        // Removal works from the records alone and finds its entry by them. The outer result tells
        // whether it succeeded, and the optional inside holds the note for the user.
        auto note = adapter->remove_hook_settings({dir.path(), {}}, rendered->managed_hooks);
        ASSERT_TRUE(note);
        EXPECT_EQ(*note,
                  std::optional<std::string>(fmt::format("updated {} hook settings -> {}", adapter->display_name(),
                                                         adapter->hook_settings_relpath())));
        // The content comes back but not the original bytes: the file started as one line and ends
        // up pretty-printed with a final newline. Keys come out sorted, so for Cursor hooks stands
        // before version although the text above has them the other way round.
        EXPECT_EQ(dir.read(std::string(adapter->hook_settings_relpath())), json::to_pretty(parse(foreign)) + "\n");
    }
}

}  // namespace
}  // namespace vorn::test
