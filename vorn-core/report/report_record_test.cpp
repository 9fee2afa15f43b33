#include "vorn-core/report/report_record.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/process.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

using test::TempDir;

TEST(NormalizeRemote, Forms) {
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"https://GitHub.COM/Acme/Tools.git", "github.com/Acme/Tools"},
        {"git@GitHub.com:acme/tools.git", "github.com/acme/tools"},
        {"ssh://git@git.example.com:2222/team/repo/", "git.example.com/team/repo"},
        {"https://user:secret@example.com/team/repo.git", "example.com/team/repo"},
        {"/srv/git/repo.git/", "/srv/git/repo"},
        {"./relative/repo.git", "./relative/repo"},
        {"localhost", "localhost"},
        {"  https://Example.com/  ", "example.com"},
        {"https://example.com/a/.git", "example.com/a/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_remote(c.url), c.expected) << c.url;
}

// A git repository in a scratch folder, made with the git program.
class Repository : public ::testing::Test {
protected:
    Repository() {
        env_.set("GIT_CONFIG_NOSYSTEM", "1");
        env_.set("HOME", home_.path().string());
        git({"init", "--quiet", "-b", "main"});
    }

    std::string git(std::vector<std::string> args, const fs::path& cwd = {}) {
        args.insert(args.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.com"});
        ProcessSpec spec;
        spec.program = "git";
        spec.args = args;
        spec.cwd = cwd.empty() ? dir_.path() : cwd;
        auto r = run_process(spec);
        EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message);
        std::string out = r ? r->out : "";
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    void commit_all() {
        git({"add", "."});
        git({"commit", "--quiet", "-m", "c"});
    }

    ProjectIdentity identity(const fs::path& folder, const std::optional<std::string>& name = std::nullopt) {
        auto id = project_identity(folder, name);
        EXPECT_TRUE(id) << id.error().message;
        return id ? *id : ProjectIdentity{};
    }

    test::ScopedEnv env_;
    TempDir home_;
    TempDir dir_;
};

TEST_F(Repository, NestedFolderWithOriginBranchAndDirtyScope) {
    git({"remote", "add", "origin", "git@GitHub.com:Acme/mono.git"});
    dir_.write("apps/web/vorn.lock", "{}\n");
    dir_.write("apps/api/main.txt", "x\n");
    dir_.write(".gitignore", "*.log\n");
    commit_all();
    const std::string head = git({"rev-parse", "HEAD"});

    ProjectIdentity id = identity(dir_ / "apps/web");
    EXPECT_EQ(id, (ProjectIdentity{"github.com/Acme/mono", "apps/web", "web", head, "main", false}));
    EXPECT_EQ(identity(dir_.path()).path, ".");

    dir_.write("apps/api/new.txt", "sibling\n");
    dir_.write("apps/web/debug.log", "ignored\n");
    EXPECT_FALSE(identity(dir_ / "apps/web").dirty);
    EXPECT_TRUE(identity(dir_.path()).dirty);
    dir_.write("apps/web/new.txt", "untracked\n");
    EXPECT_TRUE(identity(dir_ / "apps/web").dirty);
    EXPECT_EQ(identity(dir_ / "apps/web", "team/web").repository, "team/web");
}

TEST_F(Repository, DetachedAndUnbornHead) {
    git({"remote", "add", "origin", "https://example.com/a/b.git"});
    ProjectIdentity unborn = identity(dir_.path());
    EXPECT_EQ(unborn.commit, std::nullopt);
    EXPECT_EQ(unborn.branch, std::nullopt);

    dir_.write("f.txt", "x\n");
    commit_all();
    const std::string head = git({"rev-parse", "HEAD"});
    git({"checkout", "--quiet", "--detach"});
    ProjectIdentity detached = identity(dir_.path());
    EXPECT_EQ(detached.commit, head);
    EXPECT_EQ(detached.branch, std::nullopt);
}

TEST_F(Repository, WithoutOriginOrRepositoryANameIsNeeded) {
    auto refused = project_identity(dir_.path(), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::usage);
    EXPECT_EQ(refused.error().message,
              fs::canonical(dir_.path()).string() +
                  " is not in a git repository with an 'origin' remote, so the report has no repository to name");
    EXPECT_EQ(refused.error().hint, "pass --project <name> to name it");

    TempDir plain;
    auto outside = project_identity(plain.path(), std::nullopt);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().hint, "pass --project <name> to name it");
    EXPECT_EQ(identity(plain.path(), "named"),
              (ProjectIdentity{"named", ".", fs::canonical(plain.path()).filename().string(), std::nullopt,
                               std::nullopt, false}));
}

