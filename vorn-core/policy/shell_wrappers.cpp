#include "vorn-core/policy/shell_wrappers.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/text_sinks.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/name_index.h"

namespace vorn {

namespace {

// How a program that runs a command reads its arguments, as getopt does:
// short letters in clusters ("-ao"), a letter that takes a value takes the
// rest of its word or else the next word, one whose value is optional takes
// only the rest of its word; long options take "--name=value", and
// "--name value" when the value is required.
struct Form {
    enum class Kind {
        command,   // the command follows the options and operands
        env,       // the same; "-" alone is an option and "-S" a script
        flock,     // the lock file, then "-c SCRIPT" or the command
        find,      // the words of -exec, -execdir, -ok and -okdir
        su,        // options anywhere; the user, then words for the shell
        runuser,   // as su, or the command after "-u USER"
        scripts,   // only its script options run anything
        sg,        // "-" and the group, then "-c" and the command
        setarch,   // as command, after a first word that is no option
        permuted,  // options anywhere up to a "--" (GNU getopt's order); the rest is the command
        tmux,      // its options, then its commands, each ended by a word ";"
    };
    Kind kind = Kind::command;
    std::string_view flags;     // short letters without a value
    std::string_view required;  // short letters that take a value
    std::string_view optional;  // short letters that take only an attached value
    std::span<const LongOption> longs;
    std::size_t operands = 0;  // words between the options and the command
    // The operand is a number that may be left out (`chrt`'s priority): a
    // word that is no number starts the command.
    bool numeric_operand = false;
    std::string_view script_letters = {};  // short letters of `required` whose value is a script it runs
    // With no command left, it starts a shell that reads its script from
    // standard input (`su`, `unshare`, `script FILE`).
    bool bare_shell = false;
    // It gives the command its options leave to "sh -c" as one script,
    // its words joined with spaces (`watch`).
    bool joins_command = false;
    // It may run its command, or the scripts of its options, more than
    // once (`xargs`, `find -exec`, `watch`).
    bool repeats = false;

