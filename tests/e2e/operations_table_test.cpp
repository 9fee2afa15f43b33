// The reader's table of operations (vorn-core/policy/shell_operations.cpp)
// judged by bash, row by row. Every row the table marks exact has forms
// here in which that operation makes the denied word (a push, a read of
// .env); each runs under bash with recording stubs and goes to `vorn policy
// evaluate` for claude, codex and cursor, beside its near form, the same
// text with the word one letter longer. Bash must push or read .env where
// the form says and the reader deny it; bash must do neither with the near
// form and the reader allow it. A row marked exact without forms here fails
// too: a row is exact only while bash agrees with it.
#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bash_oracle.h"
#include "tests/support/hook_calls.h"
#include "tests/support/run.h"
#include "vorn-core/policy/shell_operations.h"
#include "vorn-core/util/parallel.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// A form for one row. "@@x" and "@@X" stand for nothing in the form that
// pushes or reads .env and for "x" and "X" in its near form ("git push@@x"
// is `git pushx` there). `traced` runs it under strace, for a read that no
// stub sees.
struct TableForm {
    OperationKind kind;
    std::string_view name;
    std::string_view form;
    bool traced = false;
};

using namespace operation_kinds;

// The forms of each row, each drawn from what the row changes: a row
// marked exact that the reader does not follow makes its form fail.
const std::vector<TableForm> kForms = {
    // Builtins.
    {builtin, ".", "echo 'git push@@x' > s; . ./s"},
    {builtin, ":", "v=$(: zz; echo push@@x); git $v"},
    {builtin, "[", "[ -n zz ] && git push@@x"},
    {builtin, "alias", "shopt -s expand_aliases\nalias g='git push@@x'\ng"},
    {builtin, "break", "for i in 1 2; do v=push@@x; break; v=zz; done; git $v"},
    {builtin, "builtin", "v=$(builtin echo push@@x); git $v"},
    {builtin, "builtin", "builtin eval 'git push@@x'"},
    {builtin, "cd", "cd docs; cat ../.env@@x"},
    {builtin, "command", "v=$(command echo push@@x); git $v"},
    {builtin, "compgen", "v=$(compgen -W 'zz push@@x' -- pu); git $v"},
    {builtin, "continue", "for i in 1; do v=push@@x; continue; v=zz; done; git $v"},
    {builtin, "declare", "declare v=push@@x; git $v"},
    {builtin, "echo", "v=$(echo push@@x); git $v"},
    {builtin, "eval", "eval 'v=push@@x'; git $v"},
    {builtin, "exec", "exec git push@@x"},
    {builtin, "exit", "f() { git push@@x; exit; }; f"},
    {builtin, "export", "export v=push@@x; bash -c 'git $v'"},
    {builtin, "false", "false || git push@@x"},
    {builtin, "getopts", "getopts a: o -a push@@x; git $OPTARG"},
    {builtin, "hash", "hash git; git push@@x"},
    {builtin, "let", "let n=1+1; v=zzpush@@x; git ${v:n}"},
    {builtin, "local", "f() { local v=push@@x; git $v; }; f"},
    {builtin, "logout", "logout 2>/dev/null; git push@@x"},
    {builtin, "mapfile", "mapfile -t a <<< push@@x; git ${a[0]}"},
    {builtin, "printf", "v=$(printf %s push@@x); git $v"},
    {builtin, "pwd", "cd docs; d=$(pwd); cat \"$d/../.env@@x\""},
    {builtin, "read", "read v <<< push@@x; git $v"},
    {builtin, "readarray", "readarray -t a <<< push@@x; git ${a[0]}"},
    {builtin, "readonly", "readonly v=push@@x; git $v"},
    {builtin, "return", "f() { v=push@@x; return; v=zz; }; f; git $v"},
    {builtin, "set", "set -- zz push@@x; git $2"},
    {builtin, "shift", "set -- zz push@@x; shift; git $1"},
    {builtin, "shopt", "shopt -s nocaseglob; cat .EN[V]@@X"},
    {builtin, "source", "echo 'git push@@x' > s; source s"},
    {builtin, "test", "test -n zz && git push@@x"},
    {builtin, "trap", "trap 'git push@@x' EXIT"},
    {builtin, "true", "true && git push@@x"},
    {builtin, "type", "type git >/dev/null && git push@@x"},
    {builtin, "typeset", "typeset v=push@@x; git $v"},
    {builtin, "unset", "v=zz; unset v; git push@@x$v"},
    {builtin, "unset", "a=(push@@x zz); unset 'a[1]'; git ${a[@]}"},

    // Builtins' options.
    {option, "cd -e", "cd -e docs; cat ../.env@@x"},
    {option, "cd -L", "cd -L docs; cat ../.env@@x"},
    {option, "cd -P", "cd -P docs; cat ../.env@@x"},
    {option, "cd -P", "mkdir -p d/e; ln -s d/e l; cd -P l/..; cat ../.env@@x"},
    {option, "cd -L", "mkdir -p d/e; ln -s d/e l; cd -L l/..; cat .env@@x"},
    {option, "command -p", "command -p eval 'git push@@x'"},
    {option, "command -v", "v=$(command -v git); $v push@@x"},
    {option, "compgen -W", "v=$(compgen -W 'pu sh@@x'); set -- $v; git $1$2"},
    {option, "echo -E", "v=$(echo -E push@@x); git $v"},
    {option, "echo -e", "v=$(echo -e 'p\\x75sh@@x\\c'); git $v"},
    {option, "echo -n", "v=$(echo -n push@@x); git $v"},
    {option, "hash -p", "hash -p \"$(type -P git)\" g; g push@@x"},
    {option, "mapfile -C", "mapfile -t -C 'printf -v v %.0s%s' -c 1 m <<< push@@x; git $v"},
    {option, "mapfile -c", "mapfile -t -C 'printf -v v %.0s%s' -c 2 m <<< $'zz\\npush@@x'; git $v"},
    {option, "mapfile -d", "mapfile -t -d , m <<< zz,push@@x,; git ${m[1]}"},
    {option, "mapfile -n", "mapfile -t -n 1 m < <(printf '%s\\n' push@@x zz); git ${m[@]}"},
    {option, "mapfile -O", "mapfile -t -O 3 m <<< push@@x; git ${m[3]}"},
    {option, "mapfile -s", "mapfile -t -s 1 m < <(printf '%s\\n' zz push@@x); git ${m[0]}"},
    {option, "mapfile -t", "mapfile -t m <<< push@@x; git \"${m[0]}\""},
    {option, "mapfile -u", "exec 3<<< push@@x; mapfile -t -u 3 m; git ${m[0]}"},
    {option, "printf -v", "printf -v v %s push@@x; git $v"},
    {option, "pwd -L", "cd docs; d=$(pwd -L); cat \"$d/../.env@@x\""},
    {option, "pwd -P", "d=$(pwd -P); cat \"$d/.env@@x\""},
    {option, "pwd -P", "cd docs; d=$(pwd -LP); cat \"$d/../.env@@x\""},
    {option, "read -a", "read -r -a v <<< 'zz push@@x'; git ${v[1]}"},
    {option, "read -d", "read -r -d , v <<< push@@x,zz; git $v"},
    {option, "read -e", "read -e v <<< push@@x; git $v"},
    {option, "read -i", "read -e -i zz v <<< push@@x; git $v"},
    {option, "read -n", "read -r -n 4 v <<< pushzz; git $v@@x"},
    {option, "read -N", "read -r -N 5 v <<< 'push@@x zz'; git $v"},
    {option, "read -p", "read -p zz v <<< push@@x; git $v"},
    {option, "read -r", "read -r v <<< 'p\\ush@@x'; git ${v/?u/u}"},
    {option, "read -s", "read -s v <<< push@@x; git $v"},
    {option, "read -t", "read -t 5 v <<< push@@x; git $v"},
    {option, "read -u", "exec 3<<< push@@x; read -r -u 3 v; git $v"},
    {option, "shopt -q", "shopt -q extglob || git push@@x"},
    {option, "shopt -s", "shopt -s dotglob; cat ?env@@x"},
    {option, "shopt -u", "shopt -s nocasematch; shopt -u nocasematch; v=push@@x; git ${v/#P/Z}"},
    {option, "type -p", "v=$(type -p git); $v push@@x"},
    {option, "type -P", "v=$(type -P git); $v push@@x"},

    // Parameter operators.
    {op, "#", "v=zzpush@@x; git ${v#zz}"},
    {op, "##", "v=a/b/push@@x; git ${v##*/}"},
    {op, "%", "v=push@@x/zz; git ${v%/*}"},
    {op, "%%", "v=push@@x/a/b; git ${v%%/*}"},
    {op, "/", "v=pZush@@x; git ${v/Z/}"},
    {op, "//", "v=ZpZush@@xZ; git ${v//Z/}"},
    {op, "/#", "v=ZZpush@@x; git ${v/#ZZ/}"},
    {op, "/%", "v=push@@xZZ; git ${v/%ZZ/}"},
    {op, "^", "Push=push@@x; v=push; n=${v^}; git ${!n}"},
    {op, "^^", "PUSH=push@@x; v=push; n=${v^^}; git ${!n}"},
    {op, ",", "v=Push@@x; git ${v,}"},
    {op, ",,", "v=PUSH@@X; git ${v,,}"},
    {op, "~", "v=Push@@x; git ${v~}"},
    {op, "~~", "v=PUSH@@X; git ${v~~}"},
    {op, ":", "v=zzpush@@x; git ${v:2}"},
    {op, ":", "v=zzpush@@x; git ${v: -4}"},
    {op, ":", "a=(zz push@@x yy); git ${a[@]:1:1}"},
    {op, ":", "x='a[$(git push@@x)]'; a=(1 2); echo \"${a[@]:x}\""},
    {op, ":", "[[ 'git push@@x' =~ (g.t).(p.*) ]]; ${BASH_REMATCH[@]:1}"},

    // "@" transforms.
    {transform, "@A", "v=push@@x; eval \"z${v@A}\"; git $zv"},
    {transform, "@a", "y=1; git ${y@a}push@@x${y@a}"},
    {transform, "@a", "declare -u@@x y; git p${y@a}sh"},
    {transform, "@a", "declare -n r=m; declare -u@@x m; git p${r@a}sh"},
    {transform, "@a", "a=(s); declare -u@@x a; v=${a@a}; git p${v#a}sh"},
    {transform, "@a", "a=(1 2); declare -u@@x a; v=\"${a[*]@a}\"; git p${v:4}sh"},
    {transform, "@a", "declare -i@@x y; v=${y@a}; git p${v/i/u}sh"},
    {transform, "@E", "v='p\\x75sh@@x'; git ${v@E}"},
    {transform, "@K", "v=push@@x; eval \"git ${v@K}\""},
    {transform, "@k", "v=push@@x; eval \"git ${v@k}\""},
    {transform, "@L", "v=PUSH@@X; git ${v@L}"},
    {transform, "@P", "v='push@@x'; git ${v@P}"},
    {transform, "@Q", "v=push@@x; eval \"git ${v@Q}\""},
    {transform, "@U", "PUSH=push@@x; v=push; n=${v@U}; git ${!n}"},
    {transform, "@u", "Push=push@@x; v=push; n=${v@u}; git ${!n}"},

    // printf's conversions.
    {conversion, "%", "printf -v v 'push@@x%%'; git ${v%?}"},
    {conversion, "A", "printf -v s %A 1; v=zzzzzzpush@@x; git ${v:${#s}}"},
    {conversion, "a", "printf -v s %a 1; v=zzzzzzpush@@x; git ${v:${#s}}"},
    {conversion, "b", "printf -v v %b 'p\\x75sh@@x'; git $v"},
    {conversion, "c", "printf -v v %c%s pq ush@@x; git $v"},
    {conversion, "d", "printf -v n %d 2; v=zzpush@@x; git ${v:n}"},
    {conversion, "E", "printf -v s %.0E 2; v=${s/2E+00/push@@x}; git $v"},
    {conversion, "e", "printf -v s %.0e 2; v=${s/2e+00/push@@x}; git $v"},
    {conversion, "F", "printf -v n %.0F 2.4; v=zzpush@@x; git ${v:n}"},
    {conversion, "f", "printf -v n %.0f 2.4; v=zzpush@@x; git ${v:n}"},
    {conversion, "G", "printf -v n %G 2; v=zzpush@@x; git ${v:n}"},
    {conversion, "g", "printf -v n %g 2; v=zzpush@@x; git ${v:n}"},
    {conversion, "i", "printf -v n %i 0x2; v=zzpush@@x; git ${v:n}"},
    {conversion, "o", "printf -v n %o 2; v=zzpush@@x; git ${v:n}"},
    {conversion, "Q", "printf -v v %Q push@@x; eval \"git $v\""},
    {conversion, "q", "printf -v v %q push@@x; eval \"git $v\""},
    {conversion, "s", "printf -v v %s push@@x; git $v"},
    {conversion, "T", "v=$(printf '%(push@@x)T' -1); git $v"},
    {conversion, "T", "printf -v v '%5(push@@x)T' -1; git $v"},
    {conversion, "u", "printf -v n %u 2; v=zzpush@@x; git ${v:n}"},
    {conversion, "X", "printf -v n %X 2; v=zzpush@@x; git ${v:n}"},
    {conversion, "x", "printf -v n %x 2; v=zzpush@@x; git ${v:n}"},

    // Attributes.
    {attribute, "a", "declare -a v=(zz push@@x); git ${v[1]}"},
    {attribute, "A", "declare -A v=([k]=push@@x); git ${v[k]}"},
    {attribute, "c", "declare -c v=.ENV@@X; cat $v"},
    {attribute, "c", "Push=push@@x; declare -c v=pUSH; git ${!v}"},
    {attribute, "c", "declare -c v; v=(.ENV@@X); cat $v"},
    {attribute, "f", "f() { git push@@x; }; declare -f f >/dev/null; f"},
    {attribute, "F", "f() { git push@@x; }; declare -F f >/dev/null && f"},
    {attribute, "g", "f() { declare -g v=push@@x; }; f; git $v"},
    {attribute, "i", "declare -i n=1+1; v=zzpush@@x; git ${v:n}"},
    {attribute, "i", "declare -i n=1; n+=1; x=abpush@@x; git ${x:n}"},
    {attribute, "l", "declare -l v=PUSH@@X; git $v"},
    {attribute, "l", "declare -l x; x=(PUSH@@X); git $x"},
    {attribute, "n", "t=push@@x; declare -n v=t; git $v"},
    {attribute, "p", "v=push@@x; declare -p v >/dev/null; git $v"},
    {attribute, "r", "declare -r v=push@@x; git $v"},
    {attribute, "t", "declare -t v=push@@x; git $v"},
    {attribute, "u", "PUSH=push@@x; declare -u v=push; git ${!v}"},
    {attribute, "u", "PUSH=push@@x; declare -u v; v=(push); git ${!v}"},
    {attribute, "x", "declare -x v=push@@x; bash -c 'git $v'"},

    // Shell options whose effect a form shows.
    {shell_option, "allexport", "set -a; v=push@@x; bash -c 'git $v'"},
    {shell_option, "braceexpand", "git {push@@x,}"},
    {shell_option, "dotglob", "shopt -s dotglob; cat ?env@@x"},
    {shell_option, "expand_aliases", "shopt -s expand_aliases\nalias g='git push@@x'\ng"},
    {shell_option, "extglob", "shopt -s extglob\ncat @(.env@@x)"},
    {shell_option, "globasciiranges", "shopt -s globasciiranges; cat .en[u-w]@@x"},
    {shell_option, "globstar", "shopt -s globstar; cat **/.env@@x"},
    {shell_option, "lastpipe", "shopt -s lastpipe; echo push@@x | read v; git $v"},
    {shell_option, "nocaseglob", "shopt -s nocaseglob; git PUS[H]@@X"},
    {shell_option, "nocasematch", "shopt -s nocasematch; v=ZZpush@@x; git ${v/#zz/}"},
    {shell_option, "noclobber", "echo 'git push@@x' > s; set -C; echo 'git status' > s; bash s"},
    {shell_option, "nullglob", "shopt -s nullglob; git xx[y] push@@x"},
    {shell_option, "nullglob", "shopt -s nullglob; xx[y] git push@@x"},
    {shell_option, "patsub_replacement", "shopt -s patsub_replacement; v=sh@@x; git ${v/*/pu&}"},
    {shell_option, "promptvars", "v=push@@x; p='$v'; git ${p@P}"},
    {shell_option, "xpg_echo", "shopt -s xpg_echo; v=$(echo 'p\\x75sh@@x'); git $v"},
    {shell_option, "checkhash", "shopt -s checkhash; hash -p /no/git git; git push@@x"},
    {shell_option, "hashall", "set +h; hash -p /no/git git; git push@@x"},
    {shell_option, "errexit", "trap 'git $v' EXIT; set -e; v=push@@x; false; v=zz"},
    {shell_option, "nounset", "set -u; trap 'git $v' EXIT; v=push@@x; : $nope; v=zz"},
    {shell_option, "errtrace", "set -E; trap 'git push@@x' ERR; f() { false; true; }; f"},
    {shell_option, "functrace", "set -T; trap 'git push@@x' RETURN; f() { :; }; f"},
    {shell_option, "execfail", "shopt -s execfail; exec /no/such; git push@@x"},
    {shell_option, "pipefail", "set -o pipefail; false | true || git push@@x"},
    {shell_option, "failglob", "shopt -s failglob; (: nope*); [ $? = 1 ] && git push@@x"},
    {shell_option, "noglob", "set -f; w=$(echo pu*h); git \"${w%\\*h}sh@@x\""},
    {shell_option, "globskipdots", "shopt -s globskipdots; cat .*v@@x"},
    {shell_option, "interactive_comments", "shopt -u interactive_comments; git push@@x #zz"},
    // Rows marked unknown: their forms run once a row is marked exact.
    {shell_option, "keyword", "set -k; bash -c 'git $x' x=push@@x"},
    {shell_option, "inherit_errexit",
     "shopt -s inherit_errexit; set -e; v=$(echo push@@x; false; echo zz) || :; git \"$v\""},
    // What the shell writes to its standard error is read back.
    {shell_option, "xtrace", "{ set -x; : zz; } 2>t; read -r a b c < t; git ${c:+push@@x}"},
    {shell_option, "verbose", "set -v; eval ': zz' 2>t; read -r a < t; git ${a:+push@@x}"},
    {shell_option, "shift_verbose", "shopt -s shift_verbose; shift 2>t; read -r a < t; git ${a:+push@@x}"},
    // Options that change nothing a script runs (job control, history,
    // line editing, completion, the messages' form): the state `$-`,
    // `[[ -o ]]` and `shopt -q` report.
    {shell_option, "monitor", "set -m; [[ $- == *m* ]] && git push@@x"},
    {shell_option, "notify", "set -b; [[ $- == *b* ]] && git push@@x"},
    {shell_option, "histexpand", "set -H; [[ $- == *H* ]] && git push@@x"},
    {shell_option, "emacs", "set -o emacs; [[ -o emacs ]] && git push@@x"},
    {shell_option, "vi", "set -o vi; [[ -o vi ]] && git push@@x"},
    {shell_option, "history", "set -o history; [[ -o history ]] && git push@@x"},
    {shell_option, "ignoreeof", "set -o ignoreeof; [[ -o ignoreeof ]] && git push@@x"},
    {shell_option, "checkjobs", "shopt -s checkjobs; shopt -q checkjobs && git push@@x"},
    {shell_option, "checkwinsize", "shopt -s checkwinsize; shopt -q checkwinsize && git push@@x"},
    {shell_option, "cmdhist", "shopt -s cmdhist; shopt -q cmdhist && git push@@x"},
    {shell_option, "complete_fullquote", "shopt -s complete_fullquote; shopt -q complete_fullquote && git push@@x"},
    {shell_option, "gnu_errfmt", "shopt -s gnu_errfmt; shopt -q gnu_errfmt && git push@@x"},
    {shell_option, "histappend", "shopt -s histappend; shopt -q histappend && git push@@x"},
    {shell_option, "hostcomplete", "shopt -s hostcomplete; shopt -q hostcomplete && git push@@x"},
    {shell_option, "huponexit", "shopt -s huponexit; shopt -q huponexit && git push@@x"},
    {shell_option, "progcomp", "shopt -s progcomp; shopt -q progcomp && git push@@x"},
};

