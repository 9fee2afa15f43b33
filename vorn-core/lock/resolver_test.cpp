/*
 * Tests name lookup across scopes against real lockfiles in temporary folders. The fixture points
 * HOME at one folder and uses another as the project, so tests write lockfiles for either scope
 * and then call the resolver, which reads them back from disk. Some tests change the environment
 * or damage a file halfway to show which scope a call depends on.
 */
#include "vorn-core/lock/resolver.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/model/paths.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

using test::ScopedEnv;
using test::TempDir;

// A complete entry with one target, so that it survives being written and read back. The digest is
// 64 characters, the length of a SHA-256 in hex.
CapabilityLockEntry entry(CapabilitySource source, std::string version = "1.0.0") {
    CapabilityLockEntry e;
    e.version = std::move(version);
    e.source = std::move(source);
    TargetLockEntry t;
    t.installed_path = ".claude/skills/x";
    t.sha256 = std::string(64, 'a');
    e.targets["claude"] = t;
    return e;
}

// A project folder and a home folder, HOME pointing at the latter.
class Scopes : public ::testing::Test {
protected:
    // The folders already exist here, since members are built before the constructor body.
    // XDG_STATE_HOME is cleared because a value inherited from the machine running the tests would
    // move the global lockfile out of `home_`.
    Scopes() {
        env_.set("HOME", home_.path().string());
        env_.unset("XDG_STATE_HOME");
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed and runs on.
    void write_project(const Lockfile& lockfile) { ASSERT_TRUE(write_lockfile(project_.path(), lockfile)); }
    void write_global(const Lockfile& lockfile) {
        ASSERT_TRUE(write_scoped_lockfile(home_.path(), Scope::global, lockfile));
    }
    std::optional<fs::path> root() const { return project_.path(); }

    ScopedEnv env_;
    TempDir project_;
    TempDir home_;
};

TEST_F(Scopes, LockfilePaths) {
    EXPECT_EQ(lockfile_path_for(Scope::project, root()), project_.path() / "vorn.lock");
    EXPECT_EQ(lockfile_path_for(Scope::project, std::nullopt), std::nullopt);
    EXPECT_EQ(lockfile_path_for(Scope::global, std::nullopt), home_.path() / ".local/state/vorn/vorn.lock");
    // Passing a project root makes no difference to the global path.
    EXPECT_EQ(lockfile_path_for(Scope::global, root()), home_.path() / ".local/state/vorn/vorn.lock");
    EXPECT_EQ(scoped_lockfile_path(home_.path(), Scope::global), global_lockfile(home_.path()));
    // XDG_STATE_HOME takes the place of the `.local/state` part under HOME.
    env_.set("XDG_STATE_HOME", (home_ / "state").string());
    EXPECT_EQ(lockfile_path_for(Scope::global, std::nullopt), home_.path() / "state/vorn/vorn.lock");
    // XDG_STATE_HOME is still set at this point, so this shows that it is not enough without HOME.
    env_.unset("HOME");
    EXPECT_EQ(lockfile_path_for(Scope::global, std::nullopt), std::nullopt);
    // An empty HOME counts as no HOME; otherwise the result would be a relative path.
    env_.set("HOME", "");
    EXPECT_EQ(lockfile_path_for(Scope::global, std::nullopt), std::nullopt);
    // The byte e9 with no continuation bytes after it is not valid UTF-8, and such a HOME gives no
    // path.
    env_.set("HOME", "/home/caf\xe9");
    EXPECT_EQ(lockfile_path_for(Scope::global, std::nullopt), std::nullopt);
}

TEST_F(Scopes, ProjectCopyWinsThenGlobalAfterRemoval) {
    Lockfile project;
    // The two copies differ in version and source, so the checks below can tell which one was
    // returned.
    project.capabilities["review"] = entry(LocalSource{"skills/review"}, "2.0.0");
    Lockfile global;
    global.capabilities["review"] = entry(GitSource{"https://x/r.git", "", "abc", {}, {}}, "1.0.0");
    write_project(project);
    write_global(global);

    auto found = resolve_entry("review", root());
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->scope, Scope::project);
    EXPECT_EQ((*found)->entry.version, "2.0.0");
    EXPECT_TRUE(*overrides_global("review", root()));

    project.capabilities.erase("review");
    // The file has to be written again: the resolver sees only what is on disk, not this object.
    write_project(project);
    found = resolve_entry("review", root());
    // The first test is for a read without error, the second for an entry having been found.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->scope, Scope::global);
    // Compares the whole entry, so it also covers the write and read of a git source.
    EXPECT_EQ((*found)->entry, global.capabilities["review"]);
    EXPECT_FALSE(*overrides_global("review", root()));

    // Names are compared byte for byte.
    EXPECT_FALSE(*resolve_entry("Review", root()));
    EXPECT_FALSE(*resolve_entry("nowhere", root()));
}

TEST_F(Scopes, NoLockfilesAnywhere) {
    // The star unwraps the Result, so these lines need the call to succeed and then check that it
    // found nothing.
    EXPECT_FALSE(*resolve_entry("x", root()));
    // Differs from the line above: there the project has a path but no file, here it has no path.
    EXPECT_FALSE(*resolve_entry("x", std::nullopt));
    EXPECT_FALSE(*overrides_global("x", root()));
    EXPECT_FALSE(*check_collision("x", std::nullopt));
    // A lockfile that does not exist is a success holding no lockfile, not an error.
    auto read = read_lockfile(Scope::project, root());
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
}

