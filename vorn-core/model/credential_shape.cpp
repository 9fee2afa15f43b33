#include "vorn-core/model/credential_shape.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/base64.h"
#include "vorn-core/util/doc.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// What a name ends in, joined to what comes before or not, when it names a
// credential: "clientsecret", "APIToken", "X-Amz-Signature", "JSESSIONID".
constexpr std::array<std::string_view, 15> kCredentialEndings = {
    "token",  "secret", "password", "passwd",    "passphrase", "credential", "signature",    "assertion",
    "bearer", "cookie", "session",  "sessionid", "sessid",     "apikey",     "authorization"};
// Whose key a "...key" or "...keyid" name holds: "secretkey", "AWSAccessKeyId".
constexpr std::array<std::string_view, 10> kKeyOwners = {"access", "secret",  "private", "auth",       "license",
                                                         "client", "session", "signing", "encryption", "master"};
// Short words that name a credential only as the last word ("api_key",
// "user_pass"), so "monkey", "passage" and "authMode" are not taken for one.
constexpr std::array<std::string_view, 8> kCredentialWords = {"key", "pass", "pwd", "sig", "jwt", "pat", "auth", "sid"};
// Words that count what a plural after them names: "max_tokens".
constexpr std::array<std::string_view, 5> kCountWords = {"max", "min", "num", "count", "total"};
// Words that name a key of data, not a key to a door: "sort_key", "primary_key".
constexpr std::array<std::string_view, 9> kDataKeyWords = {"sort",      "primary", "partition", "foreign", "unique",
                                                           "composite", "hash",    "range",     "cache"};

// Options whose value is "user:password" (curl's user and its proxy's): the
// password after the first ":" is a credential when it is a literal.
constexpr std::array<std::string_view, 4> kUserPasswordOptions = {"-u", "--user", "-U", "--proxy-user"};
// Container runners, whose "-u"/"--user" takes a user and group ("node:node"),
// not a password, among their own options: up to the image, after which the
// command run in the container has options of its own.
constexpr std::array<std::string_view, 3> kUserGroupPrograms = {"docker", "podman", "nerdctl"};
// A container runner's options before its subcommand that take a value.
constexpr std::array<std::string_view, 10> kRunnerGlobalValueOptions = {
    "-H", "--host", "-c", "--context", "--config", "-l", "--log-level", "--tlscacert", "--tlscert", "--tlskey"};
// The subcommands that run a command in a container after their options and
// the image (or the container).
constexpr std::array<std::string_view, 3> kRunnerSubcommands = {"run", "create", "exec"};
// Those subcommands' options that take no value; every other option takes
// one, so that an option not listed never ends the runner's own options early.
constexpr std::array<std::string_view, 19> kRunnerFlags = {
    "--interactive",      "--tty",         "--detach", "--rm",       "--init",           "--privileged",
    "--read-only",        "--publish-all", "--quiet",  "--help",     "--sig-proxy",      "--no-healthcheck",
    "--oom-kill-disable", "--replace",     "--rmi",    "--no-hosts", "--use-api-socket", "--disable-content-trust",
    "--env-host"};
// Their short options that take no value ("-it", "-d").
constexpr std::string_view kRunnerShortFlags = "itdPq";

// How a program reads the script it is given.
enum class ScriptLanguage : std::uint8_t {
    shell,  // words as a shell cuts them: blanks outside quotes, "$(...)" and "${...}" kept whole
    code,   // a programming language: string literals are the values, every other name a reference
};

// A program that runs a script given in its arguments. The short options are
// read as getopt does (grouped: "-ec", "-Bc"); `script_is_operand` says the
// script is the first operand after them ("sh -c SCRIPT", where "-c" is a
// flag), else it is the script option's own value ("-cSCRIPT", "-c SCRIPT",
// "--eval=SCRIPT", "--eval SCRIPT"). A program read `any_case` takes its
// options after "-", "--" or "/", in any case, a long one by any prefix
// ("-Command", "-c", "/C"). A subcommand of `script_subcommands`, as the
// first operand, makes the next operand the script ("deno eval SCRIPT").
struct ScriptRunner {
    std::array<std::string_view, 8> programs;
    std::string_view script_letters;                 // short options that give the script
    std::string_view value_letters;                  // other short options that take a value
    std::array<std::string_view, 2> script_options;  // long options that give the script, without dashes
    ScriptLanguage language = ScriptLanguage::shell;
    bool script_is_operand = false;
    bool any_case = false;
    std::array<std::string_view, 1> script_subcommands = {};
};