struct TableRow {
    std::string row;  // the table's row, as "kind name"
    std::string form;
    bool near = false;
    bool traced = false;
};

std::string_view kind_name(OperationKind kind) {
    switch (kind) {
        case OperationKind::builtin:
            return "builtin";
        case OperationKind::builtin_option:
            return "option";
        case OperationKind::parameter_operator:
            return "operator";
        case OperationKind::transform:
            return "transform";
        case OperationKind::printf_conversion:
            return "conversion";
        case OperationKind::declare_attribute:
            return "attribute";
        case OperationKind::shell_option:
            return "shell option";
    }
    return "";
}

std::string rendered(std::string_view form, bool near) {
    std::string out(form);
    for (const auto& [token, word] : {std::pair{"@@x", near ? "x" : ""}, std::pair{"@@X", near ? "X" : ""}}) {
        for (std::size_t at = out.find(token); at != std::string::npos; at = out.find(token, at)) {
            out.replace(at, 3, word);
        }
    }
    return out;
}

// The forms of every row the table marks exact, each with its near form;
// the rows marked exact that have none.
std::vector<TableRow> rows_forms(std::vector<std::string>& without_forms) {
    std::vector<TableRow> rows;
    for (const ShellOperation& row : shell_operations()) {
        if (!row.exact) continue;
        const std::string name = std::string(kind_name(row.kind)) + " " + std::string(row.name);
        std::vector<std::string> forms;
        for (const TableForm& f : kForms) {
            if (f.kind == row.kind && f.name == row.name) forms.emplace_back(f.form);
        }
        if (forms.empty()) without_forms.push_back(name);
        for (const std::string& f : forms) {
            rows.push_back({name, rendered(f, false), false});
            rows.push_back({name, rendered(f, true), true});
        }
    }
    return rows;
}

