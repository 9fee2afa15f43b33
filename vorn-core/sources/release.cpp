/*
 * Turns the tags listed by a remote into an ordered set of releases for one capability and picks
 * the one that a version request asks for. In `resolve_release`, tags that do not read as versions
 * drop out, the rest are sorted, and the greatest accepted one is chosen. The functions keep no
 * state between calls: the caller supplies the tag list and gets copies back. The same kind of
 * list also shows whether a recorded tag still points at its commit.
 */
#include "vorn-core/sources/release.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn-core/util/utf8.h"

namespace vorn {

Result<NameAndRequest> split_version_request(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos) return NameAndRequest{std::string(text), std::nullopt};
    if (at == 0) {
        return fail(VornError::usage(fmt::format("'{}' has a version requirement but no capability name", text))
                        .with_hint("write <name>@<version>, as in security-review@^1.2"));
    }
    // A lone "@" never gets here, since the check for a leading "@" has already returned.
    if (at + 1 == text.size()) {
        return fail(VornError::usage(fmt::format("'{}' ends in '@' with no version after it", text))
                        .with_hint("write <name>@<version>, as in security-review@^1.2, or drop the '@'"));
    }
    // The request is passed on unchecked: "a@b@c" gives name "a" and request "b@c", which
    // `VersionRequest::parse` has yet to judge.
    return NameAndRequest{std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

Result<VersionRequest> VersionRequest::parse(std::string_view text) {
    std::string_view trimmed = utf8::trim(text);
    if (trimmed.empty()) return fail(VornError::usage("a version requirement cannot be empty"));
    std::string_view bare = trimmed.starts_with('v') ? trimmed.substr(1) : trimmed;
    // The exact form is tried first, so a text that both parsers would take pins one release. Only
    // this attempt drops a leading "v"; the range parser gets the text with it.
    if (auto version = semver::parse_version(bare)) return VersionRequest(std::move(*version));
    auto requirement = semver::parse_requirement(trimmed);
    if (requirement) return VersionRequest(std::move(*requirement));
    return fail(
        VornError::usage(fmt::format("'{}' is not a version or a version range: {}", trimmed, requirement.error()))
            .with_hint("use an exact release such as 1.2.0, or a range such as ^1.2 or >=1, <2"));
}

std::string VersionRequest::display() const {
    if (auto v = exact()) return v->to_string();
    // The variant holds one of two types, so `range()` is not null once `exact()` is.
    return range()->to_string();
}

bool VersionRequest::accepts(const semver::Version& version) const {
    if (auto v = exact()) return *v == version;
    return range()->matches(version);
}

std::optional<ReleaseTag> parse_release_tag(std::string_view tag, std::string_view name) {
    std::string_view rest = tag;
    bool scoped = false;
    // The strict size test keeps the index of the separator in bounds. The separator stops "lint"
    // from claiming "linter/v1.0.0", while "lint-v1.2.0" leaves "v1.2.0" to parse.
    if (!name.empty() && tag.size() > name.size() && tag.starts_with(name) &&
        (tag[name.size()] == '/' || tag[name.size()] == '-')) {
        rest = tag.substr(name.size() + 1);
        scoped = true;
    }
    if (rest.starts_with('v')) rest.remove_prefix(1);
    auto version = semver::parse_version(rest);
    if (!version) return std::nullopt;
    return ReleaseTag{std::string(tag), std::move(*version), scoped};
}

std::vector<ReleaseTag> release_tags(const std::vector<RemoteTag>& tags, std::string_view name) {
    std::vector<ReleaseTag> releases;
    for (const auto& t : tags) {
        if (auto r = parse_release_tag(t.name, name)) releases.push_back(std::move(*r));
    }
    // This needs the whole list first: for "lint", the tags v3.0.0 and lint/v1.1.0 leave just
    // 1.1.0, although 3.0.0 is greater.
    if (std::any_of(releases.begin(), releases.end(), [](const ReleaseTag& r) { return r.scoped; })) {
        std::erase_if(releases, [](const ReleaseTag& r) { return !r.scoped; });
    }
    // Stability keeps equal versions, such as v1.2.0 and 1.2.0, in listed order, which settles the
    // tie in `greatest`.
    std::stable_sort(releases.begin(), releases.end(),
                     [](const ReleaseTag& a, const ReleaseTag& b) { return a.version < b.version; });
    return releases;
}

namespace {

// The greatest element that `keep` accepts; the last one among equals.
template <class Pred>
std::optional<ReleaseTag> greatest(const std::vector<ReleaseTag>& releases, Pred keep) {
    const ReleaseTag* best = nullptr;
    for (const auto& r : releases) {
        if (!keep(r)) continue;
        // Negating "less than" lets an equal version replace the current best.
        if (best == nullptr || !(r.version < best->version)) best = &r;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace

std::optional<ReleaseTag> select_release(const std::vector<ReleaseTag>& releases, const VersionRequest& request) {
    return greatest(releases, [&](const ReleaseTag& r) { return request.accepts(r.version); });
}

std::optional<ReleaseTag> latest_release(const std::vector<ReleaseTag>& releases) {
    return greatest(releases, [](const ReleaseTag&) { return true; });
}

Result<ReleaseTag> resolve_release(const std::vector<RemoteTag>& tags, std::string_view name,
                                   const VersionRequest& request) {
    auto releases = release_tags(tags, name);
    if (releases.empty()) {
        return fail(
            VornError::make(ErrorKind::not_found, fmt::format("no release tags for '{}' in the repository", name))
                .with_hint(fmt::format("a tag such as v1.2.0 or {}/v1.2.0 marks a release; omit the "
                                       "version to install the latest commit",
                                       name)));
    }
    if (auto chosen = select_release(releases, request)) return *chosen;
    std::vector<std::string> shown;
    // Relies on the ascending order from `release_tags`: walking backwards shows the newest first,
    // and with twelve releases the two lowest are left out.
    for (auto it = releases.rbegin(); it != releases.rend() && shown.size() < 10; ++it) {
        shown.push_back(it->version.to_string());
    }
    return fail(VornError::make(ErrorKind::not_found, fmt::format("no release of '{}' matches {}; available: {}", name,
                                                                  request.display(), fmt::join(shown, ", "))));
}

TagIntegrity tag_integrity(std::string_view tag, std::string_view commit, const std::vector<RemoteTag>& tags) {
    for (const auto& t : tags) {
        if (t.name != tag) continue;
        // Commits are compared as text, so a shortened hash would count as moved.
        if (t.commit == commit) return {TagIntegrity::State::unchanged, {}};
        return {TagIntegrity::State::moved, t.commit};
    }
    return {TagIntegrity::State::missing, {}};
}

}  // namespace vorn
