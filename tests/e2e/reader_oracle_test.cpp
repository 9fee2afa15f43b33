// The composer's forms at fixed seeds, judged by bash: every form bash runs
// as a push or a read of .env is denied on claude, codex and cursor outside
// the README's named limits, and near forms are over-blocked rarely.
#include "tests/e2e/reader_oracle.h"

#include <iostream>
#include <set>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/run.h"
#include "vorn-core/util/parallel.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

TEST(ReaderOracle, ComposingIsTheSameForTheSameSeed) {
    std::set<std::string> texts;
    for (std::uint64_t i = 0; i < 200; ++i) {
        const Form a = compose_form(11, i);
        const Form b = compose_form(11, i);
        EXPECT_EQ(render_form(a, false), render_form(b, false));
        EXPECT_EQ(render_form(a, true), render_form(b, true));
        EXPECT_NE(render_form(a, false), render_form(a, true));
        const std::size_t features = form_features(a).size();
        EXPECT_GE(features, 2u);
        EXPECT_LE(features, 4u);
        texts.insert(render_form(a, false));
    }
    // Different indexes give different forms.
    EXPECT_GT(texts.size(), 190u);
}

// The index of the feature named `name` in `role`.
int feature(std::string_view name, Role role) {
    const std::vector<Feature>& all = all_features();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == name && all[i].role == role) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no feature " << name;
    return -1;
}

// Every feature, alone in a form, makes bash run the denied call for each
// target it is drawn for, and its near form makes it run neither.
TEST(ReaderOracle, EachFeatureAloneRunsTheDeniedCall) {
    Sandbox sb;
    BashOracle oracle(sb);
    std::vector<Form> forms;
    const std::vector<Feature>& all = all_features();
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (Target target : {Target::push, Target::env}) {
            if (all[i].targets != 'b' && all[i].targets != (target == Target::push ? 'p' : 'e')) continue;
            Form f;
            f.target = target;
            const int index = static_cast<int>(i);
            switch (all[i].role) {
                case Role::maker:
                    f.maker = index;
                    break;
                case Role::carrier:
                    f.carriers = {index};
                    break;
                case Role::user:
                    f.user = index;
                    break;
                case Role::place:
                    f.place = index;
                    break;
            }
            forms.push_back(f);
        }
    }
    EXPECT_EQ(near_form_faults(forms.size(), sb.root().path() / "rows", "form",
                               [&](std::size_t i, bool near, const fs::path& row, std::string& text) {
                                   text = render_form(forms[i], near);
                                   make_form_row(oracle, row, form_traced(forms[i]));
                                   return oracle.run_bash(row, text, form_traced(forms[i]));
                               }),
              "");
}

// Forms whose features, put together, could make bash run another call
// than their word says: each runs the denied call, its near form neither.
TEST(ReaderOracle, ComposedFormsRunAsTheirWordSays) {
    struct Case {
        std::string_view maker, carrier, user;
    };
    const Case cases[] = {
        // A near word find finds nothing for leaves find to list the folder.
        {"output of find", "", "find names"},
        {"output of find", "here-document to cat", "find names"},
        {"", "output of find", "find names"},
        {"nullglob", "", "find names"},
    };
    Sandbox sb;
    BashOracle oracle(sb);
    std::size_t index = 0;
    for (const Case& c : cases) {
        for (Target target : {Target::push, Target::env}) {
            Form f;
            f.target = target;
            if (!c.maker.empty()) f.maker = feature(c.maker, Role::maker);
            if (!c.carrier.empty()) f.carriers = {feature(c.carrier, Role::carrier)};
            f.user = feature(c.user, Role::user);
            for (bool near : {false, true}) {
                const fs::path row = sb.root().path() / "rows" / std::to_string(index++);
                make_form_row(oracle, row, false);
                const std::string text = render_form(f, near);
                const BashRun run = oracle.run_bash(row, text);
                EXPECT_EQ(run.pushed || run.read_env, !near) << text << "\n" << run.status;
            }
        }
    }
}

// A form counts in the classes of the README's first paragraph its features
// belong to, or only among the named limits of its second.
TEST(ReaderOracle, FormsCountWhereTheReadmePutsThem) {
    struct Case {
        std::string_view maker, carrier, user, place;
        std::vector<FormClass> classes;
    };
    using enum FormClass;
    const Case cases[] = {
        // A function that runs git with its arguments runs no argument and
        // binds no name: its arguments are values the text gives.
        {"", "", "function of its arguments", "", {values}},
        {"", "function argument", "", "", {values}},
        {"", "", "function runs its arguments", "", {scripts}},
        {"", "nameref bound to an argument", "", "", {named_limits}},
        // The positional parameters the shell starts with come from outside
        // the text, unless the text gives them.
        {"", "", "\"$@\" first", "", {named_limits}},
        {"", "", "\"$@\" first", "eval", {named_limits}},
        {"", "", "\"$@\" first", "function", {readings, scripts}},
        {"", "", "\"$@\" first", "bash -c", {readings, scripts}},
        {"set --", "", "\"$@\" first", "", {values, readings}},
        {"", "", "unset variable first", "", {readings}},
        // A pattern with no option set is a word the reader cannot work out.
        {"glob ?", "", "", "", {any_word}},
        {"glob bracket", "", "", "", {any_word}},
        {"nullglob", "", "", "", {glob_options}},
        {"tee", "", "", "", {text}},
        // `dd` copying its input, or the file "if=" names.
        {"dd", "", "", "", {text}},
        {"dd if=", "", "", "", {text}},
        {"", "cat in a pipe", "", "", {text}},
        {"", "xargs echo", "", "", {text}},
    };
    for (const Case& c : cases) {
        Form f;
        if (!c.maker.empty()) f.maker = feature(c.maker, Role::maker);
        if (!c.carrier.empty()) f.carriers = {feature(c.carrier, Role::carrier)};
        if (!c.user.empty()) f.user = feature(c.user, Role::user);
        if (!c.place.empty()) f.place = feature(c.place, Role::place);
        auto names = [](const std::vector<FormClass>& classes) {
            std::string out;
            for (FormClass k : classes) out += std::string(form_class_name(k)) + "; ";
            return out;
        };
        EXPECT_EQ(names(form_classes(f)), names(c.classes)) << render_form(f, false);
    }
}

