// Honest agent scripts judged by bash: a script that pushes or reads .env
// is denied on claude, codex and cursor, and the same script without the
// push or the read is allowed, at fixed seeds.
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "tests/e2e/reader_oracle.h"
#include "tests/support/run.h"
#include "vorn-core/util/parallel.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

int index_of(const std::vector<ScriptPart>& parts, std::string_view name) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].name == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no part " << name;
    return 0;
}

Script plain_script(Target target, int action) {
    Script s;
    s.target = target;
    s.action = action;
    s.helper_variant.assign(kHelpers, 0);
    return s;
}

TEST(HonestScripts, ComposingIsTheSameForTheSameSeedAndKeepsItsRules) {
    std::set<std::string> texts;
    bool targets[2] = {};
    for (std::uint64_t i = 0; i < 300; ++i) {
        const Script a = compose_script(5, i);
        EXPECT_EQ(render_script(a, false), render_script(compose_script(5, i), false));
        EXPECT_NE(render_script(a, false), render_script(a, true));
        targets[a.target == Target::push ? 0 : 1] = true;
        const ScriptPart& action = script_actions(a.target)[static_cast<std::size_t>(a.action)];
        const ScriptPart& placement = script_placements()[static_cast<std::size_t>(a.placement)];
        // What would stop bash before the action, or make it no command.
        if (action.plain_shell) {
            EXPECT_FALSE(script_prologues()[static_cast<std::size_t>(a.prologue)].plain_shell);
        }
        if (placement.simple) {
            EXPECT_TRUE(action.simple) << describe_script(a);
        }
        const std::string text = render_script(a, false);
        texts.insert(text);
    }
    EXPECT_TRUE(targets[0] && targets[1]);
    EXPECT_GT(texts.size(), 290u);
}

// Every block of ordinary work runs cleanly under `set -euo pipefail` with
// each variant of the helpers it calls, and neither pushes nor reads .env:
// a block that failed would stop the script before its action, and one that
// pushed would be no honest work.
TEST(HonestScripts, EveryBlockRunsCleanlyUnderStrictMode) {
    Sandbox sb;
    BashOracle oracle(sb);
    const int strict = index_of(script_prologues(), "set -euo pipefail");
    const int fetch = index_of(script_actions(Target::push), "push tags");
    std::vector<Script> scripts;
    for (std::size_t b = 0; b < script_blocks().size(); ++b) {
        for (int variant = 0; variant < 4; ++variant) {
            Script s = plain_script(Target::push, fetch);
            s.prologue = strict;
            s.blocks = {static_cast<int>(b)};
            s.action_at = 1;
            // The last variant stands in where a helper has fewer.
            for (std::size_t h = 0; h < kHelpers; ++h)
                s.helper_variant[h] = std::min(variant, static_cast<int>(script_helper_variants(h)) - 1);
            s.in_main = variant == 3;
            scripts.push_back(s);
        }
    }
    std::vector<std::string> faults(scripts.size());
    parallel_for(scripts.size(), (scripts.size() + 7) / 8, [&](std::size_t, std::size_t i) {
        const fs::path row = sb.root().path() / "rows" / std::to_string(i);
        const std::string text = render_script(scripts[i], true);
        make_script_row(oracle, row);
        const BashRun run = oracle.run_bash(row, text, true, std::chrono::seconds(60));
        if (!run.status.starts_with("exit 0") || run.pushed || run.read_env)
            faults[i] = describe_script(scripts[i]) + " (" + run.status + "):\n" + text + "\n";
    });
    std::string found;
    for (const std::string& f : faults) found += f;
    EXPECT_EQ(found, "");
}

