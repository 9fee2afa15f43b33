/*
 * Pins down how the update status of a capability is worked out and shown, without any network.
 * Hand-built lockfile entries go through classify or collect_rows, and registry answers come from
 * lambdas put into OutdatedTransport, or from none at all. The expected values fix the status
 * texts, the wording of hints and reasons, and the JSON layout, so a change of wording breaks
 * tests here. Each test that classifies owns its PackCache, because a cached pack result would
 * otherwise carry over into the next check.
 */
#include "vorn-core/report/outdated.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Sets only what the hint tests vary; target stays empty, so two calls with equal arguments give
// equal rows.
OutdatedRow git_row(std::string id, VersionScheme scheme, std::string status, std::optional<std::string> release) {
    OutdatedRow row;
    row.id = std::move(id);
    row.status = std::move(status);
    row.from_git = true;
    row.version_scheme = scheme;
    row.latest_release = std::move(release);
    return row;
}

// Only a and d give a note: both come from git, follow a commit, have a known release and did not
// fail their check. Row b is left out for its scheme, c for its error and e for its missing
// release.
TEST(ReleaseHints, OnePerIdForCommitFollowingRowsWithReleases) {
    std::vector<OutdatedRow> rows = {
        git_row("a", VersionScheme::sha, "up to date", "1.4.2"),
        git_row("a", VersionScheme::sha, "up to date", "1.4.2"),       // same id: once
        git_row("b", VersionScheme::semver, "outdated", "2.0.0"),      // pinned to a release
        git_row("c", VersionScheme::declared, "error", "1.0.0"),       // failed check
        git_row("d", VersionScheme::declared, "outdated", "nightly"),  // not a version: the text itself
        git_row("e", VersionScheme::sha, "up to date", std::nullopt),
    };
    OutdatedRow local = git_row("f", VersionScheme::sha, "not checked", "1.0.0");
    // A row that is not from git gives no note, even with the sha scheme and a release set.
    local.from_git = false;
    rows.push_back(local);
    // The suggested range keeps major and minor and drops the patch, so 1.4.2 becomes ^1.4. A
    // release that is no version cannot form a range and follows the @ unchanged.
    EXPECT_EQ(release_hints(rows),
              (std::vector<std::string>{
                  "note: a follows a commit, but its repository publishes releases (newest 1.4.2); 'vorn update "
                  "a@^1.4' pins one",
                  "note: d follows a commit, but its repository publishes releases (newest nightly); 'vorn update "
                  "d@nightly' pins one"}));
}

TEST(CollectRows, EveryTargetOnceCheckedAndJsonForm) {
    Lockfile lockfile;
    CapabilityLockEntry& local = lockfile.capabilities["z-local"];
    local.version = "0.1.0";
    local.source = LocalSource{"src"};
    // Indexing alone inserts a target with default data. cursor goes in before claude, yet the
    // rows below expect claude first, which shows that harness ids and not insertion decide the
    // order.
    local.targets["cursor"];
    local.targets["claude"];
    // A capability without targets adds no row, so three capabilities with two, zero and one
    // targets give three rows.
    lockfile.capabilities["a-untargeted"].source = LocalSource{"x"};
    CapabilityLockEntry& pack = lockfile.capabilities["m-pack"];
    pack.version = "3.0.0";
    // No registry is recorded for this pack, so there is nothing to ask: the status is "not
    // checked" and current is the capability's own 3.0.0, not the pack's 1.0.0.
    pack.source = PackProvenance{"team", "1.0.0", std::string(64, 'a'), std::nullopt, "skills/p"};
    pack.targets["claude"];

    std::vector<OutdatedRow> rows;
    PackCache cache;
    collect_rows(lockfile, OutdatedTransport{}, cache, rows);
    sort_outdated_rows(rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "m-pack");
    EXPECT_EQ(rows[0].current, "3.0.0");
    EXPECT_EQ(rows[0].status, "not checked");
    EXPECT_EQ(rows[1].target, "claude");
    EXPECT_EQ(rows[2].target, "cursor");
    EXPECT_EQ(outdated_rows_json({rows[1]}),
              "[\n  {\n    \"id\": \"z-local\",\n    \"type\": \"skill\",\n    \"target\": \"claude\",\n"
              "    \"version_scheme\": \"declared\",\n    \"current\": \"0.1.0\",\n    \"latest\": null,\n"
              "    \"status\": \"not checked\"\n  }\n]");
    // This comparison works on JSON values and ignores key order; the text comparison above is the
    // one that fixes the order of the keys.
    EXPECT_EQ(rows[1].as_json_value(), nlohmann::json({{"id", "z-local"},
                                                       {"type", "skill"},
                                                       {"target", "claude"},
                                                       {"version_scheme", "declared"},
                                                       {"current", "0.1.0"},
                                                       {"latest", nullptr},
                                                       {"status", "not checked"}}));
}

