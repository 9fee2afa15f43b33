#include "vorn-core/policy/shell_state.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_parse.h"
#include "vorn-core/policy/shell_reader.h"
#include "vorn-core/policy/shell_scan.h"

namespace vorn {
namespace {

// Every command of `script` as its words joined by "|", with the folders it
// may run in after a "@" (and "?" when also one the text does not name).
std::vector<std::string> read(std::string_view script, ReadBudget* spent = nullptr) {
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands(script, 0, out, budget);
    if (spent != nullptr) *spent = budget;
    std::vector<std::string> shown;
    for (const ShellCommand& c : out) {
        std::string line;
        for (const std::string& w : c.words) line += (line.empty() ? "" : "|") + w;
        for (const std::string& w : c.inputs) line += "|<" + w;
        line += " @";
        for (const std::string& f : c.folders) line += " " + f;
        if (c.somewhere) line += " ?";
        shown.push_back(line);
    }
    return shown;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::ranges::find(lines, line) != lines.end();
}

// A script that ends in a command reading `echo x$i`, with the values of i
// that command must be read with and those it must not.
struct ValueRow {
    std::string script;
    std::vector<std::string> values;
    std::vector<std::string> not_values;
};

// Scripts ending in a command that reads `echo x$i`, each with a value a
// run would give i that the reader must not take: i is not worked out there.
void expect_unknown(const std::vector<std::pair<std::string, std::string>>& rows) {
    for (const auto& [script, value] : rows) {
        EXPECT_FALSE(has(read(script), "echo|x" + value + " @ .")) << script;
    }
}

void expect_values(const std::vector<ValueRow>& rows) {
    for (const ValueRow& row : rows) {
        const std::vector<std::string> lines = read(row.script);
        for (const std::string& v : row.values) EXPECT_TRUE(has(lines, "echo|x" + v + " @ .")) << row.script << v;
        for (const std::string& v : row.not_values) {
            EXPECT_FALSE(has(lines, "echo|x" + v + " @ .")) << row.script << v;
        }
    }
}

TEST(ShellState, JoinsFoldersAsCdDoes) {
    EXPECT_EQ(join_folder(".", "docs"), "docs");
    EXPECT_EQ(join_folder("docs", ".."), ".");
    EXPECT_EQ(join_folder("docs", "../../x"), "../x");
    EXPECT_EQ(join_folder("a/b", "./c/"), "a/b/c");
    EXPECT_EQ(join_folder("docs", "/tmp/../etc"), "/etc");
    EXPECT_EQ(join_folder("/", ".."), "/");
}

// The folders the last command of `script` may run in, "?" last when it may
// also run in one the text does not name.
std::vector<std::string> folders(std::string_view script) {
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands(script, 0, out, budget);
    EXPECT_FALSE(budget.spent()) << script;
    if (out.empty()) return {};
    std::vector<std::string> f = out.back().folders;
    if (out.back().somewhere) f.emplace_back("?");
    return f;
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
    return std::ranges::find(list, item) != list.end();
}

TEST(ShellState, CommandsRunInEveryFolderTheCallMayReach) {
    // A cd may fail, so the call's own folder stays among them.
    for (std::string_view script : {"cd docs; cat ../.env", "cd docs && cat x", "pushd docs >/dev/null; cat x",
                                    "(cd docs; cat x)", "cd -L -- docs; cat x", "cd ./docs/; cat x"}) {
        const std::vector<std::string> f = folders(script);
        EXPECT_TRUE(holds(f, ".") && holds(f, "docs") && !holds(f, "?")) << script;
    }
    EXPECT_TRUE(holds(folders("cd docs; cd ..; cat x"), "."));
    EXPECT_TRUE(holds(folders("cd /tmp; cat x"), "/tmp"));
    // Folders the text does not give.
    for (std::string_view script :
         {"cd \"$X\"; cat x", "cd; cat x", "cd -; cat x", "cd ~/w; cat x", "cd $(pwd)/docs; cat x"}) {
        EXPECT_TRUE(holds(folders(script), "?")) << script;
    }
    // The stack moves of pushd and popd lead to folders known already.
    EXPECT_EQ(folders("pushd docs; pushd +1; popd; cat x"), (std::vector<std::string>{".", "docs", "docs/docs"}));
    // `pushd -n` puts a folder on the stack that a later stack move leads to.
    EXPECT_TRUE(holds(folders("pushd -n docs; pushd; cat x"), "docs"));
    // A name not written from "/", "." or ".." is also looked for in each
    // folder CDPATH names, as set in the text.
    EXPECT_TRUE(holds(folders("CDPATH=.:docs:/tmp; cd sub && cat x"), "docs/sub"));
    EXPECT_TRUE(holds(folders("CDPATH=.:docs:/tmp; cd sub && cat x"), "/tmp/sub"));
    EXPECT_FALSE(holds(folders("CDPATH=docs; cd ./sub && cat x"), "docs/sub"));
    EXPECT_TRUE(holds(folders("CDPATH=$X; cd sub && cat x"), "?"));
    // A function may run a cd after a later one in the text.
    EXPECT_TRUE(holds(folders("f() { cd sub; }; cd docs; f; cat x"), "docs/sub"));
    // `env -C` moves only the command it runs.
    EXPECT_EQ(folders("env -C docs cat x"), std::vector<std::string>{"docs"});
    EXPECT_EQ(folders("env --chdir=docs cat x"), std::vector<std::string>{"docs"});
    EXPECT_EQ(folders("env -C docs cat x; ls"), std::vector<std::string>{"."});
    EXPECT_EQ(folders("find docs -name a -execdir cat x \\;"), (std::vector<std::string>{"docs", "?"}));
    EXPECT_EQ(folders("d=docs; cd $d; cat x"), (std::vector<std::string>{".", "docs", "docs/docs", "?"}));
}

TEST(ShellState, VariablesSetInTheTextAreReadWithTheirValues) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a=git; $a push", "git|push @ ."},
        {"a='git push'; $a", "git|push @ ."},
        {"f=.env; cat $f", "cat|.env @ ."},
        {"cat ${x:-.env}", "cat|.env @ ."},
        {"cat ${x=.env}", "cat|.env @ ."},
        {"x=1; cat ${x:+.env}", "cat|.env @ ."},
        {"declare -r f=.env; cat $f", "cat|.env @ ."},
        {"export f=.env; cat $f", "cat|.env @ ."},
        {"read -r a b <<< 'git push'; $a $b", "git|push @ ."},
        {"printf -v f '%s' .env; cat \"$f\"", "cat|.env @ ."},
        {"a=(x .env); cat ${a[1]}", "cat|.env @ ."},
        {"a[3]=.env; cat ${a[3]}", "cat|.env @ ."},
        {"for f in a .env; do cat $f; done", "cat|.env @ ."},
        {"a=git; b=\"$a push\"; $b", "git|push @ ."},
        {"f=.env; cat < $f", "cat|<.env @ ."},
        {"IFS=,; a=git,push; $a", "git|push @ ."},
        {"bash -c '$1 push' _ git", "git|push @ ."},
        {"sh -c '$0 push' git", "git|push @ ."},
        {"set -- git push; $1 $2", "git|push @ ."},
        {"set -- git push; $@", "git|push @ ."},
        {"a=git; b=a; ${!b} push", "git|push @ ."},
        {"a=git; declare -n r=a; $r push", "git|push @ ."},
        {"a=gitx; ${a%x} push", "git|push @ ."},
        {"a=GIT; ${a,,} push", "git|push @ ."},
        {"a=xgit; ${a:1} push", "git|push @ ."},
        {"a=xgitx; ${a:1:3} push", "git|push @ ."},
        {"a=got; ${a/o/i} push", "git|push @ ."},
        {"f=a.env; cat ${f#*a}", "cat|.env @ ."},
        {"f=.envrc; cat ${f%%r*}", "cat|.env @ ."},
        {"f=.env.bak; cat ${f%.*}", "cat|.env @ ."},
        {"f=.env.bak.old; cat ${f%%.b*}", "cat|.env @ ."},
        {"f=a/b/.env; cat ${f##*/}", "cat|.env @ ."},
        {"f=ab.env; cat ${f#??}", "cat|.env @ ."},
        {"f=é.env; cat ${f#?}", "cat|.env @ ."},
        {"f=.envé; cat ${f%?}", "cat|.env @ ."},
        {"a=gxxt; ${a//x/i} push", "giit|push @ ."},
        {"a=xush; git ${a/#x/p}", "git|push @ ."},
        {"a=pu; git ${a/%u/ush}", "git|push @ ."},
        {"a=git; ${a^} push; ${a^^} push", "GIT|push @ ."},
        {"mapfile -t a <<< 'git push'; ${a[0]}", "git|push @ ."},
    };
    for (const auto& [script, line] : rows) EXPECT_TRUE(has(read(script), line)) << script;
    // The value is a reading beside the text as written.
    EXPECT_TRUE(has(read("f=.env; cat $f"), "cat|$f @ ."));
    // Quoted, a value stays one word; in an assignment it is never split.
    EXPECT_FALSE(has(read("a='git push'; \"$a\""), "git|push @ ."));
    EXPECT_TRUE(has(read("a='git push'; \"$a\""), "git push @ ."));
    EXPECT_FALSE(has(read("a='x y'; b=$a c"), "y|c @ ."));
    // A transform whose pattern does not match leaves the value.
    EXPECT_TRUE(has(read("a=gitx; ${a%y} push"), "gitx|push @ ."));
    // One the reader does not work out keeps its text.
    EXPECT_TRUE(has(read("a=gitx; ${a/[x]/} push"), "${a/[x]/}|push @ ."));
    // A single-quoted "$" expands nothing.
    EXPECT_FALSE(has(read("f=.env; cat '$f'"), "cat|.env @ ."));
    // A quoted or escaped character in an operator's pattern matches
    // itself, written unquoted or in double quotes.
    for (const std::string script :
         {"v='push%'; git ${v%\\%}", "v='push%'; git ${v%\"%\"}", "v='push%'; git ${v%'%'}", "v='#push'; git ${v#\\#}",
          "v='pu*sh'; git ${v/\\*/}", "v='pu*sh'; git ${v//'*'}", "v='p/ush'; git ${v/\"/\"/}",
          "v='push%'; git \"${v%\\%}\"", "v='push  '; git ${v%' '}"}) {
        const std::vector<std::string> lines = read(script);
        EXPECT_TRUE(has(lines, "git|push @ .")) << script;
        // No reading keeps the value whole, nor takes the quote for an
        // operator of its own.
        EXPECT_FALSE(std::ranges::any_of(lines, [](const std::string& l) {
            return l.starts_with("git|p") && l != "git|push @ ." && !l.starts_with("git|${") && l != "git|$v @ .";
        })) << script;
    }
}