TEST_F(Repository, BareRepositoryIsRefused) {
    TempDir bare;
    git({"init", "--quiet", "--bare", bare.path().string()});
    auto r = project_identity(bare.path(), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "a bare git repository has no project folder");
}

TEST_F(Repository, BuildReportWritesEveryKeyInOrder) {
    git({"remote", "add", "origin", "https://example.com/a/b.git"});
    ASSERT_TRUE(init_lockfile(dir_.path()));
    auto report = build_report(dir_.path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->schema, 1u);
    EXPECT_EQ(report->vorn_version, VORN_VERSION);
    EXPECT_EQ(report->generated_at.size(), 20u);
    EXPECT_EQ(report->lockfile, nlohmann::json({{"version", 3}, {"capabilities", nlohmann::json::array()}}));
    const std::string compact = report_compact(*report);
    EXPECT_TRUE(compact.starts_with("{\"schema\":1,\"vornVersion\":\"" VORN_VERSION "\",\"generatedAt\":\""));
    EXPECT_TRUE(compact.ends_with(
        "\"project\":{\"repository\":\"example.com/a/b\",\"path\":\".\",\"name\":\"" +
        fs::canonical(dir_.path()).filename().string() +
        "\",\"commit\":null,\"branch\":null,\"dirty\":true},\"lockfile\":{\"capabilities\":[],\"version\":3},"
        "\"check\":{\"gaps\":[],\"results\":[],\"valid\":true},\"outdated\":null}"))
        << compact;

    // Read back from both encodings.
    for (const std::string& text : {compact, report_pretty(*report)}) {
        auto node = json::parse(text);
        ASSERT_TRUE(node);
        auto back = read_report(doc::Cursor(*node, doc::Format::json));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, *report);
    }
    auto missing = build_report(home_.path(), "x", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

TEST(ReportReader, RefusalsAndForms) {
    const std::string identity = R"(["r", ".", "n", null, "main", false])";
    const struct {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {R"({"schema":1,"vornVersion":"v","generatedAt":"t","project":)" + identity +
             R"(,"lockfile":{},"check":[],"extra":1})",
         ""},
        {R"([1,"v","t",)" + identity + R"(,{},{},[1]])", ""},
        {R"({"schema":-1,"vornVersion":"v","generatedAt":"t","project":)" + identity + R"(,"lockfile":1,"check":1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"schema":"1"})", "invalid type: string \"1\", expected u32"},
        {R"({"schema":1,"schema":1})", "duplicate field `schema`"},
        {R"({"schema":1,"vornVersion":"v","generatedAt":"t","lockfile":1,"check":1})", "missing field `project`"},
        {R"([1,"v","t"])", "invalid length 3, expected struct Report with 7 elements"},
        {R"([1,"v","t",)" + identity + R"(,{},{},null,4])", "invalid length 8, expected fewer elements in array"},
        {R"("text")", "invalid type: string \"text\", expected struct Report"},
        {R"([1,"v","t",["r"],{},{},null])", "invalid length 1, expected struct ProjectIdentity with 6 elements"},
    };
    for (const auto& c : cases) {
        auto node = json::parse(c.text);
        ASSERT_TRUE(node) << c.text;
        auto r = read_report(doc::Cursor(*node, doc::Format::json));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
        }
    }
}

TEST(FindProjects, SkipsHiddenVendoredAndLinkedFolders) {
    TempDir dir;
    for (const char* lock : {"a/vorn.lock", "a/node_modules/x/vorn.lock", ".hidden/vorn.lock", "b/c/vorn.lock",
                             "target/vorn.lock", "b/vorn.lock/keep"}) {
        dir.write(lock, "{}");
    }
    fs::create_directory_symlink(dir / "a", dir / "link");
    auto found = find_projects(dir.path());
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, (std::vector<fs::path>{dir / "a", dir / "b/c"}));
}

}  // namespace
}  // namespace vorn