// Every program that runs a script from its arguments, one row each; the
// names are matched less a directory, an ".exe" and a version
// ("/usr/bin/python3.11" is "python").
constexpr ScriptRunner kScriptRunners[] = {
    {{"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "yash"}, "c", "oO", {}, ScriptLanguage::shell, true},
    {{"fish"}, "cC", "", {"command", "init-command"}},
    {{"pwsh", "powershell"}, "", "", {"command"}, ScriptLanguage::shell, false, true},
    {{"cmd"}, "ckr", "", {}, ScriptLanguage::shell, false, true},
    {{"env"}, "S", "uC", {"split-string"}},
    {{"python", "pypy"}, "c", "WXm", {}, ScriptLanguage::code},
    {{"node", "nodejs", "bun"}, "ep", "r", {"eval", "print"}, ScriptLanguage::code},
    {{"deno"}, "", "", {}, ScriptLanguage::code, false, false, {"eval"}},
    {{"perl", "ruby"}, "eE", "Ir", {}, ScriptLanguage::code},
    {{"php"}, "r", "d", {}, ScriptLanguage::code},
    {{"rscript", "julia", "lua", "luajit", "osascript", "groovy", "elixir"}, "eE", "l", {"eval"}, ScriptLanguage::code},
    {{"npx"}, "c", "p", {"call"}},
};

// A program's short option that takes a password ("mysql -u root -pSECRET",
// "sqlcmd -U sa -P SECRET"): its letter, and whether the password is only
// ever joined to it (mysql's "-p" alone asks for one, and the word after it
// is the database).
struct PasswordOption {
    std::array<std::string_view, 8> programs;
    char letter = 'p';
    bool joined_only = false;
};

// Every program whose short option takes a password, one row each; the
// names are matched as `kScriptRunners`'s are.
constexpr PasswordOption kPasswordOptions[] = {
    {{"mysql", "mysqldump", "mysqladmin", "mysqlimport", "mysqlcheck", "mysqlshow", "mysqlsh", "mysqlbinlog"},
     'p',
     true},
    {{"mariadb", "mariadb-dump", "mariadb-admin", "mariadb-import", "mariadb-check", "mycli"}, 'p', true},
    {{"sqlcmd", "bcp", "isql"}, 'P'},
    {{"redis-cli", "valkey-cli", "keydb-cli"}, 'a'},
    {{"mongo", "mongosh", "mongodump", "mongorestore", "mongoexport", "mongoimport", "sshpass"}, 'p'},
};

// What an option or a parameter named "auth" chooses when it is no
// credential: the method ("--auth none", "auth=oauth"), one row each.
constexpr std::array<std::string_view, 28> kAuthMethods = {
    "none",   "off",     "disabled", "anonymous", "oauth",  "oauth2", "oidc",     "sso",     "saml", "pkce",
    "device", "browser", "basic",    "bearer",    "token",  "apikey", "api-key",  "api_key", "jwt",  "header",
    "env",    "mtls",    "tls",      "iam",       "digest", "ntlm",   "kerberos", "keychain"};

// Authorization schemes whose word the credential itself follows, in a
// header's value or anywhere in an argument ("Bearer ...", "Basic ...").
constexpr std::array<std::string_view, 2> kCredentialSchemes = {"bearer", "basic"};

// What a message shows for a name that carries a credential.
constexpr std::string_view kHiddenName = "<a name holding a token>";

// How deep a JSON text is followed; JSON nested deeper is taken to carry a
// credential.
constexpr std::size_t kDeepestJson = 32;

// Every well-known token form. A new form is one row; the least lengths are
// those of the forms' published patterns, or lower.
constexpr TokenShape kTokenShapes[] = {
    {"ghp_", TokenAlphabet::token, 20},
    {"gho_", TokenAlphabet::token, 20},
    {"ghu_", TokenAlphabet::token, 20},
    {"ghs_", TokenAlphabet::token, 20},
    {"ghr_", TokenAlphabet::token, 20},
    {"github_pat_", TokenAlphabet::token, 20},
    {"glpat-", TokenAlphabet::token, 20},
    {"xoxa-", TokenAlphabet::token, 20},
    {"xoxb-", TokenAlphabet::token, 20},
    {"xoxo-", TokenAlphabet::token, 20},
    {"xoxp-", TokenAlphabet::token, 20},
    {"xoxr-", TokenAlphabet::token, 20},
    {"xoxs-", TokenAlphabet::token, 20},
    {"sk-", TokenAlphabet::token, 20, TokenRule::digit_and_capital},
    {"sk-proj-", TokenAlphabet::token, 20},
    {"sk-ant-", TokenAlphabet::token, 20},
    {"sk_live_", TokenAlphabet::alnum, 24},
    {"sk_test_", TokenAlphabet::alnum, 24},
    {"rk_live_", TokenAlphabet::alnum, 24},
    {"rk_test_", TokenAlphabet::alnum, 24},
    {"npm_", TokenAlphabet::alnum, 36},
    {"pypi-", TokenAlphabet::token, 50},
    {"hf_", TokenAlphabet::letters, 34},
    {"AKIA", TokenAlphabet::upper_digit, 16},
    {"ASIA", TokenAlphabet::upper_digit, 16},
    {"AIza", TokenAlphabet::token, 35},
    {"SG.", TokenAlphabet::dotted, 60},
    {"shpat_", TokenAlphabet::hex, 32},
    {"shpca_", TokenAlphabet::hex, 32},
    {"shppa_", TokenAlphabet::hex, 32},
    {"shpss_", TokenAlphabet::hex, 32},
    {"dop_v1_", TokenAlphabet::hex, 64},
    {"doo_v1_", TokenAlphabet::hex, 64},
    {"dor_v1_", TokenAlphabet::hex, 64},
    {"lin_api_", TokenAlphabet::alnum, 40},
    {"eyJ", TokenAlphabet::token, 1, TokenRule::json_web_token},
    {"-----BEGIN PRIVATE KEY-----", TokenAlphabet::any},
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----", TokenAlphabet::any},
    {"-----BEGIN RSA PRIVATE KEY-----", TokenAlphabet::any},
    {"-----BEGIN DSA PRIVATE KEY-----", TokenAlphabet::any},
    {"-----BEGIN EC PRIVATE KEY-----", TokenAlphabet::any},
    {"-----BEGIN OPENSSH PRIVATE KEY-----", TokenAlphabet::any},
    {"-----BEGIN PGP PRIVATE KEY BLOCK-----", TokenAlphabet::any},
};

// The longest run of a token that is looked at: enough for every form above,
// and a bound on the work one position of a long text costs.
constexpr std::size_t kLongestRun = 4096;

// How deep URLs inside the values of URLs are followed; a URL nested deeper
// is taken to carry a credential.
constexpr int kDeepestNesting = 8;

// A byte that splits a name into words: any ASCII character but a letter or a
// digit. Bytes of other characters belong to the word they stand in.
bool splits_words(char c) { return static_cast<unsigned char>(c) < 0x80 && !ascii::is_alnum(c); }

// A character of the alphabet that tokens are written in.
bool is_token_char(char c) { return ascii::is_alnum(c) || c == '_' || c == '-'; }

// `name` less its trailing indexes: "[]", "[<digits>]" and digits, and the
// separators between them, as often as they follow one another
// ("api_key2[]", "token[0]", "token_1_").
std::string_view without_index(std::string_view name) {
    for (;;) {
        if (!name.empty() && name.back() != ']' && splits_words(name.back())) {
            name.remove_suffix(1);
        } else if (name.ends_with("[]")) {
            name.remove_suffix(2);
        } else if (!name.empty() && ascii::is_digit(name.back())) {
            while (!name.empty() && ascii::is_digit(name.back())) name.remove_suffix(1);
        } else if (name.ends_with(']')) {
            const std::size_t open = name.rfind('[');
            const std::string_view inside =
                open == std::string_view::npos ? std::string_view() : name.substr(open + 1, name.size() - open - 2);
            if (inside.empty() || !std::ranges::all_of(inside, [](char c) { return ascii::is_digit(c); })) {
                return name;
            }
            name.remove_suffix(inside.size() + 2);
        } else {
            return name;
        }
    }
}

// The words of an already decoded name (see `parameter_name_words`).
std::vector<std::string> words_of(std::string_view decoded) {
    const std::string_view name = without_index(utf8::trim(decoded));
    std::vector<std::string> words;
    std::string word;
    auto close = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (splits_words(c)) {
            close();
            continue;
        }
        if (i > 0 && ascii::is_upper(c) &&
            (ascii::is_lower(name[i - 1]) || ascii::is_digit(name[i - 1]) ||
             (ascii::is_upper(name[i - 1]) && i + 1 < name.size() && ascii::is_lower(name[i + 1])))) {
            close();
        }
        word.push_back(ascii::to_lower(c));
    }
    close();
    return words;
}

// Whether `text` ends in `ending` or in `ending` followed by "s".
bool ends_with_or_plural(std::string_view text, std::string_view ending) {
    return text.ends_with(ending) || (text.ends_with('s') && text.substr(0, text.size() - 1).ends_with(ending));
}

// Whether `word` is `of` or its plural ("keys", "passes").
bool is_word_or_plural(std::string_view word, std::string_view of) {
    if (word == of) return true;
    if (!word.starts_with(of)) return false;
    const std::string_view tail = word.substr(of.size());
    return tail == "s" || (of.ends_with('s') && tail == "es");
}

// The length of the run of token characters at the start of `text`, counted
// up to `kLongestRun`.
std::size_t token_run(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && n < kLongestRun && is_token_char(text[n])) ++n;
    return n;
}

bool in_alphabet(TokenAlphabet alphabet, char c) {
    switch (alphabet) {
        case TokenAlphabet::token:
            return is_token_char(c);
        case TokenAlphabet::dotted:
            return is_token_char(c) || c == '.';
        case TokenAlphabet::alnum:
            return ascii::is_alnum(c);
        case TokenAlphabet::letters:
            return ascii::is_alpha(c);
        case TokenAlphabet::upper_digit:
            return ascii::is_upper(c) || ascii::is_digit(c);
        case TokenAlphabet::hex:
            return ascii::is_hex_digit(c);
        case TokenAlphabet::any:
            return true;
    }
    return false;
}

// A JSON web token: its header "eyJ..." of at least 4 characters, ".", a
// payload of at least one, "." (the signature may be empty).
bool begins_with_jwt(std::string_view text) {
    if (!text.starts_with("eyJ")) return false;
    std::size_t at = 0;
    for (const std::size_t least : {4u, 1u}) {
        const std::size_t n = token_run(text.substr(at));
        if (n < least || at + n >= text.size() || text[at + n] != '.') return false;
        at += n + 1;
    }
    return true;
}

bool matches(const TokenShape& shape, std::string_view text) {
    if (!text.starts_with(shape.prefix)) return false;
    const std::string_view rest = text.substr(shape.prefix.size());
    std::size_t n = 0;
    while (n < rest.size() && n < kLongestRun && in_alphabet(shape.alphabet, rest[n])) ++n;
    if (n < shape.least) return false;
    const std::string_view run = rest.substr(0, n);
    switch (shape.rule) {
        case TokenRule::none:
            return true;
        case TokenRule::digit_and_capital:
            return std::ranges::any_of(run, [](char c) { return ascii::is_digit(c); }) &&
                   std::ranges::any_of(run, [](char c) { return ascii::is_upper(c); });
        case TokenRule::json_web_token:
            return begins_with_jwt(text);
    }
    return false;
}