    OptionGrammar grammar() const { return {flags, required, optional, script_letters, longs}; }
};

constexpr OptionValue R = OptionValue::required;
constexpr OptionValue O = OptionValue::optional;
constexpr OptionValue N = OptionValue::none;
constexpr OptionValue S = OptionValue::script;

constexpr LongOption kSudoLong[] = {
    {"askpass", N},
    {"auth-type", R},
    {"background", N},
    {"bell", N},
    {"close-from", R},
    {"chdir", R},
    {"preserve-env", O},
    {"edit", N},
    {"group", R},
    {"set-home", N},
    {"help", N},
    {"host", R},
    {"login", N},
    {"login-class", R},
    {"remove-timestamp", N},
    {"reset-timestamp", N},
    {"list", N},
    {"non-interactive", N},
    {"no-update", N},
    {"preserve-groups", N},
    {"prompt", R},
    {"chroot", R},
    {"role", R},
    {"stdin", N},
    {"shell", N},
    {"type", R},
    {"command-timeout", R},
    {"other-user", R},
    {"user", R},
    {"version", N},
    {"validate", N},
};
constexpr LongOption kNiceLong[] = {{"adjustment", R}, {"help", N}, {"version", N}};
constexpr LongOption kXargsLong[] = {
    {"null", N},      {"arg-file", R},    {"delimiter", R},        {"eof", O},
    {"replace", O},   {"max-lines", O},   {"max-args", R},         {"open-tty", N},
    {"max-procs", R}, {"interactive", N}, {"process-slot-var", R}, {"no-run-if-empty", N},
    {"max-chars", R}, {"show-limits", N}, {"verbose", N},          {"exit", N},
    {"help", N},      {"version", N},
};
constexpr LongOption kIoniceLong[] = {{"class", R},  {"classdata", R}, {"pid", R},  {"pgid", R},
                                      {"ignore", N}, {"uid", R},       {"help", N}, {"version", N}};
constexpr LongOption kStdbufLong[] = {{"input", R}, {"output", R}, {"error", R}, {"help", N}, {"version", N}};
constexpr LongOption kTimeoutLong[] = {{"kill-after", R}, {"signal", R}, {"foreground", N}, {"preserve-status", N},
                                       {"verbose", N},    {"help", N},   {"version", N}};
constexpr LongOption kTimeLong[] = {{"append", N}, {"format", R},  {"output", R}, {"portability", N},
                                    {"quiet", N},  {"verbose", N}, {"help", N},   {"version", N}};
constexpr LongOption kWatchLong[] = {
    {"beep", N},     {"color", N},   {"no-color", N}, {"differences", O}, {"errexit", N},
    {"chgexit", N},  {"equexit", R}, {"interval", R}, {"precise", N},     {"no-rerun", N},
    {"no-title", N}, {"no-wrap", N}, {"exec", N},     {"help", N},        {"version", N},
};
constexpr LongOption kEnvLong[] = {
    {"ignore-environment", N},   {"null", N},         {"unset", R},          {"chdir", R},
    {"split-string", S},         {"block-signal", O}, {"default-signal", O}, {"ignore-signal", O},
    {"list-signal-handling", N}, {"debug", N},        {"help", N},           {"version", N},
};
constexpr LongOption kSetsidLong[] = {{"ctty", N}, {"fork", N}, {"wait", N}, {"help", N}, {"version", N}};
constexpr LongOption kFlockLong[] = {
    {"shared", N}, {"exclusive", N}, {"unlock", N},  {"nonblock", N},
    {"nb", N},     {"timeout", R},   {"wait", R},    {"conflict-exit-code", R},
    {"close", N},  {"no-fork", N},   {"verbose", N}, {"command", S},
    {"help", N},   {"version", N},
};
constexpr LongOption kChrtLong[] = {
    {"batch", N},     {"deadline", N},      {"fifo", N},          {"idle", N},         {"other", N},
    {"rr", N},        {"reset-on-fork", N}, {"sched-runtime", R}, {"sched-period", R}, {"sched-deadline", R},
    {"all-tasks", N}, {"max", N},           {"pid", N},           {"verbose", N},      {"help", N},
    {"version", N},
};
constexpr LongOption kTasksetLong[] = {{"all-tasks", N}, {"pid", N}, {"cpu-list", N}, {"help", N}, {"version", N}};
constexpr LongOption kChrootLong[] = {{"groups", R}, {"userspec", R}, {"skip-chdir", N}, {"help", N}, {"version", N}};
constexpr LongOption kUnshareLong[] = {
    {"mount", O},
    {"uts", O},
    {"ipc", O},
    {"net", O},
    {"pid", O},
    {"user", O},
    {"cgroup", O},
    {"time", O},
    {"fork", N},
    {"map-user", R},
    {"map-group", R},
    {"map-root-user", N},
    {"map-current-user", N},
    {"map-auto", N},
    {"map-users", R},
    {"map-groups", R},
    {"kill-child", O},
    {"mount-proc", O},
    {"mount-binfmt", O},
    {"propagation", R},
    {"setgroups", R},
    {"keep-caps", N},
    {"root", R},
    {"wd", R},
    {"setuid", R},
    {"setgid", R},
    {"monotonic", R},
    {"boottime", R},
    {"load-interp", R},
    {"help", N},
    {"version", N},
};
constexpr LongOption kNsenterLong[] = {
    {"all", N},
    {"target", R},
    {"mount", O},
    {"uts", O},
    {"ipc", O},
    {"net", O},
    {"pid", O},
    {"cgroup", O},
    {"user", O},
    {"time", O},
    {"setuid", R},
    {"setgid", R},
    {"preserve-credentials", N},
    {"root", O},
    {"wd", O},
    {"wdns", R},
    {"no-fork", N},
    {"follow-context", N},
    {"user-parent", N},
    {"help", N},
    {"version", N},
};
constexpr LongOption kSetprivLong[] = {
    {"dump", N},
    {"nnp", N},
    {"no-new-privs", N},
    {"ambient-caps", R},
    {"inh-caps", R},
    {"bounding-set", R},
    {"ruid", R},
    {"euid", R},
    {"rgid", R},
    {"egid", R},
    {"reuid", R},
    {"regid", R},
    {"clear-groups", N},
    {"keep-groups", N},
    {"init-groups", N},
    {"groups", R},
    {"securebits", R},
    {"pdeathsig", R},
    {"selinux-label", R},
    {"apparmor-profile", R},
    {"landlock-access", R},
    {"landlock-rule", R},
    {"seccomp-filter", R},
    {"reset-env", N},
    {"help", N},
    {"version", N},
};
constexpr LongOption kStraceLong[] = {
    {"env", R},
    {"attach", R},
    {"user", R},
    {"detach-on", R},
    {"daemonize", O},
    {"follow-forks", N},
    {"output-separately", N},
    {"interruptible", R},
    {"trace", R},
    {"signal", R},
    {"status", R},
    {"trace-path", R},
    {"successful-only", N},
    {"failed-only", N},
    {"columns", R},
    {"abbrev", R},
    {"verbose", R},
    {"raw", R},
    {"read", R},
    {"write", R},
    {"quiet", O},
    {"kvm", R},
    {"decode-fds", O},
    {"decode-pids", R},
    {"instruction-pointer", N},
    {"stack-traces", N},
    {"syscall-number", N},
    {"output", R},
    {"output-append-mode", N},
    {"relative-timestamps", O},
    {"absolute-timestamps", O},
    {"syscall-times", O},
    {"no-abbrev", N},
    {"strings-in-hex", O},
    {"const-print-style", R},
    {"summary-only", N},
    {"summary", N},
    {"summary-syscall-overhead", R},
    {"summary-sort-by", R},
    {"summary-columns", R},
    {"summary-wall-clock", N},
    {"inject", R},
    {"fault", R},
    {"debug", N},
    {"seccomp-bpf", N},
    {"tips", O},
    {"help", N},
    {"version", N},
};
constexpr LongOption kScriptLong[] = {
    {"log-in", R},       {"log-out", R}, {"log-io", R}, {"log-timing", R}, {"timing", O}, {"logging-format", R},
    {"append", N},       {"command", S}, {"return", N}, {"flush", N},      {"force", N},  {"echo", R},
    {"output-limit", R}, {"quiet", N},   {"help", N},   {"version", N},
};
constexpr LongOption kSuLong[] = {
    {"command", S},
    {"session-command", S},
    {"fast", N},
    {"login", N},
    {"preserve-environment", N},
    {"whitelist-environment", R},
    {"group", R},
    {"supp-group", R},
    {"shell", R},
    {"pty", N},
    {"user", R},
    {"help", N},
    {"version", N},
};

constexpr LongOption kPrlimitLong[] = {
    {"pid", R},     {"output", R}, {"noheadings", N}, {"raw", N},      {"verbose", N}, {"help", N},
    {"version", N}, {"core", O},   {"data", O},       {"nice", O},     {"fsize", O},   {"sigpending", O},
    {"memlock", O}, {"rss", O},    {"nofile", O},     {"msgqueue", O}, {"rtprio", O},  {"stack", O},
    {"cpu", O},     {"nproc", O},  {"as", O},         {"locks", O},    {"rttime", O},
};
constexpr LongOption kSetarchLong[] = {
    {"32bit", N},
    {"fdpic-funcptrs", N},
    {"short-inode", N},
    {"addr-compat-layout", N},
    {"addr-no-randomize", N},
    {"whole-seconds", N},
    {"sticky-timeouts", N},
    {"read-implies-exec", N},
    {"mmap-page-zero", N},
    {"3gb", N},
    {"4gb", N},
    {"uname-2.6", N},
    {"verbose", N},
    {"list", N},
    {"help", N},
    {"version", N},
};
constexpr LongOption kValgrindLong[] = {{"help", N}, {"help-debug", N}, {"help-dyn-options", N}, {"version", N}};
constexpr LongOption kSedLong[] = {
    {"expression", R},
    {"file", R},
    {"in-place", O},
    {"line-length", R},
    {"quiet", N},
    {"silent", N},
    {"debug", N},
    {"posix", N},
    {"follow-symlinks", N},
    {"null-data", N},
    {"zero-terminated", N},
    {"regexp-extended", N},
    {"separate", N},
    {"sandbox", N},
    {"unbuffered", N},
    {"binary", N},
    {"help", N},
    {"version", N},
};
constexpr LongOption kChoomLong[] = {{"adjust", R}, {"pid", R}, {"help", N}, {"version", N}};
constexpr LongOption kDbusRunSessionLong[] = {{"dbus-daemon", R}, {"config-file", R}, {"help", N}, {"version", N}};
constexpr LongOption kFakerootLong[] = {{"lib", R},     {"faked", R}, {"unknown-is-real", N},
                                        {"fd-base", R}, {"help", N},  {"version", N}};

using Kind = Form::Kind;

// The option sets as the programs' own help and manuals give them; `time`
// is the shell's keyword (whose only option is "-p") and GNU `time` alike.
// A program's one row also says which of its options hold a script, and
// whether it starts a shell when given no command.
const Form* form_of(std::string_view name) {
    static const Form kSudo{.kind = Kind::command,
                            .flags = "ABbEeHiKkLlNnPSsVv",
                            .required = "aCcDgpRrTtUu",
                            .optional = "h",
                            .longs = kSudoLong,
                            .bare_shell = true};
    static const Form kDoas{.kind = Kind::command, .flags = "Lns", .required = "Cu", .bare_shell = true};
    // nice's older form "-N" gives the adjustment as the option itself.
    static const Form kNice{Kind::command, "0123456789", "n", "", kNiceLong};
    static const Form kExec{Kind::command, "cl", "a", "", {}};
    static const Form kXargs{.kind = Kind::command,
                             .flags = "0oprtx",
                             .required = "aEIdLnPs",
                             .optional = "eil",
                             .longs = kXargsLong,
                             .repeats = true};
    static const Form kIonice{Kind::command, "thV", "cnpPu", "", kIoniceLong};
    static const Form kStdbuf{Kind::command, "", "ioe", "", kStdbufLong};
    static const Form kTimeout{Kind::command, "v", "ks", "", kTimeoutLong, 1};
    static const Form kTime{Kind::command, "apqvVh", "fo", "", kTimeLong};
    static const Form kWatch{.kind = Kind::command,
                             .flags = "bcCeghprtwvx",
                             .required = "nq",
                             .optional = "d",
                             .longs = kWatchLong,
                             .joins_command = true,
                             .repeats = true};
    static const Form kEnv{
        .kind = Kind::env, .flags = "iv0", .required = "uCS", .longs = kEnvLong, .script_letters = "S"};
    static const Form kPlain{Kind::command, "", "", "", {}};
    static const Form kSetsid{Kind::command, "cfw", "", "", kSetsidLong};
    static const Form kCommand{Kind::command, "pvV", "", "", {}};
    static const Form kUnbuffer{Kind::command, "p", "", "", {}};
    static const Form kCaffeinate{Kind::command, "dimsu", "tw", "", {}};
    static const Form kFlock{.kind = Kind::flock,
                             .flags = "sxeunoFhV",
                             .required = "wEc",
                             .longs = kFlockLong,
                             .operands = 1,
                             .script_letters = "c"};
    static const Form kChrt{Kind::command, "bdfioRramphvV", "TPD", "", kChrtLong, 1, true};
    static const Form kTaskset{Kind::command, "apchV", "", "", kTasksetLong, 1};
    static const Form kChroot{.kind = Kind::command, .longs = kChrootLong, .operands = 1, .bare_shell = true};
    static const Form kUnshare{.kind = Kind::command,
                               .flags = "frchV",
                               .required = "RwSGl",
                               .optional = "muinpUCT",
                               .longs = kUnshareLong,
                               .bare_shell = true};
    static const Form kNsenter{.kind = Kind::command,
                               .flags = "aFZhV",
                               .required = "tSGW",
                               .optional = "muinpCUTrw",
                               .longs = kNsenterLong,
                               .bare_shell = true};
    static const Form kSetpriv{Kind::command, "dhV", "", "", kSetprivLong};
    static const Form kStrace{Kind::command, "AcCdDfFhiknqrtTvVwxyYzZ", "abeEIoOpPsSuUX", "", kStraceLong};
    static const Form kLtrace{Kind::command, "bcCfhiLrStTV", "aADeFlnopsuwx", "", {}};
    static const Form kScript{.kind = Kind::scripts,
                              .flags = "aefqhV",
                              .required = "IOBTEomc",
                              .optional = "t",
                              .longs = kScriptLong,
                              .script_letters = "c",
                              .bare_shell = true};
    static const Form kSu{.kind = Kind::su,
                          .flags = "flmpPhV",
                          .required = "cgGsw",
                          .longs = kSuLong,
                          .script_letters = "c",
                          .bare_shell = true};
    static const Form kRunuser{.kind = Kind::runuser,
                               .flags = "flmpPhV",
                               .required = "cgGswu",
                               .longs = kSuLong,
                               .script_letters = "c",
                               .bare_shell = true};
    static const Form kPrlimit{Kind::command, "hV", "po", "cdefilmnqrstuvxy", kPrlimitLong};
    static const Form kFakeroot{
        .kind = Kind::command, .flags = "uhv", .required = "lfisb", .longs = kFakerootLong, .bare_shell = true};
    // `setarch ARCH`: a first word that is no option names the
    // architecture; called by an architecture's own name it takes none.
    static const Form kSetarch{
        .kind = Kind::setarch, .flags = "hVv3BFILRSTXZ", .longs = kSetarchLong, .bare_shell = true};
    static const Form kArch{.kind = Kind::command, .flags = "hVv3BFILRSTXZ", .longs = kSetarchLong, .bare_shell = true};
    static const Form kChoom{Kind::permuted, "hV", "np", "", kChoomLong};
    static const Form kSshAgent{Kind::command, "cDdks", "EaOPt", "", {}};
    static const Form kDbusRunSession{Kind::command, "", "", "", kDbusRunSessionLong};
    // valgrind's own options are "--name=value" but for these letters.
    static const Form kValgrind{Kind::command, "qvhd", "", "", kValgrindLong};
    static const Form kTmux{.kind = Kind::tmux, .flags = "2CDlNuVv", .required = "cfLST", .script_letters = "c"};
    static const Form kSg{.kind = Kind::sg, .bare_shell = true};
    static const Form kFind{.kind = Kind::find, .repeats = true};

    static constexpr NameIndex<const Form*, 47> kByName{{{
        {"sudo", &kSudo},
        {"doas", &kDoas},
        {"nice", &kNice},
        {"exec", &kExec},
        {"xargs", &kXargs},
        {"ionice", &kIonice},
        {"stdbuf", &kStdbuf},
        {"timeout", &kTimeout},
        {"gtimeout", &kTimeout},
        {"time", &kTime},
        {"watch", &kWatch},
        {"env", &kEnv},
        {"nohup", &kPlain},
        {"builtin", &kPlain},
        {"busybox", &kPlain},
        {"setsid", &kSetsid},
        {"command", &kCommand},
        {"unbuffer", &kUnbuffer},
        {"caffeinate", &kCaffeinate},
        {"flock", &kFlock},
        {"chrt", &kChrt},
        {"taskset", &kTaskset},
        {"chroot", &kChroot},
        {"unshare", &kUnshare},
        {"nsenter", &kNsenter},
        {"setpriv", &kSetpriv},
        {"strace", &kStrace},
        {"ltrace", &kLtrace},
        {"script", &kScript},
        {"su", &kSu},
        {"runuser", &kRunuser},
        {"prlimit", &kPrlimit},
        {"fakeroot", &kFakeroot},
        {"setarch", &kSetarch},
        {"linux32", &kArch},
        {"linux64", &kArch},
        {"i386", &kArch},
        {"x86_64", &kArch},
        {"choom", &kChoom},
        {"ssh-agent", &kSshAgent},
        {"dbus-run-session", &kDbusRunSession},
        {"valgrind", &kValgrind},
        {"tmux", &kTmux},
        {"sg", &kSg},
        {"find", &kFind},
        {"gfind", &kFind},
    }}};
    const Form* const* found = kByName.find(name);
    return found == nullptr ? nullptr : *found;
}

// The options of programs that run no command, for `program_arguments`.
// perl takes a switch's value from the rest of its word, but for -e, -E
// and -I, which also take the next word; -l and -0 take only digits.
const Form* arguments_form_of(std::string_view name) {
    static const Form kSed{Kind::permuted, "nrsuzEb", "efl", "i", kSedLong};
    static const Form kPerl{Kind::command, "acnpsStTuUvwWXhfgl0123456789", "eEI", "iCdDFmMVx", {}};
    if (name == "sed") return &kSed;
    if (name == "perl") return &kPerl;
    return nullptr;
}

// `word` as a shell reads it back: a plain word as it is, any other
// quoted.
std::string as_shell_word(std::string_view word) {
    Result<std::string> q = shell_word(word);
    return q ? std::move(*q) : std::string(word);
}

// The arguments `env -S` splits `text` into, as words of a shell script:
// blanks part them outside quotes; single quotes keep their text but for
// "\\\\" and "\\'"; elsewhere a backslash escapes "\"", "#", "$", "'" and
// itself, gives a control character for "f", "n", "r", "t" and "v", a
// blank for "_" (a space inside double quotes) and ends the text for "c";
// a "#" that begins an argument begins a comment; "${NAME}" outside single
// quotes is the variable's value, left for the reader to expand. What env
// refuses (another escape, a "$" without braces, an open quote) is read as
// written.
struct EnvSplit {
    std::string words;
    bool env_first = false;  // env reads the first argument itself: an option or an assignment
};
EnvSplit env_split_words(std::string_view text) {
    EnvSplit split;
    std::string& words = split.words;
    std::string first;          // the first argument's text
    std::size_t arguments = 0;  // ended so far
    std::string literal;        // text of the current argument not yet added
    bool open = false;          // an argument has begun
    bool single = false;
    bool dual = false;
    std::size_t brace = std::string_view::npos;  // the next "}"
    bool brace_sought = false;
    auto flush = [&] {
        if (!literal.empty()) words += as_shell_word(literal);
        if (arguments == 0) first += literal;
        literal.clear();
    };
    auto begin = [&] {
        if (open) return;
        if (!words.empty()) words += ' ';
        open = true;
    };
    auto end = [&] {
        if (!open) return;
        flush();
        // An argument of quotes alone is an empty one.
        if (words.empty() || words.back() == ' ') words += "''";
        open = false;
        ++arguments;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' && !dual) {
            begin();
            single = !single;
            continue;
        }
        if (c == '"' && !single) {
            begin();
            dual = !dual;
            continue;
        }
        if (!single && !dual && (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) {
            end();
            continue;
        }
        if (c == '#' && !open) break;
        if (c == '\\' && i + 1 < text.size() && (!single || text[i + 1] == '\\' || text[i + 1] == '\'')) {
            const char e = text[++i];
            if (e == '_' && !dual) {
                end();
                continue;
            }
            if (e == 'c' && !dual) break;
            begin();
            switch (e) {
                case '_':
                    literal += ' ';
                    break;
                case 'f':
                    literal += '\f';
                    break;
                case 'n':
                    literal += '\n';
                    break;
                case 'r':
                    literal += '\r';
                    break;
                case 't':
                    literal += '\t';
                    break;
                case 'v':
                    literal += '\v';
                    break;
                default:
                    literal += e;
                    break;
            }
            continue;
        }
        if (c == '$' && !single && text.substr(i).starts_with("${")) {
            // The next "}" is looked for again only once passed.
            if (!brace_sought || (brace != std::string_view::npos && brace < i)) {
                brace = text.find('}', i);
                brace_sought = true;
            }
            const std::size_t close = brace;
            const std::string_view name =
                close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
            if (is_variable_name(name)) {
                begin();
                flush();
                ((words += "\"${") += name) += "}\"";
                i = close;
                continue;
            }
        }
        begin();
        literal += c;
    }
    end();
    split.env_first = first.starts_with('-') || first.find('=') != std::string::npos;
    return split;
}

// What a program's option words give: the values of its options, its
// scripts and folders, and the text `xargs` replaces.
class OptionScan final : public OptionReader {
public:
    OptionScan(const Form& form, std::span<const std::string> args, Wrapped& out)
        : form_(form), grammar_(form.grammar()), args_(args), out_(out) {}

