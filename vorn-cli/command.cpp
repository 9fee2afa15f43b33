/*
 * Turns the parser's untyped matches into the typed `Cli` record. `read_cli` starts at the root,
 * `read_command` picks the top-level command by name, and each command group has a reader that
 * goes one level deeper and picks again. A `Level` carries the matches of one depth and the names
 * that led there, so a failure can say which command it belongs to. Readers stop at the first
 * failure and pass it up unchanged, so the order of the reads decides which of several problems is
 * reported. Argument ids are plain strings that must match those of the command tree.
 */
#include "vorn-cli/command.h"

#include <charconv>

#include <fmt/format.h>

#include "vorn-cli/cli.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

namespace {

// The result of every reader here: the value, or the error with its command path.
template <class T>
using Read = std::expected<T, ReadError>;

// The matches of one command level, with the names of the levels above it.
class Level {
public:
    // Keeps a reference to the matches, so they must outlive the level, but owns its copy of the
    // path.
    Level(const Matches& m, std::vector<std::string> path) : m_(m), path_(std::move(path)) {}

    // Returns `std::unexpected` instead of a full result, so the same call can end a reader of any
    // value type. The path is copied, and the level stays usable.
    std::unexpected<ReadError> fail(std::string message) const {
        return std::unexpected(ReadError{std::move(message), path_});
    }
    // Used both for an id that is absent from the matches and for one that has no value.
    std::unexpected<ReadError> missing(std::string_view id) const {
        return fail(fmt::format("the following required argument was not provided: {}", id));
    }

    // An id that the matches don't hold is an error and not `false`. Whether the flag counts as
    // set is left to `given()`, so an entry must exist even for a flag that is off.
    Read<bool> flag(std::string_view id) const {
        const ArgMatch* a = m_.find(id);
        if (!a) return missing(id);
        return a->given();
    }
    // Takes the first value only; use `texts` for an argument that can repeat. An entry without
    // values fails just like a missing one.
    Read<std::string> text(std::string_view id) const {
        const ArgMatch* a = m_.find(id);
        if (!a || a->values.empty()) return missing(id);
        return a->values.front();
    }
    // Rewraps the error because the two results have different value types; the message and path
    // stay those of `text`.
    Read<Path> path(std::string_view id) const {
        auto t = text(id);
        if (!t) return std::unexpected(t.error());
        return Path(*t);
    }
    // The lenient twin of `text`: an unknown id and an entry without values both give `nullopt`. A
    // mistyped id therefore shows up as an argument that was not given, and not as an error.
    std::optional<std::string> optional_text(std::string_view id) const {
        const ArgMatch* a = m_.find(id);
        if (!a || a->values.empty()) return std::nullopt;
        return a->values.front();
    }
    std::optional<Path> optional_path(std::string_view id) const {
        auto t = optional_text(id);
        if (!t) return std::nullopt;
        return Path(*t);
    }
    // Returns a copy of all values in their stored order. An unknown id gives an empty list, so a
    // caller that needs at least one value must check for it.
    Texts texts(std::string_view id) const {
        const ArgMatch* a = m_.find(id);
        return a ? a->values : Texts{};
    }
    Paths paths(std::string_view id) const {
        Paths out;
        for (auto& t : texts(id)) out.emplace_back(t);
        return out;
    }
    // Accepts decimal digits only, up to 18446744073709551615. `from_chars` skips no blanks and
    // takes no sign here, so " 5", "+5" and "-5" fail, as does an empty text.
    Read<std::uint64_t> number(std::string_view id) const {
        std::string t = VORN_TRY(text(id));
        std::uint64_t n = 0;
        auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        // Both tests are needed: `ec` catches text without leading digits and overflow, while
        // `ptr` catches trailing characters. For "10s" the parse succeeds with 10 but stops at the
        // "s", short of the end.
        if (ec != std::errc() || ptr != t.data() + t.size()) {
            return fail(fmt::format("invalid value '{}' for '{}'", t, id));
        }
        return n;
    }