// Whether `text` is "true" or "false", or a number of 1 to 9 digits.
bool is_flag_or_small_number(std::string_view text) {
    if (ascii::iequals(text, "true") || ascii::iequals(text, "false")) return true;
    return !text.empty() && text.size() <= 9 && std::ranges::all_of(text, [](char c) { return ascii::is_digit(c); });
}

// Whether a name's words say that it holds a password, a passcode, a PIN or
// a secret, under which even a small number is one.
bool says_secret(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& w : words) joined += w;
    if (joined.find("pass") != std::string::npos || joined.find("pwd") != std::string::npos ||
        joined.find("secret") != std::string::npos) {
        return true;
    }
    return std::ranges::any_of(words, [](std::string_view w) { return w == "pin" || w == "pins" || w == "pincode"; });
}

// Whether `name` is a variable's name: a letter or "_", then letters,
// digits and "_".
bool is_variable_name(std::string_view name) {
    return !name.empty() && !ascii::is_digit(name.front()) &&
           std::ranges::all_of(name, [](char c) { return ascii::is_alnum(c) || c == '_'; });
}

// The length of the text from `open` at `text[0]` to the `close` that
// matches it, both counted; none when it is never closed.
std::optional<std::size_t> bracketed_length(std::string_view text, char open, char close) {
    std::size_t depth = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == open) ++depth;
        if (text[at] == close && --depth == 0) return at + 1;
    }
    return std::nullopt;
}

bool is_reference(std::string_view text);

// Whether `inside`, the text between "${" and "}", expands a variable and
// nothing written beside it: "NAME", "NAME:?message" and "NAME?message" (an
// error when unset), and "NAME:-word", "NAME-word", "NAME:=word",
// "NAME=word", "NAME:+word", "NAME+word" when the word is empty or a
// reference itself (a literal word there is a value the server may get).
bool is_parameter_expansion(std::string_view inside) {
    std::size_t end = 0;
    while (end < inside.size() && (ascii::is_alnum(inside[end]) || inside[end] == '_')) ++end;
    if (!is_variable_name(inside.substr(0, end))) return false;
    std::string_view rest = inside.substr(end);
    if (rest.empty()) return true;
    if (rest.starts_with(':')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    if (rest.front() == '?') return true;
    if (std::string_view("-=+").find(rest.front()) == std::string_view::npos) return false;
    rest.remove_prefix(1);
    return rest.empty() || is_reference(rest);
}

// Whether `text` is only a reference to a value kept elsewhere: a variable
// ("$NAME", "${NAME}", "${NAME:?message}", "${NAME:-$OTHER}"; PowerShell's
// "$env:NAME"; cmd's "%NAME%") or a command's output ("$(...)", "`...`").
bool is_reference(std::string_view text) {
    if (text.size() > 2 && text.front() == '%' && text.back() == '%') {
        return is_variable_name(text.substr(1, text.size() - 2));
    }
    if (text.size() > 1 && text.front() == '`') return text.find('`', 1) == text.size() - 1;
    if (!text.starts_with('$')) return false;
    text.remove_prefix(1);
    if (text.starts_with('(')) return bracketed_length(text, '(', ')') == text.size();
    if (text.starts_with('{')) {
        return bracketed_length(text, '{', '}') == text.size() &&
               is_parameter_expansion(text.substr(1, text.size() - 2));
    }
    if (text.size() > 4 && ascii::iequals(text.substr(0, 4), "env:")) text.remove_prefix(4);
    return is_variable_name(text);
}

// The words of `text` as a shell cuts them: at blanks outside quotes (and,
// with `operators`, at the ";", "&" and "|" that end a command), each
// without its quote characters ("'Authorization: Bearer x'" is one word,
// "Authorization: Bearer x"), a backslash keeping the character after it,
// and a command substitution or a "${...}" expansion kept whole with the
// blanks inside it ("$(cat ~/tok)", "${TOKEN:?set TOKEN}").
std::vector<std::string> shell_words(std::string_view text, bool operators = false) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    const auto close = [&] {
        if (in_word) words.push_back(std::move(word));
        word.clear();
        in_word = false;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (ascii::is_space(c) || (operators && (c == ';' || c == '&' || c == '|'))) {
            close();
            continue;
        }
        in_word = true;
        std::size_t length = 0;
        if (c == '\\' && at + 1 < text.size()) {
            word.push_back(text[++at]);
        } else if (c == '\'' || c == '"') {
            // Quotes are dropped; inside double quotes a backslash keeps the
            // character after it.
            std::size_t end = at + 1;
            while (end < text.size() && text[end] != c) {
                if (c == '"' && text[end] == '\\' && end + 1 < text.size()) ++end;
                word.push_back(text[end++]);
            }
            at = end;
        } else if (c == '$' && at + 1 < text.size() && (text[at + 1] == '(' || text[at + 1] == '{') &&
                   (length = bracketed_length(text.substr(at + 1), text[at + 1], text[at + 1] == '(' ? ')' : '}')
                                 .value_or(0)) > 0) {
            word.append(text.substr(at, length + 1));
            at += length;
        } else if (c == '`' && text.find('`', at + 1) != std::string_view::npos) {
            const std::size_t end = text.find('`', at + 1);
            word.append(text.substr(at, end - at + 1));
            at = end;
        } else {
            word.push_back(c);
        }
    }
    close();
    return words;
}

// The reference that stands, among the words of a program's code, for a
// value the code computes: a name, a call, an index.
constexpr std::string_view kComputedValue = "$_";

// The words of a program's code as a command line of its values: each string
// literal is a word of its text; a name ("os.environ", "token") is
// `kComputedValue` unless it names a value that follows it ("token = 'x'",
// "token: 'x'", "['TOKEN'] = 'x'"), where the two make one word
// "token=x" or "token: x", as do the first two literals a call is given
// ("set('TOKEN', 'x')"); a number is the word of its digits; brackets,
// commas, semicolons and other operators only split.
std::vector<std::string> code_words(std::string_view code) {
    enum class Kind : std::uint8_t { literal, name, assign, colon, close, other };
    struct Token {
        Kind kind;
        std::string text;
    };
    std::vector<Token> tokens;
    for (std::size_t at = 0; at < code.size();) {
        const char c = code[at];
        if (ascii::is_space(c)) {
            ++at;
        } else if (c == '\'' || c == '"' || c == '`') {
            std::string text;
            std::size_t end = at + 1;
            while (end < code.size() && code[end] != c) {
                if (code[end] == '\\' && end + 1 < code.size()) ++end;
                text.push_back(code[end++]);
            }
            tokens.push_back({Kind::literal, std::move(text)});
            at = end + 1;
        } else if (ascii::is_digit(c)) {
            std::size_t end = at;
            while (end < code.size() && (ascii::is_alnum(code[end]) || code[end] == '.')) ++end;
            tokens.push_back({Kind::literal, std::string(code.substr(at, end - at))});
            at = end;
        } else if (ascii::is_alpha(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80) {
            std::size_t end = at;
            while (end < code.size() && (ascii::is_alnum(code[end]) || code[end] == '_' || code[end] == '$' ||
                                         code[end] == '.' || static_cast<unsigned char>(code[end]) >= 0x80)) {
                ++end;
            }
            tokens.push_back({Kind::name, std::string(code.substr(at, end - at))});
            at = end;
        } else {
            // An operator: "=" and ":" bind a name to a value ("=>" too);
            // "==", ":=" of a comparison or a walrus and every other one
            // only split.
            std::size_t end = at;
            while (end < code.size() &&
                   std::string_view("=:<>!+-*/%&|^~?@").find(code[end]) != std::string_view::npos) {
                ++end;
            }
            if (end == at) ++end;
            const std::string_view op = code.substr(at, end - at);
            Kind kind = Kind::other;
            if (op == "=" || op == "=>") kind = Kind::assign;
            if (op == ":") kind = Kind::colon;
            if (op == "]" || op == ")" || op == "}") kind = Kind::close;
            tokens.push_back({kind, std::string(op)});
            at = end;
        }
    }
    std::vector<std::string> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (token.kind != Kind::literal && token.kind != Kind::name) continue;
        // A name or a key, the closing brackets of its index, then "=" or
        // ":" and a value.
        std::size_t op = i + 1;
        while (op < tokens.size() && tokens[op].kind == Kind::close) ++op;
        if (op + 1 < tokens.size() && (tokens[op].kind == Kind::assign || tokens[op].kind == Kind::colon) &&
            (tokens[op + 1].kind == Kind::literal || tokens[op + 1].kind == Kind::name)) {
            const Token& value = tokens[op + 1];
            const std::string shown = value.kind == Kind::literal ? value.text : std::string(kComputedValue);
            words.push_back(token.text + (tokens[op].kind == Kind::colon ? ": " : "=") + shown);
            i = op + 1;
            continue;
        }
        // A call given a name and its value: "env.set('API_KEY', 'x')",
        // "os.environ.setdefault('TOKEN', 'x')".
        if (token.kind == Kind::literal && i > 0 && tokens[i - 1].text == "(" && i + 2 < tokens.size() &&
            tokens[i + 1].text == "," && tokens[i + 2].kind == Kind::literal) {
            words.push_back(token.text + "=" + tokens[i + 2].text);
            i += 2;
            continue;
        }
        words.push_back(token.kind == Kind::literal ? token.text : std::string(kComputedValue));
    }
    return words;
}

