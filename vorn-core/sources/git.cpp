/*
 * Turns the text that names a git source into a clone URL, a ref and a folder, and runs the `git`
 * program with them. Listing and cloning clean the address first; `source_subdirectory` reads the
 * folder from the same text separately, so both sides must agree on how an address is split. Git
 * commands are built by `git_spec` and run by `run_git`, which maps failures to error kinds and
 * masks credentials. A clone lands in a temporary folder owned by the returned `Checkout`, and
 * `discover_capability` and `folder_inside` then find paths below a root on disk.
 */
#include "vorn-core/sources/git.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "vorn-core/model/manifest.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/process.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// ---- addresses ---------------------------------------------------------

constexpr std::string_view kGitHubHost = "github.com";
constexpr std::string_view kGitLabHost = "gitlab.com";

bool host_is(std::string_view host, std::string_view service) {
    if (host == service) return true;
    return host.size() > service.size() && host.ends_with(service) && host[host.size() - service.size() - 1] == '.';
}

// Splits "<repository>//<folder>": the first "//" that follows at least one
// character of the path (after "scheme://authority/", or after the ":" of an
// scp-like "git@host:path"), before any query or fragment.
std::pair<std::string_view, std::optional<std::string_view>> split_double_slash(std::string_view source) {
    std::size_t from = std::string_view::npos;
    if (auto scheme = source.find("://"); scheme != std::string_view::npos) {
        auto slash = source.find('/', scheme + 3);
        if (slash != std::string_view::npos) from = slash + 2;
    } else if (source.starts_with("git@")) {
        auto colon = source.find(':');
        if (colon != std::string_view::npos) from = colon + 2;
    }
    if (from == std::string_view::npos || from > source.size()) return {source, std::nullopt};
    // Without a "?" or "#" the search yields npos, which `min` turns into the full length. A "//"
    // inside a query, such as a nested URL, is thus no split.
    std::size_t stop = std::min(source.find_first_of("?#", from), source.size());
    auto at = source.substr(0, stop).find("//", from);
    if (at == std::string_view::npos) return {source, std::nullopt};
    return {source.substr(0, at), source.substr(at + 2)};
}

// The callers take segments 0 and 1 as the repository, so leading slashes are removed before the
// split.
std::vector<std::string> path_segments(const Url& url) {
    std::string_view path = url.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    std::vector<std::string> segments;
    for (std::string_view piece : split_path_text(path)) segments.emplace_back(piece);
    return segments;
}

std::string join_from(const std::vector<std::string>& segments, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < segments.size(); ++i) {
        if (i > first) out += "/";
        out += segments[i];
    }
    return out;
}

CleanedGitUrl clean_address(std::string_view source) {
    CleanedGitUrl same{std::string(source), std::nullopt};
    auto url = parse_url(source);
    if (!url || !url->host) return same;
    const std::string& host = *url->host;
    auto seg = path_segments(*url);
    // Call only after checking for at least three segments, since it indexes the first two
    // unchecked.
    auto rebuilt = [&] { return fmt::format("https://{}/{}/{}", host, seg[0], seg[1]); };
    if (host_is(host, kGitHubHost)) {
        // "/o/r/tree/main/docs" gives the repository o/r and the ref "main". Other deeper pages,
        // such as "/o/r/issues", fall to the next line and give no ref.
        if (seg.size() >= 4 && (seg[2] == "tree" || seg[2] == "blob")) return {rebuilt(), seg[3]};
        if (seg.size() >= 3) return {rebuilt(), std::nullopt};
    } else if (host_is(host, kGitLabHost)) {
        // GitLab puts a "-" segment before the page kind, so each index is one higher than for
        // GitHub: "/g/r/-/tree/main" has its ref at 4.
        if (seg.size() >= 5 && seg[2] == "-" && (seg[3] == "tree" || seg[3] == "blob")) return {rebuilt(), seg[4]};
        if (seg.size() >= 3) return {rebuilt(), std::nullopt};
    }
    return same;
}

