// `vorn pack init`, `check` and `build` typed in a scratch project: source
// packs scaffolded, checked and built into reproducible artifacts whose
// rendered trees match what `vorn add` installs, and project packs built
// from what vorn.lock tracks.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/inspect.h"
#include "tests/support/run.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/pack/pack_manifest.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// Also used to restore an installed copy after an edit, where the exact bytes decide whether it
// counts as unchanged.
const std::string kReviewSkill = "---\nname: review\ndescription: Reviews.\n---\nCheck everything.\n";
const std::string kReviewManifest =
    "id = \"review\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"Reviews.\"\n"
    "files = [\"SKILL.md\", \"docs/notes.md\"]\n";

// Both hooks made from this listen to the same event, so for claude they end up side by side in
// one settings file.
std::string hook_manifest(const std::string& id) {
    return "id = \"" + id + "\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Hook " + id +
           ".\"\nfiles = [\"check.sh\"]\n\n[hook]\nevent = \"pre_tool_use\"\ncommand = \"./check.sh\"\n";
}

// Writes the manifest together with the two files it lists, which is enough to add the folder or
// to use it as a pack member.
void write_review(const fs::path& folder) {
    write_file(folder / "vorn.toml", kReviewManifest);
    write_file(folder / "SKILL.md", kReviewSkill);
    write_file(folder / "docs/notes.md", "notes\n");
}

// The source pack team/tools 1.2.0 in `root`: the skill review, the hooks
// alpha and beta, the MCP server docs, for four harnesses.
void write_tools_pack(const fs::path& root) {
    // The targets are out of order and use the alias claude-code; the built artifact lists them
    // sorted as claude, codex, cursor, open-agents. The name, version and description lines also
    // serve as search texts in the control-character cases, so a change here has to be made there
    // too.
    write_file(root / "vorn-pack.toml",
               "schema = 1\nname = \"team/tools\"\nversion = \"1.2.0\"\ndescription = \"Team tools.\"\n\n[build]\n"
               "targets = [\"open-agents\", \"cursor\", \"codex\", \"claude-code\"]\n\n"
               "[[capabilities]]\npath = \"capabilities/review\"\n\n[[capabilities]]\npath = \"capabilities/beta\"\n\n"
               "[[capabilities]]\npath = \"capabilities/alpha\"\n\n[[capabilities]]\npath = \"capabilities/docs\"\n");
    write_review(root / "capabilities/review");
    for (const std::string id : {"alpha", "beta"}) {
        write_file(root / "capabilities" / id / "vorn.toml", hook_manifest(id));
        write_file(root / "capabilities" / id / "check.sh", "#!/bin/sh\necho " + id + "\n");
    }
    write_file(root / "capabilities/docs/vorn.toml",
               "id = \"docs\"\nversion = \"0.3.0\"\ntype = \"mcp-server\"\ndescription = \"Docs.\"\n\n[server]\n"
               "transport = \"stdio\"\ncommand = \"node\"\nargs = [\"docs.js\"]\n");
}

// Hashes the whole file, which is the digest that build and verify print.
std::string digest_of(const fs::path& artifact) { return sha256_hex(read_file(artifact)); }

// output has to be given as the command prints it: the absolute path when build picks the place
// itself, but the text as typed after --output, such as out/nested/copy.vornpack.
std::string built_lines(const std::string& name_version, const std::string& output, const std::string& digest) {
    return "built " + name_version + " -> " + output + "\nsha256:" + digest + "\nnext: vorn pack verify " + output +
           "\n";
}