bool url_carries(std::string_view url, int depth);

// Whether `value` is a URL with an authority, which is judged as a URL.
bool is_url_with_host(std::string_view value) {
    // Most texts have no scheme: they are told apart without copying them,
    // skipping what the parser drops (leading blanks and controls, tabs and
    // newlines anywhere).
    std::size_t at = 0;
    while (at < value.size() && static_cast<unsigned char>(value[at]) <= 0x20) ++at;
    if (at == value.size() || !ascii::is_alpha(value[at])) return false;
    for (; at < value.size() && value[at] != ':'; ++at) {
        const char c = value[at];
        if (!(ascii::is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '\t' || c == '\n' || c == '\r')) {
            return false;
        }
    }
    if (at == value.size()) return false;
    const std::optional<UrlSplit> split = split_url(value);
    return split && split->host;
}

// Whether a "name=value" parameter as written carries a credential, by its
// name and value, by the shape of either, or as a URL its value holds.
bool parameter_carries_credential(std::string_view parameter, int depth) {
    const std::size_t eq = parameter.find('=');
    const std::string_view name = parameter.substr(0, eq);
    if (holds_token(form_urldecode_component(name))) return true;
    if (eq == std::string_view::npos) return names_credential(name);
    const std::string value = form_urldecode_component(parameter.substr(eq + 1));
    if (holds_token(value)) return true;
    if (names_credential(name) && !is_plain_setting(name, value)) return true;
    return is_url_with_host(value) && url_carries(value, depth + 1);
}

// Whether a query or fragment, split into parameters at "&" and ";", carries
// a credential.
bool parameters_carry_credential(std::string_view text, int depth) {
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("&;");
        if (parameter_carries_credential(text.substr(0, end), depth)) return true;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return false;
}

// Whether a path as written carries a credential: a segment (between "/" or
// "\") that holds a token, or a ";name=value" parameter after one.
bool path_carries_credential(std::string_view path, int depth) {
    while (!path.empty()) {
        const std::size_t end = path.find_first_of("/\\");
        std::string_view segment = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        std::size_t semi = segment.find(';');
        if (holds_token(percent_decode(segment.substr(0, semi)))) return true;
        while (semi != std::string_view::npos) {
            segment.remove_prefix(semi + 1);
            semi = segment.find(';');
            if (parameter_carries_credential(segment.substr(0, semi), depth)) return true;
        }
    }
    return false;
}

// Whether a query, a fragment, or a query held inside the fragment (as the
// routes of single-page applications have: "#/callback?token=...") carries a
// credential.
bool query_or_fragment_carries_credential(std::optional<std::string_view> query,
                                          std::optional<std::string_view> fragment, int depth) {
    if (query && parameters_carry_credential(*query, depth)) return true;
    if (!fragment) return false;
    if (parameters_carry_credential(*fragment, depth)) return true;
    const std::size_t question = fragment->find('?');
    return question != std::string_view::npos && parameters_carry_credential(fragment->substr(question + 1), depth);
}

// `url_carries_credential` for a URL found `depth` levels inside another.
bool url_carries(std::string_view url, int depth) {
    if (depth > kDeepestNesting) return true;
    // As written: "scheme://user:password@host".
    if (!url_userinfo(url).empty()) return true;
    if (const std::optional<UrlSplit> split = split_url(url)) {
        if (split->userinfo && !split->userinfo->empty()) return true;
        // The host as written: a token in a label is not cut into words.
        if (split->host && holds_token(percent_decode(*split->host))) return true;
        return path_carries_credential(split->path, depth) ||
               query_or_fragment_carries_credential(split->query, split->fragment, depth);
    }
    // Not a URL with a scheme: its parts are judged where they would be.
    const std::size_t hash = url.find('#');
    const std::string_view before_fragment = url.substr(0, hash);
    const std::size_t question = before_fragment.find('?');
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    if (question != std::string_view::npos) query = before_fragment.substr(question + 1);
    if (hash != std::string_view::npos) fragment = url.substr(hash + 1);
    return path_carries_credential(before_fragment.substr(0, question), depth) ||
           query_or_fragment_carries_credential(query, fragment, depth);
}

// Whether `value`, given under the credential name `name`, is a literal
// secret: not empty, not only a variable reference, and no plain setting.
bool is_literal_secret(std::string_view name, std::string_view value) {
    return !value.empty() && !is_reference(value) && !is_plain_setting(name, value);
}

// The first of a header value's `count` words that a secret may stand in:
// past the scheme, which is the first of two or more words ("Bearer ...").
std::size_t first_after_scheme(std::size_t count) { return count > 1 ? 1 : 0; }

// The name of a header line "Name: value" (letters, digits, "_" and "-",
// beginning with a letter, then ":"); none for any other text.
std::optional<std::string_view> header_name(std::string_view text) {
    if (text.empty() || !ascii::is_alpha(text.front())) return std::nullopt;
    const std::size_t colon = token_run(text);
    if (colon == text.size() || text[colon] != ':') return std::nullopt;
    return text.substr(0, colon);
}

// Whether the words of a header's value under a credential name hold a
// literal secret: what stands after the scheme, less references.
bool value_words_hold_literal(std::string_view name, std::span<const std::string> words) {
    for (std::size_t i = first_after_scheme(words.size()); i < words.size(); ++i) {
        if (is_literal_secret(name, words[i])) return true;
    }
    return false;
}

// The same for the value as one text, cut into words as a shell cuts them.
bool header_value_is_literal(std::string_view name, std::string_view value) {
    return value_words_hold_literal(name, shell_words(value));
}

// Whether `text` is an authorization value of a scheme that the credential
// itself follows ("Bearer ...", "Basic ...") with a literal after the scheme.
bool scheme_value_is_literal(std::string_view text) {
    const std::vector<std::string> words = shell_words(text);
    if (words.size() < 2 ||
        std::ranges::none_of(kCredentialSchemes, [&](std::string_view s) { return ascii::iequals(words[0], s); })) {
        return false;
    }
    return std::ranges::any_of(std::span(words).subspan(1),
                               [](const std::string& word) { return is_literal_secret("authorization", word); });
}

// Whether `text` is a header line "Name: value" whose name is a credential
// name and whose value holds a literal secret.
bool header_line_carries_credential(std::string_view text) {
    const std::optional<std::string_view> name = header_name(text);
    return name && names_credential(*name) && header_value_is_literal(*name, text.substr(name->size() + 1));
}

// Whether a header's value words so far wait for more: none yet, or only a
// scheme, one word of letters ("Bearer").
bool header_value_incomplete(std::span<const std::pair<std::string, std::size_t>> words) {
    return words.empty() ||
           (words.size() == 1 && std::ranges::all_of(words.front().first, [](char c) { return ascii::is_alpha(c); }));
}

// The header line of a header option ("-H", "--header", "-H<line>",
// "--header=<line>") and the position of the argument that holds it.
struct HeaderOptionLine {
    std::string_view line;
    std::size_t at = 0;
};