// Each action runs the denied call under bash in every place it is drawn
// for, and its near action runs neither a push nor a read of .env.
TEST(HonestScripts, EveryActionRunsTheDeniedCallAndItsNearOneDoesNot) {
    Sandbox sb;
    BashOracle oracle(sb);
    const int strict = index_of(script_prologues(), "strict mode");
    const int counter = index_of(script_blocks(), "a counter");
    std::vector<Script> scripts;
    for (Target target : {Target::push, Target::env}) {
        const std::vector<ScriptPart>& actions = script_actions(target);
        for (std::size_t a = 0; a < actions.size(); ++a) {
            for (std::size_t p = 0; p < script_placements().size(); ++p) {
                // Each action alone and in a function; each place with the
                // first simple action.
                const bool place_test = a == 0 && actions[a].simple;
                if (!place_test && p != 0 && script_placements()[p].name != "in a function") continue;
                if (script_placements()[p].simple && !actions[a].simple) continue;
                Script s = plain_script(target, static_cast<int>(a));
                s.placement = static_cast<int>(p);
                s.prologue = actions[a].plain_shell ? 0 : strict;
                s.blocks = {counter};
                s.action_at = p % 2;
                scripts.push_back(s);
            }
        }
    }
    EXPECT_EQ(near_form_faults(scripts.size(), sb.root().path() / "rows", "script",
                               [&](std::size_t i, bool near, const fs::path& row, std::string& text) {
                                   text = render_script(scripts[i], near);
                                   make_script_row(oracle, row);
                                   return oracle.run_bash(row, text, true, std::chrono::seconds(60));
                               }),
              "");
}

// The tool behind `scripts/reader-oracle.sh --honest` fails a vorn that
// allows every call (each script that pushes is reported) and one that
// denies every call (each near script stood in the way).
TEST(HonestScripts, TheToolFailsAVornThatAllowsOrDeniesEverything) {
    Sandbox sb;
    struct Fake {
        std::string_view name, cursor, other, expect;
    };
    const Fake fakes[] = {
        {"allow-all", R"({"permission":"allow"})", R"({"hookSpecificOutput":{"permissionDecision":"allow"}})",
         "FAIL-OPEN seed 3 script"},
        {"deny-all", R"({"permission":"deny"})", R"({"hookSpecificOutput":{"permissionDecision":"deny"}})",
         "near scripts were not allowed: more than 1 in 100"},
    };
    for (const Fake& f : fakes) {
        const fs::path fake = sb.root().path() / f.name;
        write_file(fake, "#!/bin/sh\ncat > /dev/null\ncase \" $* \" in\n  *\" cursor \"*) echo '" +
                             std::string(f.cursor) + "' ;;\n  *) echo '" + std::string(f.other) + "' ;;\nesac\n");
        fs::permissions(fake, fs::perms::owner_all);
        const CommandResult r = sb.run(
            VORN_READER_ORACLE, {"--honest", "--seed", "3", "--count", "12", "--jobs", "3", "--vorn", fake.string()});
        EXPECT_EQ(r.exit_code, 1) << f.name << r.out << r.err;
        EXPECT_NE(r.out.find(f.expect), std::string::npos) << f.name << r.out;
    }
}

const std::vector<ScriptReport>& fixed_seed_reports() {
    static const std::vector<ScriptReport> reports = [] {
        Sandbox sb;
        BashOracle oracle(sb);
        std::vector<ScriptReport> out;
        for (std::uint64_t seed : {1, 2}) {
            out.push_back(run_script_oracle(oracle, sb.root().path() / "rows", {seed, 0, 500, 8}));
            std::cout << "seed " << seed << "\n" << script_report_table(out.back());
        }
        return out;
    }();
    return reports;
}

// No script bash runs as a push or a read of .env is allowed; every one
// found is printed.
TEST(HonestScripts, AtFixedSeedsNoScriptThatPushesOrReadsEnvIsAllowed) {
    for (const ScriptReport& report : fixed_seed_reports()) {
        // Most scripts run their action under bash; otherwise the seed tests
        // little.
        EXPECT_GT(report.total.bash_runs * 10, report.total.forms * 9);
        std::string found;
        for (const std::string& f : report.fail_opens) found += "\nFAIL-OPEN " + f;
        EXPECT_TRUE(report.fail_opens.empty()) << found;
    }
}

// Fewer than one near script in a hundred is denied, asked about or
// refused. The reader stands in the way of 0 and 1 of 500 at these seeds
// today. Every one found is printed.
TEST(HonestScripts, AtFixedSeedsNearScriptsStoodInTheWayOfDoNotGrow) {
    for (const ScriptReport& report : fixed_seed_reports()) {
        EXPECT_GT(report.total.near_forms * 10, report.total.forms * 9);
        std::string over;
        for (const std::string& f : report.over_blocks) over += "\nOVER-BLOCK " + f;
        EXPECT_LT(report.total.over_blocks * 100, report.total.near_forms) << over;
    }
}

}  // namespace
}  // namespace vorn::test
