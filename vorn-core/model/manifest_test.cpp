/*
 * Exercises capability manifests through three stages: parsing TOML text in memory, rendering it
 * in a fixed layout, and loading a folder with its checks. Small builders assemble manifest texts
 * from a common head and ready-made tables, and the golden manifests serve both as expected output
 * and as input to the failure tests. Written files are read back and compared, so reader and
 * writer are held to the same fields. The load tests lay out temporary folders and pin error kind,
 * message and hint, with some inputs broken in two places to fix which check comes first.
 * Capability id rules are tested directly, without a folder.
 */
#include "vorn-core/model/manifest.h"

#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The top of a manifest of the given type, then `rest`.
std::string manifest(std::string_view type, std::string_view rest = "") {
    // The head ends in a newline, so `rest` starts on a line of its own and is still at the top
    // level. Top-level keys such as `files` must therefore come first in `rest`, before any table
    // header, or TOML would put them inside that table.
    return fmt::format("id = \"demo\"\nversion = \"1.0.0\"\ntype = \"{}\"\ndescription = \"A demo\"\n{}", type, rest);
}

// Ends inside [implementation], so a key appended after it lands in that table; the notes test
// adds `runtime_deps` that way. A `files` line has to go in front instead. Loading it also needs a
// main.py in the folder.
const char* kToolTables = R"(
[parameters]
type = "object"
[parameters.properties.path]
type = "string"

[implementation]
language = "python3"
entrypoint = "main.py"
)";

// Leaves out `working_directory`, so loading this also covers the optional key being absent.
const char* kHookTable = R"(
[hook]
event = "PreToolUse"
command = "echo hi"
)";

// Has no `files`, since the loader refuses a policy that lists any; the "policy with files" row
// puts such a line in front of this table.
const char* kPolicyTable = R"(
[[policy.rules]]
effect = "deny"
command = ["git", "push"]
)";

// Names no transport. A bare [server] is checked as stdio, which needs a non-empty `command`, so
// this one key is enough to pass.
const char* kServerTable = R"(
[server]
command = "srv"
)";

TEST(CapabilityType, ParseAndNames) {
    EXPECT_EQ(parse_capability_type("mcp-server"), CapabilityType::mcp_server);
    EXPECT_EQ(parse_capability_type("mcp"), CapabilityType::mcp_server);
    EXPECT_EQ(parse_capability_type("policy"), CapabilityType::policy);
    // Matching is exact: upper case, a leading blank, the plural folder name and the empty string
    // all give nullopt.
    for (std::string_view none : {"MCP", " skill", "skills", ""}) EXPECT_EQ(parse_capability_type(none), std::nullopt);
    EXPECT_EQ(type_name(CapabilityType::mcp_server), "mcp-server");
    // Holds the enumerators to their declared order, first below last, so moving them changes how
    // types compare.
    EXPECT_LT(CapabilityType::skill, CapabilityType::mcp_server);
}

TEST(ManifestRead, DefaultsAndIgnoredKeys) {
    // `author` is not a manifest key: the reader accepts it without an error, and the rendering
    // below shows that it is dropped, so reading and rewriting a document loses unknown keys.
    auto m = read_manifest(manifest("skill", "author = \"someone\"\n"));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->id, "demo");
    EXPECT_TRUE(m->files.empty());
    EXPECT_TRUE(m->targets.empty());
    EXPECT_FALSE(m->parameters || m->implementation || m->hook || m->server || m->policy);
    EXPECT_TRUE(m->root.empty());
    auto text = render_manifest(*m);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("author"), std::string::npos);
    // Empty lists are written out as `[]` rather than left out, and `targets` follows directly
    // after `files`.
    EXPECT_NE(text->find("files = []\ntargets = []\n"), std::string::npos);
}