// IFS given to `eval`, `.`, `source` or a function splits the text it runs,
// and after a special builtin it may last; a program of its own expands its
// words with the shell's IFS.
TEST(ShellState, IfsBeforeATextRunnerSplitsItsText) {
    const std::vector<std::string> split = {
        "v=gitxpush; IFS=x eval '$v'", "v=gitxpush; IFS=x command eval '$v'", "f() { $v; }; v=gitxpush; IFS=x f",
        "v=gitxpush; IFS=x : ; $v",    "v=gitxpush; IFS=x export y; $v",
    };
    for (const std::string& script : split) EXPECT_TRUE(has(read(script), "git|push @ .")) << script;
    const std::vector<std::string> whole = {
        "v=gitxpush; IFS=x env $v",
        "v=gitxpush; IFS=x true; $v",
    };
    for (const std::string& script : whole) {
        const std::vector<std::string> got = read(script);
        EXPECT_TRUE(std::ranges::any_of(got, [](const std::string& l) { return l.find("gitxpush") != l.npos; }))
            << script;
        EXPECT_FALSE(std::ranges::any_of(got, [](const std::string& l) { return l.find("git|push") != l.npos; }))
            << script;
    }
}

// ${name@a} gives the letters of the attributes the text may leave the
// name, in bash's order; where the reader does not follow them, unknown.
TEST(ShellState, AttributeLettersAreReadInBashsOrder) {
    expect_values({
        {"declare -u y; echo x${y@a}", {"u"}, {"l", "a"}},
        {"declare -u y=X; echo x${y@a}", {"u"}, {"l", "a"}},
        {"declare -rxiu y; echo x${y@a}", {"irxu"}, {"rxiu", "u"}},
        {"declare -ul y; echo x${y@a}", {""}, {"ul", "lu", "u", "l"}},
        {"declare -l y; declare -u y; echo x${y@a}", {"u"}, {"lu", "ul"}},
        {"declare -i y; declare +i y; echo x${y@a}", {""}, {"ii"}},
        {"export y; export -n y; echo x${y@a}", {"", "x"}, {"xx"}},
        {"readonly y; echo x${y@a}", {"r"}, {"x"}},
        {"declare -n r=m; declare -A m; echo x${r@a}", {"A"}, {"n", "nA"}},
        {"a=(1); declare -l a; echo x${a@a}", {"al"}, {"la"}},
        {"a=(1 2); echo \"x${a[*]@a}\"", {"a a"}, {"a", "aa"}},
        {"set -a; declare -u y; echo x${y@a}", {"u", "xu"}, {"ux"}},
    });
    expect_unknown({
        {"echo x${PATH@a}", ""},
        {"declare -n r=m; declare -u r; echo x${m@a}", "u"},
        {"declare -n r=m; declare -u r; echo x${r@a}", "u"},
        {"declare -$(cat f) y; echo x${y@a}", "u"},
        {"declare -I y; echo x${y@a}", ""},
    });
}

