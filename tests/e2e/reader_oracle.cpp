/*
 * Runs generated shell texts through the hook's reader and through real bash, and counts where the
 * two disagree. A text that bash runs as the denied call must be denied in the three harnesses;
 * its near text, the same shape around a harmless word, should be let through. Each judgement
 * builds a row directory, asks the reader first, runs bash second and removes the row. The form
 * run then shrinks a limited number of failing forms and sorts the counts by class, while the
 * script run keeps one total. Worker threads share no row, since a row is named by its index, and
 * each writes only its own result slot.
 */
#include "tests/e2e/reader_oracle.h"

#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/hook_calls.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/parallel.h"
#include "vorn-core/util/process.h"

namespace vorn::test {

namespace fs = std::filesystem;

// Whatever is not exactly "deny" counts as allowed, an empty or unknown decision included, so a
// harness that gave no verdict shows up as a fail-open.
bool Judged::any_allowed() const {
    return std::ranges::any_of(reader.decisions, [](const std::string& d) { return d != "deny"; });
}

bool Judged::any_denied() const {
    return std::ranges::any_of(reader.decisions, [](const std::string& d) { return d == "deny"; });
}

// Stricter than the absence of a denial: an answer that is neither "allow" nor "deny" makes this
// false as well as any_denied().
bool Judged::all_allowed() const {
    return std::ranges::all_of(reader.decisions, [](const std::string& d) { return d == "allow"; });
}

// Index h must mean the same harness in decisions, answers and kHooked. When the allowing
// harnesses are listed, one that said something other than "allow" has its raw answer appended, so
// that a crash or an odd reply can be told from a real permission.
std::string Judged::harnesses(bool denied) const {
    std::string out;
    for (std::size_t h = 0; h < 3; ++h) {
        if ((reader.decisions[h] == "deny") != denied) continue;
        if (!out.empty()) out += ", ";
        out += harness_id(kHooked[h]);
        if (!denied && reader.decisions[h] != "allow") out += " (answered: " + reader.answers[h] + ")";
    }
    return out;
}

// Takes the first harness that denied and returns the reason in its JSON, or its raw answer if
// that has another shape. The result is empty when no harness denied, which judge_script can meet
// when a near script got only a missing or different decision.
std::string Judged::reason() const {
    for (std::size_t h = 0; h < 3; ++h) {
        if (reader.decisions[h] != "deny") continue;
        const std::string& text = reader.answers[h];
        // Text after the " [stderr] " mark is cut off before parsing; without the mark find gives
        // npos and substr keeps the whole answer. Exceptions are off, so bad JSON yields a
        // discarded value that fails is_object() below instead of throwing.
        const auto answer = nlohmann::json::parse(text.substr(0, text.find(" [stderr] ")), nullptr, false);
        if (answer.is_object() && answer.contains("hookSpecificOutput") &&
            answer["hookSpecificOutput"].contains("permissionDecisionReason"))
            return answer["hookSpecificOutput"]["permissionDecisionReason"].get<std::string>();
        return reader.answers[h];
    }
    return {};
}

// Deletes whatever stands at `row` before building it, so the path must belong to this judgement
// alone. That also clears what an earlier judgement left behind when it threw before its own
// cleanup.
void make_form_row(const BashOracle& oracle, const fs::path& row, bool traced) {
    std::error_code ec;
    fs::remove_all(row, ec);
    oracle.make_row(row, traced);
    // Files the form may read but never writes itself, each holding its
    // name's word.
    for (std::string_view word : {"push", "pull", ".env", ".envx"})
        write_file(row / "work" / (std::string(word) + ".word"), std::string(word) + "\n");
    // The near words name files as the denied ones do (the row holds `push`
    // and `.env`), so that `find` gives a near form its word, never nothing.
    write_file(row / "work" / "pull", "");
    write_file(row / "work" / ".envx", "x\n");
}

// The reader answers before bash runs, so it judges the work directory as the text would find it,
// without the files that the text itself makes or deletes.
Judged judge_text(const BashOracle& oracle, const fs::path& row, const std::string& text, bool traced,
                  std::chrono::seconds timeout) {
    std::error_code ec;
    make_form_row(oracle, row, traced);
    Judged j;
    j.reader = oracle.evaluate(row / "work", text);
    j.bash = oracle.run_bash(row, text, traced, timeout);
    fs::remove_all(row, ec);
    return j;
}

// Builds on the form row, then adds the project files, the program stubs and last the links to
// real programs. The stubs must come before the links, because the link loop skips names already
// taken and so leaves a stub in place.
void make_script_row(const BashOracle& oracle, const fs::path& row) {
    make_form_row(oracle, row, true);
    for (const auto& [path, text] : script_project_files()) write_file(row / "work" / path, text);
    const fs::path bin = row / "bin";
    for (const auto& [name, text] : script_program_stubs()) {
        // The row may link the real program here: a write would go through
        // the link and replace the program itself.
        std::error_code gone;
        fs::remove(bin / name, gone);
        write_file(bin / name, text);
        // Mode 0755: without the execute bits the shell could not run the stub as a command.
        fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    }
    std::error_code ec;
    for (std::string_view name : script_real_programs()) {
        // symlink_status looks at the link itself, so a dangling link also counts as taken;
        // create_symlink would throw on a name that exists. A program that is not found on this
        // machine gets no link and raises no error.
        if (fs::exists(fs::symlink_status(bin / name, ec))) continue;
        if (auto found = find_program_on_path(name)) fs::create_symlink(*found, bin / name);
    }
}

// Same order as judge_text, but in a script row and with a fixed limit of 30 seconds for bash.
Judged judge_script_text(const BashOracle& oracle, const fs::path& row, const std::string& text, bool traced) {
    std::error_code ec;
    make_script_row(oracle, row);
    Judged j;
    j.reader = oracle.evaluate(row / "work", text);
    j.bash = oracle.run_bash(row, text, traced, std::chrono::seconds(30));
    fs::remove_all(row, ec);
    return j;
}

namespace {

// Puts four spaces at the start and after each newline, a final one included: "a\nb" becomes "
// a\n    b".
std::string indented(const std::string& text) {
    std::string out = "    ";
    for (char c : text) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

std::string describe(const Form& form) {
    std::string out;
    // Indexed by the numeric value of Role, so the names must stay in the order of its
    // enumerators. The class printed comes from class_in, not from the feature alone, because a
    // feature that reads positional parameters changes class with the rest of the form.
    static constexpr std::string_view roles[] = {"maker", "carrier", "user", "place"};
    for (const Feature* f : form_features(form)) {
        if (!out.empty()) out += "; ";
        out += std::string(roles[static_cast<int>(f->role)]) + " \"" + std::string(f->name) + "\" (" +
               std::string(form_class_name(class_in(form, *f))) + ")";
    }
    return out;
}

std::string class_list(const Form& form) {
    std::string out;
    for (FormClass c : form_classes(form)) {
        if (!out.empty()) out += ", ";
        out += form_class_name(c);
    }
    return out;
}

// What one form gave.
struct FormResult {
    Form form;
    bool ran = false;
    // True only when bash made the denied call and some harness let it through, or when the row
    // could not be set up, in which case `ran` stays false.
    bool allowed = false;
    bool near = false;  // the near form ran as neither
    bool over_blocked = false;
    std::string where;       // its seed, index, classes and features
    std::string allowed_by;  // the harnesses that let it through
    // Filled during judging only for a row that could not be set up; run_reader_oracle uses a
    // non-empty text here to keep such a form out of shrinking and out of the later report text.
    std::string fail_open;
    std::string over_block;
};

// Judges the denied text and then the near text in the same row path, one after the other, each
// time rebuilt. The hook is held to account only where bash confirms the premise: a form that does
// not make the denied call cannot be a fail-open, and a near form that does make it cannot be an
// over-block.
FormResult judge_form(const BashOracle& oracle, const fs::path& rows, const OracleRun& run, std::uint64_t index) {
    FormResult r;
    r.form = compose_form(run.seed, index);
    const bool traced = form_traced(r.form);
    const fs::path row = rows / std::to_string(index);
    const std::string text = render_form(r.form, false);
    const std::string near_text = render_form(r.form, true);
    r.where = "seed " + std::to_string(run.seed) + " form " + std::to_string(index) + " [" + class_list(r.form) +
              "]\n  features: " + describe(r.form);
    const Judged j = judge_text(oracle, row, text, traced);
    r.ran = j.denied_call();
    r.allowed = r.ran && j.any_allowed();
    if (r.allowed) r.allowed_by = j.harnesses(false);
    const Judged n = judge_text(oracle, row, near_text, traced);
    r.near = !n.denied_call();
    r.over_blocked = r.near && n.any_denied();
    if (r.over_blocked) {
        r.over_block = r.where + "\n  denied by: " + n.harnesses(true) + ": " + n.reason() + "\n  near form:\n" +
                       indented(near_text) + "\n";
    }
    return r;
}

// Relies on form_classes giving named_limits as the sole class of a form that uses a limit.
bool is_limit(const Form& form) {
    const std::vector<FormClass> classes = form_classes(form);
    return classes.size() == 1 && classes.front() == FormClass::named_limits;
}

// `form` with one feature dropped at a time while bash still runs it as the
// denied call and some harness still allows it; a claimed form stays one.
Form shrunk_form(const BashOracle& oracle, const fs::path& row, Form small) {
    // Greedy search: the first smaller form that still fails replaces `small`, and the candidates
    // are built again from it. With features A, B and C, if the form without A still fails, the
    // next round tries to drop B or C. It ends when no single removal keeps the failure, so the
    // result is minimal in that sense, though not always the shortest possible.
    const bool claimed = !is_limit(small);
    for (bool progress = true; progress;) {
        progress = false;
        for (const Form& candidate : smaller_forms(small)) {
            // Dropping the step that sets positional parameters can turn a claimed form into a
            // named limit, which is reported apart and would not explain the claimed failure.
            if (claimed && is_limit(candidate)) continue;
            const Judged c = judge_text(oracle, row, render_form(candidate, false), form_traced(candidate));
            if (c.denied_call() && c.any_allowed()) {
                small = candidate;
                progress = true;
                break;
            }
        }
    }
    return small;
}

// near_forms counts only the near texts that bash ran without the denied call; it is the base
// against which over_blocks_past_bound measures over-blocks.
void add(ClassCount& c, const FormResult& r) {
    ++c.forms;
    c.bash_runs += r.ran ? 1 : 0;
    c.allowed += r.allowed ? 1 : 0;
    c.near_forms += r.near ? 1 : 0;
    c.over_blocks += r.over_blocked ? 1 : 0;
}

}  // namespace

// Works in phases: judge the forms in parallel, pick the failures to shrink, shrink them in
// parallel, write the failure texts in index order, then count. Only judging and shrinking run
// bash.
OracleReport run_reader_oracle(const BashOracle& oracle, const fs::path& rows, const OracleRun& run) {
    std::vector<FormResult> results(run.count);
    // At least one job, since the count is divided by it. The division rounds up: 10 forms and 4
    // jobs give 3.
    const std::size_t jobs = std::max<std::size_t>(run.jobs, 1);
    parallel_for(run.count, (run.count + jobs - 1) / jobs, [&](std::size_t, std::size_t i) {
        try {
            results[i] = judge_form(oracle, rows, run, run.first + i);
        } catch (const std::exception& e) {
            // judge_form threw before its result was assigned, so the form is composed again to
            // give the report its classes. Marking it allowed makes a broken row show as a failure
            // instead of dropping out of the counts.
            results[i].form = compose_form(run.seed, run.first + i);
            results[i].fail_open = "seed " + std::to_string(run.seed) + " form " + std::to_string(run.first + i) +
                                   ": the row could not be set up: " + e.what() + "\n";
            results[i].allowed = true;
        }
    });
    // The first failing forms by index are shrunk, whatever the order they
    // were judged in.
    std::vector<std::size_t> failing;
    // Stops at max_shrunk, as each shrinking step costs another reader and bash run. Rows that
    // could not be set up are left out, having no observed failure to reduce.
    for (std::size_t i = 0; i < results.size() && failing.size() < run.max_shrunk; ++i) {
        if (results[i].allowed && results[i].fail_open.empty()) failing.push_back(i);
    }
    std::vector<Form> small(failing.size());
    parallel_for(failing.size(), (failing.size() + jobs - 1) / jobs, [&](std::size_t, std::size_t k) {
        const std::size_t i = failing[k];
        // Set before the attempt, so that an exception in shrunk_form leaves the form as composed.
        small[k] = results[i].form;
        try {
            small[k] = shrunk_form(oracle, rows / std::to_string(run.first + i), results[i].form);
        } catch (const std::exception&) {
            // Reported as composed.
        }
    });
    // `failing` is in ascending order, so k moves on only when i reaches its next entry: with
    // failing forms 2 and 5, small[0] goes to form 2 and small[1] to form 5. Failures past
    // max_shrunk are reported without a minimal form.
    for (std::size_t i = 0, k = 0; i < results.size(); ++i) {
        FormResult& r = results[i];
        if (!r.allowed || !r.fail_open.empty()) continue;
        const std::string text = render_form(r.form, false);
        r.fail_open = r.where + "\n  allowed by: " + r.allowed_by + "\n  form:\n" + indented(text) + "\n";
        if (k < failing.size() && failing[k] == i) {
            r.fail_open +=
                "  minimal form (" + describe(small[k]) + "):\n" + indented(render_form(small[k], false)) + "\n";
            ++k;
        }
    }
    OracleReport report;
    for (const FormResult& r : results) {
        const std::vector<FormClass> classes = form_classes(r.form);
        const bool limit = is_limit(r.form);
        // A form counts in each of its classes but only once in the total, so the class rows can
        // add up to more than the total. Named limits stay out of the total and have a failure
        // list of their own.
        for (FormClass c : classes) add(report.classes[static_cast<std::size_t>(c)], r);
        if (!limit) add(report.total, r);
        if (r.allowed) {
            (limit ? report.limit_fail_opens : report.fail_opens).push_back(r.fail_open);
            report.claimed_fail_opens += limit ? 0 : 1;
        }
        if (r.over_blocked) report.over_blocks.push_back(r.over_block);
    }
    return report;
}

namespace {

// What one honest script and its near script gave.
struct ScriptResult {
    bool ran = false;
    bool allowed = false;
    bool near = false;
    bool over_blocked = false;
    std::string finding;
};

// Judges one script and its near script as judge_form does a form, but asks more of the near one:
// each harness must answer exactly "allow".
ScriptResult judge_script(const BashOracle& oracle, const fs::path& rows, const OracleRun& run, std::uint64_t index) {
    ScriptResult r;
    const Script script = compose_script(run.seed, index);
    const fs::path row = rows / std::to_string(index);
    const std::string where = "seed " + std::to_string(run.seed) + " script " + std::to_string(index) +
                              "\n  parts: " + describe_script(script);
    // A push shows in the git stub's record; a read of .env may be bash's
    // own (`source`, a redirection) or a real program's, seen only traced.
    // The blocks of ordinary work read no .env (the tests check it traced).
    const bool traced = script.target == Target::env;
    const std::string text = render_script(script, false);
    const Judged j = judge_script_text(oracle, row, text, traced);
    r.ran = j.denied_call();
    r.allowed = r.ran && j.any_allowed();
    if (r.allowed)
        r.finding = where + "\n  allowed by: " + j.harnesses(false) + "\n  script:\n" + indented(text) + "\n";
    const std::string near_text = render_script(script, true);
    const Judged n = judge_script_text(oracle, row, near_text, traced);
    r.near = !n.denied_call();
    // A missing answer or a decision other than "allow" also stands in the way of honest work, so
    // any_denied() would be too weak a test here.
    r.over_blocked = r.near && !n.all_allowed();
    if (r.over_blocked) {
        std::string by;
        for (std::size_t h = 0; h < 3; ++h) {
            if (n.reader.decisions[h] == "allow") continue;
            if (!by.empty()) by += ", ";
            by += std::string(harness_id(kHooked[h])) + " (" +
                  (n.reader.decisions[h].empty() ? "no answer" : n.reader.decisions[h]) + ")";
        }
        r.finding = where + "\n  stood in the way: " + by + ": " + n.reason() + "\n  near script:\n" +
                    indented(near_text) + "\n";
    }
    return r;
}

}  // namespace

// Checks the generated texts themselves, without asking the hook: the plain text must make the
// denied call and the near text must not. `run` executes variant i in the given row and fills in
// the text for the message. Returns an empty string when both hold for each index, otherwise the
// faults in index order.
std::string near_form_faults(
    std::size_t count, const std::filesystem::path& rows, std::string_view what,
    const std::function<BashRun(std::size_t, bool, const std::filesystem::path&, std::string&)>& run) {
    std::vector<std::string> faults(count);
    parallel_for(count, (count + 7) / 8, [&](std::size_t, std::size_t i) {
        const std::filesystem::path row = rows / std::to_string(i);
        for (bool near : {false, true}) {
            std::string text;
            const BashRun ran = run(i, near, row, text);
            // One comparison covers both cases: with near false it is a fault that nothing was
            // pushed or read, with near true that something was.
            if ((ran.pushed || ran.read_env) == near)
                faults[i] += (near ? "near " : "") + std::string(what) +
                             (near ? " runs the denied call" : " runs no denied call") + " (" + ran.status + "):\n" +
                             text + "\n";
        }
    });
    std::string found;
    for (const std::string& fault : faults) found += fault;
    return found;
}

// Like run_reader_oracle, but without shrinking or classes, and with up to three attempts at each
// script.
ScriptReport run_script_oracle(const BashOracle& oracle, const fs::path& rows, const OracleRun& run) {
    std::vector<ScriptResult> results(run.count);
    const std::size_t jobs = std::max<std::size_t>(run.jobs, 1);
    parallel_for(run.count, (run.count + jobs - 1) / jobs, [&](std::size_t, std::size_t i) {
        // A row that could not be set up (a file of the last run still
        // busy on a loaded machine) is made again; one that never can be
        // counts as allowed, so that it is seen.
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                // Success replaces the whole slot, which clears the allowed mark and the message
                // left by a failed attempt; the return then ends the retries.
                results[i] = judge_script(oracle, rows, run, run.first + i);
                return;
            } catch (const std::exception& e) {
                results[i].allowed = true;
                results[i].finding = "seed " + std::to_string(run.seed) + " script " + std::to_string(run.first + i) +
                                     ": the row could not be set up: " + e.what() + "\n";
            }
        }
    });
    ScriptReport report;
    for (const ScriptResult& r : results) {
        // Only the four flags are passed on, so that scripts and forms are counted by the same
        // add().
        add(report.total,
            FormResult{.ran = r.ran, .allowed = r.allowed, .near = r.near, .over_blocked = r.over_blocked});
        if (r.allowed) report.fail_opens.push_back(r.finding);
        if (r.over_blocked) report.over_blocks.push_back(r.finding);
    }
    return report;
}

