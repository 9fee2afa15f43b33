/*
 * Checks how release texts are read and chosen, from splitting a request off a name to finding
 * whether a recorded tag has moved. The helpers build the inputs: `tags` makes a remote's listing,
 * `request` parses a version text, and `tag_names` reduces releases to their tags so that order
 * can be compared. The selection tests pass listings through `release_tags` first, since choosing
 * the last among equals depends on its stable ascending order. Error messages and hints are mostly
 * compared word for word, so rewording one means changing it here too.
 */
#include "vorn-core/sources/release.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vorn {
namespace {

// Commits are numbered by position, so the first tag gets "c0" and the second "c1".
std::vector<RemoteTag> tags(std::initializer_list<const char*> names) {
    std::vector<RemoteTag> out;
    int i = 0;
    for (const char* n : names) out.push_back({n, "c" + std::to_string(i++)});
    return out;
}

// For texts that are expected to parse; refusals are tested on `VersionRequest::parse` directly.
VersionRequest request(std::string_view text) {
    auto r = VersionRequest::parse(text);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
    // function that returns a value.
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
    return std::move(r).value();
}

// Keeps the given order and the tag's own spelling, so "1.2.0" and "v1.2.0" stay distinct although
// their versions are equal.
std::vector<std::string> tag_names(const std::vector<ReleaseTag>& releases) {
    std::vector<std::string> out;
    for (const auto& r : releases) out.push_back(r.tag);
    return out;
}

TEST(SplitVersionRequest, SplitsAtTheFirstAt) {
    auto plain = split_version_request("my-skill");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->name, "my-skill");
    EXPECT_FALSE(plain->request);
    auto ranged = split_version_request("my-skill@^1.2");
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->name, "my-skill");
    EXPECT_EQ(ranged->request, "^1.2");
    auto twice = split_version_request("a@b@c");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->name, "a");
    EXPECT_EQ(twice->request, "b@c");
}

TEST(SplitVersionRequest, RefusesAMissingNameOrVersion) {
    // A lone "@" is both first and last; the missing name is the error reported.
    for (const char* text : {"@1.2", "@"}) {
        auto r = split_version_request(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().message, fmt::format("'{}' has a version requirement but no capability name", text));
        EXPECT_EQ(r.error().hint, "write <name>@<version>, as in security-review@^1.2");
    }
    auto r = split_version_request("my-skill@");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::usage);
    EXPECT_EQ(r.error().message, "'my-skill@' ends in '@' with no version after it");
    EXPECT_EQ(r.error().hint, "write <name>@<version>, as in security-review@^1.2, or drop the '@'");
}

TEST(VersionRequestParse, ExactVersionsAndRanges) {
    // Three plain numbers make an exact version, while a shorter text such as "1.2" becomes the
    // range ^1.2. An "=" makes a range even with all three numbers. The display drops a leading
    // "v" and surrounding spaces but keeps pre-release and build parts.
    const struct {
        const char* text;
        bool exact;
        const char* display;
    } cases[] = {
        {"1.2.0", true, "1.2.0"},         {"v1.2.0", true, "1.2.0"}, {" 1.2.0-rc.1 ", true, "1.2.0-rc.1"},
        {"=1.2.0", false, "=1.2.0"},      {"1.2", false, "^1.2"},    {"1", false, "^1"},
        {"^1.2", false, "^1.2"},          {"~1.2", false, "~1.2"},   {">=1, <2", false, ">=1, <2"},
        {"1.2.0+b.1", true, "1.2.0+b.1"},
    };
    for (const auto& c : cases) {
        auto r = request(c.text);
        EXPECT_EQ(r.is_exact(), c.exact) << c.text;
        EXPECT_EQ(r.display(), c.display) << c.text;
    }
}