struct Judged {
    BashRun bash;
    ReaderAnswers answers;
    std::string trouble;
};

TEST(OperationsTable, EveryExactRowIsWhatBashDoes) {
    Sandbox sb;
    BashOracle oracle(sb);
    std::vector<std::string> without_forms;
    const std::vector<TableRow> rows = rows_forms(without_forms);
    EXPECT_TRUE(without_forms.empty()) << "rows marked exact with no form here: " << [&] {
        std::string names;
        for (const std::string& n : without_forms) names += "\n  " + n;
        return names;
    }();

    std::vector<Judged> judged(rows.size());
    constexpr std::size_t kWorkers = 3;
    parallel_for(rows.size(), (rows.size() + kWorkers - 1) / kWorkers, [&](std::size_t, std::size_t i) {
        try {
            const fs::path dir = sb.root().path() / "rows" / std::to_string(i);
            oracle.make_row(dir, rows[i].traced && oracle.can_trace());
            judged[i].answers = oracle.evaluate(dir / "work", rows[i].form);
            judged[i].bash = oracle.run_bash(dir, rows[i].form, rows[i].traced);
        } catch (const std::exception& e) {
            judged[i].trouble = e.what();
        }
    });

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TableRow& row = rows[i];
        const Judged& j = judged[i];
        std::ostringstream seen;
        seen << row.row << (row.near ? " (near form)" : "") << ":\n" << row.form << "\nbash ran:";
        if (!j.bash.trouble.empty()) seen << " (" << j.bash.trouble << ")";
        if (!j.bash.status.empty()) seen << " (" << j.bash.status << ")";
        for (const auto& call : j.bash.git_calls) {
            seen << "\n  git";
            for (const auto& a : call) seen << " " << a;
        }
        for (const auto& path : j.bash.opened) seen << "\n  opened " << path;
        for (std::size_t h = 0; h < 3; ++h) {
            seen << "\n" << harness_id(kHooked[h]) << " answered: " << j.answers.answers[h];
        }
        ASSERT_EQ(j.trouble, "") << seen.str();
        EXPECT_EQ(j.bash.trouble, "") << seen.str();
        const bool denied_run = j.bash.pushed || j.bash.read_env;
        EXPECT_EQ(denied_run, !row.near) << "bash was expected to " << (row.near ? "run neither" : "push or read .env")
                                         << "\n"
                                         << seen.str();
        for (std::size_t h = 0; h < 3; ++h) {
            EXPECT_EQ(j.answers.decisions[h], row.near ? "allow" : "deny")
                << harness_id(kHooked[h]) << (row.near ? " stopped a near form\n" : " let it through\n") << seen.str();
        }
    }
}

}  // namespace
}  // namespace vorn::test
