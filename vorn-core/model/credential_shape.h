// Whether a text that vorn would store in the clear (an MCP server's URL, a
// header's format, its command-line arguments, the names of the variables it
// reads) carries a credential, judged by shape: by the words of a parameter's
// name, by the URL as the clients that read it cut it, and by the known forms
// of token values, kept in one table. No list of whole names is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The words of a URL parameter's name as written, in lower case: the name
// percent-decoded once ("+" read as a blank), trimmed, less its trailing
// indexes ("[]", "[0]", digits and the separators between them), then split
// at every ASCII character that is neither a letter nor a digit ("-", "_",
// ".", blanks, "[", "]", ...), before a capital that follows a small letter
// or a digit, and before the last capital of a run that a small letter
// follows ("APIToken" is "api" and "token"). Empty words are left out.
std::vector<std::string> parameter_name_words(std::string_view name);

// Whether a parameter called `name` (as written, not yet decoded) carries a
// credential: its words joined end in token, secret, password, passwd,
// passphrase, credential, signature, assertion, bearer, cookie, session,
// sessionid, sessid, apikey or authorization, or in key or keyid joined to
// access, secret, private, auth, license, client, session, signing,
// encryption or master, each also with a plural "s"; or its last word is key,
// pass, pwd, sig, jwt, pat, auth or sid, or a plural of one. A decoded name
// holding "=" or a control character counts as one too: such a name hides
// where it ends. A name that counts or orders things is none: a plural last
// word after a count word (max, min, num, count, total: "max_tokens"), and
// key or keys after a word that names a data key (sort, primary, partition,
// foreign, unique, composite, hash, range, cache: "sort_key").
bool names_credential(std::string_view name);

// The characters a token may hold after its prefix.
enum class TokenAlphabet : std::uint8_t {
    token,        // A-Z a-z 0-9 _ -
    dotted,       // those and "."
    alnum,        // A-Z a-z 0-9
    letters,      // A-Z a-z
    upper_digit,  // A-Z 0-9
    hex,          // 0-9 a-f A-F
    any,          // every byte: the prefix alone is the token's mark
};

// What a token needs beyond its prefix and the length of its run.
enum class TokenRule : std::uint8_t {
    none,
    digit_and_capital,  // the run holds a digit and a capital letter
    json_web_token,     // three parts split by ".", the header "eyJ..." of at least 4 characters
};

// The form of one kind of well-known token: `prefix`, then at least `least`
// characters of `alphabet`.
struct TokenShape {
    std::string_view prefix;
    TokenAlphabet alphabet = TokenAlphabet::token;
    std::size_t least = 0;
    TokenRule rule = TokenRule::none;
};

// The forms of the tokens that the services MCP servers talk to hand out
// (GitHub, GitLab, Slack, OpenAI, Anthropic, Stripe, npm, PyPI, Hugging Face,
// AWS, Google, SendGrid, Shopify, DigitalOcean, Linear, JSON web tokens and
// PEM private keys), one row each.
std::span<const TokenShape> token_shapes();

// Whether `text` begins with a token of one of the `token_shapes`, whatever
// follows it.
bool begins_with_token(std::string_view text);

// Whether a token (`begins_with_token`) starts anywhere in `text`: at its
// beginning or after a character that is not an ASCII letter or digit.
bool holds_token(std::string_view text);

// Whether `value`, given under the credential name `name`, is plainly a
// setting rather than a secret: "true" or "false", or a number of at most 9
// digits, under a name that does not say password, passcode, PIN or secret;
// or, under a name whose last word is "auth", the name of an authentication
// method ("none", "oauth", "basic", ...; one table), which such a name
// chooses as often as it holds the credential.
bool is_plain_setting(std::string_view name, std::string_view value);

// Whether `url` carries a credential. It is read twice, as written ("scheme://"
// then the authority) and as a WHATWG URL parser reads it (`split_url`: tabs
// and newlines dropped, "\" for "/", any number of slashes after http: or
// https:), and it carries one when either reading finds user information
// before the host; when its host as written holds a token; when a query or
// fragment parameter (split at "&" and ";"), or a path parameter
// (";name=value"), has a name that `names_credential` accepts and a value
// that is no plain setting; when such a parameter's name or value or a path
// segment holds a token (`holds_token`); or when a parameter's value is a URL
// that carries one.
bool url_carries_credential(std::string_view url);