TEST(ManifestRead, ReaderErrors) {
    // The first row uses "mcp", which `parse_capability_type` accepts but a document may not. The
    // others cover a missing top-level field, a string where a list belongs, and a missing field
    // inside a table.
    const std::pair<std::string, std::string> cases[] = {
        {manifest("mcp"), "unknown variant `mcp`, expected one of `skill`, `tool`, `hook`, `policy`, `mcp-server`"},
        {"id = \"a\"\nversion = \"1\"\ntype = \"skill\"\n", "missing field `description`"},
        {manifest("skill", "files = \"a.md\"\n"), "invalid type: string \"a.md\", expected a sequence"},
        {manifest("tool", "[implementation]\nentrypoint = \"x\"\n"), "missing field `language`"},
    };
    for (const auto& [text, message] : cases) {
        auto m = read_manifest(text);
        ASSERT_FALSE(m) << text;
        EXPECT_EQ(m.error().kind, ErrorKind::corrupt);
        // `rfind(message, 0)` can match only at position 0, so this is a prefix test; anything the
        // reader adds after the expected words is allowed.
        EXPECT_EQ(m.error().message.rfind(message, 0), 0u) << m.error().message;
    }
    // The reader asks only that the field be present. Refusing an empty description is the
    // loader's work, as the load table shows.
    auto empty_description = read_manifest("id = \"a\"\nversion = \"1\"\ntype = \"skill\"\ndescription = \"\"\n");
    ASSERT_TRUE(empty_description);
}

