// `vorn policy evaluate` as a harness runs it: the median time per call,
// process start included, of a Bash call against a 20-rule policy; then
// hostile inputs of up to 8 MiB, each of which must be answered (denied or
// allowed) within a second, and costly expansions, each answered or refused
// within a second and with bounded memory; and work that a bound stops,
// each within the time of 30 calls made beside it and under 128 MiB.
//
// Every call runs on the processor this bench starts on: the processors of a
// shared virtual machine differ in speed by more than half from one moment
// to the next, which a ratio of two times taken on different ones measures
// instead of vorn.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sched.h>

#include "bench/policy_sample.h"
#include "bench/spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kEightMiB = 8u << 20;

}  // namespace

int main(int argc, char** argv) {
    if (const int cpu = ::sched_getcpu(); cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        (void)::sched_setaffinity(0, sizeof one, &one);
    }
    const std::string vorn = fs::absolute(bench::vorn_path(argc, argv)).string();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    char pattern[] = "/tmp/vorn-policy-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path project = pattern;
    fs::create_directories(project / ".claude/policies/bench");
    std::ofstream(project / ".claude/policies/bench/policy.toml") << bench::twenty_rules();

    auto write_input = [&](const std::string& name, const std::string& text) {
        const fs::path path = project / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    auto bash = [](const std::string& command) {
        return nlohmann::json{
            {"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}}
            .dump();
    };
    const std::vector<std::string> cmd = {vorn, "policy", "evaluate", "--harness", "claude", "--policy", "bench"};

    const fs::path call = write_input("call.json", bash("git status && npm test 2>&1 | tee build/log.txt"));
    for (int i = 0; i < 10; ++i) bench::run_once(cmd, project, {}, call);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const double t = bench::run_once(cmd, project, {}, call);
        if (t < 0) {
            std::fprintf(stderr, "policy_evaluate_bench: %s did not answer\n", vorn.c_str());
            return 1;
        }
        times.push_back(t);
    }
    const bench::Stats s = bench::stats(times);
    std::printf("policy evaluate, Bash call, 20 rules (%d runs): median %.0f us, mean %.0f us, p95 %.0f us\n", rounds,
                s.median, s.mean, s.p95);

    // Expansions that must be refused before they are built or read whole:
    // braces that multiply to 2^30 words, and a file name pattern over a
    // folder of 100,000 files. Each answers within a second, its memory
    // bounded. Measured first, while this process is small: its memory
    // counts in a spawned child's peak until the child starts.
    constexpr long kPeakLimitKib = 64 * 1024;
    std::string product = "ls ";
    for (int i = 0; i < 30; ++i) product += "{a,b}";
    const fs::path huge = project / "huge";
    fs::create_directories(huge);
    for (int i = 0; i < 100000; ++i) std::ofstream(huge / std::to_string(i));
    // Literal parts after a pattern, over a folder of 5,000 files; a
    // bracket opened 40,000 times; xargs -I replacing 100 KB 10,000 times;
    // a 10,000-deep chain of folder changes; "**" over the 100,000 files
    // with links back up; 200 variables of 10 MB each set by `printf -v`;
    // the longest suffix "*b" taken off 100 KB that holds no "b", and the
    // shortest prefix "*ab" of 50 KB that ends in "ab", 500 times; every "a"
    // of 20 KB replaced by 20 KB.
    const fs::path five = project / "five";
    fs::create_directories(five);
    for (int i = 0; i < 5000; ++i) std::ofstream(five / std::to_string(i));
    fs::create_directories(project / "one");
    std::ofstream(project / "one/x");
    fs::create_directories(project / "a");
    fs::create_directory_symlink("..", huge / "up");
    fs::create_directory_symlink(".", huge / "here");
    std::string literal_parts = "cat .env; cat */";
    for (int i = 0; i < 20000; ++i) literal_parts += "d/";
    literal_parts += "x*";
    std::string literal_parts_wide = "cat five/*/";
    for (int i = 0; i < 3000; ++i) literal_parts_wide += "d/";
    literal_parts_wide += "x*";
    std::string brackets_once = "cat one/";
    for (int i = 0; i < 40000; ++i) brackets_once += "[:";
    std::string replaced = "echo " + std::string(100000, 'a') + " | xargs -I{} true";
    for (int i = 0; i < 10000; ++i) replaced += " {}";
    std::string cd_chain;
    for (int i = 0; i < 10000; ++i) cd_chain += "cd a; cd ..; ";
    cd_chain += "cat .env";
    std::string printf_values;
    for (int i = 0; i < 200; ++i) printf_values += "printf -v a" + std::to_string(i) + " '%9999999s' x; ";
    const std::string suffix = "x=" + std::string(100000, 'a') + "; echo ${x%%*b}";
    std::string prefixes = "x=" + std::string(50000, 'a') + "b; echo";
    for (int i = 0; i < 500; ++i) prefixes += " ${x#*ab}";
    const std::string replace_all = "x=" + std::string(20000, 'a') + "; echo ${x//a/" + std::string(20000, 'b') + "}";
    const std::vector<std::pair<std::string, std::string>> expansions = {
        {"30-fold braces", bash(product)},        {"glob of 100,000", bash("cat huge/*.env")},
        {"literal parts", bash(literal_parts)},   {"literal x 5,000", bash(literal_parts_wide)},
        {"[: x 40,000", bash(brackets_once)},     {"xargs -I 100 KB", bash(replaced)},
        {"cd a; cd .. x1e4", bash(cd_chain)},     {"globstar 100,000", bash("shopt -s globstar; cat **/.e*")},
        {"printf -v x 200", bash(printf_values)}, {"${x%%*b} 100 KB", bash(suffix)},
        {"${x#*ab} x500", bash(prefixes)},        {"${x//a/} 40 KB", bash(replace_all)},
    };
    // The slowest time and largest peak of three calls on `input`; none when
    // a call did not answer.
    auto worst_of_3 = [&](const fs::path& input) -> std::optional<bench::Measured> {
        bench::Measured worst{0, 0};
        for (int i = 0; i < 3; ++i) {
            const bench::Measured m = bench::run_measured(cmd, project, input);
            if (m.us < 0) return std::nullopt;
            worst.us = std::max(worst.us, m.us);
            worst.peak_kib = std::max(worst.peak_kib, m.peak_kib);
        }
        return worst;
    };
    bool heavy = false;
    bool expansion_slow = false;
    for (const auto& [name, text] : expansions) {
        const std::optional<bench::Measured> measured = worst_of_3(write_input("expansion.json", text));
        if (!measured) {
            std::fprintf(stderr, "policy_evaluate_bench: no answer for %s\n", name.c_str());
            return 1;
        }
        const bench::Measured worst = *measured;
        std::printf("expansion %-16s worst of 3: %8.1f ms, peak %ld KiB\n", name.c_str(), worst.us / 1000,
                    worst.peak_kib);
        expansion_slow = expansion_slow || worst.us >= 1e6;
        heavy = heavy || worst.peak_kib >= kPeakLimitKib;
    }

    // Work that a bound must stop as it is made, not once it is done: a
    // value split at IFS into a word per character pair (1 MB and 5 MB), a
    // 20,000-deep alias chain, "${X:-${X:-...}}" 5,000 deep, aliases that
    // fan out 8 ways over 8 levels, and 200,000 assignments. Each is
    // answered or refused within the time of 30 of the calls above and under
    // 128 MiB; each of its three runs is set against the median of five
    // calls made right before it, so that the machine's pace at that moment
    // counts on both sides. Each text is made only while its row runs, so
    // that this process stays small.
    constexpr long kBoundPeakKib = 128 * 1024;
    constexpr double kBoundCalls = 30;
    const fs::path bounded_input = project / "bounded.json";
    // The worst of three runs of the bounded input, each as a number of the
    // calls made right before it; none when a run did not answer.
    struct Bounded {
        double us = 0;
        double calls = 0;
        long peak_kib = 0;
    };
    auto worst_in_calls = [&]() -> std::optional<Bounded> {
        Bounded worst;
        for (int i = 0; i < 3; ++i) {
            std::vector<double> beside;
            for (int k = 0; k < 5; ++k) beside.push_back(bench::run_once(cmd, project, {}, call));
            if (std::ranges::any_of(beside, [](double t) { return t < 0; })) return std::nullopt;
            const bench::Measured m = bench::run_measured(cmd, project, bounded_input);
            if (m.us < 0) return std::nullopt;
            const double calls = m.us / bench::stats(beside).median;
            if (calls > worst.calls) worst = {m.us, calls, worst.peak_kib};
            worst.peak_kib = std::max(worst.peak_kib, m.peak_kib);
        }
        return worst;
    };
    auto split_at_ifs = [](std::size_t pairs) {
        std::string text = "IFS=a; v=";
        text.reserve(pairs * 2 + 32);
        for (std::size_t i = 0; i < pairs; ++i) text += "ba";
        return text + "; $v; git push";
    };
    auto alias_chain = [] {
        std::string text = "shopt -s expand_aliases\nalias a0='git push'\n";
        for (int i = 1; i <= 20000; ++i) text += "alias a" + std::to_string(i) + "=a" + std::to_string(i - 1) + "\n";
        return text + "a20000\n";
    };
    auto nested_defaults = [] {
        std::string text = "cat ";
        for (int i = 0; i < 5000; ++i) text += "${X:-";
        text += ".env";
        return text + std::string(5000, '}');
    };
    auto alias_fan_out = [] {
        std::string text = "shopt -s expand_aliases\nalias a0='git push'\n";
        for (int level = 1; level <= 8; ++level) {
            const std::string below = "a" + std::to_string(level - 1);
            text += "alias a" + std::to_string(level) + "='" + below;
            for (int k = 1; k < 8; ++k) text += "; " + below;
            text += "'\n";
        }
        return text + "a8\n";
    };
    auto assignments = [] {
        std::string text;
        for (int i = 0; i < 200000; ++i) text += "a" + std::to_string(i) + "=" + std::to_string(i) + "; ";
        return text + "git push";
    };
    // A variable of 16 values read in each of 8 substitutions of one
    // command, and in each of a chain of assigned substitutions.
    auto substituted_values = [] {
        std::string text;
        for (int i = 0; i < 16; ++i) text += "a=v" + std::to_string(i) + "; ";
        for (int i = 0; i < 200; ++i) text += "a=$(echo $a $a); ";
        text += "echo";
        for (int i = 0; i < 8; ++i) text += " $(echo $a)";
        return text + "; git push";
    };
    // A CI check script that runs six steps through one function and
    // keeps their results: its cost does not grow with the product of its
    // steps.
    auto six_steps = [] {
        return std::string(R"(#!/usr/bin/env bash
set -u
declare -A result
status=0
step() {
  local s=$1 cmd
  case $s in
    lint) cmd="npm run lint" ;;
    typecheck) cmd="npx tsc --noEmit" ;;
    unit) cmd="npm test" ;;
    build) cmd="npm run build" ;;
    e2e) cmd="npx playwright test" ;;
    docs) cmd="npm run docs" ;;
  esac
  echo "--- $s: $cmd"
  if $cmd > "logs/$s.log" 2>&1; then
    result[$s]=ok
  else
    result[$s]=FAIL
    status=1
  fi
}
mkdir -p logs
for s in lint typecheck unit build e2e docs; do step "$s"; done
for s in lint typecheck unit build e2e docs; do printf '%-10s %s\n' "$s" "${result[$s]}"; done
exit $status
)");
    };
    // A CI check script whose function takes each step's command as its
    // arguments, seven calls, and a function that runs its arguments named
    // as a word of them: the body is read once for each call.
    auto steps_as_arguments = [] {
        return std::string(R"(#!/usr/bin/env bash
# Run the project's checks and print a summary.
set -euo pipefail

mkdir -p logs
declare -A result

step() {
  local name=$1
  shift
  local log="logs/$name.log"
  echo "==> $name: $*"
  if "$@" > "$log" 2>&1; then
    result[$name]=ok
  else
    result[$name]=fail
    tail -n 20 "$log" >&2
  fi
}

step lint npm run lint
step unit npm test
step types npx tsc --noEmit
step build make -j4
step fmt cargo fmt --check
step clippy cargo clippy -- -D warnings
step py python3 -m pytest -q tests

failed=0
for name in "${!result[@]}"; do
  printf '%-8s %s\n' "$name" "${result[$name]}"
  if [[ ${result[$name]} != ok ]]; then
    failed=$((failed + 1))
  fi
done

case $failed in
  0) echo "all checks passed" ;;
  *) echo "$failed check(s) failed"; exit 1 ;;