    // Reads the option word at `i` (not "--", starting with "-" and longer
    // than that); `next` gets every position where reading may go on.
    void read(std::size_t i, std::vector<std::size_t>& next) { read_option_word(grammar_, args_, i, *this, next); }

    // The text `xargs` replaces with its input, when one is set.
    const std::optional<std::string>& replace() const { return replace_; }

private:
    bool flag(std::string_view option, bool known, bool /*letter*/) override {
        if (option == "replace") replace_ = "{}";
        if (known) out_.options.emplace_back(option, "");
        return known;
    }

    // The value of `option`, given in the word at `at`; the words from
    // `after` on follow it.
    void value(OptionGiven given) override {
        if (!given.text) return;
        const bool script = given.script;
        std::string text = std::move(*given.text);
        const std::size_t at = given.at;
        const std::size_t after = given.after;
        const std::string_view option = given.option;
        if (form_.kind == Kind::find) return;
        out_.options.emplace_back(option, text);
        if (script) {
            // `env -S` splits its value into arguments and reads them as
            // its own, in place of the option's word: the command they
            // start, or env again where options or assignments come first.
            // (The letters before "S" in that word can only be flags that
            // change nothing here.)
            if (form_.kind == Kind::env) {
                const EnvSplit split = env_split_words(text);
                std::string line;
                if (at > 0 || split.env_first) {
                    line = "env";
                    for (std::size_t k = 0; k < at; ++k) (line += ' ') += as_shell_word(args_[k]);
                }
                if (!split.words.empty()) (line.empty() ? line : line += ' ') += split.words;
                for (std::size_t k = after; k < args_.size(); ++k) {
                    (line.empty() ? line : line += ' ') += as_shell_word(args_[k]);
                }
                text = std::move(line);
            }
            out_.scripts.push_back(std::move(text));
            return;
        }
        if (form_.kind == Kind::env &&
            (option == "C" || (option.size() > 1 && std::string_view("chdir").starts_with(option)))) {
            out_.folders.push_back(std::move(text));
            return;
        }
        if (option == "I" || option == "i" || option == "replace") replace_ = text.empty() ? "{}" : std::move(text);
    }

