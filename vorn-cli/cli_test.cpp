/*
 * Checks how argument lists turn into the typed `Cli` record, and which status and text come back
 * when parsing ends early. The lists go through `parse`, which matches them against the command
 * tree and then reads the matches into the record; no command handler is run. A table of cases
 * looks only at status and output fragments, while the ParseRecord tests use `command_as` and
 * `std::get` to walk down the nested variants and compare fields. The last two tests go around
 * `parse`: one gives `read_cli` a match tree built by hand, the other renders the root help. The
 * process environment is shared state, and the console publish test changes it.
 */
#include "vorn-cli/cli.h"

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "vorn-cli/command.h"

namespace vorn::cli {
namespace {

// Parses and reads the record as `run` does; a parser exit comes back as is.
std::expected<Cli, ParseExit> parse(std::vector<std::string> args) {
    auto m = parse_command_line(command_tree(), args);
    // Help and version requests also leave through this branch, with status 0, so an error result
    // here does not by itself mean a bad command line.
    if (!m) return std::unexpected(m.error());
    auto cli = read_cli(*m);
    // `read_cli` reports a command path and a message; turning them into a `ParseExit` lets the
    // callers check both stages through one error type.
    if (!cli) return std::unexpected(usage_error(command_tree(), cli.error().path, cli.error().message));
    return *cli;
}

// The returned reference points into `cli`. Callers that pass a temporary `*parse(...)` must read
// a field in the same expression or copy the record, because the temporary dies at the end of that
// statement.
template <class T>
const T& command_as(const Cli& cli) {
    EXPECT_TRUE(cli.command.has_value());
    // If the record holds another command than `T`, `std::get` throws `std::bad_variant_access`,
    // which fails the test.
    return std::get<T>(*cli.command);
}

// One command line, the status it ends with (0 also for a parse that goes
// on to a handler), and texts that must appear on stdout or stderr.
struct Case {
    // The arguments after the program name; an empty list stands for plain `vorn`.
    std::vector<std::string> args;
    int status;
    // A fragment to be found anywhere in the text, not the whole output. Left empty, it puts no
    // condition on that stream.
    std::string out_has;
    std::string err_has;
};

// The listed name of a case (test runners show it after the index).
void PrintTo(const Case& c, std::ostream* os) {
    *os << "vorn";
    for (const std::string& a : c.args) *os << ' ' << a;
    if (!c.out_has.empty()) *os << " prints " << c.out_has;
    if (!c.err_has.empty()) *os << " fails with " << c.err_has;
}

// Each `Case` in the list below becomes a test of its own, so one failing command line does not
// hide the others.
class ParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTable, EndsAsExpected) {
    const Case& c = GetParam();
    auto r = parse(c.args);
    // A parse that succeeds has no exit record, so it counts as status 0 with both texts empty. A
    // case that expects output with status 0, such as `--help`, therefore passes only through the
    // error side.
    int status = r ? 0 : r.error().status;
    std::string out = r ? "" : r.error().out;
    std::string err = r ? "" : r.error().err;
    EXPECT_EQ(status, c.status) << "out: " << out << "\nerr: " << err;
    // Searching for an empty string gives position 0, so a case without an expected text passes
    // here whatever was printed.
    EXPECT_NE(out.find(c.out_has), std::string::npos) << out;
    EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
    // Status 2 marks a usage error. Its whole report belongs on stderr, and it stays plain text
    // even when the command line contains `--json`.
    if (status == 2) {
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(err.find('{'), std::string::npos) << "parser errors are never JSON";
    }
}

// Several cases sit right at a limit. `--timeout -1` fails for want of a value, since the separate
// `-1` is not taken as one, while `--timeout=-1` hands `-1` to the number check and fails there.
// 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds, and port 65536 is
// one above the highest port. `scan -- --json` passes because words after `--` are positional. The
// conflict of `--demo` and `--data` is tried in both orders, so that the result cannot depend on
// which comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTable,
    ::testing::Values(
        // valid
        Case{{}, 0, "", ""}, Case{{"init", "-g"}, 0, "", ""}, Case{{"add"}, 0, "", ""},
        Case{{"add", "skill", "./dir"}, 0, "", ""}, Case{{"scan", "a", "b"}, 0, "", ""},
        Case{{"scan", "--", "--json"}, 0, "", ""}, Case{{"diff", "x", "--json"}, 0, "", ""},
        Case{{"diff", "x", "--format", "json"}, 0, "", ""}, Case{{"diff", "x", "--format=json"}, 0, "", ""},
        Case{{"harness", "set-default", "x", "-g"}, 0, "", ""}, Case{{"mcp", "doctor", "--timeout", "0"}, 0, "", ""},
        Case{{"pack", "build", "--version", "1.0.0"}, 0, "", ""},
        Case{{"console", "serve", "--addr", "[::1]:8080"}, 0, "", ""},
        Case{{"console", "serve", "--addr", "0.0.0.0:80"}, 0, "", ""},
        Case{{"console", "serve", "--public-url", ""}, 0, "", ""},
        // help and version
        Case{{"--version"}, 0, "vorn 0.14.0\n", ""}, Case{{"-V"}, 0, "vorn 0.14.0\n", ""},
        Case{{"--help"}, 0, "Usage: vorn [COMMAND]", ""}, Case{{"help"}, 0, "Commands:", ""},
        Case{{"help", "list"}, 0, "List installed capabilities", ""},
        Case{{"pack", "help", "build"}, 0, "Build a deterministic local pack artifact", ""},
        Case{{"add", "help"}, 0, "Install a capability", ""},
        Case{{"add", "skill", "-h"}, 0, "Usage: vorn add skill [OPTIONS] <SOURCE> [NAME]", ""},
        Case{{"diff", "--help"}, 0, "[possible values: unified, json]", ""},
        Case{{"diff", "--help"}, 0, "[default: unified]", ""},
        Case{{"mcp", "doctor", "--help"}, 0, "[default: 10]", ""},
        Case{{"mcp", "search", "--help"}, 0, "[default: 20]", ""}, Case{{"policy", "--help"}, 0, "evaluate", ""},
        Case{{"list", "--version"}, 2, "", "unexpected argument '--version'"},
        Case{{"add", "--version"}, 2, "", "unexpected argument '--version'"},
        Case{{"help", "nosuch"}, 2, "", "unrecognized subcommand 'nosuch'"},
        // groups alone
        Case{{"create"}, 2, "", "Usage: vorn create <COMMAND>"}, Case{{"pack"}, 2, "", "Commands:"},
        Case{{"generate"}, 2, "", "index"}, Case{{"harness"}, 2, "", "set-default"},
        Case{{"hooks"}, 2, "", "check-portability"}, Case{{"policy"}, 2, "", "evaluate"},
        Case{{"cache"}, 2, "", "clear"}, Case{{"lock"}, 2, "", "migrate"}, Case{{"mcp"}, 2, "", "doctor"},
        Case{{"console"}, 2, "", "publish"}, Case{{"console", "key"}, 2, "", "revoke"},
        Case{{"hooks", "--"}, 2, "", "requires a subcommand"},
        // invalid
        Case{{"lisst"}, 2, "", "a similar subcommand exists: 'list'"},
        Case{{"list", "--kind", "policy"}, 2, "", "unexpected argument '--kind' found"},
        Case{{"check", "-g"}, 2, "", "unexpected argument '-g' found"},
        Case{
            {"diff", "x", "-a", "claude", "-a", "codex"}, 2, "", "'--harness <HARNESS>' cannot be used multiple times"},
        Case{{"diff", "x", "--json", "--json"}, 2, "", "'--json' cannot be used multiple times"},
        Case{{"diff"}, 2, "", "<CAPABILITY_ID>"},
        Case{{"list", "--json=yes"}, 2, "", "unexpected value 'yes' for '--json'"},
        Case{{"list", "--scope"}, 2, "", "a value is required for '--scope <SCOPE>'"},
        Case{{"list", "--scope", "--json"}, 2, "", "a value is required for '--scope <SCOPE>'"},
        Case{{"status", "extra"}, 2, "", "unexpected argument 'extra' found"},
        Case{{"policy", "evaluate", "--harness", "claude"}, 2, "", "--policy <ID>"},
        Case{{"hooks", "check-portability", "x"}, 2, "", "--target <TARGET>"},
        Case{{"add", "skill"}, 2, "", "<SOURCE>"}, Case{{"add", "mcp"}, 2, "", "<SOURCES>..."},
        Case{{"add", "skill", "a", "b", "c"}, 2, "", "unexpected argument 'c'"},
        Case{{"add", "pack", "./p", "--global"}, 2, "", "unexpected argument '--global'"},
        Case{{"add", "tool", "./t", "--hook-file", "f"}, 2, "", "unexpected argument '--hook-file'"},
        Case{{"add", "skill", "./d", "--accept-unenforced"}, 2, "", "unexpected argument '--accept-unenforced'"},
        Case{{"add", "mcp", "x", "-y", "-y"}, 2, "", "cannot be used multiple times"},
        Case{{"add", "mcp", "x", "--registry", "a", "--registry", "b"}, 2, "", "cannot be used multiple times"},
        Case{{"mcp", "search"}, 2, "", "<QUERY>"}, Case{{"mcp", "search", "a", "b"}, 2, "", "unexpected argument 'b'"},
        Case{{"mcp", "catalog", "--global"}, 2, "", "unexpected argument '--global'"},
        Case{{"mcp", "doctor", "--timeout=-1"}, 2, "", "invalid value '-1' for '--timeout <TIMEOUT_SECS>'"},
        Case{{"mcp", "doctor", "--timeout", "-1"}, 2, "", "a value is required for '--timeout <TIMEOUT_SECS>'"},
        Case{{"mcp", "doctor", "--timeout", "ten"}, 2, "", "invalid digit"},
        Case{{"mcp", "doctor", "--timeout", "18446744073709551616"}, 2, "", "too large"},
        Case{{"mcp", "search", "q", "--limit", "+3"}, 2, "", "invalid value '+3'"},
        Case{{"mcp", "nosuch"}, 2, "", "unrecognized subcommand 'nosuch'"},
        Case{{"add", "policy", "./policies/guard"}, 2, "", "unrecognized subcommand 'policy'\n"},
        Case{{"add", "hooks", "./h", "x"},
             2,
             "",
             "unrecognized subcommand 'hooks'\n\n  tip: a similar subcommand exists: 'hook'"},
        Case{{"add", "https://host/a.git", "b"}, 2, "", "unrecognized subcommand 'b'\n"},
        Case{{"pack", "push", "a.vornpack"}, 2, "", "<REFERENCE>"},
        Case{{"pack", "pull", "r:1"}, 2, "", "--output <OUTPUT>"},
        Case{{"pack", "pull", "r:1", "--output", ""}, 2, "", "a value is required for '--output <OUTPUT>'"},
        Case{{"pack", "extract", "a", "-o", "o"}, 2, "", "--harness <HARNESS>"},
        Case{{"pack", "extract", "a", "-o", "o", "-a", "x", "-a", "y"}, 2, "", "cannot be used multiple times"},
        Case{{"pack", "verify", "a", "b"}, 2, "", "unexpected argument 'b'"},
        Case{{"diff", "x", "--json", "--format", "unified"}, 2, "", "cannot be used with"},
        Case{{"diff", "x", "--format", "yaml"}, 2, "", "[possible values: unified, json]"},
        Case{{"console", "serve", "--addr", "localhost:80"}, 2, "", "invalid socket address syntax"},
        Case{{"console", "serve", "--addr", "127.0.0.1"}, 2, "", "invalid socket address syntax"},
        Case{{"console", "serve", "--addr", "127.0.0.1:65536"}, 2, "", "invalid socket address syntax"},
        Case{{"console", "serve", "--demo", "--data", "d"}, 2, "", "cannot be used with"},
        Case{{"console", "serve", "--data", "d", "--demo"}, 2, "", "cannot be used with"},
        Case{{"console", "serve", "--data", ""}, 2, "", "a value is required for '--data <DIR>'"},
        Case{{"console", "key", "revoke"}, 2, "", "<NAME>"},
        Case{{"cache", "clear", "--json"}, 2, "", "unexpected argument '--json'"},
        Case{{"list", "--scope", "\xff"}, 2, "", "invalid UTF-8"}));

