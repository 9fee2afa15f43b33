// vorn run with LD_LIBRARY_PATH naming a folder whose copy of a system
// library is an empty file, as on a machine where that library is broken or
// missing: what is linked in keeps working, and a command that needs a
// library loaded on first use ends with one error line naming it, exit 1,
// and nothing created.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/console_server.h"
#include "tests/support/http_stub.h"
#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// A folder holding an empty file named `soname`, for LD_LIBRARY_PATH.
class BrokenLibrary {
public:
    explicit BrokenLibrary(const std::string& soname) : soname_(soname) { write_file(dir_ / soname, ""); }
    std::string dir() const { return dir_.path().string(); }
    // What the dynamic loader says of the empty file.
    std::string load_error() const { return dir() + "/" + soname_ + ": file too short"; }

private:
    TempDir dir_;
    std::string soname_;
};

// Every file and folder below `top`: a folder as "/", a file as its size
// and a short text file with its bytes.
std::map<std::string, std::string> entries_below(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        const std::string rel = entry.path().lexically_relative(top).generic_string();
        if (!entry.is_regular_file()) {
            out[rel] = "/";
            continue;
        }
        const std::string bytes = read_file(entry.path());
        out[rel] = bytes.size() <= 120 && bytes.find('\0') == std::string::npos
                       ? bytes
                       : std::to_string(bytes.size()) + " bytes";
    }
    return out;
}

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

const std::string kSkill = "---\nname: notes\ndescription: Takes notes.\nversion: 1.0.0\n---\n\nWrite notes.\n";