TEST(PackInit, ScaffoldOnceAndProjectOptionsOnlyFromProject) {
    Sandbox sb;
    const std::string root = sb.project().string();
    auto r = sb.vorn({"pack", "init", "team/tools"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "created " + root + "/vorn-pack.toml\nnext: add capability paths, then run `vorn pack check " +
                         root + "`\n");
    // The scaffold is read back through the library, which shows that it is a loadable manifest
    // and not merely text of the right shape.
    auto written = pack::load_manifest(sb.project());
    ASSERT_TRUE(written) << written.error().message;
    pack::PackManifest want;
    want.name = "team/tools";
    want.version = "0.1.0";
    want.description = "Describe the capabilities and runtime contract in this pack.";
    want.build.targets = {"open-agents"};
    // The scaffold refers to a member folder that is not created. The manifest loads all the same,
    // and only pack check looks for the folder.
    want.capabilities = {{"capabilities/replace-me"}};
    EXPECT_EQ(written->second, want);
    EXPECT_TRUE(fs::is_directory(sb.project() / "capabilities"));
    EXPECT_FALSE(fs::exists(sb.project() / "capabilities/replace-me"));

    const std::string before = read_file(sb.project() / "vorn-pack.toml");
    // Another name does not help: the manifest goes to the same vorn-pack.toml in the project, so
    // the first one must survive unchanged.
    r = sb.vorn({"pack", "init", "other"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: refusing to overwrite existing pack manifest: " + root + "/vorn-pack.toml\n");
    EXPECT_EQ(read_file(sb.project() / "vorn-pack.toml"), before);

    // A new sandbox is needed because the first project already has a manifest, and the checks
    // below want to see an empty folder.
    Sandbox fresh;
    r = fresh.vorn({"pack", "init", "tools", "--version", "1.0.0"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: --capability, --harness, --version, and --description require --from-project\n");
    EXPECT_TRUE(fs::is_empty(fresh.project()));
    // The doubled slash leaves an empty component between team and tools. Like the wrong option
    // above, this is a usage error with exit code 2, found before anything is written.
    r = fresh.vorn({"pack", "init", "team//tools"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: pack name must contain safe, non-empty slash-separated components without whitespace\n");
    EXPECT_TRUE(fs::is_empty(fresh.project()));
}

TEST(PackCheck, MissingMemberThenValidThenTargetRefusals) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"pack", "init", "team/tools"}).exit_code, 0);
    auto r = sb.vorn({"pack", "check"});
    EXPECT_EQ(r.exit_code, 1);
    // The error names the member folder that is missing.
    EXPECT_EQ(r.err, "error: cannot read " + (fs::canonical(sb.project()) / "capabilities/replace-me").string() +
                         ": No such file or directory\n");

    write_review(sb.project() / "capabilities/review");
    const fs::path manifest = sb.project() / "vorn-pack.toml";
    std::string text = read_file(manifest);
    // "replace-me" is 10 characters long, and the result is capabilities/review, the folder just
    // written. The rest of the scaffold stays as init wrote it.
    text.replace(text.find("replace-me"), 10, "review");
    write_file(manifest, text);
    r = sb.vorn({"pack", "check"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "pack team/tools 0.1.0 is valid (1 capabilities, 1 targets)\n");

    // Names are settled before capabilities are tried: the second case lists opencode too, yet
    // only nonsense is reported. Bad or doubled names give exit code 2; a known harness that
    // cannot take the skill gives 1.
    const struct {
        std::string targets;
        int exit_code;
        std::string err;
    } cases[] = {
        {"\"claude\", \"claude-code\"", 2,
         "error: pack build targets 'claude-code' and another alias resolve to the same adapter 'claude'\n"},
        {"\"nonsense\", \"opencode\"", 2,
         "error: unknown pack build target 'nonsense'\nhint: run 'vorn harness list' to see available harnesses\n"},
        {"\"claude\", \"opencode\"", 1, "error: OpenCode does not support skill capability 'review'\n"},
    };
    // Each case starts again from this valid text, so one case's targets cannot leak into the
    // next.
    const std::string checked = read_file(manifest);
    for (const auto& c : cases) {
        std::string t = checked;
        // The 13 characters are open-agents and its two quotes. Each replacement brings its own
        // quotes, which is how one entry can become two.
        t.replace(t.find("\"open-agents\""), 13, c.targets);
        write_file(manifest, t);
        // Here the manifest file itself is named; the earlier checks gave no path and used the
        // working folder.
        r = sb.vorn({"pack", "check", "vorn-pack.toml"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.targets;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(PackBuild, ReproducibleArtifactThatMatchesWhatAddInstalls) {
    Sandbox sb;
    const fs::path tmp = sb.root().path() / "tmp";
    fs::create_directories(tmp);
    sb.env()["TMPDIR"] = tmp.string();
    // The pack lies below the project and is not its root, so the test can tell the pack folder
    // from the folder the command runs in.
    write_tools_pack(sb.project() / "packs/tools");

    // Built from elsewhere, the artifact lands in the pack folder.
    auto r = sb.vorn({"pack", "build", "packs/tools"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without --output the file is named after the last part of the pack's name and its version:
    // team/tools 1.2.0 becomes tools-1.2.0.vornpack.
    const fs::path artifact = fs::canonical(sb.project() / "packs/tools") / "tools-1.2.0.vornpack";
    const std::string digest = digest_of(artifact);
    EXPECT_EQ(r.out, built_lines("team/tools 1.2.0", artifact.string(), digest));
    EXPECT_TRUE(fs::is_empty(tmp));
    r = sb.vorn({"pack", "verify", artifact.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "verified team/tools 1.2.0 (sha256:" + digest + ")\n");

    // A second build is refused and leaves the first artifact as it was.
    const std::string image = read_file(artifact);
    // With no path given, the pack is the working folder, here packs/tools. It resolves to the
    // same artifact path, hence the refusal.
    r = sb.vorn({"pack", "build"}, {}, sb.project() / "packs/tools");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: refusing to overwrite existing pack artifact: " + artifact.string() + "\n");
    EXPECT_EQ(read_file(artifact), image);

    // The same pack copied elsewhere, built with another temporary folder.
    const fs::path copy = sb.root().path() / "elsewhere/tools";
    write_tools_pack(copy);
    const fs::path other_tmp = sb.root().path() / "other-tmp";
    fs::create_directories(other_tmp);
    sb.env()["TMPDIR"] = other_tmp.string();
    // Only the pack's location, the temporary folder and the output path differ from the first
    // build. Equal bytes therefore mean that none of them gets into the artifact. The folders out
    // and nested do not exist yet and are created by the build.
    r = sb.vorn({"pack", "build", copy.string(), "--output", "out/nested/copy.vornpack"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, built_lines("team/tools 1.2.0", "out/nested/copy.vornpack", digest));
    EXPECT_EQ(read_file(sb.project() / "out/nested/copy.vornpack"), image);

    // Every member added to a project records the tree hash the artifact holds.
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    // Installs the members one by one for the same four harnesses, so that the lockfile holds a
    // record for each pair of member and target to compare with.
    for (const std::string id : {"alpha", "beta", "docs", "review"}) {
        r = sb.vorn({"add", "packs/tools/capabilities/" + id, "-a", "claude", "-a", "codex", "-a", "cursor", "-a",
                     "open-agents"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    auto read = pack::read_artifact(artifact);
    ASSERT_TRUE(read) << read.error().message;
    const auto& m = read->metadata;
    std::vector<std::string> targets;
    for (const auto& t : m.targets) targets.push_back(t.id);
    // The order matters further down, where targets[0] is taken to be claude.
    EXPECT_EQ(targets, (std::vector<std::string>{"claude", "codex", "cursor", "open-agents"}));
    for (const auto& t : m.targets) {
        ASSERT_EQ(t.capabilities.size(), 4u);
        for (const auto& c : t.capabilities) {
            // The record is looked up by member and target, since the same member is rendered
            // differently for each harness. Equal hashes mean that the artifact holds what add
            // installs.
            const auto record = lock_record(sb, c.id, t.id);
            ASSERT_TRUE(record.is_object()) << c.id << " " << t.id;
            EXPECT_EQ(record["sha256"], c.sha256) << c.id << " " << t.id;
            EXPECT_EQ(record["installed_path"], c.installed_path) << c.id << " " << t.id;
        }
    }
    // Both hooks stand in the one rendered settings file, neither lists it.
    std::string settings;
    // The string stays empty if the artifact has no such file, and then both searches below fail
    // and print it.
    for (const auto& c : read->contents)
        if (c.path == "targets/claude/.claude/settings.json") settings = c.bytes;
    EXPECT_NE(settings.find("sh .claude/hooks/alpha/run.sh"), std::string::npos) << settings;
    EXPECT_NE(settings.find("sh .claude/hooks/beta/run.sh"), std::string::npos) << settings;
    // A file that several hooks share cannot belong to one of them. Each hook instead records a
    // managed hook that points to the settings file, and the file stays out of its emitted files.
    for (const auto& c : m.targets[0].capabilities) {
        for (const auto& e : c.emitted_files) EXPECT_NE(e, ".claude/settings.json");
        if (c.id == "alpha" || c.id == "beta") {
            // Stops the test on another count, so that the next line does not read past the end of
            // the list.
            ASSERT_EQ(c.managed_hooks.size(), 1u);
            EXPECT_EQ(c.managed_hooks[0].settings_path, ".claude/settings.json");
        }
    }
    // The copied build and all the adds ran with this folder as TMPDIR and have left nothing in
    // it.
    EXPECT_TRUE(fs::is_empty(other_tmp));
}

TEST(PackBuild, OptionRulesBeforeAnythingIsRead) {
    Sandbox sb;
    // The folder nowhere does not exist, yet the error speaks of the options: their combination is
    // judged before the path is opened.
    auto r = sb.vorn({"pack", "build", "nowhere", "--name", "web"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: a source-pack path cannot be combined with --name\n");
    r = sb.vorn({"pack", "build", "nowhere", "--version", "1.0.0"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "error: --version, --description, --capability, and --harness require --name for a one-shot project "
              "build\n");
    // These options are valid together, so the command goes on to the project and fails with exit
    // code 1 because init was never run.
    r = sb.vorn({"pack", "build", "--name", "web"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: " + (sb.project() / "vorn.lock").string() + " is missing\nhint: run 'vorn init' first\n");
    EXPECT_TRUE(fs::is_empty(sb.project()));
}

TEST(ProjectPack, InitCheckAndBuildFromTheLockfile) {
    Sandbox sb;
    const std::string root = sb.project().string();
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_review(sb.project() / "src/review");
    auto r = sb.vorn({"add", "src/review", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without the config there is no list of harnesses to take targets from. The skill is
    // installed for claude, but the pack falls back to open-agents. The last check of the test
    // makes sure that no command wrote the file again.
    fs::remove(sb.project() / "vorn.config.json");

    r = sb.vorn({"pack", "init", "web", "--from-project"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "created " + root + "/vorn-packs/web/vorn-pack.toml\nnext: vorn pack check " + root +
                         "/vorn-packs/web\nthen: vorn pack build " + root + "/vorn-packs/web\n");
    auto written = pack::load_manifest(sb.project() / "vorn-packs/web");
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_TRUE(written->second.project);
    // A project pack selects tracked capabilities by id, here the only one in the lockfile, where
    // a source pack lists folders.
    EXPECT_EQ(written->second.project->capabilities, std::vector<std::string>{"review"});
    EXPECT_EQ(written->second.build.targets, std::vector<std::string>{"open-agents"});
    r = sb.vorn({"pack", "init", "web", "--from-project"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: refusing to overwrite existing pack manifest: " + root + "/vorn-packs/web/vorn-pack.toml\n");

    r = sb.vorn({"pack", "check", "vorn-packs/web"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "pack web 0.1.0 is valid (1 capabilities, 1 targets)\n");

    // An edited installed copy is refused, and nothing is written.
    const fs::path installed = sb.project() / ".claude/skills/review/SKILL.md";
    // The installed file no longer matches what the lockfile recorded. The pack targets
    // open-agents, but the change is found in the claude copy, since that is the one the project
    // tracks.
    write_file(installed, "edited\n");
    r = sb.vorn({"pack", "build", "--name", "web"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: selected capabilities have unaccepted changes:\n  - review (claude): .claude/skills/review\n"
              "hint: to keep the edits, carry those of 'review' into its source folder src/review and run 'vorn "
              "update review --force'; then build again\n");
    EXPECT_FALSE(fs::exists(sb.project() / "vorn-dist"));
    // Putting back the exact bytes is enough to make the copy count as unchanged; no update is
    // needed.
    write_file(installed, kReviewSkill);

    r = sb.vorn({"pack", "build", "--name", "web"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A project build goes to vorn-dist, under the name and the default version 0.1.0 that the
    // saved definition also has.
    const fs::path artifact = sb.project() / "vorn-dist/web-0.1.0.vornpack";
    const std::string digest = digest_of(artifact);
    EXPECT_EQ(r.out, built_lines("web 0.1.0", artifact.string(), digest));
    auto read = pack::read_artifact(artifact);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->metadata.description, "Project capability pack web.");
    ASSERT_EQ(read->metadata.capabilities.size(), 1u);
    // Members of a project pack are stored under a running number, so their place in the project,
    // src/review, does not show.
    EXPECT_EQ(read->metadata.capabilities[0].source_path, "capabilities/member-0001");

    // The saved definition builds the very same artifact.
    r = sb.vorn({"pack", "build", "vorn-packs/web", "--output", "again.vornpack"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(digest_of(sb.project() / "again.vornpack"), digest);
    EXPECT_FALSE(fs::exists(sb.project() / "vorn.config.json"));
}

// An edited installed copy refuses the build with a hint that keeps the
// edit: followed as it says, the update keeps the edit and the build packs
// it. A skill installed from a folder takes the edit back there and reloads;
// one tracked where it lies accepts its files as they are.
TEST(ProjectPack, TheHintForAnEditedCopyKeepsTheEdit) {
    // Still a valid skill with the same name, so only the change itself can stop the build, and
    // the exact text can later be found in the artifact.
    const std::string edited = "---\nname: my-skill\ndescription: Mine.\n---\nEdited by hand.\n";
    const struct {
        std::string label;
        std::string source;     // the folder the skill is added from
        std::string installed;  // its installed SKILL.md
        std::string hint;
        // Lets the loop below treat both cases alike. An assertion that fails in here ends only
        // this function, and the loop goes on with the reads after it.
        std::function<void(const Sandbox&)> follow;  // what the hint says, done
    } cases[] = {
        {"from a folder", "drafts/my-skill", ".claude/skills/my-skill/SKILL.md",
         "hint: to keep the edits, carry those of 'my-skill' into its source folder drafts/my-skill and run 'vorn "
         "update my-skill --force'; then build again\n",
         [&](const Sandbox& sb) {
             // The edit has to reach the source first: update --force replaces the installed copy
             // with what the source holds, so without this line the edit would be lost.
             write_file(sb.project() / "drafts/my-skill/SKILL.md", edited);
             auto r = sb.vorn({"update", "my-skill", "--force", "-a", "claude"});
             ASSERT_EQ(r.exit_code, 0) << r.err;
         }},
        {"tracked where it lies", ".claude/skills/my-skill", ".claude/skills/my-skill/SKILL.md",
         "hint: to keep the edits, run 'vorn update my-skill' to accept those of 'my-skill'; then build again\n",
         [](const Sandbox& sb) {
             // Source and installed copy are the same file here, so there is nothing to carry
             // over; the update records its present content.
             auto r = sb.vorn({"update", "my-skill", "-a", "claude"});
             ASSERT_EQ(r.exit_code, 0) << r.err;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both cases use the same skill name and the same installed path, so each needs a project
        // of its own.
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        write_file(sb.project() / c.source / "SKILL.md", "---\nname: my-skill\ndescription: Mine.\n---\nAs written.\n");
        auto r = sb.vorn({"add", c.source, "-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // For the skill tracked in place this overwrites the very file written above; for the
        // other one the source keeps the old text.
        write_file(sb.project() / c.installed, edited);

        r = sb.vorn({"pack", "build", "--name", "p", "-c", "my-skill"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(
            r.err,
            "error: selected capabilities have unaccepted changes:\n  - my-skill (claude): .claude/skills/my-skill\n" +
                c.hint);
        EXPECT_FALSE(fs::exists(sb.project() / "vorn-dist"));

        c.follow(sb);
        // Checked before the build, so a hint that destroyed the edit would be noticed here and
        // not only as a missing file in the pack.
        EXPECT_EQ(read_file(sb.project() / c.installed), edited);
        r = sb.vorn({"pack", "build", "--name", "p", "-c", "my-skill"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto read = pack::read_artifact(sb.project() / "vorn-dist/p-0.1.0.vornpack");
        ASSERT_TRUE(read) << read.error().message;
        bool packed = false;
        // Looks at the bytes alone, since the path of the skill depends on the target. One stored
        // file with the edited text is enough.
        for (const auto& file : read->contents) packed = packed || file.bytes == edited;
        EXPECT_TRUE(packed);
    }
}

// What an artifact reader refuses is refused by check and build before
// anything is written: a control character in the pack's name, version,
// description or a member's version or file path, and a direction control
// in any of them but the description.
TEST(PackCheck, ControlAndDirectionCharactersRefusedBeforeAnythingIsWritten) {
    const struct {
        std::string name;
        std::string file;  // below the pack root
        std::string from;
        std::string to;
        std::string err;  // empty: check and build succeed
    } cases[] = {
        {"ESC in the name", "vorn-pack.toml", "name = \"team/tools\"", "name = \"team/\\u001b[2Jtools\"",
         "error: pack name must not contain control characters: 'team/\\u{1b}[2Jtools'\n"},
        {"RLO in the name", "vorn-pack.toml", "name = \"team/tools\"", "name = \"team/\\u202Etools\"",
         "error: pack name must not contain control characters: 'team/\\u{202e}tools'\n"},
        {"BEL in the version", "vorn-pack.toml", "version = \"1.2.0\"", "version = \"1.2.0\\u0007\"",
         "error: pack version must not contain control characters: '1.2.0\\u{7}'\n"},
        {"PDI in the version", "vorn-pack.toml", "version = \"1.2.0\"", "version = \"1.2.0\\u2069\"",
         "error: pack version must not contain control characters: '1.2.0\\u{2069}'\n"},
        {"ESC in the description", "vorn-pack.toml", "description = \"Team tools.\"",
         "description = \"Team \\u001b[31mtools.\"",
         "error: pack description must not contain control characters: 'Team \\u{1b}[31mtools.'\n"},
        {"RLO in the description", "vorn-pack.toml", "description = \"Team tools.\"",
         "description = \"Team \\u202Etools.\"", ""},
        {"C1 in a member version", "capabilities/docs/vorn.toml", "version = \"0.3.0\"", "version = \"0.3.0\\u009b\"",
         "error: pack capability version must not contain control characters: '0.3.0\\u{9b}'\n"},
        {"ESC in a member file path", "capabilities/review/vorn.toml", "\"docs/notes.md\"]",
         "\"docs/notes.md\", \"docs/n\\u001bb.md\"]",
         "error: pack file path must not contain control characters: 'sources/review/docs/n\\u{1b}b.md'\n"},
        {"LRO in a member file path", "capabilities/review/vorn.toml", "\"docs/notes.md\"]",
         "\"docs/notes.md\", \"docs/\\u202Dnb.md\"]",
         "error: pack file path must not contain control characters: 'sources/review/docs/\\u{202d}nb.md'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        const fs::path root = sb.project() / "packs/tools";
        write_tools_pack(root);
        // Both oddly named files exist in each case, though only two cases list them, so a refusal
        // cannot come from a missing file. The literal is split because in "\x1bb" the second b
        // would be read as part of the hex escape.
        write_file(sb.project() /
                       "packs/tools/capabilities/review/docs/n\x1b"
                       "b.md",
                   "odd\n");
        write_file(sb.project() /
                       "packs/tools/capabilities/review/docs/\xe2\x80\xad"
                       "nb.md",
                   "odd\n");
        std::string text = read_file(root / c.file);
        const auto at = text.find(c.from);
        // If the shared pack text changed, the case would have nothing to replace; it must stop
        // here and not call replace with npos.
        ASSERT_NE(at, std::string::npos);
        write_file(root / c.file, text.replace(at, c.from.size(), c.to));
        // Taken after the manifest was changed, so it describes the state that a refused command
        // has to leave.
        const auto before = files_below(sb.project());

        auto r = sb.vorn({"pack", "check", "packs/tools"});
        EXPECT_EQ(r.exit_code, c.err.empty() ? 0 : 2) << r.err;
        EXPECT_EQ(r.err, c.err);
        // A successful check prints its summary line, so stdout has to be empty only for a
        // refusal.
        if (!c.err.empty()) {
            EXPECT_EQ(r.out, "");
        }
        r = sb.vorn({"pack", "build", "packs/tools", "--output", "out/tools.vornpack"});
        EXPECT_EQ(r.err, c.err);
        if (c.err.empty()) {
            ASSERT_EQ(r.exit_code, 0);
            EXPECT_EQ(sb.vorn({"pack", "verify", "out/tools.vornpack"}).exit_code, 0);
            // An accepted build has written out/tools.vornpack, so the comparison with the earlier
            // state below does not apply to it.
            continue;
        }
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(files_below(sb.project()), before);
    }
}

// The project forms take their texts from the command line: refused the same
// way, before a definition or an artifact is written.
TEST(ProjectPack, ControlAndDirectionCharactersRefusedBeforeAnythingIsWritten) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_review(sb.project() / "src/review");
    ASSERT_EQ(sb.vorn({"add", "src/review", "-a", "claude"}).exit_code, 0);
    // One project serves all four cases because each must leave it exactly as it is here; a file
    // written by one would fail the following ones too.
    const auto before = files_below(sb.project());
    // The characters reach the command as raw bytes and not as escapes, since no file is parsed:
    // e2 80 ae in the version is U+202E. A carriage return is refused even in the description.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"pack", "init", "web", "--from-project", "--description", "Web \x1b[2J."},
         "error: pack description must not contain control characters: 'Web \\u{1b}[2J.'\n"},
        {{"pack", "init", "web", "--from-project", "--version", "1.0.0\xe2\x80\xae"},
         "error: pack version must not contain control characters: '1.0.0\\u{202e}'\n"},
        {{"pack", "build", "--name", "web", "--version", "1.0.0\x07"},
         "error: pack version must not contain control characters: '1.0.0\\u{7}'\n"},
        {{"pack", "build", "--name", "web", "--description", "Web\r"},
         "error: pack description must not contain control characters: 'Web\\r'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        auto r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(files_below(sb.project()), before);
    }
}

// No artifact reader takes a policy member, so neither check nor build lets
// one through: a source pack naming one, and a project build or definition
// that selects every tracked capability, policy included.
TEST(PackCheck, PolicyMemberRefusedBeforeAnythingIsBuilt) {
    Sandbox sb;
    const std::string guard =
        "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"policy\"\ndescription = \"Guard.\"\n\n"
        "[[policy.rules]]\neffect = \"deny\"\nread = [\".env\"]\n";
    // Shared by four commands, two on a source pack and two on the project, which must all give
    // the same text.
    const std::string refusal =
        "error: capability 'guard' is a policy; policy capabilities are not supported in pack artifacts\n"
        "hint: leave it out with -c/--capability\n";
    // The valid member review comes first, so the refusal also shows that a policy is found behind
    // a good member.
    write_file(sb.project() / "src/tools/vorn-pack.toml",
               "schema = 1\nname = \"tools\"\nversion = \"1.0.0\"\ndescription = \"Tools.\"\n\n[build]\n"
               "targets = [\"claude\"]\n\n[[capabilities]]\npath = \"review\"\n\n[[capabilities]]\npath = \"guard\"\n");
    write_review(sb.project() / "src/tools/review");
    write_file(sb.project() / "src/tools/guard/vorn.toml", guard);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"pack", "check", "src/tools"},
                                                 std::vector<std::string>{"pack", "build", "src/tools"}}) {
        const auto r = sb.vorn(args);
        EXPECT_EQ(r.exit_code, 1) << args[1];
        EXPECT_EQ(r.err, refusal);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(sb.project() / "src/tools/tools-1.0.0.vornpack"));

    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    // Names claude as the harness, so the project build takes it as its target and policy support
    // remains the only reason to refuse.
    write_file(sb.project() / "vorn.config.json", R"({"agents":["claude"],"defaultAgent":"claude"})");
    // Adding a policy to a project succeeds. The restriction concerns packs alone, and that is
    // what brings guard into the lockfile for the next step.
    for (const std::string id : {"review", "guard"}) {
        const auto r = sb.vorn({"add", "src/tools/" + id, "-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // No -c is given, so both commands select all that the lockfile tracks and come upon guard.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"pack", "build", "--name", "web"},
                                                 std::vector<std::string>{"pack", "init", "web", "--from-project"}}) {
        const auto r = sb.vorn(args);
        EXPECT_EQ(r.exit_code, 1) << args[1];
        EXPECT_EQ(r.err, refusal);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(sb.project() / "vorn-dist"));
    EXPECT_FALSE(fs::exists(sb.project() / "vorn-packs"));

    // Naming the other members builds an artifact that every reader takes.
    auto r = sb.vorn({"pack", "build", "--name", "web", "-c", "review"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path artifact = sb.project() / "vorn-dist/web-0.1.0.vornpack";
    EXPECT_EQ(r.out, built_lines("web 0.1.0", artifact.string(), digest_of(artifact)));
    r = sb.vorn({"pack", "verify", artifact.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "verified web 0.1.0 (sha256:" + digest_of(artifact) + ")\n");
}

TEST(ProjectPack, GitSourcedSkillFromAFreshClone) {
    Sandbox sb;
    const fs::path tmp = sb.root().path() / "tmp";
    fs::create_directories(tmp);
    sb.env()["TMPDIR"] = tmp.string();
    auto git = [&](std::vector<std::string> args, const fs::path& cwd = {}) {
        // git accepts -c only before the subcommand, so the options go to the front. They supply
        // the identity that commit needs, without relying on a configuration in the sandbox.
        args.insert(args.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.com"});
        const CommandResult r = sb.run("git", args, cwd);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    const fs::path work = sb.root().path() / "work";
    const fs::path bare = sb.root().path() / "remote.git";
    git({"init", "--quiet", "--bare", "-b", "main", bare.string()});
    git({"init", "--quiet", "-b", "main", work.string()});
    write_file(work / "skills/lint/SKILL.md", "---\nname: lint\ndescription: Lints.\n---\nLint.\n");
    git({"add", "."}, work);
    git({"commit", "--quiet", "-m", "one"}, work);
    // The bare repository is what the skill is added from, so a commit counts as upstream only
    // after it is pushed.
    git({"push", "--quiet", "file://" + bare.string(), "main"}, work);

    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    // The part after the second double slash is the folder inside the repository. No version is
    // asked for, so the record holds the commit that main has now.
    auto r = sb.vorn({"add", "file://" + bare.string() + "//skills/lint", "--name", "lint", "-a", "codex"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A later commit upstream does not reach the pack: the recorded one is cloned.
    write_file(work / "skills/lint/SKILL.md", "moved on\n");
    // -a stages the change because SKILL.md is already tracked; a new file would need git add.
    git({"commit", "--quiet", "-am", "two"}, work);
    git({"push", "--quiet", "file://" + bare.string(), "main"}, work);

    r = sb.vorn({"pack", "build", "--name", "git-pack", "--harness", "codex", "--output", "git.vornpack"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto read = pack::read_artifact(sb.project() / "git.vornpack");
    ASSERT_TRUE(read) << read.error().message;
    // Guards the loop: if the artifact had no such path, the text comparison would never run and
    // the test would pass without it.
    bool found = false;
    for (const auto& c : read->contents) {
        if (c.path != "targets/codex/.agents/skills/lint/SKILL.md") continue;
        found = true;
        // This is the text of the first commit. "moved on" here would mean that the build had
        // followed main and ignored the recorded commit.
        EXPECT_EQ(c.bytes, "---\nname: lint\ndescription: Lints.\n---\nLint.\n");
    }
    EXPECT_TRUE(found);
    // The pack has one target and one member, so the first of each is the codex rendering of lint,
    // and it must hash the same as the installed copy.
    EXPECT_EQ(read->metadata.targets[0].capabilities[0].sha256, lock_record(sb, "lint", "codex")["sha256"]);
    // The clone made for the build lies below TMPDIR and has to be gone when the command ends.
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace vorn::test
