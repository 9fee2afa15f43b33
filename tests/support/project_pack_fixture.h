// A scratch project with its own HOME and TMPDIR in which capabilities are
// installed as `vorn add` installs them, for the project pack tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-cli/lifecycle/install.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/pack/pack_manifest.h"

namespace vorn::cli {

// Gives each test its own home, temporary and project folders. They are members and so exist
// before `SetUp` points the environment at them; the helpers then write sources, install them and
// read back the results below `project()`.
class ProjectPackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        // The XDG variables are set as well because inherited values would take precedence over
        // the folders derived from HOME.
        env_.set("XDG_CACHE_HOME", (home_ / "cache").string());
        env_.set("XDG_STATE_HOME", (home_ / "state").string());
        env_.set("XDG_CONFIG_HOME", (home_ / "config").string());
        env_.set("TMPDIR", tmp_.path().string());
        // A fatal failure in `SetUp` keeps the test body from running, so tests can count on a
        // lockfile being there.
        ASSERT_TRUE(init_lockfile(project()));
    }

    const std::filesystem::path& project() const { return project_.path(); }

    // The id goes into the manifest and into SKILL.md, so sources with different ids also differ
    // in content. It is inserted unescaped and must not contain quotes or backslashes.
    void skill_source(const std::string& folder, const std::string& id, const std::string& version = "1.0.0") {
        test::write_file(project() / folder / "vorn.toml", "id = \"" + id + "\"\nversion = \"" + version +
                                                               "\"\ntype = \"skill\"\ndescription = \"Skill " + id +
                                                               ".\"\nfiles = [\"SKILL.md\"]\n");
        test::write_file(project() / folder / "SKILL.md", "---\nname: " + id + "\n---\n" + id + "\n");
    }

    // Installs the capability in `folder` (below the project) as `vorn add` does.
    void add(const std::string& folder, std::vector<std::string> harnesses) {
        auto manifest = load_manifest(project() / folder);
        // A failed assertion leaves only this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(manifest) << manifest.error().message;
        InstallRequest request;
        request.root = project();
        request.resolved = resolve_capability(*manifest).value();
        request.manifest = *manifest;
        request.harnesses = std::move(harnesses);
        auto r = install_capability_accepting(request);
        ASSERT_TRUE(r) << r.error().message;
    }

    Lockfile lockfile() const { return require_lockfile(project()).value(); }
    // Counterpart of `lockfile()`, which returns a copy: a test edits that copy and nothing
    // reaches the disk until it is saved here.
    void save(const Lockfile& lockfile) const { ASSERT_TRUE(write_lockfile(project(), lockfile)); }

    // Only the selected capabilities and the targets vary; name, version and description are
    // fixed, so tests can expect them literally.
    static pack::PackManifest selecting(std::vector<std::string> names, std::vector<std::string> targets = {"claude"}) {
        pack::PackManifest m;
        m.name = "web";
        m.version = "0.1.0";
        m.description = "Web.";
        m.build.targets = std::move(targets);
        m.project = pack::ProjectPackSelection{std::move(names)};
        return m;
    }

    // Every regular file below the project with its bytes.
    std::map<std::string, std::string> snapshot() const {
        // Keys are relative to the project, as in "a/SKILL.md", so they do not depend on where the
        // scratch folder lies.
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(project()))
            if (e.is_regular_file())
                files[std::filesystem::relative(e.path(), project()).string()] = test::read_file(e.path());
        return files;
    }

    // Whether a temporary project pack folder is still there.
    bool pack_folder_left() const {
        // Looks at the direct entries of the folder TMPDIR names. The prefix has to match the one
        // used where the folders are created, or a leftover would go unnoticed.
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path()))
            if (e.path().filename().string().starts_with("vorn-project-pack-")) return true;
        return false;
    }

    // Declared first and so destroyed last: the folders go before the object that manages the
    // variables naming them.
    test::ScopedEnv env_;
    test::TempDir home_;
    test::TempDir tmp_;
    test::TempDir project_;
};

}  // namespace vorn::cli