TEST(ManifestRead, ParametersBecomeSortedJson) {
    // The keys are given out of order, and the dump lists them sorted at each level: `properties`,
    // `required`, `type`, and `a` before `b`. Array order is kept. `inf` is valid TOML but JSON
    // has no number for it, so `maximum` comes out as null.
    auto m = read_manifest(manifest("tool", R"(
[parameters]
type = "object"
properties = { b = { type = "string" }, a = { type = "number", maximum = inf } }
required = ["b"]
)"));
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_TRUE(m->parameters);
    EXPECT_EQ(
        m->parameters->dump(),
        R"({"properties":{"a":{"maximum":null,"type":"number"},"b":{"type":"string"}},"required":["b"],"type":"object"})");
}

// Golden texts of write_manifest, one per type.
struct Golden {
    // Serves twice: as the trace label when a case fails and as the stem of the file written, so
    // it must be unique and fit for a file name.
    const char* name;
    CapabilityManifest manifest;
    // Compared byte for byte, including blank lines and the final newline.
    const char* text;
};

// The order matters to other tests: `NullParameterFailsAsSerialisation` takes index 0 as the skill
// and index 1 as the tool.
std::vector<Golden> goldens() {
    std::vector<Golden> out;

    CapabilityManifest skill;
    skill.id = "release-checklist";
    skill.version = "1.2.0";
    skill.type = CapabilityType::skill;
    skill.description = "Steps before a release";
    // Two entries are laid out one per line with a trailing comma, whereas the hook's single file
    // stays on one line and an empty list is `[]`.
    skill.files = {"SKILL.md", "scripts/check.sh"};
    // A set root must not show up in the text. The round trip clears it before comparing, because
    // a manifest read from text has an empty root.
    skill.root = "/ignored";
    out.push_back({"skill", skill, R"(id = "release-checklist"
version = "1.2.0"
type = "skill"
description = "Steps before a release"
files = [
    "SKILL.md",
    "scripts/check.sh",
]
targets = []
)"});

    CapabilityManifest tool;
    tool.id = "fmt";
    tool.version = "0.1.0";
    tool.type = CapabilityType::tool;
    tool.description = "Formats files";
    tool.targets = {"claude"};
    // The nested `properties` object is written after `required` and `type`, although it sorts
    // first. In TOML a plain key placed after the [parameters.properties.path] header would belong
    // to that table, so plain values have to come before subtables.
    tool.parameters =
        nlohmann::json::parse(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})");
    // The false flag and the empty dependency list are still written, as `mcp = false` and
    // `runtime_deps = []`.
    tool.implementation = ImplementationConfig{"python3", "main.py", false, {}};
    out.push_back({"tool", tool, R"(id = "fmt"
version = "0.1.0"
type = "tool"
description = "Formats files"
files = []
targets = ["claude"]

[parameters]
required = ["path"]
type = "object"

[parameters.properties.path]
type = "string"

[implementation]
language = "python3"
entrypoint = "main.py"
mcp = false
runtime_deps = []
)"});

    CapabilityManifest hook;
    hook.id = "guard";
    hook.version = "1";
    hook.type = CapabilityType::hook;
    hook.description = "Guards";
    hook.files = {"check.sh"};
    // The working directory "." is written out like any other value.
    hook.hook = HookConfig{"PreToolUse", "./check.sh", "."};
    out.push_back({"hook", hook, R"(id = "guard"
version = "1"
type = "hook"
description = "Guards"
files = ["check.sh"]
targets = []

[hook]
event = "PreToolUse"
command = "./check.sh"
working_directory = "."
)"});

    CapabilityManifest policy;
    policy.id = "no-push";
    policy.version = "1";
    policy.type = CapabilityType::policy;
    policy.description = "No pushing";
    // Two rules with different fields set show that a rule writes just what it holds: this one has
    // no `reason` line and the next has no `command`. They become [[policy.rules]] entries in
    // vector order, with no separate [policy] header.
    PolicyRule push;
    push.effect = "deny";
    push.command = {{"git", "push"}};
    PolicyRule env;
    env.effect = "ask";
    env.read = {{".env"}};
    env.reason = "secrets";
    policy.policy = PolicyConfig{{push, env}};
    out.push_back({"policy", policy, R"(id = "no-push"
version = "1"
type = "policy"
description = "No pushing"
files = []
targets = []

[[policy.rules]]
effect = "deny"
command = [
    "git",
    "push",
]

[[policy.rules]]
effect = "ask"
read = [".env"]
reason = "secrets"
)"});

    CapabilityManifest server;
    server.id = "search";
    server.version = "2.0.0";
    server.type = CapabilityType::mcp_server;
    server.description = "Search server";
    // An http server leaves `command` out of the text, yet the empty `args` and the empty
    // [server.env] table are still written. Plain keys come before the tables, for the same TOML
    // reason as in the tool's parameters.
    McpServerConfig s;
    s.transport = McpTransport::http;
    s.url = "https://example.invalid/mcp";
    // The header holds the name of an environment variable and a format, not the value itself; the
    // text shows them as `from_env` and `format`.
    s.headers["Authorization"] = HeaderRef{"TOKEN", "Bearer {}"};
    s.metadata = McpServerMetadata{"search, fetch"};
    server.server = s;
    out.push_back({"mcp-server", server, R"(id = "search"
version = "2.0.0"
type = "mcp-server"
description = "Search server"
files = []
targets = []

[server]
transport = "http"
args = []
url = "https://example.invalid/mcp"

[server.env]

[server.headers.Authorization]
from_env = "TOKEN"
format = "Bearer {}"

[server.metadata]
tools_summary = "search, fetch"
)"});
    return out;
}

TEST(ManifestWrite, GoldenTextPerType) {
    test::TempDir dir;
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        fs::path path = dir / (std::string(g.name) + ".toml");
        // The path ends in a folder that exists, as `write_manifest` requires, and the file is
        // new. The fatal assertion stops the test here if writing fails, before the file is read.
        ASSERT_TRUE(write_manifest(path, g.manifest));
        std::string text = test::read_file(path);
        EXPECT_EQ(text, g.text);
        // Read back, the same manifest (apart from the folder).
        auto back = read_manifest(text);
        ASSERT_TRUE(back) << back.error().message;
        CapabilityManifest expected = g.manifest;
        // `read_manifest` knows no folder and leaves `root` empty. The defaulted equality compares
        // `root` too, so without this the skill, whose root is "/ignored", would differ.
        expected.root.clear();
        EXPECT_EQ(*back, expected);
    }
}

TEST(ManifestWrite, NullParameterFailsAsSerialisation) {
    CapabilityManifest m = goldens()[1].manifest;
    // TOML has no null, so this JSON value cannot be written and the render step fails with
    // `internal`.
    m.parameters = nlohmann::json::parse(R"({"type":null})");
    test::TempDir dir;
    auto r = write_manifest(dir / "vorn.toml", m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::internal);
    EXPECT_EQ(r.error().message.rfind("could not serialize TOML: ", 0), 0u);
    // Rendering comes before the file is opened, so a manifest that cannot be rendered leaves
    // nothing behind and would not truncate an existing file.
    EXPECT_FALSE(fs::exists(dir / "vorn.toml"));

    // The parent folder "no" is not created on the way. The skill manifest renders without
    // trouble, so the `io` error here comes from the write itself.
    auto missing_folder = write_manifest(dir / "no" / "vorn.toml", goldens()[0].manifest);
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().kind, ErrorKind::io);
}

TEST(ManifestWrite, ReorderedParametersTable) {
    // Here `properties` is an inline table placed between `type` and `required`. Rendering does
    // not keep that layout: the plain keys move up in sorted order and the inline table becomes
    // the section [parameters.properties.a] after a blank line.
    auto m = read_manifest(manifest(
        "tool", "[parameters]\ntype = \"object\"\nproperties = { a = { type = \"string\" } }\nrequired = [\"a\"]\n"));
    ASSERT_TRUE(m);
    auto text = render_manifest(*m);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[parameters]\nrequired = [\"a\"]\ntype = \"object\"\n\n[parameters.properties.a]\n"),
              std::string::npos)
        << *text;
}

// One bad manifest per row, in the order in which the loader checks.
struct LoadCase {
    const char* name;
    std::map<std::string, std::string> files;  // "" content with a trailing "/" makes a folder
    // Tells apart what the user must mend: `corrupt` for text that does not parse as a manifest,
    // `usage` for one that breaks a rule, `not_found` and `io` for the files, `refused` for what
    // is not allowed.
    ErrorKind kind;
    std::string message;  // "{dir}" stands for the capability folder
    bool prefix = false;  // the message only begins so
    // Left at nullopt in a row with an exact message, it asserts that the error has no hint; in a
    // prefix row it means that the hint is not compared.
    std::optional<std::string> hint = std::nullopt;
};

std::string expand(std::string text, const fs::path& dir) {
    // 5 is the length of "{dir}". Each round replaces the first marker left and searches again
    // from the start, until `find` returns npos; a text without the marker comes back unchanged.
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.string());
    return text;
}

TEST(ManifestLoad, EveryRuleInOrder) {
    const std::string workflow_hint =
        "install the skills, tools, and hooks the workflow listed on their own, or group them in a pack";
    const std::string id_hint =
        "use a name such as 'release-checklist' or 'security/review', without '..', '.', a leading '/', or '\\'";
    // Stops after "string" because the reader's usual wording quotes the value there, as in
    // `string "a.md"`, and for server values it must be left out. Rows append what follows. The
    // rows with a [server.env] section expect this advice even when the wrong value is a header or
    // `args`.
    const std::string env_advice =
        "invalid manifest at {dir}/vorn.toml: [server.env] values must be references, never literals — write "
        "NAME = { from_env = \"NAME\" } (invalid type: string";
    // Expected when [server.headers] holds the literal and there is no [server.env] section; with
    // both sections the env advice is given instead.
    const std::string header_advice =
        "invalid manifest at {dir}/vorn.toml: [server.headers] values must be references, never literals — write "
        "Authorization = { from_env = \"TOKEN\", format = \"Bearer {}\" } (invalid type: string";
    // Written out in full because `manifest()` fixes the id to "demo".
    const std::string no_id = "id = \"\"\nversion = \"1\"\ntype = \"skill\"\ndescription = \"d\"\n";

    // Rows with two defects pin the order. "bad id" also has an empty version, yet the id is
    // reported; "empty version" also has an empty description; "tool with bad schema" has the
    // entrypoint "../a", but the missing `properties` comes first. In "empty description" the
    // version is a single blank, which passes because only empty text is refused there, while a
    // hook's `event` and `command` are refused when blank.
    std::vector<LoadCase> cases = {
        {"no manifest", {{"SKILL.md", "x"}}, ErrorKind::not_found, "capability manifest not found: {dir}/vorn.toml"},
        {"manifest is a folder", {{"vorn.toml/", ""}}, ErrorKind::io, "cannot read {dir}/vorn.toml: Is a directory"},
        {"not utf-8",
         {{"vorn.toml", "id = \"\xff\"\n"}},
         ErrorKind::io,
         "cannot read {dir}/vorn.toml: Invalid or incomplete multibyte or wide character"},
        {"env literal",
         {{"vorn.toml", manifest("mcp-server", "[server]\ncommand = \"s\"\n[server.env]\nKEY = \"secret\"\n")}},
         ErrorKind::usage,
         env_advice + ", expected struct EnvRef",
         true},
        {"header literal",
         {{"vorn.toml",
           manifest("mcp-server",
                    "[server]\ntransport = \"http\"\nurl = \"u\"\n[server.headers]\nAuthorization = \"Bearer x\"\n")}},
         ErrorKind::usage,
         header_advice + ", expected struct HeaderRef",
         true},
        {"both sections give env advice",
         {{"vorn.toml",
           manifest("mcp-server", "[server]\ncommand = \"s\"\n[server.env]\n[server.headers]\nA = \"x\"\n")}},
         ErrorKind::usage,
         env_advice + ", expected struct HeaderRef",
         true},
        {"args as string under env section",
         {{"vorn.toml", manifest("mcp-server", "[server]\ncommand = \"s\"\nargs = \"--x\"\n[server.env]\n")}},
         ErrorKind::usage,
         env_advice + ", expected a sequence",
         true},
        {"workflow",
         {{"vorn.toml", manifest("workflow")}},
         ErrorKind::usage,
         "invalid manifest at {dir}/vorn.toml: Vorn no longer has workflow capabilities",
         false,
         workflow_hint},
        {"unknown type",
         {{"vorn.toml", manifest("widget")}},
         ErrorKind::corrupt,
         "invalid capability manifest TOML at {dir}/vorn.toml: unknown variant `widget`, expected one of `skill`, "
         "`tool`, `hook`, "
         "`policy`, `mcp-server`",
         true},
        {"syntax",
         {{"vorn.toml", "id = \n"}},
         ErrorKind::corrupt,
         "invalid capability manifest TOML at {dir}/vorn.toml: ",
         true},
        {"missing description",
         {{"vorn.toml", "id = \"a\"\nversion = \"1\"\ntype = \"skill\"\n"}},
         ErrorKind::corrupt,
         "invalid capability manifest TOML at {dir}/vorn.toml: missing field `description`",
         true},
        {"empty id",
         {{"vorn.toml", no_id}},
         ErrorKind::usage,
         "capability manifest field 'id' must be a non-empty string"},
        {"bad id",
         {{"vorn.toml", "id = \"../x\"\nversion = \"\"\ntype = \"skill\"\ndescription = \"d\"\n"}},
         ErrorKind::refused,
         "capability id must be a relative path of plain names: '../x'",
         false,
         id_hint},
        {"empty version",
         {{"vorn.toml", "id = \"a\"\nversion = \"\"\ntype = \"skill\"\ndescription = \"\"\n"}},
         ErrorKind::usage,
         "capability manifest field 'version' must be a non-empty string"},
        {"empty description",
         {{"vorn.toml", "id = \"a\"\nversion = \" \"\ntype = \"skill\"\ndescription = \"\"\n"}},
         ErrorKind::usage,
         "capability manifest field 'description' must be a non-empty string"},
        {"skill without files",
         {{"vorn.toml", manifest("skill")}},
         ErrorKind::usage,
         "skill capability 'files' must not be empty"},
        {"skill with a missing file",
         {{"vorn.toml", manifest("skill", "files = [\"SKILL.md\"]\n")}},
         ErrorKind::not_found,
         "capability source file not found: {dir}/SKILL.md"},
        {"tool without parameters",
         {{"vorn.toml", manifest("tool", "[implementation]\nlanguage = \"sh\"\nentrypoint = \"a\"\n")}},
         ErrorKind::usage,
         "tool capability requires a [parameters] section with JSON Schema"},
        {"tool without implementation",
         {{"vorn.toml", manifest("tool", "[parameters]\ntype = \"object\"\n")}},
         ErrorKind::usage,
         "tool capability requires an [implementation] section"},
        {"tool with bad schema",
         {{"vorn.toml",
           manifest("tool",
                    "[parameters]\ntype = \"object\"\n[implementation]\nlanguage = \"sh\"\nentrypoint = \"../a\"\n")}},
         ErrorKind::usage,
         "parameters must have a 'properties' section defining the tool's input schema"},
        {"tool with a missing entrypoint",
         {{"vorn.toml", manifest("tool", std::string(kToolTables) + "")}, {"x", ""}},
         ErrorKind::not_found,
         "implementation entrypoint not found: {dir}/main.py"},
        {"tool with a missing listed file",
         {{"vorn.toml", manifest("tool", std::string("files = [\"lib.py\"]\n") + kToolTables)}, {"main.py", ""}},
         ErrorKind::not_found,
         "capability source file not found: {dir}/lib.py"},
        {"hook without hook",
         {{"vorn.toml", manifest("hook")}},
         ErrorKind::usage,
         "hook capability requires a [hook] section",
         false,
         "give it `event` (one of 'vorn hooks spec'), `command` (run by bash) and, optionally, `working_directory` "
         "(where the command runs, default \".\")"},
        {"hook with blank event",
         {{"vorn.toml", manifest("hook", "[hook]\nevent = \"   \"\ncommand = \"\"\n")}},
         ErrorKind::usage,
         "hook 'event' must be a non-empty string"},
        {"hook with blank command",
         {{"vorn.toml", manifest("hook", "[hook]\nevent = \"E\"\ncommand = \"\\t\"\nworking_directory = \"/\"\n")}},
         ErrorKind::usage,
         "hook 'command' must be a non-empty string"},
        {"hook with empty folder",
         {{"vorn.toml", manifest("hook", "[hook]\nevent = \"E\"\ncommand = \"c\"\nworking_directory = \"\"\n")}},
         ErrorKind::usage,
         "implementation entrypoint must not be empty"},
        {"hook with absolute folder",
         {{"vorn.toml", manifest("hook", "[hook]\nevent = \"E\"\ncommand = \"c\"\nworking_directory = \"/tmp\"\n")}},
         ErrorKind::usage,
         "implementation entrypoint must be a relative path, not absolute"},
        {"policy without policy",
         {{"vorn.toml", manifest("policy")}},
         ErrorKind::usage,
         "policy capability requires a [policy] section with at least one [[policy.rules]] entry"},
        {"policy without rules",
         {{"vorn.toml", manifest("policy", "[policy]\n")}},
         ErrorKind::usage,
         "a policy needs at least one [[policy.rules]] entry"},
        {"policy with files and a bad rule",
         {{"vorn.toml",
           manifest("policy", "files = [\"a\"]\n[[policy.rules]]\neffect = \"allow\"\ncommand = [\"x\"]\n")}},
         ErrorKind::refused,
         "policy rule 1: a policy rule cannot allow anything: policies only narrow what an agent may do",
         true},
        {"policy with files",
         {{"vorn.toml", manifest("policy", std::string("files = [\"a\"]\n") + kPolicyTable)}},
         ErrorKind::usage,
         "a policy capability installs no files; remove `files` from its vorn.toml"},
        {"server without server",
         {{"vorn.toml", manifest("mcp-server")}},
         ErrorKind::usage,
         "mcp-server capability requires a [server] section"},
        {"server without command",
         {{"vorn.toml", manifest("mcp-server", "[server]\n")}},
         ErrorKind::usage,
         "mcp-server with transport = \"stdio\" requires a non-empty 'command'"},
        {"server with a missing listed file",
         {{"vorn.toml", manifest("mcp-server", std::string("files = [\"cfg.json\"]\n") + kServerTable)}},
         ErrorKind::not_found,
         "capability source file not found: {dir}/cfg.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const auto& [path, content] : c.files) {
            // A trailing "/" makes a folder, so "vorn.toml/" puts a folder where the manifest file
            // is expected and the read fails with "Is a directory".
            if (path.ends_with('/')) {
                fs::create_directories(dir / path);
            } else {
                dir.write(path, content);
            }
        }
        // Keeps anything the loader prints out of the test log; the captured text is dropped.
        // GoogleTest allows one stderr capture at a time, so it is ended before the assertions,
        // which may leave the test early.
        testing::internal::CaptureStderr();
        auto r = load_manifest(dir.path());
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
        // A literal where a reference belongs is never repeated.
        for (std::string_view value : {"\"secret\"", "\"Bearer x\""})
            EXPECT_EQ(r.error().message.find(value), std::string::npos) << r.error().message;
        std::string want = expand(c.message, dir.path());
        if (c.prefix) {
            EXPECT_EQ(r.error().message.rfind(want, 0), 0u) << r.error().message;
        } else {
            EXPECT_EQ(r.error().message, want);
        }
        // Prefix rows without a hint are skipped, since their error may carry one that the row
        // does not state. All other rows compare it, including the expectation that there is none.
        if (c.hint || !c.prefix) {
            EXPECT_EQ(r.error().hint, c.hint);
        }
    }
}

TEST(ManifestLoad, MissingFolderIsNotFound) {
    test::TempDir dir;
    auto r = load_manifest(dir / "nowhere");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::not_found);
    // A missing folder is reported just like a folder without a manifest: the message names the
    // vorn.toml that was looked for.
    EXPECT_EQ(r.error().message, "capability manifest not found: " + (dir / "nowhere" / "vorn.toml").string());
}