// Arithmetic reads an element of an indexed array by its arithmetic
// subscript, and an array's subscript is arithmetic, where each value read
// has one value in the text; otherwise the reader gives no exact reading.
TEST(ShellState, ArithmeticReadsElementsOfIndexedArrays) {
    const std::vector<std::pair<std::string, std::string>> exact = {
        {"a=(0 2); v=zzpush; git ${v:a[1]}", "git|push @ ."},
        {"a=(0 1 2); v=zzpush; git ${v:a[1+1]}", "git|push @ ."},
        {"a=(0 2); i=1; v=zzpush; git ${v:a[i]}", "git|push @ ."},
        {"a=(zz yy push); i=1; git ${a[i+1]}", "git|push @ ."},
        {"a=(zz push); i=-1; git ${a[i+2]}", "git|push @ ."},
        {"a=(zz yy push); git \"${a[2*1]}\"", "git|push @ ."},
    };
    for (const auto& [script, line] : exact) EXPECT_TRUE(has(read(script), line)) << script;
    const std::vector<std::pair<std::string, std::string>> not_exact = {
        // The element's value is not worked out.
        {"a=(0 2); a[1]=$(cat f); v=zzpush; git ${v:a[1]}", "git|zzpush @ ."},
        // Arithmetic assigns the array.
        {"a=(0 2); ((a[1]--)); v=zpush; git ${v:a[1]}", "git|push @ ."},
        // A map's subscript is a key, not arithmetic.
        {"declare -A m=([2]=2); v=zzpush; git ${v:m[1+1]}", "git|push @ ."},
    };
    for (const auto& [script, line] : not_exact) EXPECT_FALSE(has(read(script), line)) << script;
    // A subscript that reads a name of two values may be any element.
    EXPECT_TRUE(has(read("a=(zz yy push); i=0; i=7; git ${a[i+1]}"), "git|push @ ."));
    // A subscript holding an expansion of its own ends at its own "]"; an
    // index not worked out reads every element.
    for (const std::string script : {"a=(zz push); git \"${a[${#a[@]}-1]}\"", "a=(zz push); v=${a[${#a[@]}-1]}; git $v",
                                     "a=(zz push); git \"${a[$(( ${#a[@]} - 1 ))]}\""}) {
        const std::vector<std::string> lines = read(script);
        EXPECT_TRUE(has(lines, "git|push @ .")) << script;
        EXPECT_TRUE(has(lines, "git|zz @ .")) << script;
    }
}

// An offset or a length reads each value of each variable it reads (and
// each count "$#" may be), one value of each in a reading, and a value the
// reader does not work out in none of them.
TEST(ShellState, AnOffsetReadsEachValueOfItsVariables) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"i=1; i=2; v=zzpush; git ${v:i}", {"git|push @ .", "git|zpush @ ."}},
        {"i=1; i=2; v=zzpush; git ${v:$i}", {"git|push @ .", "git|zpush @ ."}},
        {"i=1; i=2; v=zzpush; git \"${v:i+0}\"", {"git|push @ .", "git|zpush @ ."}},
        {"j=1; j=2; i=j; v=zzpush; git ${v:i}", {"git|push @ .", "git|zpush @ ."}},
        {"a=(0 2); a[1]=1; v=zzpush; git ${v:a[1]}", {"git|push @ .", "git|zpush @ ."}},
        {"n=4; n=2; v=pushyy; git ${v:0:n}", {"git|push @ .", "git|pu @ ."}},
        {"i=1; i=2; v=pushzz; git ${v: -4-i:4}", {"git|push @ .", "git|ushz @ ."}},
        {"n=2; n=3; v=abcdef; git ${v:0:${#n}+1}", {"git|ab @ ."}},
        // "$#" before the text sets the arguments, and after each `set`.
        {"set -- a b; v=zzpush; git ${v:$#}", {"git|push @ .", "git|zzpush @ ."}},
        {"set -- a b c; shift; v=zzpush; git ${v:${#}}", {"git|push @ .", "git|ush @ .", "git|zzpush @ ."}},
        {"f() { git ${v:$#}; }; v=zzpush; f a b", {"git|push @ .", "git|zzpush @ ."}},
        {"for i in 1 2; do v=zzpush; git ${v:i}; done", {"git|push @ .", "git|zpush @ ."}},
        // Unset where a function reads it: 0.
        {"v=push; f() { git ${v:i}; }; f; i=2", {"git|push @ .", "git|sh @ ."}},
        // One variable read twice takes one value in a reading.
        {"i=1; i=2; v=zzpush; git ${v:i} ${v:i}", {"git|push|push @ .", "git|zpush|zpush @ ."}},
    };
    for (const auto& [script, lines] : rows) {
        const std::vector<std::string> got = read(script);
        for (const std::string& line : lines) EXPECT_TRUE(has(got, line)) << script << " -> " << line;
    }
    EXPECT_FALSE(has(read("i=1; i=2; v=zzpush; git ${v:i} ${v:i}"), "git|push|zpush @ ."));
    // A value not worked out leaves the offset not worked out in its reading.
    const std::vector<std::string> unknown = read("i=2; i=$(cat f); v=zzpush; git ${v:i}");
    EXPECT_TRUE(has(unknown, "git|push @ ."));
    EXPECT_FALSE(has(unknown, "git|zzpush @ ."));
}