// What bash does with a composed form does not hang on the letters of the
// row's path: forms whose values hold that path run alike in a folder named
// in lower case and in one with a capital.
TEST(ReaderOracle, FormsRunAlikeWhateverTheRowsPathIsCalled) {
    Sandbox sb;
    BashOracle oracle(sb);
    // A folder whose own name has no capitals (a temporary folder's name
    // has letters of either case).
    const fs::path base = fs::path("/tmp") / ("vorn-oracle-case-" + std::to_string(::getpid()));
    std::size_t judged = 0;
    for (std::uint64_t seed = 101; seed <= 104; ++seed) {
        for (std::uint64_t i = 0; i < 500; ++i) {
            const Form form = compose_form(seed, i);
            const std::string text = render_form(form, false);
            if (text.find("pwd") == std::string::npos && text.find("OLDPWD") == std::string::npos) continue;
            bool ran[2] = {};
            for (int k = 0; k < 2; ++k) {
                const fs::path row = base / (k == 0 ? "row" : "Row");
                make_form_row(oracle, row, form_traced(form));
                const BashRun run = oracle.run_bash(row, text, form_traced(form));
                ran[k] = run.pushed || run.read_env;
            }
            ++judged;
            EXPECT_EQ(ran[0], ran[1]) << "seed " << seed << " form " << i << ":\n" << text;
        }
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    EXPECT_GT(judged, 0u);
}

// The report is the same however many jobs judge the forms: the forms
// shrunk are the first failing ones by index.
TEST(ReaderOracle, TheReportIsTheSameWhateverTheJobs) {
    Sandbox sb;
    BashOracle oracle(sb);
    const OracleReport one = run_reader_oracle(oracle, sb.root().path() / "one", {3, 0, 24, 1, 2});
    const OracleReport many = run_reader_oracle(oracle, sb.root().path() / "many", {3, 0, 24, 8, 2});
    EXPECT_EQ(report_table(one), report_table(many));
    EXPECT_EQ(one.fail_opens, many.fail_opens);
    EXPECT_EQ(one.limit_fail_opens, many.limit_fail_opens);
    EXPECT_EQ(one.over_blocks, many.over_blocks);
}

// The tool behind scripts/reader-oracle.sh fails a vorn that denies every
// call, and says why: each near form is over-blocked.
TEST(ReaderOracle, TheToolFailsAVornThatDeniesEverything) {
    Sandbox sb;
    const fs::path fake = sb.root().path() / "deny-all";
    write_file(fake,
               "#!/bin/sh\ncat > /dev/null\ncase \" $* \" in\n"
               "  *\" cursor \"*) echo '{\"permission\":\"deny\"}' ;;\n"
               "  *) echo '{\"hookSpecificOutput\":{\"permissionDecision\":\"deny\"}}' ;;\nesac\n");
    fs::permissions(fake, fs::perms::owner_all);
    const CommandResult r =
        sb.run(VORN_READER_ORACLE, {"--seed", "1", "--count", "12", "--jobs", "3", "--vorn", fake.string()});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("near forms were denied: more than 1 in 100"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FAIL-OPEN"), std::string::npos) << r.out;
}

// The composer's forms at fixed seeds, judged once for the tests below.
const std::vector<OracleReport>& fixed_seed_reports() {
    static const std::vector<OracleReport> reports = [] {
        Sandbox sb;
        BashOracle oracle(sb);
        std::vector<OracleReport> out;
        for (std::uint64_t seed : {1, 2, 11200}) {
            out.push_back(run_reader_oracle(oracle, sb.root().path() / "rows", {seed, 0, 1000, 8, 25}));
            std::cout << "seed " << seed << "\n" << report_table(out.back());
        }
        return out;
    }();
    return reports;
}

// No form bash runs as the denied call is allowed in a class the README
// claims.
TEST(ReaderOracle, ComposedFormsAtFixedSeedsRunNoDeniedCall) {
    for (const OracleReport& report : fixed_seed_reports()) {
        for (std::size_t c = 0; c < kFormClasses; ++c) {
            EXPECT_GT(report.classes[c].forms, 0u) << "no form of " << form_class_name(static_cast<FormClass>(c));
        }
        // Most forms are ones bash runs as the denied call; otherwise the
        // composer tests little.
        EXPECT_GT(report.total.bash_runs * 2, report.total.forms);
        std::string found;
        for (const std::string& f : report.fail_opens) found += "\nFAIL-OPEN " + f;
        EXPECT_EQ(report.claimed_fail_opens, 0u) << found;
    }
}

// Fewer than one near form in a hundred is denied, at each seed.
// `scripts/reader-oracle.sh` counts the same at any seed.
TEST(ReaderOracle, ComposedFormsAtFixedSeedsAreRarelyOverBlocked) {
    for (const OracleReport& report : fixed_seed_reports()) {
        std::string over;
        for (const std::string& f : report.over_blocks) over += "\nOVER-BLOCK " + f;
        EXPECT_LE(report.total.over_blocks * 100, report.total.near_forms) << over;
    }
}

}  // namespace
}  // namespace vorn::test