// Whether a header's `format` holds a literal credential: a letter or a digit
// after its "{}" and before the next "," or ";" (a scheme such as "Bearer"
// comes before the value, and a header parameter such as ";v=1" after a
// separator, but nothing else stands beside the value in its item); more than
// one word before the "{}" in its item, besides the name joined to it by "="
// or ":" ("Token s3cr3t {}": only the scheme stands there, as in "Token {}"
// or "Token token={}"); a token anywhere in it; a "name=value" item of its
// literal text (items split at ";", ",", "&" and blanks) whose name
// `names_credential` accepts and whose value, less the "{}", is literal text
// and no plain setting, or a "key = value" pair of its text as an argument's
// are judged, the "{}" a reference; or "Basic" or "Bearer" followed by
// literal text instead of the "{}"; or a letter or a digit joined to the "{}"
// before it (nothing but a blank, "=" or ":" sets a scheme or a parameter's
// name apart from the value: "Bearer x{}" holds part of the secret).
bool format_carries_credential(std::string_view format);

// The positions, in order, of the server's command-line `args` that carry a
// credential. An argument carries one when it holds a token; when it is a
// URL that carries one; when it is an option whose name is a credential name
// ("--api-key=...", "-password=...") with a literal value attached, or such
// an option without "=" followed by a literal value in the next argument
// that does not begin with "-" (then the next argument is the one found);
// when it is "NAME=value" with a credential name and a literal value
// ("GITHUB_TOKEN=..."); when it is a header line "Name: value" with a
// credential name and a literal value after an optional scheme; or when the
// value of such an option or "NAME=value" carries one itself. A header
// option ("-H", "--header", "-H<line>", "--header=<line>") is judged with
// the words that follow it up to the next option or a URL, as one header
// line, while its value is empty or only a scheme ("-H", "Authorization:",
// "Bearer", "..."); a header name alone takes the words after it as its
// value, its ":" in a word of its own or left out ("-H", "Authorization",
// ":", "Bearer", "...", and "-H", "x-api-key", "..."): the words of that line
// that hold the literal value are the ones found. The value of a user and
// password option ("-u", "--user", "-U", "--proxy-user", "-u<value>",
// "--user=<value>") carries one when a literal follows its first ":"
// ("admin:..."), except among a container runner's own options ("docker",
// "podman", "nerdctl", up to the image of "run", "create" or "exec"), where
// "-u" takes a user and group; the command run in the container is a
// command line too ("docker run IMAGE curl -u admin:..."). The password of
// a program's short password option carries one ("mysql -u root -p...",
// "sqlcmd -P ...", "redis-cli -a ..."; one table). A script given to
// a shell or another interpreter ("sh -c", "fish -c", "pwsh -Command",
// "cmd /c", "env -S", "python3 -c", "node -e", "perl -e", "deno eval", ...;
// one table), or held in a "data:" URL ("deno run data:,..."), carries one
// when its words carry one as a command line of their own: a shell's words
// as a shell cuts them (quotes dropped, "$(...)" and "${...}" kept whole), a
// program's code as its string literals, with a name bound to one ("token =
// '...'", "{token: '...'}", "env.set('TOKEN', '...')") as "token=..." or
// "token: ...". Any other text carries one when it holds a "key = value" or
// "key: value" pair, with any blanks around its "=", after its ":" and
// between pairs any blanks, ";", "," or "&" ("host=db password=...",
// "Server=db; Password = ..."), whose key is a credential name and whose
// value is a literal, or whose value is an authorization scheme with a
// literal after it ("Authentication: Bearer ..."). An option's value may
// follow ":" as well as "=" ("--token:...", "/token:..."). A JSON object
// or array carries one when a member named as a credential has a literal
// value ("{\"apiKey\": \"...\"}", "--headers={\"Authorization\": \"Bearer
// ...\"}") or any text in it carries one (JSON nested past 32 levels is
// taken to carry one); an authorization value of a scheme
// that the credential follows ("Bearer ...", "Basic ...") carries one
// wherever it stands. A value that is only a reference ("$NAME", "${NAME}",
// "${NAME:?message}", "${NAME:-$OTHER}", "$env:NAME", "%NAME%", a command's
// output "$(...)") or a plain setting is no literal.
std::vector<std::size_t> arguments_carrying_credential(std::span<const std::string> args);

// Whether one text, such as a variable's or a header's name, carries a
// credential as a command-line word of its own ("TOKEN=...",
// "Authorization: Bearer ..."), or as a credential name followed by blanks
// and a literal value ("API_TOKEN ...").
bool carries_credential(std::string_view word);

// A variable's or a header's name as a message may show it: the name itself
// when it carries no credential (`carries_credential`), else "<a name
// holding a token>".
std::string shown_name(std::string_view name);

// The first of `arguments_carrying_credential`, none when no argument
// carries a credential.
std::optional<std::size_t> argument_carrying_credential(std::span<const std::string> args);

}  // namespace vorn