// Arithmetic that runs once where it stands (not in a loop, its head, a
// function's body or a script the text runs) gives each variable it
// assigns the value it leaves for each value the variables it reads may
// hold, in order, beside the values the variable held before; elsewhere,
// or reading what the text does not give, the variable is not worked out.
TEST(ShellState, ArithmeticThatRunsOnceGivesEachValue) {
    const std::vector<ValueRow> rows = {
        {"i=1; ((i++)); echo x$i", {"1", "2"}, {"0", "3"}},
        {"i=1; ((++i)); echo x$i", {"1", "2"}, {"3"}},
        {"i=3; ((i--)); echo x$i", {"3", "2"}, {"1", "4"}},
        {"i=3; (( --i )); echo x$i", {"3", "2"}, {"1"}},
        {"i=1; ((i*=2)); echo x$i", {"1", "2"}, {"4"}},
        {"i=1; ((i<<=1)); echo x$i", {"1", "2"}, {"4"}},
        {"i=5; ((i%=3, i|=4)); echo x$i", {"5", "6"}, {"2", "4"}},
        {"i=4; let i/=2; echo x$i", {"4", "2"}, {"1", "0"}},
        {"i=4; let i-=1 i*=3; echo x$i", {"4", "3", "9", "12"}, {"36", "27"}},
        {"((i=1, i+=1)); echo x$i", {"2"}, {"1"}},
        {"((i=0x10, i>>=2)); echo x$i", {"4"}, {"16"}},
        {"i=1; ((i++, i++)); echo x$i", {"1", "3"}, {"2"}},
        {"i=1; ((j=i++ + ++i)); echo x$j", {"4"}, {"2", "3"}},
        {"i=1; j=5; ((i+=j)); echo x$i", {"1", "6"}, {"5"}},
        {"i=1; j=2; j=3; ((i+=j)); echo x$i", {"1", "3", "4"}, {"5"}},
        // "&&", "||" and "?:" evaluate only the side they take.
        {"i=1; ((0 && i++)); echo x$i", {"1"}, {"2"}},
        {"i=1; ((1 || i++)); echo x$i", {"1"}, {"2"}},
        {"i=1; ((i ? i+=5 : i--)); echo x$i", {"1", "6"}, {"0"}},
        {"i=1; ((0 && 1/0, i++)); echo x$i", {"1", "2"}, {}},
        // An error ends the command with what it assigned so far.
        {"i=1; ((i++, 1/0, i++)); echo x$i", {"1", "2"}, {"3"}},
        {"i=4; let i/=0; echo x$i", {"4"}, {"0"}},
        {"i=4; ((i%=0)); echo x$i", {"4"}, {"0"}},
        // "$i" is the value bash expanded before the command ran.
        {"i=5; ((i=2, j=$i)); echo x$j", {"5"}, {"2"}},
        // Not set for sure before it runs, the variable may be unset there,
        // which reads as 0; in a branch, after "&&" or for one command it
        // is not set for sure.
        {"((i++)); i=5; echo x$i", {"1", "5"}, {}},
        {"if true; then i=5; fi; ((i++)); echo x$i", {"1", "6"}, {}},
        {"true && i=5; ((i++)); echo x$i", {"1", "6"}, {}},
        {"i=5 true; ((i++)); echo x$i", {"1", "6"}, {}},
        {"i=5; ((i++)); echo x$i", {"5", "6"}, {"1"}},
        // Arithmetic that runs whenever the script gets there sets what
        // each of its runs assigns for sure, unless an error may end it
        // first; `let` stops at its first argument that errs.
        {"let 'i = 2' j=i+1; echo x$j", {"3"}, {"1"}},
        {"((i=2)); ((i++)); echo x$i", {"2", "3"}, {"1"}},
        {"if true; then i=7; fi; ((i=1/0)); ((i++)); echo x$i", {"1", "8"}, {}},
        {"let 'k=1/0' i=5; ((i++)); echo x$i", {"1", "5", "6"}, {}},
        {"false && ((i=5)); ((i++)); echo x$i", {"1", "6"}, {}},
        {"if true; then ((i=5)); fi; ((i++)); echo x$i", {"1", "6"}, {}},
        // Unset, it holds "", which reads as 0.
        {"i=5; unset i; ((i++)); echo x$i", {"6", "1"}, {}},
        // So does "$((...))" in a command's words, one after another.
        {": $((i=2)); echo x$i", {"2"}, {"0"}},
        {"i=1; x=$((i+=1)) y=$((i*=3)); echo x$i", {"1", "2", "6"}, {"18"}},
        // In a branch it runs at most once.
        {"i=1; if true; then ((i++)); fi; echo x$i", {"1", "2"}, {"3"}},
        {"i=1; ((i++)) || true; { ((i++)); }; echo x$i", {"1", "2", "3"}, {"4"}},
        // `eval` where it runs once runs its text once.
        {"i=1; eval '((i++))'; echo x$i", {"1", "2"}, {"3"}},
        {"i=1; eval '((i++))'; eval '((i*=3))'; echo x$i", {"1", "2", "6"}, {"18"}},
    };
    expect_values(rows);
    // Where it may run more than once, reads a value the text does not
    // give or assigns what is not followed, the variable holds what the
    // reader does not work out: none of the values a run would give.
    const std::vector<std::pair<std::string, std::string>> unknown = {
        {"i=1; for x in a b; do ((i++)); done; echo x$i", "2"},
        {"i=1; while ((i++ < 3)); do :; done; echo x$i", "2"},
        {"i=1; until ((i++ > 3)); do :; done; echo x$i", "2"},
        {"for ((i=1; i<3; i++)); do :; done; echo x$i", "2"},
        {"i=1; f() { ((i++)); }; f; f; echo x$i", "2"},
        {"i=1; f() ((i++)); f; f; echo x$i", "2"},
        {"i=1; f() ( ((i++)); echo x$i ); f", "2"},
        {"i=1; function f { ((i++)); }; f; f; echo x$i", "2"},
        {"i=1; function f() { let i+=1; }; f; f; echo x$i", "2"},
        {"i=1; for x in a b; do eval '((i++))'; done; echo x$i", "2"},
        {"i=1; trap '((i++))' DEBUG; echo x$i", "2"},
        {"i=1; for x in a b; do : $((i++)); done; echo x$i", "2"},
        {"i=1; f() { echo $((i++)); }; f; f; echo x$i", "2"},
        {"i=1; ((i+=j+1)); echo x$i", "2"},
        {"i=1; ((i+=$((j=1)))); echo x$i", "2"},
        {"a=(1); ((a[0]++, i=2)); echo x$i", "2"},
        {"a=(1 5); ((a++)); echo x$a", "2"},
    };
    expect_unknown(unknown);
}

// Arithmetic that may run more than once, right after plain assignments
// of the names it reads, reads those values on every run: what it leaves
// is worked out. Where something between may change them (a function, a
// branch, `eval`, an element, a trap, PS4 as `set -x` traces), it is not.
TEST(ShellState, ArithmeticReadsWhatItsListJustAssigned) {
    const std::vector<ValueRow> rows = {
        {"for x in a b; do i=1; ((i++)); echo x$i; done", {"2"}, {"3"}},
        {"f() { i=4; let i/=2; echo x$i; }; f; f", {"2"}, {"1"}},
        {"for x in a b; do ((i=1, i+=1)); echo x$i; done", {"2"}, {"3"}},
        {"for x in a b; do i=1; j=5; ((i+=j)); echo x$i; done", {"6"}, {"11"}},
        {"while read -r y; do i=3; ((i--)); echo x$i; done <<< q", {"2"}, {"1"}},
        {"for x in a b; do i=1 && ((i<<=1)); echo x$i; done", {"2"}, {"4"}},
        {"for x in a b; do eval 'i=1; ((i*=2)); echo x$i'; done", {"2"}, {"4"}},
        {"for x in a b; do i=2; : $((i*=3)); echo x$i; done", {"6"}, {"18"}},
        // A trap on the shell's exit runs no text between commands.
        {"trap 'i=1; ((i++)); echo x$i' EXIT", {"2"}, {"3"}},
        {"trap 'echo' 0; for x in a b; do i=1; ((i++)); echo x$i; done", {"2"}, {"3"}},
    };
    expect_values(rows);
    const std::vector<std::pair<std::string, std::string>> unknown = {
        {"for x in a b; do [[ $x = b ]] && i=5; ((i++)); echo x$i; done", "6"},
        {"f() { i=3; }; for x in a b; do i=1; f; ((i++)); echo x$i; done", "2"},
        {"for x in a b; do i=1; eval i=3; ((i++)); echo x$i; done", "2"},
        {"for x in a b; do i=1; i[0]=3; ((i++)); echo x$i; done", "2"},
        {"for x in a b; do (i=1); ((i++)); echo x$i; done", "2"},
        {"trap 'i=3' DEBUG; for x in a b; do i=1; ((i++)); echo x$i; done", "2"},
        {"trap 'i=3' DEBUG; f() { i=1; ((i++)); echo x$i; }; f", "2"},
        {"trap 'i=3' EXIT INT; for x in a b; do i=1; ((i++)); echo x$i; done", "2"},
        {"shopt -s expand_aliases; alias f='true ||'\nfor x in a b; do\nf\ni=4; ((i++)); echo x$i\ndone", "5"},
        {"BASH_ALIASES[f]='true ||'; for x in a b; do i=4; ((i++)); echo x$i; done", "5"},
        {"PS4='$((i=3))'; set -x; for x in a b; do i=1; ((i++)); echo x$i; done", "2"},
        {"for x in a b; do RANDOM=1; ((RANDOM++)); echo x$RANDOM; done", "2"},
    };
    expect_unknown(unknown);
}