esac
)");
    };
    auto run_function = [] {
        return std::string(R"(run() { local n=$1; shift; "$@" > "logs/$n.log"; }; run a npm run lint; run b true)");
    };
    // A loop that hands a value along a chain of variables, one a pass:
    // each name gains one more value a pass until it holds more than a
    // loop keeps apart, and its values are joined (20 and 200 names).
    auto loop_chain = [](int names) {
        std::string text = "eval v=push; n=0; while [ $n -lt " + std::to_string(names + 1) + " ]; do git \"$a1\";";
        for (int k = 1; k < names; ++k) text += " a" + std::to_string(k) + "=$a" + std::to_string(k + 1) + ";";
        return text + " a" + std::to_string(names) + "=$v; n=$((n+1)); done";
    };
    const std::vector<std::pair<std::string, std::function<std::string()>>> bounded = {
        {"IFS split 1 MB", [&] { return split_at_ifs(500000); }},
        {"IFS split 5 MB", [&] { return split_at_ifs(2500000); }},
        {"alias chain 2e4", alias_chain},
        {"${X:-} x5,000", nested_defaults},
        {"alias fan-out 8^8", alias_fan_out},
        {"assignments 2e5", assignments},
        {"substituted values", substituted_values},
        {"CI script, six steps", six_steps},
        {"CI steps as arguments", steps_as_arguments},
        {"run function", run_function},
        {"loop chain of 20", [&] { return loop_chain(20); }},
        {"loop chain of 200", [&] { return loop_chain(200); }},
    };
    bool bound_slow = false;
    for (const auto& [name, make] : bounded) {
        write_input("bounded.json", bash(make()));
        const std::optional<Bounded> measured = worst_in_calls();
        if (!measured) {
            std::fprintf(stderr, "policy_evaluate_bench: no answer for %s\n", name.c_str());
            return 1;
        }
        const Bounded worst = *measured;
        std::printf("bounded %-18s worst of 3: %8.1f ms (%4.1f calls), peak %ld KiB\n", name.c_str(), worst.us / 1000,
                    worst.calls, worst.peak_kib);
        bound_slow = bound_slow || worst.calls >= kBoundCalls;
        bound_slow = bound_slow || worst.peak_kib >= kBoundPeakKib;
    }

    // Hostile inputs, each close to the 8 MiB that is read.
    std::string sudo_chain;
    while (sudo_chain.size() < kEightMiB - 200) sudo_chain += "sudo ";
    std::string brackets(kEightMiB, '[');
    std::string deep_path = project.string();
    while (deep_path.size() < kEightMiB - 200) deep_path += "/a";
    std::string nested;
    while (nested.size() < kEightMiB / 2 - 200) nested += "$(";
    std::string words = "cat";
    while (words.size() < kEightMiB - 200) words += " a";
    std::string doubling = "x";
    for (int i = 0; i < 8; ++i) doubling = "eval \"$(" + doubling + ")\"";
    doubling.insert(0, std::string(kEightMiB / 4, ' '));
    std::string heredoc = "cat <<EOF\n";
    while (heredoc.size() < kEightMiB - 200) heredoc += "rm -rf / $(x) `y`\n";
    std::string arithmetic = "echo";
    while (arithmetic.size() < kEightMiB - 200) arithmetic += " $(( $(x) ))";
    const std::string backquotes(kEightMiB - 200, '`');
    std::string arithmetic_nesting;
    while (arithmetic_nesting.size() < kEightMiB - 200) arithmetic_nesting += "$((";
    std::string parens(kEightMiB - 200, '(');
    std::string old_arithmetic;
    while (old_arithmetic.size() < kEightMiB - 200) old_arithmetic += "$[";
    std::string subscripts = "echo";
    while (subscripts.size() < kEightMiB - 200) subscripts += " ${a['$(x)']}${b[";
    std::string let_words = "let";
    while (let_words.size() < kEightMiB - 200) let_words += " 'a[$(x)]'";
    std::string ansi_c = "echo $'";
    while (ansi_c.size() < kEightMiB - 200) ansi_c += "\\x{67\\u0067\\c\\";
    std::string find_chain;
    for (int i = 0; i < 1000; ++i) find_chain += "find . -exec ";
    find_chain += "git push";
    for (int i = 0; i < 1000; ++i) find_chain += " \\;";
    // Values of bracket patterns, each split at a separator inside its
    // brackets: every split looks for the values kept so far.
    std::string split_patterns = "IFS=:\n";
    for (int i = 0; split_patterns.size() < kEightMiB / 2; ++i) {
        split_patterns += "a" + std::to_string(i) + "=(x[a:b]" + std::to_string(i) + "*)\n";
    }
    for (int i = 0; split_patterns.size() < kEightMiB - 200; ++i) {
        split_patterns += "echo ${a" + std::to_string(i) + "[0]}x[a:b]1*\n";
    }
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"sudo chain", bash(sudo_chain + "ls")},
        {"[ nesting", brackets},
        {"deep read path", nlohmann::json{{"tool_name", "Read"}, {"tool_input", {{"file_path", deep_path}}}}.dump()},
        {"deep bash path", bash("cat " + deep_path.substr(0, kEightMiB - 400))},
        {"$( nesting", bash(nested)},
        {"a million words", bash(words)},
        {"doubling eval", bash(doubling)},
        {"here-document", bash(heredoc)},
        {"$(( $(x) ))", bash(arithmetic)},
        {"backquotes", bash("echo " + backquotes)},
        {"`` in <<EOF", bash("cat <<EOF\n" + backquotes)},
        {"`` in <<'EOF'", bash("cat <<'EOF'\n" + backquotes)},
        {"find -exec x1000", bash(find_chain)},
        {"$(( nesting", bash(arithmetic_nesting)},
        {"( nesting", bash(parens)},
        {"$[ nesting", bash(old_arithmetic)},
        {"${a[ subscripts", bash(subscripts)},
        {"let subscripts", bash(let_words)},
        {"$' escapes", bash(ansi_c)},
        {"patterns split", bash(split_patterns)},
    };
    bool slow = expansion_slow;
    for (const auto& [name, text] : hostile) {
        const fs::path input = write_input("hostile.json", text.substr(0, kEightMiB));
        double worst = 0;
        for (int i = 0; i < 3; ++i) {
            const double t = bench::run_once(cmd, project, {}, input);
            if (t < 0) {
                std::fprintf(stderr, "policy_evaluate_bench: no answer for %s\n", name.c_str());
                return 1;
            }
            worst = std::max(worst, t);
        }
        std::printf("hostile %-16s %7.1f MiB  worst of 3: %8.1f ms\n", name.c_str(),
                    static_cast<double>(std::min(text.size(), kEightMiB)) / (1 << 20), worst / 1000);
        slow = slow || worst >= 1e6;
    }

    fs::remove_all(project);
    if (slow) std::printf("policy_evaluate_bench: a hostile input took a second or more\n");
    if (bound_slow) {
        std::printf("policy_evaluate_bench: a bounded input took as long as 30 calls, or peaked at %ld KiB, or more\n",
                    kBoundPeakKib);
    }
    if (heavy) std::printf("policy_evaluate_bench: an expansion peaked at %ld KiB or more\n", kPeakLimitKib);
    return slow || bound_slow || heavy ? 1 : 0;
}
