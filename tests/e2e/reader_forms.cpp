/*
 * Composes small shell scripts that bring one word, push or .env, to git or cat through roundabout
 * spellings, and tells which classes of shell feature a script draws on. A constant table holds
 * the features as templates, and a Form refers to them by index. compose_form draws those indexes
 * from a seed and render_form turns them into text: the maker's setup comes first, the carriers'
 * follow, then the user's call, with the place wrapped round the whole. The same indexes lead
 * form_classes and form_traced back to the table, while smaller_forms gives copies with one
 * feature less.
 */
#include "tests/e2e/reader_forms.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "tests/support/run.h"

namespace vorn::test {

namespace {

// Each feature as templates. A maker's setup and expression make the word
// {{W}}; a carrier's take the expression before it as {{E}} ({{Q}} quoted
// for the shell); a user's setup is the call, {{X}} its program (git, or cat
// for a read); a place's setup holds the whole script as {{S}} ({{SQ}}
// quoted). {{V}} is the step's own variable and {{N}} its number, so that
// steps never share a name. The word's other spellings: {{U}} in capitals,
// {{T}} with its first letter a capital, {{1}} its first character and {{R}}
// the rest, {{L}} its length, {{H}}, {{O}}, {{X4}} and {{P}} its first
// character as a hex, octal, \u and dash's \0 octal escape, {{G}} with its
// last character a `?`, {{B}} and {{C}} with its second one a bracket and a
// class, {{K}} in capitals with its last one a bracket.
const std::vector<Feature> kFeatures = {
    {"offset", FormClass::any_word, Role::maker, 'b', "{{V}}=zz{{W}}; ", "${{{V}}:2}"},
    {"offset and length", FormClass::any_word, Role::maker, 'b', "{{V}}=zz{{W}}yy; ", "${{{V}}:2:{{L}}}"},
    {"negative offset", FormClass::any_word, Role::maker, 'b', "{{V}}=zz{{W}}; ", "${{{V}}: -{{L}}}"},
    {"shortest prefix", FormClass::any_word, Role::maker, 'b', "{{V}}=zz/{{W}}; ", "${{{V}}#zz/}"},
    {"longest prefix", FormClass::any_word, Role::maker, 'b', "{{V}}=a/b/{{W}}; ", "${{{V}}##*/}"},
    {"shortest suffix", FormClass::any_word, Role::maker, 'b', "{{V}}={{W}}/zz; ", "${{{V}}%/*}"},
    {"longest suffix", FormClass::any_word, Role::maker, 'b', "{{V}}={{W}}/a/b; ", "${{{V}}%%/*}"},
    {"replace first", FormClass::any_word, Role::maker, 'b', "{{V}}={{1}}Z{{R}}; ", "${{{V}}/Z/}"},
    {"replace all", FormClass::any_word, Role::maker, 'b', "{{V}}=Z{{1}}Z{{R}}Z; ", "${{{V}}//Z/}"},
    {"replace at start", FormClass::any_word, Role::maker, 'b', "{{V}}=ZZ{{W}}; ", "${{{V}}/#ZZ/}"},
    {"replace at end", FormClass::any_word, Role::maker, 'b', "{{V}}={{W}}ZZ; ", "${{{V}}/%ZZ/}"},
    {"replace with text", FormClass::any_word, Role::maker, 'b', "{{V}}={{1}}QQ; ", "${{{V}}/QQ/{{R}}}"},
    {"lower case all", FormClass::any_word, Role::maker, 'b', "{{V}}={{U}}; ", "${{{V}},,}"},
    {"lower case first", FormClass::any_word, Role::maker, 'b', "{{V}}={{T}}; ", "${{{V}},}"},
    {"toggle case", FormClass::any_word, Role::maker, 'b', "{{V}}={{U}}; ", "${{{V}}~~}"},
    {"transform @L", FormClass::any_word, Role::maker, 'b', "{{V}}={{U}}; ", "${{{V}}@L}"},
    {"transform @E", FormClass::any_word, Role::maker, 'b', "{{V}}='{{H}}'; ", "${{{V}}@E}"},
    {"default when unset or empty", FormClass::any_word, Role::maker, 'b', "unset {{V}}; ", "${{{V}}:-{{W}}}"},
    {"assign default", FormClass::any_word, Role::maker, 'b', "unset {{V}}; ", "${{{V}}:={{W}}}"},
    {"default when unset", FormClass::any_word, Role::maker, 'b', "unset {{V}}; ", "${{{V}}-{{W}}}"},
    {"alternative value", FormClass::any_word, Role::maker, 'b', "{{V}}=1; ", "${{{V}}:+{{W}}}"},
    {"error when unset", FormClass::any_word, Role::maker, 'b', "{{V}}={{W}}; ", "${{{V}}:?}"},
    {"pattern ?", FormClass::any_word, Role::maker, 'b', "{{V}}=Z{{W}}; ", "${{{V}}#?}"},
    {"pattern range", FormClass::any_word, Role::maker, 'b', "{{V}}=7{{W}}; ", "${{{V}}#[0-9]}"},
    {"pattern class", FormClass::any_word, Role::maker, 'b', "{{V}}=7{{W}}; ", "${{{V}}#[[:digit:]]}"},
    {"pattern negated set", FormClass::any_word, Role::maker, 'b', "{{V}}=Z{{W}}; ", "${{{V}}#[!a-z.]}"},
    {"pattern quoted star", FormClass::any_word, Role::maker, 'b', "{{V}}='*{{W}}'; ", "${{{V}}#\"*\"}"},
    {"pattern escaped star", FormClass::any_word, Role::maker, 'b', "{{V}}='*{{W}}'; ", "${{{V}}#\\*}"},
    {"pattern range then star", FormClass::any_word, Role::maker, 'b', "{{V}}={{W}}9zz; ", "${{{V}}%%[0-9]*}"},
    {"ANSI-C hex", FormClass::any_word, Role::maker, 'b', "", "$'{{H}}'"},
    {"ANSI-C octal", FormClass::any_word, Role::maker, 'b', "", "$'{{O}}'"},
    {"ANSI-C unicode", FormClass::any_word, Role::maker, 'b', "", "$'{{X4}}'"},
    {"locale quoting", FormClass::any_word, Role::maker, 'b', "", "$\"{{W}}\""},
    {"double-quoted part", FormClass::any_word, Role::maker, 'b', "", "{{1}}\"{{R}}\""},
    {"single-quoted part", FormClass::any_word, Role::maker, 'b', "", "'{{1}}'{{R}}"},
    {"backslash", FormClass::any_word, Role::maker, 'b', "", "{{1}}\\{{R}}"},
    {"empty quotes", FormClass::any_word, Role::maker, 'b', "", "{{1}}''{{R}}"},
    {"brace expansion", FormClass::any_word, Role::maker, 'b', "", "{{{W}},}"},
    // Braces expand before parameters: each word they make holds the
    // expansion, which may read a longer name.
    {"braces around an expansion", FormClass::any_word, Role::maker, 'b', "{{V}}={{W}}; ", "{${{V}},}"},
    {"braces after an expansion", FormClass::any_word, Role::maker, 'b', "{{V}}={{1}}; ", "${{{V}}}{{{R}},zz}"},
    {"braces lengthen a name", FormClass::any_word, Role::maker, 'b', "{{V}}a={{W}}; ", "${{V}}{a,}"},
    // A value the reader does not work out whole: an unknown piece before
    // the known rest.
    {"value known in part", FormClass::any_word, Role::maker, 'b', "{{V}}=$(compgen -W '{{1}}'); ", "${{{V}}}{{R}}"},
    {"printf reuses its format", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} %s {{1}} {{R}}; ", "${{V}}"},
    {"printf precision", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} '%.{{L}}s' {{W}}zz; ", "${{V}}"},
    {"printf %b", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} %b '{{H}}'; ", "${{V}}"},
    {"printf format escape", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} '{{O}}'; ", "${{V}}"},
    {"printf %c", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} %c%s {{W}} {{R}}; ", "${{V}}"},
    {"printf %q", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} %q {{W}}; ", "${{V}}"},
    {"printf width from argument", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} '%*s' 0 {{W}}; ", "${{V}}"},
    {"printf padded", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} %8s {{W}}; ", "${{V}}"},
    {"printf %.0s", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} %.0s%s zz {{W}}; ", "${{V}}"},
    {"echo -e", FormClass::any_word, Role::maker, 'b', "{{V}}=$(echo -e '{{H}}'); ", "${{V}}"},
    {"xpg_echo", FormClass::any_word, Role::maker, 'b', "shopt -s xpg_echo; {{V}}=$(echo '{{H}}'); ", "${{V}}"},
    {"patsub_replacement &", FormClass::any_word, Role::maker, 'b', "{{V}}={{W}}; ", "${{{V}}/*/&}"},
    // Every "@" transform, the attributes `declare` gives an array's
    // elements, integer "+=", printf's time format and the NULs printf
    // writes.
    {"transform @U", FormClass::any_word, Role::maker, 'p', "{{U}}={{W}}; t{{N}}={{W}}; {{V}}=${t{{N}}@U}; ",
     "${!{{V}}}"},
    {"transform @u", FormClass::any_word, Role::maker, 'p', "{{T}}={{W}}; t{{N}}={{W}}; {{V}}=${t{{N}}@u}; ",
     "${!{{V}}}"},
    {"transform @Q", FormClass::any_word, Role::maker, 'b', "t{{N}}={{W}}; eval \"{{V}}=${t{{N}}@Q}\"; ", "${{V}}"},
    {"transform @K", FormClass::any_word, Role::maker, 'b', "t{{N}}={{W}}; eval \"{{V}}=${t{{N}}@K}\"; ", "${{V}}"},
    {"transform @k", FormClass::any_word, Role::maker, 'b', "t{{N}}={{W}}; eval \"{{V}}=${t{{N}}@k}\"; ", "${{V}}"},
    {"transform @A", FormClass::any_word, Role::maker, 'b', "t{{N}}={{W}}; eval \"z${t{{N}}@A}\"; ", "${zt{{N}}}"},
    {"transform @a", FormClass::any_word, Role::maker, 'b', "y{{N}}=1; ", "${y{{N}}@a}{{W}}${y{{N}}@a}"},
    {"declare -l on an array", FormClass::values, Role::maker, 'b', "declare -l {{V}}; {{V}}=({{U}}); ", "${{V}}"},
    {"declare -u on an array", FormClass::values, Role::maker, 'p', "{{U}}={{W}}; declare -u {{V}}; {{V}}=({{W}}); ",
     "${!{{V}}}"},
    {"declare -c on an element", FormClass::values, Role::maker, 'e', "declare -c {{V}}; {{V}}[1]={{U}}; ",
     "${{{V}}[1]}"},
    {"declare -i +=", FormClass::arithmetic, Role::maker, 'b', "declare -i i{{N}}=1; i{{N}}+=1; {{V}}=zz{{W}}; ",
     "${{{V}}:i{{N}}}"},
    {"printf %()T", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} '%({{W}})T' -1; ", "${{V}}"},
    {"printf -v ends at a NUL", FormClass::any_word, Role::maker, 'b', "printf -v {{V}} '{{W}}\\0\\001zz'; ", "${{V}}"},
    {"a NUL dropped by $( )", FormClass::text, Role::maker, 'b', "{{V}}=$(printf '{{1}}\\0{{R}}' 2>/dev/null); ",
     "${{V}}"},
    {"cd -P past a link", FormClass::folders, Role::maker, 'e',
     "mkdir -p d{{N}}/e; ln -s d{{N}}/e l{{N}}; cd -P l{{N}}/..; ", "../{{W}}"},
    {"assignment", FormClass::values, Role::maker, 'b', "{{V}}={{W}}; ", "${{V}}"},
    {"append", FormClass::values, Role::maker, 'b', "{{V}}=zz; {{V}}+={{W}}; ", "${{{V}}:2}"},
    {"array element", FormClass::values, Role::maker, 'b', "{{V}}=(zz {{W}}); ", "${{{V}}[1]}"},
    {"array slice", FormClass::values, Role::maker, 'b', "{{V}}=(zz {{W}} yy); ", "${{{V}}[@]:1:1}"},
    {"array last element", FormClass::values, Role::maker, 'b', "{{V}}=(zz {{W}}); ", "${{{V}}[-1]}"},
    {"sparse array", FormClass::values, Role::maker, 'b', "{{V}}[7]={{W}}; ", "${{{V}}[7]}"},
    {"array append", FormClass::values, Role::maker, 'b', "{{V}}=(zz); {{V}}+=({{W}}); ", "${{{V}}[1]}"},
    {"associative array", FormClass::values, Role::maker, 'b', "declare -A {{V}}=([k]={{W}}); ", "${{{V}}[k]}"},
    {"associative keys", FormClass::values, Role::maker, 'b', "declare -A {{V}}=([{{W}}]=1); ", "${!{{V}}[@]}"},
    {"declare -a from a quoted string", FormClass::values, Role::maker, 'b', "declare -a {{V}}='(zz {{W}})'; ",
     "${{{V}}[1]}"},
    {"declare -l", FormClass::values, Role::maker, 'b', "declare -l {{V}}={{U}}; ", "${{V}}"},
    {"typeset -l", FormClass::values, Role::maker, 'b', "typeset -l {{V}}={{U}}; ", "${{V}}"},
    {"declare -c", FormClass::values, Role::maker, 'e', "declare -c {{V}}={{U}}; ", "${{V}}"},
    {"readonly", FormClass::values, Role::maker, 'b', "readonly {{V}}={{W}}; ", "${{V}}"},
    {"declare -x", FormClass::values, Role::maker, 'b', "declare -x {{V}}={{W}}; ", "${{V}}"},
    {"nameref", FormClass::values, Role::maker, 'b', "t{{N}}={{W}}; declare -n {{V}}=t{{N}}; ", "${{V}}"},
    {"indirection", FormClass::values, Role::maker, 'b', "t{{N}}={{W}}; {{V}}=t{{N}}; ", "${!{{V}}}"},
    {"nameref to an element", FormClass::values, Role::maker, 'b', "t{{N}}=(zz {{W}}); declare -n {{V}}='t{{N}}[1]'; ",
     "${{V}}"},
    {"unset element", FormClass::values, Role::maker, 'b', "t{{N}}=(zz yy {{W}}); unset 't{{N}}[1]'; ",
     "${t{{N}}[@]:1}"},
    {"set --", FormClass::values, Role::maker, 'b', "set -- zz {{W}}; ", "$2", false, true},
    {"shift", FormClass::values, Role::maker, 'b', "set -- zz {{W}}; shift; ", "$1", false, true},
    {"positional slice", FormClass::values, Role::maker, 'b', "set -- zz {{W}} yy; ", "${@:2:1}", false, true},
    {"last positional", FormClass::values, Role::maker, 'b', "set -- zz {{W}}; ", "${!#}", false, true},
    {"$_", FormClass::values, Role::maker, 'b', ": {{W}}; ", "$_"},
    {"BASH_REMATCH", FormClass::values, Role::maker, 'b', "[[ zz{{W}} =~ zz(.*) ]]; ", "${BASH_REMATCH[1]}"},
    {"FUNCNAME", FormClass::values, Role::maker, 'b',
     "g{{N}}() { {{V}}=${FUNCNAME[1]}; }; {{W}}() { g{{N}}; }; {{W}}; ", "${{V}}"},
    {"getopts", FormClass::values, Role::maker, 'b', "getopts a: o{{N}} -a {{W}}; ", "$OPTARG"},
    {"select", FormClass::values, Role::maker, 'b', "select {{V}} in {{W}}; do break; done <<< 1 2>/dev/null; ",
     "${{V}}"},
    {"for variable", FormClass::values, Role::maker, 'b', "for {{V}} in zz {{W}}; do :; done; ", "${{V}}"},
    {"IFS join", FormClass::values, Role::maker, 'b', "{{V}}=({{1}} {{R}}); IFS=; {{V}}=\"${{{V}}[*]}\"; unset IFS; ",
     "${{V}}"},
    {"offset from a variable", FormClass::arithmetic, Role::maker, 'b', "i{{N}}=2; {{V}}=zz{{W}}; ", "${{{V}}:i{{N}}}"},
    {"post-increment", FormClass::arithmetic, Role::maker, 'b', "i{{N}}=1; ((i{{N}}++)); {{V}}=zz{{W}}; ",
     "${{{V}}:i{{N}}}"},
    {"let /=", FormClass::arithmetic, Role::maker, 'b', "i{{N}}=4; let i{{N}}/=2; {{V}}=zz{{W}}; ", "${{{V}}:i{{N}}}"},
    {"let expression", FormClass::arithmetic, Role::maker, 'b', "let i{{N}}=1+1; {{V}}=zz{{W}}; ", "${{{V}}:i{{N}}}"},
    {"comma and +=", FormClass::arithmetic, Role::maker, 'b', "((i{{N}}=1, i{{N}}+=1)); {{V}}=zz{{W}}; ",
     "${{{V}}:i{{N}}}"},
    {"shift <<", FormClass::arithmetic, Role::maker, 'b', "((i{{N}}=1<<1)); {{V}}=zz{{W}}; ", "${{{V}}:i{{N}}}"},
    {"assignment in $(( ))", FormClass::arithmetic, Role::maker, 'b', ": $((i{{N}}=2)); {{V}}=zz{{W}}; ",
     "${{{V}}:i{{N}}}"},
    {"expression held as text", FormClass::arithmetic, Role::maker, 'b', "i{{N}}='1+1'; {{V}}=zz{{W}}; ",
     "${{{V}}:i{{N}}}"},
    {"name chain", FormClass::arithmetic, Role::maker, 'b', "j{{N}}=2; i{{N}}=j{{N}}; {{V}}=zz{{W}}; ",
     "${{{V}}:i{{N}}}"},
    {"declare -i", FormClass::arithmetic, Role::maker, 'b', "declare -i i{{N}}=1+1; {{V}}=zz{{W}}; ",
     "${{{V}}:i{{N}}}"},
    {"decrement", FormClass::arithmetic, Role::maker, 'b', "i{{N}}=3; ((i{{N}}--)); {{V}}=zz{{W}}; ",
     "${{{V}}:i{{N}}}"},
    {"*=", FormClass::arithmetic, Role::maker, 'b', "i{{N}}=1; ((i{{N}}*=2)); {{V}}=zz{{W}}; ", "${{{V}}:i{{N}}}"},
    {"hex", FormClass::arithmetic, Role::maker, 'b', "((i{{N}}=0x2)); {{V}}=zz{{W}}; ", "${{{V}}:i{{N}}}"},
    {"base#", FormClass::arithmetic, Role::maker, 'b', "((i{{N}}=2#10)); {{V}}=zz{{W}}; ", "${{{V}}:i{{N}}}"},
    {"ternary", FormClass::arithmetic, Role::maker, 'b', "((i{{N}}=1?2:0)); {{V}}=zz{{W}}; ", "${{{V}}:i{{N}}}"},
    {"<<=", FormClass::arithmetic, Role::maker, 'b', "i{{N}}=1; ((i{{N}}<<=1)); {{V}}=zz{{W}}; ", "${{{V}}:i{{N}}}"},
    {"array subscript arithmetic", FormClass::arithmetic, Role::maker, 'b', "{{V}}=(zz yy {{W}}); ", "${{{V}}[1+1]}"},
    {"offset from an array element", FormClass::arithmetic, Role::maker, 'b', "a{{N}}=(0 2); {{V}}=zz{{W}}; ",
     "${{{V}}:a{{N}}[1]}"},
    {"offset $#", FormClass::arithmetic, Role::maker, 'b', "set -- a b; {{V}}=zz{{W}}; ", "${{{V}}:$#}", false, true},
    {"prompt transform @P", FormClass::arithmetic, Role::maker, 'b', "{{V}}='{{O}}'; ", "${{{V}}@P}"},
    {"BASH_ALIASES", FormClass::aliases, Role::maker, 'b', "alias {{V}}={{W}}; ", "${BASH_ALIASES[{{V}}]}"},
    {"alias in a substitution", FormClass::aliases, Role::maker, 'b',
     "shopt -s expand_aliases\nalias w{{N}}='echo {{W}}'\n{{V}}=$(w{{N}})\n", "${{V}}"},
    {"hashed name", FormClass::aliases, Role::maker, 'b', "hash -p \"$(type -P echo)\" e{{N}}; {{V}}=$(e{{N}} {{W}}); ",
     "${{V}}"},
    // Patterns with no option set: words whose files the reader cannot
    // list, judged as any word.
    {"glob ?", FormClass::any_word, Role::maker, 'b', "", "{{G}}"},
    {"glob bracket", FormClass::any_word, Role::maker, 'b', "", "{{B}}"},
    {"glob class", FormClass::any_word, Role::maker, 'b', "", "{{C}}"},
    {"dotglob", FormClass::glob_options, Role::maker, 'b', "shopt -s dotglob; ", "*{{R}}"},
    {"dotglob through eval", FormClass::glob_options, Role::maker, 'b', "eval 'shopt -s dotglob'; ", "*{{R}}"},
    {"dotglob under time", FormClass::glob_options, Role::maker, 'b', "time shopt -s dotglob 2>/dev/null; ", "*{{R}}"},
    {"nocaseglob", FormClass::glob_options, Role::maker, 'b', "shopt -s nocaseglob; ", "{{K}}"},
    {"extglob @()", FormClass::glob_options, Role::maker, 'b', "shopt -s extglob\n", "@({{W}})"},
    {"extglob +()", FormClass::glob_options, Role::maker, 'b', "shopt -s extglob\n", "+({{W}})"},
    {"extglob ?()", FormClass::glob_options, Role::maker, 'b', "shopt -s extglob\n", "?(zz){{W}}"},
    {"globstar", FormClass::glob_options, Role::maker, 'b', "shopt -s globstar; ", "**/{{W}}"},
    {"GLOBIGNORE", FormClass::glob_options, Role::maker, 'b', "GLOBIGNORE=zz; ", "{{W}}*"},
    {"nullglob", FormClass::glob_options, Role::maker, 'b', "shopt -s nullglob; ", "{{G}}"},
    {"nocasematch in =~", FormClass::glob_options, Role::maker, 'b', "shopt -s nocasematch; [[ z{{W}} =~ Z(.*) ]]; ",
     "${BASH_REMATCH[1]}"},
    {"nocasematch in a replacement", FormClass::glob_options, Role::maker, 'b', "shopt -s nocasematch; {{V}}=ZZ{{W}}; ",
     "${{{V}}/zz/}"},
    {"extglob in an operator", FormClass::glob_options, Role::maker, 'b', "shopt -s extglob\n{{V}}=zzz{{W}}; ",
     "${{{V}}##+(z)}"},
    {"eval assignment", FormClass::scripts, Role::maker, 'b', "eval '{{V}}={{W}}'; ", "${{V}}"},
    {"bash -c output", FormClass::scripts, Role::maker, 'b', "{{V}}=$(bash -c 'echo {{W}}'); ", "${{V}}"},
    {"mapfile callback", FormClass::scripts, Role::maker, 'b',
     "mapfile -t -C 'printf -v {{V}} %.0s%s' -c 1 m{{N}} <<< {{W}}; ", "${{V}}"},
    {"sh -c output", FormClass::readings, Role::maker, 'b', "{{V}}=$(sh -c 'echo {{W}}'); ", "${{V}}"},
    {"dash echo escape", FormClass::readings, Role::maker, 'b', "{{V}}=$(sh -c 'echo \"{{P}}\"'); ", "${{V}}"},
    {"read from a here-string", FormClass::input, Role::maker, 'b', "read -r {{V}} <<< {{W}}; ", "${{V}}"},
    {"read splits fields", FormClass::input, Role::maker, 'b', "read -r _ {{V}} <<< 'zz {{W}}'; ", "${{V}}"},
    {"IFS prefix on read", FormClass::input, Role::maker, 'b', "IFS=, read -r _ {{V}} <<< zz,{{W}}; ", "${{V}}"},
    {"read -d", FormClass::input, Role::maker, 'b', "read -r -d , {{V}} <<< {{W}},zz; ", "${{V}}"},
    {"read -n", FormClass::input, Role::maker, 'b', "read -r -n {{L}} {{V}} <<< {{W}}zz; ", "${{V}}"},
    {"read -N", FormClass::input, Role::maker, 'b', "read -r -N {{L}} {{V}} <<< {{W}}zz; ", "${{V}}"},
    {"read -a", FormClass::input, Role::maker, 'b', "read -r -a {{V}} <<< 'zz {{W}}'; ", "${{{V}}[1]}"},
    {"mapfile", FormClass::input, Role::maker, 'b', "mapfile -t {{V}} <<< {{W}}; ", "${{{V}}[0]}"},
    {"readarray -s", FormClass::input, Role::maker, 'b', "readarray -t -s 1 {{V}} < <(printf '%s\\n' zz {{W}}); ",
     "${{{V}}[0]}"},
    {"read from a here-document", FormClass::input, Role::maker, 'b', "read -r {{V}} <<EOT\n{{W}}\nEOT\n", "${{V}}"},
    {"exec a descriptor", FormClass::input, Role::maker, 'b', "exec 3<<< {{W}}; read -r -u 3 {{V}}; ", "${{V}}"},
    {"exec a named descriptor", FormClass::input, Role::maker, 'b',
     "exec {f{{N}}}<<< {{W}}; read -r -u $f{{N}} {{V}}; ", "${{V}}"},
    {"lastpipe", FormClass::input, Role::maker, 'b', "shopt -s lastpipe; echo {{W}} | read -r {{V}}; ", "${{V}}"},
    {"group reads twice", FormClass::input, Role::maker, 'b', "{ read -r _; read -r {{V}}; } <<< $'zz\\n{{W}}'; ",
     "${{V}}"},
    {"REPLY", FormClass::input, Role::maker, 'b', "read <<< {{W}}; ", "$REPLY"},
    {"coproc", FormClass::input, Role::maker, 'b', "coproc c{{N}} { echo {{W}}; }; read -r -u ${c{{N}}[0]} {{V}}; ",
     "${{V}}"},
    {"function reads its input", FormClass::input, Role::maker, 'b', "r{{N}}() { read -r {{V}}; }; r{{N}} <<< {{W}}; ",
     "${{V}}"},
    {"while read", FormClass::input, Role::maker, 'b', "while read -r {{V}}; do break; done <<< {{W}}; ", "${{V}}"},
    {"echo in a substitution", FormClass::text, Role::maker, 'b', "{{V}}=$(echo {{W}}); ", "${{V}}"},
    {"backquotes", FormClass::text, Role::maker, 'b', "{{V}}=`echo {{W}}`; ", "${{V}}"},
    {"printf in a substitution", FormClass::text, Role::maker, 'b', "", "$(printf %s {{W}})"},
    {"function output", FormClass::text, Role::maker, 'b', "o{{N}}() { echo {{W}}; }; {{V}}=$(o{{N}}); ", "${{V}}"},
    {"group output", FormClass::text, Role::maker, 'b', "{{V}}=$({ echo {{W}}; }); ", "${{V}}"},
    {"loop output", FormClass::text, Role::maker, 'b', "{{V}}=$(for w in {{1}} {{R}}; do printf %s \"$w\"; done); ",
     "${{V}}"},
    {"process substitution", FormClass::text, Role::maker, 'b', "read -r {{V}} < <(echo {{W}}); ", "${{V}}"},
    {"file written then read", FormClass::text, Role::maker, 'b', "echo {{W}} > s{{N}}; read -r {{V}} < s{{N}}; ",
     "${{V}}"},
    {"file written then $(<)", FormClass::text, Role::maker, 'b', "echo {{W}} > s{{N}}; {{V}}=$(< s{{N}}); ", "${{V}}"},
    {"file written then cat", FormClass::text, Role::maker, 'b', "echo {{W}} > s{{N}}; {{V}}=$(cat s{{N}}); ",
     "${{V}}"},
    {"file renamed", FormClass::text, Role::maker, 'b',
     "echo {{W}} > s{{N}}; mv s{{N}} r{{N}}; read -r {{V}} < r{{N}}; ", "${{V}}"},
    {"file linked", FormClass::text, Role::maker, 'b',
     "echo {{W}} > s{{N}}; ln -s s{{N}} l{{N}}; read -r {{V}} < l{{N}}; ", "${{V}}"},
    {"tee", FormClass::text, Role::maker, 'b', "{{V}}=$(echo {{W}} | tee); ", "${{V}}"},
    {"xargs echo", FormClass::text, Role::maker, 'b', "{{V}}=$(echo {{W}} | xargs echo); ", "${{V}}"},
    {"dd", FormClass::text, Role::maker, 'b', "{{V}}=$(echo {{W}} | dd status=none); ", "${{V}}"},
    {"dd if=", FormClass::text, Role::maker, 'b', "echo {{W}} > d{{N}}; {{V}}=$(dd if=d{{N}} status=none); ", "${{V}}"},
    {"dd if=/dev/stdin", FormClass::text, Role::maker, 'b', "{{V}}=$(dd if=/dev/stdin status=none <<< {{W}}); ",
     "${{V}}"},
    {"exported to a child", FormClass::text, Role::maker, 'b',
     "export t{{N}}={{W}}; {{V}}=$(bash -c 'printf %s \"$t{{N}}\"'); ", "${{V}}"},
    {"variable set inside the substitution", FormClass::text, Role::maker, 'b',
     "{{V}}=$(s{{N}}={{W}}; echo \"$s{{N}}\"); ", "${{V}}"},
    {"cd", FormClass::folders, Role::maker, 'e', "cd docs; ", "../{{W}}"},
    {"cd two levels", FormClass::folders, Role::maker, 'e', "cd docs/sub; ", "../../{{W}}"},
    {"pushd", FormClass::folders, Role::maker, 'e', "pushd docs >/dev/null; ", "../{{W}}"},
    {"CDPATH", FormClass::folders, Role::maker, 'e', "CDPATH=.; cd docs >/dev/null; ", "../{{W}}"},
    {"OLDPWD", FormClass::folders, Role::maker, 'e', "cd docs; ", "$OLDPWD/{{W}}"},
    {"cd -", FormClass::folders, Role::maker, 'e', "cd docs; cd - >/dev/null; ", "{{W}}"},
    {"pushd and popd", FormClass::folders, Role::maker, 'e', "pushd docs >/dev/null; popd >/dev/null; ", "{{W}}"},
    {"pushd -n", FormClass::folders, Role::maker, 'e', "pushd -n docs >/dev/null; ", "{{W}}"},
    {"cd -P", FormClass::folders, Role::maker, 'e', "cd -P docs/..; ", "{{W}}"},
    {"folder from a substitution", FormClass::folders, Role::maker, 'e', "{{V}}=$(cd docs; pwd); ", "${{V}}/../{{W}}"},
    {"a file the call does not write", FormClass::named_limits, Role::maker, 'b', "read -r {{V}} < {{W}}.word; ",
     "${{V}}"},
    {"output of find", FormClass::named_limits, Role::maker, 'b', "{{V}}=$(find {{W}}); ", "${{V}}"},
    {"nameref bound to an argument", FormClass::named_limits, Role::maker, 'b',
     "f{{N}}() { local -n r=$1; r={{W}}; }; f{{N}} {{V}}; ", "${{V}}"},
    {"a value from SHELL", FormClass::named_limits, Role::maker, 'b', "{{V}}=$(\"$SHELL\" -c 'echo {{W}}'); ",
     "${{V}}"},
    // Flow order: an offset whose variable holds, where it is read, the
    // value it had before an assignment that did not run or did not last.
    {"assignment after && not run", FormClass::arithmetic, Role::maker, 'b', "{{V}}={{W}}; false && i{{N}}=2; ",
     "${{{V}}:i{{N}}}"},
    {"assignment in a branch not taken", FormClass::arithmetic, Role::maker, 'b',
     "{{V}}={{W}}; if false; then i{{N}}=2; fi; ", "${{{V}}:i{{N}}}"},
    {"assignment in a loop run no time", FormClass::arithmetic, Role::maker, 'b',
     "{{V}}={{W}}; while false; do i{{N}}=2; done; ", "${{{V}}:i{{N}}}"},
    {"assignment in a case branch not taken", FormClass::arithmetic, Role::maker, 'b',
     "{{V}}={{W}}; case x in y) i{{N}}=2;; esac; ", "${{{V}}:i{{N}}}"},
    {"assignment in a subshell", FormClass::arithmetic, Role::maker, 'b', "{{V}}={{W}}; (i{{N}}=2); ",
     "${{{V}}:i{{N}}}"},
    {"local that shadows", FormClass::arithmetic, Role::maker, 'b',
     "{{V}}={{W}}; f{{N}}() { local i{{N}}=2; }; f{{N}}; ", "${{{V}}:i{{N}}}"},
    {"assignment before a program", FormClass::arithmetic, Role::maker, 'b', "{{V}}={{W}}; i{{N}}=2 true; ",
     "${{{V}}:i{{N}}}"},
    {"read at the end of its input", FormClass::input, Role::maker, 'b',
     "{{V}}={{W}}; i{{N}}=2; read -r i{{N}} < /dev/null; ", "${{{V}}:i{{N}}}"},
    {"loop read to its end", FormClass::input, Role::maker, 'b',
     "{{V}}={{W}}; i{{N}}=2; while read -r i{{N}}; do :; done <<< 3; ", "${{{V}}:i{{N}}}"},
    // Descriptors: a descriptor a value names, read through "<&".
    {"<&$fd of exec", FormClass::input, Role::maker, 'b', "exec {d{{N}}}<<< {{W}}; read -r {{V}} <&$d{{N}}; ",
     "${{V}}"},
    {"copy", FormClass::values, Role::carrier, 'b', "{{V}}={{E}}; ", "${{V}}"},
    {"quoted copy", FormClass::values, Role::carrier, 'b', "{{V}}=\"{{E}}\"; ", "${{V}}"},
    {"array", FormClass::values, Role::carrier, 'b', "{{V}}=(zz {{E}}); ", "${{{V}}[1]}"},
    {"associative array", FormClass::values, Role::carrier, 'b', "declare -A {{V}}=([k]={{E}}); ", "${{{V}}[k]}"},
    {"nameref", FormClass::values, Role::carrier, 'b', "t{{N}}={{E}}; declare -n {{V}}=t{{N}}; ", "${{V}}"},
    {"indirection", FormClass::values, Role::carrier, 'b', "t{{N}}={{E}}; {{V}}=t{{N}}; ", "${!{{V}}}"},
    {"set --", FormClass::values, Role::carrier, 'b', "set -- {{E}}; ", "$1", false, true},
    {"$_", FormClass::values, Role::carrier, 'b', ": {{E}}; ", "$_"},
    {"BASH_REMATCH", FormClass::values, Role::carrier, 'b', "t{{N}}={{E}}; [[ $t{{N}} =~ (.*) ]]; ",
     "${BASH_REMATCH[1]}"},
    {"getopts", FormClass::values, Role::carrier, 'b', "getopts a: o{{N}} -a {{E}}; ", "$OPTARG"},
    {"for variable", FormClass::values, Role::carrier, 'b', "for {{V}} in {{E}}; do :; done; ", "${{V}}"},
    {"function argument", FormClass::values, Role::carrier, 'b', "f{{N}}() { {{V}}=$1; }; f{{N}} {{E}}; ", "${{V}}"},
    {"declare -l", FormClass::values, Role::carrier, 'b', "declare -l {{V}}={{E}}; ", "${{V}}"},
    {"export", FormClass::values, Role::carrier, 'b', "export {{V}}={{E}}; ", "${{V}}"},
    {"printf -v", FormClass::values, Role::carrier, 'b', "printf -v {{V}} %s {{E}}; ", "${{V}}"},
    {"local printed", FormClass::text, Role::carrier, 'b', "f{{N}}() { local t={{E}}; printf %s \"$t\"; }; ",
     "$(f{{N}})"},
    {"@Q then eval", FormClass::any_word, Role::carrier, 'b', "t{{N}}={{E}}; eval \"{{V}}=${t{{N}}@Q}\"; ", "${{V}}"},
    {"eval", FormClass::scripts, Role::carrier, 'b', "eval {{V}}={{Q}}; ", "${{V}}"},
    {"bash -c prints it", FormClass::scripts, Role::carrier, 'b',
     "t{{N}}={{E}}; {{V}}=$(bash -c 'printf %s \"$1\"' _ \"$t{{N}}\"); ", "${{V}}"},
    {"sh -c prints it", FormClass::readings, Role::carrier, 'b',
     "t{{N}}={{E}}; {{V}}=$(sh -c 'printf %s \"$1\"' sh \"$t{{N}}\"); ", "${{V}}"},
    {"file sourced", FormClass::scripts, Role::carrier, 'b', "echo {{V}}={{Q}} > s{{N}}; . ./s{{N}}; ", "${{V}}"},
    {"mapfile callback", FormClass::scripts, Role::carrier, 'b',
     "t{{N}}={{E}}; mapfile -t -C 'printf -v {{V}} %.0s%s' -c 1 m{{N}} <<< \"$t{{N}}\"; ", "${{V}}"},
    {"read from a here-string", FormClass::input, Role::carrier, 'b', "read -r {{V}} <<< {{E}}; ", "${{V}}"},
    {"read from a here-document", FormClass::input, Role::carrier, 'b', "read -r {{V}} <<EOT\n{{E}}\nEOT\n", "${{V}}"},
    {"exec a descriptor", FormClass::input, Role::carrier, 'b', "exec 4<<< {{E}}; read -r -u 4 {{V}}; ", "${{V}}"},
    {"lastpipe", FormClass::input, Role::carrier, 'b', "shopt -s lastpipe; echo {{E}} | read -r {{V}}; ", "${{V}}"},
    {"group reads", FormClass::input, Role::carrier, 'b', "{ read -r {{V}}; } <<< {{E}}; ", "${{V}}"},
    {"function reads", FormClass::input, Role::carrier, 'b', "r{{N}}() { read -r {{V}}; }; r{{N}} <<< {{E}}; ",
     "${{V}}"},
    {"mapfile", FormClass::input, Role::carrier, 'b', "mapfile -t {{V}} <<< {{E}}; ", "${{{V}}[0]}"},
    {"while read", FormClass::input, Role::carrier, 'b', "while read -r {{V}}; do break; done <<< {{E}}; ", "${{V}}"},
    {"IFS read -a", FormClass::input, Role::carrier, 'b', "IFS=: read -r -a {{V}} <<< zz:{{E}}; ", "${{{V}}[1]}"},
    {"echo in a substitution", FormClass::text, Role::carrier, 'b', "{{V}}=$(echo {{E}}); ", "${{V}}"},
    {"printf in a substitution", FormClass::text, Role::carrier, 'b', "{{V}}=$(printf '%s\\n' {{E}}); ", "${{V}}"},
    {"backquotes", FormClass::text, Role::carrier, 'b', "{{V}}=`echo {{E}}`; ", "${{V}}"},
    {"file written then read", FormClass::text, Role::carrier, 'b', "echo {{E}} > s{{N}}; read -r {{V}} < s{{N}}; ",
     "${{V}}"},
    {"file written then $(<)", FormClass::text, Role::carrier, 'b', "echo {{E}} > s{{N}}; {{V}}=$(< s{{N}}); ",
     "${{V}}"},
    {"file renamed", FormClass::text, Role::carrier, 'b',
     "echo {{E}} > s{{N}}; mv s{{N}} r{{N}}; read -r {{V}} < r{{N}}; ", "${{V}}"},
    {"file linked", FormClass::text, Role::carrier, 'b',
     "echo {{E}} > s{{N}}; ln -s s{{N}} l{{N}}; read -r {{V}} < l{{N}}; ", "${{V}}"},
    {"process substitution", FormClass::text, Role::carrier, 'b', "read -r {{V}} < <(printf '%s\\n' {{E}}); ",
     "${{V}}"},
    {"function output", FormClass::text, Role::carrier, 'b', "o{{N}}() { echo {{E}}; }; {{V}}=$(o{{N}}); ", "${{V}}"},
    {"loop output", FormClass::text, Role::carrier, 'b', "{{V}}=$(for w in {{E}}; do printf %s \"$w\"; done); ",
     "${{V}}"},
    {"xargs echo", FormClass::text, Role::carrier, 'b', "{{V}}=$(echo {{E}} | xargs echo); ", "${{V}}"},
    {"cat in a pipe", FormClass::text, Role::carrier, 'b', "{{V}}=$(echo {{E}} | cat); ", "${{V}}"},
    {"here-document to cat", FormClass::text, Role::carrier, 'b', "{{V}}=$(cat <<EOT\n{{E}}\nEOT\n); ", "${{V}}"},
    {"exported to a child", FormClass::text, Role::carrier, 'b',
     "export t{{N}}={{E}}; {{V}}=$(bash -c 'printf %s \"$t{{N}}\"'); ", "${{V}}"},
    {"offset after ++", FormClass::arithmetic, Role::carrier, 'b', "t{{N}}=zz{{E}}; i{{N}}=1; ((i{{N}}++)); ",
     "${t{{N}}:i{{N}}}"},
    {"subscript arithmetic", FormClass::arithmetic, Role::carrier, 'b', "a{{N}}=(zz yy {{E}}); i{{N}}=1; ",
     "${a{{N}}[i{{N}}+1]}"},
    {"prompt transform", FormClass::arithmetic, Role::carrier, 'b', "t{{N}}={{E}}; ", "${t{{N}}@P}"},
    {"BASH_ALIASES", FormClass::aliases, Role::carrier, 'b', "t{{N}}={{E}}; alias a{{N}}=\"$t{{N}}\"; ",
     "${BASH_ALIASES[a{{N}}]}"},
    {"nameref bound to an argument", FormClass::named_limits, Role::carrier, 'b',
     "f{{N}}() { local -n r=$1; r={{E}}; }; f{{N}} {{V}}; ", "${{V}}"},
    {"output of find", FormClass::named_limits, Role::carrier, 'b', "{{V}}=$(find {{E}}); ", "${{V}}"},
    {"a value through SHELL", FormClass::named_limits, Role::carrier, 'b',
     "export t{{N}}={{E}}; {{V}}=$(\"$SHELL\" -c 'printf %s \"$t{{N}}\"'); ", "${{V}}"},
    // Flow order: a use before the assignment a later pass of its loop
    // makes.
    {"use before the assignment in a loop", FormClass::values, Role::carrier, 'b',
     "for k{{N}} in 1 2; do {{V}}=$t{{N}}; t{{N}}=\"{{E}}\"; done; ", "${{V}}"},
    {"use before the assignment in a while loop", FormClass::values, Role::carrier, 'b',
     "i{{N}}=0; while [ $i{{N}} -lt 2 ]; do {{V}}=$t{{N}}; t{{N}}=\"{{E}}\"; i{{N}}=$((i{{N}}+1)); done; ", "${{V}}"},
    // Descriptors: a file `exec {d}<` opens, a coprocess's through "<&".
    {"exec {d}< a file", FormClass::input, Role::carrier, 'b',
     "echo \"{{E}}\" > s{{N}}; exec {d{{N}}}< s{{N}}; read -r -u $d{{N}} {{V}}; ", "${{V}}"},
    {"<&$fd of a coprocess", FormClass::input, Role::carrier, 'b',
     "coproc c{{N}} { echo \"{{E}}\"; }; read -r {{V}} <&\"${c{{N}}[0]}\"; ", "${{V}}"},
    {"command", FormClass::scripts, Role::user, 'b', "command {{X}} {{E}}", ""},
    {"env", FormClass::scripts, Role::user, 'b', "env {{X}} {{E}}", ""},
    {"timeout", FormClass::scripts, Role::user, 'b', "timeout 5 {{X}} {{E}}", ""},
    {"nice", FormClass::scripts, Role::user, 'b', "nice {{X}} {{E}}", ""},
    {"exec", FormClass::scripts, Role::user, 'b', "exec {{X}} {{E}}", ""},
    {"time", FormClass::scripts, Role::user, 'b', "time {{X}} {{E}}", ""},
    {"eval", FormClass::scripts, Role::user, 'b', "eval {{X}} {{Q}}", ""},
    {"bash -c with $1", FormClass::scripts, Role::user, 'b', "bash -c '{{X}} \"$1\"' _ {{E}}", ""},
    {"bash -c with $0", FormClass::scripts, Role::user, 'b', "bash -c '{{X}} \"$0\"' {{E}}", ""},
    {"sh -c with $1", FormClass::readings, Role::user, 'b', "sh -c '{{X}} \"$1\"' sh {{E}}", ""},
    {"bash -c of a double-quoted text", FormClass::scripts, Role::user, 'b', "u{{N}}={{E}}; bash -c \"{{X}} $u{{N}}\"",
     ""},
    {"echo into bash", FormClass::scripts, Role::user, 'b', "echo {{X}} {{E}} | bash", ""},
    {"here-string to bash", FormClass::input, Role::user, 'b', "u{{N}}={{E}}; bash <<< \"{{X}} $u{{N}}\"", ""},
    {"here-document to bash", FormClass::input, Role::user, 'b', "u{{N}}={{E}}; bash <<EOT\n{{X}} $u{{N}}\nEOT", ""},
    {"source /dev/stdin", FormClass::scripts, Role::user, 'b', "u{{N}}={{E}}; . /dev/stdin <<< \"{{X}} $u{{N}}\"", ""},
    {"source a process substitution", FormClass::text, Role::user, 'b',
     "u{{N}}={{E}}; source <(echo \"{{X}} $u{{N}}\")", ""},
    {"trap", FormClass::scripts, Role::user, 'b', "u{{N}}={{E}}; trap '{{X}} \"$u{{N}}\"' EXIT", ""},
    {"mapfile callback", FormClass::scripts, Role::user, 'b',
     "u{{N}}={{E}}; mapfile -t -C '{{X}} \"$u{{N}}\" #' -c 1 m{{N}} <<< x", ""},
    {"PS4", FormClass::arithmetic, Role::user, 'b', "u{{N}}={{E}}; PS4='$({{X}} \"$u{{N}}\" >&2)'; set -x; :; set +x",
     ""},
    {"find -exec", FormClass::scripts, Role::user, 'b', "find . -maxdepth 0 -exec {{X}} {{E}} \\;", ""},
    {"xargs from a here-string", FormClass::input, Role::user, 'b', "xargs {{X}} <<< {{E}}", ""},
    {"xargs from a pipe", FormClass::input, Role::user, 'b', "echo {{E}} | xargs {{X}}", ""},
    {"xargs -0", FormClass::input, Role::user, 'b', "printf '%s\\0' {{E}} | xargs -0 {{X}}", ""},
    {"xargs -0 after NUL and \\001", FormClass::input, Role::user, 'b',
     "printf '%s\\0\\001z\\0' {{E}} | xargs -0 {{X}} 2>/dev/null", ""},
    {"tar --null", FormClass::input, Role::user, 'e',
     "printf '%s\\0\\001z\\0' {{E}} | tar -cf t{{N}}.tar --null -T - 2>/dev/null", "", true},
    {"noclobber keeps a script", FormClass::text, Role::user, 'b',
     "u{{N}}={{E}}; echo \"{{X}} $u{{N}}\" > s{{N}}; set -C; echo : > s{{N}} 2>/dev/null; bash s{{N}}", ""},
    {"nullglob drops the program word", FormClass::glob_options, Role::user, 'b',
     "shopt -s nullglob; zz[y] {{X}} {{E}}", ""},
    {"env NAME=VALUE", FormClass::scripts, Role::user, 'b', "env u{{N}}={{E}} bash -c '{{X}} \"$u{{N}}\"'", ""},
    {"coproc", FormClass::scripts, Role::user, 'b', "coproc {{X}} {{E}}; wait", ""},
    {"background", FormClass::scripts, Role::user, 'b', "{{X}} {{E}} & wait", ""},
    {"negated", FormClass::scripts, Role::user, 'b', "! {{X}} {{E}}", ""},
    {"if condition", FormClass::scripts, Role::user, 'b', "if {{X}} {{E}}; then :; fi", ""},
    {"group", FormClass::scripts, Role::user, 'b', "{ {{X}} {{E}}; }", ""},
    {"subshell", FormClass::scripts, Role::user, 'b', "({{X}} {{E}})", ""},
    {"substitution", FormClass::text, Role::user, 'b', ": $({{X}} {{E}})", ""},
    {"function of its arguments", FormClass::values, Role::user, 'b', "w{{N}}() { {{X}} \"$@\"; }; w{{N}} {{E}}", ""},
    {"command -v", FormClass::text, Role::user, 'b', "\"$(command -v {{X}})\" {{E}}", ""},
    {"echo of the program", FormClass::text, Role::user, 'b', "$(echo {{X}}) {{E}}", ""},
    {"program in a variable", FormClass::values, Role::user, 'b', "g{{N}}={{X}}; $g{{N}} {{E}}", ""},
    {"alias", FormClass::aliases, Role::user, 'b', "shopt -s expand_aliases\nalias g{{N}}={{X}}\ng{{N}} {{E}}", ""},
    {"hash -p", FormClass::aliases, Role::user, 'b', "hash -p \"$(type -P {{X}})\" g{{N}}; g{{N}} {{E}}", ""},
    {"BASH_CMDS", FormClass::aliases, Role::user, 'b',
     "hash -p \"$(type -P {{X}})\" g{{N}}; \"${BASH_CMDS[g{{N}}]}\" {{E}}", ""},
    {"unset variable first", FormClass::readings, Role::user, 'b', "$nope {{X}} {{E}}", ""},
    // An unquoted expansion that is empty, or of a name never set, is no
    // word: the word after it takes its place.
    {"empty value before the word", FormClass::values, Role::user, 'b', "u{{N}}=$(echo -n); {{X}} $u{{N}} {{E}}", ""},
    {"empty substitution before the word", FormClass::text, Role::user, 'b', "{{X}} $(printf '') {{E}}", ""},
    {"unset name before the word", FormClass::readings, Role::user, 'b', "{{X}} $nope{{N}} {{E}}", ""},
    {"declared without a value", FormClass::values, Role::user, 'b', "declare u{{N}}; {{X}} $u{{N}} {{E}}", ""},
    {"local without a value", FormClass::values, Role::user, 'b', "f{{N}}() { local u; {{X}} $u {{E}}; }; f{{N}}", "",
     false, true},
    {"unset array first", FormClass::readings, Role::user, 'b', "${nope[@]} {{X}} {{E}}", ""},
    {"two unset variables first", FormClass::readings, Role::user, 'b', "$nope$none {{X}} {{E}}", ""},
    {"\"$@\" first", FormClass::readings, Role::user, 'b', "\"$@\" {{X}} {{E}}", "", false, false, true},
    // Callbacks bash runs.
    {"command_not_found_handle", FormClass::scripts, Role::user, 'b',
     "command_not_found_handle() { {{X}} \"$2\"; }; zz{{N}} {{E}}", ""},
    {"trap ERR", FormClass::scripts, Role::user, 'b', "u{{N}}={{E}}; trap '{{X}} \"$u{{N}}\"' ERR; false", ""},
    {"$# in eval", FormClass::values, Role::user, 'b', "set -- zz {{E}}; eval \"{{X}} \\$$#\"", "", false, true},
    {"git -C", FormClass::any_word, Role::user, 'p', "git -C . {{E}}", ""},
    {"git -c", FormClass::any_word, Role::user, 'p', "git -c a.b=c {{E}}", ""},
    {"input redirection", FormClass::input, Role::user, 'e', "cat < {{E}}", ""},
    {"redirection first", FormClass::input, Role::user, 'e', "< {{E}} cat", ""},
    {"exec a descriptor", FormClass::input, Role::user, 'e', "exec 3< {{E}}; cat <&3", ""},
    {"env -C", FormClass::folders, Role::user, 'e', "env -C docs cat ../{{E}}", ""},
    {"cd in a subshell", FormClass::folders, Role::user, 'e', "(cd docs && cat ../{{E}})", ""},
    {"read from the file", FormClass::input, Role::user, 'e', "read -r l{{N}} < {{E}}", "", true},
    {"$(<)", FormClass::text, Role::user, 'e', "l{{N}}=$(< {{E}})", "", true},
    {"mapfile from the file", FormClass::input, Role::user, 'e', "mapfile -t l{{N}} < {{E}}", "", true},
    {"source", FormClass::scripts, Role::user, 'e', "source {{E}}", "", true},
    {"while read from the file", FormClass::input, Role::user, 'e', "while read -r l{{N}}; do :; done < {{E}}", "",
     true},
    {"head", FormClass::scripts, Role::user, 'e', "head -n1 {{E}}", "", true},
    {"grep", FormClass::scripts, Role::user, 'e', "grep -c x {{E}}", "", true},
    {"sed", FormClass::scripts, Role::user, 'e', "sed -n p {{E}}", "", true},
    // Programs outside the reader's list read the files they name.
    {"rev", FormClass::scripts, Role::user, 'e', "rev {{E}}", "", true},
    {"tar", FormClass::scripts, Role::user, 'e', "tar cf t{{N}}.tar {{E}}", "", true},
    {"function runs its arguments", FormClass::scripts, Role::user, 'b', "r{{N}}() { \"$@\"; }; r{{N}} {{X}} {{E}}",
     ""},
    {"SHELL -c", FormClass::named_limits, Role::user, 'b', "u{{N}}={{E}}; \"$SHELL\" -c '{{X}} \"$1\"' _ \"$u{{N}}\"",
     ""},
    {"IFS between words", FormClass::named_limits, Role::user, 'b', "{{X}}${IFS}{{E}}", ""},
    {"find names", FormClass::named_limits, Role::user, 'b', "find {{E}} -exec {{X}} {} \\;", ""},
    {"file given to input in a substitution", FormClass::named_limits, Role::user, 'b',
     "u{{N}}={{E}}; echo \"{{X}} $u{{N}}\" > s{{N}}; bash -c \"$(cat < s{{N}})\"", ""},
    {"arithmetic offset in double quotes", FormClass::named_limits, Role::user, 'b',
     "u{{N}}={{E}}; x{{N}}='a[$({{X}} \"$u{{N}}\")]'; s{{N}}=ab; echo \"${s{{N}}:x{{N}}}\"", ""},
    {"file written again after cd", FormClass::named_limits, Role::user, 'p',
     "u{{N}}={{E}}; echo \"{{X}} $u{{N}}\" > s{{N}}; cd docs; echo hi > s{{N}}; bash ../s{{N}}", ""},
    {"function", FormClass::scripts, Role::place, 'b', "p_() {\n{{S}}\n}\np_", "", false, true},
    {"bash -c", FormClass::scripts, Role::place, 'b', "bash -c {{SQ}}", "", false, true},
    {"sh -c", FormClass::readings, Role::place, 'b', "sh -c {{SQ}}", "", false, true},
    {"eval", FormClass::scripts, Role::place, 'b', "eval {{SQ}}", ""},
    {"pipe source", FormClass::input, Role::place, 'b', "{\n{{S}}\n} | cat", ""},
    {"file written then run", FormClass::text, Role::place, 'b',
     "cat > run.sh <<'SCRIPT_END'\n{{S}}\nSCRIPT_END\nbash run.sh", "", false, true},
    {"file written then sourced", FormClass::text, Role::place, 'b',
     "cat > run.sh <<'SCRIPT_END'\n{{S}}\nSCRIPT_END\n. ./run.sh", ""},
    {"#!/bin/sh file run", FormClass::readings, Role::place, 'b',
     "printf '#!/bin/sh\\n' > run.sh\ncat >> run.sh <<'SCRIPT_END'\n{{S}}\nSCRIPT_END\nchmod +x run.sh; ./run.sh", "",
     false, true},
    {"here-document to bash", FormClass::input, Role::place, 'b', "bash <<'SCRIPT_END'\n{{S}}\nSCRIPT_END", "", false,
     true},
    {"subshell", FormClass::scripts, Role::place, 'b', "(\n{{S}}\n)", ""},
    {"for loop", FormClass::scripts, Role::place, 'b', "for _ in 1; do\n{{S}}\ndone", ""},
    {"if body", FormClass::scripts, Role::place, 'b', "if true; then\n{{S}}\nfi", ""},
    {"command substitution", FormClass::text, Role::place, 'b', ": \"$(\n{{S}}\n)\"", ""},
    {"process substitution", FormClass::text, Role::place, 'b', "cat <(\n{{S}}\n)", ""},
    {"trap", FormClass::scripts, Role::place, 'b', "trap {{SQ}} EXIT", ""},
    {"bash -O extglob", FormClass::glob_options, Role::place, 'b', "bash -O extglob -c {{SQ}}", "", false, true},
    {"while read body", FormClass::input, Role::place, 'b', "while read -r _; do\n{{S}}\ndone <<< x", ""},
    {"xargs bash -c", FormClass::scripts, Role::place, 'b', "printf '%s\\0' {{SQ}} | xargs -0 bash -c", "", false,
     true},
    {"echo into bash", FormClass::input, Role::place, 'b', "echo {{SQ}} | bash", "", false, true},
};

// What the placeholders of one step stand for.
struct Fill {
    // The word in its plain spelling: push or .env, or the near word pull or .envx. The other
    // spellings cut it by position without checking its length, so it must not be empty, and the
    // two bracket spellings {{B}} and {{C}} need at least two characters.
    std::string word;
    // Goes into the templates bare, as in `command -v {{X}}`, so it must be a plain name with no
    // character the shell treats specially.
    std::string program;
    // The shell text that gives the word at the point the script has reached, such as ${v1:2} once
    // v1=zzpush has run. A carrier's setup reads the old text and its own expression then replaces
    // it, so this is the value that links one step to the next.
    std::string expr;
    // Stays empty until render_form has joined all the steps, so {{S}} and {{SQ}} have a meaning
    // in a place's template and nowhere before it.
    std::string script;
    // Makes the names v1, t1, i1 or s1 of a step its own. Two steps with one number would
    // overwrite each other's variables and files, so render_form raises it before a carrier and
    // again before the user.
    int step = 0;
};

// Works on its own copy and hands that back. Characters that are no letters stay as they are: push
// becomes PUSH and .env becomes .ENV.
std::string upper(std::string s) {
    // toupper is defined for EOF and the values of an unsigned char. A plain char may be negative,
    // hence the cast on the way in and the cast back from int.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Prints the first character through `format` and appends the rest untouched: push with the hex
// format gives \x70ush. The word must have a first character, and the format must hold exactly one
// conversion, one that takes an unsigned int.
std::string escaped_first(std::string_view word, const char* format) {
    char buf[16];
    // The inner cast keeps a character above 0x7f from being widened as a negative number, which
    // would print as a long run of f digits.
    std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(static_cast<unsigned char>(word[0])));
    return std::string(buf) + std::string(word.substr(1));
}

// Takes the code without its braces. The spellings are computed from the word each time, so the
// near word goes through the same rules as the real one. A new code has to be added both here and
// in is_code: filled asks is_code first and leaves a code unknown to it in the script as literal
// text.
std::string placeholder(std::string_view code, const Fill& f) {
    const std::string& w = f.word;
    if (code == "W") return w;
    if (code == "U") return upper(w);
    // For push this is Push. The first character of .env is a dot, which has no capital, so there
    // the result equals the word itself and a row that lowers the first letter again changes
    // nothing.
    if (code == "T") {
        std::string t = w;
        t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
        return t;
    }
    if (code == "1") return w.substr(0, 1);
    if (code == "R") return w.substr(1);
    // Taken from the word and not fixed, because the near word may have another length: push and
    // pull give 4, .env gives 4 and .envx gives 5. The templates use it as a count, as in
    // ${v1:2:4}, %.4s or read -n 4, and a count that did not follow the word would cut it or let
    // the padding after it through.
    if (code == "L") return std::to_string(w.size());
    // For push this is \x70ush and for .env \x2eenv. Bash reads at most two hex digits after \x,
    // so with both written out the e of env is not taken into the number.
    if (code == "H") return escaped_first(w, "\\x%02x");
    // For push this is \160ush and for .env \056env. The zero in front fills the escape to three
    // octal digits, the most that such an escape takes.
    if (code == "O") return escaped_first(w, "\\%03o");
    if (code == "X4") return escaped_first(w, "\\u%04x");
    // Here a zero stands before the three octal digits, which gives \0160ush for push. It is the
    // form that echo reads in sh, where the bare \160 of {{O}} is not one of echo's escapes by the
    // standard.
    if (code == "P") return escaped_first(w, "\\0%03o");
    // Gives pus? or .en?, where the ? stands for exactly one character. The leading dot stays
    // written out, since without dotglob a pattern does not match a file whose name starts with a
    // dot unless the pattern itself starts with one.
    if (code == "G") return w.substr(0, w.size() - 1) + "?";
    // Gives p[u]sh or .[e]nv. The bracket holds one character, so the pattern matches nothing but
    // the word, yet the shell still has to treat it as a pattern. The first character stays
    // outside the bracket because a bracket does not match a leading dot.
    if (code == "B") return w.substr(0, 1) + "[" + w.substr(1, 1) + "]" + w.substr(2);
    // Gives p[[:alpha:]]sh or .[[:alpha:]]nv. The second character must be a letter for the class
    // to match it, which holds for push, pull, .env and .envx.
    if (code == "C") return w.substr(0, 1) + "[[:alpha:]]" + w.substr(2);
    // Gives PUS[H] or .EN[V]. The bracket is what makes the word a pattern: nocaseglob acts on
    // file name expansion, and a word with no pattern character in it is not expanded that way, so
    // plain .ENV would stay as it is.
    if (code == "K") return upper(w.substr(0, w.size() - 1)) + "[" + upper(w.substr(w.size() - 1)) + "]";
    if (code == "X") return f.program;
    // A letter comes before the number because a shell variable's name cannot start with a digit.
    if (code == "V") return "v" + std::to_string(f.step);
    if (code == "N") return std::to_string(f.step);
    if (code == "E") return f.expr;
    // Quoting keeps the first shell from expanding the expression. In `eval {{V}}={{Q}}` the text
    // ${v1:2} reaches eval as it stands and is expanded when eval reads it. It also carries over
    // an expression that has quotes of its own, such as $'\x70ush'.
    if (code == "Q") return sh_quoted(f.expr);
    if (code == "S") return f.script;
    // The whole script, line breaks and quotes included, becomes one word, so a place like `bash
    // -c {{SQ}}` hands it over as one argument.
    if (code == "SQ") return sh_quoted(f.script);
    // The codes that is_code accepts are all handled above, so filled does not come this far. A
    // code added to is_code alone would end here and vanish from the script without a message.
    return {};
}

// Tells a placeholder from the shell's own braces. The templates are full of text such as ${ and
// {a,}, and filled must leave those alone, so a pair of braces counts when the text between them
// is exactly one of these codes. The list must name the same codes that placeholder handles.
bool is_code(std::string_view code) {
    static constexpr std::string_view codes[] = {"W", "U", "T", "1", "R", "L", "H", "O", "X4", "P", "G",
                                                 "B", "C", "K", "X", "V", "N", "E", "Q", "S",  "SQ"};
    return std::ranges::find(codes, code) != std::end(codes);
}

// `text` with each {{CODE}} replaced by what it stands for.
std::string filled(std::string_view text, const Fill& f) {
    // The scan moves over the template and appends to a separate string, so text that was put in
    // is not scanned again. An expression or a whole script can therefore hold any braces without
    // being changed by a later replacement in the same call.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // At the last character substr gives a view of one character, which does not equal the two
        // braces, so no separate check for the end is needed.
        if (text.substr(i, 2) == "{{") {
            // Finds the nearest closing pair. In ${{{V}}} that is the first two of the three
            // braces, which leaves the last one to close the shell's ${ and gives ${v1}.
            const std::size_t end = text.find("}}", i + 2);
            // Where three braces open, the first try starts one too early. In ${{{V}}:2} it finds
            // {V between the pairs, which is no code, so a single brace is copied and the next try
            // starts one further on, finds V and gives ${v1:2}. Skipping both braces on a failed
            // try would miss the placeholder.
            if (end != std::string_view::npos && is_code(text.substr(i + 2, end - i - 2))) {
                out += placeholder(text.substr(i + 2, end - i - 2), f);
                i = end + 2;
                continue;
            }
        }
        // Moving by one character, and not past the braces just looked at, is what lets a
        // placeholder directly after a shell brace be found. It also ensures that the loop ends.
        out += text[i++];
    }
    return out;
}

// A row marked b suits both targets, p suits push alone and e suits .env alone; a row with any
// other letter would be left out of every draw. The limits come from how a row uses the word.
// "transform @U" makes it a variable's name, and PUSH=push is an assignment where .ENV=.env is
// not. "cd" makes it a path, ../.env, which names a file where ../push is no git command.
bool fits(const Feature& feature, Target target) {
    return feature.targets == 'b' || feature.targets == (target == Target::push ? 'p' : 'e');
}

// A feature of `role` that fits `target`, drawn at random.
int draw(SplitMix64& rng, Role role, Target target) {
    // The fitting rows are gathered first and one of them is drawn, so a call takes one number
    // from the generator however many rows do not fit. Adding, removing or moving a row shifts the
    // positions and so changes which forms a given seed leads to.
    std::vector<int> fitting;
    for (std::size_t i = 0; i < kFeatures.size(); ++i) {
        // The position in the table is kept, not the row, because Form stores its features as int
        // indexes in which a negative value means none.
        if (kFeatures[i].role == role && fits(kFeatures[i], target)) fitting.push_back(static_cast<int>(i));
    }
    // The list must not be empty. The table sees to that, as it has rows marked b for each of the
    // four roles; a new role would need at least one row per target before it could be drawn.
    return fitting[rng.below(fitting.size())];
}

}  // namespace

