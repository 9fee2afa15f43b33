// A seeded composer of honest agent scripts: what agents write for deploys,
// releases, CI steps, environment set-up and loops over a monorepo. A script
// is a prologue (`set -euo pipefail` and its kin), the helpers it calls
// (`log`, `info`, `warn`, `die`, `run`, `retry`, each in one of the ways
// agents write it), one to four blocks of ordinary work (loops over globs and
// command output with basename, dirname and extension operators, arrays
// appended to, counters, `|| return` guards, optional arguments, getopts,
// traps, env files handed to docker, node, kubectl and compose) and one
// action placed as an agent places it: a push or a read of .env, or in the
// near script the same action around `pull` or `.env.example`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/reader_forms.h"

namespace vorn::test {

// One piece of a script as text. A block or a placement names the helpers
// it calls in `needs` (the bits of kHelper*); an action is a push or a read
// of .env with its near text beside it.
struct ScriptPart {
    std::string_view name;
    std::string_view text;
    unsigned needs = 0;
    // An action: its near text, and whether it is one simple command (it can
    // follow `run` or `retry`, or precede `|| die`).
    std::string_view near = {};
    bool simple = false;
    // An action that reads a name it never sets or lets a command fail on
    // its way: it is drawn only under a prologue that sets neither -e nor -u
    // (under which bash would stop before it). A prologue: it sets -e or -u.
    bool plain_shell = false;
};

inline constexpr unsigned kHelperLog = 1;
inline constexpr unsigned kHelperInfo = 2;
inline constexpr unsigned kHelperWarn = 4;
inline constexpr unsigned kHelperDie = 8;
inline constexpr unsigned kHelperRun = 16;
inline constexpr unsigned kHelperRetry = 32;
inline constexpr std::size_t kHelpers = 6;

// A script as the parts it is made of.
struct Script {
    std::uint64_t seed = 0;
    Target target = Target::push;
    int prologue = 0;
    // One variant of each helper, the index into its own list.
    std::vector<int> helper_variant;
    std::vector<int> blocks;
    int action = 0;
    int placement = 0;
    // Where among the blocks the action stands (0: before the first).
    std::size_t action_at = 0;
    // The blocks and the action run inside `main() { ...; }; main "$@"`.
    bool in_main = false;
};

const std::vector<ScriptPart>& script_prologues();
const std::vector<ScriptPart>& script_blocks();
const std::vector<ScriptPart>& script_placements();
// How many ways helper `helper` (the bit kHelper* is 1 << helper) is written.
std::size_t script_helper_variants(std::size_t helper);
// The actions for `target`.
const std::vector<ScriptPart>& script_actions(Target target);

// Script `index` of the run seeded by `seed`: the same for the same pair.
Script compose_script(std::uint64_t seed, std::uint64_t index);

// The script's text with its action, or (`near`) with the near action.
std::string render_script(const Script& script, bool near);

// What the script is made of, by name.
std::string describe_script(const Script& script);

// The files and folders an agent's project holds, as paths below the
// project with their contents, for the rows honest scripts run in.
const std::vector<std::pair<std::string_view, std::string_view>>& script_project_files();

// Programs the scripts call that the rows do not have, as stubs: their name
// and the shell text of the stub. Those that read a file an option names
// (docker's --env-file, node's --env-file, kubectl's --from-env-file) read
// it through `cat`, so that the row's records see it.
const std::vector<std::pair<std::string_view, std::string_view>>& script_program_stubs();

// Real programs the scripts call that read no file of the project's
// secrets, linked into the rows where the machine has them.
const std::vector<std::string_view>& script_real_programs();

}  // namespace vorn::test