TEST(VersionRequestParse, RefusesEmptyAndUnreadableText) {
    auto empty = VersionRequest::parse(" \t ");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ErrorKind::usage);
    EXPECT_EQ(empty.error().message, "a version requirement cannot be empty");
    EXPECT_FALSE(empty.error().hint);

    // "v1.2" is refused although "1.2" is a range: the "v" goes only with a full version. It must
    // also be lower case.
    for (const char* text : {"latest", "V1.2.0", "v1.2"}) {
        auto r = VersionRequest::parse(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_TRUE(r.error().message.starts_with(fmt::format("'{}' is not a version or a version range: ", text)))
            << r.error().message;
        // The message has to be longer than its fixed start, so some reason follows the colon
        // without its wording being fixed here.
        EXPECT_GT(r.error().message.size(), fmt::format("'{}' is not a version or a version range: ", text).size());
        EXPECT_EQ(r.error().hint, "use an exact release such as 1.2.0, or a range such as ^1.2 or >=1, <2");
    }
}

TEST(ParseReleaseTag, ScopedAndPlainTags) {
    // The name must be followed directly by "/" or "-", so "my-skillx-1.0.0" is no release of
    // "my-skill". The version column is read only for rows that are releases.
    const struct {
        const char* tag;
        bool release;
        bool scoped;
        const char* version;
    } cases[] = {
        {"my-skill/v1.2.0", true, true, "1.2.0"},
        {"my-skill-1.2.0", true, true, "1.2.0"},
        {"v1.2.0", true, false, "1.2.0"},
        {"1.2.0", true, false, "1.2.0"},
        {"my-skill", false, false, ""},
        {"other/v1.0.0", false, false, ""},
        {"my-skillx-1.0.0", false, false, ""},
        {"V1.2.0", false, false, ""},
        {"v1.2", false, false, ""},
        {"my-skill/latest", false, false, ""},
        {"v2.0.0-rc.1", true, false, "2.0.0-rc.1"},
    };
    for (const auto& c : cases) {
        auto r = parse_release_tag(c.tag, "my-skill");
        ASSERT_EQ(r.has_value(), c.release) << c.tag;
        if (!r) continue;
        EXPECT_EQ(r->tag, c.tag);
        EXPECT_EQ(r->scoped, c.scoped) << c.tag;
        EXPECT_EQ(r->version.to_string(), c.version) << c.tag;
    }
    // An empty name never scopes.
    auto r = parse_release_tag("-1.0.0", "");
    // Were an empty name allowed to scope, the "-" would count as the separator and leave 1.0.0 as
    // a version.
    EXPECT_FALSE(r);
}

TEST(ReleaseTags, ScopedTagsSetPlainOnesAsideAndSortStably) {
    // One scoped tag is enough: 1.5.0 is kept alone although the plain 2.0.0 is greater.
    EXPECT_EQ(tag_names(release_tags(tags({"v1.0.0", "v2.0.0", "my-skill/v1.5.0"}), "my-skill")),
              std::vector<std::string>{"my-skill/v1.5.0"});
    EXPECT_EQ(tag_names(release_tags(tags({"v2.0.0", "junk", "v1.0.0"}), "my-skill")),
              (std::vector<std::string>{"v1.0.0", "v2.0.0"}));
    // 1.2.0 and v1.2.0 compare equal, so they keep their listed order after the smaller 1.1.0.
    EXPECT_EQ(tag_names(release_tags(tags({"1.2.0", "v1.2.0", "v1.1.0"}), "x")),
              (std::vector<std::string>{"v1.1.0", "1.2.0", "v1.2.0"}));
}