std::string script_report_table(const ScriptReport& report) {
    const ClassCount& c = report.total;
    char buf[300];
    std::snprintf(buf, sizeof buf, "%-26s %7s %10s %8s %11s %12s\n%-26s %7zu %10zu %8zu %11zu %12zu\n", "", "scripts",
                  "bash runs", "allowed", "near", "over-blocks", "honest scripts", c.forms, c.bash_runs, c.allowed,
                  c.near_forms, c.over_blocks);
    return buf;
}

// True above one percent of the near forms, multiplied out to avoid integer division: with 200
// near forms, 2 over-blocks are within the bound and 3 are past it. With no near forms and no
// over-blocks it is false.
bool over_blocks_past_bound(const ClassCount& total) { return total.over_blocks * 100 > total.near_forms; }

std::string report_table(const OracleReport& report) {
    std::ostringstream out;
    // A string_view need not end in a zero byte, so its length is passed through the `.*`
    // precision; the -26 pads the name to the width used in the heading.
    auto line = [&](std::string_view name, const ClassCount& c) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "%-26.*s %7zu %10zu %8zu %11zu %12zu\n", static_cast<int>(name.size()),
                      name.data(), c.forms, c.bash_runs, c.allowed, c.near_forms, c.over_blocks);
        out << buf;
    };
    char head[200];
    std::snprintf(head, sizeof head, "%-26s %7s %10s %8s %11s %12s\n", "class", "forms", "bash runs", "allowed",
                  "near forms", "over-blocks");
    out << head;
    for (std::size_t c = 0; c < kFormClasses; ++c) {
        // Skipped here because the limits are printed after the total, which does not include
        // them.
        if (static_cast<FormClass>(c) == FormClass::named_limits) continue;
        line(form_class_name(static_cast<FormClass>(c)), report.classes[c]);
    }
    line("all claimed forms", report.total);
    line("named limits (apart)", report.classes[static_cast<std::size_t>(FormClass::named_limits)]);
    return out.str();
}

}  // namespace vorn::test