// The counterpart of `clean_address` for the folder: its segment positions must stay in step with
// the ref positions there.
std::optional<std::string> address_subdirectory(std::string_view source) {
    auto url = parse_url(source);
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    const std::string& host = *url->host;
    auto seg = path_segments(*url);
    if (host_is(host, kGitHubHost)) {
        bool tree = seg.size() >= 3 && (seg[2] == "tree" || seg[2] == "blob");
        // "/o/r/tree/main/a/b" gives "a/b". With only four segments the page shows the root of a
        // ref, and the result is none.
        if (tree && seg.size() >= 5) return join_from(seg, 4);
        // A path without a page kind is read as a folder: "/o/r/skills/x" gives "skills/x". The
        // `!tree` test keeps "/o/r/tree/main" from yielding "tree/main".
        if (seg.size() >= 3 && !tree) return join_from(seg, 2);
        return std::nullopt;
    }
    if (host_is(host, kGitLabHost)) {
        if (seg.size() >= 6 && seg[2] == "-") {
            if (seg[3] == "tree" || seg[3] == "blob") return join_from(seg, 5);
            return std::nullopt;
        }
        // Addresses with "-" that are too short for the block above, such as "/g/r/-/tree/main",
        // must not be read as folders.
        if (seg.size() >= 3 && seg[2] != "-") return join_from(seg, 2);
        return std::nullopt;
    }
    return std::nullopt;
}

// Follows links, unlike `sub_folders`, and counts an error as "not a folder".
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The names of the entries of `folder` that are folders themselves (links not
// followed).
Result<std::vector<std::string>> sub_folders(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(VornError::from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(VornError::from_io(ec));
        // `is_directory` follows links, so a link to a folder has to be excluded separately.
        bool dir = it->is_directory(ec) && !it->is_symlink(ec);
        if (ec) return fail(VornError::from_io(ec));
        if (dir) names.push_back(it->path().filename().string());
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop at once, so
    // its error is seen only here. Without this check a partial list would pass for a full one.
    if (ec) return fail(VornError::from_io(ec));
    return names;
}

// ---- running git ---------------------------------------------------------

// Variables that point git at a repository other than the one a command names.
constexpr std::array<std::string_view, 15> kLocalRepoEnv = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_COMMON_DIR",
};

ProcessSpec git_spec(std::vector<std::string> args, std::optional<fs::path> cwd = std::nullopt) {
    ProcessSpec spec;
    spec.program = "git";
    spec.args = std::move(args);
    spec.cwd = std::move(cwd);
    // Makes git fail instead of asking for a user name or password that nobody could type.
    spec.set_env["GIT_TERMINAL_PROMPT"] = "0";
    // Git sets such variables for its hooks, for example. If they were inherited, a `checkout` or
    // `rev-parse` could act on the caller's repository instead of the clone.
    for (auto name : kLocalRepoEnv) spec.unset_env.emplace_back(name);
    // git gets no terminal and no input; a clone that takes longer than this
    // is stuck.
    spec.timeout = std::chrono::hours(1);
    return spec;
}

// Runs git; a failure to start is the system's error, a failing git is kind
// `source` with `context` and git's trimmed error output. Credentials of
// `url` never appear in the message.
Result<ProcessResult> run_git(const ProcessSpec& spec, const std::string& context, std::string_view url) {
    auto result = run_process(spec);
    if (!result) {
        // Rebuilds the error from the system's code, which gives it the kind that `resolve_ref`
        // tests for; other errors pass on as they are.
        if (auto io = std::dynamic_pointer_cast<const IoErrorSource>(result.error().source)) {
            return fail(VornError::from_io(io->code()));
        }
        return fail(std::move(result).error());
    }
    // A signal or a timeout counts as failure whatever the exit code says.
    if (result->exit_code != 0 || result->signal != 0 || result->timed_out) {
        std::string err(utf8::trim(utf8::lossy(result->err)));
        // Git may repeat the URL in its error output. An empty secret must skip the loop, because
        // an empty string is found at every position and the replacing would not end.
        if (std::string secret = url_userinfo(url); !secret.empty()) {
            // The search resumes after the three stars just written. A secret of "*" would
            // otherwise be found in its own replacement again and again.
            for (auto at = err.find(secret); at != std::string::npos; at = err.find(secret, at + 3)) {
                err.replace(at, secret.size(), "***");
            }
        }
        if (result->timed_out && err.empty()) err = "timed out";
        return fail(VornError::make(ErrorKind::source, err.empty() ? context : context + ": " + err));
    }
    return result;
}

bool is_commit_id(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), ascii::is_hex_digit);
}