TEST(ParseRecord, BareVornHasNoCommand) {
    auto r = parse({});
    // ASSERT rather than EXPECT: it leaves the test on failure, before the lines below would read
    // a record that is not there.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->command.has_value());
}

TEST(ParseRecord, ListDefaultsAndValues) {
    auto r = parse({"list"});
    ASSERT_TRUE(r);
    auto& l = command_as<cmd::List>(*r);
    EXPECT_EQ(l.scope, "all");
    // `kind` has no default and stays without a value, unlike `scope`, which is filled in with
    // `all`.
    EXPECT_FALSE(l.kind);
    EXPECT_FALSE(l.json);
    // Both spellings must fill the same field, `kind`.
    for (auto type_option : {"--type", "-p"}) {
        auto r2 = parse({"list", "-s", "global", type_option, "skill", "--json"});
        ASSERT_TRUE(r2);
        auto& l2 = command_as<cmd::List>(*r2);
        EXPECT_EQ(l2.scope, "global");
        EXPECT_EQ(l2.kind, "skill");
        EXPECT_TRUE(l2.json);
    }
}

// `delete` and `untrack` fill in `project` when no scope is given. `update` leaves its scope
// without a value, so its handler can tell a missing option from an explicit one.
TEST(ParseRecord, ScopeDefaults) {
    EXPECT_EQ(command_as<cmd::Delete>(*parse({"delete", "x"})).scope, "project");
    EXPECT_EQ(command_as<cmd::Untrack>(*parse({"untrack", "x"})).scope, "project");
    EXPECT_FALSE(command_as<cmd::Update>(*parse({"update", "x"})).scope);
}