TEST(CollectRows, ChangeKindIsSplitOffTheStatus) {
    OutdatedRow row;
    row.status = "outdated";
    row.change = "minor";
    row.latest_release = "1.3.0";
    row.latest = "1.3.0";
    const std::string json = outdated_rows_json({row});
    // Searching for the three lines as one piece checks that they are adjacent and in this order,
    // and that the kind of change does not leak into the status text.
    EXPECT_NE(json.find("\"status\": \"outdated\",\n    \"change\": \"minor\",\n    \"latest_release\": \"1.3.0\""),
              std::string::npos)
        << json;
}

TEST(Classify, PacksFromARegistryShareOneResult) {
    CapabilityLockEntry entry;
    entry.version = "3.0.0";
    // With a registry recorded, current becomes the pack version 1.0.0 instead of the entry's
    // 3.0.0, since the pack is what the registry publishes.
    entry.source = PackProvenance{"team", "1.0.0", std::string(64, 'b'), "registry.example/team", "skills/p"};
    PackCache cache;
    const Classification first = classify("p1", entry, OutdatedTransport{}, cache);
    EXPECT_EQ(first,
              (Classification{"1.0.0", "unavailable", "error", std::nullopt, "registries are not reached here"}));
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains("registry.example/team:1.0.0@" + std::string(64, 'b')));
    // Another capability name with the same source must hit the cached entry: the result is equal
    // and the cache does not grow.
    EXPECT_EQ(classify("p2", entry, OutdatedTransport{}, cache), first);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(Classify, BuiltInCatalogComparesVersionTexts) {
    CapabilityLockEntry entry;
    entry.version = "1.0.0";
    entry.source = CatalogSource{"memory", "1.0.0", std::nullopt};
    PackCache cache;
    EXPECT_EQ(classify("memory", entry, {}, cache), (Classification{"1.0.0", "1.0.0", "up to date", std::nullopt}));
    // The versions are compared as text: 1.0 and 1.0.0 differ, so the row is outdated. The source
    // still says 1.0.0, which shows that current is taken from the entry.
    entry.version = "1.0";
    EXPECT_EQ(classify("memory", entry, {}, cache), (Classification{"1.0", "1.0.0", "outdated", std::nullopt}));
    entry.source = CatalogSource{"no-such-server", "1.0", std::nullopt};
    EXPECT_EQ(classify("x", entry, {}, cache), (Classification{"1.0", "unavailable", "error", std::nullopt,
                                                               "the catalog no longer has no-such-server"}));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(ComparePackVersions, TakesTheGreatestSemanticVersionTag) {
    using State = PackVersionComparison::State;
    struct Case {
        std::string installed;
        std::vector<std::string> tags;
        PackVersionComparison expected;
    };
    // Precedence is numeric, so 1.10.0 beats 1.9.0. A pre-release counts as newer than 1.2.0 but
    // ranks below its own release 1.3.0. When the installed text or all of the tags fail to parse,
    // the answer is not_comparable and newest stays empty.
    const Case cases[] = {
        {"1.2.0", {"1.2.0", "1.10.0", "1.9.0", "latest"}, {State::newer, "1.10.0"}},
        {"1.2.0", {"1.2.0", "1.1.0"}, {State::up_to_date, ""}},
        {"1.2.0", {"1.3.0-rc.1", "v2.0.0"}, {State::newer, "1.3.0-rc.1"}},
        {"1.3.0", {"1.3.0-rc.1"}, {State::up_to_date, ""}},
        {"1.2.0", {}, {State::not_comparable, ""}},
        {"1.2.0", {"latest", "v1.3.0"}, {State::not_comparable, ""}},
        {"release-7", {"1.0.0"}, {State::not_comparable, ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_pack_versions(c.installed, c.tags), c.expected) << c.installed;
    }
}

TEST(Classify, PackRowsCombineTheListingAndTheTagCheck) {
    using Tag = PackTagIntegrity::State;
    struct Case {
        std::vector<std::string> tags;
        PackTagIntegrity integrity;
        Classification expected;
    };
    // The tag check outranks the version comparison: with 1.1.0 listed, an intact tag gives
    // "outdated", but a missing or unverifiable one replaces that status. The latest column keeps
    // the listing's result in each case.
    const Case cases[] = {
        {{"1.0.0", "1.1.0"}, {Tag::intact, ""}, {"1.0.0", "1.1.0", "outdated", std::nullopt}},
        {{"1.0.0"}, {Tag::intact, ""}, {"1.0.0", "1.0.0", "up to date", std::nullopt}},
        {{"latest"}, {Tag::intact, ""}, {"1.0.0", "\u2014", "not checked", std::nullopt}},
        {{"1.0.0"}, {Tag::repointed, "sha256:cc"}, {"1.0.0", "1.0.0", "repointed", std::nullopt}},
        {{"1.1.0"}, {Tag::tag_missing, ""}, {"1.0.0", "1.1.0", "tag missing", std::nullopt}},
        {{"1.1.0"},
         {Tag::unverifiable, "no answer"},
         {"1.0.0", "1.1.0", "error", std::nullopt, "could not verify the tag 1.0.0: no answer"}},
    };
    for (const Case& c : cases) {
        CapabilityLockEntry entry;
        entry.version = "3.0.0";
        entry.source = PackProvenance{"team", "1.0.0", std::string(64, 'b'), "registry.example/team", "skills/p"};
        int listings = 0;
        OutdatedTransport transport;
        transport.packs.list_versions = [&](const PackProvenance& source,
                                            const std::string& registry) -> Result<std::vector<std::string>> {
            EXPECT_EQ(source.version, "1.0.0");
            EXPECT_EQ(registry, "registry.example/team");
            ++listings;
            return c.tags;
        };
        transport.packs.verify_tag = [&](const PackProvenance& source, const std::string&) {
            EXPECT_EQ(source.version, "1.0.0");
            return c.integrity;
        };
        PackCache cache;
        EXPECT_EQ(classify("p1", entry, transport, cache), c.expected);
        // The second capability shares the pack, so it is answered from the cache; the counter
        // proves that the registry was listed once for both.
        EXPECT_EQ(classify("p2", entry, transport, cache), c.expected);
        EXPECT_EQ(listings, 1);
    }
    CapabilityLockEntry entry;
    entry.source = PackProvenance{"team", "1.0.0", std::string(64, 'b'), "registry.example/team", "skills/p"};
    OutdatedTransport failing;
    failing.packs.list_versions = [](const PackProvenance&, const std::string&) -> Result<std::vector<std::string>> {
        return fail(
            VornError::make(ErrorKind::source, "could not list OCI pack tags: x").with_hint("pass --plain-http"));
    };
    // The tag check reports intact here, so the error can only come from the listing. Its hint is
    // expected in parentheses after the message.
    failing.packs.verify_tag = [](const PackProvenance&, const std::string&) { return PackTagIntegrity{}; };
    PackCache cache;
    EXPECT_EQ(classify("p", entry, failing, cache),
              (Classification{"1.0.0", "unavailable", "error", std::nullopt,
                              "could not list OCI pack tags: x (pass --plain-http)"}));
}

}  // namespace
}  // namespace vorn
