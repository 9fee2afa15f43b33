// Whether a text that vorn would store in the clear (an MCP server's URL, a
// header's format) carries a credential, judged by shape: by the words of a
// parameter's name, by the URL as the clients that read it cut it, and by the
// known forms of token values. No list of whole names is kept.
#pragma once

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
// where it ends.
bool names_credential(std::string_view name);

// Whether `text` begins with the form of a well-known token, whatever follows:
// "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_", "glpat-" or
// "xox[abposr]-" before 20 or more of [A-Za-z0-9_-]; "sk-" before 20 or more
// of them holding a digit and a capital; "AKIA" or "ASIA" before 16 capitals
// or digits; "AIza" before 35 of [A-Za-z0-9_-]; or a JSON web token of three
// dot-separated parts, the first beginning "eyJ".
bool begins_with_token(std::string_view text);

// Whether `url` carries a credential. It is read twice, as written ("scheme://"
// then the authority) and as a WHATWG URL parser reads it (`split_url`: tabs
// and newlines dropped, "\" for "/", any number of slashes after http: or
// https:), and it carries one when either reading finds user information
// before the host; when a query or fragment parameter (split at "&" and ";"),
// or a path parameter (";name=value"), has a name that `names_credential`
// accepts; or when a word of such a name or value or of a path segment
// begins with a token (`begins_with_token`). Words are cut at every
// character but a letter, a digit, "_", "-" and ".".
bool url_carries_credential(std::string_view url);

// Whether a header's `format` holds a literal credential: a letter or a digit
// after its "{}" and before the next "," or ";" (a scheme such as "Bearer"
// comes before the value, and a header parameter such as ";v=1" after a
// separator, but nothing else stands beside the value in its item), or a
// word of its literal text that begins with a token, words cut as above.
bool format_carries_credential(std::string_view format);

}  // namespace vorn