TEST(ParseRecord, DiffFormatAndJson) {
    // `auto` without a reference copies the record out of the temporary returned by `parse`; a
    // reference would dangle on the next line.
    auto d = command_as<cmd::Diff>(*parse({"diff", "x"}));
    EXPECT_EQ(d.format, DiffFormat::unified);
    EXPECT_FALSE(d.json);
    d = command_as<cmd::Diff>(*parse({"diff", "x", "--json"}));
    // `--json` sets only its own flag and leaves `format` at its default. The reverse holds for
    // `--format json` below, so neither field alone tells whether JSON was asked for.
    EXPECT_EQ(d.format, DiffFormat::unified);
    EXPECT_TRUE(d.json);
    d = command_as<cmd::Diff>(*parse({"diff", "x", "--format", "json", "-u", "-a", "codex"}));
    EXPECT_EQ(d.format, DiffFormat::json);
    EXPECT_FALSE(d.json);
    EXPECT_TRUE(d.upstream);
    EXPECT_EQ(d.agent, "codex");
    EXPECT_EQ(d.capability_id, "x");
}

// Repeatable options collect their values in command line order, whichever spelling brings them:
// `-a claude --harness=codex` gives claude, then codex.
TEST(ParseRecord, UpdateListsKeepOrder) {
    auto u = command_as<cmd::Update>(
        *parse({"update", "x", "-a", "claude", "--harness=codex", "--ca-file", "a.pem", "--ca-file", "b.pem"}));
    EXPECT_EQ(u.agent, (Texts{"claude", "codex"}));
    EXPECT_EQ(u.ca_file, (Paths{"a.pem", "b.pem"}));
    EXPECT_FALSE(u.scope);
    EXPECT_FALSE(u.pack);
}

