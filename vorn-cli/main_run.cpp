/*
 * Turns the argument list into one handler call and the handler's result into an exit status.
 * main_entry copies the arguments, passes them to run without the program name, and reports an
 * error that comes back. run answers a registered hook call first, then parses, finds the current
 * directory, checks the project root, takes the scope locks, opens the journal when the command
 * changes the project, and dispatches. Paths that end early leave through end_process, which skips
 * main_entry's report. The dispatch functions visit the command variants, so each alternative must
 * have a handler for the code to compile.
 */
#include "vorn-cli/main_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include <unistd.h>

#include "vorn-cli/cli.h"
#include "vorn-cli/command.h"
#include "vorn-cli/commands/add.h"
#include "vorn-cli/commands/agent.h"
#include "vorn-cli/commands/cache.h"
#include "vorn-cli/commands/check_cmd.h"
#include "vorn-cli/commands/console.h"
#include "vorn-cli/commands/console_publish.h"
#include "vorn-cli/commands/create.h"
#include "vorn-cli/commands/delete.h"
#include "vorn-cli/commands/diff.h"
#include "vorn-cli/commands/hooks.h"
#include "vorn-cli/commands/init.h"
#include "vorn-cli/commands/list.h"
#include "vorn-cli/commands/lock.h"
#include "vorn-cli/commands/mcp_catalog.h"
#include "vorn-cli/commands/mcp_doctor.h"
#include "vorn-cli/commands/mcp_search.h"
#include "vorn-cli/commands/outdated.h"
#include "vorn-cli/commands/pack.h"
#include "vorn-cli/commands/policy.h"
#include "vorn-cli/commands/report.h"
#include "vorn-cli/commands/scan.h"
#include "vorn-cli/commands/scope_guard.h"
#include "vorn-cli/commands/status.h"
#include "vorn-cli/commands/update.h"
#include "vorn-cli/display.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/utf8.h"

namespace vorn::cli {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the lambda whose parameter
// fits the active alternative. The using declaration brings every call operator into one overload
// set; without it the call would be ambiguous between the bases.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Deduces the lambda types from the braces, as in Overload{a, b}; the types of lambdas cannot be
// written out by hand.
template <class... F>
Overload(F...) -> Overload<F...>;

// Flushes first, so that the output is written before the handlers registered with std::atexit
// run. std::exit does not destroy the caller's local objects, which is why run calls this only
// before it holds locks or a journal.
[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

// Passes the length explicitly, so a NUL byte inside the text does not cut it short.
void write_all(std::FILE* stream, const std::string& text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

// Grows the buffer until the path fits: 4096 bytes, then 8192, then 16384. Only ERANGE means that
// the buffer was too small; any other errno, such as ENOENT for a removed folder, ends the loop as
// an error.
Result<std::filesystem::path> current_directory() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) return std::filesystem::path(buf.data());
        if (errno != ERANGE) return fail(VornError::from_io(std::error_code(errno, std::system_category())));
        buf.resize(buf.size() * 2);
    }
}

CapabilityType created_type(CreateKind kind) {
    switch (kind) {
        case CreateKind::skill:
            return CapabilityType::skill;
        case CreateKind::tool:
            return CapabilityType::tool;
        case CreateKind::hook:
            return CapabilityType::hook;
        case CreateKind::mcp_server:
            return CapabilityType::mcp_server;
    }
    // Reached only by a value outside the enumerators above. The switch has no default, so a
    // compiler that warns about unhandled enumerators can point here when a kind is added.
    return CapabilityType::skill;
}

// Passes on what was given before the typed subcommand's name. The harness list is reduced to
// whether it holds anything, since its values do not matter to the refusal.
Status reject_parent(const cmd::Add& add) {
    return reject_parent_add_options(add.source, add.name, !add.agent.empty(), add.global, add.accept_unenforced,
                                     add.runtime_hook);
}

Status dispatch_add(const std::filesystem::path& root, const cmd::Add& add) {
    // add.command is set only for a typed 'vorn add'. The plain 'vorn add <path>' form skips this
    // check, because there the same options are legitimate.
    if (add.command) VORN_TRY(reject_parent(add));
    return cmd_add(root, add);
}