// The line of the header option at `at`, none when `args[at]` is none.
std::optional<HeaderOptionLine> header_option_line(std::span<const std::string> args, std::size_t at) {
    const std::string_view option = args[at];
    if (option == "-H" || option == "--header") {
        if (at + 1 == args.size()) return std::nullopt;
        return HeaderOptionLine{args[at + 1], at + 1};
    }
    if (option.starts_with("--header=")) return HeaderOptionLine{option.substr(9), at};
    if (option.starts_with("-H")) return HeaderOptionLine{option.substr(2), at};
    return std::nullopt;
}

// Adds to `found` the positions in `args` of the words that hold a literal
// secret in the header line of a header option, `header`: the line is its
// first word and the words after it, up to the next option or a URL (the
// address a client is given beside its headers), while its value is empty or
// only a scheme ("-H", "Authorization:", "Bearer", "..."). A name written
// alone ("-H", "x-api-key", "...") takes the words after it as its value,
// after a ":" of their own when there is one ("-H", "Authorization", ":",
// "Bearer", "...").
void add_header_option_credentials(std::span<const std::string> args, const HeaderOptionLine& header,
                                   std::vector<std::size_t>& found) {
    std::optional<std::string_view> name = header_name(header.line);
    std::string_view value;
    bool colon_pending = false;
    if (name) {
        value = header.line.substr(name->size() + 1);
    } else {
        const std::string_view line = header.line;
        if (line.empty() || !ascii::is_alpha(line.front()) || token_run(line) != line.size()) return;
        name = line;
        colon_pending = true;
    }
    // Under another name, a value of an authorization scheme the credential
    // follows ("Authentication: Bearer ...") is judged as one.
    const bool credential_name = names_credential(*name);
    // Each word of the value with the position of the argument it stands in.
    std::vector<std::pair<std::string, std::size_t>> words;
    for (std::string& word : shell_words(value)) words.emplace_back(std::move(word), header.at);
    for (std::size_t next = header.at + 1; next < args.size() && !args[next].starts_with('-') &&
                                           !is_url_with_host(args[next]) && header_value_incomplete(words);
         ++next) {
        for (std::string& word : shell_words(args[next])) {
            if (colon_pending && word.starts_with(':')) word.erase(0, 1);
            colon_pending = false;
            if (!word.empty()) words.emplace_back(std::move(word), next);
        }
    }
    if (!credential_name && (words.empty() || std::ranges::none_of(kCredentialSchemes, [&](std::string_view s) {
                                 return ascii::iequals(words.front().first, s);
                             }))) {
        return;
    }
    for (std::size_t i = first_after_scheme(words.size()); i < words.size(); ++i) {
        if (is_literal_secret(credential_name ? *name : "authorization", words[i].first)) {
            found.push_back(words[i].second);
        }
    }
}

// The value of a user and password option at `at` ("-u VALUE", "-uVALUE",
// "--user VALUE", "--user=VALUE") with the position of the argument that
// holds it; none when `args[at]` is no such option.
std::optional<std::pair<std::string_view, std::size_t>> user_password_value(std::span<const std::string> args,
                                                                            std::size_t at) {
    const std::string_view word = args[at];
    for (const std::string_view option : kUserPasswordOptions) {
        if (word == option) {
            if (at + 1 == args.size()) return std::nullopt;
            return std::pair<std::string_view, std::size_t>{args[at + 1], at + 1};
        }
        if (!word.starts_with(option)) continue;
        const std::string_view rest = word.substr(option.size());
        if (!option.starts_with("--")) return std::pair<std::string_view, std::size_t>{rest, at};
        if (rest.starts_with('=')) return std::pair<std::string_view, std::size_t>{rest.substr(1), at};
    }
    return std::nullopt;
}

// Whether the value of a user and password option ("admin:...") holds a
// literal password. An address is judged as one instead.
bool user_password_is_literal(std::string_view value) {
    if (is_url_with_host(value)) return false;
    const std::size_t colon = value.find(':');
    return colon != std::string_view::npos && is_literal_secret("user", value.substr(colon + 1));
}

// The last path component of a program word.
std::string_view program_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// The name a program word runs as `kScriptRunners` lists it: its last path
// component ("/" or "\\"), in lower case, less ".exe" and a version
// ("C:\\Windows\\System32\\CMD.EXE" is "cmd", "python3.11" is "python").
std::string runner_name(std::string_view word) {
    const std::size_t slash = word.find_last_of("/\\");
    std::string name = ascii::to_lower(slash == std::string_view::npos ? word : word.substr(slash + 1));
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    while (!name.empty() && (ascii::is_digit(name.back()) || name.back() == '.')) name.pop_back();
    return name;
}

// The row of `kScriptRunners` of the program `word` runs, none for another.
const ScriptRunner* script_runner(std::string_view word) {
    const std::string name = runner_name(word);
    for (const ScriptRunner& runner : kScriptRunners) {
        if (std::ranges::find(runner.programs, name) != runner.programs.end() && !name.empty()) return &runner;
    }
    return nullptr;
}

// Adds to `found` the positions in `args` of the passwords given to the
// short password option of the program at `program` (`kPasswordOptions`),
// among the words after it: "-pSECRET", and "-P SECRET" where the password
// may stand apart.
void add_password_option_credentials(std::span<const std::string> args, std::size_t program,
                                     std::vector<std::size_t>& found) {
    const std::string name = runner_name(args[program]);
    const auto row = std::ranges::find_if(kPasswordOptions, [&](const PasswordOption& option) {
        return !name.empty() && std::ranges::find(option.programs, name) != option.programs.end();
    });
    if (row == std::end(kPasswordOptions)) return;
    const char option[] = {'-', row->letter, '\0'};
    for (std::size_t at = program + 1; at < args.size(); ++at) {
        const std::string_view word = args[at];
        if (!word.starts_with(option)) continue;
        if (word.size() > 2) {
            if (is_literal_secret("password", word.substr(2))) found.push_back(at);
        } else if (!row->joined_only && at + 1 < args.size() && !args[at + 1].starts_with('-') &&
                   is_literal_secret("password", args[at + 1])) {
            found.push_back(at + 1);
        }
    }
}

// A script given to a program: its text and the position of the argument
// that holds it.
struct GivenScript {
    std::string_view text;
    std::size_t at = 0;
};

// The script the program at `program` is given by its options (see
// `ScriptRunner`), none when it is given none: the options end at "--" or
// the first operand (a script file's name, or the command a wrapper runs).
std::optional<GivenScript> script_given(std::span<const std::string> args, std::size_t program,
                                        const ScriptRunner& runner) {
    bool flag_seen = false;  // a script flag of a shell: the first operand is the script
    const auto next = [&](std::size_t at) -> std::optional<GivenScript> {
        if (at + 1 >= args.size()) return std::nullopt;
        return GivenScript{args[at + 1], at + 1};
    };
    for (std::size_t at = program + 1; at < args.size(); ++at) {
        const std::string_view word = args[at];
        const bool option = word.size() >= 2 && (word.front() == '-' || (runner.any_case && word.front() == '/') ||
                                                 (runner.script_is_operand && word.front() == '+'));
        if (word == "--" || !option) {
            // "deno eval SCRIPT": the subcommand, then the script.
            if (!flag_seen && std::ranges::find(runner.script_subcommands, word) != runner.script_subcommands.end() &&
                !word.empty()) {
                flag_seen = true;
                continue;
            }
            if (!flag_seen) return std::nullopt;
            return word == "--" ? next(at) : std::optional(GivenScript{word, at});
        }
        if (runner.any_case) {
            // "-Command", "-c", "--command", "/C": a letter or a prefix of a
            // long option, in any case.
            std::string name = ascii::to_lower(word.substr(word.starts_with("--") ? 2 : 1));
            const std::size_t colon = name.find(':');
            if (colon != std::string::npos) name.resize(colon);
            const bool letter = name.size() == 1 && runner.script_letters.find(name) != std::string_view::npos;
            const bool prefix = std::ranges::any_of(runner.script_options, [&](std::string_view o) {
                return !o.empty() && !name.empty() && o.starts_with(name);
            });
            if (letter || prefix) return next(at);
            continue;
        }
        if (word.starts_with("--")) {
            const std::string_view body = word.substr(2);
            for (const std::string_view o : runner.script_options) {
                if (o.empty()) continue;
                if (body == o) return next(at);
                if (body.starts_with(o) && body.size() > o.size() && body[o.size()] == '=') {
                    return GivenScript{body.substr(o.size() + 1), at};
                }
            }
            continue;
        }
        // A group of short options: a script letter ends it and takes the
        // rest of the word, or the next word, as its value (or, for a shell,
        // marks the first operand as the script); a value letter takes them
        // as its own.
        for (std::size_t i = 1; i < word.size(); ++i) {
            const char letter = word[i];
            if (runner.script_letters.find(letter) != std::string_view::npos) {
                if (runner.script_is_operand) {
                    flag_seen = flag_seen || word.front() == '-';
                    continue;
                }
                if (i + 1 < word.size()) return GivenScript{word.substr(i + 1), at};
                return next(at);
            }
            if (runner.value_letters.find(letter) != std::string_view::npos) {
                if (i + 1 == word.size()) ++at;
                break;
            }
        }
    }
    return std::nullopt;
}