TEST(ParseRecord, ShortOptionValueForms) {
    // The first element names the vector type, from which the type of `form` is deduced; the other
    // braces convert to it. All four forms must yield exactly `claude`, so the `=` in `-a=claude`
    // is a separator and not part of the value.
    for (auto form : {std::vector<std::string>{"-aclaude"}, {"-a=claude"}, {"-a", "claude"}, {"--harness", "claude"}}) {
        std::vector<std::string> args{"update", "x"};
        args.insert(args.end(), form.begin(), form.end());
        auto r = parse(args);
        ASSERT_TRUE(r) << form[0];
        EXPECT_EQ(command_as<cmd::Update>(*r).agent, (Texts{"claude"})) << form[0];
    }
    // Flags and an option in one cluster.
    auto d = std::get<McpDoctor>(command_as<cmd::Mcp>(*parse({"mcp", "doctor", "-ga", "cursor"})).command);
    // In `-ga cursor` the `g` is a flag, and the `a`, last in the cluster, takes the next argument
    // as its value.
    EXPECT_TRUE(d.global);
    EXPECT_EQ(d.agent, (Texts{"cursor"}));
}

TEST(ParseRecord, AddUntypedAndTyped) {
    auto a = command_as<cmd::Add>(*parse({"add", "./dir", "-n", "demo"}));
    EXPECT_EQ(a.source, Path("./dir"));
    EXPECT_EQ(a.name, "demo");
    EXPECT_TRUE(a.agent.empty());
    // `./dir` names no subcommand, so it lands in the `source` of `add` itself and `command` stays
    // empty.
    EXPECT_FALSE(a.command);

    a = command_as<cmd::Add>(*parse({"add", "skill", "./dir"}));
    // Here `skill` selects the subcommand, so the path goes into the `AddSkill` record and the
    // fields of the parent stay unset.
    EXPECT_FALSE(a.source);
    EXPECT_FALSE(a.name);
    EXPECT_FALSE(a.global || a.accept_unenforced || a.runtime_hook);
    ASSERT_TRUE(a.command);
    EXPECT_EQ(std::get<AddSkill>(*a.command).source, Path("./dir"));

    // Parent options before the subcommand stay with the parent.
    a = command_as<cmd::Add>(*parse({"add", "--harness", "claude", "-g", "skill", "./dir"}));
    EXPECT_EQ(a.agent, (Texts{"claude"}));
    EXPECT_TRUE(a.global);
    ASSERT_TRUE(a.command);
    // The two levels keep separate agent lists. `--harness claude` before `skill` is not copied
    // down, so code handling the subcommand must look at the parent to see it.
    EXPECT_TRUE(std::get<AddSkill>(*a.command).agent.empty());

    // A word after `--` is a source even when it names a subcommand.
    a = command_as<cmd::Add>(*parse({"add", "--", "skill"}));
    EXPECT_EQ(a.source, Path("skill"));
    EXPECT_FALSE(a.command);
}