Status dispatch_pack(const std::filesystem::path& root, const PackCommand& command) {
    return std::visit(
        Overload{
            [&](const PackInit& r) { return cmd_pack_init(root, r); },
            [&](const PackCheck& r) { return cmd_pack_check(root, r.path); },
            [&](const PackBuild& r) { return cmd_pack_build(root, r); },
            [&](const PackInspect& r) { return cmd_pack_inspect(r.artifact, r.json); },
            [&](const PackVerify& r) { return cmd_pack_verify(r.artifact); },
            [&](const PackPush& r) {
                return cmd_pack_push(r.artifact, r.reference, r.force, r.plain_http, r.ca_file, r.json);
            },
            [&](const PackPull& r) { return cmd_pack_pull(r.reference, r.output, r.plain_http, r.ca_file, r.json); },
            [&](const PackExtract& r) { return cmd_pack_extract(r.artifact, r.agent, r.output); },
        },
        command);
}

// Key commands are a variant inside the console variant, hence the nested visit. Only publish
// needs the project root; the server and the key commands work from their own data argument.
Status dispatch_console(const std::filesystem::path& root, const ConsoleCommand& command) {
    return std::visit(
        Overload{
            [&](const ConsoleServe& r) {
                return cmd_console_serve(r.addr, r.data, r.public_read, r.trust, r.public_url, r.demo,
                                         r.upload_memory_mib);
            },
            [&](const ConsoleKeyCommand& key) {
                return std::visit(
                    Overload{
                        [&](const ConsoleKeyCreate& r) { return cmd_console_key_create(r.name, r.repository, r.data); },
                        [&](const ConsoleKeyList& r) { return cmd_console_key_list(r.data, r.json); },
                        [&](const ConsoleKeyRevoke& r) { return cmd_console_key_revoke(r.name, r.data); },
                    },
                    key);
            },
            [&](const ConsolePublish& r) { return cmd_console_publish(root, r); },
        },
        command);
}

// Calls the one handler of `command`.
Status dispatch(const std::filesystem::path& root, const Command& command) {
    // Every lambda must return Status, because std::visit requires one result type for all
    // alternatives. A new command therefore needs its arm here before this compiles.
    return std::visit(
        Overload{
            [&](const cmd::Init& c) { return cmd_init(root, c); },
            [&](const cmd::Create& c) {
                return cmd_create(root, created_type(c.command.kind), c.command.id, c.command.agent);
            },
            [&](const cmd::Add& c) { return dispatch_add(root, c); },
            [&](const cmd::Scan& c) { return cmd_scan(root, c.adopt, c.paths, c.json); },
            [&](const cmd::Pack& c) { return dispatch_pack(root, c.command); },
            [&](const cmd::List& c) { return cmd_list(root, c.scope, c.kind, c.json); },
            [&](const cmd::Status&) { return cmd_status(root); },
            [&](const cmd::Generate& c) {
                return std::visit(
                    Overload{
                        [&](const GenerateIndex& r) { return cmd_generate_index(root, r.agent, r.output); },
                        [&](const GenerateReport& r) { return cmd_generate_report(root, r.output); },
                    },
                    c.command);
            },
            [&](const cmd::Outdated& c) { return cmd_outdated(root, c.plain_http, c.ca_file, c.json); },
            [&](const cmd::Diff& c) {
                // Either spelling asks for JSON, so '--json' wins even when the format is
                // something else.
                return cmd_diff(root, c.capability_id, c.agent, c.upstream, c.json || c.format == DiffFormat::json);
            },
            [&](const cmd::Update& c) {
                // These values are matched by position, so their order must follow the members of
                // UpdateOptions. Two neighbours of the same type could be swapped without a
                // compile error.
                UpdateOptions options{c.scope, c.check, c.agent, c.force, c.pack, c.plain_http, c.ca_file};
                return cmd_update(root, c.id, options);
            },
            [&](const cmd::Check& c) { return cmd_check(root, c); },
            [&](const cmd::Delete& c) { return cmd_delete(root, c); },
            [&](const cmd::Untrack& c) { return cmd_untrack(root, c); },
            [&](const cmd::Harness& c) {
                return std::visit(
                    Overload{
                        [&](const HarnessList& r) { return cmd_agent_list(root, r.global); },
                        [&](const HarnessAdd& r) { return cmd_agent_add(root, r.id); },
                        [&](const HarnessRemove& r) { return cmd_agent_remove(root, r.id); },
                        [&](const HarnessSetDefault& r) { return cmd_agent_set_default(root, r.id, r.global); },
                    },
                    c.command);
            },
            [&](const cmd::Hooks& c) {
                return std::visit(
                    Overload{
                        [&](const HooksMatrix& r) { return cmd_hooks_matrix(root, r); },
                        [&](const HooksSpec& r) { return cmd_hooks_spec(r); },
                        [&](const HooksCheckPortability& r) { return cmd_hooks_check_portability(root, r); },
                    },
                    c.command);
            },
            [&](const cmd::Policy& c) {
                return std::visit(Overload{
                                      [&](const PolicyMatrix& r) { return cmd_policy_matrix(r.json); },
                                      [&](const PolicyEvaluate& r) -> Status {
                                          // end_process never returns, so the handler's own number
                                          // becomes the exit status without passing through
                                          // exit_status. The lambda spells out Status because its
                                          // body has no return statement to deduce it from.
                                          end_process(cmd_policy_evaluate(r.harness, r.policy));
                                      },
                                  },
                                  c.command);
            },
            [&](const cmd::Cache& c) {
                // One generic lambda serves each alternative, as they all go to the same function
                // name and the argument's type selects the overload.
                return std::visit([&](const auto& r) { return cmd_cache_clear(r); }, c.command);
            },
            [&](const cmd::Lock& c) {
                return std::visit([&](const auto& r) { return cmd_lock_migrate(root, r); }, c.command);
            },
            [&](const cmd::Mcp& c) {
                return std::visit(
                    Overload{
                        [&](const McpCatalog& r) { return cmd_mcp_catalog(r.json); },
                        [&](const McpDoctor& r) {
                            return cmd_mcp_doctor(root, r.agent, r.global, r.json, r.ignore_failures, r.timeout_secs);
                        },
                        [&](const McpSearch& r) { return cmd_mcp_search(r.query, r.limit, r.registry, r.json); },
                    },
                    c.command);
            },
            [&](const cmd::Console& c) { return dispatch_console(root, c.command); },
        },
        command);
}

}  // namespace