// What `read`, `mapfile`, `printf -v`, `select` and `getopts` set, from
// the input a command, a function or a subshell is given: each script gives
// its line, and never the line the shell does not make.
TEST(ShellState, ValuesReadFromInputAndOptions) {
    struct Row {
        std::string script;
        std::string line;
        std::string not_line = {};
    };
    const std::vector<Row> rows = {
        {"f() { read -r c; $c; }; f <<< 'git push'", "git|push @ ."},
        {"f() { read -r c; $c; }; echo 'git push' | f", "git|push @ ."},
        {"f() { read -r c; $c; }; f < <(echo 'git push')", "git|push @ ."},
        {"function f { read -r n; cat \"$n\"; }; f <<< .env", "cat|.env @ ."},
        {"( read -r c; $c ) <<< 'git push'", "git|push @ ."},
        {"f() { while read -r l; do $l; done; }; f <<< 'git push'", "git|push @ ."},
        {"{ read -r a; read -r b; $a $b; } <<< $'git\\npush'", "git|push @ .", "git|git @ ."},
        {"f() { read -r c; $c; }; { f; f; } <<< $'true\\ngit push'", "git|push @ ."},
        {"while read -r l; do $l; done <<< $'true\\ngit push'", "git|push @ ."},
        {"read -d , a <<< 'push,x'; git $a", "git|push @ .", "git|push,x @ ."},
        {"read -n 4 a <<< pushx; git $a", "git|push @ .", "git|pushx @ ."},
        {"read -N 9 a <<< $'git\\npush'; $a", "git|push @ ."},
        {"read -a a <<< 'x push'; git ${a[1]}", "git|push @ .", "git|x @ ."},
        {"read -p push a <<< pull; git $a", "git|pull @ .", "git|push @ ."},
        {"read a <<< 'pu\\sh'; git $a", "git|push @ ."},
        {"read -r a <<< 'pu\\sh'; git $a", "git|pu\\sh @ .", "git|push @ ."},
        {"IFS=, read a b <<< 'git,push'; $a $b", "git|push @ ."},
        {"exec 3<<< 'git push'; read -u 3 c; $c", "git|push @ ."},
        {"exec 3< <(echo 'git push'); read -u 3 c; $c", "git|push @ ."},
        {"{ read -u 3 c; $c; } 3<<< 'git push'", "git|push @ ."},
        {"mapfile -d , -t a <<< 'x,push'; git ${a[1]}", "git|push @ ."},
        {"mapfile -t -s 1 a <<< $'x\\npush'; git ${a[0]}", "git|push @ .", "git|x @ ."},
        {"mapfile -t -O 2 a <<< push; git ${a[2]}", "git|push @ ."},
        {"printf -v 'a[1]' %s push; git ${a[1]}", "git|push @ ."},
        {"select c in push; do git $c; break; done <<< 1", "git|push @ ."},
        {"getopts c: o -c push; git $OPTARG", "git|push @ ."},
        {"getopts p o -p; git ${o}ush", "git|push @ ."},
    };
    for (const Row& row : rows) {
        const std::vector<std::string> lines = read(row.script);
        EXPECT_TRUE(has(lines, row.line)) << row.script;
        if (!row.not_line.empty()) {
            EXPECT_FALSE(has(lines, row.not_line)) << row.script;
        }
    }
}

// What a value becomes where the shell takes it: each script gives its
// line, and never the line the shell does not make (when one is given).
TEST(ShellState, ValuesTakeTheFormTheShellGivesThem) {
    struct Row {
        std::string script, given, not_given;
    };
    const std::vector<Row> rows = {
        {"a=$(echo git); $a push", "git|push @ .", ""},
        {"a=(git status push); ${a[0]} ${a[1]}", "git|status @ .", "git|push @ ."},
        {"a=(git status); a+=(push); ${a[0]} ${a[2]}", "git|push @ .", ""},
        {"a=(); a+=(git); a+=(push); \"${a[@]}\"", "git|push @ .", "push|git @ ."},
        {"a=(git); a=(\"${a[@]}\" push); \"${a[@]}\"", "git|push @ .", ""},
        // Elements set one by one are read in the order of their indexes.
        {"a[2]=push; a[0]=git; \"${a[@]}\"", "git|push @ .", "push|git @ ."},
        {"a=([1]=push [0]=git); \"${a[@]}\"", "git|push @ .", "push|git @ ."},
        {"a=([3]=push x); a[1]=git; \"${a[@]}\"", "git|push|x @ .", "push|git|x @ ."},
        {"a=(x push); a+=(y); a[0]=git; \"${a[@]}\"", "git|push|y @ .", ""},
        {"a=(x y); a=git; a[1]=push; \"${a[@]}\"", "git|push @ .", ""},
        {"a=(x y); a[1]=$(echo push); a[0]=git; \"${a[@]}\"", "git|push @ .", ""},
        // An index the text does not give puts the element at any place.
        {"a=(push); a[$RANDOM]=git; \"${a[@]}\"", "git|push @ .", ""},
        {"a=(push); a[$RANDOM]=git; \"${a[@]}\"", "push|git @ .", ""},
        {"a=([$i]=git push); \"${a[@]}\"", "git|push @ .", ""},
        // A variable's value as the index, or 0 when it is unset.
        {"i=2; a=(git x); a[i]=push; \"${a[@]}\"", "git|x|push @ .", "git|push|x @ ."},
        {"i=2; a=(x git); a[$i]=push; \"${a[@]}\"", "push|git @ .", ""},
        // An assignment may not run (a branch not taken), and a later one
        // builds on the elements before it too.
        {"a=(git x); a[0]=echo; a[1]=push; \"${a[@]}\"", "git|push @ .", ""},
        {"declare -u a=git; $a push", "GIT|push @ .", "git|push @ ."},
        {"declare -n r=x; x=push; git $r", "git|push @ .", ""},
        {"declare -n r=x; r=push; git $x", "git|push @ .", "git|x @ ."},
        {"c=gi; \"$c\"t push", "git|push @ .", ""},
        {"set -- x git push; shift; \"$@\"", "git|push @ .", ""},
        {"echo git >/dev/null; $_ push", "git|push @ .", ""},
        {"[[ 'git push' =~ (.*) ]]; ${BASH_REMATCH[1]}", "git|push @ .", ""},
        {"x='a[$(rm a)]'; echo $((x))", "rm|a @ .", ""},
        {"y='a[$(rm a)]'; x=y; (( x ))", "rm|a @ .", ""},
        {"declare -i x; x='a[$(rm a)]'", "rm|a @ .", ""},
        {"a='$(rm a)'; : \"${a@P}\"", "rm|a @ .", ""},
        {"x='a[$(rm a)]'; echo \"$x\"", "echo|a[$(rm a)] @ .", "rm|a @ ."},
        {"x='$(rm a)'; echo $((x))", "echo|$((x)) @ .", "rm|a @ ."},
        {"a='$(rm a)'; : \"${a@Q}\"", ":|${a@Q} @ .", "rm|a @ ."},
    };
    // Elements of an array grown at places the text does not say are read
    // as any of its values together, so many of them cost no more readings
    // than the array.
    ReadBudget spent;
    read("a=(x y); a+=(z); echo ${a[0]} ${a[1]} ${a[2]} ${a[3]} ${a[4]} ${a[5]} ${a[6]}", &spent);
    EXPECT_FALSE(spent.spent());
    // Arithmetic that names more variables than are kept apart reads every
    // variable's values.
    std::string many = "x='a[$(rm a)]'; echo $(( x";
    for (std::size_t i = 0; i <= ArithmeticNames::max; ++i) many += " + a" + std::to_string(i);
    EXPECT_TRUE(has(read(many + " ))"), "rm|a @ ."));
    for (const Row& row : rows) {
        const std::vector<std::string> lines = read(row.script);
        EXPECT_TRUE(has(lines, row.given)) << row.script << "\n" << ::testing::PrintToString(lines);
        if (!row.not_given.empty()) {
            EXPECT_FALSE(has(lines, row.not_given)) << row.script;
        }
    }
}