TEST(ParseRecord, AddFamilyRecords) {
    auto s = std::get<AddSkill>(
        *command_as<cmd::Add>(*parse({"add", "skill", "./s", "nm", "-a", "claude", "-a", "codex", "-a", "claude"}))
             .command);
    EXPECT_EQ(s.name, "nm");
    // Repeated values are kept: claude, codex, claude stays a list of three, with no merging at
    // this stage.
    EXPECT_EQ(s.agent, (Texts{"claude", "codex", "claude"}));

    auto h = std::get<AddHook>(
        *command_as<cmd::Add>(*parse({"add", "hook", "./h", "--hook-file", "x/../f.json", "-g"})).command);
    // The path is expected as typed, with `x/..` left in place rather than folded to `f.json`.
    EXPECT_EQ(h.hook_file, Path("x/../f.json"));
    EXPECT_TRUE(h.global);

    auto t = std::get<AddTool>(*command_as<cmd::Add>(*parse({"add", "tool", "./t"})).command);
    EXPECT_EQ(t.source, Path("./t"));

    auto p =
        std::get<AddPack>(*command_as<cmd::Add>(*parse({"add", "pack", "p.vornpack", "--reference", "r:1"})).command);
    EXPECT_EQ(p.reference, "r:1");

    auto m = std::get<AddMcp>(*command_as<cmd::Add>(*parse({"add", "mcp", "a", "b", "c"})).command);
    // `add mcp` takes any further words as more sources, whereas `add skill` reads a second word
    // as the name and rejects a third.
    EXPECT_EQ(m.sources, (Texts{"a", "b", "c"}));
    EXPECT_FALSE(m.yes);
    EXPECT_EQ(m.registry, kDefaultRegistry);
}