TEST(SelectRelease, ChoosesTheGreatestAcceptedAndTheLastAmongEquals) {
    auto releases = release_tags(tags({"1.2.0", "v1.2.0"}), "x");
    EXPECT_EQ(latest_release(releases)->tag, "v1.2.0");
    EXPECT_EQ(select_release(releases, request("1.2.0"))->tag, "v1.2.0");

    auto built = release_tags(tags({"v1.2.0+build.5"}), "x");
    // Build metadata counts in an exact match: 1.2.0+build.5 is not 1.2.0.
    EXPECT_FALSE(select_release(built, request("1.2.0")));

    auto mixed = release_tags(tags({"v1.2.0", "v1.2.9", "v1.3.0-rc.1", "v2.0.0"}), "x");
    // 1.3.0-rc.1 is greater than 1.2.9 and below 2.0.0, but a range that names no pre-release does
    // not accept one.
    EXPECT_EQ(select_release(mixed, request("^1.2"))->tag, "v1.2.9");
    // Here the range itself names a pre-release of 1.3.0, which lets the candidate in; <2 keeps
    // 2.0.0 out.
    EXPECT_EQ(select_release(mixed, request(">=1.3.0-rc.1, <2"))->tag, "v1.3.0-rc.1");
    EXPECT_FALSE(select_release(mixed, request("^3")));

    EXPECT_EQ(latest_release(release_tags(tags({"v1.9.0", "v2.0.0-rc.1"}), "x"))->tag, "v2.0.0-rc.1");
    EXPECT_FALSE(latest_release({}));
}

TEST(ResolveRelease, ListsTheTenGreatestWhenNothingMatches) {
    std::vector<RemoteTag> many;
    // Twelve releases, 1.0.0 to 1.11.0, so the list of ten must leave out 1.1.0 and 1.0.0. Going
    // past 1.9.0 also shows that the order is numeric, as text order would put 1.9.0 before
    // 1.11.0.
    for (int minor = 0; minor <= 11; ++minor) many.push_back({fmt::format("v1.{}.0", minor), "c"});
    auto r = resolve_release(many, "my-skill", request("^2"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::not_found);
    EXPECT_EQ(r.error().message,
              "no release of 'my-skill' matches ^2; available: 1.11.0, 1.10.0, 1.9.0, 1.8.0, 1.7.0, 1.6.0, 1.5.0, "
              "1.4.0, 1.3.0, 1.2.0");
    EXPECT_FALSE(r.error().hint);

    auto few = resolve_release(tags({"v0.1.0", "v0.2.0"}), "s", request("1.0.0"));
    ASSERT_FALSE(few);
    EXPECT_EQ(few.error().message, "no release of 's' matches 1.0.0; available: 0.2.0, 0.1.0");

    // ~1.4 accepts 1.4.x only, so the greater 1.5.0 to 1.11.0 are passed over.
    auto ok = resolve_release(many, "my-skill", request("~1.4"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->tag, "v1.4.0");
}

TEST(ResolveRelease, NoReleaseTagsAtAll) {
    // "v1" is not a full version and "other/v1.0.0" carries another name, so nothing is left to
    // match and the error speaks of missing tags, not of an unmatched request.
    auto r = resolve_release(tags({"main-snapshot", "v1", "other/v1.0.0"}), "my-skill", request("^1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::not_found);
    EXPECT_EQ(r.error().message, "no release tags for 'my-skill' in the repository");
    EXPECT_EQ(r.error().hint,
              "a tag such as v1.2.0 or my-skill/v1.2.0 marks a release; omit the version to install the latest commit");
}

TEST(TagIntegrity, UnchangedMovedMissing) {
    std::vector<RemoteTag> listed{{"v1.0.0", "aaa"}, {"v1.1.0", "bbb"}, {"v1.1.0", "ccc"}};
    EXPECT_EQ(tag_integrity("v1.0.0", "aaa", listed).state, TagIntegrity::State::unchanged);
    auto moved = tag_integrity("v1.0.0", "zzz", listed);
    EXPECT_EQ(moved.state, TagIntegrity::State::moved);
    // The commit reported is the listed one, not the recorded "zzz".
    EXPECT_EQ(moved.moved_to, "aaa");
    EXPECT_EQ(tag_integrity("v9.0.0", "aaa", listed).state, TagIntegrity::State::missing);
    // Only the first of two same-named tags counts.
    EXPECT_EQ(tag_integrity("v1.1.0", "bbb", listed).state, TagIntegrity::State::unchanged);
    // "ccc" is listed for this tag, but the first entry says "bbb", so the tag counts as moved.
    EXPECT_EQ(tag_integrity("v1.1.0", "ccc", listed).state, TagIntegrity::State::moved);
}

}  // namespace
}  // namespace vorn