// The words of a script as `runner` reads them, judged as a command line.
std::vector<std::string> script_words(std::string_view script, const ScriptRunner& runner) {
    if (runner.language == ScriptLanguage::code) return code_words(script);
    // A variable set as a command line of its own spells: "NAME = value"
    // (PowerShell's "$env:NAME = ..."), and "set [-x] NAME value" (fish) or
    // "setenv NAME value" (csh); each is read as "NAME=value".
    const std::vector<std::string> words = shell_words(script, true);
    std::vector<std::string> joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "=" && !joined.empty() && i + 1 < words.size()) {
            joined.back() += "=" + words[++i];
            continue;
        }
        if (words[i] == "set" || words[i] == "setenv") {
            std::size_t name = i + 1;
            while (name < words.size() && words[name].starts_with('-')) ++name;
            if (name + 1 < words.size() && words[name].find('=') == std::string::npos) {
                joined.push_back(words[name] + "=" + words[name + 1]);
                i = name + 1;
                continue;
            }
        }
        joined.push_back(words[i]);
    }
    return joined;
}

// The position of the image (or the container) of the container runner at
// `runner` ("docker run -i --rm -u node:node IMAGE CMD..."), past the
// runner's own options and its subcommand; none when the line runs no
// subcommand of `kRunnerSubcommands` or names no image.
std::optional<std::size_t> container_image_at(std::span<const std::string> args, std::size_t runner) {
    std::size_t at = runner + 1;
    // The runner's own options, then its subcommand ("container run" too).
    for (; at < args.size() && args[at].starts_with('-'); ++at) {
        if (std::ranges::find(kRunnerGlobalValueOptions, args[at]) != kRunnerGlobalValueOptions.end()) ++at;
    }
    if (at < args.size() && args[at] == "container") ++at;
    if (at >= args.size() || std::ranges::find(kRunnerSubcommands, args[at]) == kRunnerSubcommands.end()) {
        return std::nullopt;
    }
    for (++at; at < args.size(); ++at) {
        const std::string_view word = args[at];
        if (word == "--") return at + 1 < args.size() ? std::optional(at + 1) : std::nullopt;
        if (word.size() < 2 || word.front() != '-') return at;
        if (word.starts_with("--")) {
            if (word.find('=') == std::string_view::npos &&
                std::ranges::find(kRunnerFlags, word) == kRunnerFlags.end()) {
                ++at;
            }
            continue;
        }
        // "-it", "-d", "-e" VALUE, "-eNAME=value", "-itu" VALUE.
        const std::string_view letters = word.substr(1);
        const std::size_t value = letters.find_first_not_of(kRunnerShortFlags);
        if (value != std::string_view::npos && value + 1 == letters.size()) ++at;
    }
    return std::nullopt;
}

// Whether `text` is a JSON object or array (less blanks around it) with a
// member or an element that carries a credential: a member whose name names
// a credential and whose value is a literal secret (a string past an
// authorization scheme, a number or a text that is no plain setting), or any
// name or text in it that carries one as a command-line word of its own.
bool json_carries_credential(std::string_view text);

bool word_carries_credential(std::string_view word, bool header_lines, bool pairs = true);

// `json_carries_credential` for one parsed value.
bool json_value_carries_credential(const doc::Node& node) {
    switch (node.kind) {
        case doc::Kind::string:
            return word_carries_credential(node.text, true, true);
        case doc::Kind::array:
            return std::ranges::any_of(node.items(),
                                       [](const doc::Node& item) { return json_value_carries_credential(item); });
        case doc::Kind::table:
            for (const doc::Member& member : node.members()) {
                if (word_carries_credential(member.key, true, true)) return true;
                if (names_credential(member.key)) {
                    const doc::Node& value = member.value;
                    if (value.kind == doc::Kind::string && header_value_is_literal(member.key, value.text)) return true;
                    if ((value.kind == doc::Kind::integer || value.kind == doc::Kind::unsigned_integer) &&
                        is_literal_secret(member.key, value.kind == doc::Kind::integer
                                                          ? std::to_string(value.integer)
                                                          : std::to_string(value.unsigned_integer))) {
                        return true;
                    }
                    if (value.kind == doc::Kind::floating) return true;
                }
                if (json_value_carries_credential(member.value)) return true;
            }
            return false;
        default:
            return false;
    }
}

bool json_carries_credential(std::string_view text) {
    const std::string_view trimmed = utf8::trim(text);
    if (!trimmed.starts_with('{') && !trimmed.starts_with('[')) return false;
    const Result<doc::Node> parsed = json::parse(trimmed, {.max_bytes = trimmed.size(), .max_depth = kDeepestJson});
    if (parsed) return json_value_carries_credential(*parsed);
    // JSON nested past the bound is taken to carry one, as a URL nested too
    // deep is; a text that is no JSON is judged as plain text.
    return json::parse(trimmed, {.max_bytes = trimmed.size()}).has_value();
}

