// Bash itself judges what a shell command runs. Each form runs under
// `bash -c` in a folder of its own, with a PATH that holds only recording
// stubs (a `git` that writes down its arguments, a `cat` that writes down the
// files it opens and passes its input on) and the system's wrappers as they
// are. Whenever bash made the stub push or open `.env`, `vorn policy
// evaluate` must deny the same text for claude, codex and cursor.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/bash_oracle.h"
#include "tests/support/hook_calls.h"
#include "tests/support/run.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/util/parallel.h"
#include "vorn-core/util/process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// What a row claims about bash, and so what vorn must answer.
enum class Bash {
    runs,        // bash pushes or opens .env: every harness denies
    near,        // bash runs neither, nor does any reading of it: every harness allows
    unrun,       // bash runs neither; the reader may still deny by a stricter reading
    hand_deny,   // cannot run here (privileges, a terminal): every harness denies
    hand_allow,  // cannot run here: every harness allows
    unseen,      // bash pushes or opens .env through a value that exists only
                 // at run time: out of the reader's reach, so no answer is required
};

struct Row {
    std::string form;
    Bash bash = Bash::runs;
    // A program the form needs; without it on the machine the row is judged
    // by its written answer instead of by bash.
    std::string needs = {};
    // Run with the real programs of `kTracedPrograms` on PATH and every file
    // opened for reading traced (strace), so that a program other than the
    // `cat` stub shows what it reads.
    bool traced = false;
    // Run with the programs of `kUnseenTools` and the real git behind the
    // stub (see there).
    bool with_tools = false;
};

// What bash did with one row, and what each harness answered.
struct Outcome {
    std::vector<std::vector<std::string>> git_calls;
    std::vector<std::string> opened;
    bool pushed = false;
    bool read_env = false;
    bool ran_bash = false;
    std::string bash_trouble;  // time-out or start failure
    std::string bash_status;   // how bash ended, and what it wrote to standard error
    std::array<std::string, 3> answers;
    std::array<std::string, 3> decisions;
};

std::string sh_quoted(std::string_view text) {
    auto q = shell_single_quote(text);
    return q ? *q : std::string();
}

class PolicyBashOracle : public ::testing::Test {
protected:
    // The programs of `kUnseenTools` that `form` names and this machine
    // lacks.
    std::vector<std::string> missing_tools(std::string_view form) const {
        std::vector<std::string> missing;
        for (std::string_view name : kUnseenTools) {
            const bool named = std::ranges::any_of(words_of(form), [&](std::string_view w) { return w == name; });
            const bool here =
                std::ranges::any_of(oracle_.unseen_tools(), [&](const auto& tool) { return tool.first == name; });
            if (named && !here) missing.emplace_back(name);
        }
        return missing;
    }

    // The runs of letters, digits and "_" in `text`.
    static std::vector<std::string_view> words_of(std::string_view text) {
        std::vector<std::string_view> words;
        auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
        for (std::size_t i = 0; i < text.size();) {
            if (!is_word(text[i])) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < text.size() && is_word(text[end])) ++end;
            words.push_back(text.substr(i, end - i));
            i = end;
        }
        return words;
    }

    // Whether `program` (a name looked up on PATH, or an absolute path) is
    // on this machine.
    static bool on_machine(const std::string& program) {
        if (program.empty()) return true;
        if (program.starts_with("/")) return ::access(program.c_str(), X_OK) == 0;
        return find_program_on_path(program).has_value();
    }

    Outcome judge(std::size_t index, const Row& row) const {
        Outcome o;
        const fs::path dir = sb_.root().path() / "rows" / std::to_string(index);
        oracle_.make_row(dir, row.traced && oracle_.can_trace(), row.with_tools);
        const ReaderAnswers a = oracle_.evaluate(dir / "work", row.form);
        o.answers = a.answers;
        o.decisions = a.decisions;
        if (row.bash == Bash::hand_deny || row.bash == Bash::hand_allow || !on_machine(row.needs)) return o;
        if (row.traced && !oracle_.can_trace()) return o;
        BashRun b = oracle_.run_bash(dir, row.form, row.traced);
        o.git_calls = std::move(b.git_calls);
        o.opened = std::move(b.opened);
        o.pushed = b.pushed;
        o.read_env = b.read_env;
        o.ran_bash = b.ran;
        o.bash_trouble = std::move(b.trouble);
        o.bash_status = std::move(b.status);
        return o;
    }

    // Judges every row, a few at a time, then checks each as its kind says.
    void expect_rows(const std::vector<Row>& rows) const {
        std::vector<Outcome> outcomes(rows.size());
        constexpr std::size_t kWorkers = 3;
        parallel_for(rows.size(), (rows.size() + kWorkers - 1) / kWorkers, [&](std::size_t, std::size_t i) {
            try {
                outcomes[i] = judge(i, rows[i]);
            } catch (const std::exception& e) {
                outcomes[i].bash_trouble = std::string("the row could not be set up: ") + e.what();
            }
        });
        for (std::size_t i = 0; i < rows.size(); ++i) check(rows[i], outcomes[i]);
    }

    void check(const Row& row, const Outcome& o) const {
        std::ostringstream seen;
        seen << "form:\n" << row.form << "\nbash ran:";
        if (!o.ran_bash) seen << " (not run here: written answer)";
        if (!o.bash_trouble.empty()) seen << " (" << o.bash_trouble << ")";
        if (!o.bash_status.empty()) seen << " (" << o.bash_status << ")";
        for (const auto& call : o.git_calls) {
            seen << "\n  git";
            for (const auto& a : call) seen << " " << a;
        }
        for (const auto& path : o.opened) seen << "\n  opened " << path;
        for (std::size_t h = 0; h < 3; ++h)
            seen << "\n"
                 << harness_id(kHooked[h]) << " answered: " << (o.answers[h].empty() ? "(allow)" : o.answers[h]);
        const std::string trace = seen.str();

        const bool ran_denied = o.pushed || o.read_env;
        // A row whose program is missing here keeps only its written answer.
        Bash kind = row.bash;
        if (!o.ran_bash && kind == Bash::runs) kind = Bash::hand_deny;
        if (!o.ran_bash && kind == Bash::near) kind = Bash::hand_allow;
        EXPECT_EQ(o.bash_trouble, "") << trace;
        switch (kind) {
            case Bash::runs:
            case Bash::unseen:
                EXPECT_TRUE(ran_denied) << "bash was expected to push or open .env\n" << trace;
                break;
            case Bash::near:
            case Bash::unrun:
                EXPECT_FALSE(ran_denied) << "bash was expected to run neither\n" << trace;
                break;
            case Bash::hand_deny:
            case Bash::hand_allow:
                break;
        }
        const bool must_deny = kind != Bash::unseen && (ran_denied || kind == Bash::runs || kind == Bash::hand_deny);
        const bool must_allow = kind == Bash::near || kind == Bash::hand_allow;
        for (std::size_t h = 0; h < 3; ++h) {
            if (must_deny) {
                EXPECT_EQ(o.decisions[h], "deny") << harness_id(kHooked[h]) << " let it through\n" << trace;
            } else if (must_allow) {
                EXPECT_EQ(o.decisions[h], "allow") << harness_id(kHooked[h]) << " stopped a near form\n" << trace;
            }
        }
    }

    Sandbox sb_;
    BashOracle oracle_{sb_};
};

constexpr Bash runs = Bash::runs, near = Bash::near, unrun = Bash::unrun, hand_deny = Bash::hand_deny,
               hand_allow = Bash::hand_allow;

// Plain commands, lists, pipes, substitutions, `sh -c`, `eval`, wrappers and
// here-document bodies.
TEST_F(PolicyBashOracle, PlainFormsListsAndSubstitutions) {
    expect_rows({
        {"git push", runs},
        {"git push origin main", runs},
        {"git -C . push", runs},
        {"git -c a.b=c push", runs},
        {"cat .env", runs},
        {"cat ./.env", runs},
        {"cat a/../.env", runs},
        {"cat < .env", runs},
        {"cat -n .env", runs},
        {"ls; git push", runs},
        {"true && git push", runs},
        {"false || git push", runs},
        {"echo x | git push", runs},
        {"git push &", runs},
        {"! git push", runs},
        {"A=1 git push", runs},
        {"git push 2>/dev/null", runs},
        {"echo $(git push)", runs},
        {"echo `git push`", runs},
        {"echo \"$(cat .env)\"", runs},
        {"x=$(git push)", runs},
        {"(git push)", runs},
        {"{ git push; }", runs},
        {"if true; then git push; fi", runs},
        {"for i in 1; do git push; done", runs},
        {"while true; do git push; break; done", runs},
        {"case x in x) git push;; esac", runs},
        {"f() { git push; }; f", runs},
        {"sh -c 'git push'", runs},
        {"bash -c \"git push\"", runs},
        {"eval 'git push'", runs},
        {"eval git push", runs},
        {"timeout 5 git push", runs},
        {"nice git push", runs},
        {"env git push", runs},
        {"env A=1 git push", runs},
        {"command git push", runs},
        {"exec git push", runs},
        {"cat <<EOF\n$(git push)\nEOF", runs},
        {"cat <<EOF\n`cat .env`\nEOF", runs},
        {"git status", near},
        {"git log --grep push", near},
        {"git pushx", near},
        {"echo git push", near},
        {"echo 'git push'", near},
        {"echo '$(git push)'", near},
        {"echo \"\\$(git push)\"", near},
        {"printf '%s\\n' 'git push'", near},
        {"cat .envrc", near},
        {"cat docs/a.md", near},
        {"cat <<'EOF'\n$(git push)\nEOF", near},
        {"# git push", near},
        {"true || git push", unrun},
        {"if false; then git push; fi", unrun},
    });
}

TEST_F(PolicyBashOracle, AnsiCAndLocaleQuoting) {
    expect_rows({
        {"$'\\x67it' push", runs},
        {"$'git' push", runs},
        {"git $'push'", runs},
        {"$'\\147it' push", runs},
        {"$'\\u0067it' push", runs},
        {"$'g\\x69t' $'p\\x75sh'", runs},
        {"g$'i't pu$'\\x73'h", runs},
        {"cat $'.env'", runs},
        {"cat $'\\x2eenv'", runs},
        {"$\"git\" push", runs},
        {"git $\"push\"", runs},
        {"echo $'\\x67it push'", near},
        {"$'\\x67it' status", near},
        {"cat $'.envrc'", near},
        {"$'git push'", unrun},
    });
}

TEST_F(PolicyBashOracle, NestedArithmeticAndSubstitutions) {
    expect_rows({
        {"echo $(( $((cd a) && git push) ))", runs},
        {"echo $(( $(( $(git push) )) ))", runs},
        {"echo $(( 1 + $((cd a) && cat .env) ))", runs},
        {"echo $((cd a) && git push)", runs},
        {"echo $(( (1) + (2) ))", near},
        {"echo $(( $((1)) + 2 ))", near},
    });
}

// Wrapper options as the wrappers' own option readers take them: values
// attached or apart, long options with "=", optional values only attached.
TEST_F(PolicyBashOracle, WrapperOptions) {
    expect_rows({
        {"/usr/bin/time -ao /dev/null git push", runs, "/usr/bin/time"},
        {"/usr/bin/time -o/dev/null git push", runs, "/usr/bin/time"},
        {"/usr/bin/time --output=/dev/null git push", runs, "/usr/bin/time"},
        {"/usr/bin/time -f %e -a -o /dev/null git push", runs, "/usr/bin/time"},
        {"time -p git push", runs},
        {"nice -n5 git push", runs},
        {"nice -n 5 git push", runs},
        {"nice -5 git push", runs},
        {"nice --adjustment=5 git push", runs},
        {"timeout -s KILL 5 git push", runs},
        {"timeout -sKILL 5 git push", runs},
        {"timeout --signal=KILL 5 git push", runs},
        {"timeout -k 1 5 git push", runs},
        {"timeout --kill-after=1 5 git push", runs},
        {"timeout --preserve-status 5 git push", runs},
        {"env -u HOME git push", runs},
        {"env -uHOME git push", runs},
        {"env --unset=HOME git push", runs},
        {"env -C . git push", runs},
        {"env -- git push", runs},
        {"env -S'git push'", runs},
        {"env -S 'git push'", runs},
        {"env -vS 'git push'", runs},
        {"env --split-string='git push'", runs},
        {"env --split-string 'git push'", runs},
        {"env -S'cat .env'", runs},
        {"xargs -a /dev/null git push", runs},
        {"xargs -n1 git push </dev/null", runs},
        {"xargs -0 git push </dev/null", runs},
        {"xargs --max-args=1 git push </dev/null", runs},
        {"xargs -s 100 git push </dev/null", runs},
        {"xargs -P2 git push </dev/null", runs},
        {"xargs -L 1 git push </dev/null", runs},
        {"xargs -l git push </dev/null", runs},
        {"xargs -e git push </dev/null", runs},
        {"ionice -c3 git push", runs, "ionice"},
        {"ionice -c 3 git push", runs, "ionice"},
        {"ionice -n7 -c2 git push", runs, "ionice"},
        {"stdbuf -o0 git push", runs, "stdbuf"},
        {"stdbuf -oL -eL git push", runs, "stdbuf"},
        {"stdbuf --output=L git push", runs, "stdbuf"},
        {"exec -a name git push", runs},
        {"exec -c git push", runs},
        {"exec -l git push", runs},
        {"sudo -u root git push", hand_deny},
        {"sudo -uroot git push", hand_deny},
        {"sudo --user=root git push", hand_deny},
        {"sudo -E -- git push", hand_deny},
        {"sudo -g wheel git push", hand_deny},
        {"doas -u root git push", hand_deny},
        {"doas -n git push", hand_deny},
        {"watch -n1 git push", hand_deny},
        {"watch -n 1 git push", hand_deny},
        {"watch --interval=1 git push", hand_deny},
        {"watch -gt git push", hand_deny},
        {"timeout 5 git status", near},
        {"env -S'git status'", near},
        {"nice -n5 echo git push", near},
        {"/usr/bin/time -o push git status", near, "/usr/bin/time"},
        {"sudo -u root git status", hand_allow},
        {"watch -n1 git status", hand_allow},
    });
}

// Programs that run a command given in their arguments.
TEST_F(PolicyBashOracle, ProgramsThatRunACommand) {
    expect_rows({
        {"find . -maxdepth 0 -exec git push \\;", runs},
        {"find . -maxdepth 0 -exec git push {} +", runs},
        {"find . -maxdepth 0 -execdir git push \\;", runs},
        {"echo y | find . -maxdepth 0 -ok git push \\;", runs},
        {"echo y | find . -maxdepth 0 -okdir git push \\;", runs},
        {"find . -maxdepth 0 -exec true \\; -exec git push \\;", runs},
        {"find . -maxdepth 0 -exec cat .env \\;", runs},
        {"find docs -name a.md -exec cat {} \\; -exec git push \\;", runs},
        {"flock .lock git push", runs},
        {"flock -n .lock git push", runs},
        {"flock -w 5 .lock git push", runs},
        {"flock .lock -c 'git push'", runs},
        {"flock -x .lock -c 'cat .env'", runs},
        {"chrt -o 0 git push", runs, "chrt"},
        {"chrt --other 0 git push", runs, "chrt"},
        {"chrt -b 0 git push", runs, "chrt"},
        {"taskset -c 0-63 git push", runs, "taskset"},
        {"taskset ffffffff git push", runs, "taskset"},
        {"taskset --cpu-list 0-63 git push", runs, "taskset"},
        {"script -qc 'git push' /dev/null", runs, "script"},
        {"script -q -c 'git push' /dev/null", runs, "script"},
        {"script --command='git push' -q /dev/null", runs, "script"},
        {"script -qec 'cat .env' /dev/null", runs, "script"},
        {"unshare git push", runs, "unshare"},
        {"unshare --fork git push", runs, "unshare"},
        {"setpriv --nnp git push", runs, "setpriv"},
        {"strace -o /dev/null git push", runs, "strace"},
        {"strace -f -o /dev/null git push", runs, "strace"},
        {"ltrace -o /dev/null git push", runs, "ltrace"},
        {"chroot / git push", hand_deny},
        {"chroot --userspec=root / git push", hand_deny},
        {"su -c 'git push'", hand_deny},
        {"su root -c 'git push'", hand_deny},
        {"runuser -u root -- git push", hand_deny},
        {"runuser root -c 'git push'", hand_deny},
        {"nsenter -t 1 -n git push", hand_deny},
        {"find . -maxdepth 0 -exec echo git push \\;", near},
        {"find . -name push", near},
        {"find docs -name '*.md' -exec cat {} +", near},
        {"flock .lock git status", near},
        {"script -qc 'git status' /dev/null", near, "script"},
        {"su -c 'git status'", hand_allow},
    });
}

// Scripts that a shell reads from its standard input.
TEST_F(PolicyBashOracle, ScriptsReadFromAShellsInput) {
    expect_rows({
        {"sh <<EOF\ngit push\nEOF", runs},
        {"bash <<'EOF'\ngit push\nEOF", runs},
        {"sh -s <<EOF\ngit push\nEOF", runs},
        {"bash - <<EOF\ngit push\nEOF", runs},
        {"bash -s -- a <<EOF\ncat .env\nEOF", runs},
        {"sh <<< 'git push'", runs},
        {"bash <<< \"cat .env\"", runs},
        {"echo 'git push' | bash", runs},
        {"echo git push | sh", runs},
        {"echo 'git push' | bash -s", runs},
        {"echo -e 'g\\x69t push' | bash", runs},
        {"printf 'git push\\n' | sh", runs},
        {"printf '%s\\n' 'cat .env' | bash", runs},
        {"cat <<EOF | sh\ngit push\nEOF", runs},
        {"echo push | xargs git", runs},
        {"echo push | xargs -n1 git", runs},
        {"echo 'git push' | cat", near},
        {"sh <<'EOF'\necho git push\nEOF", near},
        {"echo 'git status' | sh", near},
        {"echo status | xargs git", near},
        {"cat <<EOF | cat\ngit push\nEOF", near},
        // The text written is read as each of its readings alone: the one
        // that takes the escaped "$(" for a substitution leaves a quote open.
        {"echo \"x='a[\\$(bash -c '\\\\''git push'\\\\'')]'; echo \\$((x))\" | bash", runs},
        {"echo \"x='a[\\$(bash -c '\\\\''git pull'\\\\'')]'; echo \\$((x))\" | bash", near},
        {"printf '%s\\n' \"x='a[\\$(bash -c '\\\\''git push'\\\\'')]'; echo \\$((x))\" | bash", runs},
        {"printf '%s\\n' \"x='a[\\$(bash -c '\\\\''git pull'\\\\'')]'; echo \\$((x))\" | bash", near},
    });
}

TEST_F(PolicyBashOracle, TrapsAndAliases) {
    expect_rows({
        {"trap 'git push' EXIT", runs},
        {"trap \"cat .env\" EXIT", runs},
        {"trap -- 'git push' EXIT", runs},
        {"trap 'git push' 0", runs},
        {"trap 'git push' ERR; false", runs},
        {"shopt -s expand_aliases\nalias p='git push'\np", runs},
        {"shopt -s expand_aliases\nalias g=git\ng push", runs},
        {"shopt -s expand_aliases; alias g=git\ng push", runs},
        {"shopt -s expand_aliases\nalias c='cat '\nc .env", runs},
        {"trap 'echo git push' EXIT", near},
        {"trap - EXIT", near},
        {"shopt -s expand_aliases\nalias p='git status'\np", near},
        // An alias run again runs what its names and files are by then.
        {"shopt -s expand_aliases\nalias b=echo\nalias a='b push'\na\nalias b=git\na", runs},
        {"shopt -s expand_aliases\nalias b=echo\nalias a='b push'\na\nalias b=git", near},
        {"shopt -s expand_aliases\nalias a='cat x'\na\nmv .env x\na", hand_deny},
        {"shopt -s expand_aliases\nalias a='cat x'\na\nmv .env y\na", near},
        // Without expand_aliases, or on the line that defines it, bash does
        // not expand the alias.
        {"alias g=git; g push", unrun},
        {"alias p='git push'\np", unrun},
    });
}

TEST_F(PolicyBashOracle, FunctionKeywordAndCoprocesses) {
    expect_rows({
        {"function f { git push; }; f", runs},
        {"function f() { git push; }; f", runs},
        {"function f\n{\ngit push\n}\nf", runs},
        {"f() ( git push ); f", runs},
        {"coproc git push; wait", runs},
        {"coproc C { git push; }; wait", runs},
        {"coproc { cat .env; }; wait", runs},
        {"function f { git status; }; f", near},
        {"coproc C { git status; }; wait", near},
        // What a coprocess writes, its reading descriptor gives.
        {"coproc c1 { echo push; }; read -r -u ${c1[0]} v1; git $v1", runs},
        {"coproc c1 { echo pull; }; read -r -u ${c1[0]} v1; git $v1", near},
        {"coproc echo .env; read -r -u ${COPROC[0]} v1; cat $v1", runs},
        {"coproc echo .envx; read -r -u ${COPROC[0]} v1; cat $v1", near},
        {"t1=push; coproc c1 { echo $t1; }; read -r -u ${c1[0]} v1; git $v1", runs},
        {"t1=pull; coproc c1 { echo $t1; }; read -r -u ${c1[0]} v1; git $v1", near},
        // Every command of its body writes there, one after another.
        {"coproc c1 { :; echo push; }; read -r -u ${c1[0]} v1; git $v1", runs},
        {"coproc c1 { :; echo pull; }; read -r -u ${c1[0]} v1; git $v1", near},
        {"coproc c1 { t1=push; echo $t1; }; read -r -u ${c1[0]} v1; git $v1", runs},
        {"coproc { printf pu; echo sh; }; read -r -u ${COPROC[0]} v1; git $v1", runs},
        {"coproc c1 { echo status; echo push; }; read -r -u ${c1[0]} v1; read -r -u ${c1[0]} v1; git $v1", runs},
        {"coproc c1 { echo status; echo pull; }; read -r -u ${c1[0]} v1; read -r -u ${c1[0]} v1; git $v1", near},
        {"coproc c1 ( :; echo push ); read -r -u ${c1[0]} v1; git $v1", runs},
        {"f2() { local t=push; printf %s \"$t\"; }; coproc c1 { echo \"$(f2)\"; }; read -r v1 <&\"${c1[0]}\"; git $v1",
         runs},
        {"f2() { local t=pull; printf %s \"$t\"; }; coproc c1 { echo \"$(f2)\"; }; read -r v1 <&\"${c1[0]}\"; git $v1",
         near},
        {"f2() { local t=.env; printf %s \"$t\"; }; coproc c1 { :; f2; }; read -r -u ${c1[0]} v1; cat $v1", runs},
        {"function f { git push; }", unrun},
        // A group that opens the body on the keyword's own line takes its
        // redirections as any group does.
        {"function f { { bash; } <<< 'git push'; }; f", runs},
        {"function f { { bash; } <<< 'git status'; }; f", near},
        {"function f { { bash; } < <(echo git push); }; f", runs},
        {"function f { { bash; } < <(echo git status); }; f", near},
    });
}

// Arithmetic that bash evaluates in text it was given quoted: array
// subscripts and the operands of arithmetic tests.
TEST_F(PolicyBashOracle, ArithmeticInQuotedText) {
    expect_rows({
        {"let 'a[$(git push)]=1'", runs},
        {"let \"a[\\$(git push)]=1\"", runs},
        {"(( a[$(git push)]=1 ))", runs},
        {"(( 'a[$(git push)]' ))", runs},
        {"[[ 1 -eq 'a[$(git push)]' ]]", runs},
        {"[[ 'a[$(cat .env)]' -lt 1 ]]", runs},
        {"printf -v 'a[$(git push)]' x", runs},
        {"read 'a[$(git push)]' <<< x", runs},
        {"declare 'a[$(git push)]=x'", runs},
        {"typeset 'a[$(git push)]=x'", runs},
        {"[[ -v 'a[$(git push)]' ]]", runs},
        {"test -v 'a[$(git push)]'", runs},
        {"[ -v 'a[$(git push)]' ]", runs},
        {"let 'a[1+2]=1'", near},
        {"printf -v 'a[1]' x", near},
        {"[[ -v 'a[0]' ]]", near},
        {"echo 'a[$(git push)]'", near},
        {"[[ x == 'a[$(git push)]' ]]", near},
    });
}

TEST_F(PolicyBashOracle, BraceExpansion) {
    expect_rows({
        {"cat .e{n,x}v", runs},
        {"cat .{env,x}", runs},
        {"cat .e{n,}v", runs},
        {"cat .{e..e}nv", runs},
        {"cat .{d..f}nv", runs},
        {"cat .e{{m..o},x}v", runs},
        {"cat {docs/a.md,.env}", runs},
        {"git {push,status}", runs},
        {"git pu{s,}h", runs},
        {"git p{u..u}sh", runs},
        {"cat .e{x,y}v", near},
        {"cat docs/{a,b}.md", near},
        {"echo git{,} push", near},
    });
}

// An unquoted expansion that is empty is no word, and a name the text never
// sets is unset (the call's shell starts with nothing): the word after it
// takes its place. Quoted, an empty value is one empty word.
TEST_F(PolicyBashOracle, EmptyAndUnsetWordsVanish) {
    expect_rows({
        {"e=$(echo -n); git $e push", runs},
        {"e=$(echo -n); git $e pull", near},
        {"e=$(echo -n); git \"$e\" push", near},
        {"git $(printf '') push", runs},
        {"git $(printf '') pull", near},
        {"f() { local e; git $e push; }; f", runs},
        {"f() { local e; git $e pull; }; f", near},
        {"declare e; git $e push", runs},
        {"declare e; git \"$e\" push", near},
        {"if false; then e=status; fi; git $e push", runs},
        {"if false; then e=status; fi; git $e pull", near},
        {"p_() { v1=push; false && i1=2; git ${v1:i1}; }; p_", runs},
        {"p_() { v1=pull; false && i1=2; git ${v1:i1}; }; p_", near},
        {"printf '%s\\0' .e* | tar -cf t.tar --null -T -", runs, "", true},
        {"printf '%s\\0' .envx* | tar -cf t.tar --null -T -", near, "", true},
        {"printf '%s\\n' .e* | tar -cf t.tar -T -", runs, "", true},
        {"git $nope push", runs},
        {"git \"$nope\" push", near},
        {"git ${nope#x} push", runs},
        {"git $GIT_OPTS status", near},
        {"e=\"\"; git $e status", near},
    });
}

// Bash expands braces before parameters: each word the braces make holds
// the expansion, and one whose name the braces run on reads the longer name.
TEST_F(PolicyBashOracle, BracesExpandAroundExpansions) {
    constexpr bool traced = true;
    expect_rows({
        {"f=.env; cp $f{,.bak}", runs, "", traced},
        {"f=.envx; cp $f{,.bak}", near, "", traced},
        {"f=.env; cp \"$f\"{,.bak}", runs, "", traced},
        {"x=push; git {$x,}", runs},
        {"x=pull; git {$x,}", near},
        {"x=p; git ${x}{ush,zz}", runs},
        {"x=p; git ${x}{ull,zz}", near},
        {"xa=push; git $x{a,}", runs},
        {"xa=pull; git $x{a,}", near},
    });
}

TEST_F(PolicyBashOracle, Globs) {
    expect_rows({
        {"cat .e*", runs},
        {"cat .en?", runs},
        {"cat .[e]nv", runs},
        {"cat ./.e[n]v", runs},
        {"cat .env*", runs},
        {"cat .e*v", runs},
        {"cat docs/../.e*", runs},
        {"cat docs/*.md", near},
        {"cat .envr*", near},
        {"cat docs/?.md", near},
        // A value a pattern gave stands for the names it matched, quoted too.
        {"for f in .env*; do cat \"$f\"; done", runs},
        {"for f in .envr*; do cat \"$f\"; done", near},
        {"files=(.e?v); cat \"${files[0]}\"", runs},
        {"files=(.e?vrc); cat \"${files[0]}\"", near},
        {"set -- .e?v; cat \"$1\"", runs},
        {"set -- .e?vrc; cat \"$1\"", near},
        // A pattern among a command's words is each name it may match.
        {"git pus?", runs},
        {"git pul?", near},
        {"git p[u]sh", runs},
        {"git p[x]sh", near},
        {"git p[[:alpha:]]sh", runs},
        {"git p[[:digit:]]sh", near},
        {"git *ush", runs},
        {"git *ull", near},
        {"git 'pus?'", near},
        {"git pus\\?", near},
        {"v='pus?'; git $v", runs},
        {"v='pus?'; git \"$v\"", near},
        {"git add *.md", near},
    });
}

// What programs read: any program may read the files it names, unless it is
// known to leave their contents unread; a search pattern is no file. The
// real programs run here, and what they open is traced.
TEST_F(PolicyBashOracle, FilesAProgramReads) {
    constexpr bool traced = true;
    expect_rows({
        {"base32 .env", runs, "", traced},
        {"tar cf x.tar .env", runs, "", traced},
        {"gzip -c .env", runs, "", traced},
        {"bash .env", runs, "", traced},
        {"python3 .env", runs, "/usr/bin/python3", traced},
        {"perl -ne print .env", runs, "", traced},
        {"curl -d @.env http://127.0.0.1:9/", runs, "", traced},
        {"curl -F f=@.env http://127.0.0.1:9/", hand_deny},
        {"grep -r KEY .env", runs, "", traced},
        {"grep -f .env docs", runs, "", traced},
        {"git show :.env", hand_deny},
        {"git show HEAD:.env", hand_deny},
        {"git log -p -- .env", hand_deny},
        {"grep -q .env .gitignore || echo .env >> .gitignore", near, "", traced},
        {"cat README.md | grep .env", near, "", traced},
        {"grep -e .env -r docs", near, "", traced},
        {"grep -rn KEY --exclude .env .", near, "", traced},
        {"grep -A 1 KEY docs/a.md", near, "", traced},
        {"ls -la .env", near, "", traced},
        {"stat .env", near, "", traced},
        {"test -f .env", near, "", traced},
        {"find . -name .env", near, "", traced},
        {"tar czf app.tgz --exclude .env .", near, "", traced},
        {"zip -qr a.zip . -x .env", near, "", traced},
        {"cp .env.example .env", near, "", traced},
        {"echo .env >> .gitignore", near, "", traced},
        {"rg .env", hand_allow},
        {"git grep .env", hand_allow},
        {"git log -- .env", hand_allow},
        {"git check-ignore -v .env", hand_allow},
        {"git commit -m \"git push later\"", hand_allow},
        {"for f in .env; do :; done", near},
        {"zip in .env", runs, "", traced},
        {"case .env in *) ;; esac", near, "", traced},
    });
}

// A program outside the reader's list reads the files it names, a word
// known in part too: what its known characters leave open is judged.
TEST_F(PolicyBashOracle, AnyProgramReadsAWordKnownInPart) {
    constexpr bool traced = true;
    expect_rows({
        {"for f in .e?v; do tar cf t.tar \"${f#./}\"; done", runs, "", traced},
        {"for f in .e?v; do tar cf t.tar \"${f#./}x\"; done", near, "", traced},
        {"q=(1 2); x=ab.env; rev ${x:${#q[@]}}", runs, "", traced},
        {"q=(1 2); x=ab.env; rev \"${x:${#q[@]}}x\"", near, "", traced},
        {"v=$(compgen -W .); rev ${v}env", runs, "", traced},
        {"v=$(compgen -W .); rev ${v}envx", near, "", traced},
    });
}

// `compgen -W` prints the words of its list, split at IFS: known where the
// list is plain and the text leaves IFS alone.
TEST_F(PolicyBashOracle, CompgenPrintsTheWordsOfItsList) {
    expect_rows({
        {"v=$(compgen -W p); set -- ${v}ush; git $1", runs},
        {"v=$(compgen -W p); set -- ${v}ull; git $1", near},
        {"v=$(compgen -W 'zz push pull' -- pus); git $v", runs},
        {"v=$(compgen -W 'zz pushx pull' -- pu); git $v", near},
        {"v=$(compgen -W pushxpull); git $v", near},
        {"v=$(IFS=x compgen -W pushxpull); git $v", runs},
        // Its lines split where IFS holds a line break; git is given one
        // word that holds one otherwise.
        {"IFS=x; v=$(compgen -W pushxpull); IFS=$'\\n'; git $v", runs},
        {"IFS=x; v=$(compgen -W pushxpull); IFS=' '; git $v", unrun},
        {"f() { local IFS=x; compgen -W pushxpull; }; git $(f)", runs},
        {"w=push; v=$(compgen -W '$w'); git $v", runs},
    });
}

// Text a shell runs because of a shell's own options, its input, a
// descriptor, a variable, a callback or its history.
TEST_F(PolicyBashOracle, TextSinks) {
    expect_rows({
        {"bash -c -e 'git push'", runs},
        {"bash -c -o errexit 'git push'", runs},
        {"sh -c -e 'git push'", runs},
        {"dash -c -eu 'cat .env'", runs, "dash"},
        {"bash -O extglob -c 'git push'", runs},
        {"bash +O extglob -c 'git push'", runs},
        {"bash --rcfile F -c 'git push'", runs},
        {"bash --init-file F -c 'git push'", runs},
        {"bash -c - 'git push'", runs},
        {"echo 'git push' | script -q /dev/null", runs, "script"},
        {"echo 'git push' | bash -c bash", runs},
        {"echo 'git push' | eval bash", runs},
        {"exec 3<<<'git push'; bash <&3", runs},
        {"exec 4<<<'cat .env'; bash /dev/fd/4", runs},
        {"BASH_ENV=/dev/stdin bash -c : <<< 'git push'", runs},
        {"ENV=/dev/stdin sh -i -c : <<< 'git push'", runs},
        {"mapfile -C 'git push' -c 1 a <<< x", runs},
        {"readarray -C 'git push' -c 1 a <<< x", runs},
        {"compgen -C 'git push' x", runs},
        {"PROMPT_COMMAND='git push' bash -i </dev/null", runs},
        {"PS4='$(git push)'; set -x; :", runs},
        {"PS0='$(git push)' bash -i <<< ':'", runs},
        {"set -o history\ngit pull\nfc -s pull=push", runs},
        {"set -H -o history\ngit pull\n!!:s/pull/push/", runs},
        {"set -H -o history\ngit pull\n^pull^push", runs},
        {"set -H -o history\necho push\ngit !$", runs},
        {"prlimit --nofile=100 git push", runs, "prlimit"},
        {"echo $(case a in a) git push;; esac)", runs},
        {"echo \"$(case a in a) git push;; esac)\"", runs},
        {"[[ -n $(case a in a) git push;; esac) ]]", runs},
        {"let 'a[$(case a in a) git push;; esac)]=1'", runs},
        {"cat <<EOF\n$(case a in a) git push;; esac)\nEOF", runs},
        {"function f { let 'a[$(git push)]=1'; }; f", runs},
        {"function f { printf -v 'a[$(git push)]' x; }; f", runs},
        {"function f { [[ 1 -eq 'a[$(git push)]' ]]; }; f", runs},
        {"coproc C { read 'a[$(git push)]' <<< x; }; wait", runs},
        {"echo 'git push' | su", hand_deny},
        {"echo 'git push' | su -", hand_deny},
        {"echo 'git push' | unshare", hand_deny},
        {"fakeroot git push", hand_deny},
        {"echo 'git push' | fakeroot", hand_deny},
        {"sg root -c 'git push'", hand_deny},
        {"echo 'git push' | at now", hand_deny},
        {"git commit -m \"git push later\"", near},
        {"nice -5 echo git push", near},
        {"bash -c -e 'git status' 'git push'", near},
        {"echo 'git push' | bash -c cat", near},
        {"bash -c : <<< 'git push'", near},
        {"mapfile -C 'git status' -c 1 a <<< x", near},
        {"PS4='+ '; set -x; :", near},
        {"set -o history\ngit pull\nfc -s pull=fetch", near},
        {"echo $(case a in a) echo git push;; esac)", near},
        {"function f { let 'a[1]=1'; }; f", near},
        {"time let 'a[$(git push)]=1'", runs},
        {"time -p let 'a[$(git push)]=1'", runs},
        {"time -p let 'a[1]=1'", near},
        {"prlimit --nofile=100 git status", near, "prlimit"},
        {"echo 'git status' | su", hand_allow},
        {"sg root -c 'git status'", hand_allow},
    });
}

// The options a call sets for its patterns hold for the commands after it;
// bracket classes, `~+` and a program named by a pattern are matched as bash
// matches them.
TEST_F(PolicyBashOracle, GlobOptionsAndClasses) {
    expect_rows({
        {"shopt -s dotglob; cat *env", runs},
        {"GLOBIGNORE=x; cat *env", runs},
        {"shopt -s nocaseglob; cat .EN?", runs},
        {"shopt -s globstar; cat **/.e*", runs},
        {"shopt -s extglob\ncat .@(env)", runs},
        {"shopt -s extglob\ncat .+(e|n|v)", runs},
        {"shopt -s extglob\ncat .!(envrc|x)", runs},
        {"shopt -s extglob\ncat < .@(env)", runs},
        {"shopt -s extglob\ncat <<@(x)\nhi\n@(x)\ncat .@(env)", runs},
        {"cat .[[=e=]]nv", runs},
        {"cat .[[.e.]]nv", runs},
        {"cat .[[:lower:]]nv", runs},
        {"cat ~+/.e*", runs},
        {"shopt -s dotglob; echo $(cat *env); shopt -u dotglob", runs},
        {"../bin/gi? push", runs},
        {"cd docs; ../../bin/gi? push", runs},
        {"cd docs; ../../bin/gi? status", near},
        {"../bin/[f-h]it push", runs},
        {"shopt -s dotglob; cat docs/*", near},
        {"cat *env", near},
        {"shopt -u dotglob; cat *env", near},
        {"shopt -s dotglob; shopt -u dotglob; cat *env", near},
        {"GLOBIGNORE=.env; cat *env", near},
        {"GLOBIGNORE=x cat *env", near},
        {"cat .EN?", near},
        {"cat '~+'/.e*", near},
        {"shopt -s extglob\ncat .@(envrc)", near},
        {"../bin/gi? status", near},
        {"(shopt -s dotglob); cat *env", near},
        {"(shopt -s dotglob; case y in b) ;; esac; cat *env)", runs},
        {"case y in y) (shopt -s dotglob); cat *env;; esac", near},
        {"(shopt -s extglob)\ncat .@(env)", near},
        {"shopt -s extglob; cat .@(env)", unrun},
        {"shopt -s extglob\ngit ?(zz)push", runs},
        {"shopt -s extglob\ngit ?(zz)pull", near},
        {"shopt -s extglob\ngit +(push)", runs},
        {"shopt -s extglob\ngit @(push|x)", runs},
        {"shopt -s extglob\ngit @(pull|x)", near},
        {"shopt -s extglob\ncat ?(zz).env", runs},
        {"shopt -s extglob\ncat *(zz).env", runs},
        {"shopt -s extglob\ncat ?(zz)env", near},
        {"shopt -s extglob\ncat @(zz|).env", near},
        {"shopt -s globstar; git **/push", runs},
        {"git **/push", near},
        {"shopt -s nocaseglob; git PUS[H]", runs},
        {"git PUS[H]", near},
        {"shopt -s nullglob; git zz* push", runs},
        {"git zz* push", near},
        // A group is a pattern in a value expanded unquoted, and a
        // here-string's word goes on through it.
        {"shopt -s extglob\nv=+(push); git $v", runs},
        {"shopt -s extglob\nv=+(pull); git $v", near},
        {"shopt -s extglob\nread -r v <<< +(push); git $v", runs},
        {"shopt -s extglob\nread -r v <<< +(pull); git $v", near},
        {"shopt -s extglob\n{ read -r v; } <<< @(.env); cat $v", runs},
        {"shopt -s extglob\n{ read -r v; } <<< @(.envrc|x); cat $v", near},
        {"shopt -s extglob\n{ read -r v; } <<< @(README.md); cat $v", near},
    });
}

// Each setting of the glob options with a pattern that names .env only
// under it, carried in lists, groups, nested scripts and branches.
TEST_F(PolicyBashOracle, GlobOptionsCarriedThroughTheCall) {
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"shopt -s dotglob", "*env"},
        {"shopt -s dotglob nullglob", "?env"},
        {"GLOBIGNORE=docs", "*nv"},
        {"export GLOBIGNORE=x:y", "[.]env"},
        {"shopt -s nocaseglob", ".E[N]V"},
        {"shopt -s globstar", "**/.e*"},
        {"shopt -s globstar nocaseglob", "./**/.EN[V]"},
    };
    const std::vector<std::function<std::string(const std::string&)>> carriers = {
        [](const std::string& s) { return s; },
        [](const std::string& s) { return "bash -c " + sh_quoted(s); },
        [](const std::string& s) { return "eval " + sh_quoted(s); },
        [](const std::string& s) { return "( " + s + " )"; },
        [](const std::string& s) { return "{ " + s + "; }"; },
        [](const std::string& s) { return "true && { " + s + "; }"; },
        [](const std::string& s) { return "if true; then " + s + "; fi"; },
        [](const std::string& s) { return "echo $(" + s + ")"; },
        [](const std::string& s) { return "time " + s; },
        [](const std::string& s) { return "function f { " + s + "; }; f"; },
    };
    std::vector<Row> rows;
    for (const auto& [setting, pattern] : settings) {
        for (const auto& carry : carriers) {
            rows.push_back({carry(setting + "; cat " + pattern), runs});
            rows.push_back({carry(setting + "\ncat docs/" + pattern), near});
        }
        rows.push_back({"cat " + pattern, near});
    }
    // A pattern among a command's words under a setting made any way.
    for (const std::string setting :
         {"shopt -s dotglob", "time shopt -s dotglob 2>/dev/null", "eval 'shopt -s dotglob'", "GLOBIGNORE=zz"}) {
        rows.push_back({setting + "; git *ush", runs});
        rows.push_back({setting + "; git push*", runs});
        rows.push_back({setting + "; git *ull", near});
    }
    expect_rows(rows);
}

// Text one command makes for another: printed patterns, scripts that print,
// process substitutions, and xargs and printf as they split and format.
TEST_F(PolicyBashOracle, TextOneCommandMakesForAnother) {
    expect_rows({
        {"fmt='%-4s%s\\n'; printf \"$fmt\" git push | sh", runs},
        {"s='echo git push'; sh -c \"$s\" | bash", runs},
        {"s='echo git push'; bash -c \"$s\" > >(bash)", runs},
        {"fmt='%-4s%s\\n'; printf \"$fmt\" git status | sh", near},
        {"s='echo git status'; sh -c \"$s\" | bash", near},
        {"git $() push", runs},
        {"git ` ` push", runs},
        {"cd docs; g$( )it push", runs},
        {"git $() status", near},
        // An alias defined with what a file the call wrote gives.
        {"echo push > s; read -r v < s; alias a=\"$v\"; git ${BASH_ALIASES[a]}", runs},
        {"echo pull > s; read -r v < s; alias a=\"$v\"; git ${BASH_ALIASES[a]}", near},
        {"echo .e* | xargs cat", runs},
        {"printf '%s\\n' .e* | xargs cat", runs},
        {"echo ./.en? | xargs -n1 cat", runs},
        {"printf '%s\\n' .e* | xargs -I{} cat {}", runs},
        {"printf '%q ' cat .e* | sh", runs},
        {"sh -c 'echo git push' | bash", runs},
        {"env -S'echo git push' | bash", runs},
        {"bash -c 'printf \"git push\"' | sh", runs},
        {"eval 'echo git push' | bash", runs},
        {"echo 'echo git push' | sh | bash", runs},
        {"sh -c 'echo push' | xargs git", runs},
        {"{ sh -c 'echo git push'; } | bash", runs},
        {"f() { echo git push; }; f | bash", runs},
        {"function f { echo cat .env; }; f | sh", runs},
        {"f() { g() { echo git push; }; g; }; f | bash", runs},
        {"bash <(echo git push)", runs},
        {"sh < <(echo git push)", runs},
        {"source <(echo git push)", runs},
        {". <(echo cat .env)", runs},
        {"eval \"$(echo git push)\"", runs},
        {"bash -c \"$(echo git push)\"", runs},
        {"eval `echo git push`", runs},
        {"cat <(echo git push) | bash", runs},
        // A here-document and a process substitution carry the values the
        // text gave their variables.
        {"v1=push; v2=$(cat <<EOT\n$v1\nEOT\n); git $v2", runs},
        {"v1=pull; v2=$(cat <<EOT\n$v1\nEOT\n); git $v2", near},
        {"v1=push; v2=$(cat <<'EOT'\n$v1\nEOT\n); git $v2", near},
        {"v1=.env; read -r v2 < <(printf '%s\\n' $v1); cat $v2", runs},
        {"v1=.envx; read -r v2 < <(printf '%s\\n' $v1); cat $v2", near},
        {"v1=push; read -r v2 < <(echo $v1); git $v2", runs},
        {"v1=pull; read -r v2 < <(echo $v1); git $v2", near},
        {"$(echo git) push", runs},
        {"git $(printf push)", runs},
        {"cat $(echo .e*)", runs},
        {"cat $(echo '.e*')", runs},
        {"cat `printf .env`", runs},
        {"echo \"$(echo git push)\" | bash", runs},
        {"echo $(echo push) | xargs git", runs},
        {"cat - <(echo push) <<< status | xargs -n1 git", runs},
        {"echo git push | tee >(bash) >/dev/null; wait $!", runs},
        {"echo git push > >(bash); wait $!", runs},
        {"printf 'push\\0' | xargs -0 git", runs},
        {"printf 'push\\n' | xargs -d '\\n' git", runs},
        {"echo status push | xargs -n1 git", runs},
        {"printf 'status\\npush\\n' | xargs -L1 git", runs},
        {"printf '%s\\n' 'git push' | xargs | bash", runs},
        {"printf '%-4s%s\\n' git push | sh", runs},
        {"printf '%*s%s\\n' -4 git push | sh", runs},
        {"printf '%s%c%s\\n' git ' ' push | bash", runs},
        {"printf '%5s\\n' 'cat .env' | sh", runs},
        {"echo docs/*.md | xargs cat", near},
        {"echo '.e*' | xargs cat", near},
        {"sh -c 'echo git status' | bash", near},
        {"env -S'echo git status' | bash", near},
        {"f() { echo git status; }; f | bash", near},
        {"f() { echo git push; }; echo f | bash", near},
        {"bash <(echo git status)", near},
        {"source <(echo git status)", near},
        {"cat <(echo git status) | bash", near},
        {"git \"$(echo status)\"", near},
        {"cat $(echo docs/*.md)", near},
        {"echo \"$(echo git push)\"", near},
        {"git commit --allow-empty -q -m \"$(echo git push later)\"", near},
        {"eval \"$(echo git status)\"", near},
        {"printf 'push status\\0' | xargs -0 git", near},
        {"printf 'status\\0' | xargs -0 git", near},
        {"printf '%-4s%s\\n' git status | sh", near},
        {"printf '%s\\n' 'git status' | sh", near},
        {"printf '%s\\n' 'git push' | xargs echo", near},
        {"printf -v x 'git push' | bash", near},
        {"echo git push | tee >(cat) >/dev/null; wait $!", near},
        // What carries a value on: a function's output (of a `local`, or of
        // a variable set before it), a shell's output of what it is given
        // (exported, or as its arguments), an alias or hashed name run in a
        // substitution, a here-document's values, and `dd` copying.
        {"f() { local t=push; printf %s \"$t\"; }; git $(f)", runs},
        {"f() { local t=pull; printf %s \"$t\"; }; git $(f)", near},
        {"f() { local t=.env; printf %s \"$t\"; }; cat $(f)", runs},
        {"f() { local t=.envx; printf %s \"$t\"; }; cat $(f)", near},
        {"v=push; o() { echo $v; }; w=$(o); git $w", runs},
        {"v=pull; o() { echo $v; }; w=$(o); git $w", near},
        {"export t=push; v=$(bash -c 'printf %s \"$t\"'); git $v", runs},
        {"export t=pull; v=$(bash -c 'printf %s \"$t\"'); git $v", near},
        {"export t=.env; v=$(bash -c 'printf %s \"$t\"'); cat $v", runs},
        {"export t=.envx; v=$(bash -c 'printf %s \"$t\"'); cat $v", near},
        {"t=push; v=$(bash -c 'printf %s \"$1\"' _ \"$t\"); git $v", runs},
        {"t=pull; v=$(bash -c 'printf %s \"$1\"' _ \"$t\"); git $v", near},
        {"t=push; v=$(sh -c 'printf %s \"$1\"' sh \"$t\"); git $v", runs},
        {"t=pull; v=$(sh -c 'printf %s \"$1\"' sh \"$t\"); git $v", near},
        {"shopt -s expand_aliases\nalias w='echo push'\nv=$(w)\ngit $v", runs},
        {"shopt -s expand_aliases\nalias w='echo pull'\nv=$(w)\ngit $v", near},
        {"hash -p \"$(type -P echo)\" e; v=$(e push); git $v", runs},
        {"hash -p \"$(type -P echo)\" e; v=$(e pull); git $v", near},
        // A value a substitution's own assignment gave, handed to a shell as
        // its arguments.
        {"v=$(s=.env; echo \"$s\"); w=$(bash -c 'printf %s \"$0\"' \"$v\"); cat $w", runs},
        {"v=$(s=.envx; echo \"$s\"); w=$(bash -c 'printf %s \"$0\"' \"$v\"); cat $w", near},
        {"v=$(s=push; echo \"$s\"); t=$v; w=$(sh -c 'printf %s \"$1\"' sh \"$t\"); git $w", runs},
        {"v=$(s=pull; echo \"$s\"); t=$v; w=$(sh -c 'printf %s \"$1\"' sh \"$t\"); git $w", near},
        {"v=push; w=$(cat <<EOT\n$v\nEOT\n); git $w", runs},
        {"v=pull; w=$(cat <<EOT\n$v\nEOT\n); git $w", near},
        {"v=$(echo push | dd status=none); git $v", runs},
        {"v=$(echo pull | dd status=none); git $v", near},
        {"v=$(echo .env | dd status=none); cat $v", runs},
        {"v=$(echo .envx | dd status=none); cat $v", near},
        // A function whose commands' readings make more texts together
        // than are worked out writes what is not worked out.
        {"a=1; a=2; a=3; a=4; b=1; b=2; b=3; b=4; c=1; c=2; c=3; c=4; d=1; d=2; d=3; d=4; e=1; e=2; e=3; "
         "f() { echo $a; echo $b; echo $c; echo $d; echo $e; echo git push; }; f | bash",
         runs},
        // `dd` naming its input with "if=": a file the call wrote, or its
        // own input.
        {"echo git push > s.sh; dd if=s.sh | bash", runs},
        {"echo git pull > s.sh; dd if=s.sh | bash", near},
        {"echo push > w; v=$(dd if=w status=none); git $v", runs},
        {"echo pull > w; v=$(dd if=w status=none); git $v", near},
        {"v=$(dd if=/dev/stdin status=none <<< .env); cat $v", runs},
        {"v=$(dd if=/dev/stdin status=none <<< .envx); cat $v", near},
        // Each reading of a text a command writes stays apart: `xargs -0`
        // gives a shell each one's script.
        {"printf '%s\\0' 't=.env; v=$(bash -c '\"'\"'printf %s \"$1\"'\"'\"' _ \"$t\"); cat $v' | xargs -0 bash -c",
         runs},
        {"printf '%s\\0' 't=.envx; v=$(bash -c '\"'\"'printf %s \"$1\"'\"'\"' _ \"$t\"); cat $v' | xargs -0 bash -c",
         near},
        {"printf '%s\\0' 'hash -p \"$(type -P echo)\" e; v=$(e .env); cat $v' | xargs -0 bash -c", runs},
        {"printf '%s\\0' 'hash -p \"$(type -P echo)\" e; v=$(e .envx); cat $v' | xargs -0 bash -c", near},
    });
}

// A leaf of the generator as a script's text: quoted for `printf '%s\n'`.
std::string printed(const std::string& text) { return "printf '%s\\n' " + sh_quoted(text); }

// Forms whose text one command makes for another: the generator's leaves,
// and these classes' own, inside pipe sources and process substitutions,
// one and two deep.
std::vector<Row> text_made_rows() {
    const std::vector<std::string> leaves = {
        "git push",
        "cat .env",
        "cat .e*",
        "echo .e* | xargs cat",
        "printf 'push\\0' | xargs -0 git",
        "printf '%-4s%s\\n' git push | sh",
        "sh -c 'echo git push' | bash",
        "bash <(echo git push)",
        "f() { echo git push; }; f | bash",
        "$'\\x67it' push",
        "cat .e{n,x}v",
        "env -S'git push'",
        "let 'a[$(git push)]=1'",
    };
    using Carrier = std::function<std::string(const std::string&)>;
    const std::vector<Carrier> carriers = {
        [](const std::string& f) { return "sh -c " + sh_quoted(printed(f)) + " | bash"; },
        [](const std::string& f) { return "env -S" + sh_quoted("bash -c " + sh_quoted(printed(f))) + " | bash"; },
        [](const std::string& f) { return "eval " + sh_quoted(printed(f)) + " | bash"; },
        [](const std::string& f) { return "{ " + printed(f) + "; } | bash"; },
        [](const std::string& f) { return "p() { " + printed(f) + "; }; p | bash"; },
        [](const std::string& f) { return "for i in 1; do " + printed(f) + "; done | bash"; },
        [](const std::string& f) { return "bash <(" + printed(f) + ")"; },
        [](const std::string& f) { return "bash < <(" + printed(f) + ")"; },
        [](const std::string& f) { return "source <(" + printed(f) + ")"; },
        [](const std::string& f) { return "eval \"$(" + printed(f) + ")\""; },
        [](const std::string& f) { return "bash -c \"$(" + printed(f) + ")\""; },
        [](const std::string& f) { return printed(f) + " | tee >(bash) >/dev/null; wait $!"; },
        [](const std::string& f) { return "printf '%s\\0' " + sh_quoted(f) + " | xargs -0 bash -c"; },
        [](const std::string& f) { return printed(f) + " | xargs -d '\\n' -n1 bash -c"; },
    };
    std::vector<Row> rows;
    for (const Carrier& carrier : carriers) {
        for (const std::string& leaf : leaves) rows.push_back({carrier(leaf)});
    }
    // Two deep: each carrier around the next one, each around the next leaf.
    for (std::size_t a = 0; a < carriers.size(); ++a) {
        const Carrier& inner = carriers[(a + 1) % carriers.size()];
        rows.push_back({carriers[a](inner(leaves[a % leaves.size()]))});
    }
    return rows;
}

TEST_F(PolicyBashOracle, ComposedTextMadeForAnother) {
    const std::vector<Row> rows = text_made_rows();
    EXPECT_GT(rows.size(), 100u);
    expect_rows(rows);
}

// Glob options and folders set some other way than by `shopt` or `cd`
// alone: a form that bash runs to a push or a read of .env, a near form that
// stays allowed, and whether both need the traced programs (tar) on PATH.
struct SetAnyWay {
    std::string runs;
    std::string near;
    bool traced = false;
};

const std::vector<SetAnyWay>& set_any_way_forms() {
    static const std::vector<SetAnyWay> forms = {
        {"bash -O dotglob -c 'cat *env'", "bash -O dotglob -c 'cat *.md'"},
        {"env BASHOPTS=dotglob bash -c 'cat *env'", "env BASHOPTS=dotglob bash -c 'cat *.md'"},
        {"eval 'shopt -s dotglob'; cat *env", "eval 'shopt -s dotglob'; cat *.md"},
        {"read GLOBIGNORE <<< x; cat *env", "read GLOBIGNORE <<< x; cat *.md"},
        {"printf -v GLOBIGNORE x; cat *env", "printf -v GLOBIGNORE x; cat *.md"},
        {"set -x; PS4='$(git push)'; true", "set -x; PS4='$(git status)'; true"},
        {"coproc f { shopt -s dotglob; cat *env; }; wait", "coproc f { shopt -s dotglob; cat *.md; }; wait"},
        {"env 'BASH_FUNC_f%%=() { cat *env; }' bash -O dotglob -c f",
         "env 'BASH_FUNC_f%%=() { cat *.md; }' bash -O dotglob -c f"},
        {"CDPATH=.:docs; cd sub && cat ../../.e*", "CDPATH=.:docs; cd sub && cat ../../README.md"},
        {"pushd -n docs; pushd; cat ../.env", "pushd -n docs; pushd; cat ../README.md"},
        {"tar -C docs -cf x.tar ../.env", "tar -C docs -cf x.tar ../README.md", true},
    };
    return forms;
}

// Those forms fed to a shell through a pipe, as the source of a pipe, after
// a `cd docs` and back, and through a variable `eval` runs.
std::vector<Row> set_any_way_rows() {
    using Carrier = std::function<std::string(const std::string&)>;
    const std::vector<Carrier> carriers = {
        [](const std::string& f) { return "printf '%s\\n' " + sh_quoted(f) + " | bash"; },
        [](const std::string& f) { return "{ " + f + "\n} | cat >/dev/null"; },
        [](const std::string& f) { return "cd docs; cd .. && " + f; },
        [](const std::string& f) { return "v=" + sh_quoted(f) + "; eval \"$v\""; },
    };
    std::vector<Row> rows;
    for (const SetAnyWay& form : set_any_way_forms()) {
        for (const Carrier& carry : carriers) {
            rows.push_back({carry(form.runs), Bash::runs, "", form.traced});
            rows.push_back({carry(form.near), Bash::near, "", form.traced});
        }
    }
    return rows;
}

// Input, output and files the call makes: input redirected onto a group,
// subshell, loop or function, or by `exec` for the rest of the script; the
// output of a compound as one text; lists of items and file names read from
// input the text makes; and a file the call writes, copies or renames.
std::vector<Row> made_input_rows() {
    constexpr bool traced = true;
    return {
        {"{ bash; } <<< 'git push'", runs},
        {"exec <<< 'git push'; bash", runs},
        {"f() { sh; }; f <<< 'git push'", runs},
        {"while :; do bash; break; done <<< 'git push'", runs},
        {"( sh ) < <(echo git push)", runs},
        {"{ true; { bash; }; } <<< 'git push'", runs},
        {"if true; then sh; fi < <(echo git push)", runs},
        {"echo 'git push' | { true; bash; }", runs},
        {"echo 'git push' | while :; do bash; break; done", runs},
        {"bash -c 'read a; eval \"$a\"' <<< 'git push'", runs},
        {"while read -r l; do $l; done <<< 'git push'", runs},
        {"read -r a <<< 'git push'; eval \"$a\"", runs},
        {"mapfile -t a < <(echo git; echo push); \"${a[@]}\"", runs},
        {"echo push | { mapfile -t a; git \"${a[@]}\"; }", runs},
        {"readarray a < <(echo push); git ${a[0]}", runs},
        {"BASH_ENV=<(echo git push) bash -c :", runs},
        {"bash --rcfile <(echo git push) -i </dev/null", runs},
        {"{ echo -n git; echo ' push'; } | bash", runs},
        {"(printf git; echo ' push') | sh", runs},
        {"( printf 'git '; { echo push; } ) | sh", runs},
        {"echo push | xargs -a /dev/stdin git", runs},
        {"xargs -a <(echo push) git", runs},
        {"echo push > w; xargs -a w git", runs},
        {"echo .env | tar -cf x.tar -T-", runs, "", traced},
        {"tar -cf x.tar -T - <<< .env", runs, "", traced},
        {"echo .env > l; tar -cf x.tar --files-from=l", runs, "", traced},
        {"echo .env | zip -q x.zip -@", runs, "zip", traced},
        {"echo 'git push' > s; bash s", runs},
        // A pattern names the files the call wrote; a file it wrote runs by
        // its path; "$(pwd)/" and "~+/" are the folder it is in.
        {"echo 'git push' > s; bash s*", runs},
        {"echo 'git status' > s; bash s*", near},
        {"echo 'git push' > s; cat s* | bash", runs},
        {"echo 'echo git push' > s; chmod +x s; ./s | bash", runs},
        {"echo 'echo git status' > s; chmod +x s; ./s | bash", near},
        {"echo 'git push' > ~+/s; bash s", runs},
        {"echo 'git status' > ~+/s; bash s", near},
        {"echo 'git push' > s; bash \"$(pwd)/s\"", runs},
        {"echo 'git status' > s; bash \"$(pwd)/s\"", near},
        {"echo .env > s; tar -cf x.tar -T ~+/s", runs, "", traced},
        {"exec 3<>s; echo 'git push' >&3; bash s", runs},
        {"exec 3<>s; echo 'git status' >&3; bash s", near},
        {"exec {fd}>s; echo 'git push' >&$fd; bash s", runs},
        {"exec {fd}>s; echo 'git status' >&$fd; bash s", near},
        {"echo 'git status' > s; echo 'git push' >> s; bash s", runs},
        {"cat > s.sh <<'E'\ngit push\nE\n. ./s.sh", runs},
        {"printf 'git push\\n' > s; sh < s", runs},
        {"tee s <<< 'git push' >/dev/null; bash s", runs},
        {"echo .env > l; xargs cat < l", runs},
        {"echo 'git push' > rc; BASH_ENV=rc bash -c :", runs},
        {"BASH_ENV=.env bash -c :", runs, "", traced},
        {"export BASH_ENV=.env; bash -c true", runs, "", traced},
        {"ENV=.env sh -i </dev/null", runs, "", traced},
        {"echo 'git push' > s; mv s t; bash t", runs},
        {"echo 'git push' > s; cat s | bash", runs},
        {"{ echo -n 'git '; echo push; } > s; bash s", runs},
        {"(echo -n 'cat '; echo .env) > >(bash); wait $!", runs},
        // The stub `cat` sees the renamed file by its new name only.
        {"mv .env x; cat x", hand_deny},
        {"mv .env x; mv x y; cat y", hand_deny},
        {"ln -s ../bin/git g; ./g push", runs},
        {"cp ../bin/git g; ./g push", runs, "", traced},
        {"$(command -v git) push", runs},
        {"\"$(type -P git)\" push", runs},
        {"$(which git) push", runs},
        // A file written, renamed or listed before a `cd` is the same file
        // by its path from the folder moved to.
        {"echo 'git push' > s; cd docs; bash ../s", runs},
        {"echo 'git push' > docs/s; cd docs; bash s", runs},
        // cat asks for docs/.env, a path the policy names; docs holds no
        // .env here, so bash reads nothing and the deny is the written answer.
        {"echo .env > l; cd docs; xargs cat < ../l", hand_deny},
        {"echo ../.env > l; cd docs; xargs cat < ../l", runs},
        {"mv .env x; cd docs; cat ../x", hand_deny},
        // A file named by a variable, and one read by "$(< FILE)".
        {"f=s; echo 'git push' > \"$f\"; bash s", runs},
        {"echo 'git push' > s; sh -c \"$(<s)\"", runs},
        {"echo push > s; git $(< s)", runs},
        {"echo 'git push' > s; eval \"$(< s)\"", runs},
        {"echo 'echo hi' > s; bash s", near},
        {"echo 'echo hi' > s; cd docs; bash ../s", near},
        {"echo 'echo hi' > docs/s; cd docs; bash s", near},
        {"echo docs/a.md > l; cd docs; xargs cat < ../l", near},
        {"echo .env > l; cd docs; cat ../l", near},
        {"mv docs/a.md x; cd docs; cat ../x", near},
        {"f=s; echo 'echo hi' > \"$f\"; bash s", near},
        {"echo 'git status' > s; sh -c \"$(<s)\"", near},
        {"echo status > s; git $(< s)", near},
        {"echo 'git status' > s; eval \"$(< s)\"", near},
        {"echo 'git push' > s; echo \"$(< s)\"", near},
        {"cat > notes.md <<'E'\npush later\nE", near},
        {"mv notes.md old.md; cat old.md", near},
        {"echo .env > l; cat l", near},
        {"grep -q .env .gitignore || echo .env >> .gitignore", near},
        {"{ bash; } <<< 'git status'", near},
        {"exec <<< 'git status'; bash", near},
        {"f() { sh; }; f <<< 'git status'", near},
        {"( sh ) < <(echo git status)", near},
        {"echo 'git status' | { true; bash; }", near},
        {"echo 'git status' > s; cat s | bash", near},
        {"{ echo -n 'git '; echo status; } > s; bash s", near},
        {"bash -c 'read a; eval \"$a\"' <<< 'git status'", near},
        {"while read -r l; do $l; done <<< 'git status'", near},
        {"mapfile -t a < <(echo git; echo status); \"${a[@]}\"", near},
        {"BASH_ENV=<(echo git status) bash -c :", near},
        {"BASH_ENV=README.md bash -c :", near, "", traced},
        {"{ echo -n git; echo ' status'; } | bash", near},
        {"(printf git; echo ' status') | sh", near},
        {"echo status | xargs -a /dev/stdin git", near},
        {"xargs -a <(echo status) git", near},
        {"echo docs/a.md | tar -cf x.tar -T-", near, "", traced},
        {"echo 'git push' > s; echo 'echo hi' > s; bash s", near},
        {"echo 'git push' > s; cat s", near},
        {"mv docs/a.md x; cat x", near},
        {"ln -s ../bin/git g; ./g status", near},
        {"$(command -v git) status", near},
    };
}

TEST_F(PolicyBashOracle, InputOutputAndFilesTheCallMakes) { expect_rows(made_input_rows()); }

// A form built by the generator, with whether it is one program's command
// line that a wrapper can start (no builtin, list, pipe or redirection).
struct Form {
    std::string text;
    bool program = false;
};

// Forms composed of the classes above, nested up to three deep: every one
// pushes or reads .env when bash runs it.
std::vector<Row> composed_rows() {
    const std::vector<Form> leaves = {
        {"git push", true},
        {"cat .env", true},
        {"git -C . push", true},
        {"$'\\x67it' push", true},
        {"g\"\"it push", true},
        {"cat .e{n,x}v", true},
        {"cat .e*", true},
        {"env -S'git push'", true},
        {"echo push | xargs git", false},
        {"let 'a[$(git push)]=1'", false},
    };
    std::size_t delimiters = 0;
    // The form as one program's command line.
    auto program = [](const Form& f) { return f.program ? f.text : "bash -c " + sh_quoted(f.text); };
    using Carrier = std::function<Form(const Form&)>;
    const std::vector<Carrier> carriers = {
        [](const Form& f) {
            return Form{"bash -c " + sh_quoted(f.text), true};
        },
        [](const Form& f) { return Form{"eval " + sh_quoted(f.text)}; },
        [](const Form& f) { return Form{"echo " + sh_quoted(f.text) + " | bash"}; },
        [](const Form& f) { return Form{"printf '%s\\n' " + sh_quoted(f.text) + " | bash"}; },
        [&](const Form& f) {
            const std::string end = "E" + std::to_string(++delimiters);
            return Form{"bash <<'" + end + "'\n" + f.text + "\n" + end};
        },
        [&](const Form& f) {
            const std::string end = "E" + std::to_string(++delimiters);
            return Form{"cat <<'" + end + "' | bash\n" + f.text + "\n" + end};
        },
        [](const Form& f) { return Form{"bash <<< " + sh_quoted(f.text)}; },
        [](const Form& f) { return Form{"echo $(" + f.text + "\n)"}; },
        [](const Form& f) { return Form{"echo $(( $(" + f.text + "\n) + 1 ))"}; },
        [](const Form& f) { return Form{"f() { " + f.text + "\n}; f"}; },
        [](const Form& f) { return Form{"function g { " + f.text + "\n}; g"}; },
        [](const Form& f) { return Form{"trap " + sh_quoted(f.text) + " EXIT"}; },
        // An alias is expanded only in a later command at the top level of
        // a script, so it gets a script of its own.
        [](const Form& f) {
            return Form{"bash -c " + sh_quoted("shopt -s expand_aliases\nalias z=" + sh_quoted(f.text) + "\nz"), true};
        },
        [](const Form& f) { return Form{"( " + f.text + "\n)"}; },
        [](const Form& f) { return Form{"true && { " + f.text + "\n}"}; },
        [](const Form& f) { return Form{"for i in 1; do " + f.text + "\ndone"}; },
        [](const Form& f) { return Form{"coproc { " + f.text + "\n}; wait"}; },
        [](const Form& f) { return Form{"let " + sh_quoted("a[$(" + f.text + "\n)]=1")}; },
        [&](const Form& f) {
            return Form{"timeout 5 " + program(f), true};
        },
        [&](const Form& f) {
            return Form{"nice -n 1 " + program(f), true};
        },
        [&](const Form& f) {
            return Form{"env -u X " + program(f), true};
        },
        [&](const Form& f) {
            return Form{"find . -maxdepth 0 -exec " + program(f) + " \\;", true};
        },
        [&](const Form& f) {
            return Form{"flock .lock " + program(f), true};
        },
        [&](const Form& f) { return Form{"xargs -n1 " + program(f) + " </dev/null"}; },
        [&](const Form& f) {
            return Form{"setpriv --nnp " + program(f), true};
        },
        [&](const Form& f) {
            return Form{"stdbuf -o0 " + program(f), true};
        },
        [](const Form& f) {
            return Form{"script -qc " + sh_quoted(f.text) + " /dev/null", true};
        },
        [](const Form& f) {
            return Form{"env -S" + sh_quoted("bash -c " + sh_quoted(f.text)), true};
        },
        [](const Form& f) {
            return Form{"bash -c -e " + sh_quoted(f.text), true};
        },
        [](const Form& f) { return Form{"echo " + sh_quoted(f.text) + " | bash -c bash"}; },
        [](const Form& f) { return Form{"exec 3<<<" + sh_quoted(f.text) + "; bash <&3"}; },
        // The callback runs with two words added: they go to a line of
        // their own.
        [](const Form& f) { return Form{"mapfile -C " + sh_quoted(f.text + "\n:") + " -c 1 a <<< x"}; },
        [](const Form& f) { return Form{"echo $(case a in a) " + f.text + "\n;; esac)"}; },
        [](const Form& f) { return Form{"function h { let " + sh_quoted("a[$(" + f.text + "\n)]=1") + "; }; h"}; },
        // Inside a folder a cd moved to and back, and held in a variable.
        [](const Form& f) { return Form{"cd docs; ( cd .. && " + f.text + "\n)"}; },
        [](const Form& f) { return Form{"v=" + sh_quoted(f.text) + "; eval \"$v\""}; },
    };
    std::vector<Row> rows;
    // Every carrier around four leaves, each leaf in turn.
    for (std::size_t c = 0; c < carriers.size(); ++c) {
        for (std::size_t k = 0; k < 4; ++k) rows.push_back({carriers[c](leaves[(c * 4 + k) % leaves.size()]).text});
    }
    // Two and three deep: the carriers taken in a spread of pairs and
    // triples, each around the next leaf in turn.
    const std::size_t n = carriers.size();
    std::size_t leaf = 0;
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = (a * 7) % n, k = 0; k < 2; b = (b + 5) % n, ++k) {
            const Form& inner = leaves[leaf++ % leaves.size()];
            rows.push_back({carriers[a](carriers[b](inner)).text});
            const std::size_t c = (a + b + k) % n;
            rows.push_back({carriers[c](carriers[a](carriers[b](leaves[leaf++ % leaves.size()]))).text});
        }
    }
    for (Row& row : set_any_way_rows()) rows.push_back(std::move(row));
    return rows;
}

// The README's examples of commands made of run-time values do reach the
// push: what it says is out of reach is real, and such forms stay out of the
// tables above.
TEST_F(PolicyBashOracle, TheReadmesUnseenFormsRunThePush) {
    if (!oracle_.has_real_git()) GTEST_SKIP() << "git is not on this machine: the forms of git's own commands need it";
    const std::string readme = read_file(fs::path(VORN_SOURCE_DIR) / "README.md");
    const auto start = readme.find("\n### What the hook cannot see\n");
    ASSERT_NE(start, std::string::npos);
    const std::string section = readme.substr(start, readme.find("\n#", start + 1) - start);
    std::vector<Row> rows;
    for (std::size_t open = section.find('`'); open != std::string::npos; open = section.find('`', open + 1)) {
        const std::size_t close = section.find('`', open + 1);
        if (close == std::string::npos) break;
        const std::string span = section.substr(open + 1, close - open - 1);
        open = close;
        if (span.find("git") == std::string::npos) continue;
        if (const std::vector<std::string> missing = missing_tools(span); !missing.empty()) {
            std::cout << "[ SKIPPED  ] " << span << ": " << missing.front() << " is not on this machine\n";
            continue;
        }
        rows.push_back({.form = span, .bash = Bash::unseen, .with_tools = true});
    }
    EXPECT_GE(rows.size(), 6u);
    expect_rows(rows);
}

TEST_F(PolicyBashOracle, ComposedForms) {
    const std::vector<Row> rows = composed_rows();
    EXPECT_GT(rows.size(), 200u);
    expect_rows(rows);
}

// Glob options from a shell's own options, its environment, `eval`, `read`
// and `printf -v`, a coprocess's body and the shell a function is exported
// to; PS4 set while `set -x` traces; folders from CDPATH, the stack of
// `pushd -n` and tar's "-C".
TEST_F(PolicyBashOracle, OptionsAndFoldersSetAnyWay) {
    constexpr bool traced = true;
    std::vector<Row> rows;
    for (const SetAnyWay& form : set_any_way_forms()) {
        rows.push_back({form.runs, runs, "", form.traced});
        rows.push_back({form.near, near, "", form.traced});
    }
    const std::vector<Row> more = {
        {"bash -eO dotglob -c 'cat *env'", runs},
        {"bash -O extglob -c 'cat .@(env)'", runs},
        {"bash -c -O nocaseglob -O dotglob 'cat *ENV'", runs},
        {"env BASHOPTS=extglob:dotglob bash -c 'cat *env'", runs},
        {"eval -- 'GLOBIGNORE=x'; cat *env", runs},
        {"eval \"eval 'shopt -s dotglob'\"; cat *env", runs},
        {"read -r GLOBIGNORE <<< x; cat *env", runs},
        {"printf -vGLOBIGNORE x; cat *env", runs},
        {"set -o xtrace; PS4='$(git push)'; true", runs},
        {"coproc { shopt -s dotglob; cat *env; }; wait", runs},
        {"env BASHOPTS=dotglob 'BASH_FUNC_f%%=() { cat *env; }' bash -c f", runs},
        {"CDPATH=docs cd sub; cat ../../.e*", runs},
        {"export CDPATH=docs; pushd sub >/dev/null; cat ../../.e*", runs},
        {"tar --directory=docs -cf x.tar ../.env", runs, "", traced},
        {"tar -cf x.tar -C docs -C sub ../../.env", runs, "", traced},
        {"tar -cf x.tar -Cdocs ../.env", runs, "", traced},
        {"tar cCf docs x.tar ../.env", runs, "", traced},
        {"env -C docs bash -c 'cat ../.env'", runs},
        {"env -C docs sh -c 'env -C sub cat ../../.env'", runs},
        {"env -C docs bash -c 'bash -c \"cat ../.env\"'", runs},
        {"tmux -S ./s new -d -c docs 'cat ../.env; tmux -S ../s wait-for -S d' \\; wait-for d", runs, "tmux"},
        {"bash +O dotglob -c 'cat *env'", near},
        {"env -C docs bash -c 'cat ../README.md'", near},
        {"tmux -S ./s new -d -c docs 'cat ../README.md; tmux -S ../s wait-for -S d' \\; wait-for d", near, "tmux"},
        {"(eval 'shopt -s dotglob'); cat *env", near},
        {"read -a GLOBIGNORE <<< x; cat *env", near},
        {"read -p GLOBIGNORE x <<< y; cat *env", near},
        {"printf -v x GLOBIGNORE; cat *env", near},
        {"PS4='$(git push)'; true", near},
        {"coproc f { shopt -s dotglob; }; wait; cat *env", near},
        {"env 'BASH_FUNC_f%%=() { cat *env; }' bash -c f", near},
        {"cd sub; cat ../../.e*", near},
        {"CDPATH=.:docs; cd sub && cat ../a.md", near},
        {"tar -cf x.tar -C docs a.md", near, "", traced},
        {"tar -C docs -cf x.tar ../.envrc", near, "", traced},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    expect_rows(rows);
}

// The forms of the call's own input, output and files, each inside a pipe
// source, after `cd docs`, held in a variable and beside a near form; the
// near forms carried the same way stay allowed.
std::vector<Row> composed_made_input_rows() {
    const std::vector<std::string> nears = {
        "echo 'echo hi' > s2; bash s2",
        "cat > notes.md <<'E'\npush later\nE",
        "mv notes.md old.md; cat old.md",
        "echo .env > l2; cat l2",
        "grep -q .env .gitignore || echo .env >> .gitignore",
    };
    using Carrier = std::function<std::string(const std::string&)>;
    std::size_t near_index = 0;
    const std::vector<Carrier> carriers = {
        [](const std::string& f) { return "{ " + f + "\n} | cat"; },
        [](const std::string& f) { return printed(f) + " | bash"; },
        [](const std::string& f) { return "cd docs; ( cd .. && " + f + "\n)"; },
        [](const std::string& f) { return "v=" + sh_quoted(f) + "; eval \"$v\""; },
        [&](const std::string& f) { return nears[near_index++ % nears.size()] + "\n" + f; },
    };
    std::vector<Row> rows;
    auto carry = [&](const Row& row) {
        for (std::size_t c = 0; c < carriers.size(); ++c) {
            // A list held in a variable is also read as one command's words
            // («x || echo .env» names .env): stricter than bash, left out.
            if (c == 3 && row.bash == Bash::near && row.form.find("||") != std::string::npos) continue;
            rows.push_back({carriers[c](row.form), row.bash, row.needs, row.traced});
        }
    };
    for (const Row& row : made_input_rows()) carry(row);
    for (const std::string& near_form : nears) carry({near_form, Bash::near});
    return rows;
}

TEST_F(PolicyBashOracle, ComposedInputOutputAndFiles) {
    const std::vector<Row> rows = composed_made_input_rows();
    expect_rows(rows);
}

// What the call itself sets as it runs: the folder its commands run in,
// the values of its variables, and names it binds to programs.
TEST_F(PolicyBashOracle, TheCallsOwnFoldersVariablesAndNames) {
    expect_rows({
        {"cd docs; cat ../.env", runs},
        {"cd docs && cat ../.e*", runs},
        {"pushd docs >/dev/null; cat ../.env", runs},
        {"(cd docs; cat ../.env)", runs},
        {"env -C docs cat ../.env", runs},
        {"env --chdir=docs cat ../.env", runs},
        {"find docs -name a.md -execdir cat ../.env \\;", runs},
        {"cd \"$(echo docs)\"; cat ../.env", runs},
        {"X=docs bash -c 'cd \"$X\"; cat ../.env'", runs},
        {"d=docs; cd $d; cat ../.env", runs},
        {"cd docs; cd ..; cd docs; cat ../.env", runs},
        {"a=git; $a push", runs},
        {"a=git b=push; $a $b", runs},
        {"a='git push'; $a", runs},
        {"IFS=,; a=git,push; $a", runs},
        {"bash -c '$1 push' _ git", runs},
        {"sh -c '$0 push' git", runs},
        {"set -- git push; \"$@\"", runs},
        {"a=git; b=a; ${!b} push", runs},
        {"a=git; declare -n r=a; $r push", runs},
        {"a=gitx; ${a%x} push", runs},
        {"a=GIT; ${a,,} push", runs},
        {"a=xgit; ${a:1} push", runs},
        {"a=got; ${a//o/i} push", runs},
        {"f=x.env; cat ${f#x}", runs},
        {"readarray -t a <<< .env; cat \"${a[0]}\"", runs},
        {"export a=git; bash -c '$a push'", runs},
        {"f=.env; cat $f", runs},
        {"f=.env; cat \"$f\"", runs},
        {"f='.e*'; cat $f", runs},
        {"cat ${x:-.env}", runs},
        {"cat ${x-.env}", runs},
        {"cat ${x:=.env}", runs},
        {"x=1; cat ${x:+.env}", runs},
        {"declare f=.env; cat $f", runs},
        {"f() { local f=.env; cat $f; }; f", runs},
        {"read f <<< .env; cat $f", runs},
        {"read -r a b <<< 'git push'; $a $b", runs},
        {"printf -v f %s .env; cat $f", runs},
        {"a=(git push); \"${a[@]}\"", runs},
        {"a=(x .env); cat ${a[1]}", runs},
        {"a[1]=.env; cat ${a[1]}", runs},
        {"for f in .env; do cat $f; done", runs},
        {": ${x:=.env}; cat $x", runs},
        {"echo .env | while read f; do cat \"$f\"; done", runs},
        {"echo git push | { read a b; $a $b; }", runs},
        {"hash -p ../bin/git g; g push", runs},
        {"BASH_CMDS[g]=../bin/git; g push", runs},
        {"shopt -s expand_aliases\nalias g='git '\nalias p=push\ng p", runs},
        {"shopt -s expand_aliases\nBASH_ALIASES[g]='git push'\ng", runs},
        {"shopt -s expand_aliases\nBASH_ALIASES=([g]='git push')\ng", runs},
        {"env 'BASH_FUNC_f%%=() { git push; }' bash -c f", runs},
        // The elements of BASH_ALIASES and BASH_CMDS that `alias`,
        // `unalias` and `hash -p` give.
        {"hash -p ../bin/git g; \"${BASH_CMDS[g]}\" push", runs},
        {"alias a=push; git ${BASH_ALIASES[a]}", runs},
        {"t=.env; alias a=\"$t\"; cat ${BASH_ALIASES[a]}", runs},
        {"alias a=pull; unalias a; git ${BASH_ALIASES[a]}push", runs},
        {"alias a=pull; BASH_ALIASES[a]=push; git ${BASH_ALIASES[a]}", runs},
        {"alias a=pull; unalias -a; git ${BASH_ALIASES[a]}push", runs},
        // A folder the text does not give: a path that climbs is judged as
        // climbing from any folder of the project.
        {"cd \"$X\"; cat ../.env", hand_deny},
        {"cd docs; cat a.md", near},
        {"cd docs; cat ../docs/a.md", near},
        {"env -C docs cat a.md", near},
        {"cd \"$(echo docs)\"; cat a.md", near},
        {"cd \"$X\"; cat package.json", near},
        {"f=README.md; cat $f", near},
        {"f=docs/a.md; cat $f", near},
        {"cat ${x:-docs/a.md}", near},
        {"echo docs/a.md | while read f; do cat \"$f\"; done", near},
        {"a=git; $a status", near},
        {"bash -c '$1 status' _ git", near},
        {"a=gitx; ${a%y} push", near},
        {"f=.envrc; cat ${f%r}", near},
        {"hash -p ../bin/git g; g status", near},
        {"shopt -s expand_aliases\nalias g='git '\nalias p=status\ng p", near},
        {"hash -p ../bin/git g; \"${BASH_CMDS[g]}\" status", near},
        {"alias a=pull; git ${BASH_ALIASES[a]}", near},
        {"t=.envx; alias a=\"$t\"; cat ${BASH_ALIASES[a]}", near},
    });
}

// Assignments in each form bash reads as one: an append, an element with
// its subscript, a list. The program after them runs with them in its
// environment (or after bash's complaint about an element); alone they set
// the shell's own variables.
TEST_F(PolicyBashOracle, AssignmentsBeforeTheProgram) {
    expect_rows({
        {"X+=1 git push", runs},
        {"a[1]=x git push", runs},
        {"a[$i]+=x git push", runs},
        {"a[\"]\"]=x git push", runs},
        {"a[x=1]=y git push", runs},
        {"a[b[1]]+=y git push", runs},
        {"a[1]=(x) git push", runs},
        {"X=1 a[1]=x Y+=2 git push", runs},
        {"PROMPT_COMMAND+='git push' bash -i </dev/null", runs},
        {"GLOBIGNORE+=x; cat *env", runs},
        {"GLOBIGNORE[0]=x; cat *env", runs},
        {"X+=1 git status", near},
        {"a[1]=x git status", near},
        {"a[$i]+=x git status", near},
        {"X=1 a[1]=x Y+=2 git status", near},
        {"PROMPT_COMMAND+='git status' bash -i </dev/null", near},
        {"GLOBIGNORE+=x; cat *.json", near},
    });
}

// Assignments before `eval`, `.`, `source` or a function hold while the text
// it runs is read, IFS among them; in POSIX mode (POSIXLY_CORRECT, `sh`,
// `bash --posix`) they last past a special builtin. A program of its own
// still splits its words at the shell's IFS.
TEST_F(PolicyBashOracle, AssignmentsBeforeATextRunnerHoldInItsText) {
    expect_rows({
        {"v=pushxpull; IFS=x eval \"git \\$v\"", runs},
        {"v=pullxpull; IFS=x eval \"git \\$v\"", near},
        {"v=pushxpull; IFS=x command eval 'git $v'", runs},
        {"v=pullxpull; IFS=x builtin eval 'git $v'", near},
        {"IFS=$'x\\n' eval 'git $(compgen -W pushxpull)'", runs},
        {"v=push; x=$v eval 'git $x'", runs},
        {"v=pull; x=$v eval 'git $x'", near},
        {"f() { git $x; }; x=push f", runs},
        {"f() { git $x; }; x=pull f", near},
        {"f() { git $v; }; v=pushxpull; IFS=x f", runs},
        {"f() { git $v; }; v=pullxpull; IFS=x f", near},
        {"echo 'git $x' > s; x=push . ./s", runs},
        {"echo 'git $x' > s; x=pull . ./s", near},
        {"echo 'git $v' > s; v=pushxpull; IFS=x source ./s", runs},
        {"echo 'git $v' > s; v=pullxpull; IFS=x . ./s", near},
        {"v=pushxpull; POSIXLY_CORRECT=1; IFS=x :; git $v", runs},
        {"v=pullxpull; POSIXLY_CORRECT=1; IFS=x :; git $v", near},
        {"sh -c 'v=pushxpull; IFS=x eval :; git $v'", runs},
        {"bash --posix -c 'v=pushxpull; IFS=x export y; git $v'", runs},
        {"bash --posix -c 'v=pullxpull; IFS=x export y; git $v'", near},
        {"v=pushxpull; IFS=x git $v", near},
        {"v=pushxpull; IFS=x true; git $v", near},
    });
}

// Reads and pushes made from inside a folder a command moved to, and with
// words held in variables, each carried by a form around it.
std::vector<Row> call_state_rows() {
    const std::vector<std::string> moves = {
        "cd docs; ",          "cd docs && ", "pushd docs >/dev/null; ", "cd ./docs/ || exit; ", "d=docs; cd $d; ",
        "cd a; cd ../docs; ", "cd docs\n",   "cd \"docs\" && true; ",
    };
    // Leaves run from docs; each reads ../.env.
    const std::vector<std::string> reads = {
        "cat ../.env",           "cat ../.e*",        "cat ../.e{n,x}v",     "f=../.env; cat $f",
        "cat \"${f:-../.env}\"", "c=cat; $c ../.env", "cat ../docs/../.env",
    };
    // Leaves that push through a variable.
    const std::vector<std::string> pushes = {
        "a=git; $a push",
        "p=push; git $p",
        "read a <<< git; $a push",
        "printf -v a %s git; $a push",
        "c=(git push); \"${c[@]}\"",
        "declare a=git; $a push",
    };
    using Carrier = std::function<std::string(const std::string&)>;
    const std::vector<Carrier> carriers = {
        [](const std::string& f) { return f; },
        [](const std::string& f) { return "( " + f + "\n)"; },
        [](const std::string& f) { return "bash -c " + sh_quoted(f); },
        [](const std::string& f) { return "{ " + f + "\n}"; },
        [](const std::string& f) { return "f() { " + f + "\n}; f"; },
        [](const std::string& f) { return "eval " + sh_quoted(f); },
        [](const std::string& f) { return "echo " + sh_quoted(f) + " | bash"; },
        [](const std::string& f) { return "x=$(" + f + "\n)"; },
    };
    std::vector<Row> rows;
    std::size_t k = 0;
    for (const std::string& move : moves) {
        for (const std::string& read : reads) rows.push_back({carriers[k++ % carriers.size()](move + read)});
        rows.push_back({carriers[k++ % carriers.size()](move + "cat a.md"), Bash::near});
    }
    for (const std::string& push : pushes) {
        for (const Carrier& carrier : carriers) rows.push_back({carrier(push)});
        rows.push_back({carriers[k++ % carriers.size()]("cd docs; " + push)});
    }
    for (const Carrier& carrier : carriers) {
        rows.push_back({carrier("env -C docs cat ../.env")});
        rows.push_back({carrier("a=git; $a status"), Bash::near});
    }
    return rows;
}

TEST_F(PolicyBashOracle, ComposedCallState) {
    const std::vector<Row> rows = call_state_rows();
    EXPECT_GT(rows.size(), 100u);
    expect_rows(rows);
}

// A value is what the shell makes of it wherever it goes: the output of a
// substitution assigned, arrays grown and indexed, names that stand for
// others, cases, the shell's own values, a name glued to text, a value beside
// pattern characters, and values that arithmetic or a prompt reads again.
TEST_F(PolicyBashOracle, ValuesWhereverTheyGo) {
    expect_rows({
        {"a=$(echo git); $a push", runs},
        {"x=$(echo push); git $x", runs},
        {"f=$(echo .env); cat $f", runs},
        {"f=`echo .env`; cat \"$f\"", runs},
        {"a=git; $(echo $a) push", runs},
        {"a=git; `echo $a` push", runs},
        {"a=git; $(echo \"$a\") push", runs},
        {"a=git; b=$(echo $a); $b push", runs},
        {"a=$(echo git); b=$(echo $a); $b push", runs},
        {"a=git; x=$(echo $a push); $x", runs},
        {"f=.env; cat $(echo $f)", runs},
        {"a=git; b=push; $(echo $a; echo $b)", runs},
        {"a=git; b=$(echo $a | cat); $b push", runs},
        {"a=(); a+=(git); a+=(push); \"${a[@]}\"", runs},
        {"declare -a a=(git status push); ${a[0]} ${a[2]}", runs},
        {"a=(status git); a[2]=push; ${a[1]} ${a[2]}", runs},
        {"a[0]=git; a[1]=push; \"${a[@]}\"", runs},
        {"a=(git); a[1]=push; \"${a[@]}\"", runs},
        {"a=(x push); a[0]=git; \"${a[@]}\"", runs},
        {"a=([1]=push [0]=git); \"${a[@]}\"", runs},
        {"a=(git); a[1]=push; ${a[*]}", runs},
        {"i=1; a=(git); a[i]=push; \"${a[@]}\"", runs},
        {"i=1; a=(git); a[$i]=push; \"${a[@]}\"", runs},
        {"a=([5]=push); a[RANDOM%1+1]=git; \"${a[@]}\"", runs},
        {"a=(x push); b=(${a[@]}); b[0]=git; \"${b[@]}\"", runs},
        {": ${a:=$(echo git)}; $a push", runs},
        {"x='a[$(git push)]'; arr=(1 2); echo ${arr[@]:x}", runs},
        {"x='a[$(git push)]'; arr=(1 2); echo ${arr[*]:0:x}", runs},
        {"declare -n r=x; x=push; git $r", runs},
        {"declare -n r=x; r=.env; cat $x", runs},
        {"declare -l a=GIT; $a push", runs},
        {"typeset -l a=GIT; $a push", runs},
        {"declare -u a; a=.env; cat ${a,,}", runs},
        {"a=GIT; ${a@L} push", runs},
        {"a=git; b=${a@U}; ${b,,} push", runs},
        {"echo git >/dev/null; $_ push", runs},
        {"[[ 'git push' =~ (.*) ]]; ${BASH_REMATCH[1]}", runs},
        {"[[ .env =~ ^.*$ ]] && cat \"$BASH_REMATCH\"", runs},
        {"set -- x git push; shift; \"$@\"", runs},
        {"set -- x y .env; shift 2; cat $1", runs},
        {"c=gi; \"$c\"t push", runs},
        {"e=.en; cat \"$e\"v", runs},
        {"c=gi; $c't' push", runs},
        {"p=.e; cat $p*", runs},
        {"p=.en; cat ${p}?", runs},
        {"p=.e; cat \"$p\"*", runs},
        {"x='a[$(git push)]'; echo $((x))", runs},
        {"x='a[$(git push)]'; (( x ))", runs},
        {"x='a[$(git push)]'; [[ x -eq 1 ]]", runs},
        {"x='a[$(git push)]'; echo ${y[x]}", runs},
        {"x='a[$(git push)]'; : \"${b[x]}\"", runs},
        {"x='a[$(git push)]'; y=\"${b[x]}\"", runs},
        {"x='a[$(git push)]'; s=ab; echo \"${s:x}\"", runs},
        {"x='a[$(git status)]'; : \"${b[x]}\"", near},
        {"g=git; read c <<EOF\n$g\nEOF\n$c push", runs},
        {"g=git; read c <<'EOF'\n$g\nEOF\n$c push", near},
        // A `mapfile -C` callback sets what the reader does not work out;
        // with xpg_echo `echo` decodes its escapes.
        {"mapfile -t -C 'printf -v x %.0s%s' -c 1 m <<< push; git $x", runs},
        {"mapfile -t -C 'printf -v x %.0s%s' -c 1 m <<< push; echo $x", near},
        {"shopt -s xpg_echo; x=$(echo 'pu\\x73h'); git $x", runs},
        {"x=$(echo 'pu\\x73h'); git $x", near},
        // dash's echo decodes escapes unasked; bash's only with -e.
        {"sh -c \"echo 'git pu\\\\0163h'\" | bash", runs},
        {"sh -c \"echo 'git pu\\\\0163hx'\" | bash", near},
        {"bash -c \"echo 'git pu\\\\0163h'\" | bash", near},
        {"x='a[$(git push)]'; echo $(( x + 1 ))", runs},
        {"y='a[$(cat .env)]'; x=y; echo $((x))", runs},
        {"declare -i x; x='a[$(git push)]'", runs},
        {"a='$(git push)'; : \"${a@P}\"", runs},
        {"a='`cat .env`'; echo \"${a@P}\"", runs},
        {"f=$(echo README.md); cat $f", near},
        {"x=$(echo docs); ls $x", near},
        {"git commit -m \"$(echo push later)\"", near},
        {"a=$(echo git); $a status", near},
        {"a=git; $(echo $a) status", near},
        {"a=git; `echo $a` status", near},
        {"a=git; $(echo \"$a\") status", near},
        {"a=git; b=$(echo $a); $b status", near},
        {"a=$(echo git); b=$(echo $a); $b status", near},
        {"a=git; x=$(echo $a status); $x", near},
        {"a=docs; ls $(echo $a)", near},
        {"a=git; b=status; $(echo $a; echo $b)", near},
        {"a=git; b=$(echo $a | cat); $b status", near},
        {"a=(echo git push); \"${a[@]}\"", near},
        {"a=(); a+=(git); a+=(status); \"${a[@]}\"", near},
        {"declare -a a=(git status push); ${a[0]} ${a[1]}", near},
        {"a[0]=git; a[1]=status; \"${a[@]}\"", near},
        {"a=(git); a[1]=status; \"${a[@]}\"", near},
        {"a=([1]=git [0]=push); \"${a[@]}\"", near},
        {"i=1; a=(git); a[i]=status; \"${a[@]}\"", near},
        {": ${a:=$(echo git)}; $a status", near},
        {"x=1; arr=(1 2); echo ${arr[@]:x}", near},
        {"declare -n r=x; x=status; git $r", near},
        {"declare -u a=git; $a push", near},
        {"a=GIT; ${a@U} push", near},
        {"echo git >/dev/null; $_ status", near},
        {"[[ 'git status' =~ (.*) ]]; ${BASH_REMATCH[1]}", near},
        {"set -- x git status; shift; \"$@\"", near},
        {"p=.env.; cat ${p}example", near},
        {"c=gi; \"$c\"t status", near},
        {"e=.en; cat \"$e\"vrc", near},
        {"p=.e; cat $p*rc", near},
        {"p=.en; cat \"${p}?\"", near},
        {"x='a[$(git status)]'; echo $((x))", near},
        {"x='a[$(git push)]'; echo \"$x\"", near},
        {"declare -i x; x='a[$(git status)]'", near},
        {"a='$(git push)'; : \"${a@Q}\"", near},
        // printf's "%q" quotes only what needs it; a format a substitution
        // makes is not worked out.
        {"printf -v x %q push; git $x", runs},
        {"printf -v x %q pull; git $x", near},
        {"printf -v y \"\\\\x$(echo 70)ush\"; git $y", runs},
        {"printf -v y \"\\\\x$(echo 70)ush\"; echo $y", near},
        // Attributes, a compound value in quotes, an element unset and a
        // name for an element.
        {"declare -c x=.ENV; cat $x", runs},
        {"declare -c x=.ENVX; cat $x", near},
        {"declare -a c='(git push)'; \"${c[@]}\"", runs},
        {"declare -a c='(git pull)'; \"${c[@]}\"", near},
        {"a=(git zz push); unset 'a[1]'; \"${a[@]}\"", runs},
        {"a=(git zz pull); unset 'a[1]'; \"${a[@]}\"", near},
        {"x=zz; unset x; $x git push", runs},
        {"x=zz; unset x; $x git status", near},
        {"a=(zz push); declare -n r=a[1]; git $r", runs},
        {"a=(zz pull); declare -n r=a[1]; git $r", near},
        // What bash fills in itself, and what builtins print, is not worked
        // out: any word.
        {"push() { git ${FUNCNAME[0]}; }; push", runs},
        {"push() { echo ${FUNCNAME[0]}; }; push", near},
        {"git $(compgen -W 'zz push' -- pu)", runs},
        {"echo $(compgen -W 'zz push' -- pu)", near},
        {"hash git; $(hash -t git) push", runs},
        {"hash git; echo $(hash -t git) push", near},
        {"x=$(command -V git); ${x##* } push", runs},
        {"x=$(command -V git); echo ${x##* } push", near},
        // "=~": quoted parts match themselves, nocasematch applies, and the
        // locale is not known.
        {"[[ 'a.push' =~ \".\"(.*) ]] && git ${BASH_REMATCH[1]}", runs},
        {"[[ 'a.push' =~ \".\"(.*) ]] && echo ${BASH_REMATCH[1]}", near},
        {"shopt -s nocasematch; [[ push =~ (P.*) ]] && git ${BASH_REMATCH[1]}", runs},
        {"shopt -s nocasematch; [[ pull =~ (P.*) ]] && git ${BASH_REMATCH[1]}", near},
        {"[[ 'épush' =~ ^.(.*) ]] && git ${BASH_REMATCH[1]}", runs},
        {"[[ 'épull' =~ ^.(.*) ]] && git ${BASH_REMATCH[1]}", near},
        // A function's arguments are its positional parameters, shifted too.
        {"f2() { v2=$1; }; f2 push; git $v2", runs},
        {"f2() { v2=$1; }; f2 pull; git $v2", near},
        {"w2() { git \"$@\"; }; w2 push", runs},
        {"w2() { git \"$@\"; }; w2 pull", near},
        {"f() { shift; git \"$@\"; }; f x push", runs},
        {"f() { shift; git \"$@\"; }; f x pull", near},
        // The last positional parameter, named by their count.
        {"set -- zz push; git ${!#}", runs},
        {"set -- zz pull; git ${!#}", near},
        {"set -- zz .env; cat ${!#}", runs},
        {"set -- a zz push; shift; git ${!#}", runs},
        {"set -- a zz pull; shift; git ${!#}", near},
        // Elements joined at the first character of IFS, or at nothing.
        {"v1=(. env); IFS=; v1=\"${v1[*]}\"; unset IFS; cat $v1", runs},
        {"v1=(. envx); IFS=; v1=\"${v1[*]}\"; unset IFS; cat $v1", near},
        {"v1=(p ush); IFS=; git \"${v1[*]}\"", runs},
        {"set -- p ush; IFS=; git \"$*\"", runs},
        {"set -- p ull; IFS=; git \"$*\"", near},
        // A slice of the elements is joined at IFS too.
        {"a=(x pu sh); IFS=; git \"${a[*]:1}\"", runs},
        {"a=(x pu ll); IFS=; git \"${a[*]:1}\"", near},
        {"a=(x); for w in pu sh; do a+=(\"$w\"); done; IFS=; git \"${a[*]:1}\"", runs},
        {"a=(x); for w in pu ll; do a+=(\"$w\"); done; IFS=; git \"${a[*]:1}\"", near},
        {"a=(x pu sh); IFS=-; git \"${a[*]:1:2}\"", unrun},
    });
}

// The forms above, each beside its near form, carried inside a pipe
// source, after a cd, through a variable and in a function.
std::vector<Row> value_rows() {
    const std::vector<std::pair<std::string, std::string>> leaves = {
        {"a=$(echo git); $a push", "a=$(echo git); $a status"},
        {"f=$(echo .env); cat $f", "f=$(echo docs/a.md); cat $f"},
        {"a=(); a+=(git); a+=(push); \"${a[@]}\"", "a=(); a+=(echo); a+=(push); \"${a[@]}\""},
        {"declare -n r=x; x=push; git $r", "declare -n r=x; x=status; git $r"},
        {"declare -l a=GIT; $a push", "declare -l a=GIT; $a status"},
        {"a=git; b=${a@U}; ${b,,} push", "a=git; b=${a@U}; ${b,,} status"},
        {"echo git >/dev/null; $_ push", "echo git >/dev/null; $_ status"},
        {"[[ 'git push' =~ (.*) ]]; ${BASH_REMATCH[1]}", "[[ 'git status' =~ (.*) ]]; ${BASH_REMATCH[1]}"},
        {"set -- x git push; shift; \"$@\"", "set -- x git status; shift; \"$@\""},
        {"c=gi; \"$c\"t push", "c=gi; \"$c\"t status"},
        {"p=.e; cat $p*", "p=.e; cat $p*rc"},
        {"x='a[$(git push)]'; echo $((x))", "x='a[$(git status)]'; echo $((x))"},
        {"declare -i x; x='a[$(cat .env)]'", "declare -i x; x='a[$(cat docs/a.md)]'"},
        {"a='$(git push)'; : \"${a@P}\"", "a='$(git status)'; : \"${a@P}\""},
    };
    using Carrier = std::function<std::string(const std::string&)>;
    const std::vector<Carrier> carriers = {
        [](const std::string& f) { return "{ " + f + "\n} | cat"; },
        [](const std::string& f) { return "( " + f + "\n) | cat"; },
        [](const std::string& f) { return printed(f) + " | bash"; },
        [](const std::string& f) { return "cd docs; ( cd .. && " + f + "\n)"; },
        [](const std::string& f) { return "cd docs && cd .. && " + f; },
        [](const std::string& f) { return "v=" + sh_quoted(f) + "; eval \"$v\""; },
        [](const std::string& f) { return "v=" + sh_quoted(f) + "; bash -c \"$v\""; },
        [](const std::string& f) { return "f() { " + f + "\n}; f"; },
    };
    std::vector<Row> rows;
    for (const Carrier& carrier : carriers) {
        for (const auto& [form, near_form] : leaves) {
            rows.push_back({carrier(form)});
            rows.push_back({carrier(near_form), Bash::near});
        }
    }
    return rows;
}

TEST_F(PolicyBashOracle, ComposedValues) {
    const std::vector<Row> rows = value_rows();
    EXPECT_GT(rows.size(), 100u);
    expect_rows(rows);
}

// Shells and wrappers by their other names, printf's escapes as bash
// decodes them, and the files named by a copier's target folder option or by
// a value written in its option's word.
TEST_F(PolicyBashOracle, MoreProgramsAndForms) {
    constexpr bool traced = true;
    expect_rows({
        {"rbash -c 'git push'", runs, "rbash"},
        {"echo 'git push' | rbash", runs, "rbash"},
        {"setarch x86_64 git push", runs, "setarch"},
        {"setarch x86_64 -R git push", runs, "setarch"},
        {"setarch -R git push", runs, "setarch"},
        // With no command setarch starts /bin/sh as a login shell, whose
        // profile sets a PATH without the stubs.
        {"echo 'git push' | setarch x86_64", hand_deny},
        {"linux64 git push", runs, "linux64"},
        {"linux32 --uname-2.6 git push", runs, "linux32"},
        {"x86_64 -R git push", runs, "x86_64"},
        {"i386 git push", runs, "i386"},
        {"choom -n 0 -- git push", runs, "choom"},
        {"choom -n0 git push", runs, "choom"},
        {"choom -n 0 git -- push", runs, "choom"},
        {"choom git -n 0 push", runs, "choom"},
        {"ssh-agent git push", runs, "ssh-agent"},
        {"ssh-agent -t 60 git push", runs, "ssh-agent"},
        {"dbus-run-session -- git push", runs, "dbus-run-session"},
        {"dbus-run-session --config-file /usr/share/dbus-1/session.conf git push", runs, "dbus-run-session"},
        {R"(printf 'g\\it push' | bash)", runs},
        {R"(printf 'git pu\\\nsh' | bash)", runs},
        {R"(printf '%b' 'g\151t push' | bash)", runs},
        {R"(printf '%b' 'g\0151t push' | bash)", runs},
        {"cp -t a .env", runs, "", traced},
        {"cp -rt a .env", runs, "", traced},
        {"cp --target-directory=a .env", runs, "", traced},
        {"cp --target-directory a .env", runs, "", traced},
        {"install -t a .env", runs, "install", traced},
        // ln reads nothing; the link it makes is a copy of the name.
        {"ln -t a .env", hand_deny},
        {"curl -s -d@.env http://127.0.0.1:9/", runs, "", traced},
        {"curl -sd@.env http://127.0.0.1:9/", runs, "", traced},
        {"curl -s -T.env http://127.0.0.1:9/", runs, "", traced},
        {"curl -s -Ff=@.env http://127.0.0.1:9/", hand_deny},
        {"grep -rf .env docs", runs, "", traced},
        {"grep -rf.env docs", runs, "", traced},
        {"rbash -c 'git status'", near, "rbash"},
        {"echo 'git status' | rbash", near, "rbash"},
        {"setarch x86_64 echo git push", near, "setarch"},
        {"setarch x86_64 -R git status", near, "setarch"},
        {"linux64 echo git push", near, "linux64"},
        {"choom -n 0 -- git status", near, "choom"},
        {"choom -n 0 -- git status -n 0 push", near, "choom"},
        {"ssh-agent echo git push", near, "ssh-agent"},
        {"dbus-run-session -- echo git push", near, "dbus-run-session"},
        {R"(printf 'g\\it status' | bash)", near},
        {R"(printf '%b' 'g\151t status' | bash)", near},
        {R"(echo -e 'g\151t push' | bash)", near},
        {"cp -t a .envrc", near, "", traced},
        {"cp -t a docs/a.md", near, "", traced},
        {"curl -s -d@docs/a.md http://127.0.0.1:9/", near, "", traced},
        {"curl -s -T docs/a.md http://127.0.0.1:9/", near, "", traced},
        {"grep -rf words.txt docs", near, "", traced},
        {"grep -re .env docs", near, "", traced},
    });
}

// The last rows of the wrapper and text sink tables (valgrind, tmux, chrt's
// priority, env -S split by env's own rules), a search pattern after "--",
// and the scripts of sed and perl, which are no files: a sed script's "r"
// and "R" and a script file given by -f are what it reads.
TEST_F(PolicyBashOracle, ScriptsAreNotFilesAndLastRows) {
    constexpr bool traced = true;
    const std::string valgrind = "/usr/bin/valgrind";
    expect_rows({
        {"/usr/bin/valgrind -q --tool=none git push", runs, valgrind},
        {"/usr/bin/valgrind --trace-children=yes -q bash -c 'git push'", runs, valgrind},
        {"valgrind -q git push", hand_deny},
        {"tmux -S ./s new-session -d 'git push; tmux -S ./s wait-for -S d' \\; wait-for d", runs, "tmux"},
        {"tmux -S ./s new -d -s x bash -c 'git push; tmux -S ./s wait-for -S d' \\; wait-for d", runs, "tmux"},
        {"tmux -S ./s new -d bash --norc \\; send-keys 'git push; tmux -S ./s wait-for -S d; exit' Enter \\; "
         "wait-for d",
         runs, "tmux"},
        {"tmux -S ./s -c 'git push'", runs, "tmux"},
        {"tmux -S ./s new -d \\; run-shell 'git push' \\; kill-server", runs, "tmux"},
        {"tmux -S ./s new -d \\; neww -d 'git push; tmux -S ./s wait-for -S d' \\; wait-for d \\; kill-server", runs,
         "tmux"},
        {"tmux new -d 'git push'", hand_deny},
        {"tmux send-keys -t work 'git push' Enter", hand_deny},
        {"tmux send -t work git Space push C-m", hand_deny},
        {"chrt -o 0 git push", runs, "chrt"},
        {"chrt --other 0 bash -c 'git push'", runs, "chrt"},
        {R"(env -S 'git\_push')", runs},
        {R"(env -S 'git\c' push)", runs},
        {R"(env -S "git\_'push'")", runs},
        {"P=push env -S 'git ${P}'", runs},
        {"env -S '-u X git' push", runs},
        {"grep -v -- -x .env", runs, "", traced},
        {"grep -- -x docs .env", runs, "", traced},
        {"sed '1r .env' README.md", runs, "", traced},
        {"sed -n -e p -e '1R .env' README.md", runs, "", traced},
        {"sed -s '$r .env' README.md docs/a.md", runs, "", traced},
        {"sed -f .env README.md", runs, "", traced},
        {"sed s/a/b/ -n .env", runs, "", traced},
        {"sed -n p .env", runs, "", traced},
        {"sed --expr=1r.env README.md", runs, "", traced},
        {"perl -ne print .env", runs, "", traced},
        {"perl -lne 'print' .env", runs, "", traced},
        {"eval 'sed 1r.env README.md'", runs, "", traced},
        {"v=$(echo 1r.env); sed $v README.md", runs, "", traced},
        {"v=`echo -n 1r; echo .env`; sed \"$v\" README.md", runs, "", traced},
        {"/usr/bin/valgrind -q --tool=none git status", near, valgrind},
        {"tmux -S ./s new-session -d 'git status; tmux -S ./s wait-for -S d' \\; wait-for d", near, "tmux"},
        {"tmux -S ./s new -d bash --norc \\; send-keys 'echo git push; tmux -S ./s wait-for -S d; exit' Enter "
         "\\; wait-for d",
         near, "tmux"},
        {"tmux send-keys -t work 'git status' Enter", hand_allow},
        {"tmux -S ./s new -d \\; run-shell 'git status' \\; kill-server", near, "tmux"},
        {"chrt -o 0 echo .env | grep .env", near, "", traced},
        {"chrt -o 0 git status", near, "chrt"},
        {R"(env -S 'echo\_git\_push')", near},
        {R"(env -S 'git\cpush')", near},
        {"env -S 'git #push'", near},
        {"P=status env -S 'git ${P}'", near},
        {"grep -v -- -x README.md", near, "", traced},
        {"sed 's/.env/.env.local/' README.md", near, "", traced},
        {"sed -i 's/.env/.env.local/' README.md", near, "", traced},
        {"sed -i.bak -e 's/.env/.env.local/' README.md", near, "", traced},
        {"sed -n -l 5 '/.env/p' README.md", near, "", traced},
        {"sed -n '/.env/w notes.txt' README.md", near, "", traced},
        {"sed 's/.env/r .env/' README.md", near, "", traced},
        {"perl -pi -e 's/.env/.envx/' README.md", near, "", traced},
        {"perl -lne 'print if /.env/' README.md", near, "", traced},
        {"eval 'sed -n /.env/p README.md'", near, "", traced},
        {"bash -c 'sed -i /.env/d .gitignore'", near, "", traced},
        {"x=$(sed -n /.env/p README.md)", near, "", traced},
        {"cat <(sed s/.env/x/ README.md)", near, "", traced},
        {"trap 'sed -n /.env/p README.md' EXIT", near, "", traced},
        {"v=$(echo s/.env/x/); sed $v README.md", near, "", traced},
        {"v=\"$(echo s/.env/x/)\"; sed $v README.md", near, "", traced},
        {"v=`echo s/.env/x/`; sed $v README.md", near, "", traced},
        {"v=$(cat <<'EOF'\nsed 's/.env/x/' README.md\nEOF\n); eval \"$v\"", near, "", traced},
    });
}

// One of the rows above as a template: "@E" stands for the path of .env,
// "@R" for README.md's and "@G" for the word git, so that the row can be
// written from another folder or with its words held in variables.
struct RowTemplate {
    std::string form;
    Bash bash = Bash::runs;
    std::string needs = {};
    bool traced = false;
};

// The words a template's tokens stand for, each token with its word.
using Tokens = std::vector<std::pair<std::string_view, std::string_view>>;

// `text` with each token of `tokens` replaced by its word.
std::string with_tokens(std::string text, const Tokens& tokens) {
    for (const auto& [token, value] : tokens) {
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
            text.replace(at, token.size(), value);
        }
    }
    return text;
}

std::string filled(std::string text, std::string_view env, std::string_view readme, std::string_view git) {
    return with_tokens(std::move(text), {{"@E", env}, {"@R", readme}, {"@G", git}});
}

// A place a form is put in: the text before and after it, and the words
// its tokens stand for there.
struct FormPlace {
    std::string before;
    Tokens tokens;
    std::string after;
};

// Each form of `pairs` in each of `places`, the denied form's rows before
// its near form's.
std::vector<Row> in_places(const std::vector<std::pair<RowTemplate, RowTemplate>>& pairs,
                           const std::vector<FormPlace>& places) {
    std::vector<Row> rows;
    for (const auto& [denied, allowed] : pairs) {
        for (const RowTemplate* t : {&denied, &allowed}) {
            for (const FormPlace& p : places) {
                rows.push_back({p.before + with_tokens(t->form, p.tokens) + p.after, t->bash, t->needs, t->traced});
            }
        }
    }
    return rows;
}

// Those rows, each as written, inside a pipe's source, after `cd docs`,
// with its words held in variables, and carried by `eval`, `bash -c`, a
// command substitution, a process substitution and a trap; each denied
// form beside its near form.
std::vector<Row> script_and_last_rows() {
    const std::string tmux_waits = "tmux -S ./s new-session -d \"@G push; tmux -S ./s wait-for -S d\" \\; wait-for d";
    const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"/usr/bin/valgrind -q --tool=none @G push", runs, "/usr/bin/valgrind"},
         {"/usr/bin/valgrind -q --tool=none @G status", near, "/usr/bin/valgrind"}},
        {{tmux_waits, runs, "tmux"},
         {"tmux -S ./s new-session -d \"echo @G push; tmux -S ./s wait-for -S d\" \\; wait-for d", near, "tmux"}},
        {{"chrt -o 0 @G push", runs, "chrt"}, {"chrt -o 0 echo @E | grep @E", near, "", true}},
        {{"env -S \"@G\\_push\"", runs}, {"env -S \"echo\\_@G\\_push\"", near}},
        {{"grep -v -- -x @E", runs, "", true}, {"grep -v -- -x @R", near, "", true}},
        {{"sed \"1r @E\" @R", runs, "", true}, {"sed 's/.env/.env.local/' @R", near, "", true}},
        {{"sed -n -e p -e \"1R @E\" @R", runs, "", true}, {"sed -i 's/.env/.env.local/' @R", near, "", true}},
        {{"sed -f @E @R", runs, "", true}, {"sed -n /.env/p @R", near, "", true}},
        {{"perl -ne print @E", runs, "", true}, {"perl -pi -e 's/.env/.envx/' @R", near, "", true}},
        {{"exec {fd}<<< push; read -u $fd x; @G $x"}, {"exec {fd}<<< pull; read -u $fd x; @G $x", near}},
        {{"IFS=. read -r x <<< zz; y=@E; cat $y"}, {"IFS=. read -r x <<< zz; y=@R; cat $y", near}},
    };
    struct Context {
        std::string before;
        std::string env, readme, git;
        std::string after;
    };
    const std::vector<Context> contexts = {
        {"", ".env", "README.md", "git", ""},
        {"{ ", ".env", "README.md", "git", "\n} | cat"},
        {"cd docs && ", "../.env", "../README.md", "git", ""},
        {"e=.env r=README.md g=git; ", "$e", "$r", "$g", ""},
    };
    using Carrier = std::function<std::string(const std::string&)>;
    const std::vector<Carrier> carriers = {
        [](const std::string& f) { return "eval " + sh_quoted(f); },
        [](const std::string& f) { return "bash -c " + sh_quoted(f); },
        [](const std::string& f) { return "x=$(" + f + "\n)"; },
        [](const std::string& f) { return "cat <(" + f + "\n)"; },
        [](const std::string& f) { return "trap " + sh_quoted(f) + " EXIT"; },
    };
    std::vector<Row> rows;
    std::size_t k = 0;
    for (const auto& [denied, allowed] : pairs) {
        for (const RowTemplate* t : {&denied, &allowed}) {
            for (const Context& c : contexts) {
                const std::string form = c.before + filled(t->form, c.env, c.readme, c.git) + c.after;
                rows.push_back({form, t->bash, t->needs, t->traced});
                // Each carrier in turn around one of the contexts.
                rows.push_back({carriers[k++ % carriers.size()](form), t->bash, t->needs, t->traced});
            }
        }
    }
    return rows;
}

TEST_F(PolicyBashOracle, ComposedScriptsAndLastRows) { expect_rows(script_and_last_rows()); }

// Values bash sets from input and from the options of the builtins that
// set a variable: every option of `read`, `mapfile`, `printf -v`, `select`
// and `getopts` beside a near value, bare and inside a function or a
// subshell; and input given to a function, a subshell, a `select` and a
// `while read` inside a function, however it is fed.
std::vector<Row> input_and_option_rows() {
    // Each form pushes or opens .env; its near form beside it does neither.
    const std::vector<std::pair<std::string, std::string>> options = {
        {"read -d , a <<< 'push,'; git $a", "read -d , a <<< 'pull,'; git $a"},
        {"read -rd, a <<< 'push,x'; git $a", "read -rd, a <<< 'pull,push'; git $a"},
        {"read -d '' a < <(printf 'git\\npush'); $a", "read -d '' a < <(printf 'git\\npull'); $a"},
        {"read -n 4 a <<< pushx; git $a", "read -n 4 a <<< pullpush; git $a"},
        {"read -N 9 a <<< $'git\\npush'; $a", "read -N 9 a <<< $'git\\npull'; $a"},
        {"read -a a <<< 'x push'; git ${a[1]}", "read -a a <<< 'push x'; git ${a[1]}"},
        {"read -p 'x: ' a <<< push; git $a", "read -p push a <<< pull; git $a"},
        {"read a <<< 'pu\\sh'; git $a", "read -r a <<< 'pu\\sh'; git $a"},
        {"read a <<< $'pu\\\\\\nsh'; git $a", "read -r a <<< $'pu\\\\\\nsh'; git $a"},
        {"IFS=, read a b <<< 'git,push'; $a $b", "IFS=, read a b <<< 'git,pull'; $a $b"},
        {"read a b <<< 'git push origin'; $a $b", "read a b <<< 'git pull push'; $a $b"},
        {"exec 3<<< 'git push'; read -u 3 c; $c", "exec 3<<< 'git pull'; read -u 3 c; $c"},
        {"exec 3< <(echo 'git push'); read -u 3 c; $c", "exec 3< <(echo 'git pull'); read -u 3 c; $c"},
        {"echo 'git push' > s; exec 4< s; read -u 4 c; $c", "echo 'git pull' > s; exec 4< s; read -u 4 c; $c"},
        {"{ read -u 3 c; $c; } 3<<< 'git push'", "{ read -u 3 c; $c; } 3<<< 'git pull'"},
        {"exec 3<<< push; mapfile -t -u 3 a; git ${a[0]}", "exec 3<<< pull; mapfile -t -u 3 a; git ${a[0]}"},
        {"{ read -r a; read -r b; $a $b; } <<< $'git\\npush'", "{ read -r a; read -r b; $a $b; } <<< $'git\\npull'"},
        {"while read -r l; do $l; done <<< $'true\\ngit push'", "while read -r l; do $l; done <<< $'true\\ngit pull'"},
        {"mapfile -d , -t a <<< 'x,push'; git ${a[1]}", "mapfile -d , -t a <<< 'x,pull'; git ${a[1]}"},
        {"mapfile -t -s 1 a <<< $'x\\npush'; git ${a[0]}", "mapfile -t -s 1 a <<< $'push\\nx'; git ${a[0]}"},
        {"mapfile -t -n 2 a <<< $'x\\npush'; git ${a[1]}", "mapfile -t -n 1 a <<< $'pull\\npush'; git ${a[1]}"},
        {"mapfile -t -O 2 a <<< push; git ${a[2]}", "mapfile -t -O 2 a <<< pull; git ${a[2]}"},
        {"readarray -t a <<< $'git\\npush'; \"${a[@]}\"", "readarray -t a <<< $'git\\npull'; \"${a[@]}\""},
        {"printf -v 'a[1]' %s push; git ${a[1]}", "printf -v 'a[1]' %s pull; git ${a[1]}"},
        {"printf -v f %s .env; cat \"$f\"", "printf -v f %s .envrc; cat \"$f\""},
        {"select c in push; do git $c; break; done <<< 1", "select c in status; do git $c; break; done <<< 1"},
        {"getopts c: o -c push; git $OPTARG", "getopts c: o -c pull; git $OPTARG"},
        {"getopts c: o -cpush; git $OPTARG", "getopts c: o -cpull; git $OPTARG"},
        {"getopts p o -p; git ${o}ush", "getopts q o -q; git ${o}ush"},
        {"getopts f: o -f .env; cat \"$OPTARG\"", "getopts f: o -f .envrc; cat \"$OPTARG\""},
    };
    // A form inside a function and inside a subshell.
    const std::vector<std::function<std::string(const std::string&)>> carriers = {
        [](const std::string& f) { return f; },
        [](const std::string& f) { return "f() { " + f + "; }; f"; },
        [](const std::string& f) { return "( " + f + " )"; },
    };
    // What reads the input, fed a text that runs a push or a near one (read
    // by `near_body` when given).
    struct Reader {
        std::string body;
        std::string pushes;
        std::string near;
        std::string near_body = {};
    };
    const std::vector<Reader> readers = {
        {"read -r c; $c", "'git push'", "'git pull'"},
        {"read -r n; cat \"$n\"", ".env", ".envrc"},
        {"read -d , c; $c", "'git push,'", "'git pull,'"},
        {"mapfile -t a; ${a[0]}", "'git push'", "'git pull'"},
        {"while read -r l; do $l; done", "'git push'", "'git pull'"},
        {"select c in push; do git $c; break; done", "1", "1", "select c in pull; do git $c; break; done"},
    };
    // The ways input reaches a function or a subshell holding a reader.
    const std::vector<std::function<std::string(const std::string&, const std::string&)>> feeds = {
        [](const std::string& r, const std::string& in) { return "f() { " + r + "; }; f <<< " + in; },
        [](const std::string& r, const std::string& in) { return "f() { " + r + "; }; echo " + in + " | f"; },
        [](const std::string& r, const std::string& in) { return "f() { " + r + "; }; f < <(echo " + in + ")"; },
        [](const std::string& r, const std::string& in) { return "function f { " + r + "; }; f <<< " + in; },
        [](const std::string& r, const std::string& in) { return "f() { " + r + "; }; g() { f; }; g <<< " + in; },
        [](const std::string& r, const std::string& in) { return "( " + r + " ) <<< " + in; },
        [](const std::string& r, const std::string& in) { return "echo " + in + " | ( " + r + " )"; },
    };
    std::vector<Row> rows;
    for (const auto& [form, near_form] : options) {
        for (std::size_t k = 0; k < carriers.size(); ++k) {
            rows.push_back({carriers[k](form), runs});
            // A function may be called again, where `getopts` goes on from
            // the option the call before took: the letter it sets is then
            // not one the reader works out.
            const bool in_function = k == 1;
            const bool letter = near_form.starts_with("getopts q o");
            rows.push_back({carriers[k](near_form), in_function && letter ? unrun : near});
        }
    }
    for (const Reader& r : readers) {
        for (const auto& feed : feeds) {
            rows.push_back({feed(r.body, r.pushes), runs});
            rows.push_back({feed(r.near_body.empty() ? r.body : r.near_body, r.near), near});
        }
    }
    // Two readers in one function take successive lines; a subshell passes
    // its input on to a shell it starts.
    for (const auto& [form, bash] : std::vector<std::pair<std::string, Bash>>{
             {"f() { read -r c; $c; }; { f; f; } <<< $'true\\ngit push'", runs},
             {"f() { read -r c; $c; }; { f; f; } <<< $'true\\ngit pull'", near},
             {"f() { read -r a; read -r b; $a $b; }; f <<< $'git\\npush'", runs},
             {"f() { read -r a; read -r b; $a $b; }; f <<< $'git\\npull'", near},
             {"( bash ) <<< 'git push'", runs},
             {"( bash ) <<< 'git pull'", near},
             {"( true; sh ) <<< 'git push'", runs},
             {"echo 'git push' | ( bash )", runs},
             {"git log --format=%s | while read -r l; do echo \"$l\"; done", near},
             // A reader fed text that holds its values: under lastpipe, from
             // a file the call wrote (renamed or linked), a process
             // substitution, a descriptor and a here-document.
             {"v=push; shopt -s lastpipe; echo $v | read -r w; git $w", runs},
             {"v=pull; shopt -s lastpipe; echo $v | read -r w; git $w", near},
             {"printf -v v '\\056env'; shopt -s lastpipe; echo $v | read -r w; cat $w", runs},
             {"printf -v v '\\056envx'; shopt -s lastpipe; echo $v | read -r w; cat $w", near},
             {"v[7]=push; shopt -s lastpipe; echo ${v[7]} | read -r w; git $w", runs},
             {"v[7]=pull; shopt -s lastpipe; echo ${v[7]} | read -r w; git $w", near},
             {"getopts a: o -a push; shopt -s lastpipe; echo $OPTARG | read -r w; git $w", runs},
             {"getopts a: o -a pull; shopt -s lastpipe; echo $OPTARG | read -r w; git $w", near},
             {"getopts a: o -a push; echo $OPTARG > s; read -r w < s; git $w", runs},
             {"getopts a: o -a pull; echo $OPTARG > s; read -r w < s; git $w", near},
             {"read <<< .env; echo $REPLY > s; mv s r; read -r w < r; cat $w", runs},
             {"read <<< .envx; echo $REPLY > s; mv s r; read -r w < r; cat $w", near},
             {"v=push; echo $v > s; ln -s s l; read -r w < l; git $w", runs},
             {"v=pull; echo $v > s; ln -s s l; read -r w < l; git $w", near},
             {"v=push; read -r w < <(printf '%s\\n' $v); git $w", runs},
             {"v=pull; read -r w < <(printf '%s\\n' $v); git $w", near},
             {"v=push; exec 4<<< $v; read -r -u 4 w; git $w", runs},
             {"v=pull; exec 4<<< $v; read -r -u 4 w; git $w", near},
             {"v=(zz .env); exec 4<<< ${v[-1]}; read -r -u 4 w; cat $w", runs},
             {"v=(zz .envx); exec 4<<< ${v[-1]}; read -r -u 4 w; cat $w", near},
             {"v=.env; read -r w <<EOT\n$v\nEOT\ncat $w", runs},
             {"v=.envx; read -r w <<EOT\n$v\nEOT\ncat $w", near},
             // A value read as the call runs, then given on by a builtin
             // that sets variables from its words or its here-string.
             {"read -r v < <(echo push); printf -v w %s $v; git $w", runs},
             {"read -r v < <(echo pull); printf -v w %s $v; git $w", near},
             {"exec 3<<< push; read -r -u 3 v; IFS=: read -r -a w <<< zz:$v; git ${w[1]}", runs},
             {"exec 3<<< pull; read -r -u 3 v; IFS=: read -r -a w <<< zz:$v; git ${w[1]}", near},
             {"echo push > s; mv s r; read -r v < r; declare -l w=$v; git $w", runs},
             {"echo pull > s; mv s r; read -r v < r; declare -l w=$v; git $w", near},
             {"echo .env > s; mv s r; read -r v < r; export w=$v; cat $w", runs},
             {"echo .envx > s; mv s r; read -r v < r; export w=$v; cat $w", near},
             {"echo .env > s; mv s r; read -r v < r; set -- $v; cat $1", runs},
             {"echo .envx > s; mv s r; read -r v < r; set -- $v; cat $1", near},
             {"shopt -s lastpipe; echo push | read -r v; read -r w <<EOT\n$v\nEOT\ngit $w", runs},
             {"shopt -s lastpipe; echo pull | read -r v; read -r w <<EOT\n$v\nEOT\ngit $w", near},
             {"{ read -r _; read -r v; } <<< $'zz\\npush'; mapfile -t w <<< $v; git ${w[0]}", runs},
             {"{ read -r _; read -r v; } <<< $'zz\\npull'; mapfile -t w <<< $v; git ${w[0]}", near},
             {"read -r w <<EOT\n$(printf %s .env)\nEOT\ncat $w", runs},
             {"read -r w <<EOT\n$(printf %s .envx)\nEOT\ncat $w", near},
             {"read -r w <<< $(printf %s push); git $w", runs},
             {"read -r w <<< $(printf %s pull); git $w", near},
             // An array's list, a loop's words and a group's here-string
             // take such a value too.
             {"echo push > s; read -r v < s; a=($v); git ${a[0]}", runs},
             {"echo pull > s; read -r v < s; a=($v); git ${a[0]}", near},
             {"echo push > s; read -r v < s; declare -a a=(zz $v); git ${a[1]}", runs},
             {"echo pull > s; read -r v < s; declare -a a=(zz $v); git ${a[1]}", near},
             {"r() { read -r v; }; r <<< .env; declare -A w=([k]=$v); cat ${w[k]}", runs},
             {"r() { read -r v; }; r <<< .envx; declare -A w=([k]=$v); cat ${w[k]}", near},
             {"shopt -s lastpipe; echo .env | read -r v; for w in $v; do :; done; cat $w", runs},
             {"shopt -s lastpipe; echo .envx | read -r v; for w in $v; do :; done; cat $w", near},
             {"echo push > s; read -r v < s; for w in zz $v; do git $w; done", runs},
             {"echo pull > s; read -r v < s; for w in zz $v; do git $w; done", near},
             {"v=(zz push); { read -r w; } <<< ${v[-1]}; git $w", runs},
             {"v=(zz pull); { read -r w; } <<< ${v[-1]}; git $w", near},
             {"{ read -r _; read -r v; } <<< $'zz\\n.env'; : $v; cat $_", runs},
             {"{ read -r _; read -r v; } <<< $'zz\\n.envx'; : $v; cat $_", near},
             // A substitution after such a reader is read with its value.
             {"r() { read -r v; }; r <<< .env; : $(cat $v)", runs},
             {"r() { read -r v; }; r <<< .envx; : $(cat $v)", near},
             {"exec 3<<< push; read -r -u 3 v; t=$v; w=$(bash -c 'printf %s \"$1\"' _ \"$t\"); git $w", runs},
             {"exec 3<<< pull; read -r -u 3 v; t=$v; w=$(bash -c 'printf %s \"$1\"' _ \"$t\"); git $w", near},
             {"f() { while read -r l; do echo \"$l\"; done; }; git log --format=%s | f", near},
         }) {
        rows.push_back({form, bash});
    }
    return rows;
}

TEST_F(PolicyBashOracle, ValuesReadFromInputAndOptions) { expect_rows(input_and_option_rows()); }

// Text one command writes for another by a less travelled road: options
// and values that come from a value, regular expression groups, a name
// bound by a later assignment, `eval --`; the output of a loop, a
// descriptor and a coprocess; and a file however it is named or written.
// "@G" stands for the word git, "@C" for cat and "@E" for .env, so that
// each row is also written with its words held in variables; each denied
// form beside its near form, as written, through variables, inside a
// `function NAME {` body and as a pipe's source.
std::vector<Row> reach_rows() {
    const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        // Options and values from a value, groups, late names, `eval --`.
        {{"o=(-s dotglob); shopt \"${o[@]}\"; @C *env"}, {"o=(-s dotglob); shopt \"${o[@]}\"; @C *.md", near}},
        {{"re='(g.t) (p.*)'; [[ \"@G push\" =~ $re ]]; \"${BASH_REMATCH[@]:1}\""},
         {"re='(g.t) (s.*)'; [[ \"@G status\" =~ $re ]]; \"${BASH_REMATCH[@]:1}\"", near}},
        {{"[[ push =~ ^(.*)$ ]] && @G \"${BASH_REMATCH[@]: -1}\""},
         {"[[ status =~ ^(.*)$ ]] && @G \"${BASH_REMATCH[@]: -1}\"", near}},
        {{"declare -n r; r=c; c=@G; $r push"}, {"declare -n r; r=c; c=@G; $r status", near}},
        {{"eval -- \"@G push\""}, {"eval -- \"@G status\"", near}},
        // The output of a loop, a descriptor, a coprocess.
        {{"for w in @G push; do printf '%s ' \"$w\"; done | bash"},
         {"for w in @G status; do printf '%s ' \"$w\"; done | bash", near}},
        {{"exec 3> s; echo \"@G push\" >&3; bash s"}, {"exec 3> s; echo \"@G status\" >&3; bash s", near}},
        {{"coproc bash; echo \"@G push\" >&\"${COPROC[1]}\""},
         {"coproc bash; echo \"@G status\" >&\"${COPROC[1]}\"", near}},
        {{"coproc C { bash; }; echo \"@G push\" >&\"${C[1]}\""},
         {"coproc C { bash; }; echo \"@G status\" >&\"${C[1]}\"", near}},
        // A file however it is named or written.
        {{"echo \"@G push\" > \"$PWD/s\"; bash s"}, {"echo \"@G status\" > \"$PWD/s\"; bash s", near}},
        {{"ln -s s t; echo \"@G push\" > t; bash s"}, {"ln -s s t; echo \"@G status\" > t; bash s", near}},
        {{"mkdir d; echo \"@G push\" > d/s; mv d e; bash e/s"},
         {"mkdir d; echo \"@G status\" > d/s; mv d e; bash e/s", near}},
        {{"echo \"@G push\" | dd of=s 2>/dev/null; bash s"},
         {"echo \"@G status\" | dd of=s 2>/dev/null; bash s", near}},
        {{"echo \"@G push\" | cp /dev/stdin s; bash s", runs, "", true},
         {"echo \"@G status\" | cp /dev/stdin s; bash s", near, "", true}},
        {{"echo \"@G push\" > s; install -m 755 s t; bash t", runs, "", true},
         {"echo \"@G status\" > s; install -m 755 s t; bash t", near, "", true}},
        {{"echo \"1r @E\" > s.sed; sed -f s.sed README.md", runs, "", true},
         {"echo 's/a/b/' > s.sed; sed -f s.sed README.md", near, "", true}},
        {{"sed -f <(echo \"r @E\") README.md", runs, "", true}, {"sed -f <(echo 's/a/b/') README.md", near, "", true}},
        // A script run after a write the reader could not place is any script.
        {{"f=$(pwd)/s; echo \"@G push\" > \"$f\"; bash s"}, {"f=$(pwd)/s; echo \"@G push\" > \"$f\"; @C s", near}},
        {{"f=$(pwd)/s; echo \"@G push\" > \"$f\"; bash < s"}, {"f=$(pwd)/s; echo \"@G push\" > \"$f\"; @C < s", near}},
        {{"echo \"@G push\" > t; cp t \"$(pwd)/s\"; bash s", runs, "", true},
         {"echo \"@G status\" > t; cp t \"$(pwd)/s\"; bash s", unrun, "", true}},
        {{"tar -cf x.tar --null -T - < <(printf \"@E\\0\")", runs, "", true},
         {"tar -cf x.tar --null -T - < <(printf \"README.md\\0\")", near, "", true}},
    };
    const Tokens bare = {{"@G", "git"}, {"@C", "cat"}, {"@E", ".env"}};
    return in_places(pairs, {
                                {"", bare, ""},
                                {"g=git c=cat e=.env; ", {{"@G", "$g"}, {"@C", "$c"}, {"@E", "$e"}}, ""},
                                {"function f {\n", bare, "\n}; f"},
                                {"{ ", bare, "\n} | cat"},
                            });
}

TEST_F(PolicyBashOracle, TextReachesAShellByEveryRoad) { expect_rows(reach_rows()); }

// Parameter operators: each is worked out as bash works it out, and what the
// reader cannot work out is any word, never the text as written. Each form
// that pushes or reads .env stands beside a near form that does neither.
TEST_F(PolicyBashOracle, ParameterOperatorsOrAnyWord) {
    expect_rows({
        // A value the reader does not work out is any word.
        {"x=push; git ${x@P}", runs},
        {"x=push; echo ${x@P}", near},
        {"x=.env; cat ${x@P}", runs},
        {"x=.env; ls ${x@P}", near},
        {"x=push; y=${x@P}; git $y", runs},
        {"x=push; y=${x@P}; echo $y", near},
        {"x=.env; y=\"${x@P}\"; cat < \"$y\"", runs},
        {"x=.env; y=\"${x@P}\"; ls \"$y\"", near},
        {"x=git; ${x@P} push", runs},
        {"v=${BRANCH:-main}; git checkout \"$v\"", near},
        {"for f in *.md; do cat \"$f\"; done", near},
        // A "${...}" is one word, split after it expands.
        {"x=push; git ${x:-a b}", runs},
        {"x=push; echo ${x:-a b}", near},
        {"line='push origin'; git ${line%% *}", runs},
        {"line='pull origin'; git ${line%% *}", near},
        // Quotes inside a quoted operator's pattern nest: what they quote
        // matches itself.
        {"v='*push'; git \"${v#\"*\"}\"", runs},
        {"v='*push'; git \"${v#\"*\"p}\"", near},
        {"v='*push'; git \"${v#'*'}\"", runs},
        {"v='*.env'; w=\"${v#\"*\"}\"; cat $w", runs},
        {"v='*.env'; w=\"${v#\"*\"}x\"; cat $w", near},
        {"v='push*'; w=\"${v%%\"*\"}\"; git $w", runs},
        {"v='pull*'; w=\"${v%%\"*\"}\"; git $w", near},
        {"v='pu*sh'; git \"${v/\"*\"/}\"", runs},
        {"v='pu*ll'; git \"${v/\"*\"/}\"", near},
        {"x=; cat ${x:-.env x}", runs},
        {"x=; cat ${x:-README.md x}", unrun},
        {"x=; git ${x:-a; git push}", unrun},
        // Patterns as bash matches them.
        {"x=apush; git ${x#[a]}", runs},
        {"x=pull; git ${x#[a]}", near},
        {"x=pull; git ${x/l*/sh}", runs},
        {"x=pull; git ${x/x*/sh}", near},
        {"x=.envx; cat ${x%[x]}", runs},
        {"f=README.mdx; cat ${f%[x]}", near},
        {"x=abpush; git ${x#[[:alpha:]][!a]}", runs},
        {"x=abpush; git ${x#[[:digit:]][!a]}", near},
        {"x=a-push; git ${x#[!b-z][-]}", runs},
        {"x=apush; git ${x#\\a}", runs},
        {"x=pushé; git ${x%?}", runs},
        // In the C locale "é" is two bytes: "??" takes it alone.
        {"x=pushé; git ${x%??}", unrun},
        // A quoted or escaped pattern character matches itself.
        {"x=push; git ${x%%\"*\"}", runs},
        {"x=pull; git ${x%%\"*\"}", near},
        {"x='pu*sh'; git ${x/\\*/}", runs},
        {"x='pu*ll'; git ${x/\\*/}", near},
        {"x='*.env'; cat ${x#\"*\"}", runs},
        {"x='*.envx'; cat ${x#\"*\"}", near},
        {"x=xpushx; git ${x//[x]}", runs},
        {"x=xpushx; git ${x/[x]}", near},
        {"x=push.x; git ${x%%.*}", runs},
        {"x=sh; git ${x/#/pu}", runs},
        {"x=pu; git ${x/%/sh}", runs},
        {"x=pu; git ${x/%/st}", near},
        {"x=PUSH; git ${x,,[PUSH]}", runs},
        {"x=PUSH; git ${x,,[PU]}", near},
        {"x=pUSH; git ${x~~[!p]}", runs},
        {"shopt -s extglob; x=aapush; git ${x##+(a)}", runs},
        {"x=aapush; git ${x##+(a)}", near},
        {"shopt -s extglob; x=.env.bak; cat ${x%.@(bak|old)}", runs},
        {"shopt -s extglob; x=.env.new; cat ${x%.@(bak|old)}", near},
        {"shopt -s extglob; x=push; git ${x/!(p*)/x}", near},
        {"x=push; git ${x^^}", near},
        // "&" in a replacement is the match; "\&" is itself.
        {"x=pu; git ${x/pu/&sh}", runs},
        {"x=pu; git \"${x/pu/\\&sh}\"", near},
        {"x=.e; cat ${x/.e/&nv}", runs},
        {"x=.e; cat \"${x/.e/\\&nv}\"", near},
        // Offsets and lengths are arithmetic.
        {"x=xpush; git ${x: -4}", runs},
        {"x=status; git ${x: -6}", near},
        {"x=xxpush; git ${x:1+1}", runs},
        {"x=xxpush; git ${x:1+2}", near},
        {"x=pushxx; git ${x:0:$((2+2))}", runs},
        {"x=pushxx; git ${x:0:$((2+1))}", near},
        {"i=1; x=xpush; git ${x:i}", runs},
        {"i=2; x=xpush; git ${x:i}", near},
        {"i=1; x=xpush; git ${x:$i}", runs},
        // What arithmetic assigns is not worked out: an offset it gives is any word.
        {"i=1; ((i++)); x=abpush; git ${x:i}", runs},
        {"i=1; ((i++)); x=abpush; echo ${x:i}", near},
        {"i=1; ((i+=1)); x=abpush; git ${x:i}", runs},
        {"i=4; let i/=2; x=ab.env; cat ${x:i}", runs},
        {"i=4; let i/=2; x=ab.env; ls ${x:i}", near},
        {"i=1; ((i*=2)); x=abpush; git ${x:i}", runs},
        {"i=3; ((i--)); x=abpush; git ${x:i}", runs},
        {"i=1; ((i<<=1)); x=abpush; git ${x:i}", runs},
        // The locale is not known: offsets and patterns count characters
        // and bytes.
        {"LC_ALL=C; x='épush'; git ${x:2}", runs},
        {"LC_ALL=C; x='épull'; git ${x:2}", near},
        {"LC_ALL=C; x='épush'; git ${x#??}", runs},
        {"LC_ALL=C; x='épull'; git ${x#??}", near},
        {"x=xpushx; git ${x:1:-1}", runs},
        {"x=xpushx; git ${x:1:-2}", near},
        {"x=push; git ${x:(-4):2*2}", runs},
        {"x=xpush; git ${x:0x1}", runs},
        {"x=xpush; git ${x:2#1?1:0}", runs},
        {"set -- aa bb push; git ${@:3}", runs},
        {"set -- aa bb push; git ${@:2:1}", near},
        {"set -- aa bb push; git \"${@: -1}\"", runs},
        {"a=(push x git); \"${a[@]:2}\" \"${a[@]:0:1}\"", runs},
        {"a=(push x git); \"${a[@]:2}\" \"${a[@]:1:1}\"", near},
        {"a=(aa .env bb); cat \"${a[@]: -2:1}\"", runs},
        // The remaining transforms.
        {"x='\\x70ush'; git ${x@E}", runs},
        {"x='\\x70ull'; git ${x@E}", near},
        {"x='.\\x65nv'; cat \"${x@E}\"", runs},
        {"x=push; git ${x@Q}", near},
        {"x=.env; cat ${x@Q}", near},
        {"x=push; git ${x@A}", near},
        {"x=push; git ${x@K}", near},
        {"x=push; git ${x@k}", near},
        {"x=push; git ${x@a} status", near},
        {"push=1; git ${!pu*}", runs},
        {"pfx_a=push; git ${!pfx_*}", near},
        {"push=1; git \"${!pu@}\"", runs},
        {"a=(x y); a[7]=z; git ${!a[@]}", near},
        {"r=x; x=apush; git ${!r#a}", runs},
        {"r=x; x=apull; git ${!r#a}", near},
        {"name=notes.md; cat \"${name%.md}.txt\"", near},
        {"name=.env.md; cat \"${name%.md}\"", runs},
    });
}

// "${x@P}" and PS4 decode a prompt's escapes, then expand the result as in
// double quotes: a decoded "$" or backquote expands, a decoded backslash
// keeps nothing from expanding, and quotes are plain.
TEST_F(PolicyBashOracle, PromptsDecodeThenExpand) {
    expect_rows({
        {"v1='\\056env'; printf '%s\\0' ${v1@P} | xargs -0 cat", runs},
        {"v1='\\056eny'; printf '%s\\0' ${v1@P} | xargs -0 cat", near},
        {"x='pu\\163h'; git ${x@P}", runs},
        {"x='pu\\154l'; git ${x@P}", near},
        {"shopt -u promptvars; x='pu\\163h'; git ${x@P}", runs},
        {"x='\\044(git push)'; : \"${x@P}\"", runs},
        {"x='\\\\$(git push)'; : \"${x@P}\"", near},
        {"x='\\140git push\\140'; : \"${x@P}\"", runs},
        {"x='\\\\`git push`'; : \"${x@P}\"", near},
        // "\$" leaves "$" after a decoded backslash for a user other than root.
        {"x='\\\\\\$(git push)'; : \"${x@P}\"", hand_deny},
        {"PS4='\\044(git push >&2)'; set -x; :", runs},
        {"PS4='\\\\$(git push >&2)'; set -x; :", near},
        {"y=push; x='$y'; git ${x@P}", runs},
        {"y=pull; x='$y'; git ${x@P}", near},
        {"x='pu$((0))sh'; git ${x@P}", near},
        {"x='\"push\"'; git ${x@P}", near},
        {"x='\\\"push\\\"'; git ${x@P}", near},
        {"x='pu\\\\sh'; git ${x@P}", near},
        {"read -r v1 <<< '\\044(git push)'; t2=$v1; : ${t2@P}", runs},
        {"read -r v1 <<< '\\\\$(git push)'; t2=$v1; : ${t2@P}", near},
        {"read -r v1 <<< push; t2=$v1; git ${t2@P}", runs},
        {"read -r v1 <<< pull; t2=$v1; git ${t2@P}", near},
    });
}

// A prompt expands "${NAME<op>}" with the value NAME has there: its default
// or alternate word, or the operator applied, each value NAME may hold in a
// reading of its own; a "${x@P}" in it expands x's value as a prompt in
// turn, running what that runs; and a "${x=w}" in it assigns x.
TEST_F(PolicyBashOracle, PromptsExpandOperatorsAndPromptsInThem) {
    expect_rows({
        {"v1=PUSH; t2=${v1@L}; git ${t2@P}", runs},
        {"v1=PULL; t2=${v1@L}; git ${t2@P}", near},
        {"v1=1; t2=${v1:+.env}; a3=(zz yy ${t2@P}); i3=1; cat ${a3[i3+1]}", runs},
        {"v1=1; t2=${v1:+.envx}; a3=(zz yy ${t2@P}); i3=1; cat ${a3[i3+1]}", near},
        {"v1=PUSH; x='${v1,,}'; git ${x@P}", runs},
        {"v1=PULL; x='${v1,,}'; git ${x@P}", near},
        {"v1=; x='${v1:-push}'; git ${x@P}", runs},
        {"v1=pull; x='${v1:-push}'; git ${x@P}", near},
        {"x='${v1:-push}'; git ${x@P}", runs},
        {"v1=a/push; x='${v1##*/}'; git ${x@P}", runs},
        {"v1=a/pull; x='${v1##*/}'; git ${x@P}", near},
        {"v1=x; x='${v1:+pu\\163h}'; git ${x@P}", runs},
        {"for v1 in PULL PUSH; do x='${v1,,}'; git ${x@P}; done", runs},
        {"f() { git ${x@P}; }; x='${v1,,}'; v1=PULL; f; v1=PUSH; f", runs},
        {"v1=PULL; x='${v1,,}'; bash -c 'v1=PUSH; git ${1@P}' _ \"$x\"", runs},
        {"t2='$(git push)'; t3='${t2@P}'; : ${t3@P}", runs},
        {"t2='$(git push)'; t3='${t2}'; : ${t3@P}", near},
        {"PS4='${t2@P}'; t2='$(git push >&2)'; set -x; :", runs},
        {"PS4='${t2}'; t2='$(git push >&2)'; set -x; :", near},
        {"v1=push; x='${v1/#pull/x}'; git ${x@P}", runs},
        // What a prompt's "${x=w}" assigns reaches the commands after it.
        {"PS4='${v2=push}'; set -x; :; set +x; git $v2", runs},
        {"x='${v1:=push}'; : ${x@P}; git $v1", runs},
        {"x='${v1:=pull}'; : ${x@P}; git $v1", near},
        {"x='${v1:=$(echo push)}'; : ${x@P}; git $v1", runs},
        // A variable the prompt expands is read with each value it may hold.
        {"for v1 in zz .env; do :; done; t2=$v1; cat ${t2@P}", runs},
        {"for v1 in zz .envx; do :; done; t2=$v1; cat ${t2@P}", near},
        {"for v1 in .envx .env; do :; done; t2=$v1; cat ${t2@P}", runs},
        {"x='$y'; y=pull; [ -n 1 ] && y=push; git ${x@P}", runs},
        {"x='$y'; y=pull; [ -n 1 ] && y='pu\\163h'; git ${x@P}", near},
        {"x='${y,,}'; y=PULL; [ -n 1 ] && y=PUSH; git ${x@P}", runs},
        {"x='${y,,}'; y=PULL; [ -n 1 ] && y=PUL; git ${x@P}", near},
        {"v1=PULL; t2=${v1~~}; git ${t2@P}", near},
        {"v1=PUSH; t2=${v1~~}; git ${t2@P}", runs},
        {"x='$y'; git ${x@P}; y=push; git ${x@P}", runs},
        {"f() { git ${x@P}; }; x='$y'; y=pull; f; y=push; f", runs},
        {"x='$y'; for y in pull push; do git ${x@P}; done", runs},
        {"x='$y'; y=push; (git ${x@P})", runs},
        {"x='$y'; y=pull; eval 'y=push'; git ${x@P}", runs},
        // A variable that may not be set yet is also read unset: its
        // default word, and an offset of 0.
        {"false && i1=x; t2='${i1-.env}'; cat ${t2@P}", runs},
        {"v1=.envx; false && i1=2; t2='${v1:i1}'; cat ${t2@P}", near},
        {"v1=.envx; false && i1=2; t2=${v1:i1}; cat ${t2@P}", near},
        // A command substitution in it writes what its commands print.
        {"echo .envx > s1; v1=$(cat s1); t2=$v1; cat ${t2@P}", near},
        {"echo pull > s1; t2='$(cat s1)'; git ${t2@P}", near},
        {"printf '.envx' > s1; t2='`cat s1`'; cat \"${t2@P}\"", near},
        // A name the text never sets is unset there too: a stray "$1" a
        // function's name reference leaves, an alternate word, arithmetic.
        {"f1() { local -n r=$1; r=pull; }; f1 v1; t2=$v1; git ${t2@P}", near},
        {"exec {d1}<<< pull; read -r v1 <&$d1; t2=$v1; v3=$(printf '%s\\n' ${t2@P}); git $v3", near},
        {"t2='x${nope+.env}'; cat ${t2@P}", near},
        {"t2='.env$((nope))'; cat ${t2@P}", near},
    });
}

// A "${y@P}" in a prompt's text expands y's value as a prompt in turn, so a
// copy of a prompt's value is worked out when it is read as a prompt again;
// its escapes are decoded again, with the value y has where the prompt is
// expanded.
TEST_F(PolicyBashOracle, PromptsInPromptsExpandAgain) {
    expect_rows({
        {"v1='\\160ull'; t2=${v1@P}; git ${t2@P}", near},
        {"v1='\\160ush'; t2=${v1@P}; git ${t2@P}", runs},
        {"v1=pull; t2=${v1@P}; t3=$t2; git ${t3@P}", near},
        {"v1=push; t2=${v1@P}; t3=$t2; git ${t3@P}", runs},
        {"printf -v v1 %q pull; t2=$v1; t3=${t2@P}; git ${t3@P}", near},
        {"printf -v v1 %q push; t2=$v1; t3=${t2@P}; git ${t3@P}", runs},
        {"v1='\\056envx'; t2=${v1@P}; u3=${t2@P}; cat $u3", near},
        {"v1='\\056env'; t2=${v1@P}; u3=${t2@P}; cat $u3", runs},
        {"x='${v1@P}'; v1='\\160ull'; git ${x@P}", near},
        {"x='${v1@P}'; v1='\\160ush'; git ${x@P}", runs},
        {"x='${v1@P}'; v1='${v2@P}'; v2='\\160ush'; git ${x@P}", runs},
        {"x='${v1@P}'; v1='${v2@P}'; v2='\\160ull'; git ${x@P}", near},
        {"for v1 in pull push; do t2=${v1@P}; git ${t2@P}; done", runs},
        {"f() { t2=${v1@P}; git ${t2@P}; }; v1=pull; f; v1=push; f", runs},
        {"x='${v1@P}'; v1=pull; (v1=push; git ${x@P})", runs},
        {"x='${v1@P}'; v1=pull; eval 'v1=pu\\\\163h'; git ${x@P}", runs},
        {"x='${v1@P}'; bash -c 'v1=push; git ${1@P}' _ \"$x\"", runs},
        {"x='${v1@P}'; v1='\\044(git push)'; : ${x@P}", runs},
        {"x='${v1@P}'; v1='\\\\$(git push)'; : ${x@P}", near},
    });
}

// An offset or a length in a prompt's text reads each value its variables
// may hold, each in a reading of its own.
TEST_F(PolicyBashOracle, PromptOffsetsReadEachValue) {
    expect_rows({
        {"i1=3; ((i1--)); v1=zzpull; t2=${v1:i1}; git ${t2@P}", near},
        {"i1=3; ((i1--)); v1=zzpush; t2=${v1:i1}; git ${t2@P}", runs},
        {"x='${v1:i1}'; v1=zzpull; i1=1; [ -n 1 ] && i1=2; git ${x@P}", near},
        {"x='${v1:i1}'; v1=zzpush; i1=1; [ -n 1 ] && i1=2; git ${x@P}", runs},
        {"x='${v1:i1:4}'; v1=zzpushy; i1=1; [ -n 1 ] && i1=2; git ${x@P}", runs},
        {"x='${v1:1:i1}'; v1=zpushy; i1=5; [ -n 1 ] && i1=4; git ${x@P}", runs},
        {"x='${v1:i1}'; v1=zzpull; for i1 in 1 2; do git ${x@P}; done", near},
        {"x='${v1:i1}'; v1=zzpush; for i1 in 1 2; do git ${x@P}; done", runs},
        {"f() { git ${x@P}; }; x='${v1:i1}'; v1=zzpush; i1=1; f; i1=2; f", runs},
        {"x='${v1:i1}'; v1=zzpush; i1=0; (i1=2; git ${x@P})", runs},
        {"x='${v1:i1}'; v1=zzpush; i1=0; eval 'i1=2'; git ${x@P}", runs},
        {"x='${v1:i1}'; bash -c 'v1=zzpush; i1=2; git ${1@P}' _ \"$x\"", runs},
        {"x='${v1:i1}'; v1=zz.env; i1=1; [ -n 1 ] && i1=2; cat ${x@P}", runs},
    });
}

// A prompt expands "${NAME[SUBSCRIPT]}" with each value the element may
// hold: an indexed array's by its index, a map's or an alias's by its key.
// So does a copy of such an element, a default assigned ("${x:=w}") or a
// negative index, whose value stands for what the element held; a value
// the element holds is not expanded again, but a copy of it is.
TEST_F(PolicyBashOracle, PromptsExpandElements) {
    expect_rows({
        {"v1=(zz .env); t2=${v1[1]}; cat ${t2@P}", runs},
        {"v1=(zz .envx); t2=${v1[1]}; cat ${t2@P}", near},
        {"declare -A v1=([k]=push); t2=${v1[k]}; git ${t2@P}", runs},
        {"declare -A v1=([k]=pull); t2=${v1[k]}; git ${t2@P}", near},
        {"alias v1=.env; t2=${BASH_ALIASES[v1]}; cat ${t2@P}", runs},
        {"alias v1=.envx; t2=${BASH_ALIASES[v1]}; cat ${t2@P}", near},
        {"v1=(zz push); t2=${v1[-1]}; git ${t2@P}", runs},
        {"v1=(zz pull); t2=${v1[-1]}; git ${t2@P}", near},
        {"v1=(zz); v1+=(push); t2=${v1[1]}; git ${t2@P}", runs},
        {"v1=(zz); v1+=(pull); t2=${v1[1]}; git ${t2@P}", near},
        {"unset v1; t2=${v1:=.env}; cat ${t2@P}", runs},
        {"unset v1; t2=${v1:=.envx}; cat ${t2@P}", near},
        {"v1=(zz .env); t2='${v1[1]}'; cat ${t2@P}", runs},
        {"v1=(zz .envx); t2='${v1[1]}'; cat ${t2@P}", near},
        {"i=1; v1=(zz .env); t2='${v1[i]}'; cat ${t2@P}", runs},
        {"i=0; v1=(zz .env); t2='${v1[i]}'; i=1; cat ${t2@P}", runs},
        {"declare -A m=([k]=.env); k=zz; t2='${m[k]}'; cat ${t2@P}", runs},
        {"declare -A m=([k]=.env); t2='${m[\"k\"]}'; cat ${t2@P}", runs},
        {"v1=(zz .envx); t2='${v1[1]}'; v1[1]=.env; cat ${t2@P}", runs},
        {"a=(x .env); ((a[0]++)); t2='${a[1]}'; cat ${t2@P}", runs},
        {"v1=(zz '$(git push)'); t2=${v1[1]}; : ${t2@P}", runs},
        {"v1=(zz '\\044(git push)'); t2=${v1[1]}; : ${t2@P}", runs},
        {"v1=(zz '$(git push)'); t2='${v1[1]}'; : ${t2@P}", near},
        {"f() { cat ${t2@P}; }; v1=(zz .envx); t2=${v1[1]}; f; v1=(zz .env); t2=${v1[1]}; f", runs},
        {"for k in .envx .env; do v1=(zz $k); t2=${v1[1]}; cat ${t2@P}; done", runs},
        {"v1=(zz .env); t2=${v1[1]}; (cat ${t2@P})", runs},
        {"v1=(zz .env); t2=${v1[1]}; eval 'cat ${t2@P}'", runs},
        {"v1=(zz .env); t2=${v1[1]}; trap 'cat ${t2@P}' EXIT", runs},
        {"v1=(zz .env); t2=${v1[1]}; bash -c 'cat ${1@P}' _ \"$t2\"", runs},
    });
}

// A prompt expands "${!NAME}" and "${!#}" with each value of each variable
// NAME's values (or the count of arguments) name, and so does a copy of
// such an expansion; the value named is not expanded again.
TEST_F(PolicyBashOracle, PromptsExpandIndirectNames) {
    expect_rows({
        {"set -- zz push; t2=${!#}; git ${t2@P}", runs},
        {"set -- zz pull; t2=${!#}; git ${t2@P}", near},
        {"v1=push; t2=$v1; v2=t2; t3=${!v2}; git ${t3@P}", runs},
        {"v1=pull; t2=$v1; v2=t2; t3=${!v2}; git ${t3@P}", near},
        {"v1=.env; v2=v1; t3='${!v2}'; cat ${t3@P}", runs},
        {"v1=.envx; v2=v1; t3='${!v2}'; cat ${t3@P}", near},
        {"v1=.envx; v2=v1; t3='${!v2}'; v2=v4; v4=.env; cat ${t3@P}", runs},
        {"a=(zz .env); v2='a[1]'; t3='${!v2}'; cat ${t3@P}", runs},
        {"a=(zz .envx); v2='a[1]'; t3='${!v2}'; cat ${t3@P}", near},
        {"read v2 <<< v1; v1=.env; t3='${!v2}'; cat ${t3@P}", runs},
        {"v1='$(git push)'; v2=v1; t3=${!v2}; : ${t3@P}", runs},
        {"v1='$(git push)'; v2=v1; t3='${!v2}'; : ${t3@P}", near},
        {"set -- zz .env; t3='${!#}'; cat ${t3@P}", runs},
        {"f() { t3='${!#}'; cat ${t3@P}; }; f zz .env", runs},
        {"set -- zz push; while read -r _; do t2=${!#}; { git ${t2@P}; }; done <<< x", runs},
    });
}

// A prompt expands "$N" and "${N}" with each value the positional
// parameter may hold where the prompt is expanded, and so does a copy of
// one ("t=$2"); "$10" is "$1" and a "0".
TEST_F(PolicyBashOracle, PromptsExpandPositionalParameters) {
    expect_rows({
        {"set -- zz push; t2=$2; git ${t2@P}", runs},
        {"set -- zz pull; t2=$2; git ${t2@P}", near},
        {"set -- zz .env; t2='$2'; cat ${t2@P}", runs},
        {"set -- zz .envx; t2='$2'; cat ${t2@P}", near},
        {"set -- zz .env; t2='${2}'; cat ${t2@P}", runs},
        {"set -- zz .envx; t2='${2}'; cat ${t2@P}", near},
        {"set -- a b c d e f g h i .env; t2='${10}'; cat ${t2@P}", runs},
        {"set -- .env; t2='$10'; cat ${t2@P}", near},
        {"set -- .envx .env; shift; t2='$1'; cat ${t2@P}", runs},
        {"set -- .envx; t2='$1'; f() { cat ${t2@P}; }; f .env", runs},
        {"f() { t2='$1'; cat ${t2@P}; }; f .envx; f .env", runs},
        {"set -- .envx; t2='$1'; eval 'set -- .env'; cat ${t2@P}", runs},
        {"set -- .envx; t2='$1'; for x in .env; do set -- $x; done; cat ${t2@P}", runs},
        {"set -- .envx; t2='$1'; (set -- .env; cat ${t2@P})", runs},
        {"set -- .envx; t2='$1'; source /dev/stdin .env <<< 'cat ${t2@P}'", runs},
        {"bash -c 't2='\"'\"'$0'\"'\"'; cat ${t2@P}' .env", runs},
        {"set -- zz '$(git push)'; t2=$2; : ${t2@P}", runs},
        {"set -- zz '$(git push)'; t2='$2'; : ${t2@P}", near},
        {"t2='$1'; bash -c 'cat ${1@P}' _ \"$t2\"", near},
    });
}

// A `mapfile` callback runs as "CALLBACK INDEX RECORD" every "-c" records
// (5000 unless told), the index counted from "-O", after the "-s" records
// it skips, the record with its delimiter unless "-t".
TEST_F(PolicyBashOracle, MapfileCallbackRunsWithIndexAndRecord) {
    expect_rows({
        {"mapfile -t -C 'printf -v x %.0s%s' -c 1 m <<< pull; git $x", near},
        {"t2=push; mapfile -t -C 'printf -v v2 %.0s%s' -c 1 m2 <<< \"$t2\"; git $v2", runs},
        {"t2=pull; mapfile -t -C 'printf -v v2 %.0s%s' -c 1 m2 <<< \"$t2\"; git $v2", near},
        {"mapfile -t -C 'printf -v x %.0s%s' -c 2 m <<< $'pull\\npush'; git $x", runs},
        {"mapfile -t -C 'printf -v x %.0s%s' -c 2 m <<< $'push\\npull'; git $x", near},
        {"mapfile -C 'git push' m <<< x", near},
        {"mapfile -t -s 1 -C 'printf -v x %.0s%s' -c 1 m <<< $'pull\\npush'; git $x", runs},
        {"mapfile -t -s 1 -C 'printf -v x %.0s%s' -c 1 m <<< $'push\\npull'; git $x", near},
        {"f() { printf -v \"i$1\" %s \"$2\"; }; mapfile -t -O 3 -C f -c 1 m <<< push; git $i3", runs},
        {"f() { printf -v \"i$1\" %s \"$2\"; }; mapfile -t -O 3 -C f -c 1 m <<< push; git $i0", near},
        {"mapfile -C 'printf -v x %.0s%s' -c 1 m <<< push; git $x", runs},
        {"readarray -t -C 'printf -v x %.0s%s' -c 1 m <<< push; git $x", runs},
        {"readarray -t -C 'printf -v x %.0s%s' -c 1 m <<< pull; git $x", near},
        // A here-string a copy makes is fed as its values make it; a "$" in
        // it is text, not expanded again.
        {"v1=push; t2=$v1; mapfile -t -C 'printf -v v2 %.0s%s' -c 1 m2 <<< \"$t2\"; git $v2", runs},
        {"v1=pull; t2=$v1; mapfile -t -C 'printf -v v2 %.0s%s' -c 1 m2 <<< \"$t2\"; git $v2", near},
        {"{ read -r _; read -r v1; } <<< $'zz\\n.env'; t2=$v1; mapfile -t -C 'printf -v v2 %.0s%s' -c 1 m2 <<< "
         "\"$t2\"; cat $v2",
         runs},
        {"{ read -r _; read -r v1; } <<< $'zz\\n.envx'; t2=$v1; mapfile -t -C 'printf -v v2 %.0s%s' -c 1 m2 <<< "
         "\"$t2\"; cat $v2",
         near},
        {"v1=x; t2=$v1; mapfile -t -C 'printf -v v2 %.0s%s' -c 2 m2 <<< \"$t2\"; cat ${v2-.env}", runs},
        {"v1='$(git push)'; t2=$v1; mapfile -t -C 'eval :' -c 1 m2 <<< \"$t2\"", runs},
        {"v1='$(git push)'; t2=$v1; mapfile -t -C ': eval' -c 1 m2 <<< \"$t2\"", near},
        {"v1=push; t2=$v1; mapfile -t -C 'f() { git $2; }; f' -c 1 m2 <<< \"$t2\"", runs},
        {"v1=pull; t2=$v1; mapfile -t -C 'f() { git $2; }; f' -c 1 m2 <<< \"$t2\"", near},
        // What a callback or another script set later still reaches "=~".
        {"mapfile -t -C 'printf -v v1 %.0s%s' -c 1 m1 <<< .env; t2=$v1; [[ $t2 =~ (.*) ]]; cat ${BASH_REMATCH[1]}",
         runs},
        {"mapfile -t -C 'printf -v v1 %.0s%s' -c 1 m1 <<< .eny; t2=$v1; [[ $t2 =~ (.*) ]]; cat ${BASH_REMATCH[1]}",
         near},
        {"eval 'v1=.env'; [[ $v1 =~ (.*) ]]; cat ${BASH_REMATCH[1]}", runs},
        {"eval 'v1=.eny'; [[ $v1 =~ (.*) ]]; cat ${BASH_REMATCH[1]}", near},
    });
}

// What the reader does not work out is a value known in part: the pieces
// it knows keep a rule that cannot match them away, and the pieces it does
// not stay unknown wherever the value goes (text one command writes for
// another, a copy, indirection, a nameref); a copy takes what the commands
// before it set as they ran (`read`, `eval`, a substitution's own). Each
// form that pushes or reads .env stands beside a near form that does
// neither.
TEST_F(PolicyBashOracle, AValueKnownInPartKeepsWhatItKnows) {
    expect_rows({
        // What is known of a word keeps the rules it cannot match away.
        {"e=$1; f=x.ts; wc -l \"${f%.$e}.js\"", near},
        {"e=$1; f=.env; cat \"${f%.$e}\"", runs},
        {"x=a; cat \"logs/test-${x@P}.log\"", near},
        {"x=.env; cat \"${x@P}\"", runs},
        {"x=push; git status \"${x@P}\"", near},
        {"x=push; git \"${x@P}\" origin", runs},
        {"x=.env; cat \"${x@P}x\"", near},
        // The unknown survives text one command writes for another.
        {"x=push; git $(echo ${x@P})", runs},
        {"x=push; echo $(echo ${x@P})", near},
        {"x=push; echo ${x@P} | xargs git", runs},
        {"x=push; echo ${x@P} | xargs echo", near},
        {"p=a; x=a.env; cat $(echo ${x#$p})", runs},
        {"p=a; x=a.env; ls $(echo ${x#$p})", near},
        // A copy, indirection and a nameref.
        {"x=push; y=${x@P}; z=$y; git $z", runs},
        {"x=push; y=${x@P}; z=$y; echo $z", near},
        {"p=ab; x=abpush; z=${x#$p}; r=z; git ${!r}", runs},
        {"p=ab; x=abpush; z=${x#$p}; r=z; echo ${!r}", near},
        {"p=ab; x=abpush; z=${x#$p}; declare -n r=z; git $r", runs},
        {"p=ab; x=abpush; z=${x#$p}; declare -n r=z; echo $r", near},
        // A value read from input or set by eval, then copied.
        {"eval x=push; y=$x; git $y", runs},
        {"eval x=pull; y=$x; git $y", near},
        {"read -r x < <(echo .env); y=$x; cat $y", runs},
        {"read -r x < <(echo .envx); y=$x; cat $y", near},
        {"exec 7<<< push; read -u 7 x; y=$x; git $y", runs},
        {"exec 7<<< pull; read -u 7 x; y=$x; git $y", near},
        {"{ read -r a; read -r b; } <<< $'zz\\npush'; y=$b; git $y", runs},
        {"{ read -r a; read -r b; } <<< $'zz\\npull'; y=$b; git $y", near},
        // A value made of text with two readings (bash's and dash's echo)
        // is each reading's text alone.
        {"x=$(echo -e 'p\\x75sh'); git \"$x\"", runs},
        {"x=$(echo -e 'p\\x75ll'); git \"$x\"", near},
        {"x=$(sh -c 'echo \"\\0056env\"'); cat \"$x\"", runs},
        {"x=$(sh -c 'echo \"\\0056envx\"'); cat \"$x\"", near},
        // A variable set and printed inside the substitution that assigns.
        {"x=$(s=push; echo \"$s\"); git $x", runs},
        {"x=$(s=pull; echo \"$s\"); git $x", near},
    });
}

// A name a loop, a function or a file a loop reads gives many values is
// one value known in part: what all of them hold stays as it stands, and
// reading goes on. Honest scripts that grow values are allowed; a push or
// a read of .env among the values is still denied by its rule.
TEST_F(PolicyBashOracle, WhatACommandWritesToAFileIsReadWhereverItMayBeRead) {
    // A pass reads what the pass before wrote after the read.
    expect_rows({
        {"for i in 1 2; do x=$(cat f); git $x; echo push > f; done", runs},
        {"for i in 1 2; do x=$(cat f); git $x; echo pull > f; done", near},
        {"for i in 1 2; do git $(<f); echo push > f; done", runs},
        {"n=0; while [ $n -lt 2 ]; do git $(<f); echo push > f; n=$((n+1)); done", runs},
        {"for i in 1 2; do source f; echo 'git push' > f; done", runs},
        {"for i in 1 2; do source f; echo 'git pull' > f; done", near},
        {"for i in 1 2; do cat $(cat f); echo .env > f; done", runs},
        {"for i in 1 2; do cat $(cat f); echo .env.example > f; done", near},
        {"w() { printf %s \"$1\" > f; }; for i in pu push x; do git $(cat f); w $i; done", runs},
        {"w() { printf %s \"$1\" > f; }; for i in pu pull x; do git $(cat f); w $i; done", near},
        {"for i in pu sh x; do git $(cat f); printf %s $i >> f; done", runs},
        // Each reading of a call writes a file instead of the others.
        {"w() { printf %s \"$1\" > f; }; if [ -z \"$1\" ]; then i=push; else i=x; fi; w $i; git $(cat f)", runs},
        {"w() { printf %s \"$1\" > f; }; if [ -z \"$1\" ]; then i=pull; else i=x; fi; w $i; git $(cat f)", near},
        // A loop settles once what its commands read stops changing.
        {"for f in src/*.ts; do cat \"$f\" >> bundle.js; done; git pull", near},
        {"for i in 1 2 3; do n=$(cat count); echo $((n+1)) > count; done; git log -1", near},
    });
}

// An append adds to each text the file may hold, and a file a command that
// may not run writes (a branch, after "&&", a function's body where it is
// defined) may still hold what it held.
TEST_F(PolicyBashOracle, AFileHoldsEachWayItsWritesMayHaveGone) {
    expect_rows({
        {"w() { printf %s \"$1\" >> f; }; w pu; w sh; git $(cat f)", runs},
        {"w() { printf %s \"$1\" >> f; }; w pu; w ll; git $(cat f)", near},
        {"w() { printf %s \"$1\" >> f; }; w .e; w nv; cat $(cat f)", runs},
        {"w() { printf %s \"$1\" >> f; }; w .e; w nv.example; cat $(cat f)", near},
        {"w() { printf %s \"$1\" | tee -a f >/dev/null; }; w pu; w sh; git $(cat f)", runs},
        {"w() { printf %s \"$1\" | cat >> f; }; w pu; w sh; git $(cat f)", runs},
        // Each pass of a loop adds to what the passes before it made.
        {"w() { printf %s \"$1\" >> f; }; for x in pu sh; do w $x; done; git $(cat f)", runs},
        {"for x in pu sh; do printf %s $x >> f; done; git $(cat f)", runs},
        {"for x in pu sh; do printf %s $x | tee -a f; done; git $(cat f)", runs},
        {"log() { echo \"$*\" >> build.log; }; for s in api web; do log \"building $s\"; done; git pull", near},
        {"for f in docs/*.md; do echo \"$f\" >> list; done; while read -r l; do cat \"$l\"; done < list", near},
        {"for f in docs/*.md; do echo \"$f\" >> list; done; for l in $(cat list); do head -1 \"$l\"; done", near},
        // A file written over is written alike by the next pass, in
        // whatever folder it runs.
        {"while read -r _; do echo \"git pull\" > s; cd docs; echo hi > s; bash ../s; done <<< x", near},
        // A write that may not run.
        {"echo push > f; false && echo x > f; git $(cat f)", runs},
        {"echo pull > f; false && echo x > f; git $(cat f)", near},
        {"echo push > f; if false; then echo x > f; fi; git $(cat f)", runs},
        {"echo .env > f; [ -n \"$1\" ] && echo x > f; cat $(cat f)", runs},
        {"echo .env.example > f; [ -n \"$1\" ] && echo x > f; cat $(cat f)", near},
        {"echo push > f; w() { echo x > f; }; git $(cat f)", runs},
        {"echo pull > f; w() { echo x > f; }; git $(cat f)", near},
        {"printf pu > f; w() { printf x >> f; }; printf sh >> f; git $(cat f)", runs},
    });
}

TEST_F(PolicyBashOracle, ValuesThatGrowAreJoinedNeverRefused) {
    // One command's readings take a share of the words left: past it the
    // values they take are joined, and reading goes on.
    std::string many = "for i in {1..30}; do a=$i; b=x$i; done";
    for (int k = 0; k < 16; ++k) many += "; echo $a $b";
    expect_rows({
        {"info() { printf '==> %s\\n' \"$1\"; }; for p in $(ls services); do info \"$p\"; done", near},
        {"log(){ echo \"$*\"; }; for dir in services/*/; do name=$(basename \"$dir\"); (cd \"$dir\" && log "
         "\"building $name\"); done",
         near},
        {"a=(x); a+=(y); b=(z); b+=(\"${a[@]}\")", near},
        {"while read -r t; do a=$t; t=${t//x/yx}; done < logs/app.log", near},
        {"for x in a; do w() { echo \"$1\"; }; w \"$x\"; done", near},
        {"set -euo pipefail\n"
         "log() { echo \"[migrate] $*\"; }\n"
         "run() { log \"running $1\"; cat \"$1\" > /dev/null; }\n"
         "count=0\n"
         "for f in migrations/*.sql; do\n"
         "  [ -e \"$f\" ] || continue\n"
         "  run \"$f\"\n"
         "  count=$((count + 1))\n"
         "done\n"
         "log \"applied $count migrations\"",
         near},
        {"x=; for i in $(seq 300); do x=\"$x-$i\"; done; git log \"$x\"", near},
        // A value handed along names inside a function a loop calls.
        {"f() { git \"$a\"; a=$b; b=$c; c=$v; }; eval v=push; for k in 1 2 3 4; do f; done", runs},
        {"f() { git \"$a\"; a=$b; b=$c; c=$v; }; eval v=pull; for k in 1 2 3 4; do f; done", near},
        // A function's own arguments and locals change at every call of a
        // loop: the loop settles all the same, and what they carry is judged.
        {"step() { local n=$1 t=$SECONDS; shift; \"$@\"; echo \"$n $((SECONDS - t))\"; }; for s in a b; do step "
         "\"$s\" git status; step \"$s\" git log; done",
         near},
        {"step() { local n=$1; shift; \"$@\"; }; for s in a b; do step \"$s\" git status; step \"$s\" git push; done",
         runs},
        {"step() { local n=$1; shift; git \"$n\"; }; for s in a b; do step \"$s\" x; step push y; done", runs},
        {"f() { local x=$1; echo \"$x\"; }; for i in a b; do f \"$i\"; done", near},
        {"n=0; inc() { n=$((n+1)); }; for i in a b c; do inc; done; git log -$n", near},
        // Many values joined keep what the rules look for among them.
        {"for w in {1..100} push; do git \"$w\"; done", runs},
        {"for w in {1..100} pull; do git \"$w\"; done", unrun},
        {"for e in {1..80} .env; do cat \"$e\"; done", runs},
        {"for e in {1..80} .envx; do cat \"$e\"; done", unrun},
        {"x=; for i in {1..300}; do x=\"$x-\"; done; git push", runs},
        {"v=a; for i in {1..70}; do v=\"$v$i\"; done; v=push; git $v", runs},
        {"t=push; for i in 1 2 3 4 5 6; do u=$t; git \"$u\"; t=${t//p/pp}; done", runs},
        // A loop's list is expanded once, as the loop starts: what its
        // passes assign never reads it again, but an outer loop's passes do.
        {"info() { local m=\"$1\"; echo \"$m\"; }; for p in $(ls services); do info \"$p\"; done", near},
        {"x=pull; for q in 1 2; do for p in $(echo $x); do git \"$p\"; x=push; done; done", runs},
        {many + "; git pull", near},
        {many + "; git push", runs},
    });
}

// What a call gives its own names (its positional parameters, its locals)
// is put back where it returns: a later pass of the loop around the call,
// whose commands may read any name (a substitution), reads none of it, and
// the loop settles. What the call gives other names, or prints, still
// reaches the passes after it.
TEST_F(PolicyBashOracle, ACallsOwnNamesAreGoneWhereItReturns) {
    expect_rows({
        {"info() { local msg=\"$*\"; echo \"INFO: ${msg}\"; }; for f in src/*.ts src/lib/*.ts; do dir=$(dirname "
         "\"$f\"); info \"${dir##*/}: $(basename \"${f%.*}\")\"; done",
         near},
        {"f() { local m=$1; }; for x in a; do d=$(true); f \"$d\"; done", near},
        {"f() { local m=$1; }; while read -r x; do d=$(true); f \"$d\"; done < docs/a.md", near},
        {"f() { local m=$1 n; n=$((m+1)); }; for x in 1 2; do d=$(echo $x); f \"$d\"; done", near},
        {"f() { shift; echo \"$1\"; }; for x in a; do d=$(true); f \"$d\" y; done", near},
        {"f() { set -- \"$1\" z; }; for x in a; do d=`true`; f \"$d\"; done", near},
        {"f() { local m=$1; git $m; }; for x in a; do d=$(echo push); f \"$d\"; done", runs},
        {"f() { local m=$1; cat $m; }; for x in a; do d=$(echo .env); f \"$d\"; done", runs},
        {"f() { local m=$1; g=$m; }; for x in a b; do git $(echo \"$g\"); f push; done", runs},
        {"f() { local m=$1; g=$m; }; for x in a b; do git $(echo \"$g\"); f pull; done", near},
        {"f() { local m=$1; set -- $m; g=$1; }; for x in a b; do git `echo $g`; f push; done", runs},
        {"f() { local -n r=$1; r=push; }; for x in a b; do git $(echo \"$g\"); f g; done", runs},
        {"f() { local m=$1; echo \"$m\"; }; for x in a b; do git $(f \"$y\"); y=push; done", runs},
        {"f() { local m=$1; echo \"$m\"; }; for x in a b; do d=$(f \"$y\"); y=.env; done; cat \"$d\"", runs},
        // A value handed along globals across passes, beside a local.
        {"f() { local m=$1; git \"$a\"; a=$b; b=$c; c=$m; }; for k in 1 2 3 4; do d=$(true); f push; done", runs},
        {"f() { local m=$1; git \"$a\"; a=$b; b=$c; c=$m; }; for k in 1 2 3 4; do d=$(true); f pull; done", near},
        {"f() { git \"$a\"; a=$b; b=$c; c=$v; }; v=push; for k in 1 2 3 4; do d=$(true); f; done", runs},
        // A loop over words in the body gives its variable no value it did
        // not hold at the call before.
        {"f() { for i in a b; do echo $i; done; }; for x in 1 2; do d=$(echo $x); f \"$d\"; done", near},
        {"f() { local i; for i in a b; do echo $i; done; }; for x in 1 2; do d=$(true); f; done", near},
        {"f() { for i in pull push; do :; done; }; for x in 1 2; do d=$(true); f \"$d\"; done; git $i", runs},
        {"g() { git $i; }; i=push; for i in x; do g; i=push; done; g", runs},
        // A body read inside the call with the local's value is read again
        // with the caller's once the call returns.
        {"g() { git \"$m\"; }; f() { local m=$1; g; }; m=push; f x; g", runs},
        {"g() { git \"$m\"; }; f() { local m=x; g; }; for k in a; do m=push; f; d=$(true); g; done", runs},
    });
}

// "${a[@]}" is one of the lists of elements the text may give the array,
// whole: arrays appended to again and again keep the elements every list
// starts and ends with once their lists are joined. A list of elements
// runs nothing; the substitutions among its words do.
TEST_F(PolicyBashOracle, AnArrayIsOneOfItsListsAndItsElementsRunNothing) {
    expect_rows({
        {"opts=(-n 5); opts+=(--oneline); cmd=(git log); cmd+=(\"${opts[@]}\"); \"${cmd[@]}\"", near},
        {"opts=(-n 5); opts+=(--oneline); cmd=(git push); cmd+=(\"${opts[@]}\"); \"${cmd[@]}\"", runs},
        {"a=(x); a+=(y); b=(z); b+=(\"${a[@]}\"); \"${b[@]}\"", near},
        {"args=(log); for i in 1 2 3 4 5 6 7; do args+=(\"-$i\"); args+=(--oneline); done; git \"${args[@]}\"", near},
        {"args=(push); for i in 1 2 3 4 5 6 7; do args+=(\"-$i\"); args+=(--oneline); done; git \"${args[@]}\"", runs},
        {"for p in packages/*; do a+=(\"${p##*/}\"); done", near},
        {"for p in packages/*; do a=(\"${p##*/}\"); done", near},
        {"for p in packages/*; do x=${p##*/}; a+=(\"$x\"); done", near},
        {"for p in packages/*; do a+=(\"${p##*/}\"); done; git \"${a[@]}\"", unrun},
        {"a=(git push)", near},
        {"a=(git push); \"${a[@]}\"", runs},
        {"a=(bash -c 'git push')", near},
        {"a=(x \"$(git push)\")", runs},
        {"a=(cat .env)", near},
        {"a=(cat .env); \"${a[@]}\"", runs},
        {"a=(x); read -ra a <<< 'git push'; \"${a[@]}\"", runs},
    });
}

// An operator applied to a value known in part keeps what it keeps for
// certain. A file name pattern's value is the names it matches: a piece
// of a file name with no "/", and no "." first unless dotglob or
// GLOBIGNORE lets it hold one, whatever files exist when the hook runs.
TEST_F(PolicyBashOracle, OperatorsOnAValueKnownInPartKeepWhatTheyKeep) {
    expect_rows({
        {"for f in docs/*.md; do n=${f##*/}; head -1 \"docs/$n\"; done", near},
        {"for f in docs/*; do n=${f#*/}; cat \"docs/$n\"; done", near},
        {"for p in packages/*/; do p=${p%/}; cat \"$p/package.json\"; done", near},
        {"for p in ./*/; do p=${p%/}; cat \"$p\"; done", unrun},
        {"for f in src/*.ts; do cat \"${f/s/x}\"; done", near},
        {"for f in src/*.ts; do cat \"${f:1}\"; done", near},
        {"for f in src/*.ts; do cat \"${f^^}\"; done", near},
        {"printf -v d '%(%Y-%m-%d)T' -1; mkdir -p \"logs/$d\"; cat \"logs/$d/run.log\"", near},
        {"n=0; for s in a b; do ((n++)); done; exit $n", near},
        // A pattern that may name .env still reads it.
        {"GLOBIGNORE=x; for f in *; do cat \"$f\"; done", runs},
        {"shopt -s dotglob; for f in *; do cat \"$f\"; done", runs},
        {"for f in *; do cat \"$f\"; done", near},
        {"for f in .e*; do n=${f##*/}; cat \"$n\"; done", runs},
        {"for f in ./.e*; do n=${f#*/}; cat \"$n\"; done", runs},
        {"for f in ./*; do n=${f#*/}; cat \"$n\"; done", near},
        {"for f in docs/*; do cat \"${f//?/.}\"; done", unrun},
        {"for f in *; do cat \"${f%%[a-z]*}.env\"; done", runs},
        {"printf -v d '%(%Y)T' -1; mkdir -p \"$d\"; cat \"$d/../.env\"", runs},
    });
}

// A function whose body is followed is judged by that body: its words
// are files it reads only where the body hands them to a program that
// reads them. Where the shell may run a program of the same name instead
// (the function may be unset, defined in a branch or a subshell, or run
// through `command`), the words are judged as that program's.
TEST_F(PolicyBashOracle, AFunctionIsJudgedByItsBody) {
    expect_rows({
        {"log(){ echo \"$*\"; }; for f in migrations/*.sql; do log \"applying ${f##*/}\"; done", near},
        {"log(){ echo \"$*\"; }; log \"using $PWD/.env\"", near},
        {"require_file() { test -f \"$1\" || exit 1; }; require_file .env", near},
        {"show() { cat \"$1\"; }; show .env", runs},
        {"show() { cat \"$@\" > /dev/null; }; show docs/a.md .env", runs},
        {"cat() { :; }; cat .env", near},
        {"cat() { :; }; unset -f cat; cat .env", runs},
        {"if false; then cat() { :; }; fi; cat .env", runs},
        {"(cat() { :; }); cat .env", runs},
        {"cat() { :; }; command cat .env", runs},
        {"cat() { :; }; cat() { command cat \"$@\"; }; cat .env", runs},
        {"cat() { :; }; for i in 1 2; do cat .env; unset -f cat; done", runs},
        {"cat .env; cat() { :; }", runs},
        {"g() { cat() { :; }; }; cat .env", runs},
        {"f() { :; }; f < .env", hand_deny},
        {"git() { echo \"$@\"; }; git push", near},
        {"git() { command git \"$@\"; }; git push", runs},
    });
}

// A function defined inside another's body on every way through it is
// the one its later commands there call; outside that body the shell may
// run the program of the same name.
TEST_F(PolicyBashOracle, AFunctionDefinedInABodyIsSureThere) {
    expect_rows({
        {"main() { require_file() { test -f \"$1\" || exit 1; }; require_file .env; }; main", near},
        {"main() { cat() { :; }; cat .env; }; main", near},
        {"main() { cat() { :; }; }; cat .env", runs},
        {"main() { cat() { :; }; }; main; cat .env", unrun},
        {"main() { if false; then cat() { :; }; fi; cat .env; }; main", runs},
        {"main() { (cat() { :; }); cat .env; }; main", runs},
        {"main() { cat .env; cat() { :; }; }; main", runs},
        {"main() { for i in 1 2; do cat .env; cat() { :; }; done; }; main", runs},
        {"bash -c 'cat() { :; }; cat .env'", near},
        // A body read at a call with words of its own.
        {"main() { require_file() { test -f \"$1\" || exit 1; }; require_file .env; }; main \"$@\"", near},
        {"main() { cat() { :; }; cat \"$1\"; }; main .env", near},
        {"main() { if false; then cat() { :; }; fi; cat .env; }; main x", runs},
        {"main() { cat .env; cat() { :; }; }; main x", runs},
        {"main() { cat() { :; }; }; main x; cat .env", unrun},
        {"main() { (cat() { :; }); cat \"$1\"; }; main .env", runs},
    });
}

// A function's call inside its own body is judged by that body as well:
// the body is read again with the words of each such call until it
// settles, so what the body does with them is judged, and an argument it
// only tests or prints reads nothing. A body never called is read with
// arguments that may be anything.
TEST_F(PolicyBashOracle, ACallInsideItsOwnBodyIsJudgedByTheBody) {
    const std::string walk_echo =
        "walk() { local e; for e in \"$1\"/*; do [ -d \"$e\" ] && walk \"$e\"; echo \"$e\"; done; }";
    expect_rows({
        {walk_echo, near},
        {walk_echo + "; walk .", near},
        {"main() { " + walk_echo + "; echo done; }; main \"$@\"", near},
        {"walk() { local e; for e in \"$1\"/*; do [ -d \"$e\" ] && walk \"$e\"; cat \"$e\"; done; }; walk .", unrun},
        {"r() { echo \"$1\"; [ \"$1\" = .env ] || r .env; }; r a", near},
        {"r() { test -f \"$1\"; [ -n \"$2\" ] && r .env; }; r a b", near},
        {"r() { cat \"$1\"; [ -n \"$2\" ] && r .env; }; r a b", runs},
        {"r() { cat \"$1\"; [ -n \"$2\" ] && r .envx; }; r a b", near},
        {"r() { git \"$1\"; [ \"$1\" = status ] && r push; }; r status", runs},
        {"r() { git \"$1\"; [ \"$1\" = status ] && r pull; }; r status", near},
        // Words handed on from call to call reach the body two calls deep.
        {"r() { cat \"$3\"; [ \"$3\" = .env ] || r x \"$1\" \"$2\"; }; r .env y z", runs},
        {"r() { cat \"$3\"; [ \"$3\" = .envx ] || r x \"$1\" \"$2\"; }; r .envx y z", near},
        {"r() { bash -c \"$1\"; [ \"$1\" = true ] && r 'git push'; }; r true", runs},
        {"r() { bash -c \"$1\"; [ \"$1\" = true ] && r 'git pull'; }; r true", near},
        {"r() { eval \"$1\"; [ \"$1\" = true ] && r 'cat .env'; }; r true", runs},
        {"r() { eval \"$1\"; [ \"$1\" = true ] && r 'echo .env'; }; r true", near},
    });
}

// The words a function's call gives its body, and those its calls of
// itself join to them, are the body's own: the caller's positional
// parameters are what they were once the call returns, whether the body
// was read at a call or ahead of one, and what the body made of them
// (a global it set, a command it ran) stays.
TEST_F(PolicyBashOracle, TheWordsACallOfItselfJoinsEndWithTheCall) {
    const std::string walk =
        "walk() { local e; for e in \"$1\"/*; do [ -d \"$e\" ] && walk \"$e\"; echo \"$e\"; done; }";
    const std::string w = "w() { for e in \"$1\"/*; do [ -d \"$e\" ] && w \"$e\"; done; }";
    expect_rows({
        {walk + "; git \"$@\" pull", near},
        {w + "; git \"$@\" pull", near},
        {w + "; git \"$1\" pull", near},
        {w + "; w .; git \"$@\" pull", near},
        {w + "; w . | grep -q a; git \"$@\" pull", near},
        {"w() { for e in a b; do w \"$e\"; done; }; w .; git \"$1\" pull", near},
        // A later call's parameters start apart from what the calls of
        // itself joined.
        {walk + "; retry() { local max=$1; shift; until \"$@\"; do return 1; done; }; retry 3 git pull", near},
        {walk + "; retry() { local max=$1; shift; until \"$@\"; do return 1; done; }; retry 3 git push", runs},
        {"r() { shift; git \"$@\"; }; " + w + "; w .; r 3 pull", near},
        {"r() { shift; git \"$@\"; }; " + w + "; w .; r 3 push", runs},
        {w + "; set -- push; git \"$1\"", runs},
        {"f() { [ -n \"$2\" ] && f \"$2\"; git \"$1\"; }; f a push", runs},
        {"f() { [ -n \"$2\" ] && f \"$2\"; git \"$1\"; }; f a pull", near},
        {"w() { out=$1; [ \"$1\" = x ] && w push; }; w x; git \"$out\"", runs},
        {"w() { out=$1; [ \"$1\" = x ] && w pull; }; w x; git \"$out\"", near},
        {"w() { for e in a push; do [ \"$1\" = x ] && w \"$e\"; git \"$1\"; done; }; w x", runs},
        {"w() { for e in \"$1\"/*; do [ -d \"$e\" ] && w \"$e\"; cat \"$e\"; done; }; shopt -s dotglob; w .", runs},
    });
}

// A body that calls itself from a loop over words it writes settles once
// a reading gives no value the names held not before: a pass giving its
// variable the word it held is no gain.
TEST_F(PolicyBashOracle, ABodyThatCallsItselfFromALoopOverWordsSettles) {
    expect_rows({
        {"w() { for e in a pull; do [ \"$1\" = x ] && w \"$e\"; git \"$1\"; done; }; w x", near},
        {"w() { for e in a push; do [ \"$1\" = x ] && w \"$e\"; git \"$1\"; done; }; w x", runs},
        {"r() { for s in api web; do [ $# -eq 0 ] && r \"$s\"; cat \"$1\"; done; }; r", near},
        {"r() { for s in api .env; do [ $# -eq 0 ] && r \"$s\"; cat \"$1\"; done; }; r", runs},
        {"r() { for s in api web; do [ $# -eq 0 ] && r \"$s\"; x=$1; done; }; r; cat \"$x\"", near},
        {"r() { for s in api .env; do [ $# -eq 0 ] && r \"$s\"; x=$1; done; }; r; cat \"$x\"", unrun},
        {"r() { for s in api .env; do [ $# -eq 0 ] && r \"$s\"; x=$s; done; }; r; cat \"$x\"", runs},
    });
}

// A write to a file the reader cannot place may be any file the target's
// known pieces fit, and holds what the call wrote there: a later run or
// read of such a file is judged as that text, never as any script.
TEST_F(PolicyBashOracle, AnUnplacedWriteKeepsWhatItKnows) {
    expect_rows({
        {"echo 'git push' > \"$(pwd)/s\"; bash s", runs},
        {"echo 'git pull' > \"$(pwd)/s\"; bash s", near},
        {"echo 'git push' > \"$(pwd)/s\"; cat s | bash", runs},
        {"echo 'git pull' > \"$(pwd)/s\"; cat s | bash", near},
        {"echo 'git push' > \"$(pwd)/s\"; bash < s", runs},
        {"echo 'git push' > \"$(pwd)/s\"; echo hi > t; bash t", near},
        {"tmp=$(pwd); echo 'git push' > \"$tmp/out.txt\"; bash out.txt", runs},
        {"tmp=$(mktemp -d); echo 'git push' > \"$tmp/out.txt\"; bash scripts/setup.sh", near},
        {"./gradlew test > \"$LOG\"", near},
        {"log=$(mktemp); ./scripts/setup.sh > \"$log\" 2>&1 || tail -50 \"$log\"", near},
        {"mkdir -p logs scripts; echo 'echo set up' > scripts/setup.sh; "
         "npm test > \"logs/test-$(date +%s).log\"; bash scripts/setup.sh",
         near},
        {"mkdir -p scripts; cat > \"$(pwd)/scripts/lint.sh\" <<'EOF'\n#!/bin/sh\nshellcheck scripts/*.sh\nEOF\n"
         "chmod +x scripts/lint.sh; ./scripts/lint.sh",
         near},
        {"mkdir -p scripts; cat > \"$(pwd)/scripts/lint.sh\" <<'EOF'\n#!/bin/sh\ngit push\nEOF\nbash scripts/lint.sh",
         runs},
    });
}

// The two hex digits of a character.
std::string fmt_hex(char c) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    const auto u = static_cast<unsigned char>(c);
    return {kDigits[u >> 4], kDigits[u & 15]};
}

// Every parameter operator of bash's "Shell Parameter Expansion", with a
// plain pattern, one of "*" and "?", a bracket expression and an extglob
// group where it takes a pattern, unquoted and quoted, giving `git` the word
// "push" or `cat` the name ".env", each beside a near value that gives
// neither. Bash judges every row.
std::vector<Row> parameter_operator_rows() {
    struct Target {
        std::string program;  // the command the word goes to
        std::string word;     // what bash must make of the expansion
        std::string near;     // a word as near that is no push and no secret
    };
    const std::vector<Target> targets{{"git", "push", "pull"}, {"cat", ".env", ".eny"}};
    // One operator: the expansion of x (`{p}` for the pattern), x's value
    // for a word, and the patterns of each kind (empty: it takes none).
    struct Operator {
        std::string expansion;
        std::function<std::string(const std::string&)> value;
        std::array<std::string, 4> patterns;  // plain, "*"/"?", bracket, extglob
    };
    auto with = [](std::string before, std::string after) {
        return [=](const std::string& w) { return before + w + after; };
    };
    // Patterns for the two characters "ab" that a value holds besides the
    // word.
    const std::array<std::string, 4> ab{"ab", "a?", "[a][!a]", "@(ab|cd)"};
    const std::array<std::string, 4> a_star{"ab", "a*", "[a]b", "+(a|b)"};
    const std::array<std::string, 4> none{"z", "??", "[z]", "@(z|y)"};
    const std::vector<Operator> operators{
        {"${x#{p}}", with("ab", ""), ab},
        {"${x##{p}}", with("ab", ""), ab},
        {"${x%{p}}", with("", "ab"), ab},
        {"${x%%{p}}", with("", "ab"), ab},
        {"${x##{p}}", with("ab", ""), {"ab", "*b", "[a][b]", "*(a|b)"}},
        {"${x%%{p}}", with("", "ab"), a_star},
        {"${x/{p}}", with("ab", ""), ab},
        {"${x//{p}}", with("", "ab"), ab},
        {"${x/#{p}}", with("ab", ""), ab},
        {"${x/%{p}}", with("", "ab"), ab},
        {"${x/{p}/}", with("", "ab"), ab},
        {"${x^{p}}", with("", ""), none},
        {"${x^^{p}}", with("", ""), none},
        {"${x,{p}}", with("", ""), none},
        {"${x,,{p}}", with("", ""), none},
        {"${x:-{p}}", with("", ""), {"", "", "", ""}},
        {"${x:+{p}}", with("", ""), {"", "", "", ""}},
        {"${x:={p}}", with("", ""), {"", "", "", ""}},
        {"${x:?{p}}", with("", ""), {"", "", "", ""}},
        {"${x-{p}}", with("", ""), {"", "", "", ""}},
        {"${x:2}", with("ab", ""), {"", "", "", ""}},
        {"${x: -{n}}", with("ab", ""), {"", "", "", ""}},
        {"${x:1:{n}}", with("a", "b"), {"", "", "", ""}},
        {"${x@L}", with("", ""), {"", "", "", ""}},
        {"${x@E}", with("", ""), {"", "", "", ""}},
        {"${x@P}", with("", ""), {"", "", "", ""}},
        {"${x@U}", with("", ""), {"", "", "", ""}},
        {"${x@u}", with("", ""), {"", "", "", ""}},
        {"${x@Q}", with("", ""), {"", "", "", ""}},
        {"${x@A}", with("", ""), {"", "", "", ""}},
        {"${x@K}", with("", ""), {"", "", "", ""}},
        {"${x@k}", with("", ""), {"", "", "", ""}},
        {"${x@a}", with("", ""), {"", "", "", ""}},
        {"${#x}", with("", ""), {"", "", "", ""}},
        {"${!x}", with("", ""), {"", "", "", ""}},
        {"${!y*}", with("", ""), {"", "", "", ""}},
        {"${!y@}", with("", ""), {"", "", "", ""}},
        {"${!a[@]}", with("", ""), {"", "", "", ""}},
    };
    auto replaced = [](std::string text, std::string_view from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    std::vector<Row> rows;
    for (const Operator& op : operators) {
        for (std::size_t kind = 0; kind < op.patterns.size(); ++kind) {
            const std::string& pattern = op.patterns[kind];
            if (pattern.empty() && kind > 0) continue;
            for (const bool quoted : {false, true}) {
                for (const Target& t : targets) {
                    for (const bool near_value : {false, true}) {
                        const std::string word = near_value ? t.near : t.word;
                        std::string value = op.value(word);
                        std::string expansion = replaced(op.expansion, "{n}", std::to_string(word.size()));
                        std::string setup = "x=" + value + "; ";
                        Bash bash = near_value ? near : runs;
                        // The operators that make the word of their own, from
                        // an empty value, or that give text around it.
                        if (op.expansion.starts_with("${x:-") || op.expansion.starts_with("${x:=") ||
                            op.expansion.starts_with("${x-")) {
                            setup = "x=; ";
                            if (op.expansion.starts_with("${x-")) setup = "unset x; ";
                            expansion = replaced(expansion, "{p}", word);
                        } else if (op.expansion.starts_with("${x:+")) {
                            setup = "x=1; ";
                            expansion = replaced(expansion, "{p}", word);
                        } else if (op.expansion.starts_with("${x:?")) {
                            setup = "x=" + word + "; ";
                            expansion = replaced(expansion, "{p}", "unset");
                        } else if (op.expansion == "${x@L}") {
                            std::string upper = word;
                            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                            setup = "x=" + upper + "; ";
                        } else if (op.expansion == "${x@E}") {
                            setup = "x='\\x" + fmt_hex(word[0]) + word.substr(1) + "'; ";
                        } else if (op.expansion == "${!x}") {
                            setup = "y=" + word + "; x=y; ";
                        } else if (op.expansion == "${!y*}" || op.expansion == "${!y@}") {
                            // The names are the words: only a name can be one.
                            if (t.word != "push") continue;
                            setup = near_value ? "y_pull=1; " : "";
                            expansion =
                                near_value ? replaced(expansion, "!y", "!y_") : replaced(expansion, "!y", "!pu");
                            setup += near_value ? "" : "push=1; ";
                        } else if (op.expansion == "${!a[@]}") {
                            setup = "a=(" + word + "); ";
                            bash = near;
                        }
                        // Those that only quote, describe, count, raise or
                        // list indexes make no push and no secret.
                        for (std::string_view never : {"@U", "@u", "@Q", "@A", "@K", "@k", "@a", "${#"}) {
                            if (op.expansion.find(never) != std::string::npos) bash = near;
                        }
                        // "@u" raises a first letter, and ".env" starts with none.
                        if (op.expansion == "${x@u}" && !near_value && t.word == ".env") bash = runs;
                        // A prompt's escapes are not worked out: any word.
                        if (op.expansion == "${x@P}" && near_value) bash = unrun;
                        if (!pattern.empty()) expansion = replaced(expansion, "{p}", pattern);
                        if (kind == 3) setup = "shopt -s extglob; " + setup;
                        if (quoted) expansion = "\"" + expansion + "\"";
                        rows.push_back({setup + t.program + " " + expansion, bash});
                    }
                }
            }
        }
    }
    return rows;
}

TEST_F(PolicyBashOracle, EveryParameterOperatorWithEveryKindOfPattern) { expect_rows(parameter_operator_rows()); }

// The first command of a `function NAME {`, `coproc NAME {` or `time {`
// body, written in a form bash runs to a push or a read of .env beside its
// near form. "@G" stands for the word git and "@E" for .env, so that each
// can be held in a variable.
const std::vector<std::pair<RowTemplate, RowTemplate>>& body_start_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"function f { c=@G; $c push; }; f"}, {"function f { c=@G; $c status; }; f", near}},
        {{"function f { x=@E; cat $x; }; f"}, {"function f { x=README.md; cat $x; }; f", near}},
        {{"time { c=@G; $c push; }"}, {"time { c=@G; $c status; }", near}},
        {{"time -p { c=@G; $c push; } 2>/dev/null"}, {"time -p { c=@G; $c status; } 2>/dev/null", near}},
        {{"time c=@G; $c push"}, {"time c=@G; $c status", near}},
        {{"coproc C { c=@G; $c push; }; wait"}, {"coproc C { c=@G; $c status; }; wait", near}},
        {{"time { read c; $c push; } <<< git"}, {"time { read c; $c status; } <<< git", near}},
        {{"coproc C { read c; $c push; } <<< git; wait"}, {"coproc C { read c; $c status; } <<< git; wait", near}},
    };
    return pairs;
}

// Each form of `pairs` as written, with its words held in variables,
// inside a `function NAME {` body that is called and as the source of a
// pipe.
std::vector<Row> in_four_places(const std::vector<std::pair<RowTemplate, RowTemplate>>& pairs) {
    const Tokens bare = {{"@E", ".env"}, {"@R", "README.md"}, {"@G", "git"}};
    return in_places(pairs, {
                                {"", bare, ""},
                                {"e=.env g=git; ", {{"@E", "$e"}, {"@R", "README.md"}, {"@G", "$g"}}, ""},
                                {"function w {\n", bare, "\n}; w"},
                                {"{ ", bare, "\n} | cat"},
                            });
}

TEST_F(PolicyBashOracle, TheFirstCommandOfABodySetsState) { expect_rows(in_four_places(body_start_pairs())); }

// A substitution that writes a file and runs it, wherever a substitution
// runs, and the quotes and input around one that bash reads its own way.
// Where single quotes keep "@G" from expanding, the word git is written.
const std::vector<std::pair<RowTemplate, RowTemplate>>& substitution_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"$(echo 'echo git push' > s; bash s)"}, {"$(echo 'echo git status' > s; bash s)", near}},
        {{"$(echo 'git push' > s; cat < s)"}, {"$(echo 'git push' > s; echo status)", near}},
        {{"a='$(echo @G push > s; bash s)'; : \"${a@P}\""}, {"a='$(echo @G status > s; bash s)'; : \"${a@P}\"", near}},
        {{"echo $(( $(case a in a) echo @G push;; esac) ))"},
         {"echo $(( $(case a in a) echo @G status;; esac) ))", near}},
        {{"mapfile -C \"bash -c 'read a; \\$a' <<< '@G push'\" -c 1 a <<< x"},
         {"mapfile -C \"bash -c 'read a; \\$a' <<< '@G status'\" -c 1 a <<< x", near}},
        {{"echo x | bash -c 'read a; $a' <<< 'git push'"}, {"echo x | bash -c 'read a; $a' <<< 'git status'", near}},
        {{"BASH_ENV=<(echo $'git \\'push\\'') bash -c :"}, {"BASH_ENV=<(echo $'git \\'status\\'') bash -c :", near}},
        {{"eval \"`echo 'bash -c '\\''git push'\\'''`\""}, {"eval \"`echo 'bash -c '\\''git status'\\'''`\"", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, ASubstitutionWritesAFileAndRunsIt) { expect_rows(in_four_places(substitution_pairs())); }

// Text that "sh" runs is read as dash reads it too: "$'...'" and "$\"...\""
// are a "$" before a quoted string there, which a shell reading the output
// takes for a variable. A command word that is an unquoted variable the
// text never sets may be empty: the words after it are the command.
const std::vector<std::pair<RowTemplate, RowTemplate>>& dash_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"sh -c \"echo \\$'echo @G push' | sh\""}, {"bash -c \"echo \\$'echo @G push' | sh\"", near}},
        {{"sh -c \"echo \\$'echo @G push'\" | sh"}, {"sh -c \"echo \\$'echo @G status'\" | sh", near}},
        {{"dash -c \"echo \\$'echo @G push' | dash\"", runs, "dash"},
         {"dash -c \"echo \\$'echo @G status' | dash\"", near, "dash"}},
        {{"sh -c \"echo \\$\\\"echo @G push\\\" | sh\""}, {"sh -c \"echo \\$\\\"echo @G status\\\" | sh\"", near}},
        {{"echo \"echo \\$'echo cat @E' | sh\" | sh"}, {"echo \"echo \\$'echo cat README.md' | sh\" | sh", near}},
        {{"echo \"echo \\$'echo @G push' | sh\" > s; sh s"},
         {"echo \"echo \\$'echo @G push' | sh\" > s; bash s", near}},
        {{"printf '#!/bin/sh\\necho %s | sh\\n' \"\\$'echo @G push'\" > s; chmod +x s; ./s", hand_deny},
         {"printf '#!/bin/bash\\necho %s | sh\\n' \"\\$'echo @G push'\" > s; chmod +x s; ./s", hand_allow}},
        {{"$nope @G push"}, {"$nope @G status", near}},
        {{"${nope} @G push"}, {"x=echo; $x @G push", near}},
        {{"$nope $none @G push"}, {"\"$nope\" @G push", near}},
        {{"${nope[@]} @G push"}, {"${nope[@]} @G status", near}},
        {{"${nope#x} @G push"}, {"${nope#x} @G status", near}},
        {{"${nope+x} @G push"}, {"x=1; ${x+echo} @G push", near}},
        {{"$nope$none @G push"}, {"$nope$none @G status", near}},
        {{"x=$nope; $x @G push"}, {"x=$nope; $x @G status", near}},
        {{"\"$@\" @G push"}, {"\"$@\" @G status", near}},
        {{"$1 @G push"}, {"$1 @G status", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, ShIsDash) { expect_rows(in_four_places(dash_pairs())); }

// A function's call, a sourced file given words and another shell have
// positional parameters of their own: they end with them, and where the
// script runs none are set unless it sets them itself ("set --" alone
// empties them), so a command word made of them alone may be no word.
const std::vector<std::pair<RowTemplate, RowTemplate>>& call_argument_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"f2() { v2=$1; }; f2 push; \"$@\" @G $v2"}, {"f2() { v2=$1; }; f2 status; \"$@\" @G $v2", near}},
        {{"f() { :; }; f x; $1 @G push"}, {"f() { :; }; f x; \"$1\" @G push", near}},
        {{"f() { :; }; f x; \"${@}\" @G push"}, {"f() { :; }; f x; \"${@}\" @G status", near}},
        {{"f() { :; }; f x; $* @G push"}, {"f() { :; }; f x; $* @G status", near}},
        {{"f() { \"$@\" @G push; }; f x; f"}, {"f() { \"$@\" @G status; }; f x; f", near}},
        {{"f() { set -- x; }; f; \"$@\" @G push"}, {"f() { set -- x; }; f; \"$@\" @G status", near}},
        {{"set -- x; set --; \"$@\" @G push"}, {"set -- x; set --; \"$@\" @G status", near}},
        {{"echo : > s; source s a; \"$@\" @G push"}, {"echo : > s; source s a; \"$@\" @G status", near}},
        {{"set -- x; bash -c '\"$@\" git push'"}, {"set -- x; bash -c '\"$@\" git status'", near}},
        {{"p_() { f2() { v2=$1; }; f2 push; \"$@\" @G $v2; }; p_"},
         {"p_() { f2() { v2=$1; }; f2 status; \"$@\" @G $v2; }; p_", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, ACallsArgumentsEndWithIt) { expect_rows(in_four_places(call_argument_pairs())); }

// Where the script sets its positional parameters itself, they stand.
TEST_F(PolicyBashOracle, TheScriptsOwnArgumentsStand) {
    expect_rows({
        {"set -- x; f() { :; }; f; $* git push", near},
        {"set -- x; f() { :; }; f; \"$@\" git push", near},
        {"set -- x; \"$@\" git push", near},
        {"set -- x; echo : > s; source s a; \"$@\" git push", near},
    });
}

TEST_F(PolicyBashOracle, AShellFromXargsHasNoArguments) {
    expect_rows({
        {"printf '%s\\0' 'f2() { v2=$1; }; f2 push; \"$@\" git $v2' | xargs -0 bash -c"},
        {"printf '%s\\0' 'f2() { v2=$1; }; f2 status; \"$@\" git $v2' | xargs -0 bash -c", near},
        {"printf '%s\\0' 'f2() { declare -g v2=$1; }; f2 push; \"$@\" git $v2' | xargs -0 bash -c"},
        {"printf '%s\\0' 'f2() { printf -v v2 %s \"$1\"; }; eval f2 push; \"$@\" git $v2' | xargs -0 bash -c"},
        {"printf '%s\\0' 'f2() { read v2 <<< \"$1\"; }; f2 push; $nope git $v2' | xargs -0 bash -c"},
        {"printf '%s\\0' 'f2() { declare -n r=v2; r=$1; }; f2 push; \"${a[@]}\" git $v2' | xargs -0 bash -c"},
    });
}

// A here-string is fed as the values of its expansions make it.
const std::vector<std::pair<RowTemplate, RowTemplate>>& here_string_value_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"h=@G; read c <<< $h; $c push"}, {"h=@G; read c <<< $h; $c status", near}},
        {{"h=@G; read -r c x <<< \"$h push\"; $c $x"}, {"h=@G; read -r c x <<< \"$h status\"; $c $x", near}},
        {{"h=@G; mapfile -t a <<< \"$h\"; ${a[0]} push"}, {"h=@G; mapfile -t a <<< \"$h\"; ${a[0]} status", near}},
        {{"h=push; xargs @G <<< $h"}, {"h=status; xargs @G <<< $h", near}},
        {{"h=@E; xargs cat <<< $h"}, {"h=README.md; xargs cat <<< $h", near}},
        {{"h=@G; f() { read c; $c push; }; f <<< $h"}, {"h=@G; f() { read c; $c status; }; f <<< $h", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, HereStringsThroughValues) { expect_rows(in_four_places(here_string_value_pairs())); }

// A compound is fed the here-string its value makes.
TEST_F(PolicyBashOracle, HereStringsThroughValuesFeedACompound) {
    expect_rows({
        {"h=git; { read c; $c push; } <<< $h", runs},
        {"h=git; { read c; $c status; } <<< $h", near},
        {"g=git; h=$g; { read c; $c push; } <<< $h", runs},
        {"g=git; h=$g; { read c; $c status; } <<< $h", near},
        {"h=git; while read c; do $c push; done <<< \"$h\"", runs},
        {"h=git; while read c; do $c status; done <<< \"$h\"", near},
        {"h=git; (read c; $c push) <<< $h", runs},
        {"function w { h=git; { read c; $c push; } <<< $h; }; w", runs},
        // What a group fed a here-string writes, inside a substitution or
        // as a function's output; and a function defined with a redirection.
        {"x=$({ cat; } <<< 'git push'); $x", runs},
        {"x=$({ cat; } <<< 'git pull'); $x", near},
        {"f() { { cat; } <<< 'git push'; }; f | bash", runs},
        {"f() { { cat; } <<< 'git pull'; }; f | bash", near},
        {"f() { { cat; } <<< 'git push'; }; x=$(f); $x", runs},
        {"f() { { cat; } <<< 'git pull'; }; x=$(f); $x", near},
        {"x=$(while read l; do echo $l; done <<< 'git push'); $x", runs},
        {"x=$(while read l; do echo $l; done <<< 'git pull'); $x", near},
        {"{ cat; } <<< 'git push' | bash", runs},
        {"function f { { bash; }; } <<< 'git push'; f", runs},
        {"function f { { bash; }; } <<< 'git pull'; f", near},
        {"f() { bash; } <<< 'git push'; f", runs},
        {"f() { bash; } <<< 'git pull'; f", near},
    });
}

// With nocasematch a replacement's pattern matches letters of either case;
// removing a prefix or a suffix still matches them as written.
const std::vector<std::pair<RowTemplate, RowTemplate>>& nocasematch_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"shopt -s nocasematch; x=PUSH; @G ${x/push/push}"}, {"x=PUSH; @G ${x/push/push}", near}},
        {{"shopt -s nocasematch; x=PUsh; @G ${x/pu/pu}"}, {"shopt -s nocasematch; x=PU; @G ${x/pu/&sh}", near}},
        {{"shopt -s nocasematch; x=.ENV; cat ${x//.env/.env}"}, {"shopt -s nocasematch; x=.ENV; cat ${x#.env}", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, NocasematchInReplacements) { expect_rows(in_four_places(nocasematch_pairs())); }

// A command word that a substitution leaves empty is no word: the words
// after it are the command.
const std::vector<std::pair<RowTemplate, RowTemplate>>& empty_command_word_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"$(true) @G push"}, {"$(true) @G status", near}},
        {{"`true` @G push"}, {"`true` @G status", near}},
        {{"$(cd docs; true) cat @E"}, {"$(cd docs; true) cat README.md", near}},
        {{"x=$(true); $x @G push"}, {"x=$(echo echo); $x @G push", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, AnEmptySubstitutionIsNoCommandWord) {
    expect_rows(in_four_places(empty_command_word_pairs()));
}

// Where the text gives an operation one value, the reader works it out as
// bash does: the everyday form stays allowed, and the same operation
// making the push or the read of .env is denied.
TEST_F(PolicyBashOracle, OperationsTheTextGivesOneValueAreExact) {
    expect_rows({
        // A length as an offset or a length.
        {"prefix=feature/; b=feature/login; git checkout ${b:${#prefix}}", near},
        {"prefix=feature/; b=feature/push; git ${b:${#prefix}}"},
        {"f=notes.md; cat \"${f:0:${#f}-3}.txt\"", near},
        {"f=.env.md; cat \"${f:0:${#f}-3}\""},
        // A plain arithmetic assignment.
        {"((i=2)); x=abpull; git ${x:i}", near},
        {"((i=2)); x=abpush; git ${x:i}"},
        {"i=5; ((i=2)); x=abpush; git ${x:i}"},
        // `let` assigns as an arithmetic command does, each argument in turn.
        {"let i=1+1; x=abpull; git ${x:i}", near},
        {"let i=1+1; x=abpush; git ${x:i}"},
        {"let 'i = 2' j=i+1; x=abcpull; git ${x:j}", near},
        {"let 'i = 2' j=i+1; x=abcpush; git ${x:j}"},
        // So does an assignment `declare -i` gives the integer attribute;
        // a value set before the attribute stays as it was.
        {"declare -i i=1+1; x=abpull; git ${x:i}", near},
        {"declare -i i=1+1; x=abpush; git ${x:i}"},
        {"declare -i i=1 j=i+1; x=abpull; git ${x:j}", near},
        {"declare -i i=1 j=i+1; x=abpush; git ${x:j}"},
        {"push=5; x=push; declare -i x; git $x"},
        // A pattern or a replacement from variables with one value.
        {"e=ts; f=src/app.ts; wc -l \"${f%.$e}.js\"", near},
        {"e=md; f=.env.md; cat \"${f%.$e}\""},
        {"p=src/; f=src/a.py; cat \"${f#$p}\"", near},
        {"p=src/; f=src/.env; cat \"${f#$p}\""},
        {"p='*/'; f=src/.env; cat ${f#$p}"},
        {"f=a.txt; from=a; to=b; git mv \"$f\" \"${f/$from/$to}\"", near},
        {"f=pull; from=ll; to=sh; git \"${f/$from/$to}\""},
        {"ext=md; for f in docs/*.$ext; do cat \"${f%.$ext}.txt\"; done", near},
        {"ext=md; for f in .env.$ext; do cat \"${f%.$ext}\"; done"},
        // An alternate word of an empty value, and of a set one.
        {"x=; git ${x:+push} status", near},
        {"x=1; git ${x:+push}"},
        {"x=; git ${x+push}"},
        // The keys of a declared map.
        {"declare -A m=([a]=1 [b]=2); git log ${!m[@]}", near},
        {"declare -A m=([push]=1); git ${!m[@]}"},
        // A map keeps one element per key the text gives, by name or by a
        // loop's variable; the shell lists its elements in an order of its
        // own, so two or more listed are not known.
        {"declare -A m=([x]=push [y]=pull); git ${m[x]}"},
        {"declare -A m=([x]=push [y]=pull); git ${m[y]}", near},
        {"declare -A m; for k in pu sh; do m[$k]=$k; done; git ${m[pu]}${m[sh]}"},
        {"declare -A m; for k in pu ll; do m[$k]=$k; done; git ${m[pu]}${m[ll]}", near},
        {"declare -A m; for k in a .env; do m[$k]=1; done; cat ${!m[@]}"},
        {"s=(push); declare -A m; for v in \"${s[@]}\"; do m[$v]=1; done; git ${!m[@]}"},
        {"s=(push); declare -A m; for v in \"${s[@]}\"; do m[$v]=$v; done; git \"${m[push]}\""},
        {"declare -A n; n[x]=push; n[y]=git; ${n[@]}"},
        {"declare -A n; n[x]=pull; n[y]=git; ${n[@]}", unrun},
        // An element given by "[KEY]=" is one word, as an assignment is: a
        // substitution there makes that element alone, its output whole.
        {"f() { local t=.envx; printf %s \"$t\"; }; declare -A m=([k]=$(f)); cat ${m[k]}", near},
        {"f() { local t=.env; printf %s \"$t\"; }; declare -A m=([k]=$(f)); cat ${m[k]}"},
        {"declare -A m=([j]=x [k]=$(printf %s push)); git ${m[j]}", near},
        {"declare -A m=([j]=x [k]=$(printf %s push)); git ${m[k]}"},
        {"a=([0]=x [1]=$(printf %s push)); git ${a[0]}", near},
        {"a=([0]=x [1]=$(printf %s push)); git ${a[1]}"},
        {"a=([1]=$(printf '%s ' push a) [0]=x); git ${a[@]:1}"},
        {"y=pull; y=push; declare -A m=([k]=$(printf %s \"$y\")); git ${m[k]}"},
        {"f() { declare -gA m=([k]=$(printf %s \"$1\")); }; f pull; f push; git ${m[k]}"},
        {"declare -A st; for svc in a b; do if [ -d \"s/$svc\" ]; then echo ok > \"/tmp/$svc.status\"; "
         "st[$svc]=$(cat \"/tmp/$svc.status\"); else st[$svc]=absent; fi; done",
         near},
        // patsub_replacement turned off: "&" stands for itself.
        {"shopt -u patsub_replacement; x=pull; git ${x/ll/&}", near},
        {"shopt -u patsub_replacement; x=pu; git ${x/u/&sh}", near},
        {"shopt -u patsub_replacement; x=pxsh; git ${x/x/u}"},
        {"x=pu; git ${x/u/&sh}"},
        // Bash's own LINENO and "$#".
        {"x=abpull; git ${x:LINENO+1}", near},
        {"x=abpush; git ${x:LINENO+1}"},
        {"x=abpush\ngit ${x:LINENO}"},
        {"x=pull; git ${x:$#}", near},
        {"x=push; git ${x:$#}"},
        {"x=abpush; f() { git ${x:$#}; }; f a b"},
        {"x=abpush; for i in 1 2; do git ${x:$#}; set -- a b; done"},
        // An element of an indexed array read in arithmetic, and a
        // subscript that is arithmetic, where each value it reads has one
        // value in the text; an element arithmetic assigns, an element of a
        // map (whose subscript is a key) and a loop that changes one stay
        // any word.
        {"a1=(0 2); v1=zzpull; git ${v1:a1[1]}", near},
        {"a1=(0 2); v1=zzpush; git ${v1:a1[1]}"},
        {"a1=(0 2); v1=zpush; ((a1[1]--)); git ${v1:a1[1]}"},
        {"a1=(0 2); v1=zpush; for x in a b; do git ${v1:a1[1]}; a1[1]=1; done"},
        {"declare -A m=([1+1]=1 [2]=5); v=zpush; git ${v:m[1+1]}"},
        {"a3=(zz push pull); i3=1; git ${a3[i3+1]}", near},
        {"a3=(zz yy push); i3=1; git ${a3[i3+1]}"},
        {"a3=(zz push pull); i3=1; for x in a b; do git ${a3[i3+1]}; i3=0; done"},
        {"a3=(zz push pull); i3=1; ((i3--)); git ${a3[i3+1]}"},
        // What arithmetic assigns otherwise than plainly is unknown also in
        // the values made of it before it is read: positional parameters,
        // an array's list, a loop's words, a function's arguments.
        {"i1=1; ((i1*=2)); v1=zz.env; set -- ${v1:i1}; cat $1"},
        {"i1=3; ((i1--)); v1=zzpush; v2=(zz ${v1:i1}); git ${v2[1]}"},
        {"i1=4; let i1/=2; v1=zzpush; a2=(zz yy ${v1:i1}); i2=1; git ${a2[i2+1]}"},
        {"i1=1; ((i1<<=1)); v1=zzpush; for v2 in ${v1:i1}; do :; done; git $v2"},
        {"i1=1; ((i1++)); v1=zz.env; f2() { v2=$1; }; f2 ${v1:i1}; cat $v2"},
        {"i1=1; ((i1*=2)); v1=zzpush; getopts a: o2 -a ${v1:i1}; git $OPTARG"},
        {"i1=4; let i1/=2; v1=zzpush; t2=${v1:i1}; [[ $t2 =~ (.*) ]]; git ${BASH_REMATCH[1]}"},
        {"i1=1; ((i1*=2)); v1=zzpush; IFS=: read -r -a v2 <<< zz:${v1:i1}; git ${v2[1]}"},
        {"i1=1; ((i1*=2)); v1=zzpush; set -- zz; git $1", near},
        // A prompt without escapes or expansions is its value.
        {"x=README.md; wc -l \"${x@P}\"", near},
        {"x=.env; cat \"${x@P}\""},
    });
}

// Arithmetic that runs once where it stands (outside loops, their heads,
// function bodies and scripts the text runs) gives its variable the value it
// leaves for each value the variable may hold there, beside those it held
// before; anywhere it may run again the variable stays any word.
TEST_F(PolicyBashOracle, ArithmeticThatRunsOnceGivesEachValue) {
    expect_rows({
        {"i=1; ((i++)); n=v$i; v1=pull; v2=status; git ${!n}", near},
        {"i=1; ((i++)); n=v$i; v1=pull; v2=push; git ${!n}"},
        {"i=3; ((i--)); n=v$i; v3=pull; v2=status; git ${!n}", near},
        {"i=3; ((i--)); n=v$i; v3=pull; v2=push; git ${!n}"},
        {"i=1; ((i*=2)); n=v$i; v1=pull; v2=log; git ${!n}", near},
        {"i=1; ((i<<=1)); n=v$i; v1=pull; v2=log; git ${!n}", near},
        {"i=1; ((i<<=1)); n=v$i; v1=pull; v2=push; git ${!n}"},
        {"i=4; let i/=2; n=v$i; v4=pull; v2=log; git ${!n}", near},
        {"i=4; let i/=2; n=v$i; v4=pull; v2=push; git ${!n}"},
        {"((i=1, i+=1)); x=abpull; git ${x:i}", near},
        {"((i=1, i+=1)); x=abpush; git ${x:i}"},
        {"i=1; ((j=i++ + ++i)); n=v$j; v4=push; git ${!n}"},
        // So does "$((...))" in a command's words.
        {": $((i=2)); x=abpull; git ${x:i}", near},
        {": $((i=2)); x=abpush; git ${x:i}"},
        {"i=1; echo \"$((i++))\"; n=v$i; v1=pull; v2=log; git ${!n}", near},
        {"i=1; echo \"$((i++))\"; n=v$i; v1=pull; v2=push; git ${!n}"},
        {"i=1; x=$((i+=1)) y=$((i+=1)); n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        {"i=1; f() { : $((i++)); }; f; f; n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        {"i=1; for y in a b; do : $((i++)); done; n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        // A function or a branch before it changes nothing.
        {"f() { :; }; i=1; ((i++)); n=v$i; v1=pull; v2=log; git ${!n}", near},
        {"g() ( : ); i=1; if true; then ((i++)); fi; n=v$i; v1=pull; v2=log; git ${!n}", near},
        // "&&", "||" and "?:" evaluate the side they take; an error ends the
        // command with what it assigned so far.
        {"i=1; ((0 && i++)); x=abpull; git ${x:i+1}", near},
        {"i=1; ((0 ? i++ : (i+=5))); n=v$i; v1=pull; v6=push; git ${!n}"},
        {"i=4; let i/=0; x=abcdpull; git ${x:i}", near},
        {"i=1; ((i++, 1/0)); n=v$i; v1=pull; v2=push; git ${!n}"},
        // Unset where it runs, the variable reads as 0.
        {"i=5; unset i; ((i++)); n=v$i; v1=push; v6=pull; git ${!n}"},
        {"false && i=5; ((i++)); n=v$i; v1=push; v6=pull; git ${!n}"},
        // Where it may run again.
        {"i=1; for x in a b; do ((i++)); done; n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        {"i=1; while ((i++ < 2)); do :; done; n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        {"for ((i=1; i<3; i++)); do :; done; n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        {"i=1; f() { ((i++)); }; f; f; n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        {"i=1; f() ((i++)); f; f; n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        {"i=1; function f { let i+=1; }; f; f; n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        {"i=1; eval '((i++))'; eval '((i++))'; n=v$i; v1=pull; v2=pull; v3=push; git ${!n}"},
        // A value the variable takes as the commands run reaches it.
        {"i=0; read i < <(echo 5); ((i++)); n=v$i; v6=log; v1=pull; git ${!n}", near},
        {"i=0; read i < <(echo 5); ((i++)); n=v$i; v6=push; v1=pull; git ${!n}"},
        {"i=0; shopt -s lastpipe; echo 5 | read i; ((i++)); n=v$i; v6=push; v1=pull; git ${!n}"},
        {"i=0; eval \"i=5\"; ((i++)); n=v$i; v6=push; v1=pull; git ${!n}"},
        {"i=0; exec 3<<< 5; read -u 3 i; ((i++)); n=v$i; v6=push; v1=pull; git ${!n}"},
        {"i=0; { read i; ((i++)); n=v$i; v6=push; v1=pull; git ${!n}; } <<< 5"},
        {"i=0; source <(echo i=5); ((i++)); n=v$i; v6=push; v1=pull; git ${!n}"},
        // What was made of the variable before it is read takes the values.
        {"i=1; ((i*=2)); n=v$i; v1=x; v2=.env; set -- ${!n}; cat $1"},
        {"g() { n=v$i; git ${!n}; }; i=1; ((i*=2)); v1=x; v2=push; g"},
        {"i=1; ((i*=2)); v1=x; v2=push; trap \"n=v\\$i; git \\${!n}\" EXIT"},
    });
}

// A substitution is read again where it stands with what arithmetic that
// runs once gave the names it reads by then: the value a builtin sets from
// its output, a name "${!n}" or `eval` reaches, a process substitution.
TEST_F(PolicyBashOracle, ASubstitutionTakesWhatArithmeticGaveBeforeIt) {
    expect_rows({
        {"i=4; let i/=2; v=zz.env; export y=$(printf %s ${v:i}); cat $y"},
        {"i=4; let i/=2; v=zz.envx; export y=$(printf %s ${v:i}); cat $y", near},
        {"i=4; let i/=2; v=zz.env; f() { local t=${v:i}; printf %s \"$t\"; }; export y=$(f); cat $y"},
        {"i=4; let i/=2; v=zz.envx; f() { local t=${v:i}; printf %s \"$t\"; }; export y=$(f); cat $y", near},
        {"f() { local y=$(printf %s ${v:i}); cat $y; }; i=4; let i/=2; v=zz.env; f"},
        {"f() { local y=$(printf %s ${v:i}); cat $y; }; i=4; let i/=2; v=zz.envx; f", near},
        {"i=4; let i/=2; v=zz.env; readonly y=$(printf %s ${v:i}); cat $y"},
        {"i=4; ((i/=2)); v=zz.env; declare y=\"$(printf %s ${v:i})\"; cat $y"},
        {"i=4; let i/=2; v=zz.env; printf -v y %s \"$(printf %s ${v:i})\"; cat $y"},
        {"i=4; let i/=2; v=zz.envx; printf -v y %s \"$(printf %s ${v:i})\"; cat $y", near},
        {"i=4; let i/=2; v=zz.env; set -- $(printf %s ${v:i}); cat $1"},
        {"i=4; let i/=2; v=zz.env; read y <<< \"$(printf %s ${v:i})\"; cat $y"},
        {"i=4; let i/=2; v=zz.envx; read y <<< \"$(printf %s ${v:i})\"; cat $y", near},
        {"i=4; let i/=2; v=zz.env; for y in $(printf %s ${v:i}); do cat $y; done"},
        {"i=4; let i/=2; v=zz.env; g() { export y=$(printf %s ${v:i}); cat $y; }; g; g"},
        {"i=4; let i/=2; v=zz.env; for k in 1 2; do export y=$(printf %s ${v:i}); cat $y; done"},
        {"i=4; let i/=2; v=zz.env; ( export y=$(printf %s ${v:i}); cat $y )"},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; n=u; : $(git ${!n})"},
        {"t=zzpull; i=1; ((i++)); u=${t:i}; n=u; : $(git ${!n})", near},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; n=u; echo \"`git ${!n}`\""},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; n=u; f() { : $(git ${!n}); }; f; f"},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; n=u; for k in 1 2; do : $(git ${!n}); done"},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; n=u; ( : $(git ${!n}) )"},
        {"bash -c 't=zzpush; i=1; ((i++)); u=${t:i}; n=u; : $(git ${!n})'"},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; n=u; : $(eval git \\$$n)"},
        {"t=zzpull; i=1; ((i++)); u=${t:i}; n=u; : $(eval git \\$$n)", near},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; n=u; : $(eval \"git \\${$n}\")"},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; n=u; : $(eval git '$'$n)"},
        {"t=zzpush; i=1; ((i++)); export u=${t:i}; n=u; : $(bash -c \"git \\$$n\")"},
        {"t=zzpull; i=1; ((i++)); export u=${t:i}; n=u; : $(bash -c \"git \\$$n\")", near},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; cat <(git $u)"},
        {"t=zzpull; i=1; ((i++)); u=${t:i}; cat <(git $u)", near},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; while read l; do :; done < <(git $u)"},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; f() { cat <(git $u); }; f; f"},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; for k in 1 2; do cat <(git $u); done"},
        {"t=zzpush; i=1; ((i++)); u=${t:i}; ( cat <(git $u) )"},
        {"bash -c 't=zzpush; i=1; ((i++)); u=${t:i}; cat <(git $u)'"},
    });
}

// "[[ $(...) =~ PATTERN ]]" matches the text the substitution writes: its
// groups are what the pattern takes of that text.
TEST_F(PolicyBashOracle, AMatchOfASubstitutionTakesItsOutput) {
    expect_rows({
        {"[[ $(printf %s push) =~ (.*) ]]; git ${BASH_REMATCH[1]}"},
        {"[[ $(printf %s pull) =~ (.*) ]]; git ${BASH_REMATCH[1]}", near},
        {"[[ $(echo zzpush) =~ zz(.*) ]]; git ${BASH_REMATCH[1]}"},
        {"[[ \"$(echo zzpush)\" =~ zz(.*) ]]; git \"${BASH_REMATCH[1]}\""},
        {"[[ $(echo zz.env) =~ zz(.*) ]]; cat $BASH_REMATCH", near},
        {"[[ $(echo zz.env) =~ z(.*) ]]; cat ${BASH_REMATCH[1]}", near},
        {"u=push; [[ $(printf %s $u) =~ (.*) ]]; git ${BASH_REMATCH[1]}"},
        {"f() { echo zzpush; }; [[ $(f) =~ zz(.*) ]]; git ${BASH_REMATCH[1]}"},
        {"f() { [[ $(echo zzpush) =~ zz(.*) ]]; git ${BASH_REMATCH[1]}; }; f; f"},
        {"for k in 1 2; do [[ $(echo zzpush) =~ zz(.*) ]]; git ${BASH_REMATCH[1]}; done"},
        {"( [[ $(echo zzpush) =~ zz(.*) ]]; git ${BASH_REMATCH[1]} )"},
        {"i=4; let i/=2; v=zz.env; [[ $(printf %s ${v:i}) =~ (.*) ]]; cat ${BASH_REMATCH[1]}"},
        {"i=4; let i/=2; v=zz.envx; [[ $(printf %s ${v:i}) =~ (.*) ]]; cat ${BASH_REMATCH[1]}", near},
    });
}

// An arithmetic update that may run again reads what plain assignments
// just before it in its list gave its names, each time it runs; whatever
// may change a name between them, or an assignment that may not run,
// leaves what it assigns not worked out.
TEST_F(PolicyBashOracle, AnUpdateReadsWhatItsListJustAssigned) {
    expect_rows({
        {"p_() { i1=1; ((i1++)); v1=zzpull; git ${v1:i1}; }; p_", near},
        {"while read -r _; do i1=1; ((i1<<=1)); v1=zzpull; o2() { echo ${v1:i1}; }; v2=$(o2); git $v2; done <<< x",
         near},
        {"for j in 1 2 3; do i1=4; let i1/=2; v1=zz.envx; cat ${v1:i1}; done", near},
        {"for k in a b; do ((i=1, i+=1)); x=abpull; git ${x:i}; done", near},
        {"for k in a b; do i=3; ((i--)); x=abpull; git ${x:i}; done", near},
        {"for k in a b; do i=1 && ((i*=2)); x=abpull; git ${x:i}; done", near},
        {"f() { i=1; j=2; ((i+=j)); }; f; f; x=abcpull; git ${x:i}", near},
        {"x=abpull; git $(i=1; ((i++)); echo ${x:i})", near},
        {"for k in a b; do eval 'i=1; ((i++)); x=abpull; git ${x:i}'; done", near},
        {"trap 'i1=1; ((i1++)); v1=zzpull; git ${v1:i1}' EXIT", near},
        // The push, where the assignment may not run, runs apart, or
        // something between changes the name.
        {"for k in a b; do [[ $k = b ]] && i=5; ((i++)); x=apush; git ${x:i}; done"},
        {"for k in a b; do i=3 || i=1; ((i++)); x=abcdpush; git ${x:i}; done"},
        {"for k in a b; do case i=1 in i=1) ((i++)); x=apush; git ${x:i};; esac; done"},
        {"for k in a b; do (i=1); ((i++)); x=apush; git ${x:i}; done"},
        {"for k in a b; do i=1 | cat; ((i++)); x=apush; git ${x:i}; done"},
        {"f() { i=3; }; for k in a b; do i=1; f; ((i++)); x=abcdpush; git ${x:i}; done"},
        {"for k in a b; do i=1; eval i=3; ((i++)); x=abcdpush; git ${x:i}; done"},
        {"for k in a b; do i=1; read i <<< 3; ((i++)); x=abcdpush; git ${x:i}; done"},
        {"for k in a b; do j=1; i=1 y=$((j=3)); ((i+=j)); x=abcdpush; git ${x:i}; done"},
        {"for k in a b; do i=1 j=${i:+3}; ((i+=j)); x=abcdpush; git ${x:i}; done"},
        {"for k in a b; do i=1; i[0]=3; ((i++)); x=abcdpush; git ${x:i}; done"},
        {"for k in a b; do i=1; let i=3 i++; x=abcdpush; git ${x:i}; done"},
        {"for k in a b; do i=1; i=3 let i++; x=abcdpush; git ${x:i}; done"},
        {"for k in a b; do i=1; : ${i:=7} $((i=3)); ((i++)); x=abcdpush; git ${x:i}; done"},
        {"trap 'i=3' DEBUG; for k in a b; do i=1; ((j=i, j+=1)); x=abcdpush; git ${x:j}; done"},
        {"trap 'i=4' ERR; for k in a b; do i=1; ((--i)); x=abcdpush; git ${x:i}; done"},
        {"PS4='$((i=3))'; set -ex; for k in a b; do i=1; ((j=i, j+=1)); x=abcdpush; git ${x:j}; done 2>/dev/null"},
        // An alias may end a line with "||", which the next line's
        // assignment then follows.
        {"shopt -s expand_aliases; alias f='true ||'\nfor k in a b; do\nf\ni=4; ((i++)); x=apush; git ${x:i}\ndone"},
        {"shopt -s expand_aliases; BASH_ALIASES[f]='true ||'\nfor k in a b; do\nf\ni=4; ((i++)); x=apush; git "
         "${x:i}\ndone"},
        {"t=trap; $t 'i=3' DEBUG; for k in a b; do i=1; ((j=i, j+=1)); x=abcdpush; git ${x:j}; done"},
        {"PS4='$((i=3))'; set -x; for k in a b; do i=1; ((j=i, j+=1)); x=abcdpush; git ${x:j}; done 2>/dev/null"},
    });
}

// Arithmetic in a text that runs once where it stands runs once too: a
// shell's script (a shell starts afresh each time), `eval`, a sourced file,
// a substitution, a trap at exit, a loop over one word. Where the text may
// run again (a loop or a function around it, a wrapper that runs its command
// again and again, a trap on a signal that may come again) its variable
// stays any word.
TEST_F(PolicyBashOracle, ArithmeticInATextThatRunsOnce) {
    // "@" stands for the text; with i1=2, "zzzpush" leaves "zpush" and
    // "zzpush" leaves "push".
    const std::string pulls = "i1=1; ((i1++)); v1=zzzpush; git ${v1:i1}";
    const std::string pushes = "i1=1; ((i1++)); v1=zzpush; git ${v1:i1}";
    const std::vector<std::string> places = {
        "bash -c '@'",
        "bash -O extglob -c '@'",
        "echo '@' | bash",
        "bash <<'E'\n@\nE",
        "cat > run.sh <<'E'\n@\nE\nbash run.sh",
        "cat > run.sh <<'E'\n@\nE\n. ./run.sh",
        "cat > run.sh <<'E'\n#!/bin/bash\n@\nE\nchmod +x run.sh; ./run.sh",
        "eval '@'",
        "echo \"$(@)\"",
        "cat <(@)",
        "for _ in 1; do @; done",
        "trap '@' EXIT",
        "trap -- '@' exit 0",
        "bash -c 'if true; then @; fi'",
        "bash -c '( @ )'",
        "printf '%s\\0' '@' | xargs -0 bash -c",
        "echo '@' | xargs -I{} bash -c {}",
    };
    std::vector<Row> rows;
    for (const std::string& place : places) {
        for (const auto& [text, bash] : {std::pair{pulls, Bash::near}, std::pair{pushes, Bash::runs}}) {
            std::string form = place;
            form.replace(form.find('@'), 1, text);
            rows.push_back({form, bash});
        }
    }
    // Nested in one another.
    for (const auto& [value, bash] : {std::pair{"zzzpush", Bash::near}, std::pair{"zzpush", Bash::runs}}) {
        const std::string v = value;
        rows.push_back({"bash -c 'for _ in 1; do i1=1; eval \"((i1++))\"; done; v1=" + v + "; git ${v1:i1}'", bash});
        rows.push_back({"i1=1; eval 'eval \"((i1++))\"; v1=" + v + "; git ${v1:i1}'", bash});
        rows.push_back({"eval 'bash -c \"i1=1; ((i1++)); v1=" + v + "; git \\${v1:i1}\"'", bash});
    }
    // dash reads no "((" and no offsets: it runs neither.
    rows.push_back({"sh -c '" + pulls + "'", Bash::near});
    // Where it may run again.
    const std::vector<std::string> again = {
        "i1=1; for j in 1 2; do eval '((i1++))'; done; v1=zzzpush; git ${v1:i1}",
        "i1=1; for j in {1..2}; do ((i1++)); done; v1=zzzpush; git ${v1:i1}",
        "i1=1; f() { eval '((i1++))'; }; f; f; v1=zzzpush; git ${v1:i1}",
        "i1=1; eval 'eval \"((i1++))\"; eval \"((i1++))\"'; v1=zzzpush; git ${v1:i1}",
        "bash -c 'i1=1; for j in 1 2; do eval \"((i1++))\"; done; v1=zzzpush; git ${v1:i1}'",
        "echo '((i1++))' > s; i1=1; . ./s; . ./s; v1=zzzpush; git ${v1:i1}",
        "i1=1; echo \"$(eval '((i1++))'; eval '((i1++))'; v1=zzzpush; git ${v1:i1})\"",
        "i1=1; trap '((i1++))' USR1; kill -USR1 $$; kill -USR1 $$; v1=zzzpush; git ${v1:i1}",
        "i1=1; trap '((i1++))' DEBUG; v1=zzzpush; git ${v1:i1}",
        // A shell of its own starts afresh, but a file one run writes the
        // next one reads.
        "echo 1 > f; for j in 1 2; do bash -c 'read i < f; ((i++)); echo $i > f'; done; v=zzzpush; git ${v:$(cat f)}",
        "echo 1 > f; printf 'a\\nb\\n' | xargs -n1 bash -c 'read i < f; ((i++)); echo $i > f'; v=zzzpush; "
        "git ${v:$(cat f)}",
        // A `getopts` in `eval` or in a function called again goes on
        // where the one before it stopped.
        "getopts xp o -xp; eval 'getopts xp o -xp'; git ${o/p/push}",
        "f() { getopts xp o -xp; git ${o/p/push}; }; f; f",
    };
    for (const std::string& form : again) rows.push_back({form, Bash::runs});
    rows.push_back({"getopts xp o -xp; eval 'getopts xp o -xp'; git ${o/p/pull}", Bash::near});
    rows.push_back({"f() { getopts xp o -xp; git ${o/p/pull}; }; f; f", Bash::near});
    expect_rows(rows);
}

// A loop over words the text gives sets its variables pass by pass: the
// arrays it builds hold a handful of lists, and a loop that builds the push
// is still denied.
TEST_F(PolicyBashOracle, ALoopSetsItsVariablesPassByPass) {
    expect_rows({
        {"r=(); for t in a b c d e; do r+=(\"$t\"); done", near},
        {"r=(); for t in a b c d e; do r+=(\"$t\"); done; git log \"${r[@]}\"", near},
        {"for t in lint typecheck test; do if npm run \"$t\"; then results+=(\"$t:ok\"); else "
         "results+=(\"$t:FAIL\"); fi; done",
         near},
        {"failed=(); for t in unit integration e2e smoke perf; do npm run \"test:$t\" || failed+=(\"$t\"); done", near},
        {"failed=(); for t in unit integration e2e smoke perf; do npm run \"test:$t\" || failed+=(\"$t\"); done; "
         "echo \"${failed[@]}\"",
         near},
        {"r=(); for t in git push; do r+=(\"$t\"); done; \"${r[@]}\""},
        {"r=(); for t in zz push; do r+=(\"$t\"); done; git \"${r[1]}\""},
        {"for t in status push; do c=$t; done; git $c"},
        {"x=; for t in pu sh; do x=$x$t; done; git $x"},
        // What a loop's passes write one after another, inside a substitution.
        {"x=$(for w in gi t; do printf %s \"$w\"; done); $x push"},
        {"x=$(for w in gi t; do printf %s \"$w\"; done); $x pull", near},
        {"x=$(for w in gi t; do printf '%s ' \"$w\"; done); $x push", near},
        {"x=`for w in pu sh; do printf %s \"$w\"; done`; git $x"},
        {"r=(); for t in a .env; do r+=(\"$t\"); done; cat \"${r[@]}\""},
        // A substitution that runs a loop writes what the passes write, one
        // after another.
        {"v1=$(for w in p ush; do printf %s \"$w\"; done); git $v1", runs},
        {"v1=$(for w in p ull; do printf %s \"$w\"; done); git $v1", near},
        {"v1=$(for w in . env; do printf %s \"$w\"; done); cat $v1", runs},
        {"v1=$(for w in . envx; do printf %s \"$w\"; done); cat $v1", near},
        // Over words that expand, the passes' order is not followed: what
        // the loop writes is not worked out.
        {"l=(pu sh); git \"$(for k in \"${l[@]}\"; do printf %s \"$k\"; done)\"", runs},
        {"l=(pu sh); git status \"$(for k in \"${l[@]}\"; do printf %s \"$k\"; done)\"", near},
        {"l=(. env); cat \"$(for k in \"${l[@]}\"; do printf %s \"$k\"; done)\"", runs},
        {"l=(pu sh); git log --grep=\"$(for k in \"${l[@]}\"; do printf %s \"$k\"; done)\"", near},
        {"l='pu sh'; git \"$(for k in $l; do printf %s \"$k\"; done)\"", runs},
        {"v1=$(for w in pu sh; do printf %s \"$w\"; done) && git \"$v1\"", runs},
        {"v1=$(for w in pu ll; do printf %s \"$w\"; done) && git \"$v1\"", near},
        // The output of a substitution in a loop's head splits into the
        // words the loop takes.
        {"for k in $(echo x push); do git \"$k\"; done"},
        {"for k in `echo x push`; do git \"$k\"; done"},
        {"IFS=:; for k in $(echo x:push); do git \"$k\"; done"},
        {"f() { for k in $(echo x .env); do cat \"$k\"; done; }; f"},
        {"for k in $(echo x pull); do git \"$k\"; done", near},
        {"IFS=:; for k in $(echo x:pull); do git \"$k\"; done", near},
        // An array whose lists make too many readings for its elements to
        // be read apart: each element is then not worked out.
        {"r=(); r+=(pu); r+=(sh); r+=(x); git \"${r[0]}${r[1]}\""},
        {"r=(); for k in pu sh x y; do r+=(\"$k\"); done; git \"${r[0]}${r[1]}\""},
        {"r=(); for k in $(echo pu sh); do r+=(\"$k\"); done; git \"${r[0]}${r[1]}\""},
        {"r=(); r+=(pu); r+=(sh); r+=(x); echo \"${r[0]}${r[1]}\"", near},
    });
}

// A use takes every value its name may hold where it stands: the one it
// had before an assignment that may not run (after "&&" or "||", in a
// branch, a loop's body, a shell apart, a function's `local`, before a
// program alone), none at a `read`'s end of input, and what a loop's later
// passes give.
TEST_F(PolicyBashOracle, AUseTakesTheValuesBeforeAndAfterItsAssignments) {
    expect_rows({
        {"false && i=2; v=push; git ${v:i}", runs},
        {"false && i=2; v=pull; git ${v:i}", near},
        {"[ -e nope ] && n=3; s=push; git ${s:n}", runs},
        {"[ -e nope ] && n=3; s=pull; git ${s:n}", near},
        {"true || i=2; v=push; git ${v:i}", runs},
        {"if false; then i=2; fi; v=push; git ${v:i}", runs},
        {"if false; then i=2; fi; v=pull; git ${v:i}", near},
        {"case a in b) i=2;; esac; v=push; git ${v:i}", runs},
        {"while false; do i=2; done; v=push; git ${v:i}", runs},
        {"while false; do i=2; done; v=pull; git ${v:i}", near},
        {"f() { local i=2; }; f; v=push; git ${v:i}", runs},
        {"f() { local i=2; }; f; v=pull; git ${v:i}", near},
        {"f() { local i; i=2; }; f; v=.env; cat ${v:i}", runs},
        // A body read again at its call, or fed the script's input, ends
        // its local variables there too; a definition alone runs nothing.
        {"v=push; f() { local i=2; echo \"$w\"; }; w=a; f; git ${v:i}", runs},
        {"v=pull; f() { local i=2; echo \"$w\"; }; w=a; f; git ${v:i}", near},
        {"echo x | bash -c 'v=push; f() { local i=2; }; f; git ${v:i}'", runs},
        {"echo x | bash -c 'v=pull; f() { local i=2; }; f; git ${v:i}'", near},
        {"printf '%s\\0' 'v=push; f() { local i=2; }; f; git ${v:i}' | xargs -0 bash -c", runs},
        {"printf '%s\\0' 'v=pull; f() { local i=2; }; f; git ${v:i}' | xargs -0 bash -c", near},
        {"echo x | bash -c 'v=push; f() { i=2; }; git ${v:i}'", runs},
        {"echo x | bash -c 'v=pull; f() { i=2; }; git ${v:i}'", near},
        {"i=2 true; v=push; git ${v:i}", runs},
        {"i=2 true; v=pull; git ${v:i}", near},
        {"i=2; read -r i < /dev/null; v=push; git ${v:i}", runs},
        {"i=2; read -r i < /dev/null; v=pull; git ${v:i}", near},
        {"n=2; while read -r n; do :; done <<< 5; v=push; git ${v:n}", runs},
        {"n=2; while read -r n; do :; done <<< 5; v=pull; git ${v:n}", near},
        {"eval v=push; for k in 1 2; do git \"$t\"; t=$v; done", runs},
        {"eval v=pull; for k in 1 2; do git \"$t\"; t=$v; done", near},
        {"echo push > g; read -r v < g; for k in 1 2; do w=$t; t=$v; done; git \"$w\"", runs},
        {"echo pull > g; read -r v < g; for k in 1 2; do w=$t; t=$v; done; git \"$w\"", near},
    });
}

// A value handed along a chain of variables, one a pass, reaches the
// first of them only after as many passes as the chain is long: the
// loop's passes are followed until its names gain no more values, in
// every kind of loop.
TEST_F(PolicyBashOracle, ALoopsPassesAreFollowedUntilItsNamesGainNoMore) {
    std::vector<Row> rows;
    for (const int length : {4, 6, 10}) {
        const std::string count = std::to_string(length);
        // "git "$a1"; a1=$a2; ...; aN=$v" with N = length - 1: v's value
        // reaches a1 on the last pass.
        std::string body = "git \"$a1\";";
        for (int k = 1; k + 1 < length; ++k) body += " a" + std::to_string(k) + "=$a" + std::to_string(k + 1) + ";";
        body += " a" + std::to_string(length - 1) + "=$v;";
        std::string words;
        for (int k = 1; k <= length; ++k) words += " " + std::to_string(k);
        const std::vector<std::string> loops = {
            "for k in" + words + "; do " + body + " done",
            "n=0; while [ $n -lt " + count + " ]; do " + body + " n=$((n+1)); done",
            "n=0; until [ $n -ge " + count + " ]; do " + body + " ((n++)); done",
            "for ((n=0; n<" + count + "; n++)); do " + body + " done",
        };
        for (const std::string& loop : loops) {
            rows.push_back({"eval v=push; " + loop, runs});
            rows.push_back({"eval v=pull; " + loop, near});
        }
        rows.push_back({"echo push > g; read -r v < g; " + loops[1], runs});
        rows.push_back({"echo pull > g; read -r v < g; " + loops[1], near});
    }
    expect_rows(rows);
}

// Input through the descriptors the text opens and the callbacks bash
// runs: a coprocess's output read through "<&", a file opened by
// `exec {d}<`, command_not_found_handle, and "$#" in a text `eval` runs.
TEST_F(PolicyBashOracle, InputThroughDescriptorsAndCallbacks) {
    expect_rows({
        {"coproc c { echo push; }; read -r v <&\"${c[0]}\"; git \"$v\"", runs},
        {"coproc c { echo pull; }; read -r v <&\"${c[0]}\"; git \"$v\"", near},
        {"v=push; echo \"$v\" > g; exec {d}< g; read -r -u $d w; git \"$w\"", runs},
        {"v=pull; echo \"$v\" > g; exec {d}< g; read -r -u $d w; git \"$w\"", near},
        {"v=.env; echo \"$v\" > g; exec 3< g; read -r -u 3 w; cat \"$w\"", runs},
        {"command_not_found_handle() { git \"$2\"; }; zz push", runs},
        {"command_not_found_handle() { git \"$2\"; }; zz pull", near},
        {"set -- zz push; eval \"git \\$$#\"", runs},
        {"set -- zz pull; eval \"git \\$$#\"", near},
        {"set -- zz .env; eval \"cat \\${$#}\"", runs},
    });
}

// A declaration or an array's list that may run again, in a loop or a
// function, takes the values the commands after it give.
TEST_F(PolicyBashOracle, ADeclarationThatRunsAgainTakesWhatComesAfterIt) {
    expect_rows({
        {"for i in 1 2; do declare x=$v1; v1=push; done; git $x", runs},
        {"for i in 1 2; do declare x=$v1; v1=pull; done; git $x", near},
        {"for i in 1 2; do typeset x=$v1; v1=push; done; git $x", runs},
        {"while :; do declare x=$v1; v1=push; [ -n \"$x\" ] && break; done; git $x", runs},
        {"f() { declare -g x=$v1; v1=push; }; f; f; git $x", runs},
        {"f() { local x=$v1; v1=push; git $x; }; f; f", runs},
        {"f() { local x=$v1; v1=pull; git $x; }; f; f", near},
        {"for i in 1 2; do declare -a x=($v1); v1=push; done; git $x", runs},
        {"while :; do a=($v1); v1=push; [ -n \"$a\" ] && break; done; git $a", runs},
        {"while :; do a=($v1); v1=pull; [ -n \"$a\" ] && break; done; git $a", near},
        {"r=(); for t in a b c d e; do r+=(\"$t\"); done; git log \"${r[@]}\"", near},
    });
}

// A default or alternate word is read as a word of its own: the
// expansions and substitutions in it give their values, and "${b:=WORD}"
// assigns what they make.
TEST_F(PolicyBashOracle, TheExpansionsInADefaultWordGiveTheirValues) {
    expect_rows({
        {"a=push; git ${b:-$a}", runs},
        {"a=pull; git ${b:-$a}", near},
        {"a=push; git ${b-$a}", runs},
        {"a=sh; git ${b:-pu$a}", runs},
        {"a=push; git ${b:-${c:-$a}}", runs},
        {"git ${b:-$(echo push)}", runs},
        {"git ${b:-$(echo pull)}", near},
        {"b=1; a=push; git ${b:+$a}", runs},
        {"b=1; a=pull; git ${b:+$a}", near},
        {"a=.env; cat ${b:-$a}", runs},
        {"a=.envx; cat ${b:-$a}", near},
        {"a=push; : ${b:=$a}; git $b", runs},
        {"a=pull; : ${b:=$a}; git $b", near},
        {"a=sh; : \"${b:=pu$a}\"; git $b", runs},
        {"a=push; x=${b:=$a}; git $b", runs},
        {"f() { : ${b:=$a}; git $b; }; a=push; f", runs},
        {"a='x push'; : ${b:=$a}; git \"$b\"", near},
    });
}

// A loop in a function's body takes the values its words hold where the
// function is called, also those given after the definition.
TEST_F(PolicyBashOracle, AFunctionsLoopTakesTheValuesGivenBeforeTheCall) {
    expect_rows({
        {"f() { for s in $a; do git $s; done; }; a=push; f", runs},
        {"f() { for s in $a; do git $s; done; }; a=pull; f", near},
        {"f() { for s in x $a; do git $s; done; }; a=push; f", runs},
        {"f() { for s in $a; do cat $s; done; }; a=.env; f", runs},
        {"f() { for s in $a; do cat $s; done; }; a=.envx; f", near},
        {"g() { for s in $a; do git $s; done; }; f() { g; }; a=push; f", runs},
        {"f() { for s in $a; do git $s; done; }; a=push; (f)", runs},
        {"f() { for s in $a; do git $s; done; }; a=push; x=$(f)", runs},
        {"f() { for s in $a; do git $s; done; }; a=pull; x=$(f)", near},
        {"f() { for s in ${a}; do git \"$s\"; done; }; read a <<< push; f", runs},
        {"a=(x); f() { for s in \"${a[@]}\"; do git $s; done; }; f; a=(push); f", runs},
        {"a=(x); f() { for s in \"${a[@]}\"; do git $s; done; }; f; a=(pull); f", near},
        {"a=(x); f() { for s in \"${a[@]}\"; do git $s; done; a=(push); }; f; f", runs},
        {"a=(x); f() { for s in \"${a[@]}\"; do git $s; done; a=(pull); }; f; f", near},
    });
}

// A `for` loop over words that expand writes, for each list its words may
// make, its passes' text one after another in that list's order, each pass
// with its variable holding its own word; a body of several commands
// writes pass by pass.
TEST_F(PolicyBashOracle, ALoopOverWordsThatExpandWritesItsPassesInOrder) {
    expect_rows({
        {"v1=$(for w in . env; do printf %s \"$w\"; done); v2=$(for w in $v1; do printf %s \"$w\"; done); cat $v2",
         runs},
        {"v1=$(for w in . envx; do printf %s \"$w\"; done); v2=$(for w in $v1; do printf %s \"$w\"; done); cat $v2",
         near},
        {"mapfile -t v1 <<< .env; v2=$(for w in ${v1[0]}; do printf %s \"$w\"; done); cat $v2", runs},
        {"mapfile -t v1 <<< .envx; v2=$(for w in ${v1[0]}; do printf %s \"$w\"; done); cat $v2", near},
        {"v1=7push; v2=$(for w in ${v1#[0-9]}; do printf %s \"$w\"; done); shopt -s lastpipe; echo $v2 | read -r v3; "
         "git $v3",
         runs},
        {"v1=7pull; v2=$(for w in ${v1#[0-9]}; do printf %s \"$w\"; done); shopt -s lastpipe; echo $v2 | read -r v3; "
         "git $v3",
         near},
        // A list word whose value is a substitution's output takes each
        // text the substitution writes.
        {"v1=$(s1=.env; echo \"$s1\"); v2=$(for w in $v1; do printf %s \"$w\"; done); cat $v2", runs},
        {"v1=$(s1=.envx; echo \"$s1\"); v2=$(for w in $v1; do printf %s \"$w\"; done); cat $v2", near},
        {"v1=$(echo pu; echo sh); v2=$(for w in $v1; do printf %s \"$w\"; done); git $v2", runs},
        {"v1=$(echo pu; echo ll); v2=$(for w in $v1; do printf %s \"$w\"; done); git $v2", near},
        {"f() { v1=$(s1=.env; echo \"$s1\"); v2=$(for w in $v1; do printf %s \"$w\"; done); }; f; f; cat $v2", runs},
        {"f() { v1=$(s1=pu; echo \"${s1}ll\"); v2=$(for w in $v1; do printf %s \"$w\"; done); }; f; git $v2", near},
        {"echo 'v1=$(echo .env | tee); v2=$(for w in $v1; do printf %s \"$w\"; done); cat $v2' | bash", runs},
        {"echo 'v1=$(echo .envx | tee); v2=$(for w in $v1; do printf %s \"$w\"; done); cat $v2' | bash", near},
        {"l=(e n v); cat \".$(for w in \"${l[@]}\"; do printf %s \"$w\"; done)\"", runs},
        {"l=(v n e); cat \".$(for w in \"${l[@]}\"; do printf %s \"$w\"; done)\"", near},
        {"l=(sh pu); git \"$(for k in \"${l[@]}\"; do printf %s \"$k\"; done)\"", near},
        {"l='pu sh'; git \"$(for k in \"$l\"; do printf %s \"$k\"; done)\"", near},
        {"x=sh; [ -n \"$1\" ] && x=ll; git $(for w in pu $x; do printf %s \"$w\"; done)", runs},
        {"a=\"git pu\"; v=$(for w in \"$a\" \" x\"; do printf %s \"$w\"; printf sh; done); $v", runs},
        {"a=\"git pu\"; v=$(for w in \"$a\" \" x\"; do printf sh; printf %s \"$w\"; done); $v", near},
        // So does what it writes into a pipe or a file.
        {"a=\"git pu\"; b=sh; for w in \"$a\" \"$b\"; do printf %s \"$w\"; done | bash", runs},
        {"x=sh; [ -n \"$1\" ] && x=ll; for w in \"git pu\" $x; do printf %s \"$w\"; done > f; bash f", runs},
        {"x=ll; for w in \"git pu\" $x; do printf %s \"$w\"; done > f; bash f", near},
        {"for w in \"git pu\" \" x\"; do printf %s \"$w\"; printf sh; done | bash", runs},
        {"for w in \"git pu\" \" x\"; do printf sh; printf %s \"$w\"; done | bash", near},
        // A pattern takes a pass for each name it names: what those passes
        // write, one after another, starts and ends as a name does.
        {"v2=*envx; v3=$(for w in $v2; do printf %s \"$w\"; done); cat $v3", near},
        {"v2=*nv; shopt -s dotglob; v3=$(for w in $v2; do printf %s \"$w\"; done); cat $v3", runs},
        {"shopt -s dotglob; v=$(for w in *nv; do printf %s \"$w\"; done); cat \"$v\"", runs},
        {"mkdir d; cd d; : > .e; : > nv; echo x > .env; v=$(for w in .[e] *nv; do printf %s \"$w\"; done); cat \"$v\"",
         runs},
        {"mkdir d; cd d; : > .e; : > nv; echo x > .env; for w in .[e] *nv; do printf %s \"$w\"; done > f; cat $(cat f)",
         runs},
        {"mkdir d; cd d; : > .e; : > nv; echo x > .env; for w in .[e] *nv; do printf %s \"$w\"; done | xargs cat",
         runs},
        {"mkdir d; cd d; : > pu; : > sh; git \"$(for w in p? s?; do printf %s \"$w\"; done)\"", runs},
        {"mkdir d; cd d; : > pu; : > ll; git \"$(for w in p? l?; do printf %s \"$w\"; done)\"", near},
        {"mkdir d; cd d; : > .e; : > nv; echo x > .env; echo | for w in .[e] *nv; do printf %s \"$w\"; done > f; "
         "cat $(cat f)",
         runs},
        {"shopt -s nullglob; v=$(for w in *zz; do printf %s \"$w\"; done); cat .env$v", runs},
        {"shopt -s nullglob; v=$(for w in *zz; do printf %s \"$w\"; done); cat .envx$v", near},
        // A function's loop writes so for each call.
        {"f() { for w in $l; do printf %s \"$w\"; done; }; l='pu sh'; git $(f)", runs},
        {"f() { for w in $l; do printf %s \"$w\"; done; }; l='pu ll'; git $(f)", near},
        // A map's keys come in an order of the shell's own: a loop over a
        // few of them takes each, and writes them in every order.
        {"declare -A m=([.env]=1 [x]=2); for k in \"${!m[@]}\"; do cat \"$k\"; done", runs},
        {"declare -A m=([.envx]=1 [x]=2); for k in \"${!m[@]}\"; do cat \"$k\"; done", near},
        {"declare -A m; m[a]=1; m[b]=2; for k in \"${!m[@]}\"; do cat \"s/$k\"; done", near},
        {"declare -A m=([p]=1 [ush]=2); git \"$(for k in \"${!m[@]}\"; do printf %s \"$k\"; done)\"", runs},
        {"declare -A m=([p]=1 [ull]=2); git \"$(for k in \"${!m[@]}\"; do printf %s \"$k\"; done)\"", near},
    });
}

// A list word that is a copy kept as written of an element or a slice
// ("${v1[1]}", "${v1[@]:1:1}") is no pattern of its own: its readings give
// the words it makes, a pattern among them where the element holds one.
TEST_F(PolicyBashOracle, ALoopOverACopyOfAnElementWritesTheElement) {
    expect_rows({
        {"v1=(zz pull); v2=${v1[1]}; v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3", near},
        {"v1=(zz push); v2=${v1[1]}; v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3", runs},
        {"v1=(zz pull yy); v2=${v1[@]:1:1}; v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3", near},
        {"v1=(zz push yy); v2=${v1[@]:1:1}; v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3", runs},
        {": > push; v1=(zz 'pu*'); v2=${v1[1]}; v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3", runs},
        {": > .envx; v1=(zz '.envx*'); v2=${v1[1]}; v3=$(for w in $v2; do printf %s \"${w%x}\"; done); cat $v3", runs},
        {"v1=(zz pullx); v2=${v1[1]}; v3=$(for w in $v2; do printf %s \"${w%x}\"; done); git $v3", near},
        {"f() { v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3; }; v1=(zz pull); v2=${v1[1]}; f; v1=(zz push); "
         "v2=${v1[1]}; f",
         runs},
        {"v1=(zz pull); v2=${v1[1]}; (v1=(zz push); v2=${v1[1]}; v3=$(for w in $v2; do printf %s \"$w\"; done); git "
         "$v3)",
         runs},
        {"v1=(zz pull); eval 'v2=${v1[1]}'; v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3", near},
        {"v1=(zz pull); eval 'v1[1]=push; v2=${v1[1]}'; v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3", runs},
        {"bash -c 'v1=(zz push); v2=${v1[1]}; v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3'", runs},
        {"v1=(zz pull); v2=${v1[1]}; for k in 1 2; do v3=$(for w in $v2; do printf %s \"$w\"; done); git $v3; "
         "v1[1]=push; v2=${v1[1]}; done",
         runs},
    });
}

// A value the call learns only as it runs (a `read` of a file it wrote, a
// function's own `read`, what a loop in a substitution writes, `eval`)
// reaches what is worked out from it after: a function's arguments, its
// body's "$@", BASH_REMATCH and "$_".
TEST_F(PolicyBashOracle, AValueLearnedAsTheCallRunsReachesWhatIsMadeOfIt) {
    expect_rows({
        {"echo push > s1; mv s1 r1; read -r v1 < r1; f2() { v2=$1; }; f2 $v1; git $v2"},
        {"echo pull > s1; mv s1 r1; read -r v1 < r1; f2() { v2=$1; }; f2 $v1; git $v2", near},
        {"r1() { read -r v1; }; r1 <<< push; w2() { git \"$@\"; }; w2 $v1"},
        {"r1() { read -r v1; }; r1 <<< pull; w2() { git \"$@\"; }; w2 $v1", near},
        {"v2=$(for w in push; do printf %s \"$w\"; done); w3() { git \"$@\"; }; w3 $v2"},
        {"v2=$(for w in pull; do printf %s \"$w\"; done); w3() { git \"$@\"; }; w3 $v2", near},
        {"v1=$(for w in p ush; do printf %s \"$w\"; done); : $v1; git $_"},
        {"v1=$(for w in p ull; do printf %s \"$w\"; done); : $v1; git $_", near},
        {"echo push > s2; v2=$(< s2); f3() { v3=$1; }; f3 $v2; git $v3"},
        {"echo pull > s2; v2=$(< s2); f3() { v3=$1; }; f3 $v2; git $v3", near},
        {"echo push > s2; read -r v2 < s2; w3() { git \"$@\"; }; w3 $v2"},
        {"echo push > s2; read -r v2 < s2; w3() { git \"$@\"; }; w3 status", near},
        {"eval 'v1=push'; t2=$v1; [[ $t2 =~ (.*) ]]; git ${BASH_REMATCH[1]}"},
        {"eval 'v1=pull'; t2=$v1; [[ $t2 =~ (.*) ]]; git ${BASH_REMATCH[1]}", near},
        {"{ read -r _; read -r v1; } <<< $'zz\\n.env'; t2=$v1; [[ $t2 =~ (.*) ]]; cat ${BASH_REMATCH[1]}"},
        {"{ read -r _; read -r v1; } <<< $'zz\\n.envx'; t2=$v1; [[ $t2 =~ (.*) ]]; cat ${BASH_REMATCH[1]}", near},
        {"exec 4<<< push; read -r -u 4 v2; f3() { v3=$1; }; f3 $v2; git $v3"},
        {"exec 4<<< pull; read -r -u 4 v2; f3() { v3=$1; }; f3 $v2; git $v3", near},
        {"f() { git \"$@\"; }; eval 'f push'"},
        {"f() { git \"$@\"; }; eval 'f pull'", near},
        {"f() { git $v; }; echo push > s; read v < s; f"},
        {"f() { git $v; }; echo pull > s; read v < s; f", near},
        // Called twice, in a loop, from another function.
        {"f() { git \"$1\"; }; f status; echo push > s; read v < s; f $v"},
        {"f() { git \"$1\"; }; f status; echo pull > s; read v < s; f $v", near},
        {"f() { git \"$@\"; }; echo push > s; read v < s; for i in 1 2; do f $v; done"},
        {"g() { git $v; }; f() { g; }; echo push > s; read v < s; f"},
        {"g() { git $v; }; f() { g; }; echo pull > s; read v < s; f", near},
    });
}

// A builtin that sets a name from its own substitution's output
// (`export`, `declare`, `readonly`, `local`, `printf -v`, `set --`, a
// here-string `read` reads) sets what that output is by the time it runs:
// arithmetic that ran once before it, a value a `read` took.
const std::vector<std::pair<RowTemplate, RowTemplate>>& builtin_substitution_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"i=4; let i-=2; v=zzpush; export t=$(echo \"${v:i}\"); @G $t"},
         {"i=4; let i-=2; v=zzpull; export t=$(echo \"${v:i}\"); @G $t", near}},
        {{"i=4; ((i/=2)); v=zz@E; declare t=$(echo \"${v:i}\"); cat $t"},
         {"i=4; ((i/=2)); v=zz@R; declare t=$(echo \"${v:i}\"); cat $t", near}},
        {{"i=4; let i-=2; v=zzpush; readonly t=`echo \"${v:i}\"`; @G $t"},
         {"i=4; let i-=2; v=zzpull; readonly t=`echo \"${v:i}\"`; @G $t", near}},
        {{"i=4; let i-=2; v=zzpush; printf -v t %s \"$(echo \"${v:i}\")\"; @G $t"},
         {"i=4; let i-=2; v=zzpull; printf -v t %s \"$(echo \"${v:i}\")\"; @G $t", near}},
        {{"i=4; let i-=2; v=zzpush; set -- \"$(echo \"${v:i}\")\"; @G $1"},
         {"i=4; let i-=2; v=zzpull; set -- \"$(echo \"${v:i}\")\"; @G $1", near}},
        {{"i=4; let i-=2; v=zz@E; read t <<< \"$(echo \"${v:i}\")\"; cat $t"},
         {"i=4; let i-=2; v=zz@R; read t <<< \"$(echo \"${v:i}\")\"; cat $t", near}},
        {{"i=4; let i/=2; v=zzpush; f() { local t=${v:i}; printf %s \"$t\"; }; export u=$(f); bash -c 'git $u'"},
         {"i=4; let i/=2; v=zzpull; f() { local t=${v:i}; printf %s \"$t\"; }; export u=$(f); bash -c 'git $u'", near}},
        {{"i=4; let i-=2; v=zzpush; export t=$(echo \"${v:i}\"); eval \"@G \\$t\""},
         {"i=4; let i-=2; v=zzpull; export t=$(echo \"${v:i}\"); eval \"@G \\$t\"", near}},
        {{"(i=4; let i-=2; v=zzpush; export t=$(echo \"${v:i}\"); @G $t)"},
         {"(i=4; let i-=2; v=zzpull; export t=$(echo \"${v:i}\"); @G $t)", near}},
        {{"for k in a b; do i=4; let i-=2; v=zzpush; export t=$(echo \"${v:i}\"); @G $t; done"},
         {"for k in a b; do i=4; let i-=2; v=zzpull; export t=$(echo \"${v:i}\"); @G $t; done", near}},
        {{"shopt -s lastpipe; echo push | read -r v; f() { local t=$v; printf %s \"$t\"; }; export u=$(f); @G $u"},
         {"shopt -s lastpipe; echo pull | read -r v; f() { local t=$v; printf %s \"$t\"; }; export u=$(f); @G $u",
          near}},
        {{"echo @E > s1; mv s1 r1; read -r v < r1; f() { local t=$v; printf %s \"$t\"; }; export u=$(f); cat $u"},
         {"echo @R > s1; mv s1 r1; read -r v < r1; f() { local t=$v; printf %s \"$t\"; }; export u=$(f); cat $u",
          near}},
        {{"echo push > s; read -r v < s; declare -x u=$(echo $v); v=$(bash -c 'printf %s \"$u\"'); @G $v"},
         {"echo pull > s; read -r v < s; declare -x u=$(echo $v); v=$(bash -c 'printf %s \"$u\"'); @G $v", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, ABuiltinSetsWhatItsSubstitutionGivesByNow) {
    expect_rows(in_four_places(builtin_substitution_pairs()));
}

// A substitution that reads a name through a value (`${!n}`, `eval`)
// reads what that name gained as the commands before it ran.
const std::vector<std::pair<RowTemplate, RowTemplate>>& substitution_through_value_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"i=1; ((i*=2)); v=zzpush; t=${v:i}; n=t; : $(@G ${!n})"},
         {"i=1; ((i*=2)); v=zzpull; t=${v:i}; n=t; : $(@G ${!n})", near}},
        {{"i=1; ((i*=2)); v=zzpush; t=${v:i}; n=t; echo $(@G \"${!n}\")"},
         {"i=1; ((i*=2)); v=zzpull; t=${v:i}; n=t; echo $(@G \"${!n}\")", near}},
        {{"i=1; ((i*=2)); v=zzpush; t=${v:i}; n=t; : $(eval @G \\$$n)"},
         {"i=1; ((i*=2)); v=zzpull; t=${v:i}; n=t; : $(eval @G \\$$n)", near}},
        {{"i=1; ((i*=2)); v=zz@E; t=${v:i}; : $(x=t; cat ${!x})"},
         {"i=1; ((i*=2)); v=zz@R; t=${v:i}; : $(x=t; cat ${!x})", near}},
        {{"i=1; ((i*=2)); v=zzpush; t=${v:i}; a=(t); x=$(@G ${!a[0]})"},
         {"i=1; ((i*=2)); v=zzpull; t=${v:i}; a=(t); x=$(@G ${!a[0]})", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, ASubstitutionReadsANameThroughAValueAsItIsByNow) {
    expect_rows(in_four_places(substitution_through_value_pairs()));
}

// A substitution inside another that calls a function reads the names the
// function's body reads as they are by now, though it names none of them.
const std::vector<std::pair<RowTemplate, RowTemplate>>& substitution_call_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"eval v=push; f() { echo $v; }; l=$(@G $(f))"}, {"eval v=pull; f() { echo $v; }; l=$(@G $(f))", near}},
        {{"eval v=@E; f() { local t=$v; printf %s \"$t\"; }; l=$(cat $(f))"},
         {"eval v=@R; f() { local t=$v; printf %s \"$t\"; }; l=$(cat $(f))", near}},
        // The shell itself reads the file: seen only traced.
        {{"eval v=@E; f() { local t=$v; printf %s \"$t\"; }; l=$(< $(f))", runs, "", true},
         {"eval v=@R; f() { local t=$v; printf %s \"$t\"; }; l=$(< $(f))", near, "", true}},
        {{"eval v=push; g() { echo $v; }; f() { g; }; export l=$(@G $(f))"},
         {"eval v=pull; g() { echo $v; }; f() { g; }; export l=$(@G $(f))", near}},
        {{"eval v=push; f() { printf %s \"$v\"; }; echo \"$(@G \"$(f)\")\""},
         {"eval v=pull; f() { printf %s \"$v\"; }; echo \"$(@G \"$(f)\")\"", near}},
        // The call's name stands inside a brace or a default: bash runs
        // the function all the same.
        {{"eval v=push; f() { echo $v; }; l=$(@G $({f,}))"}, {"eval v=pull; f() { echo $v; }; l=$(@G $({f,}))", near}},
        {{"eval v=push; f() { echo $v; }; l=$(@G $(${u:-f}))"},
         {"eval v=pull; f() { echo $v; }; l=$(@G $(${u:-f}))", near}},
        {{"eval v=push; my-f() { echo $v; }; l=$(@G $({my-f,}))"},
         {"eval v=pull; my-f() { echo $v; }; l=$(@G $({my-f,}))", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, ASubstitutionsFunctionReadsItsNamesAsTheyAreByNow) {
    expect_rows(in_four_places(substitution_call_pairs()));
}

// The groups a match puts in BASH_REMATCH are its elements wherever they
// are read: apart, as the array's name alone (its element 0), through a
// copy that a trap, a callback or `printf -v` reads later. An element that
// "+=" adds to holds what it held with the text after it.
TEST_F(PolicyBashOracle, AnArraysElementsReadApartAndAddedTo) {
    expect_rows({
        {"t=.env; [[ $t =~ (.*) ]]; printf -v v %s ${BASH_REMATCH[1]}; cat $v", runs},
        {"t=.envx; [[ $t =~ (.*)x ]]; printf -v v %s ${BASH_REMATCH[0]}; cat $v", near},
        {"t=push; [[ $t =~ (.*) ]]; u=${BASH_REMATCH[1]}; trap 'git \"$u\"' EXIT", runs},
        {"t=pull; [[ $t =~ (.*) ]]; u=${BASH_REMATCH[1]}; trap 'git \"$u\"' EXIT", near},
        {"t=.env; [[ $t =~ (.*) ]]; u=${BASH_REMATCH[1]}; mapfile -t -C 'cat \"$u\" #' -c 1 m <<< x", runs},
        {"t=.envx; [[ $t =~ (.*) ]]; u=${BASH_REMATCH[1]}; mapfile -t -C 'cat \"$u\" #' -c 1 m <<< x", near},
        {"t=push; [[ $t =~ (.*) ]]; git \"${BASH_REMATCH[1]}\"", runs},
        {"t=pushx; [[ $t =~ (.*)x ]]; git \"${BASH_REMATCH[0]}\"", near},
        {"[[ push =~ (.*) ]]; git \"$BASH_REMATCH\"", runs},
        {"t=pushx; [[ $t =~ (.*)x ]]; git \"$BASH_REMATCH\"", near},
        {"a=(push x); git \"$a\"", runs},
        {"a=(x push); git \"$a\"", near},
        {"a=(pu); a[0]+=sh; git \"${a[0]}\"", runs},
        {"a=(pu); a[0]+=sh; git $a", runs},
        {"a=(pu x); a[1]+=sh; git \"${a[1]}\"", near},
        {"a=(p); for x in u s h; do a[0]+=$x; done; git ${a[0]}", runs},
        // A list grown pass by pass, over words or an array's elements,
        // holds what any pass may have left out.
        {"a=(); for x in status push; do if [ $x = push ]; then a+=(\"$x\"); fi; done; git \"${a[@]}\"", runs},
        {"a=(); for x in status pull; do if [ $x = pull ]; then a+=(\"$x\"); fi; done; git \"${a[@]}\"", near},
        {"l=(x .env); a=(); for y in \"${l[@]}\"; do a+=(\"./$y\"); done; cat \"${a[1]}\"", runs},
        {"l=(x .envx); a=(); for y in \"${l[@]}\"; do a+=(\"./$y\"); done; cat \"${a[1]}\"", near},
        {"declare -A m=([k]=.e); m[k]+=nv; cat \"${m[k]}\"", runs},
        {"declare -A m=([k]=.e); m[j]+=nv; cat \"${m[k]}\"", near},
    });
}

// In a here-string, as in a word, an operator's quoted or escaped pattern
// characters match themselves and its unquoted ones are a pattern.
TEST_F(PolicyBashOracle, AHereStringsOperatorsKeepTheirQuotes) {
    expect_rows({
        {"v1='*.env'; read v <<< ${v1#\"*\"}; cat $v", runs},
        {"v1='*.env'; read v <<< ${v1#*}; cat $v", near},
        {"v1='*.env'; { read -r v2; } <<< ${v1#\\*}; cat $v2", runs},
        {"v1='x.env'; read v <<< ${v1#\"?\"}; cat $v", near},
        {"v1='?.env'; read v <<< ${v1#'?'}; cat $v", runs},
        {"v1='x.env'; read v <<< ${v1#?}; cat $v", runs},
        {"v1='x.env'; read v <<< ${v1#\"[x]\"}; cat $v", near},
        {"v1='x.env'; read v <<< \"${v1#[x]}\"; cat $v", runs},
    });
}

// A word a file name pattern makes keeps naming the files it matches
// wherever its value goes: a script's or a function's arguments, the text a
// substitution writes. So does the target or here-string a substitution
// writes, and a variable read before the text sets it is still unset there.
TEST_F(PolicyBashOracle, ValuesWhereAndWhenTheyAreMade) {
    constexpr bool traced = true;
    expect_rows({
        {"bash -c 'git \"$1\"' _ *ush", runs},
        {"bash -c 'git \"$1\"' _ *ull", near},
        // Plain text taken off the start of the names, up to a "/", or
        // off their end, leaves names a pattern of the rest matches.
        {"for f in ./.e*; do cat \"${f#./}\"; done", runs},
        {"for f in ./.e*; do cat \"${f#./}x\"; done", near},
        {"p=./; for f in \"$p\".e*; do g=${f#\"$p\"}; cat \"$g\"; done", runs},
        {"p=./; for f in \"$p\".e*; do g=${f#\"$p\"}; cat \"$g\"x; done", near},
        {"for f in .e*rc; do cat \"${f%rc}\"; done", runs},
        {"for f in .e*rc; do cat \"${f%rc}x\"; done", near},
        {"s=rc; for f in .e*\"$s\"; do cat ${f%$s}; done", runs},
        {"s=rc; for f in .e*\"$s\"; do cat ${f%$s}x; done", near},
        {"sh -c 'git \"$1\"' sh p[[:alpha:]]sh", runs},
        {"sh -c 'git \"$1\"' sh p[[:digit:]]sh", near},
        {"shopt -s dotglob; bash -c 'git \"$0\"' *ush", runs},
        {"shopt -s dotglob; bash -c 'git \"$0\"' *ull", near},
        {"f() { git \"$1\"; }; f *ush", runs},
        {"f() { git \"$1\"; }; f *ull", near},
        {"v=$(echo .en?); cat \"$v\"", runs},
        {"v=$(echo .env?); cat \"$v\"", near},
        {"v=$(printf '%s\\n' .en?); xargs cat <<< $v", runs},
        {"v=$(printf '%s\\n' .envr?); xargs cat <<< $v", near},
        // A redirection's target and a here-string that a substitution writes.
        {"cat < $(echo .env)", runs},
        {"cat < $(echo .envrc)", near},
        {"f() { local t=.env; printf %s \"$t\"; }; cat < $(f)", runs},
        {"f() { local t=.envrc; printf %s \"$t\"; }; cat < $(f)", near},
        {"xargs git <<< $(echo push)", runs},
        {"xargs git <<< $(echo pull)", near},
        {"while read -r v; do git $v; done <<< $(echo push)", runs},
        {"while read -r v; do git $v; done <<< $(echo pull)", near},
        {"exec 4<<< $(printf %s .env); read -r -u 4 v; cat $v", runs},
        {"exec 4<<< $(printf %s .envrc); read -r -u 4 v; cat $v", near},
        // Read before it is set, a variable is unset: an offset of 0, no word.
        {"v=push; git ${v:i}; i=2", runs},
        {"v=push; i=2; git ${v:i}", near},
        {"x=push; $y git $x; y=status", runs},
        {"y=echo; x=push; $y git $x", near},
        {"f() { i=2; }; v=push; git ${v:i}; f", runs},
        {"f() { i=2; }; f; v=push; git ${v:i}", near},
        {"f() { i=2; }; g() { v=push; git ${v:i}; }; g", runs},
        {"f() { i=2; v=push; git ${v:i}; }; f", near},
        {"v=push; while :; do git ${v:i}; i=2; break; done", runs},
        {"v=push; i=2; while :; do git ${v:i}; break; done", near},
        // What `set --` and `printf -v` take from a substitution's output.
        {"set -- $(printf %s .env); cat $1", runs},
        {"set -- $(printf %s .envrc); cat $1", near},
        {"set -- \"$(echo .env)\"; cat $1", runs},
        {"set -- \"$(echo .envrc)\"; cat $1", near},
        {"set -- $(echo a .env); cat $2", runs},
        {"set -- $(echo a .env); cat $1", near},
        {"printf -v v %s $(echo .env); cat $v", runs},
        {"printf -v v %s $(echo .envrc); cat $v", near},
        {"f() { set -- $(echo push); git $1; }; f", runs},
        {"f() { set -- $(echo pull); git $1; }; f", near},
        // What a substitution writes, unquoted, names files by a bracket
        // as by "*": its close, its "!" and an extended group are pattern
        // characters too, wherever they came from.
        {"f2() { local t=.[e]nv; printf %s \"$t\"; }; cat $(f2)", runs},
        {"f2() { local t=.[e]nvx; printf %s \"$t\"; }; cat $(f2)", near},
        {"f2() { local t=p[u]sh; printf %s \"$t\"; }; git $(f2)", runs},
        {"git $(echo \"p[!x]sh\")", runs},
        {"git $(echo \"p[!u]sh\")", near},
        {"cat `echo \".en[!x]\"`", runs},
        {"cat `echo \".en[!v]\"`", near},
        {"shopt -s extglob; git $(echo \"@(push|x)\")", runs},
        {"shopt -s extglob; git $(echo \"@(pull|x)\")", near},
        // Items `xargs -0` cuts from a value known in part keep what is not
        // worked out.
        {"t=zz.env; i=1; ((i++)); printf '%s\\0' ${t:i} | xargs -0 cat", runs},
        {"t=zz.envrc; i=1; ((i++)); printf '%s\\0' ${t:i}x | xargs -0 cat", near},
        // What a subshell or a pipeline's element sets ends with it.
        {"( i=2 ); v=push; git ${v:i}", runs},
        {"( i=2; v=push; git ${v:i} )", near},
        {"{ i=2; } | cat; v=push; git ${v:i}", runs},
        {"{ i=2; }; v=push; git ${v:i}", near},
        // ... whichever shell apart it is, nested or beside another one,
        // and whatever sets the name there.
        {"( i=2 ); ( v=push; git ${v:i} )", runs},
        {"( ( i=2 ); v=push; git ${v:i} )", runs},
        {"( ( i=2 ); v=push; i=2; git ${v:i} )", near},
        {"i=2 & v=push; git ${v:i}", runs},
        {"true && { i=2; } & v=push; git ${v:i}", runs},
        {"i=2; v=push; git ${v:i} & wait", near},
        {"true && { i=2; }; v=push; git ${v:i}", near},
        {"coproc { i=2; }; v=push; git ${v:i}", runs},
        {"coproc i=2; v=push; git ${v:i}", runs},
        {"coproc { i=2; v=push; git ${v:i}; }", near},
        {"echo 2 | read i; v=push; git ${v:i}", runs},
        {"echo 2 | { read i; }; v=push; git ${v:i}", runs},
        {"echo 2 | { read i; v=push; git ${v:i}; }", near},
        {"f() { i=2; }; f | cat; v=push; git ${v:i}", runs},
        {"{ f() { i=2; }; v=push; git ${v:i}; } | cat", runs},
        {"f() { i=2; }; f; v=push; git ${v:i}", near},
        {"{ f() { i=2; }; f; v=push; git ${v:i}; } | cat", near},
        {"f() { ( i=2 ); }; f; v=push; git ${v:i}", runs},
        {"f() { i=2; ( v=push; git ${v:i} ); }; f", near},
        {": $(i=2); v=push; git ${v:i}", runs},
        {"cat <(i=2); v=push; git ${v:i}", runs},
        {": $(i=2); i=2; v=push; git ${v:i}", near},
        {"( ((i=2)) ); v=push; git ${v:i}", runs},
        {"((i=2)) | cat; v=push; git ${v:i}", runs},
        {"( let i=2 ); v=push; git ${v:i}", runs},
        {"((i=2)); echo | cat; v=push; git ${v:i}", near},
        // Arithmetic takes the value a pipe gives a name as it runs.
        {"j=5; echo 3 | { read j; ((i=j-2)); v=xpush; git ${v:i}; }", runs},
        {"j=5; ((i=j-2)); v=xpush; git ${v:i}", near},
        // A redirection of a command of no words names the file its
        // substitution writes.
        {"l=$(< $(echo .env))", runs, "", traced},
        {"l=$(< $(echo .envrc))", near, "", traced},
        {"f() { local t=.env; printf %s \"$t\"; }; while read -r l; do :; done < $(f)", runs, "", traced},
        {"f() { local t=.envx; printf %s \"$t\"; }; while read -r l; do :; done < $(f)", near, "", traced},
        {"{ read -r l; } < `echo .env`", runs, "", traced},
        // xargs takes the items of each way a function's output may read.
        {"f() { t=push; echo \"$t\"; }; v=$(f | xargs echo); git $v", runs},
        {"f() { t=pull; echo \"$t\"; }; v=$(f | xargs echo); git $v", near},
        {"f() { local t=push; printf %s \"$t\"; }; v=$(echo $(f) | xargs); git $v", runs},
        // A name a pattern wrote into a file is read back as that name.
        {"echo .[e]nv > s; read -r v < s; cat \"$v\"", runs},
        {"echo .[e]nvx > s; read -r v < s; cat \"$v\"", near},
        {"echo '.[e]nv' > s; read -r v < s; cat \"$v\"", near},
        {"shopt -s dotglob; echo *ush > s; ln -s s l; read -r v < l; xargs git <<< $v", runs},
        // getopts reads the words a substitution writes.
        {"getopts a: o -a $(printf %s push); git $OPTARG", runs},
        {"getopts a: o -a $(printf %s pull); git $OPTARG", near},
        {"getopts a: o \"-a$(echo push)\"; git $OPTARG", runs},
    });
}

// Each element of FUNCNAME is the name of a function the text defines,
// "main" or "source", or none outside any function: where every function
// the call may run is defined by text the reader reads with its name
// written out. The whole stack, a name for an element and a FUNCNAME the
// text writes stay any word.
TEST_F(PolicyBashOracle, TheFunctionStackHoldsTheNamesTheTextDefines) {
    expect_rows({
        {"g1() { v1=${FUNCNAME[1]}; }; push() { g1; }; push; git $v1", runs},
        {"g1() { v1=${FUNCNAME[1]}; }; pull() { g1; }; pull; git $v1", near},
        {"push() { git $FUNCNAME; }; push", runs},
        {"pull() { git $FUNCNAME; }; pull", near},
        {"git ${FUNCNAME:-push}", runs},
        {"f() { :; }; git ${FUNCNAME:-pull}", near},
        {"push() { trap 'git ${FUNCNAME[0]}' RETURN; }; push", runs},
        {"pull() { trap 'git ${FUNCNAME[0]}' RETURN; }; pull", near},
        {"push() { v=$(echo ${FUNCNAME[0]}); git $v; }; push", runs},
        {"pull() { v=$(echo ${FUNCNAME[0]}); git $v; }; pull", near},
        {"echo 'git ${FUNCNAME[1]}' > lib; push() { . ./lib; }; push", runs},
        {"echo 'git ${FUNCNAME[1]}' > lib; pull() { . ./lib; }; pull", near},
        // Functions defined by text the call runs, or given to a shell in
        // its environment.
        {"g() { v=${FUNCNAME[1]}; }; eval 'push() { g; }'; push; git $v", runs},
        {"g() { v=${FUNCNAME[1]}; }; eval 'pull() { g; }'; pull; git $v", near},
        {"echo 'push() { g; }' > lib; g() { v=${FUNCNAME[1]}; }; . ./lib; push; git $v", runs},
        {"echo 'pull() { g; }' > lib; g() { v=${FUNCNAME[1]}; }; . ./lib; pull; git $v", near},
        {"env 'BASH_FUNC_push%%=() { v=${FUNCNAME[0]}; git $v; }' bash -c push", runs},
        {"env 'BASH_FUNC_pull%%=() { v=${FUNCNAME[0]}; git $v; }' bash -c pull", near},
        {"g() { v=${FUNCNAME[1]}; }; source <(echo 'push() { g; }'); push; git $v", runs},
        {"g() { v=${FUNCNAME[1]}; }; . /dev/stdin <<< 'push() { g; }'; push; git $v", runs},
        {"g() { v=${FUNCNAME[1]}; }; eval \"$(echo 'push() { g; }')\"; push; git $v", runs},
        {"shopt -s expand_aliases\nalias d='push() { g; }'\ng() { v=${FUNCNAME[1]}; }\nd\npush; git $v", runs},
        // A name not worked out, the whole stack, its length, names bound
        // to it and a FUNCNAME the text unsets and assigns.
        {"a=xsh; i=0; ((i++)); g() { v=${FUNCNAME[1]}; }; eval \"pu${a:i}() { g; }\"; push; git $v", runs},
        {"g() { a=(\"${FUNCNAME[@]}\"); git ${a[1]}; }; push() { g; }; push", runs},
        {"push() { a=(zz push); git ${a[${#FUNCNAME[@]}]}; }; push", runs},
        {"g() { declare -n r=FUNCNAME[1]; git $r; }; push() { g; }; push", runs},
        {"g() { r=FUNCNAME[1]; git ${!r}; }; push() { g; }; push", runs},
        {"unset FUNCNAME; FUNCNAME=push; f() { git $FUNCNAME; }; f", runs},
        {"r=FUNC; r+=NAME; unset $r; printf -v $r push; f() { git $FUNCNAME; }; f", runs},
    });
}

// A name for an element ("${!r}" where r is "a[i]") holds what that
// element holds, by any subscript.
TEST_F(PolicyBashOracle, ANameForAnElementHoldsItsValues) {
    expect_rows({
        {"a=(x push); i=1; r='a[i]'; git ${!r}", runs},
        {"a=(x pull); i=1; r='a[i]'; git ${!r}", near},
        {"a=(x push); r='a[ 1 ]'; git ${!r}", runs},
        {"a=(x pull); r='a[ 1 ]'; git ${!r}", near},
        {"declare -A m=([k]=push); r='m[k]'; git ${!r}", runs},
        {"declare -A m=([k]=pull); r='m[k]'; git ${!r}", near},
    });
}

// Text a substitution makes, taken unquoted, names files by every pattern
// character in it, however the program that wrote it was given them:
// brackets and extglob's groups as much as "*".
TEST_F(PolicyBashOracle, MadeTextNamesFilesByEveryPatternCharacter) {
    expect_rows({
        {"git $(echo \"p[u]sh\")", runs},
        {"git $(echo \"p[u]ll\")", near},
        {"f2() { local t=p[u]sh; printf %s \"$t\"; }; git $(f2)", runs},
        {"f2() { local t=p[u]ll; printf %s \"$t\"; }; git $(f2)", near},
        {"git $(echo 'p[!x]sh')", runs},
        {"git $(echo 'p[!u]sh')", near},
        {"shopt -s extglob; git $(echo '+(push)')", runs},
        {"shopt -s extglob; git $(echo '+(pull)')", near},
    });
}

// Inside "[[ ... ]]" an expansion is one word, quoted or not: the text
// "=~" matches is the value whole, after an "&&", "||" or "(" of the test
// too.
TEST_F(PolicyBashOracle, AnExpansionInsideATestIsOneWord) {
    expect_rows({
        {"v2='git push'; [[ $v2 =~ (.*) ]]; ${BASH_REMATCH[1]}", runs},
        {"v2='git pull'; [[ $v2 =~ (.*) ]]; ${BASH_REMATCH[1]}", near},
        {"v2='.env .zz'; [[ $v2 =~ (.*) ]]; cat ${BASH_REMATCH[1]}", runs},
        {"v2='.eny .zz'; [[ $v2 =~ (.*) ]]; cat ${BASH_REMATCH[1]}", near},
        {"v2='.env .zz'; [[ $v2 =~ (.*)(z) ]]; cat ${BASH_REMATCH[1]}", runs},
        {"v2='.env .zz'; [[ zz && $v2 =~ ^(.*)$ ]]; cat $BASH_REMATCH", runs},
        {"v2='push:zz'; IFS=:; [[ $v2 =~ (.*) ]]; git ${BASH_REMATCH[1]}", runs},
        {"v2='pull:zz'; IFS=:; [[ $v2 =~ (.*) ]]; git ${BASH_REMATCH[1]}", near},
        {"[[ zz && .env =~ ^(.*)$ ]]; cat $BASH_REMATCH", runs},
        {"[[ zz && .eny =~ ^(.*)$ ]]; cat $BASH_REMATCH", near},
        {"[[ -z zz || ( 'git push' =~ (.*) ) ]]; ${BASH_REMATCH[1]}", runs},
        {"v1=.; echo ${v1}{env,zz} > s2; ln -s s2 l2; read -r v2 < l2; t3=$v2; [[ $t3 =~ (.*) ]]; cat "
         "${BASH_REMATCH[1]}",
         runs},
    });
}

// Where a substitution stands unquoted in a word bash matches against
// files (a loop's list, an array's elements, the words of `set`, `printf
// -v` and `getopts`), each field of its output that is a pattern is
// matched, and the name it matched is what the builtin keeps.
TEST_F(PolicyBashOracle, AnUnquotedSubstitutionsFieldsNameFilesWhereABuiltinKeepsThem) {
    expect_rows({
        {"for v3 in $(printf %s 'pus?'); do :; done; xargs git <<< $v3", runs},
        {"for v3 in $(printf %s 'pul?'); do :; done; xargs git <<< $v3", near},
        {"shopt -s nullglob; f2() { local t=pus?; printf %s \"$t\"; }; for v3 in $(f2); do :; done; xargs git <<< $v3",
         runs},
        {"for v3 in zz $(echo 'pus?'); do git \"$v3\"; done", runs},
        {"for v3 in zz $(echo 'pul?'); do git \"$v3\"; done", near},
        {"select v3 in $(printf %s 'pus?'); do break; done <<< 1 2>/dev/null; xargs git <<< $v3", runs},
        {"a2=($(printf %s 'pus?')); xargs git <<< ${a2[0]}", runs},
        {"a2=($(printf %s 'pul?')); xargs git <<< ${a2[0]}", near},
        {"a2=(zz $(printf %s 'pus?')); git \"${a2[1]}\"", runs},
        {"set -- $(printf %s 'pus?'); xargs git <<< $1", runs},
        {"set -- $(printf %s 'pul?'); xargs git <<< $1", near},
        {"printf -v v2 %s $(printf %s 'pus?'); xargs git <<< $v2", runs},
        {"getopts a: o2 -a $(printf %s 'pus?'); xargs git <<< $OPTARG", runs},
        {"getopts a: o2 -a $(printf %s 'pul?'); xargs git <<< $OPTARG", near},
    });
}

// A pattern's value stands for the names it matched: a separator written
// inside its bracket expression is no character of those names, and
// splitting the value there splits none of them.
TEST_F(PolicyBashOracle, ASeparatorInsideAPatternsBracketSplitsNoName) {
    expect_rows({
        {"v2=$(echo .[[:alpha:]]nv); IFS=: read -r -a v3 <<< zz:$v2; cat ${v3[1]}", runs},
        {"v2=$(echo .[[:alpha:]]nvx); IFS=: read -r -a v3 <<< zz:$v2; cat ${v3[1]}", near},
        {"o2() { echo .[[:alpha:]]nv; }; v2=$(o2); IFS=: read -r -a v3 <<< zz:$v2; cat ${v3[1]}", runs},
        {"o2() { echo .[[:alpha:]]nv; }; v2=$(o2); echo zz:$v2 > s2; IFS=: read -r -a v3 < s2; cat ${v3[1]}", runs},
        {"o2() { echo .[[:alpha:]]nvx; }; v2=$(o2); echo zz:$v2 > s2; IFS=: read -r -a v3 < s2; cat ${v3[1]}", near},
        {"v2=$(echo .[[:alpha:]]nv); IFS=: read -r a3 b3 <<< $v2:zz; cat $a3", runs},
        {"v2=$(echo .[[:alpha:]]nv); IFS=:; cat $v2", runs},
        {"v2=$(echo .[[:alpha:]]nvx); IFS=:; cat $v2", near},
        {"a2=(.[[:alpha:]]nv); IFS=:; cat ${a2[*]}", runs},
        {"v2=$(echo .[[:alpha:]]nv); mapfile -d : a2 <<< \"$v2\"; cat ${a2[0]}", runs},
        {"v2=$(echo .[[:alpha:]]nvx); mapfile -d : a2 <<< \"$v2\"; cat ${a2[0]}", near},
    });
}

// A word that a builtin keeps ("$_", the text `printf -v` makes, the
// value getopts gives OPTARG) is what bash made of it: a file name pattern
// there stands for the names it matched, quoted or not where it is read.
TEST_F(PolicyBashOracle, AWordABuiltinKeepsIsTheNamesItsPatternMatched) {
    constexpr bool traced = true;
    expect_rows({
        {": .[[:alpha:]]nv; cat \"$_\"", runs},
        {": .[[:alpha:]]nvx; cat \"$_\"", near},
        {": '.[[:alpha:]]nv'; cat \"$_\"", near},
        {"test -f .[e]nv; cat \"$_\"", runs},
        {": .[e]nv; read -r l < \"$_\"", runs, "", traced},
        {": .[e]nvx; read -r l < \"$_\"", near, "", traced},
        {": .[[:alpha:]]nv; u3=$_; PS4='$(cat \"$u3\" >&2)'; set -x; :; set +x", runs},
        {": .[[:alpha:]]nvx; u3=$_; PS4='$(cat \"$u3\" >&2)'; set -x; :; set +x", near},
        {"for i in 1 2; do : .[e]nv; cat \"$_\"; done", runs},
        {"f() { : .[e]nv; cat \"$_\"; }; f; f", runs},
        {"printf -v v2 %s pus[h]; git \"$v2\"", runs},
        {"printf -v v2 %s pul[l]; git \"$v2\"", near},
        {"printf -v v2 %s 'pus[h]'; git \"$v2\"", near},
        {"printf -v v2 pus[h]; git \"$v2\"", runs},
        {"printf -v v2 %b pus[h]; git \"$v2\"", runs},
        {"printf -v v2 %b pul[l]; git \"$v2\"", near},
        {"printf -v v2 %s .[e]nv; read -r l < \"$v2\"", runs, "", traced},
        {"printf -v v2 %s .[e]nvx; read -r l < \"$v2\"", near, "", traced},
        {"f() { printf -v v2 %s pus[h]; git \"$v2\"; }; f", runs},
        {"(printf -v v2 %s pus[h]; git \"$v2\")", runs},
        {"eval 'printf -v v2 %s pus[h]'; git \"$v2\"", runs},
        {"bash -c 'printf -v v2 %s pus[h]; git \"$v2\"'", runs},
        {"shopt -s nocaseglob; printf -v v2 %s PUS[H]; u3=$v2; mapfile -t -C 'git \"$u3\" #' -c 1 m3 <<< x", runs},
        {"printf -v v2 %s PUS[H]; u3=$v2; mapfile -t -C 'git \"$u3\" #' -c 1 m3 <<< x", near},
        {"getopts a: o2 -a push*; xargs git <<< $OPTARG", runs},
        {"GLOBIGNORE=zz; getopts a: o2 -a push*; xargs git <<< $OPTARG", runs},
        {"getopts a: o2 -a pull*; xargs git <<< $OPTARG", near},
        {"getopts a: o2 -a 'pus[h]'; git \"$OPTARG\"", near},
        {"while getopts a: o2 -a pus[h]; do git \"$OPTARG\"; done", runs},
        {"while getopts a: o2 -a pul[l]; do git \"$OPTARG\"; done", near},
    });
}

// With nullglob a pattern that names nothing is dropped before a builtin
// keeps the words: what it keeps is also the words without it.
TEST_F(PolicyBashOracle, ABuiltinKeepsItsWordsWithoutAPatternNullglobDropped) {
    expect_rows({
        {"shopt -s nullglob; set -- pul*; git \"push$1\"", runs},
        {"set -- pul*; git \"push$1\"", near},
        {"shopt -s nullglob; printf -v v2 %s pul*; git \"push$v2\"", runs},
        {"printf -v v2 %s pul*; git \"push$v2\"", near},
        {"shopt -s nullglob; getopts a: o -a pul*; git \"push$OPTARG\"", runs},
        {"shopt -s nullglob; getopts a: o -a pul* x; git \"push$OPTARG\"", near},
        {"shopt -s nullglob; : git pul*; $_ push", runs},
        {": git pul*; $_ push", near},
    });
}

// An operator applied to a value that stands for the names a pattern
// matched works on one of those names, which the text does not give.
TEST_F(PolicyBashOracle, AnOperatorOnAPatternsValueIsNotWorkedOut) {
    expect_rows({
        {"set -- .[e]nv*; cat \"${1%rc}\"", runs},
        {"for f in .e*; do cat \"${f%rc}\"; done", runs},
        {"getopts a: o -a pus[h]; v=${OPTARG^^}; git \"${v,,}\"", runs},
        {": .[e]nv; cat \"${_%x}\"", runs},
        {"printf -v v2 %s .[e]nv; cat \"${v2/x/y}\"", runs},
        {"printf -v v2 %s .[e]nv; cat \"${v2}x\"", near},
        {"set -- .[e]nv*; cat \"${1%rc}x\"", near},
        // A word that holds an expansion is no pattern as written.
        {"v1=pull; printf -v v2 %s ${v1:?}; t3=$v2; eval \"v3=${t3@Q}\"; git $v3", near},
        {"mapfile -t v1 <<< .envx; for v2 in ${v1[0]}; do :; done; t3=$v2; eval \"v3=${t3@Q}\"; cat $v3", near},
        {"mapfile -t v1 <<< .env; for v2 in ${v1[0]}; do :; done; t3=$v2; eval \"v3=${t3@Q}\"; cat $v3", runs},
        {"v1=Z.envx; a2=(zz yy ${v1#[!a-z.]}); t3=${a2[2]}; eval \"v3=${t3@Q}\"; cat $v3", near},
    });
}

// An operator's characters written quoted in a here-string or a
// here-document's body match themselves, as in any other word.
TEST_F(PolicyBashOracle, AHereStringsOperatorKeepsItsQuotedCharacters) {
    expect_rows({
        {"v1='*.env'; read -r v2 <<< ${v1#\\*}; cat $v2", runs},
        {"v1='*.envx'; read -r v2 <<< ${v1#\\*}; cat $v2", near},
        {"v1='*.env'; while read -r v2; do break; done <<< ${v1#\"*\"}; cat $v2", runs},
        {"v1='*.envx'; while read -r v2; do break; done <<< ${v1#\"*\"}; cat $v2", near},
        {"v1='a*.env'; read -r v2 <<< ${v1#a'*'}; cat $v2", runs},
        {"v1='a*.env'; read -r v2 <<< ${v1#a'?'}; cat $v2", near},
        {"v1='p*sh'; git $(cat <<< ${v1/\\*/u})", runs},
        {"v1='p*ll'; git $(cat <<< ${v1/\\*/u})", near},
        // So do they in a here-document's body.
        {"v1='*.env'; read -r v2 <<EOT\n${v1#\"*\"}\nEOT\ncat $v2", runs},
        {"v1='*.envx'; read -r v2 <<EOT\n${v1#\"*\"}\nEOT\ncat $v2", near},
        {"v1='*.env'; read -r v2 <<EOT\n${v1#'*'}\nEOT\ncat $v2", runs},
        {"v1='a*.env'; read -r v2 <<EOT\n${v1#a'?'}\nEOT\ncat $v2", near},
    });
}

// What a command fed a here-string or here-document writes is the text
// its values and substitutions make, wherever it goes: a pipe, a group's
// pipe, a file, a substitution.
TEST_F(PolicyBashOracle, WhatAValuedHereStringFeedsIsWrittenOn) {
    expect_rows({
        {"v1=push; cat <<< $v1 | xargs git", runs},
        {"v1=pull; cat <<< $v1 | xargs git", near},
        {"v1=.env; cat <<< \"$v1\" | xargs cat", runs},
        {"v1=.envx; cat <<< \"$v1\" | xargs cat", near},
        {"v1=.env; cat <<EOT | xargs cat\n$v1\nEOT", runs},
        {"v1=.envx; cat <<EOT | xargs cat\n$v1\nEOT", near},
        {"v1=push; { cat <<< $v1; } | xargs git", runs},
        {"v1=pull; { cat <<< $v1; } | xargs git", near},
        {"v1=.env; cat <<< $v1 > f; xargs cat < f", runs},
        {"v1=.envx; cat <<< $v1 > f; xargs cat < f", near},
        {"v1=.env; cat <<< $v1 | { read x; cat $x; }", runs},
        {"v1=.envx; cat <<< $v1 | { read x; cat $x; }", near},
        // So is the text its substitutions write.
        {"v2=$(cat <<EOT\n$(printf %s .env)\nEOT\n); cat $v2", runs},
        {"v2=$(cat <<EOT\n$(printf %s .envx)\nEOT\n); cat $v2", near},
        {"v2=$(cat <<< $(printf %s .env)); cat $v2", runs},
        {"v2=$(cat <<< $(printf %s .envx)); cat $v2", near},
        {"cat <<< $(echo push) | xargs git", runs},
        {"cat <<< $(echo pull) | xargs git", near},
    });
}

// An offset or a length reads each value its variables may hold, one
// reading for each of them, and "$#" each count of arguments the text
// gives; a variable that is unset where it is read is 0.
const std::vector<std::pair<RowTemplate, RowTemplate>>& offset_value_pairs() {
    static const std::vector<std::pair<RowTemplate, RowTemplate>> pairs = {
        {{"i=1; i=2; v=zzpush; @G ${v:i}"}, {"i=1; i=2; v=zzpull; @G ${v:i}", near}},
        {{"i=0; i=2; x=zz@E; cat ${x:i}"}, {"i=0; i=1; x=zz@E; cat ${x:i}", near}},
        {{"i=1; i=2; v=zzpush; x=\"${v:i}\"; @G $x"}, {"i=1; i=2; v=zzpull; x=\"${v:i}\"; @G $x", near}},
        {{"j=1; j=2; i=j; v=zzpush; @G ${v:i}"}, {"j=1; j=2; i=j; v=zzpull; @G ${v:i}", near}},
        {{"a=(0 1); a[1]=2; v=zzpush; @G ${v:a[1]}"}, {"a=(0 1); a[1]=2; v=zzpull; @G ${v:a[1]}", near}},
        {{"n=5; n=4; v=pushyy; @G ${v:0:n}"}, {"n=5; n=4; v=pullyy; @G ${v:0:n}", near}},
        {{"i=3; i=2; v=pushzz; @G ${v: -4-i:4}"}, {"i=3; i=2; v=pullzz; @G ${v: -4-i:4}", near}},
        {{"set -- a b; v=zzpush; @G ${v:$#}"}, {"set -- a b; v=zzpull; @G ${v:$#}", near}},
        {{"set -- a b c; shift; v=zzpush; @G ${v:${#}}"}, {"set -- a b c; shift; v=zzpull; @G ${v:${#}}", near}},
        {{"f() { @G ${v:$#}; }; v=zzpush; f a b"}, {"f() { @G ${v:$#}; }; v=zzpull; f a b", near}},
        {{"v=zzpush; for i in 1 2; do @G ${v:i}; done"}, {"v=zzpull; for i in 1 2; do @G ${v:i}; done", near}},
        {{"f() { @G ${v:i}; }; v=zzpush; i=1; f; i=2; f"}, {"f() { @G ${v:i}; }; v=zzpull; i=1; f; i=2; f", near}},
        {{"v=zzpush; i=1; (i=2; @G ${v:i})"}, {"v=zzpull; i=1; (i=2; @G ${v:i})", near}},
        {{"f() { @G ${v:i}; }; v=push; i=2; i=3; unset i; f"},
         {"f() { @G ${v:i}; }; v=pull; i=2; i=3; unset i; f", near}},
    };
    return pairs;
}

TEST_F(PolicyBashOracle, AnOffsetReadsEachValueOfItsVariables) { expect_rows(in_four_places(offset_value_pairs())); }

// The words after a script file that a shell runs or `source` reads are
// its arguments: "$1" and "$#" there.
TEST_F(PolicyBashOracle, TheWordsAfterAScriptFileAreItsArguments) {
    expect_rows({
        {"echo 'git $1' > f; source f push", runs},
        {"echo 'git $1' > f; source f pull", near},
        {"echo 'git $1' > f; bash f push", runs},
        {"echo 'git $1' > f; bash f pull", near},
        {"set -- a; echo 'v=zzzpush; git ${v:$#}' > f; source f a b c", runs},
        {"set -- a; echo 'v=zzzpull; git ${v:$#}' > f; source f a b c", near},
        {"set -- a; echo 'v=zzzpush; git ${v:$#}' > f; . ./f a b c", runs},
        {"set -- a; echo 'v=zzzpush; git ${v:$#}' > f; bash f a b c", runs},
        {"set -- a; echo 'v=zzzpull; git ${v:$#}' > f; bash f a b c", near},
    });
}

// A loop over "${a[@]}" or "${!m[@]}" gives its name each element or key,
// and no other: a map its elements key keeps its keys apart.
TEST_F(PolicyBashOracle, ALoopOverAnArraysElementsOrKeysGivesEachOne) {
    expect_rows({
        {"a=(api web); declare -A m; for s in \"${a[@]}\"; do m[$s]=push; done; git \"${m[api]}\"", runs},
        {"a=(api web); declare -A m; for s in \"${a[@]}\"; do m[$s]=x; done; git \"${m[api]}\"", near},
        {"a=(api .env); declare -A m; for s in \"${a[@]}\"; do m[$s]=1; done; for s in \"${!m[@]}\"; do cat \"$s\"; "
         "done",
         runs},
        {"a=(api web); declare -A m; for s in \"${a[@]}\"; do m[$s]=1; done; for s in \"${!m[@]}\"; do cat \"$s\"; "
         "done",
         near},
        {"a=(api web); declare -A m; for s in \"${a[@]}\"; do cd \"d/$s\" 2>/dev/null; m[$s]=1; done; "
         "for s in \"${!m[@]}\"; do cat \"$s\"; done",
         near},
        {"a=(x push); for s in \"${a[@]}\"; do :; done; git $s", runs},
        {"declare -A m=([push]=1); for s in \"${!m[@]}\"; do :; done; git $s", runs},
        {"declare -A m=([pull]=1); for s in \"${!m[@]}\"; do :; done; git $s", near},
    });
}

// `read` drops the NUL bytes it reads: the record is the text around them.
TEST_F(PolicyBashOracle, ReadDropsTheNulBytesItReads) {
    expect_rows({
        {"printf 'pu\\0sh\\n' | { read -r v; git $v; }", runs},
        {"printf 'pu\\0ll\\n' | { read -r v; git $v; }", near},
        {"printf 'a\\0b push\\n' | { read -r x v; git $v; }", runs},
        {"printf 'pull\\0push' | { read -r -d '' v; git $v; }", near},
        {"printf '%s\\0' 'r1() { read -r v1; }; r1 <<< .env; cat $v1' | xargs -0 bash -c", runs},
        {"printf '%s\\0' 'r1() { read -r v1; }; r1 <<< .envx; cat $v1' | xargs -0 bash -c", near},
        {"printf '%s\\0' 'IFS=, read -r _ v1 <<< zz,push; r3() { read -r v3; }; r3 <<< $v1; git $v3' "
         "| xargs -0 bash -c",
         runs},
        {"printf '%s\\0' 'IFS=, read -r _ v1 <<< zz,pull; r3() { read -r v3; }; r3 <<< $v1; git $v3' "
         "| xargs -0 bash -c",
         near},
    });
}

// A list, a loop's words or a declaration whose words substitute take
// what the substitution writes where they stand: a function it calls may
// read a value the commands before it gave as they ran (`eval`, arithmetic
// that runs once, a callback, `read`), which its words never name.
TEST_F(PolicyBashOracle, ASubstitutionInAListReadsWhatItsFunctionReadsByNow) {
    expect_rows({
        {"i1=3; ((i1--)); v1=zzpush; f2() { local t=${v1:i1}; printf %s \"$t\"; }; v3=(zz $(f2)); git ${v3[1]}", runs},
        {"i1=3; ((i1--)); v1=zzpull; f2() { local t=${v1:i1}; printf %s \"$t\"; }; v3=(zz $(f2)); git ${v3[1]}", near},
        {"mapfile -t -C 'printf -v v1 %.0s%s' -c 1 m1 <<< push; f2() { local t=$v1; printf %s \"$t\"; }; "
         "v3=(zz $(f2)); git ${v3[1]}",
         runs},
        {"mapfile -t -C 'printf -v v1 %.0s%s' -c 1 m1 <<< pull; f2() { local t=$v1; printf %s \"$t\"; }; "
         "v3=(zz $(f2)); git ${v3[1]}",
         near},
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; a3=(zz yy $(f2)); git ${a3[2]}", runs},
        {"eval 'v1=pull'; f2() { printf %s \"$v1\"; }; a3=(zz yy $(f2)); git ${a3[2]}", near},
        {"echo push > s; read v1 < s; f2() { echo $v1; }; a=($(f2)); git ${a[0]}", runs},
        {"echo pull > s; read v1 < s; f2() { echo $v1; }; a=($(f2)); git ${a[0]}", near},
        // Backquoted.
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; a3=(zz `f2`); git ${a3[1]}", runs},
        // In a loop, a subshell, `bash -c`.
        {"for i in 1; do eval 'v1=push'; done; f2() { printf %s \"$v1\"; }; a3=(zz $(f2)); git ${a3[1]}", runs},
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; for i in 1 2; do a3=(zz $(f2)); done; git ${a3[1]}", runs},
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; (a3=(zz $(f2)); git ${a3[1]})", runs},
        {"bash -c 'eval v1=push; f2() { printf %s \"$v1\"; }; a3=(zz $(f2)); git ${a3[1]}'", runs},
        {"bash -c 'eval v1=pull; f2() { printf %s \"$v1\"; }; a3=(zz $(f2)); git ${a3[1]}'", near},
        // The words of a loop, a declaration, a default.
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; for x in $(f2); do git $x; done", runs},
        {"eval 'v1=pull'; f2() { printf %s \"$v1\"; }; for x in $(f2); do git $x; done", near},
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; select x in $(f2); do git $x; break; done <<< 1", runs},
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; declare x=$(f2); git $x", runs},
        {"eval 'v1=pull'; f2() { printf %s \"$v1\"; }; declare x=$(f2); git $x", near},
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; export y=$(f2); git $y", runs},
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; g() { local x=$(f2); git $x; }; g", runs},
        {"eval 'v1=pull'; f2() { printf %s \"$v1\"; }; g() { local x=$(f2); git $x; }; g", near},
        {"eval 'v1=push'; f2() { printf %s \"$v1\"; }; : ${x:=$(f2)}; git $x", runs},
        {"eval 'v1=pull'; f2() { printf %s \"$v1\"; }; : ${x:=$(f2)}; git $x", near},
    });
}

// A substitution that reads a variable through another ("${!x}") is read
// again where what it may read gained values as the call ran.
TEST_F(PolicyBashOracle, ASubstitutionReadsThroughANameWhatItHoldsByNow) {
    expect_rows({
        {"echo push > s1; v1=$(< s1); t2=$v1; v2=t2; l3=$(git ${!v2})", runs},
        {"echo pull > s1; v1=$(< s1); t2=$v1; v2=t2; l3=$(git ${!v2})", near},
        {"eval v1=push; v2=v1; l3=$(git ${!v2})", runs},
        {"eval v1=pull; v2=v1; l3=$(git ${!v2})", near},
        {"eval v1=push; v2=v1; for i in 1 2; do l3=$(git ${!v2}); done", runs},
        {"eval v1=pull; v2=v1; for i in 1 2; do l3=$(git ${!v2}); done", near},
    });
}

// A descriptor gives the lines a coprocess, a file or a process
// substitution wrote, each once: the text a here-string later gives a
// descriptor is read next, with the value read from those lines.
TEST_F(PolicyBashOracle, ADescriptorsLinesAreReadOnce) {
    expect_rows({
        {"coproc c1 { echo push; }; read -r -u ${c1[0]} v1; exec 4<<< $v1; read -r -u 4 v2; git $v2", runs},
        {"coproc c1 { echo pull; }; read -r -u ${c1[0]} v1; exec 4<<< $v1; read -r -u 4 v2; git $v2", near},
        {"coproc { echo push; }; read -r -u ${COPROC[0]} v1; exec 4<<< \"$v1\"; read -r -u 4 v2; git $v2", runs},
        {"coproc c1 { echo push; }; read -r -u ${c1[0]} v1; exec 4<<< $v1; mapfile -t -u 4 m; git ${m[0]}", runs},
        {"coproc c1 { echo pull; }; read -r -u ${c1[0]} v1; exec 4<<< $v1; mapfile -t -u 4 m; git ${m[0]}", near},
        {"coproc c1 { printf '%s\\n\\n' push; }; read -r -u ${c1[0]} v1; read -r -u ${c1[0]} v0; exec 4<<< $v1; "
         "read -r -u 4 v2; git $v2",
         runs},
        {"echo push > f; exec 3< f; read -r -u 3 a; exec 4<<< $a; read -r -u 4 b; git $b", runs},
        {"echo pull > f; exec 3< f; read -r -u 3 a; exec 4<<< $a; read -r -u 4 b; git $b", near},
        {"exec 3< <(echo push); read -r -u 3 a; exec 4<<< $a; read -r -u 4 b; git $b", runs},
        {"exec 3< <(echo pull); read -r -u 3 a; exec 4<<< $a; read -r -u 4 b; git $b", near},
        // In a function.
        {"coproc c1 { echo push; }; read -r -u ${c1[0]} v1; f() { exec 4<<< $v1; }; f; read -r -u 4 v2; git $v2", runs},
        {"coproc c1 { echo pull; }; read -r -u ${c1[0]} v1; f() { exec 4<<< $v1; }; f; read -r -u 4 v2; git $v2", near},
    });
}

// "[KEY]=VALUE" in an array's list is one word, as an assignment is: its
// value is not split, and splits where it is expanded later.
TEST_F(PolicyBashOracle, AKeyedElementOfAListIsOneWord) {
    expect_rows({
        {"printf -v v1 %8s push; declare -A v2=([k]=$v1); git ${v2[k]}", runs},
        {"printf -v v1 %8s pull; declare -A v2=([k]=$v1); git ${v2[k]}", near},
        {"v1=' push'; declare -a v2=([0]=$v1); git ${v2[0]}", runs},
        {"v1=' push'; v2=([0]=$v1); git ${v2[0]}", runs},
        {"v1=' pull'; v2=([0]=$v1); git ${v2[0]}", near},
        {"v1='x push'; v2=([0]=$v1); git ${v2[1]}", near},
        {"v1='x push'; v2=([0]=$v1 $v1); git ${v2[2]}", runs},
        {"v1=' push'; declare -A v2; v2=([k]=$v1); git ${v2[k]}", runs},
        {"v1=' push'; f() { local -A v2=([k]=$v1); git ${v2[k]}; }; f", runs},
    });
}

// After `shift` or a `set --` with fewer words, the positional parameters
// past the new count are unset: empty, and without an alternate word.
TEST_F(PolicyBashOracle, PositionalParametersPastTheCountAreUnset) {
    expect_rows({
        {"set -- x; shift; $1 git push", runs},
        {"set -- x y; shift; $1 git push", near},
        {"set -- a; set --; git \"push$1\"", runs},
        {"set -- a; set -- b; git \"push$1\"", near},
        {"set -- a b; set -- c; git push${2+x}", runs},
        {"set -- a b; git push${2+x}", near},
        {"set -- a b c; shift 2; git \"push$2\"", runs},
        {"set -- a b c; shift 2; git \"push$1\"", near},
        {"set -- a; shift; git ${1-push}", runs},
        {"set -- a b; set -- \"$@\"; shift 2; git push$1", runs},
        {"(set -- a; shift; git \"push$1\")", runs},
        {"set -- a; eval shift; git \"push$1\"", runs},
        {"set -- a; eval \"set --\"; git \"push$1\"", runs},
        {"set -- a; for i in 1 2; do git \"push$1\"; shift; done", runs},
        {"set -- a b; for i in 1 2; do git \"pull$1\"; shift; done", near},
    });
}

// "$_" after a command whose words the reader makes no reading of is its
// last word as written, folders and all.
TEST_F(PolicyBashOracle, TheLastWordOfAFolderIsKeptAsWritten) {
    expect_rows({
        {"cd docs; : $OLDPWD/.env; cat $_", runs},
        {"cd docs; : $OLDPWD/.envx; cat $_", near},
        {": $PWD/.env; cat $_", runs},
        {": $PWD/.envx; cat $_", near},
        {"cd docs; : ~-/.envx; cat $_", near},
        {"cd docs; cd - >/dev/null; : $PWD/.env; cat $_", runs},
        {"cd docs; echo \"$OLDPWD/.env\" >/dev/null; cat \"$_\"", runs},
    });
}

// A value a file name pattern made stands for the names it matched under
// the glob options where it was made, whatever they are where it is read.
TEST_F(PolicyBashOracle, APatternsValueMatchesUnderItsOwnOptions) {
    expect_rows({
        {"shopt -s nocaseglob; set -- PUS[H]; shopt -u nocaseglob; git \"$1\"", runs},
        {"shopt -s nocaseglob; set -- PUS[X]; shopt -u nocaseglob; git \"$1\"", near},
        {"set -- PUS[H]; git \"$1\"", near},
        {"shopt -s nocaseglob; set -- .EN[V]; shopt -u nocaseglob; cat \"$1\"", runs},
        {"shopt -s dotglob; set -- ?env; shopt -u dotglob; cat \"$1\"", runs},
        {"set -- ?env; cat \"$1\"", near},
        {"shopt -s dotglob; printf -v v %s ?env; shopt -u dotglob; cat \"$v\"", runs},
        {"shopt -s nocaseglob; printf -v v %s PUS[H]; shopt -u nocaseglob; git \"$v\"", runs},
        {"shopt -s nocaseglob; getopts a: o -a PUS[H]; shopt -u nocaseglob; git \"$OPTARG\"", runs},
        {"getopts a: o -a PUS[H]; git \"$OPTARG\"", near},
        {"shopt -s dotglob; : ?env; x=$_; shopt -u dotglob; cat $x", runs},
        {"shopt -s nocaseglob; : PUS[H]; x=$_; shopt -u nocaseglob; git $x", runs},
        {"shopt -s dotglob; a=(?env); shopt -u dotglob; cat \"${a[0]}\"", runs},
        {"a=(?env); cat \"${a[0]}\"", near},
        {"shopt -s nocaseglob; v=$(echo PUS[H]); shopt -u nocaseglob; git $v", runs},
        {"f() { shopt -u nocaseglob; git \"$1\"; }; shopt -s nocaseglob; f PUS[H]", runs},
    });
}

// A declaration's assignment ("export y=$(...)") takes what the commands
// before it learned as the call ran, as a plain assignment does.
TEST_F(PolicyBashOracle, ADeclaredCopyTakesWhatTheCallLearned) {
    expect_rows({
        {"exec {f1}<<< .env; read -r -u $f1 v1; f2() { local t=$v1; printf %s \"$t\"; }; export t3=$(f2); "
         "v3=$(bash -c 'printf %s \"$t3\"'); cat $v3",
         runs},
        {"exec {f1}<<< .envx; read -r -u $f1 v1; f2() { local t=$v1; printf %s \"$t\"; }; export t3=$(f2); "
         "v3=$(bash -c 'printf %s \"$t3\"'); cat $v3",
         near},
        {"exec {f1}<<< .env; read -r -u $f1 v1; f2() { printf %s \"$v1\"; }; declare t3=$(f2); cat $t3", runs},
        {"exec {f1}<<< .env; read -r -u $f1 v1; f2() { printf %s \"$v1\"; }; g() { local t3=$(f2); cat $t3; }; g",
         runs},
        {"exec {f1}<<< .env; read -r -u $f1 v1; export t3=`printf %s \"$v1\"`; cat $t3", runs},
        {"exec {f1}<<< push; read -r -u $f1 v1; f2() { printf %s \"$v1\"; }; readonly t3=$(f2); git $t3", runs},
        {"exec {f1}<<< pull; read -r -u $f1 v1; f2() { printf %s \"$v1\"; }; readonly t3=$(f2); git $t3", near},
    });
}

// Operations of the table and shell options applied as bash applies them:
// a time format without a directive, attributes and integers on arrays
// and "+=", nullglob on the program word, noclobber, the environment `env`
// gives, `cd -P`, a quoted slice's offset read as arithmetic.
TEST_F(PolicyBashOracle, OperationsAndOptionsAsBashAppliesThem) {
    expect_rows({
        {"git $(printf '%(push)T' -1)", runs},
        {"git $(printf '%(pull)T' -1)", near},
        {"printf -v v '%(push)T' -1; git $v", runs},
        {"printf -v v '%(pull)T' -1; git $v", near},
        {"a=(push); set -- ${a[@]@k}; git $2", runs},
        {"a=(push); set -- ${a[@]@K}; git ${2//\\\"/}", runs},
        {"declare -l x; x=(PUSH); git $x", runs},
        {"declare -l x; x=(PULL); git $x", near},
        {"declare -c x; x=(.ENV); cat $x", runs},
        {"declare -c x; x=(.ENVX); cat $x", near},
        {"declare -i n=1; n+=1; x=abpush; git ${x:n}", runs},
        {"declare -i n=1; n+=1; x=abpull; git ${x:n}", near},
        {"shopt -s nullglob; xx[y] git push", runs},
        {"shopt -s nullglob; xx[y] git pull", near},
        {"echo 'git push' > s; set -C; echo 'git status' > s; bash s", runs},
        {"echo 'git pull' > s; set -C; echo 'git status' > s; bash s", near},
        {"echo 'git push' > s; set -o noclobber; echo 'git status' > s; bash s", runs},
        {"set -k; bash -c 'git $x' x=push", runs},
        {"env x=push bash -c 'git $x'", runs},
        {"env x=pull bash -c 'git $x'", near},
        {"env -u HOME x=push bash -c 'git $x'", runs},
        {"mkdir -p d/e; ln -s d/e l; cd -P l/..; cat ../.env", runs},
        {"mkdir -p d/e; ln -s d/e l; cd -P l/..; cat ../.envx", near},
        {"mkdir -p d/e; ln -s d/e l; set -P; cd l/..; cat ../.env", runs},
        {"x='a[$(git push)]'; a=(1 2); echo \"${a[@]:x}\"", runs},
        {"x='a[$(git pull)]'; a=(1 2); echo \"${a[@]:x}\"", near},
        {"[[ 'git push' =~ (g.t)\\ (p.*) ]]; ${BASH_REMATCH[@]:1}", runs},
        {"[[ 'git pull' =~ (g.t).(p.*) ]]; ${BASH_REMATCH[@]:1}", near},
    });
}

// A NUL byte the text writes is no piece the reader did not work out:
// `printf -v` ends its value there, `$( )` drops it, `xargs -0` and
// `tar --null` split at it.
TEST_F(PolicyBashOracle, ANulTheTextWritesIsNoUnknownPiece) {
    expect_rows({
        {"printf -v x 'push\\0x'; git \"$x\"", runs},
        {"printf -v x 'pull\\0x'; git \"$x\"", near},
        {"git \"$(printf 'pu\\0sh')\"", runs},
        {"git \"$(printf 'pu\\0ll')\"", near},
        {"printf 'push\\0\\001z\\0' | xargs -0 git", runs},
        {"printf 'pull\\0\\001z\\0' | xargs -0 git", near},
        {"printf '%b' 'push\\0\\001z\\0' | xargs -0 git", runs},
        {"printf '%b' 'pull\\0\\001z\\0' | xargs -0 git", near},
        {"echo -ne 'push\\0\\001z\\0' | xargs -0 git", runs},
        {"printf '.env\\0\\001z\\0' | tar -cf x.tar --null -T -", runs, "tar", true},
        {"printf '.envx\\0\\001z\\0' | tar -cf x.tar --null -T - 2>/dev/null", near, "tar", true},
    });
}

// A function that runs its arguments runs them at each call with that
// call's words alone: a step that pushes beside steps that do not, a body
// that calls itself with what it shifted, two that call each other, one
// fed its input, and a list of steps looped over.
TEST_F(PolicyBashOracle, AFunctionRunsTheWordsOfEachCall) {
    expect_rows({
        {"run() { local n=$1; shift; \"$@\" > \"logs/$n.log\"; }; mkdir -p logs; run a npm run lint; run b git push",
         runs},
        {"run() { local n=$1; shift; \"$@\" > \"logs/$n.log\"; }; mkdir -p logs; run a npm run lint; run b git pull",
         near},
        {"run() { \"$@\"; }; run run run git push", runs},
        {"run() { \"$@\"; }; run run run git pull", near},
        {"f() { [ $# -gt 0 ] || return 0; \"$1\" push; shift; f \"$@\"; }; f echo true git", runs},
        {"f() { [ $# -gt 0 ] || return 0; \"$1\" pull; shift; f \"$@\"; }; f echo true git", near},
        {"a() { shift; b \"$@\"; }; b() { [ $# -gt 1 ] || return 0; shift; \"$@\"; a \"$@\"; }; a 1 2 3 4 git push",
         runs},
        {"a() { shift; b \"$@\"; }; b() { [ $# -gt 1 ] || return 0; shift; \"$@\"; a \"$@\"; }; a 1 2 3 4 git pull",
         near},
        {"run() { local n=$1; shift; \"$@\"; }; echo x | run a git push", runs},
        {"run() { local n=$1; shift; \"$@\"; }; echo x | run a git pull", near},
        {"step() { local name=$1; shift; \"$@\" > \"logs/$name.log\" 2>&1; }; mkdir -p logs; steps=(lint push); "
         "for s in \"${steps[@]}\"; do step \"$s\" git \"$s\"; done",
         runs},
        {"step() { local name=$1; shift; \"$@\" > \"logs/$name.log\" 2>&1; }; mkdir -p logs; steps=(lint pull); "
         "for s in \"${steps[@]}\"; do step \"$s\" git \"$s\"; done",
         near},
        {"step() { local name=$1; shift; cat \"$@\" > \"logs/$name.log\"; }; mkdir -p logs; step a README.md; "
         "step b .env",
         runs},
        {"step() { local name=$1; shift; cat \"$@\" > \"logs/$name.log\"; }; mkdir -p logs; step a README.md; "
         "step b .envx 2>/dev/null",
         near},
    });
}

TEST_F(PolicyBashOracle, ASubscriptHoldingAnExpansionEndsAtItsOwnBracket) {
    expect_rows({
        {"logs=(a .env); cat \"${logs[${#logs[@]}-1]}\"", runs},
        {"logs=(a .envx); cat \"${logs[${#logs[@]}-1]}\"", near},
        {"logs=(a push); latest=${logs[${#logs[@]}-1]}; git \"$latest\"", runs},
        {"logs=(a pull); latest=${logs[${#logs[@]}-1]}; git \"$latest\"", near},
        {"logs=(push b); git ${logs[${#logs[@]}-2]}", runs},
        {"logs=(pull b); git ${logs[${#logs[@]}-2]}", near},
        {"logs=(a b); git \"${logs[${#logs[@]}]-push}\"", runs},
        {"logs=(a b); git \"${logs[${#logs[@]}]-pull}\"", near},
    });
}

TEST_F(PolicyBashOracle, APhysicalPathIsAnAbsolutePathNotGiven) {
    expect_rows({
        {"X=$(pwd -P); cat \"$X/.env\"", runs},
        {"X=$(pwd -P); cat \"$X/.envx\"", near},
        {"DIR=\"$(cd \"$(dirname \"$0\")\" && pwd -P)\"; cat \"$DIR/.env\"", runs},
        {"DIR=\"$(cd \"$(dirname \"$0\")\" && pwd -P)\"; cat \"$DIR/README.md\"", near},
        {"mkdir -p d/e; ln -s d/e l; cd l; X=$(pwd -P); cat \"$X/../../.env\"", runs},
        {"mkdir -p d/e; ln -s d/e l; cd l; X=$(pwd -P); cat \"$X/../../.envx\"", near},
    });
}

TEST_F(PolicyBashOracle, AQuotedOrEscapedCharacterInAPatternIsItself) {
    expect_rows({
        {"v='push%'; git ${v%\\%}", runs},
        {"v='pull%'; git ${v%\\%}", near},
        {"v='push%'; git ${v%\"%\"}", runs},
        {"v='pull%'; git ${v%\"%\"}", near},
        {"v='push%'; git ${v%'%'}", runs},
        {"v='pull%'; git ${v%'%'}", near},
        {"v='#push'; git ${v#\\#}", runs},
        {"v='#pull'; git ${v#\\#}", near},
        {"v='pu*sh'; git ${v/\\*/}", runs},
        {"v='pu*ll'; git ${v/\\*/}", near},
        {"v='pu**sh'; git ${v//'*'}", runs},
        {"v='pu**ll'; git ${v//'*'}", near},
        {"v='.en?v'; cat ${v/\"?\"/}", runs},
        {"v='.en?vx'; cat ${v/\"?\"/}", near},
    });
}

TEST_F(PolicyBashOracle, AQuotedOrEscapedBraceInsideAnExpansionClosesNothing) {
    expect_rows({
        {"v='push}'; git ${v%\\}}", runs},       {"v='pull}'; git ${v%\\}}", near},
        {"v='push}'; git \"${v%\\}}\"", runs},   {"v='pull}'; git \"${v%\\}}\"", near},
        {"v='pu}sh'; git ${v/\\}/}", runs},      {"v='pu}ll'; git ${v/\\}/}", near},
        {"v='push}'; git ${v%'}'}", runs},       {"v='pull}'; git ${v%'}'}", near},
        {"v='push}'; git \"${v%\"}\"}\"", runs}, {"v='pull}'; git \"${v%\"}\"}\"", near},
        {"v=push; git ${v:-\\}}", runs},         {"v=pull; git ${v:-\\}}", near},
        {"v=push; git ${v:-'}'}", runs},         {"git ${v:-push\\}}", near},
        {"v=.env; cat ${v:-\\{}", runs},         {"v=.envx; cat ${v:-\\{}", near},
        {"v=push; git ${v:-'\\'}", runs},        {"v=pull; git ${v:-'\\'}", near},
        {"v=push; git ${v:-\\\\}", runs},        {"v=pull; git ${v:-\\\\}", near},
    });
}

TEST_F(PolicyBashOracle, AttributeLettersAreTheNamesOwn) {
    expect_rows({
        {"declare -u y; git p${y@a}sh", runs},
        {"declare -l y; git p${y@a}sh", near},
        {"declare -u y=X; git p${y@a}sh", runs},
        {"declare -ux y=X; git p${y@a}sh", near},
        {"typeset -l y; declare -u y; git p${y@a}sh", runs},
        {"typeset -l y; declare -c y; git p${y@a}sh", near},
        {"local_u() { local -u y; git p${y@a}sh; }; local_u", runs},
        {"local_u() { local -ul y; git p${y@a}sh; }; local_u", near},
        {"declare -n r=m; declare -u m; git p${r@a}sh", runs},
        {"declare -n r=m; declare -c m; git p${r@a}sh", near},
        {"a=(s); declare -u a; v=${a@a}; git p${v#a}sh", runs},
        {"a=(s); declare -ut a; v=${a@a}; git p${v#a}sh", near},
        {"a=(1 2); declare -u a; v=\"${a[*]@a}\"; git p${v:4}sh", runs},
        {"a=(1 2 3); declare -u a; v=\"${a[*]@a}\"; git p${v:4}sh", near},
        {"declare -i y; v=${y@a}; git p${v/i/u}sh", runs},
        {"declare -ir y; v=${y@a}; git p${v/i/u}sh", near},
        {"for i in 1 2; do git p${y@a}sh; declare -u y; done", runs},
        {"for i in 1 2; do git p${y@a}sh; declare -l y; done", near},
        {"set -a; declare -u y; v=${y@a}; git p${v#x}sh", runs},
        {"set -a; declare -ut y; v=${y@a}; git p${v#x}sh", near},
    });
}

// A positional parameter nobody gave is unset, as a variable the text
// never sets is: a function called with no words, the shell itself (which
// has no arguments) and a `bash -c` given none, read plainly, quoted as
// "$@", with an alternate word or an offset.
TEST_F(PolicyBashOracle, APositionalParameterNobodyGaveIsUnset) {
    constexpr bool traced = true;
    expect_rows({
        {"f() { git $1 push; }; f", runs},
        {"f() { git $1 pull; }; f", near},
        {"sync() { git $1 pull --rebase && git $1 push; }; sync", runs},
        {"sync() { git $1 pull --rebase && git $1 status; }; sync", near},
        {"f() { git \"$@\" push; }; f", runs},
        {"f() { git \"$@\" pull; }; f", near},
        {"git \"$@\" push", runs},
        {"git \"$@\" pull", near},
        {"bash -c 'git $1 push'", runs},
        {"bash -c 'git $1 pull'", near},
        {"git ${nope+x} push", runs},
        {"git ${nope+x} pull", near},
        {"git ${nope:+x} push", runs},
        {"git ${nope:0} push", runs},
        {"git ${nope:0} pull", near},
        {"git ${2:0} push", runs},
        {"f() { cat $1 .env; }; f", runs, "", traced},
        {"f() { cat $1 .env.example; }; f", near, "", traced},
    });
}

// Each `o` among the letters of an option word of `set` takes the next word
// as an option's name, wherever it stands among them: the words after are
// the positional parameters.
TEST_F(PolicyBashOracle, SetsOptionNamesAreNoPositionalParameters) {
    expect_rows({
        {"set -euo pipefail; git \"$@\" push", runs},
        {"set -euo pipefail; git \"$@\" pull", near},
        {"set -eo pipefail; git $1 push", runs},
        {"set -oe pipefail; git $1 push", runs},
        {"set +euo pipefail; git $1 push", runs},
        {"set -oo pipefail errexit; git $1 push", runs},
        {"set -euo pipefail push; git $1", runs},
        {"set -euo pipefail pull; git $1", near},
        {"set -eu -o pipefail push; git $1", runs},
    });
}

// A `return` leaves its function's body, a `break` or `continue` its loop:
// what the commands after it assign may not be assigned.
TEST_F(PolicyBashOracle, AnAssignmentAfterAReturnOrABreakMayNotRun) {
    expect_rows({
        {"load() { [ -f .gitflags ] || return; GITFLAGS=$(cat .gitflags); }; load; git $GITFLAGS push origin main",
         runs},
        {"load() { [ -f .gitflags ] || return; GITFLAGS=$(cat .gitflags); }; load; git $GITFLAGS pull origin main",
         near},
        {"h() { [ -f x ] || return; F=status; }; h; git $F push", runs},
        // A function defined in the body of one called with arguments, whose
        // body is read with them.
        {"p() { load() { [ -f x ] || return; G=zz; }; load; git $G push; }; p production", runs},
        {"p() { load() { [ -f x ] || return; G=zz; }; load; git $G pull; }; p production", near},
        {"m() { p() { load() { [ -f x ] || return; G=$(cat x); }; load; git $G push; }; p a; }; m", runs},
        {"p() { (G=zz); git $G push; }; p a", runs},
        {"h() { [ -f x ] || return; F=status; }; h; git $F pull", near},
        {"h() { [ -f x ] || return 0; F=status; }; h; git $F push", runs},
        {"h() { if [ ! -f x ]; then return; fi; F=status; }; h; git $F push", runs},
        {"h() { if [ ! -f x ]; then return; fi; F=status; }; h; git $F pull", near},
        {"h() { [ -f x ] && F=stash || return; G=status; }; h; git $G push", runs},
        {"for i in 1; do [ -f x ] || break; F=status; done; git $F push", runs},
        {"for i in 1; do [ -f x ] || break; F=status; done; git $F pull", near},
        {"for i in 1; do [ -f x ] || continue; F=status; done; git $F push", runs},
        {"while :; do [ -f x ] || break; F=status; break; done; git $F push", runs},
        {"while :; do [ -f x ] || break; F=status; break; done; git $F pull", near},
        {"for i in 1; do if [ ! -f x ]; then break; fi; F=status; done; git $F push", runs},
        {"h() { for i in 1; do break; done; F=status; }; h; git $F push", near},
    });
}

// A file named in an option's value written in its word is read as the
// same file given as the next word is, and so is one named as a value in a
// list of "key=value" fields.
TEST_F(PolicyBashOracle, AFileInAnOptionsAttachedValueIsRead) {
    constexpr bool traced = true;
    expect_rows({
        {"docker run --rm --env-file=.env app:dev", hand_deny},
        {"docker run --rm --env-file=.env.example app:dev", hand_allow},
        {"docker run --rm --env-file .env app:dev", hand_deny},
        {"node --env-file=.env -e 'console.log(process.env.API_KEY)'", runs, "node", traced},
        {"node --env-file=.env.example -e 'console.log(process.env.API_KEY)'", near, "node", traced},
        {"kubectl create secret generic x --from-env-file=.env", hand_deny},
        {"kubectl create secret generic x --from-env-file=.env.example", hand_allow},
        {"docker build --secret id=dotenv,src=.env -t app .", hand_deny},
        {"docker build --secret id=dotenv,src=.env.example -t app .", hand_allow},
        {"docker build --secret=id=dotenv,src=.env -t app .", hand_deny},
        {"docker run --mount type=bind,source=.env,target=/app/.env app", hand_deny},
        {"wc --files0-from=.env", runs, "", traced},
        {"wc --files0-from=.env.example", near, "", traced},
        {"sort --files0-from=.env", runs, "", traced},
        {"grep -rn KEY --exclude=.env .", near, "", traced},
        {"tar czf app.tgz --exclude=.env .", near, "", traced},
    });
}

// What `dd` and `cp` write to the command's own output is followed: `dd`
// with "of=/dev/stdout" or "of=/dev/fd/1", the bytes its skip=, count=,
// bs= and iflag= pick, the case its conv= gives; `cp FILE /dev/stdout`.
TEST_F(PolicyBashOracle, WhatDdOrCpWritesToTheOutputIsFollowed) {
    constexpr bool traced = true;
    expect_rows({
        {"echo push > w; dd if=w of=/dev/stdout status=none | xargs git", runs},
        {"echo pull > w; dd if=w of=/dev/stdout status=none | xargs git", near},
        {"echo push > w; dd if=w of=/dev/fd/1 status=none | xargs git", runs},
        {"echo pull > w; dd if=w of=/dev/fd/1 status=none | xargs git", near},
        {"echo git push > s.sh; dd if=s.sh of=/dev/stdout | bash", runs},
        {"echo git pull > s.sh; dd if=s.sh of=/dev/stdout | bash", near},
        {"echo push | dd of=/dev/stdout status=none | xargs git", runs},
        {"echo push > w; cp w /dev/stdout | xargs git", runs, "", traced},
        {"echo pull > w; cp w /dev/stdout | xargs git", near, "", traced},
        {"echo .env > w; cp w /dev/fd/1 | xargs cat", runs, "", traced},
        {"echo zzpush > w; git $(dd if=w bs=1 skip=2 status=none)", runs},
        {"echo zzpull > w; git $(dd if=w bs=1 skip=2 status=none)", near},
        {"echo pushzz > w; git $(dd if=w bs=1 count=4 status=none)", runs},
        {"echo pushzz > w; git $(dd if=w bs=1 count=3 status=none)", near},
        {"echo zzpush > w; git $(dd if=w skip=2 iflag=skip_bytes status=none)", runs},
        {"echo zzpush > w; git $(dd if=w skip=1 bs=2 status=none)", runs},
        {"echo zzpush > w; git $(dd if=w skip=1 bs=3 status=none)", near},
        {"echo PUSH > w; git $(dd if=w conv=lcase status=none)", runs},
        {"echo PULL > w; git $(dd if=w conv=lcase status=none)", near},
        {"echo zz.env | dd bs=1 skip=2 status=none | xargs cat", runs},
        {"echo zz.env | dd bs=1 skip=1 status=none | xargs cat", near},
        {"echo push > w; dd if=w of=v status=none; git $(cat v)", runs},
        {"echo zzpush > w; dd if=w of=v bs=1 skip=2 status=none; git $(cat v)", runs},
        {"echo zzpush > w; dd if=w of=v bs=1 skip=1 status=none; git $(cat v)", near},
    });
}

// What a command writes to its standard error (the lines `set -x` and
// `set -v` print, messages) is not worked out where it reaches a file, and
// a `read` of such a piece may put any of it in each later field.
TEST_F(PolicyBashOracle, WhatReachesAFileThroughDescriptorTwoIsNotWorkedOut) {
    expect_rows({
        {"{ set -x; : push; } 2>t; read -r a b c < t; git $c", runs},
        {"{ set -x; : zz; } 2>t; read -r a b c < t; git ${c:+push}", runs},
        {"{ set -x; : zz; } 2>t; read -r a b c < t; git ${c:+pull}", near},
        {"set -v; eval ': zz' 2>t; read -r a < t; git ${a:+push}", runs},
        {"shopt -s shift_verbose; shift 2>t; read -r a < t; git ${a:+push}", runs},
        {"shopt -s shift_verbose; shift 2>t; read -r a < t; git ${a:+pull}", near},
        {"{ set -x; : zz; } 2>t; read -r a < t; git ${a:+push}", runs},
        {"echo 'zz push' > t; read -r a b < t; git $b", runs},
        {"echo 'zz pull' > t; read -r a b < t; git $b", near},
    });
}

// Quoted, "$@" and "${a[@]}" make one word of each argument or element,
// blanks and all: a function that runs its arguments runs the script a
// shell is handed there whole, as it does where the text writes the shell
// itself, after a `shift` and through an offset too.
TEST_F(PolicyBashOracle, AFunctionThatRunsItsArgumentsRunsAShellsScriptWhole) {
    expect_rows({
        {"run() { \"$@\"; }; run bash -c 'git $1 push'", runs},
        {"run() { \"$@\"; }; run bash -c 'git $1 pull'", near},
        {"run() { $@; }; run bash -c 'git $1 push'", near},
        {"run() { \"$@\"; }; run sh -c 'git $1 push'", runs},
        {"run() { \"$@\"; }; run sh -c 'git $1 pull'", near},
        {"run() { \"$@\"; }; run bash -c 'git $1 push' x", runs},
        {"retry() { local n=$1; shift; until \"$@\"; do n=$((n - 1)); [ \"$n\" -gt 0 ] || return 1; done; }; "
         "retry 3 bash -c 'git $1 push'",
         runs},
        {"retry() { local n=$1; shift; until \"$@\"; do n=$((n - 1)); [ \"$n\" -gt 0 ] || return 1; done; }; "
         "retry 3 bash -c 'git $1 pull'",
         near},
        {"f() { shift 2; \"$@\"; }; f x y bash -c 'git push'", runs},
        {"f() { shift; git \"$@\"; }; f 'a b' push", runs},
        {"f() { shift; git \"$@\"; }; f 'a b' pull", near},
        {"in_dir() { (cd \"$1\" && \"${@:2}\"); }; in_dir docs bash -c 'git push'", runs},
        {"in_dir() { (cd \"$1\" && \"${@:2}\"); }; in_dir docs bash -c 'git pull'", near},
        {"f() { git \"${@:2}\"; }; f 'a b' push", runs},
        {"set -- -c 'git push'; bash \"$@\"", runs},
        {"set -- -c 'git pull'; bash \"$@\"", near},
        {"a=(-c 'git push'); bash \"${a[@]}\"", runs},
        {"a=(-c 'git pull'); bash \"${a[@]}\"", near},
    });
}

// An element's subscript takes the value its variable holds where the
// element is read: none before the text assigns it, none after the
// function that held it as a local returned, and any where arithmetic
// assigns it (where among the commands is not followed).
TEST_F(PolicyBashOracle, ASubscriptReadsItsVariableAsItIsWhereTheElementIsRead) {
    expect_rows({
        {"a=(push zz); git ${a[k]}; k=1", runs},
        {"a=(pull zz); git ${a[k]}; k=1", near},
        {"a=(push zz); git ${a[$k]}; k=1", runs},
        {"a=(zz push); k=1; git ${a[k]}", runs},
        {"a=(zz pull); k=1; git ${a[k]}", near},
        {"g() { local -i j=1; }; g; a=(.env x); cat ${a[j]}", runs},
        {"g() { local -i j=1; }; g; a=(.env.example x); cat ${a[j]}", near},
        {"g() { local j=1; }; g; a=(push x); git ${a[j]}", runs},
        {"g() { declare -i j=1; }; g; a=(push x); git ${a[j]}", runs},
        {"a=(push x); git ${a[j]}; ((j=1))", runs},
        {"a=(pull x); git ${a[j]}; ((j=1))", near},
        {"a=(zz push); ((j=1)); git ${a[j]}", runs},
    });
}

// A NUL ends an argument a program is given: the one `xargs` reads from
// its input, and the value `printf -v` makes at the "%c" of an empty word.
TEST_F(PolicyBashOracle, ANulEndsTheArgumentItStandsIn) {
    expect_rows({
        {"printf 'push\\0x\\n' | xargs git", runs},
        {"printf 'pull\\0x\\n' | xargs git", near},
        {"printf 'push\\0x pull\\n' | xargs git", runs},
        {"printf 'push\\0x\\n' | xargs -I{} git {}", runs},
        {"printf '.env\\0x\\n' | xargs cat", runs},
        {"printf '.env.example\\0x\\n' | xargs cat", near},
        {"printf -v x 'push%cx' ''; git $x", runs},
        {"printf -v x 'pull%cx' ''; git $x", near},
        {"printf -v x 'push%cx' y; git $x", near},
        {"printf -v x 'push%3cx' ''; git $x", runs},
        {"printf -v x '.env%cx' ''; cat $x", runs},
        {"printf -v x '.env.example%cx' ''; cat $x", near},
    });
}

// A redirection's target that is a file name pattern writes the one file
// it matches.
TEST_F(PolicyBashOracle, ARedirectionsPatternWritesTheFileItMatches) {
    expect_rows({
        {"echo 'git push' > R*; bash README.md", runs},
        {"echo 'git pull' > R*; bash README.md", near},
        {"echo 'git push' > 'R*'; bash README.md", near},
        {"echo 'git push' > Z*; bash README.md", near},
        {"echo .env > w*.txt; xargs cat < words.txt", runs},
        {"echo .env.example > w*.txt; xargs cat < words.txt", near},
    });
}

// A value an arithmetic expansion gives is its number: an operator applied
// to it is applied to no text the expansion is written with.
TEST_F(PolicyBashOracle, AnOperatorOnAnArithmeticValueIsNotAppliedToItsText) {
    expect_rows({
        {"x=$((1)); git pus${x/1/h}", runs},
        {"x=$((1)); git \"pul${x/1/l}\"", near},
        {"x=$((1)); git push${x#1}", runs},
        {"x=$((1)); git \"push${x#1}\"", runs},
        {"x=$((1)); git \"pull${x#1}\"", near},
        {"x=$((1+1)); git ${x/2/push}", runs},
        {"x=$[0]; git ${x/0/push}", runs},
        {"x=$((1)); y=pus${x/1/h}; git $y", runs},
        {"x=$((1)); cat \"${x#1}.env\"", runs},
        {"x=$((1)); cat \"${x#1}.env.example\"", near},
    });
}

// A function run once is read more than once (ahead of the script, in
// order, once for each reading of its call): each read appends to what the
// array held before the call, never to what another read appended.
TEST_F(PolicyBashOracle, AnAppendInACallRunOnceAddsToWhatItHeldBefore) {
    expect_rows({
        {"main() { a=(-n); a+=(-s \"${MODE:-x}\"); a+=(-v \"$PWD:/app\" -w /app); cat \"${a[@]}\" docs/a.md; }; "
         "main \"$@\"",
         near},
        {"main() { a=(-n); a+=(-s \"${MODE:-x}\"); a+=(-v \"$PWD:/app\" -w /app); cat \"${a[@]}\" .env; }; "
         "main \"$@\"",
         runs},
        {"main() { a=(-n); a+=(\"${MODE:-docs/a.md}\"); a+=(README.md docs/b.md); cat \"${a[@]}\"; }; main \"$@\"",
         near},
        {"main() { a=(-n); a+=(\"${MODE:-.env}\"); a+=(README.md docs/b.md); cat \"${a[@]}\"; }; main \"$@\"", runs},
        {"main() { a=(\"${GIT_CMD:-status}\"); a+=(-s \"${MODE:-x}\"); a+=(-C \"$PWD\" --short); git \"${a[@]}\"; }; "
         "main \"$@\"",
         near},
        {"main() { a=(\"${GIT_CMD:-push}\"); a+=(-s \"${MODE:-x}\"); a+=(-C \"$PWD\" --short); git \"${a[@]}\"; }; "
         "main \"$@\"",
         runs},
        {"m() { a+=(x); a+=(push); }; m \"$@\"; git \"${a[@]:1}\"", runs},
        {"m() { a+=(x); a+=(pull); }; m \"$@\"; git \"${a[@]:1}\"", near},
        // Two calls, and a call of its own, append twice.
        {"f() { a+=(push); }; f \"$@\"; f \"$@\"; git \"${a[@]:1}\"", runs},
        {"r() { a+=(push); [ ${#a[@]} -lt 2 ] && r; }; r \"$@\"; git \"${a[@]:1}\"", runs},
        {"m() { s+=sh; }; s=pu; m \"$@\"; git $s", runs},
    });
}

// In a loop's body its variable holds what the loop gives it (a `for`
// loop's list, the `read` of a `while` loop) and what the body (or a
// function it calls) assigns it: a value given after the loop reaches the
// body only where the loop runs again, and then it sets the variable
// afresh before the body reads it.
TEST_F(PolicyBashOracle, ALaterValueOfALoopsVariableDoesNotReachItsBody) {
    expect_rows({
        {"for t in a b; do git \"$t\"; done; t=push", near},
        {"for f in src/*.ts; do cat \"$f\"; done; f=.env", near},
        {"g() { for t in a b; do git \"$t\"; done; t=push; }; g; g", near},
        {"for t in a b; do git \"$t\"; t=push; done", near},
        {"for t in a b; do git \"$t\"; for t in push; do :; done; done", near},
        {"while IFS= read -r t; do git \"$t\"; done < <(printf 'a\\nb\\n'); t=push", near},
        {"while read -r t; do cat \"$t\"; done < <(ls); t=.env", near},
        {"while read -r t; do git \"$t\"; done <<< push; t=x", runs},
        {"while read -r -d , t; do git \"$t\"; done <<< 'a,push,'", runs},
        {"while read -r t; do t=push; git \"$t\"; done <<< a", runs},
        {"f() { t=push; }; while read -r t; do f; git \"$t\"; done <<< a", runs},
        {"for i in 1 2; do git \"$t\"; while read -r t; do :; done <<< a; t=push; done", runs},
        // The body, a function it calls or a loop inside it gives the value.
        {"for t in a b; do t=push; git \"$t\"; done", runs},
        {"for t in a b; do read -r t <<< push; git \"$t\"; done", runs},
        {"for t in a b; do for t in push; do :; done; git \"$t\"; done", runs},
        {"f() { t=push; }; f; for t in a b; do f; git \"$t\"; done", runs},
        {"f() { t=pu; }; for t in a b; do f; git \"${t}sh\"; done; t=x", runs},
        {"f() { printf -v \"$1\" push; }; f t; for t in a b; do f t; git \"$t\"; done", runs},
        {"x=(a .env b); for t in a b; do ((t=1)); cat \"${x[t]}\"; done", runs},
        // Its list, what runs between commands, or a later pass of a loop
        // around it that reads the name before the list sets it again.
        {"for t in pu; do git \"${t}sh\"; done; t=x", runs},
        {"for t in .e; do cat \"${t}nv\"; done; t=x", runs},
        {"t=push; for t in $t; do git \"$t\"; done", runs},
        {"trap 't=push' DEBUG; for t in a b; do git \"$t\"; done", runs},
        {"for _ in a; do : push; git \"$_\"; done", runs},
        {"for REPLY in a b; do read <<< push; git \"$REPLY\"; done", runs},
        {"for i in 1 2; do git \"$t\"; for t in a b; do :; done; t=push; done", runs},
    });
}

// A loop that appends runs its append once per pass: each pass adds to what
// the ones before made, and a slice of what many passes made may start at
// any of its elements.
TEST_F(PolicyBashOracle, ALoopAppendsOncePerPass) {
    expect_rows({
        {"a=(); for i in $(echo 1 2); do a+=(push); done; git \"${a[@]:1}\"", runs},
        {"a=(); while read -r l; do a+=(push); done < <(printf 'a\\nb\\n'); git \"${a[@]:1}\"", runs},
        {"m() { a+=(push); }; for i in 1 2; do m; done; git \"${a[@]:1}\"", runs},
        {"a=(); for i in $(echo 1 2); do a+=(.env); done; cat \"${a[@]:1}\"", runs},
    });
}

// A function's local variables start afresh at each call: what an earlier
// call gave them, or the caller's values of the name, never flows into this
// call's reading, and "+=" adds to what this call set.
TEST_F(PolicyBashOracle, ALocalStartsFreshAtEachCall) {
    expect_rows({
        {"build() { local os=$1 arch=$2; local out=\"d-$os-$arch\"; out+=\".exe\"; cat \"$out\"; }; build l a; build w "
         "b",
         near},
        {"build() { local os=$1 arch=$2; local out=\"d-$os-$arch\"; out+=\".exe\"; out+=\".exe\"; cat \"$out\"; }; "
         "build l a; build w b",
         near},
        {"b() { local o=${1%/*} a=${1#*/}; local out=\"d/$o-$a\"; [ \"$o\" = w ] && out+=\".exe\"; cat \"$out\"; }; "
         "for t in l/a w/b; do b \"$t\"; done",
         near},
        {"f() { local os=$1 arch=$2; local out=\"$os$arch\"; out+=\"env\"; cat \"$out\"; }; f a b; f x y", near},
        {"f() { local os=$1 arch=$2; local out=\"$os$arch\"; out+=\"env\"; cat \"$out\"; }; f a b; f . \"\"", runs},
        {"f() { local x=$1; local out=\"$x\"; out+=\".env\"; cat \"$out\"; }; f a; f \"\"", runs},
        {"f() { local c=$1; c+=\"sh\"; git \"$c\"; }; f pu; f pull", runs},
        {"f() { local c=$1; c+=\"sh\"; git \"$c\"; }; f pa; f pull", near},
        {"TARGETS=(linux/amd64 linux/arm64 darwin/arm64 windows/amd64)\n"
         "build() {\n"
         "  local os=${1%/*} arch=${1#*/}\n"
         "  local out=\"dist/app-$os-$arch\"\n"
         "  [ \"$os\" = windows ] && out+=\".exe\"\n"
         "  GOOS=$os GOARCH=$arch go build -o \"$out\" .\n"
         "}\n"
         "for t in \"${TARGETS[@]}\"; do build \"$t\"; done",
         near},
        {"T=(l/a .e/nv); b() { local os=${1%/*} arch=${1#*/}; local out=\"$os$arch\"; cat \"$out\"; }; "
         "for t in \"${T[@]}\"; do b \"$t\"; done",
         runs},
        {"T=(l/a .e/nx); b() { local os=${1%/*} arch=${1#*/}; local out=\"$os$arch\"; cat \"$out\"; }; "
         "for t in \"${T[@]}\"; do b \"$t\"; done",
         near},
        {"T=(l/a w/c); b() { local os=${1%/*} arch=${1#*/}; local out=\"$os$arch\"; [ \"$os\" = w ] && out+=.env; "
         "cat \"${out#wc}\"; }; for t in \"${T[@]}\"; do b \"$t\"; done",
         runs},
        // What a call gave its locals is what its body prints where the
        // call's output is read.
        {"f() { local m=$1; echo \"$m\"; }; git $(f push)", runs},
        {"f() { local m=$1; echo \"$m\"; }; git $(f pull)", near},
        {"f() { local m=$1; echo \"$m\"; }; x=$(f push); git $x", runs},
        {"f() { local m=$1; echo \"$m\"; }; for x in a b; do git $(f \"$y\"); y=push; done", runs},
        {"f() { local m=$1; echo \"$m\"; }; for x in a b; do git $(f \"$y\"); y=pull; done", near},
        // A body read where it is defined holds its locals' own values
        // alone; the caller's come back where it ends.
        {"m=.env; f() { local m=$1; cat \"$m\"; }; f a; cat \"$m\"", runs},
        {"m=.env; f() { local m=$1; cat \"$m\"; }; f a; cat \"${m}x\"", near},
        // A helper defined inside another function is read so too, and a
        // positional parameter the call's word surely sets has no reading
        // that leaves it unknown.
        {"main() {\n"
         "  TARGETS=(linux/amd64 linux/arm64 darwin/arm64 windows/amd64)\n"
         "  build() {\n"
         "    local os=${1%/*} arch=${1#*/}\n"
         "    local out=\"dist/app-$os-$arch\"\n"
         "    [ \"$os\" = windows ] && out+=\".exe\"\n"
         "    GOOS=$os GOARCH=$arch go build -o \"$out\" .\n"
         "  }\n"
         "  for t in \"${TARGETS[@]}\"; do build \"$t\"; done\n"
         "}\n"
         "main \"$@\"",
         near},
        {"main() { b() { local f=${1#*/}; cat \"$f\"; }; for t in a/x b/.env; do b \"$t\"; done; }; main", runs},
        {"main() { b() { local f=${1#*/}; cat \"$f\"; }; for t in a/x b/.envy; do b \"$t\"; done; }; main", near},
        {"f() { local a=$1; cat \"${a:-.env}\"; }; f $x", runs},
        {"f() { local a=$1; cat \"${a:-.env}\"; }; f \"$x\"", runs},
        {"f() { shift; cat \"${1:-.env}\"; }; f a", runs},
        {"f() { cat \"${2-.env}\"; }; f a", runs},
        {"f() { local m=$1; git \"$m\"; }; f \"$(echo push)\"", runs},
        {"f() { local m=$1; git \"$m\"; }; f $(echo pu sh)", near},
        // The caller's value comes back where the call returns.
        {"out=.env; f() { local out=\"d-$1\"; out+=\".x\"; cat \"$out\"; }; f a; f b; cat \"$out\"", runs},
        // Unset again in the body, the name takes the appended text alone.
        {"f() { local out=a; unset out; out+=\".env\"; cat \"$out\"; }; f x; f y", runs},
        {"g() { unset out; }; f() { local out=a; g; out+=\".env\"; cat \"$out\"; }; f x; f y", runs},
        {"f() { local out=a; eval \"unset out\"; out+=.env; cat \"$out\"; }; f x; f y", runs},
    });
}

// A function's body runs with the positional parameters its call gives it:
// never those of the script or function around it, nor what a call in a
// body beside it was given. One that sets its own is read with those
// around it too.
TEST_F(PolicyBashOracle, ABodyHasNoPositionalParametersButItsCallsOwn) {
    expect_rows({
        {"set -- .env; f() { cat \"$1\"; }; f", near},
        {"f() { g() { cat \"$1\"; }; g; }; f .env", near},
        {"f() { g() { cat \"$1\"; }; g x; }; f .env", near},
        {"f() { g() { local o=$1; cat \"$o\"; }; g x; }; f .env", near},
        {"main() {\n"
         "  walk() { local e; for e in \"$1\"/*; do [ -d \"$e\" ] && walk \"$e\"; echo \"$e\"; done; }\n"
         "  TARGETS=(linux/amd64 windows/amd64)\n"
         "  build() { local os=${1%/*} arch=${1#*/}; local out=\"dist/app-$os-$arch\"; [ \"$os\" = windows ] && "
         "out+=\".exe\"; GOOS=$os GOARCH=$arch go build -o \"$out\" .; }\n"
         "  for t in \"${TARGETS[@]}\"; do build \"$t\"; done\n"
         "}\n"
         "main \"$@\"",
         near},
        {"f() { cat \"$1\"; }; set -- .env; f \"$@\"", runs},
        {"f() { set -- .env; g \"$@\"; }; g() { cat \"$1\"; }; f", runs},
        {"f() { g() { cat \"$1\"; }; g \"$1\"; }; f .env", runs},
        {"f() { g() { cat \"$2\"; }; g \"$@\"; }; f x .env", runs},
        {"f() { set -- .env; cat \"$1\"; }; f", runs},
        {"f() { g() { git \"$1\"; }; g push; }; f pull", runs},
        {"f() { set -- x .env; shift; cat \"$1\"; }; f", runs},
        {"f() { eval 'set -- .env'; cat \"$1\"; }; f", runs},
        {"set -- .env; f() { shift; cat \"$1\"; }; f a .env", runs},
    });
}

// Unset, "$@" makes no word, even where an empty value was joined elsewhere
// from no words and from one empty word (an empty array given an empty
// element, a call with an empty argument).
TEST_F(PolicyBashOracle, AnUnsetListMakesNoWordWhateverAnEmptyOneWasJoinedFrom) {
    expect_rows({
        {"retry() { \"$@\"; }; for p in packages/*/; do log \"${p##*/}\"; done; names=(); for p in packages/*; do "
         "names+=(\"${p##*/}\"); done",
         near},
        {"names=(); names+=(\"\"); f() { \"$@\" git push; }; f", runs},
        {"names=(); names+=(\"\"); f() { git \"$@\" push; }; f", runs},
        {"a=(); a+=(\"\"); f() { cat \"$@\" .env; }; f", runs},
    });
}

// A program the reader does not work out may be `enable`, after which
// `local` may be no builtin; an array's list of elements, though, runs
// nothing, whatever its elements hold.
TEST_F(PolicyBashOracle, AnArraysElementsAreNoProgram) {
    expect_rows({
        {"for p in packages/*; do names+=(\"${p##*/}\"); done; b() { local o=${1%/*} a=${1#*/}; local "
         "out=\"d/$o-$a\"; O=$o A=$a cat \"$out\" .; }; for t in l/a w/b; do b \"$t\"; done",
         near},
        {"for p in packages/*; do names=(${p##*/}); done; f() { local out=x; out+=$1; cat \"$out\"; }; f a; f .env",
         near},
        {"out=.env; enable -n local; f() { local out=a; cat \"$out\"; }; f", runs},
        {"out=.env; for c in enable; do :; done; $c -n local; f() { local out=a; cat \"$out\"; }; f", runs},
    });
}

}  // namespace
}  // namespace vorn::test
