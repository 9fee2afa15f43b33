/*
 * Declares the whole command line of vorn as data: a tree of commands with their arguments,
 * defaults, conflicts and help texts. Small builders fill in one argument or command, wrappers
 * such as required and defaulted adjust it, and the functions for the larger commands assemble
 * these into subtrees. build_tree joins the subtrees under the root, and command_tree builds that
 * once and hands out the same constant tree afterwards. Nothing here reads the actual arguments or
 * runs a command, so a rule that needs more than one value is described in the help text rather
 * than checked.
 */
#include "vorn-cli/cli.h"

#include "vorn-cli/version.h"

namespace vorn::cli {

// ---------------------------------------------------------------------------
// The tree.

namespace {

// Builds a switch that takes no value, which is why there is no value_name parameter. Callers pass
// 0 as short_name for a switch that has a long form only.
ArgSpec flag(std::string_view id, std::string_view long_name, char short_name, std::string_view help) {
    ArgSpec a;
    a.id = id;
    a.long_name = long_name;
    a.short_name = short_name;
    a.kind = ValueKind::flag;
    a.help = help;
    return a;
}

// Builds a named argument that takes a value. The id and the long name are separate: the option
// with id "timeout_secs" is typed as --timeout, so renaming one does not rename the other.
ArgSpec option(std::string_view id, std::string_view long_name, char short_name, std::string_view value_name,
               std::string_view help, ValueKind kind = ValueKind::text) {
    ArgSpec a;
    a.id = id;
    a.long_name = long_name;
    a.short_name = short_name;
    a.value_name = value_name;
    // Stays text unless the caller asks for another kind, so an option for a number, path or
    // address has to name its kind explicitly.
    a.kind = kind;
    a.help = help;
    return a;
}

// Builds an argument known by its place on the command line. The long and short names keep their
// initial values, which is what sets it apart from an option, and its order in the argument list
// matters.
ArgSpec positional(std::string_view id, std::string_view value_name, std::string_view help,
                   ValueKind kind = ValueKind::text) {
    ArgSpec a;
    a.id = id;
    a.value_name = value_name;
    a.kind = kind;
    a.help = help;
    return a;
}

// Takes the argument by value and returns the changed copy, so wrappers can be nested in any
// order, as in required(repeatable(positional(...))). Without this wrapper an argument keeps the
// initial setting of ArgSpec.
ArgSpec required(ArgSpec a) {
    a.required = true;
    return a;
}

// Marks an argument that may be given several times. It does not make it mandatory: the sources of
// `add mcp` need both wrappers to ask for one or more.
ArgSpec repeatable(ArgSpec a) {
    a.repeatable = true;
    return a;
}

// The default is given as text even for a numeric kind: the mcp timeout is a u64 with the default
// "10". The text therefore has to be one that the argument's kind accepts.
ArgSpec defaulted(ArgSpec a, std::string_view value) {
    a.default_value = value;
    return a;
}

// Builds a command that can run by itself. Subcommands may still be attached to the result
// afterwards, as add_command does, without making one of them mandatory.
CommandSpec command(std::string_view name, std::string_view about, std::vector<ArgSpec> args = {}) {
    CommandSpec c;
    c.name = name;
    c.about = about;
    c.args = std::move(args);
    return c;
}

// Builds a command that exists just to hold others, so it takes no arguments of its own. Groups
// can be nested, as with `console key create`.
CommandSpec group(std::string_view name, std::string_view about, std::vector<CommandSpec> subcommands) {
    CommandSpec c;
    c.name = name;
    c.about = about;
    c.subcommands = std::move(subcommands);
    // This is the difference from a command with subcommands attached later: `vorn pack` alone is
    // incomplete, while `vorn add` can take a source directly.
    c.subcommand_required = true;
    return c;
}

// Shared by the commands that accept several harnesses, so they agree on -a and --harness. The id
// is "agent", not the name the user types. Commands that work on a single harness, such as `diff`
// and `pack extract`, declare a plain option with the same id and names instead.
ArgSpec harness_list(std::string_view help) { return repeatable(option("agent", "harness", 'a', "HARNESS", help)); }

// Keeps the id and the spelling of --json the same across commands while the help text varies. It
// has no short form.
ArgSpec json_flag(std::string_view help) { return flag("json", "json", 0, help); }

CommandSpec create_command() {
    // Gives the four kinds the same arguments, so a change here reaches all of them.
    auto sub = [](std::string_view name, std::string_view about) {
        return command(name, about,
                       {required(positional("id", "ID", "Capability id")),
                        harness_list("Harnesses to scaffold for (repeatable)")});
    };
    // `mcp-server` is listed although it is not scaffolded, so that its help can point the user to
    // `vorn add mcp`.
    return group("create", "Create and track a new capability",
                 {sub("skill", "Create and track a skill"), sub("tool", "Create and track a tool"),
                  sub("hook", "Create and track a hook"),
                  sub("mcp-server", "MCP servers are not scaffolded; use `vorn add mcp` instead")});
}

CommandSpec add_command() {
    // Built with command and not group, because `vorn add <source>` works without a subcommand.
    // The source is not marked required at this level, since with a subcommand it belongs to that
    // subcommand, which declares its own. The two policy flags, --accept-unenforced and
    // --runtime-hook, exist here only, so they are not among the arguments of `add skill` and the
    // others.
    CommandSpec add = command(
        "add", "Install a capability",
        {positional("source", "SOURCE", "Path or URL (auto-detect type). Use a subcommand to specify type explicitly",
                    ValueKind::path),
         option("name", "name", 'n', "NAME", "Override the capability name (only when type is auto-detected)"),
         harness_list("Harness to emit for (repeatable)"), flag("global", "global", 'g', "Install to global scope"),
         flag("accept_unenforced", "accept-unenforced", 0,
              "For a policy: install the rules each harness enforces and record the rest in "
              "vorn.lock, instead of "
              "refusing the policy"),
         flag("runtime_hook", "runtime-hook", 0,
              "For a policy: also register vorn policy evaluate as a hook for rules a native "
              "setting covers only "
              "in part, such as Claude Code command rules, so reworded commands are caught too")});
    // Each subcommand repeats the arguments it supports instead of relying on those of `add`. The
    // name is -n on `add` itself but a second positional for skill, tool and hook. `mcp` takes a
    // list of sources, so a following name could not be told from another source, and it has no
    // such argument. `pack` has neither a name nor --global. The registry default is the constant
    // that `mcp search` uses as well, so a name found there is looked up in the same place here.
    add.subcommands = {
        command("skill", "Install a skill from a local path or git URL",
                {required(
                     positional("source", "SOURCE", "Path to capability directory, file, or git URL", ValueKind::path)),
                 positional("name", "NAME", "Override the capability name (default: inferred from source)"),
                 harness_list("Harness to emit for (repeatable)"),
                 flag("global", "global", 'g', "Install to global scope")}),
        command("tool", "Install a tool from a local path or git URL",
                {required(positional("source", "SOURCE", "", ValueKind::path)), positional("name", "NAME", ""),
                 harness_list(""), flag("global", "global", 'g', "")}),
        command("hook", "Install a hook from a local path or git URL",
                {required(positional("source", "SOURCE", "", ValueKind::path)), positional("name", "NAME", ""),
                 option("hook_file", "hook-file", 0, "HOOK_FILE",
                        "Native harness hook fragment to merge, relative to the source directory", ValueKind::path),
                 harness_list(""), flag("global", "global", 'g', "")}),
        command("pack", "Install every capability in a verified pack artifact",
                {required(positional("source", "SOURCE", "", ValueKind::path)), harness_list(""),
                 option("reference", "reference", 0, "REFERENCE",
                        "OCI reference this pack was pulled from (e.g. "
                        "ghcr.io/acme/engineering:1.2.0), recorded so "
                        "`vorn outdated` can check whether a newer pack version has been "
                        "published. Omit if the "
                        "pack did not come from a registry, or you do not want it checked"),
                 flag("plain_http", "plain-http", 0,
                      "The --reference registry speaks unencrypted HTTP (a development registry); recorded so "
                      "`vorn outdated` and `vorn update` reach it the same way")}),
        command(
            "mcp",
            "Install external MCP servers from the built-in catalog, the MCP registry, a local "
            "path, or a git "
            "URL, wiring each into every selected harness's MCP config",
            {required(repeatable(positional("sources", "SOURCES",
                                            "Built-in catalog ids, MCP registry names (see `vorn mcp search`), "
                                            "paths to a directory with a "
                                            "vorn.toml, or git URLs. Several may be given at once"))),
             harness_list("Harness to emit for (repeatable)"), flag("global", "global", 'g', "Install to global scope"),
             flag("yes", "yes", 'y',
                  "Skip the interactive prompt for a different env var name per catalog entry "
                  "and accept the "
                  "catalog's defaults. Implied when stdin isn't a terminal (scripts, CI)"),
             defaulted(option("registry", "registry", 0, "REGISTRY",
                              "Registry to resolve a name that is not a built-in catalog id"),
                       kDefaultRegistry)}),
    };
    return add;
}

CommandSpec pack_command() {
    // The helpers below are lambdas that build a new ArgSpec per call, so several subcommands can
    // hold the same argument without sharing an object. This one is optional, unlike the artifact
    // path.
    auto pack_path = [] {
        return positional("path", "PATH", "Pack directory or vorn-pack.toml path", ValueKind::path);
    };
    auto capability = [] {
        return repeatable(
            option("capability", "capability", 'c', "CAPABILITY", "Tracked capability to include (repeatable)"));
    };
    // Wraps harness_list with the wording for rendering, so `init` and `build` describe their
    // default in the same way.
    auto render_harness = [] {
        return harness_list("Harness to render (repeatable; defaults to the project default)");
    };
    // Required wherever it is used, because commands that read a finished artifact have no default
    // to fall back on. Just the help text differs between them.
    auto artifact = [](std::string_view help) {
        return required(positional("artifact", "ARTIFACT", help, ValueKind::path));
    };
    // Used by push and pull, the two subcommands here that contact a registry; `add pack`,
    // `outdated` and `update` declare the same flag with their own wording.
    auto plain_http = [] {
        return flag("plain_http", "plain-http", 0, "Use unencrypted HTTP for a development registry");
    };
    // Repeatable so that several authorities can be named, one per --ca-file.
    auto ca_file = [] {
        return repeatable(option("ca_file", "ca-file", 0, "CA_FILE",
                                 "Additional PEM certificate authority to trust (repeatable)", ValueKind::path));
    };
    // For push and pull. `inspect` describes its JSON differently and so calls json_flag itself.
    auto det_json = [] { return json_flag("Print deterministic JSON output"); };
    // The subcommands follow the life of a pack: init, check and build work on a source pack,
    // inspect and verify on an artifact, push and pull on a registry, and extract writes files.
    // `build` has two modes, one with a pack path and one with --name for the current project;
    // neither is marked required, so the tree itself does not enforce a choice. The output is
    // optional for `build` but required for `pull` and `extract`. `extract` takes exactly one
    // harness, since it unpacks a single target.
    return group(
        "pack", "Build, inspect, verify, and extract capability packs",
        {command("init", "Create a source pack manifest",
                 {required(positional("name", "NAME", "Stable pack name, optionally namespaced with slashes")),
                  flag("from_project", "from-project", 0, "Select tracked capabilities from the current project"),
                  capability(), render_harness(), option("version", "version", 0, "VERSION", "Initial pack version"),
                  option("description", "description", 0, "DESCRIPTION", "Pack description")}),
         command("check", "Validate a source pack without writing an artifact", {pack_path()}),
         command(
             "build", "Build a deterministic local pack artifact",
             {pack_path(),
              option("name", "name", 0, "NAME", "Build tracked capabilities directly from the current project"),
              option("version", "version", 0, "VERSION", "Pack version (project mode defaults to 0.1.0)"),
              option("description", "description", 0, "DESCRIPTION", "Pack description for a one-shot project build"),
              capability(), render_harness(),
              option("output", "output", 'o', "OUTPUT", "Artifact output path", ValueKind::path)}),
         command("inspect", "Print verified pack metadata",
                 {artifact("Pack artifact path"), json_flag("Print canonical metadata as JSON")}),
         command("verify", "Verify the complete pack artifact and every stored file", {artifact("Pack artifact path")}),
         command("push", "Publish a verified pack artifact to an OCI registry tag",
                 {artifact("Local pack artifact to publish"),
                  required(positional("reference", "REFERENCE", "OCI registry reference with an explicit tag")),
                  flag("force", "force", 0, "Replace an existing tag that points to different content"), plain_http(),
                  ca_file(), det_json()}),
         command(
             "pull", "Pull and verify a pack artifact from an OCI registry",
             {required(positional("reference", "REFERENCE", "OCI registry reference with an explicit tag or digest")),
              required(option("output", "output", 'o', "OUTPUT",
                              "New local artifact path. Existing files are never overwritten", ValueKind::path)),
              plain_http(), ca_file(), det_json()}),
         command("extract", "Extract one pre-rendered target into a missing or empty directory",
                 {artifact("Pack artifact path"),
                  required(option("agent", "harness", 'a', "HARNESS", "Harness contained in the artifact")),
                  required(option("output", "output", 'o', "OUTPUT", "Missing or empty output directory",
                                  ValueKind::path))})});
}

CommandSpec mcp_command() {
    // `catalog` lists what is built in, `search` asks a registry, and `doctor` starts the
    // installed servers. The two limits are whole numbers with text defaults: 10 seconds for
    // `doctor` to wait and 20 results for `search`. `doctor` reports a failing server through its
    // exit code unless --ignore-failures is given, which changes the code and not the report.
    return group(
        "mcp", "Browse the MCP catalog and registry, and diagnose installed servers",
        {command("catalog", "List the built-in MCP server catalog", {json_flag("Output the catalog as JSON")}),
         command(
             "doctor",
             "Spawn each installed mcp-server capability, complete the MCP initialize handshake, "
             "and list its tools",
             {harness_list("Only check servers wired into this harness (repeatable)"),
              flag("global", "global", 'g', "Check global scope instead of project scope"),
              json_flag("Output results as JSON"),
              flag("ignore_failures", "ignore-failures", 0, "Report failures but exit with code 0"),
              defaulted(option("timeout_secs", "timeout", 0, "TIMEOUT_SECS",
                               "Seconds to wait for a server to respond before reporting a timeout", ValueKind::u64),
                        "10")}),
         command(
             "search", "Search the MCP registry for servers to install",
             {required(
                  positional("query", "QUERY", "What to search for: part of a name, or a word from a description")),
              defaulted(option("limit", "limit", 0, "LIMIT", "Maximum results to show", ValueKind::usize), "20"),
              defaulted(option("registry", "registry", 0, "REGISTRY", "Registry to search instead of the official one"),
                        kDefaultRegistry),
              json_flag("Output results as JSON")})});
}

CommandSpec console_command() {
    // Shared by `serve` and the key commands, which must be pointed at the same folder for a
    // created key to be found by the server. The display name of the value is DIR.
    auto data = [](std::string_view help) { return option("data", "data", 0, "DIR", help, ValueKind::path); };
    // Built ahead of the tree because the conflict below has to be set on the object; the wrappers
    // offer no way to do that inline.
    ArgSpec demo =
        flag("demo", "demo", 0, "Serve generated sample projects from a temporary database, for trying the UI");
    // Demo mode uses a temporary database, so combining it with a chosen data folder would be
    // contradictory.
    demo.conflicts_with = "data";
    // The default address and port equal the default of `serve --addr`, so `publish` finds a
    // console started on the same machine without options. Change the two together.
    ArgSpec server = defaulted(option("server", "server", 0, "URL", "The console's URL"), "http://127.0.0.1:7474");
    // Names an environment variable as a second source for the value, so a job can set the URL
    // once instead of passing it on each call.
    server.env = "VORN_CONSOLE_URL";
    // Not marked required, because publishing can also be authorised by a token from the job
    // itself.
    ArgSpec key = option("key", "key", 0, "KEY",
                         "A console API key. Without one, a GitHub Actions job publishes with its OIDC token");
    key.env = "VORN_CONSOLE_KEY";
    // The key is a credential, so its value from the environment is kept from being shown; the
    // server URL above leaves this setting as it is.
    key.show_env_value = false;
    // Key management sits in a nested group, which gives commands of three words such as `console
    // key revoke`. `create` takes an optional repository that narrows what the key is good for.
    // `serve` listens on a loopback address by default, and the further conditions for other
    // addresses are stated in its help, since the tree has no way to express them. The upload
    // memory is counted in MiB, so the default of 256 stands for 268435456 bytes. `publish` has no
    // --data, as it talks to the server and not to the database.
    return group(
        "console", "Run a console server, and report this project's capabilities to one",
        {command("serve", "Run the console server",
                 {defaulted(option("addr", "addr", 0, "ADDR",
                                   "Address to listen on. Anything but a loopback address needs "
                                   "--public-read and a "
                                   "key or a trust",
                                   ValueKind::socket_address),
                            "127.0.0.1:7474"),
                  data("Folder for the console database (default: $XDG_DATA_HOME/vorn/console)"),
                  flag("public_read", "public-read", 0,
                       "Allow a non-loopback address although viewers are not authenticated"),
                  repeatable(option("trust", "trust", 0, "PROVIDER:OWNER",
                                    "Accept publishing from GitHub Actions jobs of this owner, with no secret "
                                    "(repeatable): github:<owner>")),
                  option("public_url", "public-url", 0, "URL",
                         "The URL publishers use to reach this console, which OIDC tokens name as "
                         "their audience "
                         "(default: http://<addr>)"),
                  defaulted(option("upload_memory", "upload-memory", 0, "MIB",
                                   "Memory the reports being received may hold at once, in MiB; a report past it "
                                   "is answered 503, and 'vorn console publish' sends it again",
                                   ValueKind::u64),
                            "256"),
                  demo}),
         group("key", "Manage the keys that authorise publishing",
               {command("create", "Create a key and print it once",
                        {required(positional("name", "NAME", "Name the key is listed and revoked by")),
                         option("repository", "repository", 0, "REPOSITORY",
                                "Bind the key to one repository, such as github.com/acme/web"),
                         data("Folder for the console database")}),
                command("list", "List key names, creation times, and last use",
                        {data("Folder for the console database"), json_flag("Output keys as JSON")}),
                command("revoke", "Revoke a key",
                        {required(positional("name", "NAME", "")), data("Folder for the console database")})}),
         command("publish", "Send this project's report to a console server",
                 {server, key, flag("all", "all", 0, "Report every project with a vorn.lock under this folder"),
                  flag("outdated", "outdated", 0, "Also report newer versions (needs the network)"),
                  option("project", "project", 0, "PROJECT",
                         "Name the project's repository, required outside git or without an origin "
                         "remote"),
                  flag("dry_run", "dry-run", 0, "Print the report and send nothing")})});
}

// Puts the root together from the subtrees above and from the shorter commands written out below.
// The root is filled in directly and not through group, so subcommand_required keeps its initial
// value there.
CommandSpec build_tree() {
    CommandSpec root;
    root.name = "vorn";
    root.version = version();
    // The two arguments of `diff` that control its output are prepared first, since a conflict and
    // a list of choices are set on the object. They must be complete before the list below copies
    // them.
    ArgSpec diff_json = json_flag("Output the diff as JSON; the same as `--format json`");
    // --json is a second spelling of `--format json`, so giving both could ask for two formats at
    // once, as in `--json --format unified`.
    diff_json.conflicts_with = "format";
    ArgSpec diff_format =
        defaulted(option("format", "format", 0, "FORMAT", "Diff output format", ValueKind::choice), "unified");
    // The choices have to include the default "unified"; a new format must be added here before it
    // can be selected.
    diff_format.choices = {"unified", "json"};
    // The scope arguments differ on purpose of the command: `list` defaults to "all", `delete` and
    // `untrack` to "project", and `update` has no default. They are plain text and not choices, so
    // the tree accepts other words. --global has the short form -g on `init` and the harness
    // commands but none on `check`. The --type option of `list` has the id "kind" and the short
    // form -p. `policy evaluate` takes one harness under the id "harness", unlike the "agent" id
    // used elsewhere. Elements of a braced list are copied into the vector, a cost paid once.
    root.subcommands = {
        command("init", "Initialize project Vorn state", {flag("global", "global", 'g', "Initialize global scope")}),
        create_command(),
        add_command(),
        command("scan", "Find capabilities already in a harness folder that Vorn is not tracking",
                {flag("adopt", "adopt", 0, "Track what the scan found. Without paths, every untracked capability"),
                 repeatable(positional("paths", "PATHS", "Capability directory to adopt (repeatable; requires --adopt)",
                                       ValueKind::path)),
                 json_flag("Output rows as JSON")}),
        pack_command(),
        command(
            "list", "List installed capabilities",
            {defaulted(option("scope", "scope", 's', "SCOPE", "Filter by scope: project, global, or all"), "all"),
             option("kind", "type", 'p', "KIND", "Filter by capability type: skill, tool, hook, mcp-server, policy"),
             json_flag("Output rows as JSON")}),
        command("status", "Show detailed status for installed primitives"),
        group(
            "generate", "Generate derived Vorn artifacts",
            {command("index", "Generate an agent-facing capability index",
                     {option("agent", "harness", 'a', "HARNESS",
                             "Harness to generate an index for (defaults to the configured harness)"),
                      option("output", "output", 'o', "OUTPUT",
                             "Output path. Defaults to the harness's standard CAPABILITIES.md path", ValueKind::path)}),
             command("report", "Generate a project capability report",
                     {option("output", "output", 'o', "OUTPUT", "Output path. Defaults to vorn-report.md",
                             ValueKind::path)})}),
        command("outdated", "Show installed capabilities with upstream update status",
                {flag("plain_http", "plain-http", 0,
                      "Use unencrypted HTTP for a development registry, when checking a "
                      "pack-sourced capability"),
                 repeatable(option("ca_file", "ca-file", 0, "CA_FILE",
                                   "Additional PEM certificate authority to trust (repeatable), when checking a "
                                   "pack-sourced capability",
                                   ValueKind::path)),
                 json_flag("Output rows as JSON")}),
        command("diff", "Diff an installed capability against baseline",
                {required(positional("capability_id", "CAPABILITY_ID", "Installed capability id")),
                 option("agent", "harness", 'a', "HARNESS", "Harness to diff (defaults to the configured harness)"),
                 flag("upstream", "upstream", 'u', "Diff against latest upstream source instead of baseline"),
                 diff_format, diff_json}),
        command(
            "update", "Reconcile an installed capability with its source or accept local edits",
            {required(positional("id", "ID", "Capability id to update")),
             option("scope", "scope", 's', "SCOPE", "Scope to update"),
             flag("check", "check", 0, "Dry run — show what would change without applying"),
             harness_list("Harness to update (repeatable; defaults to the configured harness)"),
             flag("force", "force", 'f', "Force overwrite local changes with the source (git, pack and local sources)"),
             option("pack", "pack", 0, "ARTIFACT",
                    "For a pack-installed capability: update the whole pack from this artifact "
                    "instead of "
                    "resolving its registry",
                    ValueKind::path),
             flag("plain_http", "plain-http", 0,
                  "Use unencrypted HTTP for a development registry, when updating a "
                  "pack-installed capability"),
             repeatable(option("ca_file", "ca-file", 0, "CA_FILE",
                               "Additional PEM certificate authority to trust (repeatable), when updating a "
                               "pack-installed capability",
                               ValueKind::path))}),
        command(
            "check", "Validate installed capabilities (CI mode)",
            {json_flag("Output results as JSON"),
             flag("ignore_failures", "ignore-failures", 0, "Report failures but exit with code 0"),
             flag("global", "global", 0, "Validate global scope only"),
             flag("strict", "strict", 0, "Also fail while a policy rule is recorded as not enforced for a harness")}),
        command("delete", "Delete Vorn-generated capability files",
                {required(positional("id", "ID", "Capability id to delete")),
                 defaulted(option("scope", "scope", 's', "SCOPE", "Scope to delete from"), "project"),
                 harness_list("Harness to delete from (repeatable)"),
                 flag("force", "force", 'f', "Delete files even when they have local modifications")}),
        command("untrack", "Stop tracking a capability without deleting its harness files",
                {required(positional("id", "ID", "Capability id to untrack")),
                 defaulted(option("scope", "scope", 's', "SCOPE", "Scope to untrack from"), "project"),
                 harness_list("Harness to untrack (repeatable)")}),
        group("harness", "Manage the harnesses this project installs for",
              {command("list", "List available and registered harnesses",
                       {flag("global", "global", 'g', "Show the global harness configuration")}),
               command("add", "Register a harness for this repo",
                       {required(positional("id", "ID", "Harness adapter id"))}),
               command("remove", "Unregister a harness without changing installed capabilities",
                       {required(positional("id", "ID", "Harness adapter id"))}),
               command("set-default", "Set the default harness used when --harness is omitted",
                       {required(positional("id", "ID", "Harness adapter id")),
                        flag("global", "global", 'g', "Set the default for global operations")})}),
        group("hooks", "Inspect hook compatibility and portability",
              {command("matrix", "Print hook compatibility for registered harnesses"),
               command("spec", "Print the hook specification this binary implements, for every harness",
                       {json_flag("Output the hook events document as JSON")}),
               command("check-portability", "Check whether a tracked hook can render on a target harness",
                       {required(positional("id", "ID", "Installed hook capability id")),
                        required(option("target", "target", 0, "TARGET", "Registered target adapter id"))})}),
        group("policy", "Inspect what each harness can enforce of a policy",
              {command("matrix", "Print, for every harness, how each kind of policy rule is enforced",
                       {json_flag("Output the matrix as JSON")}),
               command("evaluate",
                       "Answer a harness's hook: read the tool call as JSON on standard input and "
                       "deny or ask when an "
                       "installed policy's rule matches it. Vorn registers this command when it "
                       "installs a policy; it "
                       "is not meant to be run by hand",
                       {required(option("harness", "harness", 0, "HARNESS",
                                        "The harness running the hook, such as claude, codex, or cursor")),
                        required(option("policy", "policy", 0, "ID", "The id of the installed policy to evaluate"))})}),
        group("cache", "Manage Vorn's disposable machine-local cache",
              {command("clear", "Delete all disposable cached materialized trees and source clones")}),
        group("lock", "Inspect and migrate the project lockfile",
              {command("migrate", "Rewrite vorn.lock in the current schema version, changing nothing else")}),
        mcp_command(),
        console_command(),
    };
    return root;
}

}  // namespace

// The tree is built on the first call, and the language makes that safe when several threads
// arrive together. The reference stays valid until the program ends, and being const it cannot be
// changed by one caller under another.
const CommandSpec& command_tree() {
    static const CommandSpec tree = build_tree();
    return tree;
}

}  // namespace vorn::cli