// Lines of a listing: split at "\n", a "\r" before it dropped, a last line
// without "\n" kept.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    // Empty text yields no line, and a final "\n" adds no empty one: "a\r\nb\n" yields "a" and
    // "b".
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        f(line);
        // Must come before the removal below: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would not end.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// Only the outer folder exists afterwards; git creates "source" when it clones. The `Checkout`
// owns the outer folder, so a caller that returns early with an error also removes it.
Result<Checkout> new_checkout(std::string url) {
    auto temp = VORN_TRY(TempFolder::create({}, "vorn-git-"));
    std::error_code ec;
    fs::path folder = fs::absolute(temp.path(), ec) / "source";
    if (ec) return fail(VornError::from_io(ec));
    return Checkout{std::move(temp), std::move(folder), std::move(url)};
}

}  // namespace

bool is_git_url(std::string_view source) {
    return source.starts_with("http://") || source.starts_with("https://") || source.starts_with("git@") ||
           source.starts_with("file://");
}

CleanedGitUrl clean_git_url(std::string_view source) {
    auto [base, folder] = split_double_slash(source);
    return clean_address(base);
}

std::optional<std::string> source_subdirectory(std::string_view source) {
    auto [base, folder] = split_double_slash(source);
    auto inner = address_subdirectory(base);
    if (!folder) return inner;
    std::string out = inner.value_or("");
    // Slashes around the split carry no folder names.
    std::string_view rest = *folder;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (!out.empty() && !rest.empty()) out += "/";
    out += rest;
    return out;
}

Result<fs::path> discover_capability(const fs::path& root, std::string_view name, CapabilityType kind) {
    // The function `type_folder` has to be called before the local of the same name, declared
    // below, hides it.
    const std::string_view folder_name = type_folder(kind);
    const std::string_view singular = type_name(kind);
    const std::string n(name);
    const fs::path type_folder = root / folder_name;
    std::vector<std::string> candidates;
    for (std::string rel : {n, std::string(folder_name) + "/" + n, std::string(singular) + "/" + n}) {
        if (is_folder(root / rel)) candidates.push_back(rel);
    }
    const bool has_type_folder = is_folder(type_folder);
    if (has_type_folder) {
        // Looks one level deeper, for "<type folder>/<group>/<name>". Groups that are links are
        // not searched, as `sub_folders` leaves them out.
        for (const auto& group : VORN_TRY(sub_folders(type_folder))) {
            std::string rel = std::string(folder_name) + "/" + group + "/" + n;
            if (is_folder(root / rel)) candidates.push_back(rel);
        }
    }
    // `unique` removes only neighbours, so equal paths must first be sorted together. The order
    // also keeps the list in the ambiguity message stable.
    sort_components(candidates);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.size() == 1) return root / candidates.front();
    if (candidates.empty()) {
        std::string suffix;
        if (has_type_folder) {
            std::vector<std::string> visible;
            for (auto& entry : VORN_TRY(sub_folders(type_folder))) {
                // Hidden folders are left out of the suggestions only; the group search above does
                // look into them.
                if (!entry.starts_with('.')) visible.push_back(utf8::lossy(entry));
            }
            std::sort(visible.begin(), visible.end());
            if (!visible.empty()) suffix = fmt::format("\nAvailable {}: {}", folder_name, fmt::join(visible, ", "));
        }
        return fail(VornError::make(ErrorKind::not_found,
                                    fmt::format("{} '{}' not found in repository{}", singular, name, suffix)));
    }
    // With several matches the caller gets them all listed and must be more precise; no layout
    // takes precedence over another.
    std::vector<std::string> shown;
    for (const auto& c : candidates) shown.push_back(utf8::lossy(c));
    return fail(VornError::usage(
        fmt::format("ambiguous capability name '{}' matches multiple paths: {}", name, fmt::join(shown, ", "))));
}