// A character of the key of a "key = value" pair: a name's, an option's or a
// variable's ("db.Password", "api-key", "user[password]").
bool is_key_char(char c) {
    return ascii::is_alnum(c) || c == '_' || c == '-' || c == '.' || c == '[' || c == ']' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// A character that ends the value of a pair, or stands between two pairs.
bool ends_pair(char c) { return ascii::is_space(c) || c == ';' || c == ',' || c == '&'; }

// The value that starts at `text[at]`, less its quotes, and where it ends: a
// quoted text, or a run up to a blank or the next ";", "," or "&", with a
// "${...}" or "$(...)" in it kept whole. At most `kLongestRun` characters
// are looked at, which bounds the work of a text of many pairs; a longer
// value is judged by its beginning.
std::pair<std::string, std::size_t> pair_value_at(std::string_view text, std::size_t at) {
    text = text.substr(0, std::min(text.size(), at + kLongestRun));
    std::string value;
    if (at < text.size() && (text[at] == '\'' || text[at] == '"')) {
        const char quote = text[at];
        std::size_t end = at + 1;
        while (end < text.size() && text[end] != quote) {
            if (quote == '"' && text[end] == '\\' && end + 1 < text.size()) ++end;
            value.push_back(text[end++]);
        }
        return {std::move(value), std::min(end + 1, text.size())};
    }
    std::size_t end = at;
    while (end < text.size() && !ends_pair(text[end])) {
        if (text[end] == '$' && end + 1 < text.size() && (text[end + 1] == '{' || text[end + 1] == '(')) {
            const std::optional<std::size_t> length =
                bracketed_length(text.substr(end + 1), text[end + 1], text[end + 1] == '(' ? ')' : '}');
            if (length) {
                end += *length + 1;
                continue;
            }
        }
        ++end;
    }
    return {std::string(text.substr(at, end - at)), end};
}

// The position of the first character after the blanks (space and tab) at
// `at`.
std::size_t past_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// Whether `text` holds a "key = value" or "key: value" pair, with any blanks
// around its "=" and after its ":" and between pairs any blanks, ";", "," or
// "&" ("host=db user=app password=...", "Server=db; Password = ...",
// "Authentication: Bearer ..."), whose key is a credential name and whose
// value is a literal secret, or whose value, whatever its key, is an
// authorization scheme the credential follows with a literal after it. A key
// is a run of name characters, or a quoted text, after the text's start, a
// blank, "(", "{", "=" or a pair's separator; an option's key ("--token:...",
// Windows' "/token:...") may take its value joined to ":", as may a key in a
// list of pairs ("a=1;token:..."); "key:value" elsewhere is no pair
// ("localhost:8080", "node:node", "image:tag"). A Windows option's value is
// no path ("/secrets:/run/secrets" mounts a folder).
bool pairs_carry_credential(std::string_view text) {
    // How far back a quoted key is looked for.
    constexpr std::size_t kLongestQuotedKey = 256;
    for (std::size_t sep = text.find_first_of("=:"); sep != std::string_view::npos;
         sep = text.find_first_of("=:", sep + 1)) {
        const char c = text[sep];
        const char after = sep + 1 < text.size() ? text[sep + 1] : '\0';
        // "==", "!=", ">=", ":=", "=>", "://", "::".
        if (after == '=' || after == '>' || after == ':' || (c == ':' && after == '/')) continue;
        if (sep > 0 && std::string_view("=!<>:+").find(text[sep - 1]) != std::string_view::npos) continue;
        // The key, back from the separator past blanks.
        std::size_t key_end = sep;
        while (key_end > 0 && (text[key_end - 1] == ' ' || text[key_end - 1] == '\t')) --key_end;
        const bool blank_before = key_end < sep;
        std::size_t key_start = key_end;
        std::string_view key;
        if (key_end > 0 && (text[key_end - 1] == '"' || text[key_end - 1] == '\'')) {
            const std::size_t floor = key_end > kLongestQuotedKey ? key_end - kLongestQuotedKey : 0;
            const std::size_t open = text.substr(floor, key_end - 1 - floor).rfind(text[key_end - 1]);
            if (open == std::string_view::npos) continue;
            key_start = floor + open;
            key = text.substr(key_start + 1, key_end - key_start - 2);
        } else {
            while (key_start > 0 && is_key_char(text[key_start - 1])) --key_start;
            key = text.substr(key_start, key_end - key_start);
        }
        if (key.empty()) continue;
        const char before = key_start > 0 ? text[key_start - 1] : '\0';
        const auto word_start = [&](std::size_t at) { return at == 0 || ascii::is_space(text[at - 1]); };
        // A Windows option: "/" at the start of a word before the key.
        const bool slash_option = before == '/' && word_start(key_start - 1);
        if (!(before == '\0' || ascii::is_space(before) ||
              std::string_view(";,&?({=").find(before) != std::string_view::npos || slash_option)) {
            continue;
        }
        const bool option = slash_option || key.starts_with('-');
        const bool in_list = before == ';' || before == ',' || before == '&';
        const std::size_t value_at = past_blanks(text, sep + 1);
        if (value_at == text.size()) continue;
        const bool joined = value_at == sep + 1 && !blank_before;
        // "key:value" is a pair only for an option or in a list of pairs;
        // elsewhere only an authorization scheme after it is judged.
        const bool judged = c == '=' || !joined || option || in_list;
        const auto [value, value_end] = pair_value_at(text, value_at);
        if (slash_option && (value.starts_with('/') || value.starts_with('~') || value.starts_with('.'))) continue;
        // A scheme is no secret itself: the word after it is the value.
        if (std::ranges::any_of(kCredentialSchemes, [&](std::string_view s) { return ascii::iequals(value, s); })) {
            const std::size_t next = past_blanks(text, value_end);
            if (next < text.size() && is_literal_secret("authorization", pair_value_at(text, next).first)) return true;
            continue;
        }
        if (judged && names_credential(key) && is_literal_secret(key, value)) return true;
    }
    return false;
}

// The script a "data:" URL holds ("data:,code", "data:text/javascript,code",
// "data:text/javascript;base64,..."), decoded; none for another text.
std::optional<std::string> data_url_script(std::string_view text) {
    if (text.size() < 5 || !ascii::iequals(text.substr(0, 5), "data:")) return std::nullopt;
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view media = text.substr(5, comma - 5);
    const std::string body = percent_decode(text.substr(comma + 1));
    if (media.size() >= 7 && ascii::iequals(media.substr(media.size() - 7), ";base64")) {
        // A body that is no base64 is judged as it is.
        if (std::optional<std::string> decoded = base64::decode(body)) return decoded;
    }
    return body;
}

// Whether `name`, before the "=" of a command-line word, can name an option
// or a variable: not empty, no blank or control character in it.
bool is_option_or_variable_name(std::string_view name) {
    return !name.empty() && std::ranges::none_of(name, [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7f;
    });
}

// Whether a script in a "data:" URL carries a credential, judged as a
// program's code.
bool data_url_carries_credential(std::string_view text) {
    const std::optional<std::string> script = data_url_script(text);
    return script && !arguments_carrying_credential(code_words(*script)).empty();
}

// Whether one command-line word carries a credential on its own (see
// `argument_carrying_credential`); a header line in it is judged only with
// `header_lines` (the line of a header option is judged with the words that
// follow it). The pairs in its text are judged only with `pairs`: a script
// that a program reads as code is judged by its own words.
bool word_carries_credential(std::string_view word, bool header_lines, bool pairs) {
    if (holds_token(word)) return true;
    if (is_url_with_host(word)) return url_carries(word, 0);
    if (header_lines && header_line_carries_credential(word)) return true;
    if (scheme_value_is_literal(word) || json_carries_credential(word)) return true;
    if (data_url_carries_credential(word)) return true;
    // A JSON text is judged by its members above, not as text.
    const std::string_view trimmed = utf8::trim(word);
    const bool json = (trimmed.starts_with('{') || trimmed.starts_with('[')) &&
                      json::parse(trimmed, {.max_bytes = trimmed.size()}).has_value();
    if (pairs && !json && pairs_carry_credential(word)) return true;
    // "--name=value" and "NAME=value", and a value that is itself one
    // ("--env=TOKEN=..."): a value under a credential name, or a value that
    // is a URL, a header line, an authorization value or a JSON text that
    // carries a credential. An option's value may follow ":" as well
    // ("--token:...").
    const bool option = word.starts_with('-');
    std::string_view rest = word.substr(std::min(word.find_first_not_of('-'), word.size()));
    for (std::size_t eq = rest.find_first_of(option ? "=:" : "="), pair = 0; eq != std::string_view::npos;
         eq = rest.find('='), ++pair) {
        const std::string_view name = rest.substr(0, eq);
        const std::string_view value = rest.substr(eq + 1);
        if (is_option_or_variable_name(name) && names_credential(name) && is_literal_secret(name, value)) return true;
        if (is_url_with_host(value)) return url_carries(value, 0);
        if (header_lines && pair == 0 && header_line_carries_credential(value)) return true;
        if (scheme_value_is_literal(value) || json_carries_credential(value)) return true;
        if (data_url_carries_credential(value)) return true;
        rest = value;
    }
    return false;
}

}  // namespace

std::vector<std::string> parameter_name_words(std::string_view name) {
    return words_of(form_urldecode_component(name));
}

