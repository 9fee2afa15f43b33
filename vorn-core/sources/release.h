// Release tags and version requests: name@request texts, exact versions and
// ranges, the releases of one capability among a remote's tags, choosing a
// release, and whether a recorded tag still names its commit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/util/semver.h"

namespace vorn {

struct NameAndRequest {
    std::string name;
    std::optional<std::string> request;
};

// Splits "name@request" at the first "@"; no "@" gives no request. Kind
// `usage` when the "@" is first or last.
Result<NameAndRequest> split_version_request(std::string_view text);

// An exact version (1.2.0, v1.2.0) or a range (^1.2, >=1, <2).
class VersionRequest {
public:
    // Kind `usage` for an empty text or one that is neither.
    static Result<VersionRequest> parse(std::string_view text);

    bool is_exact() const { return std::holds_alternative<semver::Version>(value_); }
    const semver::Version* exact() const { return std::get_if<semver::Version>(&value_); }
    const semver::Requirement* range() const { return std::get_if<semver::Requirement>(&value_); }
    // The canonical text of the version or of the requirement.
    std::string display() const;
    // True when `version` is the exact version, or matches the range.
    bool accepts(const semver::Version& version) const;

private:
    explicit VersionRequest(std::variant<semver::Version, semver::Requirement> v) : value_(std::move(v)) {}
    std::variant<semver::Version, semver::Requirement> value_;
};

// One tag read as a release of one capability.
struct ReleaseTag {
    std::string tag;  // as listed, prefix and "v" included
    semver::Version version;
    bool scoped = false;  // the tag begins with the capability's name and "/" or "-"
};

// The release that `tag` names for capability `name`, if it is one.
std::optional<ReleaseTag> parse_release_tag(std::string_view tag, std::string_view name);

// The releases of `name` among `tags`, ascending (stable); scoped tags, when
// there are any, set the unscoped ones aside.
std::vector<ReleaseTag> release_tags(const std::vector<RemoteTag>& tags, std::string_view name);

// The greatest release that the request accepts (the last among equals).
std::optional<ReleaseTag> select_release(const std::vector<ReleaseTag>& releases, const VersionRequest& request);

// The greatest release (the last among equals), pre-releases included.
std::optional<ReleaseTag> latest_release(const std::vector<ReleaseTag>& releases);

// The release of `name` chosen for `request`; kind `not_found` when there is
// no release tag at all, or none that the request accepts.
Result<ReleaseTag> resolve_release(const std::vector<RemoteTag>& tags, std::string_view name,
                                   const VersionRequest& request);

struct TagIntegrity {
    enum class State : std::uint8_t { unchanged, moved, missing };
    State state = State::missing;
    std::string moved_to;  // the commit the tag names now, when moved
};

// Whether the first listed tag named `tag` still names `commit`.
TagIntegrity tag_integrity(std::string_view tag, std::string_view commit, const std::vector<RemoteTag>& tags);

}  // namespace vorn