// Checks twice: first the text alone, then the place it resolves to on disk, since a link inside
// `root` can lead outside without any "..".
Result<fs::path> folder_inside(const fs::path& root, std::string_view relative) {
    auto refuse = [&] {
        return VornError::make(ErrorKind::refused,
                               fmt::format("path {} points outside {}", utf8::lossy(relative), root.string()));
    };
    fs::path rel(relative);
    if (rel.is_absolute()) return fail(refuse());
    // Refuses every "..", even in "a/../b", which would stay inside.
    for (const auto& part : rel) {
        if (part == "..") return fail(refuse());
    }
    fs::path joined = relative.empty() ? root : root / rel;
    std::error_code ec;
    // Both paths are resolved, so a link in the path of `root` itself does not make its own
    // folders look foreign. The weak form accepts a tail that does not exist yet.
    fs::path real_root = fs::weakly_canonical(root, ec);
    if (ec) return fail(VornError::from_io(ec));
    fs::path real = fs::weakly_canonical(joined, ec);
    if (ec) return fail(VornError::from_io(ec));
    // With the root "/r", "/r/a" gives "a", the root itself gives ".", and "/x" gives "../x",
    // which is refused. An empty result means that no relative path exists.
    auto inside = real.lexically_relative(real_root);
    if (inside.empty() || *inside.begin() == "..") return fail(refuse());
    return joined;
}

Result<std::string> ls_remote(std::string_view url, const std::optional<std::string>& option,
                              const std::vector<std::string>& patterns) {
    std::vector<std::string> args{"ls-remote"};
    if (option) args.push_back(*option);
    // Ends the options, so a URL that starts with "-" is not taken for one; `option` therefore has
    // to come before it.
    args.emplace_back("--");
    args.emplace_back(url);
    args.insert(args.end(), patterns.begin(), patterns.end());
    auto result =
        VORN_TRY(run_git(git_spec(std::move(args)),
                         fmt::format("git ls-remote failed for {}; is the repo accessible?", redact_url(url)), url));
    return utf8::lossy(result.out);
}

std::vector<RemoteTag> parse_ls_remote_tags(std::string_view listing) {
    std::vector<RemoteTag> tags;
    for_each_line(listing, [&](std::string_view line) {
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        std::string_view id = line.substr(0, tab);
        std::string_view ref = line.substr(tab + 1);
        if (!ref.starts_with("refs/tags/")) return;
        // 10 is the length of "refs/tags/".
        std::string_view name = ref.substr(10);
        // For an annotated tag "v1" the listing has the tag object's id at "refs/tags/v1" and then
        // the commit's id at "refs/tags/v1^{}". The second replaces the first; it must come later
        // in the listing, and without an earlier "v1" it is dropped.
        if (name.size() >= 3 && name.ends_with("^{}")) {
            std::string_view base = name.substr(0, name.size() - 3);
            auto it = std::find_if(tags.begin(), tags.end(), [&](const RemoteTag& t) { return t.name == base; });
            if (it != tags.end()) it->commit = std::string(id);
            return;
        }
        tags.push_back({std::string(name), std::string(id)});
    });
    return tags;
}

Result<std::vector<RemoteTag>> list_remote_tags(std::string_view source) {
    auto cleaned = clean_git_url(source);
    auto listing = VORN_TRY(ls_remote(cleaned.url, std::string("--tags"), {}));
    return parse_ls_remote_tags(listing);
}