int exit_status(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::usage:
            return 2;
        case ErrorKind::internal:
            return 70;
        // Each kind not named above shares status 1, and a newly added kind lands here without a
        // warning.
        default:
            return 1;
    }
}

// The JSON form writes its keys in alphabetical order and leaves the hint out when there is none,
// rather than writing null. An io error "out of memory" without a hint gives
// {"error":{"kind":"io","message":"out of memory"}}.
std::string format_error_report(const VornError& error, bool json) {
    std::string out;
    if (json) {
        out = "{\"error\":{";
        // The comma is written inside this branch, so the object stays valid when it begins with
        // "kind".
        if (error.hint) {
            out += "\"hint\":";
            json::append_string(out, *error.hint);
            out += ",";
        }
        out += "\"kind\":";
        json::append_string(out, kind_name(error.kind));
        out += ",\"message\":";
        json::append_string(out, error.message);
        out += "}}\n";
        return out;
    }
    // The text form does not escape the message, so line breaks and quotes in it appear as they
    // are. A hint that is present but empty still prints its "hint: " line.
    out = "error: " + error.message + "\n";
    if (error.hint) out += "hint: " + *error.hint + "\n";
    return out;
}

void report_error(const VornError& error, bool json) { write_all(stderr, format_error_report(error, json)); }

// Looks at the raw words and not at parsed options, so it needs no successful parse. A "--json"
// after "--" counts too, while '--format json' does not.
bool wants_json(std::span<const std::string> raw_args) {
    for (const auto& a : raw_args) {
        if (a == "--json") return true;
    }
    return false;
}

// The checks run from the most specific to the general one, and the first that applies gives the
// message. With both accept_unenforced and global set, the caller reads about --accept-unenforced,
// not about placement.
Status reject_parent_add_options(const std::optional<std::filesystem::path>& source,
                                 const std::optional<std::string>& name, bool harness_given, bool global,
                                 bool accept_unenforced, bool runtime_hook) {
    if (accept_unenforced) {
        return fail(
            VornError::usage("--accept-unenforced applies to 'vorn add <path>' of a policy, not to "
                             "typed 'vorn add' commands"));
    }
    if (runtime_hook) {
        return fail(
            VornError::usage("--runtime-hook applies to 'vorn add <path>' of a policy, not to "
                             "typed 'vorn add' commands"));
    }
    if (source || global || name || harness_given) {
        return fail(
            VornError::usage("for typed 'vorn add' commands, put --harness and --global after the "
                             "capability source"));
    }
    return {};
}

