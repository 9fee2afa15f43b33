// The part of the WHATWG URL Standard that source addresses need: parsing an
// absolute URL (no base) into scheme, credentials, host, port, path, query
// and fragment, with the standard's normalisation of host and path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

struct Url {
    std::string scheme;    // lower case
    std::string username;  // percent-encoded as in the input
    std::string password;
    std::optional<std::string> host;    // none for a URL without authority; may be empty ("file:")
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    std::string path;                   // serialised: "/a/b" (dot segments resolved), or an opaque path
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// An absolute URL cut into its parts as the WHATWG URL parser cuts it, before
// any part is checked or normalised: tabs and newlines anywhere and C0
// controls and spaces at either end dropped, the scheme in lower case, "\"
// read as "/" and any number of slashes skipped after a special scheme (ftp,
// file, http, https, ws, wss), the authority ended at the first "/", "\",
// "?" or "#" and its user information taken up to its last "@".
struct UrlSplit {
    std::string scheme;
    bool special = false;
    std::optional<std::string> userinfo;  // as written, without its "@"
    std::optional<std::string> host;      // with its port; none without an authority
    std::string path;                     // as written
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// `text` split as above; none when it has no scheme.
std::optional<UrlSplit> split_url(std::string_view text);

// Parses `text` as an absolute URL; none when it is not one (for example an
// scp-like "git@host:owner/repo" or a plain path). Hosts whose names are not
// ASCII (internationalised domain names) are not supported and give none.
std::optional<Url> parse_url(std::string_view text);

// `text` with the user name and password of a "scheme://user:password@host"
// address replaced by "***"; other text is returned unchanged.
std::string redact_url(std::string_view text);

// `text` as `redact_url` gives it, with everything after its first "?" (the
// query, which may carry a token) replaced by "***".
std::string redact_url_and_query(std::string_view text);

// `text` fit to be stored: an http or https address loses its whole
// "user:password@" part (a token often stands in the user name), any other
// "scheme://" address its ":password"; other text is returned unchanged.
std::string url_without_credentials(std::string_view text);

// The credentials part ("user:password") of such an address, empty when none.
std::string url_userinfo(std::string_view text);

// `text` encoded as an application/x-www-form-urlencoded name or value:
// ASCII letters, digits and "*-._" stay, a space becomes "+", every other
// byte is "%XX" in upper case.
std::string form_urlencode(std::string_view text);

// `text` with every "%" followed by two hexadecimal digits replaced by the
// byte they name; any other "%" stays. The result may not be UTF-8.
std::string percent_decode(std::string_view text);

// One name or value of a form-encoded text decoded: "+" is a blank, then
// each "%XX" the byte it names.
std::string form_urldecode_component(std::string_view part);

// The name and value pairs of an application/x-www-form-urlencoded text (a
// query string without its "?"), in order: pairs split at "&" (empty ones
// skipped), name and value at the first "=" (none: an empty value), "+" read
// as a space before percent-decoding. The texts may not be UTF-8.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query);

}  // namespace vorn