TEST(ManifestLoad, ParseErrorKeepsSource) {
    test::TempDir dir;
    dir.write("vorn.toml", manifest("widget"));
    auto r = load_manifest(dir.path());
    ASSERT_FALSE(r);
    // Must be a fatal assertion, because `source` is dereferenced next. The loader's message is
    // its own lead-in with the path, followed by the reader's message, and the reader's error
    // stays reachable as `source`.
    ASSERT_NE(r.error().source, nullptr);
    EXPECT_EQ("invalid capability manifest TOML at " + (dir.path() / "vorn.toml").string() + ": " +
                  r.error().source->message(),
              r.error().message);
}

TEST(ManifestLoad, ValidManifestsOfEveryType) {
    test::TempDir dir;
    // The listed paths are deliberately untidy: "./SKILL.md" and "docs//a.md" must still find
    // SKILL.md and docs/a.md below the folder.
    dir.write("skill/vorn.toml", manifest("skill", "files = [\"./SKILL.md\", \"docs//a.md\"]\n"));
    dir.write("skill/SKILL.md", "---\n");
    dir.write("skill/docs/a.md", "a");
    dir.write("tool/vorn.toml", manifest("tool", kToolTables));
    dir.write("tool/main.py", "print()");
    dir.write("policy/vorn.toml", manifest("policy", kPolicyTable));
    dir.write("server/vorn.toml", manifest("mcp-server", kServerTable));
    dir.write("hook/vorn.toml", manifest("hook", kHookTable));
    for (const char* name : {"skill", "tool", "policy", "server", "hook"}) {
        testing::internal::CaptureStderr();
        auto m = load_manifest(dir / name);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(m) << name << ": " << m.error().message;
        EXPECT_EQ(m->root, dir / name);
    }
    // Texts are kept as written, root is kept as given (relative here).
    auto cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is put back right after the load
    // and before any assertion; otherwise a failure would leave later tests running inside a
    // temporary folder.
    fs::current_path(dir.path());
    auto rel = load_manifest("skill");
    fs::current_path(cwd);
    ASSERT_TRUE(rel);
    EXPECT_EQ(rel->root, fs::path("skill"));
    // The spelling in the document survives: checking resolves the paths but does not rewrite the
    // list.
    EXPECT_EQ(rel->files, (std::vector<std::string>{"./SKILL.md", "docs//a.md"}));
}