TEST(ParseRecord, ScanAndPack) {
    auto s = command_as<cmd::Scan>(*parse({"scan", "--adopt"}));
    EXPECT_TRUE(s.adopt);
    // Without positional arguments the list is empty; the parser does not put in a current
    // directory or other default.
    EXPECT_TRUE(s.paths.empty());
    s = command_as<cmd::Scan>(*parse({"scan", "a", "b"}));
    EXPECT_FALSE(s.adopt);
    EXPECT_EQ(s.paths, (Paths{"a", "b"}));

    auto b = std::get<PackBuild>(command_as<cmd::Pack>(*parse({"pack", "build"})).command);
    // Everything in `pack build` may be left out, and what is missing stays without a value, so a
    // handler can tell it from text that was given.
    EXPECT_FALSE(b.path || b.name || b.version || b.description || b.output);
    EXPECT_TRUE(b.capability.empty() && b.agent.empty());

    auto i = std::get<PackInit>(command_as<cmd::Pack>(*parse({"pack", "init", "demo", "-c", "alpha", "-a", "claude",
                                                              "-c", "beta", "-a", "codex"}))
                                    .command);
    EXPECT_EQ(i.name, "demo");
    // `-c` and `-a` are mixed on the command line, yet each option gathers its own list in order:
    // alpha and beta here, claude and codex below.
    EXPECT_EQ(i.capability, (Texts{"alpha", "beta"}));
    EXPECT_EQ(i.agent, (Texts{"claude", "codex"}));
    EXPECT_FALSE(i.from_project || i.version || i.description);

    // An empty text is accepted where an empty path is not.
    EXPECT_EQ(std::get<PackInit>(command_as<cmd::Pack>(*parse({"pack", "init", ""})).command).name, "");

    auto push = std::get<PackPush>(
        command_as<cmd::Pack>(*parse({"pack", "push", "a", "r:1", "--ca-file", "x", "--ca-file", "y"})).command);
    // `a` and `r:1` fill the two positional arguments before the repeated option starts, so
    // neither is mixed into this list.
    EXPECT_EQ(push.ca_file, (Paths{"x", "y"}));
}

TEST(ParseRecord, GroupsWithoutFields) {
    // These records have no fields to compare, so the test checks only which alternative the
    // variant holds.
    EXPECT_TRUE(std::holds_alternative<HooksMatrix>(command_as<cmd::Hooks>(*parse({"hooks", "matrix"})).command));
    EXPECT_TRUE(std::holds_alternative<CacheClear>(command_as<cmd::Cache>(*parse({"cache", "clear"})).command));
    EXPECT_TRUE(std::holds_alternative<LockMigrate>(command_as<cmd::Lock>(*parse({"lock", "migrate"})).command));
    auto e = std::get<PolicyEvaluate>(
        command_as<cmd::Policy>(*parse({"policy", "evaluate", "--harness", "claude", "--policy", "p"})).command);
    EXPECT_EQ(e.harness, "claude");
    EXPECT_EQ(e.policy, "p");
    auto sd =
        std::get<HarnessSetDefault>(command_as<cmd::Harness>(*parse({"harness", "set-default", "claude"})).command);
    EXPECT_FALSE(sd.global);
}