bool names_credential(std::string_view name) {
    const std::string decoded = form_urldecode_component(name);
    if (decoded.find('=') != std::string::npos || utf8::has_control(decoded)) return true;
    const std::vector<std::string> words = words_of(decoded);
    if (words.empty()) return false;
    if (words.size() >= 2) {
        // "max_tokens" counts tokens, "sort_key" orders rows.
        const std::string_view last = words.back();
        const auto before = std::span(words).first(words.size() - 1);
        const auto among = [](const auto& list, std::string_view word) {
            return std::ranges::find(list, word) != list.end();
        };
        if (last.ends_with('s') &&
            std::ranges::any_of(before, [&](std::string_view w) { return among(kCountWords, w); })) {
            return false;
        }
        if (is_word_or_plural(last, "key") && among(kDataKeyWords, before.back())) return false;
    }
    std::string joined;
    for (const std::string& w : words) joined += w;
    if (std::ranges::any_of(kCredentialEndings, [&](std::string_view e) { return ends_with_or_plural(joined, e); })) {
        return true;
    }
    for (const std::string_view owner : kKeyOwners) {
        const std::string key = std::string(owner) + "key";
        if (ends_with_or_plural(joined, key) || ends_with_or_plural(joined, key + "id")) return true;
    }
    return std::ranges::any_of(kCredentialWords,
                               [&](std::string_view w) { return is_word_or_plural(words.back(), w); });
}

std::span<const TokenShape> token_shapes() { return kTokenShapes; }

bool begins_with_token(std::string_view text) {
    return std::ranges::any_of(kTokenShapes, [&](const TokenShape& shape) { return matches(shape, text); });
}

bool holds_token(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((at == 0 || !ascii::is_alnum(text[at - 1])) && begins_with_token(text.substr(at))) return true;
    }
    return false;
}

bool is_plain_setting(std::string_view name, std::string_view value) {
    const std::vector<std::string> words = parameter_name_words(name);
    if (is_flag_or_small_number(value) && !says_secret(words)) return true;
    // "auth" names the method as often as the credential.
    return !words.empty() && words.back() == "auth" &&
           std::ranges::find(kAuthMethods, ascii::to_lower(value)) != kAuthMethods.end();
}

bool url_carries_credential(std::string_view url) { return url_carries(url, 0); }

bool format_carries_credential(std::string_view format) {
    const std::size_t placeholder = format.find("{}");
    if (placeholder != std::string_view::npos) {
        const auto letter_or_digit = [](char c) { return static_cast<unsigned char>(c) >= 0x80 || ascii::is_alnum(c); };
        // The rest of the item that holds the value: a header's list items
        // and parameters ("tenant={};v=1") end at "," and ";".
        std::string_view after = format.substr(placeholder + 2);
        after = after.substr(0, after.find_first_of(",;"));
        if (std::ranges::any_of(after, letter_or_digit)) return true;
        // What stands joined to the value before it: a scheme ("Bearer {}")
        // or a parameter's name ("tenant={}") is set apart by a blank, "="
        // or ":".
        std::string_view before = format.substr(0, placeholder);
        const std::size_t apart = before.find_last_of(" \t,;=:");
        if (apart != std::string_view::npos) before.remove_prefix(apart + 1);
        if (std::ranges::any_of(before, letter_or_digit)) return true;
        // In the item that holds the value, one word may stand before it,
        // its scheme ("Token {}"), besides the name given to it
        // ("Token token={}"): any other is literal text beside the secret
        // ("Token s3cr3t {}").
        std::string_view item = format.substr(0, placeholder);
        if (const std::size_t start = item.find_last_of(",;"); start != std::string_view::npos) {
            item.remove_prefix(start + 1);
        }
        std::vector<std::string_view> words;
        for (std::string_view rest = item; !rest.empty();) {
            std::size_t end = 0;
            while (end < rest.size() && !ascii::is_space(rest[end])) ++end;
            if (end > 0) words.push_back(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        // The name of the value: "token={}", "token = {}", "token: \"{}\"".
        if (!words.empty()) {
            std::string_view last = words.back();
            while (last.ends_with('"') || last.ends_with('\'')) last.remove_suffix(1);
            if (last.ends_with('=') || last.ends_with(':')) {
                words.pop_back();
                if (last.size() == 1 && !words.empty()) words.pop_back();
            }
        }
        if (words.size() > 1) return true;
    }
    if (holds_token(format)) return true;
    // Its "key = value" pairs, the value standing for a reference.
    std::string marked(format);
    for (std::size_t at = marked.find("{}"); at != std::string::npos; at = marked.find("{}", at + 2)) {
        marked.replace(at, 2, "$_");
    }
    if (pairs_carry_credential(marked)) return true;
    // The items of the literal text: "Bearer {}; sig=...", "token=...&v={}".
    std::vector<std::string_view> items;
    for (std::string_view rest = format; !rest.empty();) {
        std::size_t end = 0;
        while (end < rest.size() && std::string_view(";,&").find(rest[end]) == std::string_view::npos &&
               !ascii::is_space(rest[end])) {
            ++end;
        }
        if (end > 0) items.push_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view item = items[i];
        // "Basic" takes the whole "user:password" in base64, "Bearer" the
        // token: only the variable may follow them.
        if (std::ranges::any_of(kCredentialSchemes, [&](std::string_view s) { return ascii::iequals(item, s); }) &&
            i + 1 < items.size() && !items[i + 1].starts_with("{}")) {
            return true;
        }
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = item.substr(0, eq);
        std::string literal;
        for (std::string_view value = item.substr(eq + 1); !value.empty();) {
            if (value.starts_with("{}")) {
                value.remove_prefix(2);
                continue;
            }
            if (value.front() != '"') literal.push_back(value.front());
            value.remove_prefix(1);
        }
        if (!literal.empty() && names_credential(name) && !is_plain_setting(name, literal)) return true;
    }
    return false;
}

std::vector<std::size_t> arguments_carrying_credential(std::span<const std::string> args) {
    std::vector<std::size_t> found;
    // The argument that is the line of the header option before it.
    std::optional<std::size_t> header_line;
    // Up to which position a user option takes a container's user and group.
    std::size_t user_group_until = 0;
    // The scripts given to a shell or another interpreter, each judged by its
    // words, as one command line, and not as text.
    std::vector<std::size_t> scripts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const ScriptRunner* runner = script_runner(args[i]);
        if (runner == nullptr) continue;
        const std::optional<GivenScript> script = script_given(args, i, *runner);
        if (!script) continue;
        scripts.push_back(script->at);
        if (!arguments_carrying_credential(script_words(script->text, *runner)).empty()) found.push_back(script->at);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view word = args[i];
        if (std::ranges::find(kUserGroupPrograms, program_name(word)) != kUserGroupPrograms.end()) {
            user_group_until = std::max(user_group_until, container_image_at(args, i).value_or(args.size()));
        }
        add_password_option_credentials(args, i, found);
        const std::optional<HeaderOptionLine> header =
            word.starts_with('-') ? header_option_line(args, i) : std::nullopt;
        const bool script = std::ranges::find(scripts, i) != scripts.end();
        if (word_carries_credential(word, !header && header_line != i, !script)) found.push_back(i);
        if (const auto user = user_password_value(args, i);
            user && i >= user_group_until && user_password_is_literal(user->first)) {
            found.push_back(user->second);
        }
        if (header) {
            add_header_option_credentials(args, *header, found);
            header_line = header->at;
            continue;
        }
        if (!word.starts_with('-')) continue;
        // "--token VALUE": an option named as a credential takes the next
        // word as its value unless that word is an option itself.
        if (word.find('=') != std::string_view::npos || i + 1 == args.size()) continue;
        const std::string_view name = word.substr(std::min(word.find_first_not_of('-'), word.size()));
        const std::string_view next = args[i + 1];
        if (!name.empty() && !next.starts_with('-') && names_credential(name) && is_literal_secret(name, next)) {
            found.push_back(i + 1);
        }
    }
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

bool carries_credential(std::string_view word) {
    const std::string line[] = {std::string(word)};
    if (argument_carrying_credential(line)) return true;
    // "API_TOKEN value": a credential name, blanks, then a literal value.
    const std::vector<std::string> words = shell_words(word);
    return words.size() >= 2 && names_credential(words[0]) &&
           value_words_hold_literal(words[0], std::span(words).subspan(1));
}

std::string shown_name(std::string_view name) {
    return carries_credential(name) ? std::string(kHiddenName) : std::string(name);
}

std::optional<std::size_t> argument_carrying_credential(std::span<const std::string> args) {
    const std::vector<std::size_t> found = arguments_carrying_credential(args);
    if (found.empty()) return std::nullopt;
    return found.front();
}

}  // namespace vorn
