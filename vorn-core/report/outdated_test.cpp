#include "vorn-core/report/outdated.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

OutdatedRow git_row(std::string id, VersionScheme scheme, std::string status, std::optional<std::string> release) {
    OutdatedRow row;
    row.id = std::move(id);
    row.status = std::move(status);
    row.from_git = true;
    row.version_scheme = scheme;
    row.latest_release = std::move(release);
    return row;
}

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
    local.from_git = false;
    rows.push_back(local);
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
    local.targets["cursor"];
    local.targets["claude"];
    lockfile.capabilities["a-untargeted"].source = LocalSource{"x"};
    CapabilityLockEntry& pack = lockfile.capabilities["m-pack"];
    pack.version = "3.0.0";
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
    EXPECT_NE(json.find("\"status\": \"outdated\",\n    \"change\": \"minor\",\n    \"latest_release\": \"1.3.0\""),
              std::string::npos)
        << json;
}

TEST(Classify, PacksFromARegistryShareOneResult) {
    CapabilityLockEntry entry;
    entry.version = "3.0.0";
    entry.source = PackProvenance{"team", "1.0.0", std::string(64, 'b'), "registry.example/team", "skills/p"};
    PackCache cache;
    const Classification first = classify("p1", entry, OutdatedTransport{}, cache);
    EXPECT_EQ(first, (Classification{"1.0.0", "unavailable", "error", std::nullopt}));
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains("registry.example/team:1.0.0@" + std::string(64, 'b')));
    EXPECT_EQ(classify("p2", entry, OutdatedTransport{}, cache), first);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(Classify, BuiltInCatalogComparesVersionTexts) {
    CapabilityLockEntry entry;
    entry.version = "1.0.0";
    entry.source = CatalogSource{"memory", "1.0.0", std::nullopt};
    PackCache cache;
    EXPECT_EQ(classify("memory", entry, {}, cache), (Classification{"1.0.0", "1.0.0", "up to date", std::nullopt}));
    entry.version = "1.0";
    EXPECT_EQ(classify("memory", entry, {}, cache), (Classification{"1.0", "1.0.0", "outdated", std::nullopt}));
    entry.source = CatalogSource{"no-such-server", "1.0", std::nullopt};
    EXPECT_EQ(classify("x", entry, {}, cache), (Classification{"1.0", "unavailable", "error", std::nullopt}));
}

}  // namespace
}  // namespace vorn
