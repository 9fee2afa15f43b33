// Git sources: telling a git address from other sources, cleaning browser
// addresses of repository pages into clone URLs, finding a capability inside
// a checkout, and running the `git` program to clone and list remotes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/util/temp_folder.h"

namespace vorn {

enum class CapabilityType : std::uint8_t;  // vorn-core/manifest.h

// True when `source` begins with "http://", "https://", "git@" or "file://".
bool is_git_url(std::string_view source);

struct CleanedGitUrl {
    std::string url;                 // what git clones or lists
    std::optional<std::string> ref;  // the branch or tag a browser address shows
};

// Reduces a GitHub or GitLab browser address (repository page, tree, blob,
// folder) to the repository's https clone URL and the ref it shows. A
// "<repository>//<folder>" text (any host) has its folder split off first.
// Anything else passes unchanged. Never fails.
CleanedGitUrl clean_git_url(std::string_view source);

// The folder inside the repository that a source names ("/"-separated,
// possibly empty for the root), or none.
std::optional<std::string> source_subdirectory(std::string_view source);

// The folder of capability `name` inside checkout `root`: root/name,
// root/<type folder>/name, root/<type name>/name or
// root/<type folder>/<group>/name (type folders: "skills", "tools", "hooks",
// "policies", "mcp-servers"). Kind `not_found` when none exists (listing what
// the type folder offers), `usage` when several do.
Result<std::filesystem::path> discover_capability(const std::filesystem::path& root, std::string_view name,
                                                  CapabilityType kind);

// `root` joined with the recorded relative folder `relative`, refused (kind
// `refused`) when it is absolute, climbs out with "..", or resolves (links
// followed) to a place outside `root`. An empty `relative` is `root` itself.
Result<std::filesystem::path> folder_inside(const std::filesystem::path& root, std::string_view relative);

// One tag as a remote lists it; for an annotated tag `commit` is the commit
// the tag points to.
struct RemoteTag {
    std::string name;  // without "refs/tags/"
    std::string commit;
    bool operator==(const RemoteTag&) const = default;
};

struct RemoteRefs {
    std::vector<RemoteTag> tags;
    std::optional<std::string> commit;  // the remote's HEAD, or the branch the source names
};

// A clone in a temporary folder; the folder goes when this value does.
struct Checkout {
    TempFolder temp;
    std::filesystem::path folder;  // temp / "source": the working tree
    std::string url;               // the cleaned URL that was cloned
};

// Runs "git ls-remote" (with `option`, "--tags" or none, and `patterns`) and
// returns its output. Kind `source` when git fails, `io` when it cannot run.
Result<std::string> ls_remote(std::string_view url, const std::optional<std::string>& option,
                              const std::vector<std::string>& patterns);

// The tags of an ls-remote listing, in listing order; "^{}" lines give an
// annotated tag its commit. Never fails.
std::vector<RemoteTag> parse_ls_remote_tags(std::string_view listing);

// The tags of the remote that `source` names.
Result<std::vector<RemoteTag>> list_remote_tags(std::string_view source);

// The tags and the commit of the followed reference (HEAD, or the branch the
// source names; absent when the remote has no such line).
Result<RemoteRefs> list_remote_refs(std::string_view source);

// Clones `source` into a new temporary folder: shallow at the default branch
// or the branch the source names, or in full and then detached at `commit`
// (which must be 40 hex digits, else kind `corrupt`). On failure nothing is
// left on disk.
Result<Checkout> clone_to_temp(std::string_view source, const std::optional<std::string>& commit);

// Clones `source` shallowly at `tag` into a new temporary folder.
Result<Checkout> clone_tag_to_temp(std::string_view source, std::string_view tag);

// The first 7 characters of an all-hexadecimal id of 7 or more characters
// (a commit id as shown to people), else the id unchanged.
std::string_view short_sha(std::string_view id);

// The commit that HEAD names in `folder`. Kind `source` "failed to resolve git
// ref" or "empty git ref".
Result<std::string> resolve_ref(const std::filesystem::path& folder);

}  // namespace vorn