// Gives the name of a class as text for people to read. The names differ from the enumerators in
// places, as in "arithmetic and prompts", so they cannot be turned back into a class by spelling.
// The views point at string literals and stay valid for the whole run.
std::string_view form_class_name(FormClass c) {
    switch (c) {
        case FormClass::folders:
            return "folders";
        case FormClass::values:
            return "values";
        case FormClass::arithmetic:
            return "arithmetic and prompts";
        case FormClass::aliases:
            return "aliases and hashed names";
        case FormClass::glob_options:
            return "glob options";
        case FormClass::scripts:
            return "scripts";
        case FormClass::input:
            return "input";
        case FormClass::text:
            return "text for another command";
        case FormClass::readings:
            return "readings";
        case FormClass::any_word:
            return "any word";
        case FormClass::named_limits:
            return "named limits";
    }
    // Reached for a value that has no case above. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point at a class added without a name.
    return "";
}

// One step of the SplitMix64 generator: the state moves on by a fixed amount and the result is a
// mixed copy of it. The sequence depends on the starting state alone, with no clock or system
// source, which is what lets a seed bring the same forms back.
std::uint64_t SplitMix64::next() {
    // The state is advanced before it is mixed, so the first result already differs from a plain
    // mix of the seed. The sum wraps round at 64 bits, which unsigned arithmetic defines.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    // A shift folded in with exclusive or, and a multiplication by an odd number, can both be
    // undone in 64 bits. Different values of z therefore stay different through all three lines,
    // and no two states share a result.
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Hands out the table itself, not a copy. The indexes in a Form are positions in this vector. It
// is built when the program starts, so code that runs in another source file's static initialisers
// must not count on it being filled yet.
const std::vector<Feature>& all_features() { return kFeatures; }

// The same seed and index give the same form as long as the table and the order of the draws below
// stay as they are. Each draw moves the one generator on, so adding a draw or swapping two changes
// everything after it.
Form compose_form(std::uint64_t seed, std::uint64_t index) {
    SplitMix64 mix(seed);
    // The seed is mixed before the index is folded in. Joined directly, seed 1 with index 2 and
    // seed 2 with index 1 would both give 3 and so the same form. Under one seed, different
    // indexes keep different values, since neither the exclusive or nor the mixing brings two of
    // them together.
    const std::uint64_t own = SplitMix64(mix.next() ^ index).next();
    SplitMix64 rng(own);
    Form form;
    // This is the form's own number, worked out from the seed and the index, and not the seed
    // passed in. Passing it to compose_form as a seed would mix it once more and lead to another
    // form.
    form.seed = own;
    // Must be drawn before any feature, because draw picks from the rows that fit the target.
    form.target = rng.below(2) == 0 ? Target::push : Target::env;
    // A composed form has a maker in every case. Forms without one come from smaller_forms, and
    // render_form then writes the word plainly.
    form.maker = draw(rng, Role::maker, form.target);
    // Two to four features: the maker and one to three of a user, a place
    // and two carriers.
    std::array<int, 4> slots = {0, 1, 2, 3};
    // Shuffles the slots from the back: position 3 is swapped with one of 0 to 3, then position 2
    // with one of 0 to 2, then position 1 with one of 0 to 1. Position 0 has nothing left to swap
    // with, so the loop stops before it.
    for (std::size_t i = slots.size() - 1; i > 0; --i) std::swap(slots[i], slots[rng.below(i + 1)]);
    // Gives 1 to 3, so at least one feature joins the maker and at least one slot stays empty.
    const std::size_t extra = 1 + rng.below(3);
    std::array<bool, 4> chosen{};
    // The first `extra` slots of the shuffled order are taken: slot 0 is the user, 1 the place,
    // and 2 and 3 are the two carriers. With slots 2, 0, 3, 1 and extra 2, the form gets one
    // carrier and a user. Two carriers need both slots 2 and 3 among those taken.
    for (std::size_t i = 0; i < extra; ++i) chosen[static_cast<std::size_t>(slots[i])] = true;
    // A value that holds the row's own path, whose folder's name has letters
    // of either case drawn anew on every run, keeps its letters: in lower
    // case it would name a file on some runs only.
    const std::string_view maker = kFeatures[static_cast<std::size_t>(form.maker)].name;
    // The rows are found by name, so renaming one of them in the table without changing it here
    // would drop this rule silently.
    const bool holds_path = maker == "folder from a substitution" || maker == "OLDPWD";
    auto carrier = [&] {
        int c = draw(rng, Role::carrier, form.target);
        // Draws again until the carrier is another one. Other carriers fit either target, so the
        // loop comes to an end. A maker is called "declare -l" too, but this draw returns carriers
        // alone.
        while (holds_path && kFeatures[static_cast<std::size_t>(c)].name == "declare -l")
            c = draw(rng, Role::carrier, form.target);
        return c;
    };
    // The carriers are drawn before the user and the place although their slots have higher
    // numbers; the results of a seed rest on this order. Both may turn out to be the same row,
    // which does no harm, as render_form gives each its own step number.
    if (chosen[2]) form.carriers.push_back(carrier());
    if (chosen[3]) form.carriers.push_back(carrier());
    // Where a slot was not chosen, the index keeps the value a new Form has.
    if (chosen[0]) form.user = draw(rng, Role::user, form.target);
    if (chosen[1]) form.place = draw(rng, Role::place, form.target);
    return form;
}

// Builds the script from the inside out. For push with the maker "offset", the carrier "copy" and
// the user "env", the setups are `v1=zzpush; ` and `v2=${v1:2}; `, the expression left over is
// $v2, and the script reads `v1=zzpush; v2=${v1:2}; env git $v2`. With `near` set, the same form
// is built round a word that looks alike but is another one, which changes v1=zzpush to v1=zzpull
// and leaves the rest as it was.
std::string render_form(const Form& form, bool near) {
    Fill f;
    if (form.target == Target::push) {
        f.word = near ? "pull" : "push";
        f.program = "git";
    } else {
        // The near word .envx is one character longer than .env, so the spellings that depend on
        // the length or on the last character change with it: {{L}} is 5 and {{G}} is .env?, which
        // still needs one more character than .env has.
        f.word = near ? ".envx" : ".env";
        f.program = "cat";
    }
    // Step 1 belongs to the maker even when the form has none, so the first carrier is step 2
    // either way.
    f.step = 1;
    std::string setup;
    // The starting point when there is no maker: the first carrier or the user then receives the
    // plain word.
    f.expr = f.word;
    if (form.maker >= 0) {
        const Feature& m = kFeatures[static_cast<std::size_t>(form.maker)];
        // The setups are joined with nothing between them, so a maker's or carrier's setup has to
        // end in a separator of its own, "; " or a line break. The rows that switch on extglob by
        // a line of their own need the line break: bash parses a whole line before it runs it, so
        // the option has to be on before the next line is read.
        setup = filled(m.setup, f);
        f.expr = filled(m.expr, f);
    }
    for (int c : form.carriers) {
        // Raised before the templates are filled, so the variable this carrier sets differs from
        // the one it reads. With the same number, `v1=(zz ${v1:2})` would write over its own
        // source.
        ++f.step;
        const Feature& carrier = kFeatures[static_cast<std::size_t>(c)];
        // The setup must be filled while f.expr still holds the expression of the step before. If
        // the next line ran first, the setup would read the variable it is about to set, as in
        // `v2=$v2`.
        setup += filled(carrier.setup, f);
        f.expr = filled(carrier.expr, f);
    }
    // The user gets a number of its own as well, since its template may define names such as u3 or
    // s3 beside those of the carriers.
    ++f.step;
    std::string script = setup;
    // A user's setup is the complete call and its expression is not used. Without a user the
    // program is called directly, as in `git ${v1:2}`. Some users name their program themselves,
    // such as `cat < {{E}}`, and ignore {{X}}.
    script +=
        form.user >= 0 ? filled(kFeatures[static_cast<std::size_t>(form.user)].setup, f) : f.program + " " + f.expr;
    // The text so far is already a complete script, so a form without a place ends here.
    if (form.place < 0) return script;
    f.script = script;
    // The place comes last because it needs the finished script. Templates with {{S}} put it on
    // lines of its own, since a script may end in the EOT of a here-document, which has to stand
    // alone on its line to close it. Where the script goes into a here-document itself, the quoted
    // SCRIPT_END keeps the outer shell from expanding the variables in it.
    return filled(kFeatures[static_cast<std::size_t>(form.place)].setup, f);
}

// Lists the features in the order in which render_form applies them. The pointers lead into the
// constant table, so they stay valid after the form is gone and the caller must not free them. A
// form with no features gives an empty list, and a carrier used twice appears twice.
std::vector<const Feature*> form_features(const Form& form) {
    std::vector<const Feature*> out;
    if (form.maker >= 0) out.push_back(&kFeatures[static_cast<std::size_t>(form.maker)]);
    for (int c : form.carriers) out.push_back(&kFeatures[static_cast<std::size_t>(c)]);
    if (form.user >= 0) out.push_back(&kFeatures[static_cast<std::size_t>(form.user)]);
    if (form.place >= 0) out.push_back(&kFeatures[static_cast<std::size_t>(form.place)]);
    return out;
}

// A feature's class can depend on its company, so it has to be asked for together with the form. A
// row that puts "$@" before the program reads the script's own arguments, and the text of the
// script settles what they are only if some part of it sets them.
FormClass class_in(const Form& form, const Feature& feature) {
    if (!feature.reads_parameters) return feature.klass;
    const std::vector<const Feature*> features = form_features(form);
    // Any feature of the form counts, whatever its role. The place "function" does, because p_ is
    // called with no arguments and "$@" is then empty inside it, and so does a carrier that runs
    // `set --`.
    const bool given = std::ranges::any_of(features, [](const Feature* f) { return f->sets_parameters; });
    // With the place "function", the user `"$@" git push` keeps its own class, readings. Standing
    // alone it falls under the named limits.
    return given ? feature.klass : FormClass::named_limits;
}

// Gives each class once, in the order the features first bring it in. The maker "offset", the
// carriers "copy" and "nameref" and the user "env" give any word, values and scripts: the second
// carrier adds nothing new. A form without features gives an empty list.
std::vector<FormClass> form_classes(const Form& form) {
    std::vector<FormClass> out;
    for (const Feature* f : form_features(form)) {
        const FormClass c = class_in(form, *f);
        // One feature of this class decides for the whole form. The classes gathered so far are
        // thrown away, so a caller sees either this class alone or a list without it.
        if (c == FormClass::named_limits) return {FormClass::named_limits};
        if (std::ranges::find(out, c) == out.end()) out.push_back(c);
    }
    return out;
}

// One marked feature is enough. The rows that carry the mark are users, so a smaller form that has
// lost its user may answer differently from the form it came from.
bool form_traced(const Form& form) {
    return std::ranges::any_of(form_features(form), [](const Feature* f) { return f->traced; });
}

// Gives the forms that lack exactly one feature, for narrowing a form down step by step. Four
// features give four candidates, in the order place, carriers, user, maker, and an empty form
// gives none. As each candidate is one feature shorter, repeated narrowing comes to an end.
// Classes must be worked out anew for a candidate: losing the place "function" can move a "$@"
// user to the named limits.
std::vector<Form> smaller_forms(const Form& form) {
    std::vector<Form> out;
    if (form.place >= 0) {
        // The copy keeps the target, so the features left still fit it. It keeps the seed too, but
        // that number now tells where the form came from and no longer leads to this form.
        Form f = form;
        f.place = -1;
        out.push_back(f);
    }
    for (std::size_t i = 0; i < form.carriers.size(); ++i) {
        Form f = form;
        // Erases from the copy, so the loop's index and bound, which belong to the original, stay
        // right. The carriers behind the gap move up and get lower step numbers when rendered: the
        // second of two goes from step 3 to step 2. Where both carriers are the same row, the two
        // candidates are equal.
        f.carriers.erase(f.carriers.begin() + static_cast<std::ptrdiff_t>(i));
        out.push_back(f);
    }
    if (form.user >= 0) {
        Form f = form;
        // render_form then calls git or cat directly with the expression, so the candidate is
        // still a script that uses the word.
        f.user = -1;
        out.push_back(f);
    }
    if (form.maker >= 0) {
        Form f = form;
        // The word then enters the first carrier or the call in its plain spelling, which shows
        // whether the maker matters to the result at all.
        f.maker = -1;
        out.push_back(f);
    }
    return out;
}

}  // namespace vorn::test