// A value beside pattern characters written unquoted is part of the
// pattern; quoted, they are plain text.
TEST(ShellState, AValueBesideUnquotedPatternCharactersIsAPattern) {
    auto patterns = [](std::string_view script) {
        std::vector<ShellCommand> out;
        ReadBudget budget;
        collect_commands(script, 0, out, budget);
        std::vector<std::string> found;
        for (const ShellCommand& c : out) {
            for (const auto& glob : c.globs) found.push_back(glob.second);
        }
        return found;
    };
    EXPECT_TRUE(holds(patterns("p=.e; cat $p*"), ".e*"));
    EXPECT_TRUE(holds(patterns("p=.en; cat ${p}?"), ".en?"));
    EXPECT_TRUE(holds(patterns("p=.e; cat \"$p\"*"), ".e*"));
    EXPECT_FALSE(holds(patterns("p=.e; cat \"$p*\""), ".e*"));
    EXPECT_FALSE(holds(patterns("p=.e; cat $p'*'"), ".e*"));
}

TEST(ShellState, ValuesItMakesCountAgainstTheBudget) {
    ReadBudget budget;
    // Two values of 10 MB pass the 16 MiB of text a call may make.
    read("printf -v a '%9999999s' x; cat a", &budget);
    EXPECT_FALSE(budget.spent());
    read("printf -v a '%9999999s' x; printf -v b '%9999999s' x; cat a", &budget);
    EXPECT_EQ(budget.exceeded, ReadBudget::Exceeded::characters);
    // So does a replacement whose result would: every "a" of 5,000 by 5,000.
    const std::string as(5000, 'a');
    read("x=" + as + "; echo ${x//a/" + as + "}", &budget);
    EXPECT_EQ(budget.exceeded, ReadBudget::Exceeded::characters);
    read("x=" + as + "; echo ${x/a/" + as + "}", &budget);
    EXPECT_FALSE(budget.spent());
    // Taking a pattern off a value counts its steps: the shortest "*ab"
    // that 50,000 characters start with is found at their end.
    const std::string value = "x=" + std::string(50000, 'a') + "b; echo";
    std::string many = value;
    for (int i = 0; i < 500; ++i) many += " ${x#*ab}";
    read(many, &budget);
    EXPECT_EQ(budget.exceeded, ReadBudget::Exceeded::state);
    read(value + " ${x#*ab}", &budget);
    EXPECT_FALSE(budget.spent());
}

TEST(ShellState, NamesBoundToPrograms) {
    EXPECT_TRUE(has(read("hash -p ./bin/git g; g push"), "./bin/git|push @ ."));
    EXPECT_TRUE(has(read("BASH_CMDS[g]=/x/git; g push"), "/x/git|push @ ."));
    EXPECT_TRUE(has(read("alias g='git ' p=push\ng p"), "git|push @ ."));
    EXPECT_TRUE(has(read("BASH_ALIASES[g]='git push'\ng"), "git|push @ ."));
    EXPECT_TRUE(has(read("BASH_ALIASES=([g]='git push')\ng"), "git|push @ ."));
    EXPECT_TRUE(has(read("env 'BASH_FUNC_f%%=() { git push; }' bash -c f"), "git|push @ ."));
    // Without a blank at its end, an alias leaves the next word alone.
    EXPECT_FALSE(has(read("alias g=git p=push\ng p"), "git|push @ ."));
}

bool any_unknown(const std::vector<std::string>& lines) {
    return std::ranges::any_of(lines, [](const std::string& l) { return l.find('\0') != std::string::npos; });
}

// An alias's element of BASH_ALIASES and a hashed name's of BASH_CMDS hold
// what the text gives them; once it changes a table otherwise, or names an
// element it never gives, the element is not worked out.
TEST(ShellState, TheElementsOfTheAliasAndHashTables) {
    const std::vector<std::string> alias = read("alias a=pull; git ${BASH_ALIASES[a]}");
    EXPECT_TRUE(has(alias, "git|pull @ ."));
    EXPECT_FALSE(any_unknown(alias));
    const std::vector<std::string> unaliased = read("alias a=pull; unalias a; git ${BASH_ALIASES[a]}push");
    EXPECT_TRUE(has(unaliased, "git|push @ ."));
    EXPECT_TRUE(has(unaliased, "git|pullpush @ ."));
    const std::vector<std::string> set = read("alias a=pull; BASH_ALIASES[a]=push; git ${BASH_ALIASES[a]}");
    EXPECT_TRUE(has(set, "git|push @ ."));
    // A hashed name's element is its path, or one bash found for the name.
    const std::vector<std::string> hashed = read("hash -p /x/git g; \"${BASH_CMDS[g]}\" pull");
    EXPECT_TRUE(has(hashed, "/x/git|pull @ ."));
    EXPECT_TRUE(has(hashed, std::string("\0\x01/g", 4) + "|pull @ ."));
    for (const char* loose : {"alias a=pull; unalias -a; git ${BASH_ALIASES[a]}", "git ${BASH_ALIASES[b]}",
                              "hash -p /x/git g; hash -r; \"${BASH_CMDS[g]}\" pull",
                              "alias a=pull; declare -A BASH_ALIASES='([a]=push)'; git ${BASH_ALIASES[a]}"}) {
        EXPECT_TRUE(any_unknown(read(loose))) << loose;
    }
}