TEST(ManifestLoad, NotesGoBackToTheCaller) {
    test::TempDir dir;
    // The extra line joins [implementation], the last table of `kToolTables`. The names are joined
    // with ", " in the note, in the order given.
    dir.write("tool/vorn.toml", manifest("tool", std::string(kToolTables) + "runtime_deps = [\"jq\", \"curl\"]\n"));
    dir.write("tool/main.py", "");
    dir.write("hook/vorn.toml",
              manifest("hook",
                       "files = [\"missing.sh\"]\n[hook]\nevent = \"Stop\"\ncommand = \"  echo 'done'\\u001b[2J\"\n"));

    using Notes = std::vector<std::string>;
    Notes tool_notes;
    auto tool = load_manifest(dir / "tool", &tool_notes);
    ASSERT_TRUE(tool) << tool.error().message;
    EXPECT_EQ(tool_notes, Notes{"note: this tool requires runtime dependencies: jq, curl"});

    // The hook note is given even though the source-file check fails after
    // it; the escape character does not reach the terminal raw.
    Notes hook_notes;
    auto hook = load_manifest(dir / "hook", &hook_notes);
    ASSERT_FALSE(hook);
    EXPECT_EQ(hook.error().kind, ErrorKind::not_found);
    EXPECT_EQ(hook_notes,
              Notes{"note: this hook runs '  echo 'done'\\u{1b}[2J' on event 'Stop' — it will not be executed during "
                    "install"});

    // A skill has no note.
    dir.write("skill/vorn.toml", manifest("skill", "files = [\"nope.md\"]\n"));
    Notes skill_notes;
    // Fails on the missing file, at the same stage as the hook above, but leaves the list empty.
    EXPECT_FALSE(load_manifest(dir / "skill", &skill_notes));
    EXPECT_EQ(skill_notes, Notes{});
}