Result<RemoteRefs> list_remote_refs(std::string_view source) {
    auto cleaned = clean_git_url(source);
    std::string followed = cleaned.ref ? "refs/heads/" + *cleaned.ref : std::string("HEAD");
    // One call fetches both the followed reference and the tags, so a single listing serves the
    // two parsers below.
    auto listing = VORN_TRY(ls_remote(cleaned.url, std::nullopt, {followed, "refs/tags/*"}));
    RemoteRefs refs;
    bool found = false;
    for_each_line(listing, [&](std::string_view line) {
        if (found) return;
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        // The full name is compared because ls-remote patterns match the end of a name: "HEAD"
        // also matches "refs/remotes/origin/HEAD".
        if (line.substr(tab + 1) == followed) {
            refs.commit = std::string(line.substr(0, tab));
            found = true;
        }
    });
    refs.tags = parse_ls_remote_tags(listing);
    return refs;
}

Result<Checkout> clone_to_temp(std::string_view source, const std::optional<std::string>& commit) {
    // Checked before anything is created on disk. It also ensures that the value given to `git
    // checkout` below, where no "--" precedes it, cannot look like an option.
    if (commit && !is_commit_id(*commit)) {
        return fail(VornError::corrupt(
            fmt::format("recorded commit '{}' is not a commit id of 40 hexadecimal digits", utf8::lossy(*commit))));
    }
    auto cleaned = clean_git_url(source);
    auto checkout = VORN_TRY(new_checkout(cleaned.url));
    const std::string context =
        fmt::format("git clone failed for {}; is the repo accessible?", redact_url(cleaned.url));
    std::vector<std::string> args{"clone", "--quiet"};
    // A shallow clone holds only the newest commit, so a recorded one, which may be older, needs
    // the full history.
    if (!commit) {
        args.insert(args.end(), {"--depth", "1"});
        // Joined with "=" into one argument, so a ref that starts with "-" stays a value.
        if (cleaned.ref) args.push_back("--branch=" + *cleaned.ref);
    }
    args.insert(args.end(), {"--", cleaned.url, checkout.folder.string()});
    VORN_TRY(run_git(git_spec(std::move(args)), context, cleaned.url));
    // Runs inside the new clone. If it fails, `checkout` is destroyed on return and the finished
    // clone goes with it.
    if (commit) {
        VORN_TRY(run_git(git_spec({"checkout", "--quiet", "--detach", *commit}, checkout.folder),
                         fmt::format("could not check out recorded ref {}", *commit), cleaned.url));
    }
    return checkout;
}

// The given tag decides what is cloned; a ref shown by the address itself is not used here.
Result<Checkout> clone_tag_to_temp(std::string_view source, std::string_view tag) {
    auto cleaned = clean_git_url(source);
    auto checkout = VORN_TRY(new_checkout(cleaned.url));
    const std::string context = fmt::format("git clone failed for {} at tag {}; is the repo accessible?",
                                            redact_url(cleaned.url), utf8::lossy(tag));
    VORN_TRY(run_git(git_spec({"clone", "--quiet", "--depth", "1", "--branch=" + std::string(tag), "--", cleaned.url,
                               checkout.folder.string()}),
                     context, cleaned.url));
    return checkout;
}

Result<std::string> resolve_ref(const fs::path& folder) {
    // No remote is involved, so the URL is empty and nothing is masked.
    auto result = run_git(git_spec({"rev-parse", "HEAD"}, folder), "failed to resolve git ref", "");
    if (!result) {
        // Only a failure to run git keeps its own error. Any other is replaced by a fixed message
        // without git's output.
        if (result.error().kind == ErrorKind::io) return fail(std::move(result).error());
        return fail(VornError::make(ErrorKind::source, "failed to resolve git ref"));
    }
    std::string out(utf8::trim(utf8::lossy(result->out)));
    if (out.empty()) return fail(VornError::make(ErrorKind::source, "empty git ref"));
    return out;
}

// The result is a view into `id` and must not outlive it. "abcdef0123" gives "abcdef0", while
// "v1.2.30" has characters that are not hexadecimal and stays whole.
std::string_view short_sha(std::string_view id) {
    if (id.size() < 7) return id;
    for (char c : id) {
        if (!ascii::is_hex_digit(c)) return id;
    }
    return id.substr(0, 7);
}

}  // namespace vorn
