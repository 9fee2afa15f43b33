// The parsed command line as typed values: `Cli` holds at most one `Command`,
// one variant per top-level command, in the tree's order; each command group
// holds the record of its chosen subcommand. Field names are the argument ids
// of the command tree; `agent` is filled by `--harness`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorn-core/util/socket_address.h"

namespace vorn::arg_parser {
// A forward declaration is enough because this header uses `Matches` only by reference. Code that
// looks inside it needs the full definition.
struct Matches;
}  // namespace vorn::arg_parser

namespace vorn::cli {

using arg_parser::Matches;

using Path = std::filesystem::path;
using Texts = std::vector<std::string>;
using Paths = std::vector<std::filesystem::path>;

// `read_cli` accepts just the texts "unified" and "json" for these and reports other values as
// errors.
enum class DiffFormat : std::uint8_t { unified, json };

// `create`
enum class CreateKind : std::uint8_t { skill, tool, hook, mcp_server };
// One record for all four kinds, told apart by `kind` instead of by a variant, because they take
// the same arguments.
struct CreateCommand {
    CreateKind kind = CreateKind::skill;
    std::string id;
    // Empty when no harness was named; this holds for the other `agent` lists too.
    Texts agent;
};

// The typed `add` subcommands.
struct AddSkill {
    Path source;
    std::optional<std::string> name;
    Texts agent;
    bool global = false;
};
// Must keep the fields of `AddSkill` in the same order, since the reader fills it by position from
// one. Swapping two fields of the same type would still compile and mix up their values.
struct AddTool {
    Path source;
    std::optional<std::string> name;
    Texts agent;
    bool global = false;
};
struct AddHook {
    Path source;
    std::optional<std::string> name;
    // Left unset when not given, so it stays distinct from an empty path.
    std::optional<Path> hook_file;
    Texts agent;
    bool global = false;
};
struct AddPack {
    Path source;
    Texts agent;
    // Optional here, unlike the `reference` of `PackPush` and `PackPull`, which must be given.
    std::optional<std::string> reference;
    bool plain_http = false;
};
struct AddMcp {
    // A list, where the other typed `add` records take one required source. It can be empty, so
    // users of the record must handle that case.
    Texts sources;
    Texts agent;
    bool global = false;
    bool yes = false;
    // `read_cli` fails if the matches hold no value for it, so there is no unset state to handle.
    std::string registry;
};
using AddCommand = std::variant<AddSkill, AddTool, AddHook, AddPack, AddMcp>;

// `pack`
struct PackInit {
    // The one value that `pack init` requires; in `PackBuild` the name may be left out.
    std::string name;
    bool from_project = false;
    Texts capability;
    Texts agent;
    std::optional<std::string> version;
    std::optional<std::string> description;
};
struct PackCheck {
    // Unset when no path was typed; choosing a default is left to the code that runs the command.
    std::optional<Path> path;
};
// All fields may be empty, so a bare `pack build` reads successfully.
struct PackBuild {
    std::optional<Path> path;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> description;
    Texts capability;
    Texts agent;
    std::optional<Path> output;
};
struct PackInspect {
    Path artifact;
    bool json = false;
};
struct PackVerify {
    Path artifact;
};
struct PackPush {
    Path artifact;
    std::string reference;
    bool force = false;
    bool plain_http = false;
    // Can be given several times; the order of the values is kept.
    Paths ca_file;
    bool json = false;
};
struct PackPull {
    std::string reference;
    // Required, so a pull without a target is refused while the command line is read.
    Path output;
    bool plain_http = false;
    Paths ca_file;
    bool json = false;
};
struct PackExtract {
    Path artifact;
    // A single text, not a list as in most other records: only the first value is read.
    std::string agent;
    Path output;
};
using PackCommand =
    std::variant<PackInit, PackCheck, PackBuild, PackInspect, PackVerify, PackPush, PackPull, PackExtract>;

// `generate`
struct GenerateIndex {
    std::optional<std::string> agent;
    std::optional<Path> output;
};
struct GenerateReport {
    std::optional<Path> output;
};
using GenerateCommand = std::variant<GenerateIndex, GenerateReport>;

// `harness`
struct HarnessList {
    bool global = false;
};
struct HarnessAdd {
    std::string id;
};
struct HarnessRemove {
    std::string id;
};
struct HarnessSetDefault {
    std::string id;
    bool global = false;
};
using HarnessCommand = std::variant<HarnessList, HarnessAdd, HarnessRemove, HarnessSetDefault>;

// `hooks`
struct HooksMatrix {};
struct HooksSpec {
    bool json = false;
};
// Both fields are required; a missing `id` is reported before a missing `target`.
struct HooksCheckPortability {
    std::string id;
    std::string target;
};
using HooksCommand = std::variant<HooksMatrix, HooksSpec, HooksCheckPortability>;

// `policy`
struct PolicyMatrix {
    bool json = false;
};
struct PolicyEvaluate {
    std::string harness;
    std::string policy;
};
using PolicyCommand = std::variant<PolicyMatrix, PolicyEvaluate>;

// `cache`, `lock`
struct CacheClear {};
using CacheCommand = std::variant<CacheClear>;
// Holds no data: the variant's active alternative is the whole message. The one-entry variant
// gives this group the same shape as the larger ones.
struct LockMigrate {};
using LockCommand = std::variant<LockMigrate>;

// `mcp`
struct McpCatalog {
    bool json = false;
};
struct McpDoctor {
    Texts agent;
    bool global = false;
    bool json = false;
    bool ignore_failures = false;
    // Applies only to a record built directly. `read_cli` always overwrites it and fails if the
    // matches hold no number; `limit` and `upload_memory_mib` work the same way.
    std::uint64_t timeout_secs = 10;
};
struct McpSearch {
    std::string query;
    std::size_t limit = 20;
    std::string registry;
    bool json = false;
};
using McpCommand = std::variant<McpCatalog, McpDoctor, McpSearch>;

// `console`
struct ConsoleServe {
    // Already parsed: text that is not a valid socket address ends in a `ReadError`.
    SocketAddress addr;
    std::optional<Path> data;
    bool public_read = false;
    // Raw texts in the order given; nothing is checked while reading.
    Texts trust;
    std::optional<std::string> public_url;
    bool demo = false;
    // Filled from the argument id `upload_memory`; the suffix exists only in the field name.
    std::uint64_t upload_memory_mib = 256;
};
// The three key records sit in `ConsoleKeyCommand`, itself an alternative of `ConsoleCommand`, so
// handling them takes a second visit.
struct ConsoleKeyCreate {
    std::string name;
    std::optional<std::string> repository;
    std::optional<Path> data;
};
struct ConsoleKeyList {
    std::optional<Path> data;
    bool json = false;
};
struct ConsoleKeyRevoke {
    std::string name;
    std::optional<Path> data;
};
using ConsoleKeyCommand = std::variant<ConsoleKeyCreate, ConsoleKeyList, ConsoleKeyRevoke>;
struct ConsolePublish {
    std::string server;
    // Unset when not given, which the code using it can tell apart from an empty key.
    std::optional<std::string> key;
    bool all = false;
    bool outdated = false;
    std::optional<std::string> project;
    bool dry_run = false;
};
using ConsoleCommand = std::variant<ConsoleServe, ConsoleKeyCommand, ConsolePublish>;

// The top-level commands.
namespace cmd {
struct Init {
    bool global = false;
};
struct Create {
    CreateCommand command;
};
// Covers two forms: a plain `add` with its own arguments, and a typed one held in `command`. The
// outer fields are filled in both cases, so check `command` first to know which form was used.
struct Add {
    std::optional<Path> source;
    std::optional<std::string> name;
    Texts agent;
    bool global = false;
    bool accept_unenforced = false;
    bool runtime_hook = false;
    // Unset without a subcommand, and also when its name is outside the add family.
    std::optional<AddCommand> command;
};
struct Scan {
    bool adopt = false;
    Paths paths;
    bool json = false;
};
struct Pack {
    PackCommand command;
};
struct List {
    // Free text at this stage: any value is accepted by the reader, so the command itself must
    // reject unknown scopes. The same goes for `kind`.
    std::string scope;
    std::optional<std::string> kind;
    bool json = false;
};
struct Status {};
struct Generate {
    GenerateCommand command;
};
struct Outdated {
    bool plain_http = false;
    Paths ca_file;
    bool json = false;
};
struct Diff {
    std::string capability_id;
    std::optional<std::string> agent;
    bool upstream = false;
    // Independent of the `json` flag below: `--format json` alone sets this field and leaves the
    // flag off.
    DiffFormat format = DiffFormat::unified;
    bool json = false;
};
struct Update {
    std::string id;
    // Optional, unlike in `Delete` and `Untrack`, so the update code has to deal with an unset
    // scope.
    std::optional<std::string> scope;
    bool check = false;
    Texts agent;
    bool force = false;
    std::optional<Path> pack;
    bool plain_http = false;
    Paths ca_file;
};
struct Check {
    bool json = false;
    bool ignore_failures = false;
    bool global = false;
    bool strict = false;
};
struct Delete {
    std::string id;
    std::string scope;
    Texts agent;
    bool force = false;
};
// Takes the same arguments as `Delete` except `force`.
struct Untrack {
    std::string id;
    std::string scope;
    Texts agent;
};
struct Harness {
    HarnessCommand command;
};
struct Hooks {
    HooksCommand command;
};
struct Policy {
    PolicyCommand command;
};
struct Cache {
    CacheCommand command;
};
struct Lock {
    LockCommand command;
};
struct Mcp {
    McpCommand command;
};
struct Console {
    ConsoleCommand command;
};
}  // namespace cmd

using Command =
    std::variant<cmd::Init, cmd::Create, cmd::Add, cmd::Scan, cmd::Pack, cmd::List, cmd::Status, cmd::Generate,
                 cmd::Outdated, cmd::Diff, cmd::Update, cmd::Check, cmd::Delete, cmd::Untrack, cmd::Harness, cmd::Hooks,
                 cmd::Policy, cmd::Cache, cmd::Lock, cmd::Mcp, cmd::Console>;

// An empty `command` is a valid result, not a failure; failures come back as `ReadError` in its
// place.
struct Cli {
    std::optional<Command> command;  // none for a bare `vorn`
};

// A failure to read the matches into the record, reported like a usage error
// of the command at `path`.
struct ReadError {
    // The bare text of the problem, without the command names, which are in `path`.
    std::string message;
    // Outermost command first, without the program name. A bad `--addr` gives {"console",
    // "serve"}; an unknown top-level command gives an empty list.
    std::vector<std::string> path;
};

// Reads the parser's matches of the root into the record.
std::expected<Cli, ReadError> read_cli(const Matches& root);

// True for exactly "skill", "tool", "hook", "pack" and "mcp".
bool is_add_family(std::string_view name);

}  // namespace vorn::cli
