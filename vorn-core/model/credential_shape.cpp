#include "vorn-core/model/credential_shape.h"

#include <algorithm>
#include <array>
#include <optional>

#include "vorn-core/util/ascii.h"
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

// The length of the run of token characters at the start of `text`.
std::size_t token_run(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && is_token_char(text[n])) ++n;
    return n;
}

// Whether `text` begins with `prefix` followed by at least `least` characters
// for which `allowed` holds.
template <typename Allowed>
bool prefix_then(std::string_view text, std::string_view prefix, std::size_t least, Allowed allowed) {
    if (!text.starts_with(prefix)) return false;
    std::size_t n = 0;
    for (std::size_t i = prefix.size(); i < text.size() && allowed(text[i]); ++i) ++n;
    return n >= least;
}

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

// Whether a word of `text` begins with a token. Words are cut wherever a
// token could not go on: at any character but a letter, a digit, "_", "-"
// and the dots of a JSON web token.
bool holds_token_word(std::string_view text) {
    auto in_word = [](char c) { return is_token_char(c) || c == '.'; };
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !in_word(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && in_word(text[end])) ++end;
        if (end > at && begins_with_token(text.substr(at, end - at))) return true;
        at = end;
    }
    return false;
}

// Whether a "name=value" parameter as written carries a credential, by its
// name or by the shape of its name or value.
bool parameter_carries_credential(std::string_view parameter) {
    const std::size_t eq = parameter.find('=');
    const std::string_view name = parameter.substr(0, eq);
    if (names_credential(name) || holds_token_word(form_urldecode_component(name))) return true;
    return eq != std::string_view::npos && holds_token_word(form_urldecode_component(parameter.substr(eq + 1)));
}

// Whether a query or fragment, split into parameters at "&" and ";", carries
// a credential.
bool parameters_carry_credential(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("&;");
        if (parameter_carries_credential(text.substr(0, end))) return true;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return false;
}

// Whether a path as written carries a credential: a segment (between "/" or
// "\") that begins with a token, or a ";name=value" parameter after one.
bool path_carries_credential(std::string_view path) {
    while (!path.empty()) {
        const std::size_t end = path.find_first_of("/\\");
        std::string_view segment = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        std::size_t semi = segment.find(';');
        if (holds_token_word(percent_decode(segment.substr(0, semi)))) return true;
        while (semi != std::string_view::npos) {
            segment.remove_prefix(semi + 1);
            semi = segment.find(';');
            if (parameter_carries_credential(segment.substr(0, semi))) return true;
        }
    }
    return false;
}

// Whether a query, a fragment, or a query held inside the fragment (as the
// routes of single-page applications have: "#/callback?token=...") carries a
// credential.
bool query_or_fragment_carries_credential(std::optional<std::string_view> query,
                                          std::optional<std::string_view> fragment) {
    if (query && parameters_carry_credential(*query)) return true;
    if (!fragment) return false;
    if (parameters_carry_credential(*fragment)) return true;
    const std::size_t question = fragment->find('?');
    return question != std::string_view::npos && parameters_carry_credential(fragment->substr(question + 1));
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

bool begins_with_token(std::string_view text) {
    for (const std::string_view prefix : {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_", "glpat-"}) {
        if (prefix_then(text, prefix, 20, is_token_char)) return true;
    }
    if (text.size() > 4 && text.starts_with("xox") &&
        std::string_view("abposr").find(text[3]) != std::string_view::npos &&
        prefix_then(text.substr(4), "-", 20, is_token_char)) {
        return true;
    }
    if (text.starts_with("sk-")) {
        const std::string_view run = text.substr(3, token_run(text.substr(3)));
        if (run.size() >= 20 && std::ranges::any_of(run, [](char c) { return ascii::is_digit(c); }) &&
            std::ranges::any_of(run, [](char c) { return ascii::is_upper(c); })) {
            return true;
        }
    }
    auto upper_or_digit = [](char c) { return ascii::is_upper(c) || ascii::is_digit(c); };
    if (prefix_then(text, "AKIA", 16, upper_or_digit) || prefix_then(text, "ASIA", 16, upper_or_digit)) return true;
    if (prefix_then(text, "AIza", 35, is_token_char)) return true;
    return begins_with_jwt(text);
}

bool url_carries_credential(std::string_view url) {
    // As written: "scheme://user:password@host".
    if (!url_userinfo(url).empty()) return true;
    if (const std::optional<UrlSplit> split = split_url(url)) {
        if (split->userinfo && !split->userinfo->empty()) return true;
        return path_carries_credential(split->path) ||
               query_or_fragment_carries_credential(split->query, split->fragment);
    }
    // Not a URL with a scheme: its parts are judged where they would be.
    const std::size_t hash = url.find('#');
    const std::string_view before_fragment = url.substr(0, hash);
    const std::size_t question = before_fragment.find('?');
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    if (question != std::string_view::npos) query = before_fragment.substr(question + 1);
    if (hash != std::string_view::npos) fragment = url.substr(hash + 1);
    return path_carries_credential(before_fragment.substr(0, question)) ||
           query_or_fragment_carries_credential(query, fragment);
}

bool format_carries_credential(std::string_view format) {
    const std::size_t placeholder = format.find("{}");
    if (placeholder != std::string_view::npos) {
        // The rest of the item that holds the value: a header's list items
        // and parameters ("tenant={};v=1") end at "," and ";".
        std::string_view after = format.substr(placeholder + 2);
        after = after.substr(0, after.find_first_of(",;"));
        if (std::ranges::any_of(after,
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80 || ascii::is_alnum(c); })) {
            return true;
        }
    }
    return holds_token_word(format);
}

}  // namespace vorn