TEST(ParseRecord, McpDefaults) {
    auto d = std::get<McpDoctor>(command_as<cmd::Mcp>(*parse({"mcp", "doctor"})).command);
    EXPECT_TRUE(d.agent.empty());
    EXPECT_FALSE(d.global || d.json || d.ignore_failures);
    // The default arrives as a number, already converted, like a value typed by the user.
    EXPECT_EQ(d.timeout_secs, 10u);
    d = std::get<McpDoctor>(command_as<cmd::Mcp>(*parse({"mcp", "doctor", "-ga", "cursor", "-a", "claude", "--timeout",
                                                         "18446744073709551615"}))
                                .command);
    EXPECT_TRUE(d.global);
    EXPECT_EQ(d.agent, (Texts{"cursor", "claude"}));
    // 2^64 - 1, the largest unsigned 64-bit value, must survive exactly; the table above shows
    // that one more is refused.
    EXPECT_EQ(d.timeout_secs, 18446744073709551615ull);
    auto s = std::get<McpSearch>(command_as<cmd::Mcp>(*parse({"mcp", "search", "git hub", "--limit", "0"})).command);
    // The query was one argument containing a space, and it stays one value.
    EXPECT_EQ(s.query, "git hub");
    // Zero is accepted and passed on as it is, not replaced by the default of 20.
    EXPECT_EQ(s.limit, 0u);
    EXPECT_EQ(s.registry, kDefaultRegistry);
}

TEST(ParseRecord, ConsoleServeDefaultsAndTrust) {
    auto s = std::get<ConsoleServe>(command_as<cmd::Console>(*parse({"console", "serve"})).command);
    // The address is held in parsed form, so it is compared through its text. For IPv6 that text
    // keeps the brackets, as in `[::1]:9000` below.
    EXPECT_EQ(s.addr.to_string(), "127.0.0.1:7474");
    EXPECT_FALSE(s.data || s.public_url || s.public_read || s.demo);
    EXPECT_TRUE(s.trust.empty());
    s = std::get<ConsoleServe>(command_as<cmd::Console>(*parse({"console", "serve", "--trust", "github:a,b", "--trust",
                                                                "github:c", "--addr", "[::1]:9000", "--demo"}))
                                   .command);
    // Commas do not split a value: two uses of `--trust` give two entries, and the first still
    // reads `github:a,b`.
    EXPECT_EQ(s.trust, (Texts{"github:a,b", "github:c"}));
    EXPECT_EQ(s.addr.to_string(), "[::1]:9000");
    EXPECT_TRUE(s.demo);
    // `console key` is a group inside a group, so its variant is nested in that of `console` and
    // needs a second `std::get` to reach the `revoke` record.
    auto revoke = std::get<ConsoleKeyRevoke>(
        std::get<ConsoleKeyCommand>(command_as<cmd::Console>(*parse({"console", "key", "revoke", "ci"})).command));
    EXPECT_EQ(revoke.name, "ci");
    EXPECT_FALSE(revoke.data);
}