    const Form& form_;
    OptionGrammar grammar_;
    std::span<const std::string> args_;
    Wrapped& out_;
    std::optional<std::string> replace_;
};

bool is_option_word(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

// Every position where the options of a program that stops at its first
// operand may end; a word that may be an option's value or not is read
// both ways.
std::vector<std::size_t> option_ends(const Form& form, std::span<const std::string> args, OptionScan& scan) {
    const std::size_t n = args.size();
    std::vector<char> reached(n + 1, 0);
    reached[form.kind == Kind::setarch && n > 0 && !args[0].starts_with('-') ? 1 : 0] = 1;
    std::vector<std::size_t> ends;
    std::vector<std::size_t> next;
    for (std::size_t i = 0; i < n; ++i) {
        if (reached[i] == 0) continue;
        const std::string& w = args[i];
        if (w == "--") {
            reached[i + 1] = 1;
            ends.push_back(i + 1);
            continue;
        }
        if (form.kind == Kind::env && w == "-") {
            reached[i + 1] = 1;
            continue;
        }
        if (!is_option_word(w)) {
            // `env` reads assignments (any word with "=") and options alike
            // until its command.
            if (form.kind == Kind::env && w.find('=') != std::string::npos) {
                reached[i + 1] = 1;
                continue;
            }
            ends.push_back(i);
            continue;
        }
        next.clear();
        scan.read(i, next);
        for (std::size_t k : next) {
            if (k < n) reached[k] = 1;
        }
    }
    return ends;
}

// `find`'s commands: the words after each -exec, -execdir, -ok and -okdir
// up to a word ";", or up to a "+" right after a word "{}".
void find_commands(std::span<const std::string> args, Wrapped& out) {
    const std::size_t n = args.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& w = args[i];
        if (w != "-exec" && w != "-execdir" && w != "-ok" && w != "-okdir") continue;
        if (w == "-execdir" || w == "-okdir") {
            // Run in the folder of each file found: below a start folder,
            // at a depth the words do not say.
            for (std::size_t k = 0; k < n && !args[k].starts_with('-') && args[k] != "(" && args[k] != "!"; ++k) {
                out.folders.push_back(args[k]);
            }
            out.somewhere = true;
        }
        std::size_t end = i + 1;
        while (end < n && args[end] != ";" && !(args[end] == "+" && end > i + 1 && args[end - 1] == "{}")) ++end;
        if (end > i + 1) out.runs.emplace_back(i + 1, end);
        i = end;
    }
}

// The operands of a program whose options may stand anywhere among them
// (up to a "--"), with the scripts of its options put in `out`; `user_option`
// says whether "-u" or "--user" is among the options.
std::vector<std::string> permuted_operands(const Form& form, std::span<const std::string> args, Wrapped& out,
                                           bool& user_option) {
    OptionScan scan(form, args, out);
    std::vector<std::string> operands;
    std::vector<std::size_t> next;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& w = args[i];
        if (w == "--") {
            operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (!is_option_word(w)) {
            operands.push_back(w);
            ++i;
            continue;
        }
        if (w.starts_with("--user") || (short_cluster(w) && w.find('u') != std::string::npos)) user_option = true;
        next.clear();
        scan.read(i, next);
        i = std::ranges::min(next);
    }
    return operands;
}

// `su` and `runuser`: the scripts of their options, and the words after
// the user given to the shell (or, after "-u USER", the command).
void switch_user(const Form& form, std::span<const std::string> args, Wrapped& out) {
    bool user_option = false;
    std::vector<std::string> words = permuted_operands(form, args, out, user_option);
    if (form.kind == Kind::runuser && user_option) {
        if (!words.empty()) out.commands.push_back(std::move(words));
        return;
    }
    std::span<const std::string> rest(words);
    if (!rest.empty() && rest.front() == "-") rest = rest.subspan(1);
    if (!rest.empty()) rest = rest.subspan(1);  // the user
    for (std::string& script : shell_texts("sh", rest).scripts) out.scripts.push_back(std::move(script));
}

// `sg [-] [GROUP [-c] COMMAND]`: the command is a script for "sh -c".
void switch_group(std::span<const std::string> args, Wrapped& out) {
    std::span<const std::string> rest = args;
    if (!rest.empty() && rest.front() == "-") rest = rest.subspan(1);
    if (!rest.empty()) rest = rest.subspan(1);  // the group
    if (!rest.empty() && rest.front() == "-c") rest = rest.subspan(1);
    if (!rest.empty()) out.scripts.push_back(join(rest));
}

// Whether `word` is a whole number, as a priority is written.
bool is_number(std::string_view word) {
    if (word.starts_with('+') || word.starts_with('-')) word.remove_prefix(1);
    return !word.empty() && std::ranges::all_of(word, ascii::is_digit);
}

// The text send-keys types for `keys`: each word as its characters, or
// (unless `literal`) the key it names, where Enter and its kin end a line.
std::string typed_keys(std::span<const std::string> keys, bool literal) {
    static constexpr std::array<std::pair<std::string_view, char>, 9> kNamed{{
        {"Enter", '\n'},
        {"KPEnter", '\n'},
        {"C-m", '\n'},
        {"C-j", '\n'},
        {"^M", '\n'},
        {"^J", '\n'},
        {"Space", ' '},
        {"Tab", '\t'},
        {"C-i", '\t'},
    }};
    std::string text;
    for (const std::string& key : keys) {
        const auto named = std::ranges::find_if(kNamed, [&](const auto& k) { return ascii::iequals(k.first, key); });
        if (!literal && named != kNamed.end()) {
            text += named->second;
        } else {
            text += key;
        }
    }
    return text;
}

// The commands of `tmux` given in `words` (after its own options), each
// ended by a word ";" or a word that ends in one: those that start a
// shell command in a new session, window or pane or run one (its one
// operand a script; several, the words of a command, joined as a script
// too), and the keys send-keys types into a pane, whose shell runs each
// line; the keys of one call are one text.
void tmux_commands(std::span<const std::string> words, Wrapped& out) {
    struct Command {
        std::string_view name;
        std::string_view alias;
        Form form;
        bool keys = false;
    };
    static const std::array<Command, 5> kCommands{{
        {"new-session", "new", Form{Kind::command, "AdDEPX", "cefFnstxy", "", {}}},
        {"new-window", "neww", Form{Kind::command, "abdkPS", "cenFt", "", {}}},
        {"split-window", "splitw", Form{Kind::command, "bdfhIvPZ", "celpFt", "", {}}},
        {"run-shell", "run", Form{Kind::command, "bC", "dt", "", {}}},
        {"send-keys", "send", Form{Kind::command, "FHKlMRX", "cNt", "", {}}, true},
    }};
    std::string typed;
    std::vector<std::string> command;
    for (std::size_t i = 0; i <= words.size(); ++i) {
        if (i < words.size()) {
            const std::string& w = words[i];
            if (w.ends_with("\\;")) {
                command.push_back(w.substr(0, w.size() - 2) + ";");
                continue;
            }
            if (!w.ends_with(';')) {
                command.push_back(w);
                continue;
            }
            if (w.size() > 1) command.push_back(w.substr(0, w.size() - 1));
        }
        // A command's name may also be written as a prefix of it.
        const auto known = std::ranges::find_if(kCommands, [&](const Command& c) {
            return !command.empty() && (command.front() == c.alias || (command.front().size() > c.alias.size() &&
                                                                       c.name.starts_with(command.front())));
        });
        if (known != kCommands.end()) {
            const std::span<const std::string> args = std::span<const std::string>(command).subspan(1);
            Wrapped read;
            OptionScan scan(known->form, args, read);
            const std::vector<std::size_t> ends = option_ends(known->form, args, scan);
            if (known->keys && !ends.empty()) {
                const bool literal = std::ranges::any_of(read.options, [](const auto& o) { return o.first == "l"; });
                typed += typed_keys(args.subspan(std::ranges::min(ends)), literal);
            }
            // A new session, window or pane starts its command in the
            // folder "-c" names.
            if (known->form.required.find('c') != std::string_view::npos && !known->keys) {
                for (const auto& [letter, value] : read.options) {
                    if (letter != "c") continue;
                    if (out.folders.empty()) out.folders.emplace_back(".");
                    out.folders.push_back(value);
                }
            }
            for (std::size_t end : ends) {
                const std::span<const std::string> operands = args.subspan(end);
                if (known->keys || operands.empty()) continue;
                if (operands.size() > 1) out.commands.emplace_back(operands.begin(), operands.end());
                out.scripts.push_back(join(operands));
            }
        }
        command.clear();
    }
    if (!typed.empty()) out.scripts.push_back(std::move(typed));
}

}  // namespace

std::size_t program_index(std::span<const std::string> words, std::optional<std::size_t>* coproc_name) {
    std::size_t i = 0;
    while (i < words.size()) {
        // Compared as a view, which checks the length before the bytes.
        const std::string_view w = words[i];
        if (w == "function") {
            i += 2;
        } else if (w == "coproc") {
            // "coproc NAME { ...; }" names the coprocess; "coproc cmd" does not.
            if (coproc_name != nullptr && i + 2 < words.size()) *coproc_name = i + 2;
            ++i;
        } else if (is_keyword(w) || is_assignment(w)) {
            ++i;
        } else {
            break;
        }
    }
    return std::min(i, words.size());
}

std::size_t reading_program_index(std::span<const std::string> words) {
    std::size_t at = program_index(words);
    while (at < words.size()) {
        const std::string_view w = words[at];
        if (w == "builtin" || w == "command" || w == "time" || w == "{" ||
            (w == "-p" && at > 0 && std::string_view(words[at - 1]) == "time")) {
            ++at;
        } else if (at > 0 && std::string_view(words[at - 1]) == "coproc" && at + 1 < words.size() &&
                   std::string_view(words[at + 1]) == "{") {
            at += 2;
        } else {
            break;
        }
    }
    return at;
}

bool is_wrapper(std::string_view name) { return form_of(name) != nullptr; }

bool starts_shell_when_bare(std::string_view name) {
    const Form* form = form_of(name);
    return form != nullptr && form->bare_shell;
}

bool runs_again(std::string_view name) {
    const Form* form = form_of(name);
    return form != nullptr && form->repeats;
}

std::optional<Wrapped> wrapped(std::string_view name, std::span<const std::string> args) {
    const Form* form = form_of(name);
    if (form == nullptr) return std::nullopt;
    Wrapped out;
    switch (form->kind) {
        case Kind::find:
            find_commands(args, out);
            return out;
        case Kind::su:
        case Kind::runuser:
            switch_user(*form, args, out);
            return out;
        case Kind::sg:
            switch_group(args, out);
            return out;
        case Kind::scripts: {
            bool user_option = false;
            permuted_operands(*form, args, out, user_option);
            return out;
        }
        case Kind::permuted: {
            bool user_option = false;
            std::vector<std::string> words = permuted_operands(*form, args, out, user_option);
            if (!words.empty()) out.commands.push_back(std::move(words));
            return out;
        }
        default:
            break;
    }
    OptionScan scan(*form, args, out);
    std::vector<std::size_t> ends = option_ends(*form, args, scan);
    out.replace = scan.replace();
    // `env -S` reads the words after its script as part of it.
    if (form->kind == Kind::env && !out.scripts.empty()) return out;
    const std::size_t n = args.size();
    for (std::size_t end : ends) {
        if (form->kind == Kind::flock) {
            // After the lock file: "-c SCRIPT", or the command.
            const std::size_t first = end + 1;
            if (first < n && (args[first] == "-c" || args[first] == "--command")) {
                if (first + 1 < n) out.scripts.push_back(args[first + 1]);
            } else if (first < n) {
                out.runs.emplace_back(first, n);
            }
            continue;
        }
        if (form->kind == Kind::tmux) {
            tmux_commands(args.subspan(end), out);
            continue;
        }
        const std::size_t first =
            form->numeric_operand && end < n && !is_number(args[end]) ? end : end + form->operands;
        if (first >= n || std::ranges::find(out.runs, std::pair{first, n}) != out.runs.end()) continue;
        out.runs.emplace_back(first, n);
        // `watch` gives its words to "sh -c" joined with spaces (or, with
        // -x, runs them): where no word holds more than a plain word does,
        // both are the same command.
        const auto command_words = args.subspan(first);
        if (form->joins_command &&
            !std::ranges::all_of(command_words, [](const std::string& w) { return is_plain_shell_word(w); })) {
            out.scripts.push_back(join(command_words));
        }
    }
    return out;
}

std::optional<ProgramArguments> program_arguments(std::string_view name, std::span<const std::string> args) {
    const Form* form = arguments_form_of(name);
    if (form == nullptr) return std::nullopt;
    Wrapped read;
    ProgramArguments out;
    if (form->kind == Kind::permuted) {
        bool user_option = false;
        out.operands = permuted_operands(*form, args, read, user_option);
    } else {
        // Where a word may be an option's value or not, the reading that
        // leaves more operands.
        OptionScan scan(*form, args, read);
        const std::vector<std::size_t> ends = option_ends(*form, args, scan);
        const std::size_t first = ends.empty() ? args.size() : std::ranges::min(ends);
        out.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
    }
    out.options = std::move(read.options);
    return out;
}

std::optional<std::string_view> short_cluster(std::string_view word) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return std::nullopt;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (!ascii::is_alnum(word[i])) return std::nullopt;
    }
    return word.substr(1);
}

}  // namespace vorn