// A loop that reads more records, or an array read from more, than a
// variable keeps values apart reads those past them as any value.
TEST(ShellState, ReadersPastTheValueBoundJoinWhatPassesIt) {
    const auto lines = [](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += "l" + std::to_string(i) + "\n";
        return text;
    };
    const std::size_t bound = ShellState::max_values;
    for (const auto& [reader, user] : std::initializer_list<std::pair<std::string, std::string>>{
             {"while read -r l; do $l; done <<'EOF'\n", ""},
             {"mapfile -t a <<'EOF'\n", "\ncat \"${a[@]}\""},
             {"f() { mapfile a; }; f <<'EOF'\n", "\ncat \"${a[@]}\""}}) {
        ReadBudget budget;
        read(reader + lines(bound / 2) + "EOF" + user, &budget);
        EXPECT_FALSE(budget.spent()) << reader;
        EXPECT_TRUE(any_unknown(read(reader + lines(bound + 2) + "EOF" + user, &budget))) << reader;
        EXPECT_FALSE(budget.spent()) << reader;
    }
    ReadBudget budget;
    std::string fields(2 * bound + 2, ' ');
    for (std::size_t i = 0; i < fields.size(); i += 2) fields[i] = 'x';
    EXPECT_TRUE(any_unknown(read("read -a a <<< '" + fields + "'; cat \"${a[@]}\"", &budget)));
    EXPECT_FALSE(budget.spent());
}

TEST(ShellState, ReadingsPastTheBoundAreJoined) {
    // Eleven variables of one value each give 2^11 readings of one command:
    // one of them holds any value in each.
    std::string script;
    std::string command = "echo";
    for (char v = 'a'; v < 'a' + 11; ++v) {
        script += std::string(1, v) + "=x; ";
        command += std::string(" $") + v;
    }
    ReadBudget budget;
    EXPECT_TRUE(any_unknown(read(script + command, &budget)));
    EXPECT_FALSE(budget.spent());
    // Ten stay inside it, each value read as it is.
    EXPECT_FALSE(
        any_unknown(read("a=1 b=1 c=1 d=1 e=1 f=1 g=1 h=1 i=1 j=1; echo $a $b $c $d $e $f $g $h $i $j", &budget)));
    EXPECT_FALSE(budget.spent());
    // Many values of one variable are joined past the bound: one value
    // known in part that keeps what all of them hold (no "/", no "." first).
    std::string many = "for f in";
    for (std::size_t i = 0; i < ShellState::max_values; ++i) many += " f" + std::to_string(i);
    for (const std::string& more : {std::string(), std::string(" one-more")}) {
        const std::vector<std::string> lines = read(many + more + "; do cat $f; done", &budget);
        EXPECT_FALSE(budget.spent());
        const auto joined = std::ranges::find_if(lines, [](const std::string& l) {
            return l.starts_with("cat|") && PartWord::in_part(l.substr(0, l.find(' ')));
        });
        ASSERT_NE(joined, lines.end());
        const std::string word = joined->substr(4, joined->find(' ') - 4);
        EXPECT_FALSE(PartWord(word).may_match_path(".env")) << *joined;
        EXPECT_FALSE(PartWord(word).may_match_path("docs/a.md")) << *joined;
        EXPECT_TRUE(PartWord(word).may_be("f7")) << *joined;
    }

    // Arrays built at places the text does not give, each element apart:
    // past the bound their lists are one, of any elements they held.
    std::string placed = "a=(x)";
    for (int i = 0; i < 40; ++i) placed += "; a[$RANDOM]=v" + std::to_string(i);
    const std::vector<std::string> listed = read(placed + "; cat \"${a[@]}\"", &budget);
    EXPECT_FALSE(budget.spent());
    EXPECT_TRUE(std::ranges::any_of(listed, [](const std::string& l) {
        return l.starts_with("cat|") && PartWord(l.substr(4, l.find(' ') - 4)).may_be("v39");
    }));

    // A chain of folders past the bound: a command may run in a folder the
    // text does not name.
    std::string deep;
    for (std::size_t i = 0; i <= ShellState::max_folders; ++i) deep += "cd a; ";
    const std::vector<std::string> chain = read(deep + "cat x", &budget);
    EXPECT_TRUE(
        std::ranges::any_of(chain, [](const std::string& l) { return l.starts_with("cat|x @") && l.ends_with(" ?"); }));
    EXPECT_FALSE(budget.spent());
    // A chain that comes back stays small, however long.
    std::string back;
    for (int i = 0; i < 4000; ++i) back += "cd a; cd ..; ";
    read(back + "cat x", &budget);
    EXPECT_FALSE(budget.spent());
}

// A call's locals and positional parameters are put back where it
// returns, and a loop over words gives its variable no value it did not
// hold before: they gained nothing there, so a loop whose commands may read
// any name (a substitution) is not read again for them, and it settles
// within the bound. A global the call sets still gains.
TEST(ShellState, ACallsOwnNamesGainNothingWhereItReturns) {
    for (const std::string body : {"local m=$1", "local m=$1 n; n=$((m+1))", "shift", "set -- \"$1\" z",
                                   "for i in a b; do :; done", "local i; for i in a b; do echo $i; done"}) {
        const std::string script = "f() { " + body + "; }; for x in 1 2; do d=$(true); f \"$d\" y; done; cat x";
        ReadBudget budget;
        const std::vector<std::string> lines = read(script, &budget);
        EXPECT_FALSE(budget.spent()) << script;
        EXPECT_TRUE(has(lines, "cat|x @ .")) << script;
    }
    // The global the call sets is read by the substitution's next pass.
    ReadBudget budget;
    const std::vector<std::string> lines =
        read("f() { local m=$1; g=$m; }; for x in a b; do echo \"x$(printf %s \"$g\")\"; f pushed; done", &budget);
    EXPECT_FALSE(budget.spent());
    EXPECT_TRUE(has(lines, "echo|xpushed @ ."));
}