namespace {

// The runtime hook's call, in the one form vorn registers it: "policy
// evaluate --harness <id> --policy <id>". It runs on every tool call an agent
// makes, so it is answered without building the command tree, whose parsing
// would give the same two values. Any other form goes through the parser.
std::optional<PolicyEvaluate> registered_hook_call(std::span<const std::string> args) {
    // A value that is empty, starts with '-' or is not valid UTF-8 is left to the parser, which
    // then decides how to answer it.
    const auto value = [](const std::string& v) { return !v.empty() && !v.starts_with('-') && utf8::is_valid(v); };
    // The size is tested first, so the indexes 0 to 5 are in range for the rest of the condition.
    // The order of options is fixed: with --policy before --harness this returns nullopt and the
    // call takes the slower path.
    if (args.size() != 6 || args[0] != "policy" || args[1] != "evaluate" || args[2] != "--harness" ||
        args[4] != "--policy" || !value(args[3]) || !value(args[5])) {
        return std::nullopt;
    }
    return PolicyEvaluate{args[3], args[5]};
}

}  // namespace

Status run(std::span<const std::string> args) {
    // Comes before the command tree is built and before the current directory is read, so this
    // path depends on neither.
    if (const std::optional<PolicyEvaluate> hook = registered_hook_call(args)) {
        end_process(cmd_policy_evaluate(hook->harness, hook->policy));
    }
    const CommandSpec& tree = command_tree();
    auto matches = parse_command_line(tree, args);
    // A parser exit brings its own text for both streams and its own status. It leaves here so
    // that main_entry does not add a second report.
    if (!matches) {
        write_all(stdout, matches.error().out);
        write_all(stderr, matches.error().err);
        end_process(matches.error().status);
    }
    auto cli = read_cli(*matches);
    // The words parsed, but their values could not be turned into a command. The failure is worded
    // as a usage error for the command path where it occurred.
    if (!cli) {
        ParseExit e = usage_error(tree, cli.error().path, cli.error().message);
        write_all(stderr, e.err);
        end_process(e.status);
    }
    // The runtime hook must answer even where the working folder is gone.
    if (const auto* policy = cli->command ? std::get_if<cmd::Policy>(&*cli->command) : nullptr) {
        if (const auto* evaluate = std::get_if<PolicyEvaluate>(&policy->command)) {
            end_process(cmd_policy_evaluate(evaluate->harness, evaluate->policy));
        }
    }
    auto root = VORN_TRY(current_directory());
    // Must precede the lines below, which dereference the command. The current directory has been
    // read by now, so a run without a command still fails when that directory is unavailable.
    if (!cli->command) {
        print_welcome();
        return {};
    }
    // The root check returns its error before a lock is taken or a journal opened.
    VORN_TRY(require_project_root(root, *cli->command));
    // Held until the command returns: one writer per scope at a time.
    const std::vector<ScopeLock> locks = VORN_TRY(lock_scopes_changed_by(root, *cli->command));
    // Every change to the project is journalled until the command returns.
    std::optional<ScopeJournal> journal;
    // Declared after the locks and so destroyed before them: the journal is closed while this
    // process still holds its scopes. Moving it above the locks would reverse that.
    if (changes_project(*cli->command)) journal.emplace(root);
    return dispatch(root, *cli->command);
}

int main_entry(int argc, char** argv) { return main_entry(argc, argv, &run); }

// The strings are copied into raw, which owns them for the whole call; args is only a view of it,
// so raw must not change while the command runs.
int main_entry(int argc, char** argv, CommandRunner command) {
    std::vector<std::string> raw(argv, argv + argc);
    std::span<const std::string> args(raw);
    // With argc 0 there is no program name to drop, and subspan(1) on an empty span would be
    // undefined.
    if (!args.empty()) args = args.subspan(1);
    Status result;
    // Only std::bad_alloc is turned into an error here; other exceptions pass through to the
    // caller.
    try {
        result = command(args);
    } catch (const std::bad_alloc&) {
        // What was held is released by the unwinding, so the report can be made.
        result = fail(VornError::make(ErrorKind::io, "out of memory"));
    }
    int status = 0;
    if (!result) {
        // What the command printed goes out before the report, so the two keep their order when
        // both streams lead to the same place.
        std::fflush(stdout);
        report_error(result.error(), wants_json(raw));
        status = exit_status(result.error().kind);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

}  // namespace vorn::cli