    // The chosen subcommand: its name and its level.
    Read<std::pair<std::string, Level>> sub() const {
        // Must come before the dereference below. This is also how a group named without a
        // subcommand, such as a lone `pack`, is reported.
        if (!m_.subcommand) return fail("a subcommand is required but one was not provided");
        // Extends a copy, so this level keeps its own path. For `console key list` the paths grow
        // from {} to {"console"}, {"console", "key"} and {"console", "key", "list"}.
        auto p = path_;
        p.push_back(m_.subcommand->name);
        return std::pair<std::string, Level>(m_.subcommand->name, Level(*m_.subcommand, std::move(p)));
    }
    // Call this on the level in which the name was looked up, not on the child, so that the path
    // ends at the parent command.
    std::unexpected<ReadError> unrecognized(std::string_view name) const {
        return fail(fmt::format("the subcommand '{}' wasn't recognized", name));
    }
    // Lets a caller treat the subcommand as optional, where `sub` would fail without one.
    bool has_sub() const { return m_.subcommand != nullptr; }

private:
    const Matches& m_;
    std::vector<std::string> path_;
};

// The four kinds share one record, so the branches only set `kind` and the arguments are read once
// afterwards, from the child level.
Read<CreateCommand> read_create(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    CreateCommand c;
    if (name == "skill") {
        c.kind = CreateKind::skill;
    } else if (name == "tool") {
        c.kind = CreateKind::tool;
    } else if (name == "hook") {
        c.kind = CreateKind::hook;
    } else if (name == "mcp-server") {
        // The command name has a hyphen, the enumerator an underscore.
        c.kind = CreateKind::mcp_server;
    } else {
        return level.unrecognized(name);
    }
    c.id = VORN_TRY(l.text("id"));
    c.agent = l.texts("agent");
    return c;
}

// Expects the `add` level itself and descends from it on its own.
Read<AddCommand> read_add_family(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    // This check lets the code after the `pack` branch assume "mcp". A name added to
    // `is_add_family` without its own branch here would be read as `AddMcp`.
    if (!is_add_family(name)) return level.unrecognized(name);
    // Both names take the same arguments, so they are read once into an `AddSkill`.
    if (name == "skill" || name == "tool") {
        AddSkill s;
        s.source = VORN_TRY(l.path("source"));
        s.name = l.optional_text("name");
        s.agent = l.texts("agent");
        s.global = VORN_TRY(l.flag("global"));
        // Filled by position, so the order here must follow the fields of `AddTool`.
        if (name == "tool") return AddTool{s.source, s.name, s.agent, s.global};
        return s;
    }
    if (name == "hook") {
        AddHook h;
        h.source = VORN_TRY(l.path("source"));
        h.name = l.optional_text("name");
        h.hook_file = l.optional_path("hook_file");
        h.agent = l.texts("agent");
        h.global = VORN_TRY(l.flag("global"));
        return h;
    }
    if (name == "pack") {
        AddPack p;
        p.source = VORN_TRY(l.path("source"));
        p.agent = l.texts("agent");
        p.reference = l.optional_text("reference");
        p.plain_http = VORN_TRY(l.flag("plain_http"));
        return p;
    }
    // Only "mcp" is left at this point. `sources` may come back empty, but `registry` must have a
    // value.
    AddMcp m;
    m.sources = l.texts("sources");
    m.agent = l.texts("agent");
    m.global = VORN_TRY(l.flag("global"));
    m.yes = VORN_TRY(l.flag("yes"));
    m.registry = VORN_TRY(l.text("registry"));
    return m;
}

// Unlike the other groups, `add` has arguments of its own beside an optional subcommand. They are
// read first and are kept even when a subcommand follows.
Read<cmd::Add> read_add(const Level& l) {
    cmd::Add a;
    a.source = l.optional_path("source");
    a.name = l.optional_text("name");
    a.agent = l.texts("agent");
    a.global = VORN_TRY(l.flag("global"));
    a.accept_unenforced = VORN_TRY(l.flag("accept_unenforced"));
    a.runtime_hook = VORN_TRY(l.flag("runtime_hook"));
    if (l.has_sub()) {
        auto [name, sub] = VORN_TRY(l.sub());
        // Passes `l` and not `sub`, because `read_add_family` makes the descent again; passing
        // `sub` would skip a level. A name outside the family leaves `command` empty and raises no
        // error here.
        if (is_add_family(name)) a.command = VORN_TRY(read_add_family(l));
    }
    return a;
}

// Required arguments go through `VORN_TRY`; the optional and list reads cannot fail and are
// assigned directly.
Read<PackCommand> read_pack(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    if (name == "init") {
        PackInit r;
        r.name = VORN_TRY(l.text("name"));
        r.from_project = VORN_TRY(l.flag("from_project"));
        r.capability = l.texts("capability");
        r.agent = l.texts("agent");
        r.version = l.optional_text("version");
        r.description = l.optional_text("description");
        return r;
    }
    if (name == "check") return PackCheck{l.optional_path("path")};
    if (name == "build") {
        // Nothing in this branch can fail: each argument is optional or a list, and an absent one
        // stays empty in the record.
        PackBuild r;
        r.path = l.optional_path("path");
        r.name = l.optional_text("name");
        r.version = l.optional_text("version");
        r.description = l.optional_text("description");
        r.capability = l.texts("capability");
        r.agent = l.texts("agent");
        r.output = l.optional_path("output");
        return r;
    }
    if (name == "inspect") {
        PackInspect r;
        r.artifact = VORN_TRY(l.path("artifact"));
        r.json = VORN_TRY(l.flag("json"));
        return r;
    }
    if (name == "verify") return PackVerify{VORN_TRY(l.path("artifact"))};
    if (name == "push") {
        PackPush r;
        r.artifact = VORN_TRY(l.path("artifact"));
        r.reference = VORN_TRY(l.text("reference"));
        r.force = VORN_TRY(l.flag("force"));
        r.plain_http = VORN_TRY(l.flag("plain_http"));
        r.ca_file = l.paths("ca_file");
        r.json = VORN_TRY(l.flag("json"));
        return r;
    }
    // `output` is required here and in `extract`, but optional in `build`.
    if (name == "pull") {
        PackPull r;
        r.reference = VORN_TRY(l.text("reference"));
        r.output = VORN_TRY(l.path("output"));
        r.plain_http = VORN_TRY(l.flag("plain_http"));
        r.ca_file = l.paths("ca_file");
        r.json = VORN_TRY(l.flag("json"));
        return r;
    }
    if (name == "extract") {
        PackExtract r;
        r.artifact = VORN_TRY(l.path("artifact"));
        r.agent = VORN_TRY(l.text("agent"));
        r.output = VORN_TRY(l.path("output"));
        return r;
    }
    return level.unrecognized(name);
}

Read<GenerateCommand> read_generate(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    // Positional again: `agent` comes before `output` in `GenerateIndex`.
    if (name == "index") return GenerateIndex{l.optional_text("agent"), l.optional_path("output")};
    if (name == "report") return GenerateReport{l.optional_path("output")};
    return level.unrecognized(name);
}

// Each subcommand has its own record type, so `add` and `remove` stay distinct although both hold
// just an id.
Read<HarnessCommand> read_harness(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    if (name == "list") return HarnessList{VORN_TRY(l.flag("global"))};
    if (name == "add") return HarnessAdd{VORN_TRY(l.text("id"))};
    if (name == "remove") return HarnessRemove{VORN_TRY(l.text("id"))};
    if (name == "set-default") {
        HarnessSetDefault r;
        r.id = VORN_TRY(l.text("id"));
        r.global = VORN_TRY(l.flag("global"));
        return r;
    }
    return level.unrecognized(name);
}

Read<HooksCommand> read_hooks(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    if (name == "matrix") return HooksMatrix{};
    if (name == "spec") return HooksSpec{VORN_TRY(l.flag("json"))};
    if (name == "check-portability") {
        HooksCheckPortability r;
        r.id = VORN_TRY(l.text("id"));
        r.target = VORN_TRY(l.text("target"));
        return r;
    }
    return level.unrecognized(name);
}

// The harness and policy texts are stored as typed; their content is not checked at this stage.
Read<PolicyCommand> read_policy(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    if (name == "matrix") return PolicyMatrix{VORN_TRY(l.flag("json"))};
    if (name == "evaluate") {
        PolicyEvaluate r;
        r.harness = VORN_TRY(l.text("harness"));
        r.policy = VORN_TRY(l.text("policy"));
        return r;
    }
    return level.unrecognized(name);
}

// The child level goes unused here and in `read_lock`, since these subcommands carry no arguments.
Read<CacheCommand> read_cache(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    if (name == "clear") return CacheClear{};
    return level.unrecognized(name);
}

Read<LockCommand> read_lock(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    if (name == "migrate") return LockMigrate{};
    return level.unrecognized(name);
}

Read<McpCommand> read_mcp(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    if (name == "catalog") return McpCatalog{VORN_TRY(l.flag("json"))};
    if (name == "doctor") {
        McpDoctor r;
        r.agent = l.texts("agent");
        r.global = VORN_TRY(l.flag("global"));
        r.json = VORN_TRY(l.flag("json"));
        r.ignore_failures = VORN_TRY(l.flag("ignore_failures"));
        // `number` fails when no value is present, so the matches must supply one even if the user
        // typed none; the initial value in the record is not a fallback. The same holds for
        // `limit` below.
        r.timeout_secs = VORN_TRY(l.number("timeout_secs"));
        return r;
    }
    if (name == "search") {
        McpSearch r;
        r.query = VORN_TRY(l.text("query"));
        r.limit = static_cast<std::size_t>(VORN_TRY(l.number("limit")));
        r.registry = VORN_TRY(l.text("registry"));
        r.json = VORN_TRY(l.flag("json"));
        return r;
    }
    return level.unrecognized(name);
}

Read<ConsoleCommand> read_console(const Level& level) {
    auto [name, l] = VORN_TRY(level.sub());
    if (name == "serve") {
        ConsoleServe r;
        std::string addr = VORN_TRY(l.text("addr"));
        // Checked while reading, so a malformed address becomes a `ReadError` of `console serve`
        // and the record holds a parsed address.
        auto parsed = parse_socket_address(addr);
        if (!parsed)
            return l.fail(fmt::format("invalid value '{}' for '--addr <ADDR>': invalid socket address syntax", addr));
        r.addr = *parsed;
        r.data = l.optional_path("data");
        r.public_read = VORN_TRY(l.flag("public_read"));
        r.trust = l.texts("trust");
        r.public_url = l.optional_text("public_url");
        r.demo = VORN_TRY(l.flag("demo"));
        // The id lacks the unit that the field name carries. The number is stored as given,
        // without conversion.
        r.upload_memory_mib = VORN_TRY(l.number("upload_memory"));
        return r;
    }
    if (name == "key") {
        // One more descent: `l` is the `key` level and `k` that of its subcommand, so the
        // arguments below must be read from `k`.
        auto [key_name, k] = VORN_TRY(l.sub());
        if (key_name == "create") {
            ConsoleKeyCreate r;
            r.name = VORN_TRY(k.text("name"));
            r.repository = k.optional_text("repository");
            r.data = k.optional_path("data");
            // Wrapped by name because `ConsoleCommand` holds the key commands as one nested
            // variant.
            return ConsoleKeyCommand(r);
        }
        if (key_name == "list") {
            ConsoleKeyList r;
            r.data = k.optional_path("data");
            r.json = VORN_TRY(k.flag("json"));
            return ConsoleKeyCommand(r);
        }
        if (key_name == "revoke") {
            ConsoleKeyRevoke r;
            r.name = VORN_TRY(k.text("name"));
            r.data = k.optional_path("data");
            return ConsoleKeyCommand(r);
        }
        // Reported on `l`: for `console key foo` the path is {"console", "key"}, while the message
        // names "foo".
        return l.unrecognized(key_name);
    }
    if (name == "publish") {
        ConsolePublish r;
        r.server = VORN_TRY(l.text("server"));
        r.key = l.optional_text("key");
        r.all = VORN_TRY(l.flag("all"));
        r.outdated = VORN_TRY(l.flag("outdated"));
        r.project = l.optional_text("project");
        r.dry_run = VORN_TRY(l.flag("dry_run"));
        return r;
    }
    return level.unrecognized(name);
}

// Groups are wrapped in their `cmd` record here, while plain commands are read in place. A new
// command needs a branch here as well as a variant in `Command`.
Read<Command> read_command(const Level& root) {
    auto [name, l] = VORN_TRY(root.sub());
    if (name == "init") return cmd::Init{VORN_TRY(l.flag("global"))};
    if (name == "create") return cmd::Create{VORN_TRY(read_create(l))};
    // Not wrapped, since `read_add` already returns the whole `cmd::Add`.
    if (name == "add") return VORN_TRY(read_add(l));
    if (name == "scan") {
        cmd::Scan r;
        r.adopt = VORN_TRY(l.flag("adopt"));
        r.paths = l.paths("paths");
        r.json = VORN_TRY(l.flag("json"));
        return r;
    }
    if (name == "pack") return cmd::Pack{VORN_TRY(read_pack(l))};
    if (name == "list") {
        cmd::List r;
        r.scope = VORN_TRY(l.text("scope"));
        r.kind = l.optional_text("kind");
        r.json = VORN_TRY(l.flag("json"));
        return r;
    }
    if (name == "status") return cmd::Status{};
    if (name == "generate") return cmd::Generate{VORN_TRY(read_generate(l))};
    if (name == "outdated") {
        cmd::Outdated r;
        r.plain_http = VORN_TRY(l.flag("plain_http"));
        r.ca_file = l.paths("ca_file");
        r.json = VORN_TRY(l.flag("json"));
        return r;
    }
    if (name == "diff") {
        cmd::Diff r;
        r.capability_id = VORN_TRY(l.text("capability_id"));
        r.agent = l.optional_text("agent");
        r.upstream = VORN_TRY(l.flag("upstream"));
        // The comparison is exact, so "JSON" is refused. The error is raised on `l`, and its path
        // is {"diff"}.
        std::string format = VORN_TRY(l.text("format"));
        if (format == "unified") {
            r.format = DiffFormat::unified;
        } else if (format == "json") {
            r.format = DiffFormat::json;
        } else {
            return l.fail(fmt::format("invalid value '{}' for '--format <FORMAT>'", format));
        }
        // Read independently of `format`; neither value changes the other here.
        r.json = VORN_TRY(l.flag("json"));
        return r;
    }
    if (name == "update") {
        cmd::Update r;
        r.id = VORN_TRY(l.text("id"));
        // Optional here, whereas `delete` and `untrack` fail without a scope.
        r.scope = l.optional_text("scope");
        r.check = VORN_TRY(l.flag("check"));
        r.agent = l.texts("agent");
        r.force = VORN_TRY(l.flag("force"));
        r.pack = l.optional_path("pack");
        r.plain_http = VORN_TRY(l.flag("plain_http"));
        r.ca_file = l.paths("ca_file");
        return r;
    }
    if (name == "check") {
        cmd::Check r;
        r.json = VORN_TRY(l.flag("json"));
        r.ignore_failures = VORN_TRY(l.flag("ignore_failures"));
        r.global = VORN_TRY(l.flag("global"));
        r.strict = VORN_TRY(l.flag("strict"));
        return r;
    }
    if (name == "delete") {
        cmd::Delete r;
        r.id = VORN_TRY(l.text("id"));
        r.scope = VORN_TRY(l.text("scope"));
        r.agent = l.texts("agent");
        r.force = VORN_TRY(l.flag("force"));
        return r;
    }
    if (name == "untrack") {
        cmd::Untrack r;
        r.id = VORN_TRY(l.text("id"));
        r.scope = VORN_TRY(l.text("scope"));
        r.agent = l.texts("agent");
        return r;
    }
    if (name == "harness") return cmd::Harness{VORN_TRY(read_harness(l))};
    if (name == "hooks") return cmd::Hooks{VORN_TRY(read_hooks(l))};
    if (name == "policy") return cmd::Policy{VORN_TRY(read_policy(l))};
    if (name == "cache") return cmd::Cache{VORN_TRY(read_cache(l))};
    if (name == "lock") return cmd::Lock{VORN_TRY(read_lock(l))};
    if (name == "mcp") return cmd::Mcp{VORN_TRY(read_mcp(l))};
    if (name == "console") return cmd::Console{VORN_TRY(read_console(l))};
    return root.unrecognized(name);
}

}  // namespace

// Outside the unnamed namespace because the header declares it for other callers. The comparison
// is case-sensitive.
bool is_add_family(std::string_view name) {
    return name == "skill" || name == "tool" || name == "hook" || name == "pack" || name == "mcp";
}

std::expected<Cli, ReadError> read_cli(const Matches& root) {
    Cli cli;
    // Must precede `read_command`, whose first step fails without a subcommand. A bare call is
    // thus a success with an empty `command`.
    if (!root.subcommand) return cli;
    // The root's path is empty, so the program name never appears in an error path. The level
    // refers to `root` only during this call; the texts and paths in the result are copies.
    Level level(root, {});
    cli.command = VORN_TRY(read_command(level));
    return cli;
}

}  // namespace vorn::cli