TEST_F(Scopes, OverridesOnlyWhenBothHaveTheName) {
    Lockfile project;
    // All sources are the same local folder, so the results can depend only on which scopes hold
    // the name.
    project.capabilities["only-project"] = entry(LocalSource{"a"});
    project.capabilities["both"] = entry(LocalSource{"a"});
    Lockfile global;
    global.capabilities["only-global"] = entry(LocalSource{"a"});
    global.capabilities["both"] = entry(LocalSource{"a"});
    write_project(project);
    write_global(global);
    EXPECT_FALSE(*overrides_global("only-project", root()));
    EXPECT_FALSE(*overrides_global("only-global", root()));
    EXPECT_TRUE(*overrides_global("both", root()));
}

TEST_F(Scopes, CollisionNotes) {
    Lockfile global;
    // One global entry for each kind of source. Git and catalog entries can produce a note; local
    // and pack entries cannot.
    global.capabilities["from-git"] = entry(GitSource{"https://example.com/skills.git", "review", "abc", {}, {}});
    global.capabilities["from-catalog"] = entry(CatalogSource{"github", "1.0", std::nullopt});
    global.capabilities["from-local"] = entry(LocalSource{"/src"});
    global.capabilities["from-pack"] = entry(PackProvenance{"team", "1", "dd", std::nullopt, "p"});
    write_global(global);

    // No new source stands for an install from a local folder, which gets the shorter wording
    // without "a different source".
    EXPECT_EQ(*check_collision("from-git", std::nullopt),
              "note: 'from-git' is already installed globally from https://example.com/skills.git. "
              "The project "
              "copy will take precedence and the global copy will be shadowed.");
    EXPECT_EQ(*check_collision("from-git", std::string("https://example.com/skills.git")), std::nullopt);
    EXPECT_EQ(*check_collision("from-git", std::string("https://example.com/fork.git")),
              "note: 'from-git' is already installed globally from a different source "
              "(https://example.com/skills.git). The project copy will take precedence and the "
              "global copy will be "
              "shadowed.");
    // The word "catalog" is the whole description of a catalog source, so the id and version
    // stored above do not matter.
    EXPECT_EQ(*check_collision("from-catalog", std::string("catalog")), std::nullopt);
    EXPECT_EQ(*check_collision("from-catalog", std::nullopt),
              "note: 'from-catalog' is already installed globally from catalog. The project copy "
              "will take "
              "precedence and the global copy will be shadowed.");
    // Tried with and without a new source, because these kinds end the check before the new source
    // is looked at.
    for (const char* name : {"from-local", "from-pack"}) {
        EXPECT_EQ(*check_collision(name, std::nullopt), std::nullopt);
        EXPECT_EQ(*check_collision(name, std::string("catalog")), std::nullopt);
    }
    EXPECT_EQ(*check_collision("unknown", std::nullopt), std::nullopt);
}

TEST_F(Scopes, HomeUnsetLeavesOnlyTheProject) {
    Lockfile project;
    project.capabilities["p"] = entry(LocalSource{"a"});
    Lockfile global;
    global.capabilities["g"] = entry(GitSource{"https://x/g.git", "", "abc", {}, {}});
    write_project(project);
    write_global(global);
    // Unset only after both files are written. The global lockfile is still on disk, but without
    // HOME there is no path that leads to it.
    env_.unset("HOME");
    EXPECT_EQ(*check_collision("g", std::nullopt), std::nullopt);
    EXPECT_TRUE(*resolve_entry("p", root()));
    EXPECT_FALSE(*resolve_entry("g", root()));
}

TEST_F(Scopes, BrokenLockfilesFailWhatReadsThem) {
    Lockfile project;
    project.capabilities["p"] = entry(LocalSource{"a"});
    write_project(project);
    // Written straight to the global path, since write_scoped_lockfile could not produce text that
    // fails to parse.
    home_.write(".local/state/vorn/vorn.lock", "{ broken");

    // resolve_entry reads the global lockfile only when the project lacks the name.
    auto hit = resolve_entry("p", root());
    ASSERT_TRUE(hit);
    EXPECT_EQ((*hit)->scope, Scope::project);
    auto miss = resolve_entry("other", root());
    ASSERT_FALSE(miss);
    // The kind shows that the error came from parsing the global file after the project lookup
    // found nothing.
    EXPECT_EQ(miss.error().kind, ErrorKind::corrupt);
    // overrides_global and check_collision always read it.
    EXPECT_FALSE(overrides_global("other", root()));
    EXPECT_FALSE(check_collision("p", std::nullopt));

    // A folder where the project lockfile should be is an error, not an empty scope.
    TempDir other;
    // The global lockfile is still broken here, so the kind matters: `io` comes from the project
    // folder, whereas falling through to the global scope would give `corrupt`.
    fs::create_directory(other / "vorn.lock");
    auto folder = resolve_entry("p", other.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::io);
}

}  // namespace
}  // namespace vorn