// A loop's body reads its variable with what the loop gives it and what
// the body assigns it; a value given after the loop does not reach it.
TEST(ShellState, ALoopsBodyReadsWhatTheLoopAndTheBodyGiveItsVariable) {
    struct Case {
        std::string script;
        std::vector<std::string> read;
        std::vector<std::string> not_read;
    };
    const std::vector<Case> cases = {
        {"for t in a b; do echo \"$t\"; done; t=c", {"echo|a @ .", "echo|b @ ."}, {"echo|c @ ."}},
        {"while read -r t; do echo \"$t\"; done <<< a; t=c", {"echo|a @ ."}, {"echo|c @ ."}},
        {"for t in a b; do t=c; echo \"$t\"; done", {"echo|c @ ."}, {}},
        {"f() { t=c; }; f; for t in a b; do f; echo \"$t\"; done", {"echo|c @ ."}, {}},
        {"for t in a b; do for t in c; do :; done; echo \"$t\"; done", {"echo|c @ ."}, {}},
        // Read where the loop runs again, the name holds the later value.
        {"for i in 1 2; do echo \"$t\"; for t in a b; do :; done; t=c; done", {"echo|c @ ."}, {}},
        // What runs between two commands may set it.
        {"trap 't=c' DEBUG; for t in a b; do echo \"$t\"; done", {"echo|c @ ."}, {}},
    };
    for (const Case& c : cases) {
        ReadBudget budget;
        const std::vector<std::string> lines = read(c.script, &budget);
        EXPECT_FALSE(budget.spent()) << c.script;
        for (const std::string& line : c.read) EXPECT_TRUE(has(lines, line)) << c.script << " reads " << line;
        for (const std::string& line : c.not_read) EXPECT_FALSE(has(lines, line)) << c.script << " reads " << line;
    }
}

TEST(ShellState, SplittingAValueStopsAtTheWordBound) {
    // "$v" where v splits at IFS into one word per "ba": the reading may
    // make 1,000 words. Past them the splitting stops where it passes the
    // bound, and no reading is given.
    struct Case {
        std::size_t pairs;
        bool refused;
    };
    for (const Case c : {Case{1000, false}, Case{1001, true}, Case{300000, true}}) {
        ReadBudget budget;
        ShellState state(budget);
        state.assign("IFS", "a");
        std::string value;
        for (std::size_t i = 0; i < c.pairs; ++i) value += "ba";
        state.assign("v", std::move(value));
        ReadBudget parsing;
        const Parsed parsed = parse_script("$v", 10, MAX_NESTING_DEPTH, parsing);
        ASSERT_EQ(parsed.commands.size(), 1u);
        const std::vector<ShellCommand> readings = state.readings(parsed.commands.front(), 1000);
        if (c.refused) {
            EXPECT_TRUE(readings.empty()) << c.pairs;
            EXPECT_EQ(budget.exceeded, ReadBudget::Exceeded::words) << c.pairs;
        } else {
            ASSERT_EQ(readings.size(), 1u);
            EXPECT_EQ(readings.front().words, std::vector<std::string>(c.pairs, "b"));
            EXPECT_FALSE(budget.spent());
        }
    }
}

// "=~" fills BASH_REMATCH with the groups the C library's matcher finds,
// a nameref without a value is bound by the first name assigned to it,
// and "${a[@]:OFFSET:LENGTH}" takes elements, not characters.
TEST(ShellState, RegexGroupsLateNamesAndSlicesOfElements) {
    struct Row {
        std::string_view script;
        std::string_view line;
    };
    const std::vector<Row> rows = {
        {"re='(g.t) (p.*)'; [[ 'git push' =~ $re ]]; \"${BASH_REMATCH[@]:1}\"", "git|push @ ."},
        {"[[ push =~ ^(.*)$ ]] && git \"${BASH_REMATCH[@]: -1}\"", "git|push @ ."},
        {"[[ xabcx =~ a(b)(c|d) ]]; e \"${BASH_REMATCH[@]:1:1}\" \"${BASH_REMATCH[2]}\"", "e|b|c @ ."},
        {"[[ abc =~ a(x)?(b) ]]; e \"${BASH_REMATCH[@]: -1}\"", "e|b @ ."},
        {"declare -n r; r=c; c=git; $r push", "git|push @ ."},
        {"declare -n r; r=c; r=git; $c push", "git|push @ ."},
        {"a=(x y z); e \"${a[@]:1}\"", "e|y|z @ ."},
        {"a=(x y z); e \"${a[@]: -2:1}\"", "e|y @ ."},
        {"a=(x y z); e \"${a[*]:5}\"", "e| @ ."},
    };
    for (const Row& row : rows) {
        const std::vector<std::string> lines = read(row.script);
        EXPECT_TRUE(has(lines, std::string(row.line))) << row.script << "\n" << ::testing::PrintToString(lines);
    }
    // A pattern that does not match sets no groups; one the text does not
    // give keeps the words of what it is matched against.
    EXPECT_FALSE(has(read("[[ push =~ ^(x.*)$ ]] && git \"${BASH_REMATCH[@]: -1}\""), "git|push @ ."));
    EXPECT_TRUE(has(read("[[ 'git push' =~ $1 ]]; git \"${BASH_REMATCH[@]}\""), "git|push @ ."));
}

// A function's local variable holds each call's values alone: "+=" adds to
// what this call set, never to an earlier call's, and never stands alone.
TEST(ShellState, ALocalHoldsEachCallsValuesAlone) {
    struct Row {
        std::string_view script;
        std::vector<std::string> lines;
        std::vector<std::string> not_lines;
    };
    const std::vector<Row> rows = {
        {"b() { local os=$1 arch=$2; local out=\"d-$os-$arch\"; out+=\".exe\"; cat \"$out\"; }; b l a; b w c",
         {"cat|d-l-a.exe @ .", "cat|d-w-c.exe @ ."},
         {"cat|.exe @ .", "cat|d-l-c.exe @ .", "cat|d-w-a.exe @ .", "cat|d-l-a.exe.exe @ ."}},
        {"b() { local o=${1%/*} a=${1#*/}; local out=\"d/$o-$a\"; [ \"$o\" = w ] && out+=.exe; cat \"$out\"; }; "
         "for t in l/a w/c; do b \"$t\"; done",
         {"cat|d/l-a @ .", "cat|d/w-c.exe @ ."},
         {"cat|.exe @ .", "cat|d/l-c @ ."}},
        // Unset in the body, the name takes the appended text alone.
        {"b() { local out=a; unset out; out+=.env; cat \"$out\"; }; b x; b y", {"cat|.env @ ."}, {}},
    };
    for (const Row& row : rows) {
        const std::vector<std::string> lines = read(row.script);
        for (const std::string& line : row.lines) {
            EXPECT_TRUE(has(lines, line)) << row.script << "\n" << line << "\n" << ::testing::PrintToString(lines);
        }
        for (const std::string& line : row.not_lines) EXPECT_FALSE(has(lines, line)) << row.script << "\n" << line;
        // No reading of the file is left unknown.
        EXPECT_TRUE(std::ranges::none_of(lines, [](const std::string& l) {
            return l.starts_with("cat|") && PartWord::in_part(l);
        })) << row.script;
    }
}

}  // namespace
}  // namespace vorn