// A project with one local skill installed for claude.
void install_notes(const Sandbox& sb) {
    write_file(sb.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
    write_file(sb.project() / "drafts/notes/SKILL.md", kSkill);
    write_file(sb.project() / "drafts/notes/guide.md", "Guide.\n");
    auto r = sb.vorn({"add", "drafts/notes", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(MissingLibrary, HashingNeedsNoLibcrypto) {
    const BrokenLibrary crypto("libcrypto.so.3");
    Sandbox sb;
    install_notes(sb);
    write_file(sb.project() / ".claude/skills/notes/guide.md", "Edited.\n");  // drift, found by hashing
    int round = 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"status"}, {"check"}, {"check", "--json"}}) {
        SCOPED_TRACE(args.front());
        // A fresh cache each time: no remembered tree hash, every tree is hashed.
        sb.env()["XDG_CACHE_HOME"] = (sb.root().path() / ("cache-" + std::to_string(++round))).string();
        const CommandResult expected = sb.vorn(args);
        sb.env()["XDG_CACHE_HOME"] = (sb.root().path() / ("cache-" + std::to_string(++round))).string();
        sb.env()["LD_LIBRARY_PATH"] = crypto.dir();
        const CommandResult r = sb.vorn(args);
        sb.env().erase("LD_LIBRARY_PATH");
        EXPECT_EQ(r.exit_code, expected.exit_code) << r.err;
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_NE(expected.out.find("notes"), std::string::npos) << expected.out;
    }
}

TEST(MissingLibrary, AddMcpNeedsNoLibcrypto) {
    const BrokenLibrary crypto("libcrypto.so.3");
    Sandbox broken, plain;
    broken.env()["LD_LIBRARY_PATH"] = crypto.dir();
    for (const Sandbox* sb : {&broken, &plain}) ASSERT_EQ(sb->vorn({"init"}).exit_code, 0);
    const CommandResult r = broken.vorn({"add", "mcp", "time", "-a", "claude"});
    const CommandResult expected = plain.vorn({"add", "mcp", "time", "-a", "claude"});
    ASSERT_EQ(expected.exit_code, 0) << expected.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(relative_files(broken.project()), relative_files(plain.project()));
}

TEST(MissingLibrary, ConsoleNeedsNoLibsqlite3) {
    const BrokenLibrary sqlite("libsqlite3.so.0");
    Sandbox sb;
    sb.env()["LD_LIBRARY_PATH"] = sqlite.dir();
    const fs::path data = sb.root().path() / "console";
    auto key = sb.vorn({"console", "key", "create", "ci", "--data", data.string()});
    EXPECT_EQ(key.exit_code, 0) << key.err;
    EXPECT_EQ(key.err, "");
    ConsoleServer server(sb, {"--addr", "127.0.0.1:0", "--data", data.string()});
    ASSERT_EQ(server.failure(), "");
    EXPECT_EQ(server.startup(), "Console listening on " + server.base_url() + "\nData: " + data.string() + "\n");
    EXPECT_EQ(curl(sb, server.base_url() + "/healthz").status, 200);
    // What the first command stored, read back.
    auto keys = sb.vorn({"console", "key", "list", "--data", data.string(), "--json"});
    ASSERT_EQ(keys.exit_code, 0) << keys.err;
    const auto listed = nlohmann::json::parse(keys.out);
    ASSERT_EQ(listed.size(), 1u) << keys.out;
    EXPECT_EQ(listed[0]["name"], "ci");
}

// A library loaded by the first call that needs it: that command ends with
// an error line naming the library, exit 1, and leaves every file and
// folder of the sandbox as it was.
TEST(MissingLibrary, LoadedOnFirstUseIsAnErrorLine) {
    struct Case {
        const char* soname;
        const char* library;
        std::vector<std::string> args;
        const char* context;  // what the caller puts before the library's error
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
    const std::vector<Case> cases = {
        {"libcurl.so.4",
         "libcurl",
         {"add", "mcp", "io.example/weather", "-a", "claude", "--registry", closed},
         "could not build the registry HTTP client: "},
        {"libcurl.so.4",
         "libcurl",
         {"pack", "pull", "127.0.0.1:1/acme/pack:1.0.0", "--output", "pulled.vornpack"},
         "could not resolve OCI pack reference: error sending HEAD https://127.0.0.1:1/v2/acme/pack/manifests/1.0.0: "},
        {VORN_LIBGIT2_SONAME, "libgit2", {"diff", "notes", "-a", "claude"}, ""},
        {VORN_LIBGIT2_SONAME, "libgit2", {"console", "publish", "--dry-run", "--project", "acme"}, ""},
        {"libcrypto.so.3", "libcrypto", {"console", "serve", "--addr", "127.0.0.1:0", "--trust", "github:acme"}, ""},
        // A server that checks CI tokens fetches their keys over HTTP: it
        // makes no database when it could fetch none.
        {"libcurl.so.4",
         "libcurl",
         {"console", "serve", "--addr", "127.0.0.1:0", "--trust", "github:acme", "--data", "D"},
         "cannot build an HTTP client: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const BrokenLibrary broken(c.soname);
        Sandbox sb;
        install_notes(sb);
        write_file(sb.project() / ".claude/skills/notes/guide.md", "Edited.\n");
        fs::create_directories(sb.root().path() / "tmp");
        sb.env()["TMPDIR"] = (sb.root().path() / "tmp").string();
        const auto before = entries_below(sb.root().path());

        sb.env()["LD_LIBRARY_PATH"] = broken.dir();
        const CommandResult r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("error: ") + c.context + "could not load " + c.library + ": " +
                             broken.load_error() + "\n");
        EXPECT_EQ(entries_below(sb.root().path()), before);
    }
}

// A libcrypto of another major version is refused when it loads, by its
// major and minor version, before the server makes anything.
TEST(MissingLibrary, AnOlderLibcryptoIsRefusedByItsVersion) {
    Sandbox sb;
    const auto before = entries_below(sb.root().path());
    sb.env()["LD_LIBRARY_PATH"] = VORN_OLD_LIBCRYPTO_DIR;
    const CommandResult r =
        sb.vorn({"console", "serve", "--addr", "127.0.0.1:0", "--trust", "github:acme", "--data", "D"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: could not load libcrypto: version 1.1 is not the OpenSSL 3 vorn was built for\n");
    EXPECT_EQ(entries_below(sb.root().path()), before);
}

}  // namespace
}  // namespace vorn::test