TEST(CapabilityId, Rules) {
    // Dots are refused only when they make up a whole path part: ".hidden" and "a..b" are ordinary
    // names, while "..", "./a" and "a/../b" below are not.
    for (std::string_view ok : {"release-checklist", "security/review", ".hidden", "a..b"}) {
        EXPECT_TRUE(validate_capability_id(ok)) << ok;
    }
    // Pairs each id with the form shown in the message, where a backslash is doubled, a quote gets
    // a backslash, and NUL and newline become \0 and \n. The id with a NUL needs the explicit
    // length 3, as a plain literal would end at the NUL and be the valid id "a".
    const std::pair<std::string_view, std::string_view> bad[] = {
        {"", ""},
        {" a", " a"},
        {"a ", "a "},
        {"/a", "/a"},
        {"a/", "a/"},
        {"a//b", "a//b"},
        {"./a", "./a"},
        {"a/./b", "a/./b"},
        {"a/../b", "a/../b"},
        {"..", ".."},
        {"a\\b", "a\\\\b"},
        {std::string_view("a\0b", 3), "a\\0b"},
        {"it's\n", "it\\'s\\n"},
    };
    for (auto [id, shown] : bad) {
        auto r = validate_capability_id(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().kind, ErrorKind::refused);
        EXPECT_EQ(r.error().message, fmt::format("capability id must be a relative path of plain names: '{}'", shown));
        EXPECT_EQ(r.error().hint,
                  "use a name such as 'release-checklist' or 'security/review', without '..', '.', a "
                  "leading '/', or '\\'");
    }
    // New ids refuse control characters as well; ids already recorded keep
    // the path rules alone so that their lockfile stays readable.
    for (std::string_view ok : {"release-checklist", "caf\u00e9/r\u00e9sum\u00e9"}) {
        EXPECT_TRUE(validate_new_capability_id(ok)) << ok;
    }
    const std::pair<std::string_view, std::string_view> control[] = {
        {"a\x1b[2Jb", "a\\u{1b}[2Jb"},
        {"line\nforged", "line\\nforged"},
        {"del\x7f", "del\\u{7f}"},
        {"c1\u009b", "c1\\u{9b}"},
    };
    for (auto [id, shown] : control) {
        // The same id passes the plain check, so the refusal below comes from the
        // control-character rule alone.
        EXPECT_TRUE(validate_capability_id(id)) << shown;
        auto r = validate_new_capability_id(id);
        ASSERT_FALSE(r) << shown;
        EXPECT_EQ(r.error().kind, ErrorKind::refused);
        EXPECT_EQ(r.error().message, fmt::format("capability id must not contain control characters: '{}'", shown));
    }
    // The path rules apply to new ids too, with the same message.
    EXPECT_EQ(validate_new_capability_id("../x").error().message,
              "capability id must be a relative path of plain names: '../x'");
    // Only length counts here: a single blank is a non-empty string.
    EXPECT_TRUE(validate_non_empty("description", " "));
    EXPECT_EQ(validate_non_empty("description", "").error().message,
              "capability manifest field 'description' must be a non-empty string");
}

}  // namespace
}  // namespace vorn