TEST(ParseRecord, ConsolePublishEnvironmentFallbacks) {
    test::ScopedEnv env;
    // Both variables are cleared first, since values from the shell that runs the tests would
    // otherwise take the place of the defaults checked below.
    env.unset("VORN_CONSOLE_URL");
    env.unset("VORN_CONSOLE_KEY");
    auto p = std::get<ConsolePublish>(command_as<cmd::Console>(*parse({"console", "publish"})).command);
    EXPECT_EQ(p.server, "http://127.0.0.1:7474");
    EXPECT_FALSE(p.key);

    // With the options absent from the command line, these values are expected to replace the
    // built-in server address and the missing key.
    env.set("VORN_CONSOLE_URL", "https://console.example");
    env.set("VORN_CONSOLE_KEY", "s3cret");
    p = std::get<ConsolePublish>(command_as<cmd::Console>(*parse({"console", "publish"})).command);
    EXPECT_EQ(p.server, "https://console.example");
    EXPECT_EQ(p.key, "s3cret");
    p = std::get<ConsolePublish>(
        command_as<cmd::Console>(*parse({"console", "publish", "--server", "http://other", "--dry-run"})).command);
    // The variable is still set at this point, so this shows the order of precedence: command
    // line, then environment, then default.
    EXPECT_EQ(p.server, "http://other");
    EXPECT_TRUE(p.dry_run);

    // A variable that is set but empty still counts as given, so the server becomes empty text and
    // not the default address.
    env.set("VORN_CONSOLE_URL", "");
    p = std::get<ConsolePublish>(command_as<cmd::Console>(*parse({"console", "publish"})).command);
    EXPECT_EQ(p.server, "");

    // The help names the key's variable without its value.
    auto help = parse({"console", "publish", "--help"});
    // Help comes back on the error side of `parse`, hence the check for false before its text is
    // read.
    ASSERT_FALSE(help);
    EXPECT_NE(help.error().out.find("[env: VORN_CONSOLE_KEY]"), std::string::npos);
    // The variable still holds this value here, so the search would find it if the help printed
    // current values.
    EXPECT_EQ(help.error().out.find("s3cret"), std::string::npos);

    // Values from the environment pass the same UTF-8 check as typed ones: a bare 0xFF byte ends
    // the parse with a usage error, even though `--key` was not used.
    env.set("VORN_CONSOLE_KEY", "\xff");
    auto bad = parse({"console", "publish"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().status, 2);
}

// Paths are taken as raw bytes, since a file name need not be valid UTF-8. Text options differ:
// the table above expects `--scope` to refuse the same 0xFF byte.
TEST(ParseRecord, NonUtf8PathsPassThrough) {
    auto s = command_as<cmd::Scan>(*parse({"scan", "--adopt", "dir\xff"}));
    EXPECT_EQ(s.paths.at(0).native(), "dir\xff");
}

// Calls `read_cli` without the parser, so that its own checks and wording are seen. For a missing
// target the parser names `--target <TARGET>`, as the table above expects, while `read_cli` names
// the bare id `target`.
TEST(ReadCli, ReportsMissingSubcommandAndValues) {
    Matches root;
    root.name = "vorn";
    // Each level of the tree owns the next one: the root stands for `vorn`, its child for the
    // group and, further down, the grandchild for the command inside the group.
    root.subcommand = std::make_unique<Matches>();
    root.subcommand->name = "hooks";
    auto r = read_cli(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "a subcommand is required but one was not provided");

    root.subcommand->subcommand = std::make_unique<Matches>();
    root.subcommand->subcommand->name = "bogus";
    r = read_cli(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the subcommand 'bogus' wasn't recognized");

    root.subcommand->subcommand->name = "check-portability";
    // Filling in `id` leaves `target` as the missing argument, so the message below can name only
    // that one.
    root.subcommand->subcommand->args["id"].values = {"h"};
    r = read_cli(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the following required argument was not provided: target");
    // The path starts below the root, without `vorn`. `parse` passes this path on to
    // `usage_error`.
    EXPECT_EQ(r.error().path, (std::vector<std::string>{"hooks", "check-portability"}));
}

TEST(Help, ListsEverythingInDefinitionOrder) {
    std::string help = render_help(command_tree(), "vorn");
    std::vector<std::string> order = {"init",   "create",   "add",      "scan",  "pack",   "list",
                                      "status", "generate", "outdated", "diff",  "update", "check",
                                      "delete", "untrack",  "harness",  "hooks", "policy", "cache",
                                      "lock",   "mcp",      "console",  "help"};
    std::size_t at = help.find("Commands:");
    // Stops here if the heading is missing, because every search below starts from this position.
    ASSERT_NE(at, std::string::npos);
    for (const auto& name : order) {
        // The line break and two spaces tie the match to the name column, so the same word inside
        // a description does not count. The space after the name keeps `pack` from matching a
        // longer name that begins with it.
        std::size_t next = help.find("\n  " + name + " ", at);
        ASSERT_NE(next, std::string::npos) << name;
        // The next search starts from this hit, which is what checks the order: a name listed
        // earlier than its predecessor is no longer found.
        at = next;
    }
    EXPECT_NE(help.find("-V, --version"), std::string::npos);
}

}  // namespace
}  // namespace vorn::cli
