// `vorn outdated` against local bare repositories reached by file:// URLs,
// the built-in catalog, a loopback MCP registry and hand-written lock
// records for sources that are not installed here.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/http_stub.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

const std::string kDocsManifest =
    "id = \"docs\"\nversion = \"{}\"\ntype = \"skill\"\ndescription = \"Docs.\"\n"
    "files = [\"SKILL.md\"]\n";

// Fills a copy, so the shared text can serve again: "1.0.0" turns the second line into version =
// "1.0.0". The 2 is the length of {}, and only the first {} is replaced, so the template has to
// keep exactly one.
std::string docs_manifest(const std::string& version) {
    std::string text = kDocsManifest;
    text.replace(text.find("{}"), 2, version);
    return text;
}

// A bare repository "remote.git" with skills/review (release tags
// review/v1.2.0 and review/v1.3.0), skills/lint (no manifest, no release of
// its own; the repository tag v2.0.0) and skills/docs (vorn.toml 1.0.0).
class Outdated : public ::testing::Test {
protected:
    // Leaves two commits on main. The first holds all three skills, because commit stages the
    // whole work tree, and carries review/v1.2.0. The second changes only skills/review and
    // carries both review/v1.3.0 and v2.0.0, so HEAD, which lint and docs are installed from, is
    // also a release.
    void SetUp() override {
        fs::create_directories(tmp());
        // Temporary folders of the commands land here, so an empty folder at the end of a test
        // proves that none was left behind.
        sb_.env()["TMPDIR"] = tmp().string();
        // An empty project lockfile: `vorn init` would install its own guide skill.
        write_file(sb_.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
        git({"init", "--quiet", "--bare", "-b", "main", (sb_.root().path() / "remote.git").string()});
        git({"init", "--quiet", "-b", "main", work().string()});
        write_file(work() / "skills/lint/SKILL.md", "---\nname: lint\n---\nLint.\n");
        write_file(work() / "skills/docs/SKILL.md", "---\nname: docs\n---\nDocs.\n");
        write_file(work() / "skills/docs/vorn.toml", docs_manifest("1.0.0"));
        for (const std::string version : {"1.2.0", "1.3.0"}) {
            write_file(work() / "skills/review/SKILL.md", "---\nname: review\n---\nReview " + version + "\n");
            commit(version);
            git({"tag", "review/v" + version}, work());
        }
        git({"tag", "v2.0.0"}, work());
        push();
    }

    std::string git(std::vector<std::string> args, const fs::path& cwd = {}) { return sb_.git(std::move(args), cwd); }
    void commit(const std::string& message) {
        git({"add", "."}, work());
        git({"commit", "--quiet", "-m", message}, work());
    }
    // The work tree has no configured remote, so the address is given each time. --tags sends the
    // release tags along with main, and --force lets a push move a tag that the remote already
    // has.
    void push() { git({"push", "--quiet", "--force", "--tags", url(), "main"}, work()); }
    // Asks the work tree and not the bare repository, so it still answers once remote.git is
    // deleted.
    std::string head() { return git({"rev-parse", "HEAD"}, work()); }

    std::string url() const { return "file://" + (sb_.root().path() / "remote.git").string(); }
    fs::path work() const { return sb_.root().path() / "work"; }
    fs::path tmp() const { return sb_.root().path() / "tmp"; }

    // A failed ASSERT_EQ leaves only this helper, which has to return void for it; the calling
    // test runs on.
    void add(const std::vector<std::string>& args) {
        auto r = sb_.vorn(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    Sandbox sb_;
};

// Spells one row exactly as --json prints it, indentation and key order included. latest and extra
// go in as raw JSON: the caller supplies the quotes around 1.3.0, and starts extra with the comma
// that ends the status line. Type and target are fixed, so it fits only skills installed for
// claude.
std::string git_row(const std::string& id, const std::string& scheme, const std::string& current,
                    const std::string& latest, const std::string& status, const std::string& extra = "") {
    return "  {\n    \"id\": \"" + id + "\",\n    \"type\": \"skill\",\n    \"target\": \"claude\",\n" +
           "    \"version_scheme\": \"" + scheme + "\",\n    \"current\": \"" + current +
           "\",\n    \"latest\": " + latest + ",\n    \"status\": \"" + status + "\"" + extra + "\n  }";
}

TEST_F(Outdated, GitReleasesCommitsAndDeclaredVersions) {
    // ^1.2 accepts both 1.2.0 and 1.3.0, and the newer one is installed. The next two adds name no
    // version and therefore follow a commit.
    add({"add", url() + "//skills/review", "--name", "review@^1.2", "--harness", "claude"});
    add({"add", url() + "//skills/lint", "--name", "lint", "--harness", "claude"});
    add({"add", url() + "//skills/docs", "--harness", "claude"});
    // Has to be read before the next commit moves HEAD, since lint keeps the commit it was
    // installed from as its current value.
    const std::string installed = head();

    auto r = sb_.vorn({"outdated", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string short_head = installed.substr(0, 7);
    // Rows come in id order, the reverse of the order of the adds. docs and lint are up to date
    // although latest_release says 2.0.0: that field informs and does not decide the status.
    EXPECT_EQ(
        r.out,
        "[\n" +
            git_row("docs", "declared", "1.0.0", "\"1.0.0\"", "up to date", ",\n    \"latest_release\": \"2.0.0\"") +
            ",\n" +
            git_row("lint", "sha", short_head, "\"" + short_head + "\"", "up to date",
                    ",\n    \"latest_release\": \"2.0.0\"") +
            ",\n" +
            git_row("review", "semver", "1.3.0", "\"1.3.0\"", "up to date", ",\n    \"latest_release\": \"1.3.0\"") +
            "\n]\n");
    // The suggested range keeps the first two parts of the release, so 2.0.0 becomes ^2.0. review
    // gets no note because it already follows releases. The notes go to stderr, which leaves
    // stdout pure JSON.
    EXPECT_EQ(r.err,
              "note: docs follows a commit, but its repository publishes releases (newest 2.0.0); 'vorn update "
              "docs@^2.0' pins one\n"
              "note: lint follows a commit, but its repository publishes releases (newest 2.0.0); 'vorn update "
              "lint@^2.0' pins one\n");

    // A new release of review, a new commit for lint and a new major version of docs.
    write_file(work() / "skills/review/SKILL.md", "---\nname: review\n---\nReview 1.4.0\n");
    write_file(work() / "skills/docs/vorn.toml", docs_manifest("2.0.0"));
    // One commit serves all three rows. Nothing below skills/lint changes, yet lint turns
    // outdated, because it is compared by commit.
    commit("1.4.0");
    git({"tag", "review/v1.4.0"}, work());
    push();
    const std::string moved = head().substr(0, 7);

    r = sb_.vorn({"outdated"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // For docs and review the size of the step is named: 1.0.0 to 2.0.0 is major, 1.3.0 to 1.4.0
    // minor. Two commits have no such size. The seven characters of the short commit are padded to
    // the sixteen of "1.0.0 (declared)", the widest value of its column. Outdated rows leave the
    // exit code at 0.
    EXPECT_EQ(r.out,
              "┌────────┬───────┬────────┬──────────────────┬─────────┬────────────────────┐\n"
              "│ ID     │ TYPE  │ AGENT  │ CURRENT          │ LATEST  │ STATUS             │\n"
              "├────────┼───────┼────────┼──────────────────┼─────────┼────────────────────┤\n"
              "│ docs   │ skill │ claude │ 1.0.0 (declared) │ 2.0.0   │ ● outdated (major) │\n"
              "│ lint   │ skill │ claude │ " +
                  short_head + "          │ " + moved +
                  " │ ● outdated         │\n"
                  "│ review │ skill │ claude │ 1.3.0            │ 1.4.0   │ ● outdated (minor) │\n"
                  "└────────┴───────┴────────┴──────────────────┴─────────┴────────────────────┘\n");
    EXPECT_NE(r.err.find("note: lint follows a commit"), std::string::npos);

    // Moving the installed release tag elsewhere is reported even though a newer release exists.
    git({"tag", "-f", "review/v1.3.0", "review/v1.2.0"}, work());
    // Until this push the moved tag exists only in the work tree. Afterwards review/v1.3.0 names
    // the first commit on the remote, while the installed copy came from the second.
    push();
    r = sb_.vorn({"outdated", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(git_row("review", "semver", "1.3.0", "\"1.4.0\"", "repointed",
                                 ",\n    \"latest_release\": \"1.4.0\"")),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_empty(tmp()));
}

// Every row is printed; the check that could not be made says why and fails
// the run.
TEST_F(Outdated, UnreachableRemoteIsARowWithItsReason) {
    add({"add", url() + "//skills/lint", "--name", "lint", "--harness", "claude"});
    fs::remove_all(sb_.root().path() / "remote.git");
    auto r = sb_.vorn({"outdated", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    // HEAD has not moved since the add, so it is still the installed commit.
    const std::string current = head().substr(0, 7);
    EXPECT_EQ(r.out, "[\n" + git_row("lint", "sha", current, "\"unavailable\"", "error") + "\n]\n");
    EXPECT_TRUE(r.err.starts_with("error: could not check lint: git ls-remote failed for file://" +
                                  (sb_.root().path() / "remote.git").string()))
        << r.err;
}

// source is pasted in as a finished JSON object, without quotes or escaping. target is used twice:
// the record local for claude gets the installed_path .claude/x/local, a folder the test never
// creates.
std::string record(const std::string& name, const std::string& type, const std::string& version,
                   const std::string& target, const std::string& source) {
    return R"({"name":")" + name + R"(","type":")" + type + R"(","version":")" + version +
           R"(","version_scheme":"declared","target":")" + target + R"(","installed_path":".)" + target + "/x/" + name +
           R"(","sha256":"","ownership":"generated","source":)" + source + "}";
}

TEST(OutdatedSources, LocalCatalogRegistryAndPack) {
    Sandbox sb;
    // The slash of a name arrives percent-encoded, hence %2F in the patterns. weather is answered
    // with a newer version than its record holds, same with an equal one, and broken with status
    // 500.
    HttpStub registry([](const StubRequest& request) {
        if (request.target.find("search=io.example%2Fweather") != std::string::npos) {
            return StubResponse::json(
                200, R"({"servers":[{"server":{"name":"io.example/weather","description":"W.","version":"1.5.0"}}]})");
        }
        if (request.target.find("search=io.example%2Fsame") != std::string::npos) {
            return StubResponse::json(
                200, R"({"servers":[{"server":{"name":"io.example/same","description":"S.","version":"2.0.0"}}]})");
        }
        if (request.target.find("search=io.example%2Fbroken") != std::string::npos) {
            return StubResponse::json(500, "{}");
        }
        // io.example/gone ends here: the registry answers but lists no such entry, which is
        // reported as unpublished and not as unavailable.
        return StubResponse::json(200, R"({"servers":[]})");
    });
    const std::string reg = registry.base_url();
    // The tag listing at port 1 of loopback has to fail for this test. The CURRENT column shows
    // the 1.0.0 given here, not the 3.0.0 of the records that share this source.
    const std::string pack = R"({"kind":"pack","name":"team","version":"1.0.0","digest":")" + std::string(64, 'a') +
                             R"(","registry":"127.0.0.1:1/team","path":"skills/p"})";
    write_file(
        sb.project() / "vorn.lock",
        R"({"version":3,"capabilities":[)" +
            record("broken", "mcp-server", "1.0.0", "claude",
                   R"({"kind":"catalog","id":"io.example/broken","version":"1.0.0","registry":")" + reg + R"("})") +
            "," +
            record("gone", "mcp-server", "1.0.0", "claude",
                   R"({"kind":"catalog","id":"io.example/gone","version":"1.0.0","registry":")" + reg + R"("})") +
            "," + record("local", "skill", "0.1.0", "claude", R"({"kind":"local","path":"src/local"})") + "," +
            record("memory", "mcp-server", "0.9.0", "claude", R"({"kind":"catalog","id":"memory","version":"0.9.0"})") +
            "," +
            record("nocat", "mcp-server", "1.0.0", "claude",
                   R"({"kind":"catalog","id":"no-such-entry","version":"1.0.0"})") +
            "," + record("p1", "skill", "3.0.0", "claude", pack) + "," +
            record("p1", "skill", "3.0.0", "cursor", pack) + "," + record("p2", "skill", "3.0.0", "claude", pack) +
            "," +
            record("same", "mcp-server", "2.0.0", "claude",
                   R"({"kind":"catalog","id":"io.example/same","version":"2.0.0","registry":")" + reg + R"("})") +
            "," +
            record("weather", "mcp-server", "1.4.0", "claude",
                   R"({"kind":"catalog","id":"io.example/weather","version":"1.4.0","registry":")" + reg + R"("})") +
            "]}");
    auto r = sb.vorn({"outdated"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "┌─────────┬────────────┬────────┬─────────┬─────────────┬──────────────┐\n"
              "│ ID      │ TYPE       │ AGENT  │ CURRENT │ LATEST      │ STATUS       │\n"
              "├─────────┼────────────┼────────┼─────────┼─────────────┼──────────────┤\n"
              "│ broken  │ mcp-server │ claude │ 1.0.0   │ unavailable │ ✗ error      │\n"
              "│ gone    │ mcp-server │ claude │ 1.0.0   │ unpublished │ ✗ error      │\n"
              "│ local   │ skill      │ claude │ 0.1.0   │ —           │ not checked  │\n"
              "│ memory  │ mcp-server │ claude │ 0.9.0   │ 1.0.0       │ ● outdated   │\n"
              "│ nocat   │ mcp-server │ claude │ 1.0.0   │ unavailable │ ✗ error      │\n"
              "│ p1      │ skill      │ claude │ 1.0.0   │ unavailable │ ✗ error      │\n"
              "│ p1      │ skill      │ cursor │ 1.0.0   │ unavailable │ ✗ error      │\n"
              "│ p2      │ skill      │ claude │ 1.0.0   │ unavailable │ ✗ error      │\n"
              "│ same    │ mcp-server │ claude │ 2.0.0   │ 2.0.0       │ ✓ up to date │\n"
              "│ weather │ mcp-server │ claude │ 1.4.0   │ 1.5.0       │ ● outdated   │\n"
              "└─────────┴────────────┴────────┴─────────┴─────────────┴──────────────┘\n");
    // One reason per capability whose check failed, in row order.
    std::vector<std::string> reasons;
    // Splits stderr at line feeds: "a\nb\n" yields "a" from 0 to 1, then "b" from 2 to 3, and the
    // search from 4 finds nothing and ends the loop.
    for (std::size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
        reasons.push_back(r.err.substr(at, end - at));
    // Six rows show an error but only five reasons are due, because p1 fails for claude and cursor
    // alike and is explained once. The indexing below needs this to stop the test on another
    // count.
    ASSERT_EQ(reasons.size(), 5u) << r.err;
    EXPECT_TRUE(reasons[0].starts_with("error: could not check broken: ")) << reasons[0];
    EXPECT_EQ(reasons[1], "error: could not check gone: " + reg + " no longer lists io.example/gone");
    EXPECT_EQ(reasons[2], "error: could not check nocat: the catalog no longer has no-such-entry");
    EXPECT_TRUE(reasons[3].starts_with("error: could not check p1: could not list OCI pack tags")) << reasons[3];
    // "error: could not check p1" is 25 characters long, so the search from 25 skips the colon
    // after "error" and finds the one after the id. What follows it is the bare reason, which p2
    // must repeat because both share one source.
    EXPECT_EQ(reasons[4], "error: could not check p2: " + reasons[3].substr(reasons[3].find(": ", 25) + 2));

    r = sb.vorn({"outdated", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    // The dash of the table is null in JSON: the latest key stays, so a reader can tell an
    // unchecked source from an unavailable one.
    EXPECT_NE(r.out.find("    \"id\": \"local\",\n    \"type\": \"skill\",\n    \"target\": \"claude\",\n"
                         "    \"version_scheme\": \"declared\",\n    \"current\": \"0.1.0\",\n    \"latest\": null,\n"
                         "    \"status\": \"not checked\"\n  }"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace vorn::test
