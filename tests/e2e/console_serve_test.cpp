// `vorn console serve` and `vorn console key` through the built executable:
// start-up and its refusals, the HTTP surface seen by curl (HTTP/1.1 and
// HTTP/2 with prior knowledge), uploads with and without keys, and the
// shutdown on SIGTERM.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/console_server.h"
#include "tests/support/run.h"
#include "tests/support/token_signer.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// The Content-Security-Policy value that RoutesHeadersAndLimits compares byte for byte, so the
// order of the directives and the blanks between them count. It is expected on the 404 answers
// outside /api/v1, such as /nothing and /healthz/, and must be absent from the health route and
// from paths under /api/v1.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// 16,777,216 bytes, the largest body an upload may have. Several tests write the same bound as
// text in raw request heads: 16777216 as the largest length let through and 16777217 as the first
// one refused, so a change here has to be made there too.
constexpr std::size_t kLimit = 16u * 1024 * 1024;

// The answer when a request carries no usable Bearer credential. A key of the right form that the
// store does not know gets another message, so comparing with this text shows which of the two
// checks refused the upload.
const std::string kCredentialMessage = "publishing to this console needs a credential";
// One hint serves both refusals of a text, the one for a NUL and the one for length. Error bodies
// are compared as whole JSON values, so a change of one word in the server's hint shows up in each
// case that uses this.
const std::string kTextHint =
    "names, paths, ids and versions in a report are at most 4096 bytes, descriptions and other free texts are cut at "
    "65536 bytes, and no text holds a NUL";

// A report body of the record's shape.
std::string report(const std::string& repository = "github.com/acme/app", const std::string& path = ".",
                   nlohmann::json schema = 1) {
    // The JSON library reads a brace list of pairs that start with a string as an object. The
    // extra pair of braces round the capability and round the check result therefore makes arrays
    // of one object, which later tests address as capabilities[0] and results[0]. The schema is a
    // JSON value rather than an int so that a case can pass the text "1" as well as the number 2.
    nlohmann::json body = {
        {"schema", schema},
        {"vornVersion", "0.14.0"},
        {"generatedAt", "2026-01-01T00:00:00Z"},
        {"project",
         {{"repository", repository},
          {"path", path},
          {"name", "app"},
          {"commit", "c0ffee"},
          {"branch", "main"},
          {"dirty", false}}},
        {"lockfile",
         {{"version", 3},
          {"capabilities",
           {{{"name", "fmt"},
             {"type", "skill"},
             {"version", "1.0.0"},
             {"target", "claude"},
             {"source", {{"kind", "local"}, {"path", "caps/fmt"}}}}}}}},
        {"check",
         {{"valid", true}, {"results", {{{"type", "skill"}, {"id", "fmt"}, {"target", "claude"}, {"status", "ok"}}}}}},
        {"outdated", nullptr}};
    // The dump has no blanks between its tokens, and the memory tests rely on that when they
    // search the text for "outdated":null and put a large value in its place. A NUL inside a
    // string leaves here as a JSON escape, so the bytes sent hold no raw NUL.
    return body.dump();
}

// Turning exceptions off makes bad text come back as a discarded value. The failure is then
// recorded together with the text that caused it, where an exception would end the test without
// showing the answer.
nlohmann::json parsed(const std::string& text) {
    auto v = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << text;
    return v;
}

// The fixture gives each test a fresh sandbox and ties its helpers to one data folder: a server
// started with serve_args(), the key commands and the direct database reads all meet in data().
// That shared folder is what lets a key made by a second process change what a running server
// accepts.
class ConsoleServe : public ::testing::Test {
protected:
    // Only names the folder and does not make it. Tests of refused starts depend on this, as they
    // check afterwards whether the folder or its database has appeared.
    fs::path data() const { return sb_.root().path() / "console-data"; }

    // Port 0 lets the system choose a free port, so tests can run side by side; the chosen one is
    // read back from the server's start-up output through port(). Extra options go after the
    // common ones.
    std::vector<std::string> serve_args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"--addr", "127.0.0.1:0", "--data", data().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Works on its own copy of the arguments: {"revoke", "ci"} becomes console key revoke ci
    // --data <folder>. Leaving out --data would reach the default folder under the home directory,
    // and the running server would not see the change.
    CommandResult key(std::vector<std::string> args) const {
        args.insert(args.begin(), {"console", "key"});
        args.push_back("--data");
        args.push_back(data().string());
        return sb_.vorn(args);
    }

    // Creates a key and returns it (the fourth line of the output).
    std::string create_key(const std::string& name, std::vector<std::string> extra = {}) const {
        // Extra options follow the name, as in create bound --repository <url>.
        std::vector<std::string> args = {"create", name};
        args.insert(args.end(), extra.begin(), extra.end());
        CommandResult r = key(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> lines;
        std::size_t at = 0;
        // Splits the output by hand. For a last line without a newline, find gives npos, the
        // substr takes the rest of the text, and setting the position to the size ends the loop.
        while (at < r.out.size()) {
            std::size_t nl = r.out.find('\n', at);
            lines.push_back(r.out.substr(at, nl - at));
            at = nl == std::string::npos ? r.out.size() : nl + 1;
        }
        // The key is found by its prefix and not by its line number, because the position varies:
        // it stands on the fourth line when a repository is given, and on the third when the line
        // about the repository is left out.
        for (const auto& l : lines) {
            if (l.starts_with("vornc_")) return l;
        }
        // Records a failure but cannot stop the calling test from here. The empty string it
        // returns makes later uploads fail for want of a credential, so look at this message
        // first.
        ADD_FAILURE() << r.out;
        return {};
    }

    // A second call with the same name replaces the file, so two bodies needed at the same time
    // must have different names, as exact.bin and over.bin do.
    fs::path write_body(const std::string& name, const std::string& text) const {
        const fs::path p = sb_.root().path() / name;
        write_file(p, text);
        return p;
    }

    // The body travels through a file because curl's --data-binary sends its bytes unchanged and a
    // body of 16 MiB would not fit on a command line. Each call rewrites the same upload.json, so
    // this helper is for one upload at a time; tests that send from several threads use Client
    // instead.
    CurlAnswer upload(const ConsoleServer& server, const std::string& body, std::vector<std::string> args = {}) const {
        const fs::path file = write_body("upload.json", body);
        // The caller's options stay in front, so a test can add a protocol switch or an
        // Authorization header without repeating the rest of the command.
        args.insert(args.end(),
                    {"-X", "POST", "-H", "content-type: application/json", "--data-binary", "@" + file.string()});
        return curl(sb_, server.base_url() + "/api/v1/reports", args);
    }

    // Servers are locals of the test bodies, so they are gone before the sandbox, and with it
    // their data folder, is taken down.
    Sandbox sb_;
};

// Checks an error answer as a whole: status, JSON envelope, content type and challenge header. The
// body is compared for equality, so a member too many fails as well as a missing one, and a call
// without a hint demands that the answer has none.
void expect_error(const CurlAnswer& a, int status, const std::string& kind, const std::string& message,
                  const std::optional<std::string>& hint = std::nullopt) {
    EXPECT_EQ(a.status, status) << a.body;
    nlohmann::json error = {{"kind", kind}, {"message", message}};
    if (hint) error["hint"] = *hint;
    EXPECT_EQ(parsed(a.body), nlohmann::json({{"error", error}})) << a.body;
    EXPECT_EQ(a.header("content-type"), "application/json");
    // The challenge belongs to 401 alone. A 403, 413 or 503 that carried it would fail here.
    EXPECT_EQ(a.has("www-authenticate"), status == 401);
    if (status == 401) {
        EXPECT_EQ(a.header("www-authenticate"), "Bearer");
    }
}

// Each case runs a whole life of the server: start, compare the start-up text, answer one request,
// stop on the signal, and compare the output again. The expected text holds the placeholders PORT
// and DATA, as neither value is known until the run.
TEST_F(ConsoleServe, StartupLinesAndStopOnSigterm) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // With PORT for the chosen port and DATA for the data folder.
        std::string lines;
    };
    // The folder used when --data is left out, derived from the sandbox's home. The check after
    // the loop shows that the run without --data created it.
    const std::string default_data = (sb_.home() / ".local/share/vorn/console").string();
    const std::vector<Case> cases = {
        {"plain",
         {"--addr", "127.0.0.1:0", "--data", "DATA"},
         "Console listening on http://127.0.0.1:PORT\nData: DATA\n"},
        {"default data folder",
         {"--addr", "127.0.0.1:0"},
         "Console listening on http://127.0.0.1:PORT\nData: " + default_data + "\n"},
        {"demo",
         {"--addr", "127.0.0.1:0", "--demo"},
         "Console listening on http://127.0.0.1:PORT\nData: generated sample data in memory\n"},
        {"two trusts",
         {"--addr", "127.0.0.1:0", "--data", "DATA", "--trust", "github:acme", "--trust", "github:Beta-2"},
         "Console listening on http://127.0.0.1:PORT\nData: DATA\nTrusting GitHub Actions jobs of: github:acme, "
         "github:Beta-2\nOIDC audience: http://127.0.0.1:PORT\n"},
        {"public url",
         {"--addr", "127.0.0.1:0", "--data", "DATA", "--trust", "github:acme", "--public-url",
          "https://console.example.com//"},
         "Console listening on http://127.0.0.1:PORT\nData: DATA\nTrusting GitHub Actions jobs of: github:acme\n"
         "OIDC audience: https://console.example.com\n"},
        {"public url without trust",
         {"--addr", "127.0.0.1:0", "--data", "DATA", "--public-url", "http://x.example/"},
         "Console listening on http://127.0.0.1:PORT\nData: DATA\n"},
        {"ipv6 loopback",
         {"--addr", "[::1]:0", "--data", "DATA"},
         "Console listening on http://[::1]:PORT\nData: DATA\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        // Only an argument that is exactly DATA is replaced; the placeholder inside a longer
        // argument would reach the server as it stands.
        for (const auto& a : c.args) args.push_back(a == "DATA" ? data().string() : a);
        ConsoleServer server(sb_, args);
        ASSERT_EQ(server.failure(), "");
        std::string want = c.lines;
        // A loop, because the port can occur twice: with two trusts it is in the listening line
        // and again in the audience line. The port goes in before the data folder, so the text of
        // the folder's path is not searched for PORT.
        for (std::size_t at; (at = want.find("PORT")) != std::string::npos;) {
            want.replace(at, 4, std::to_string(server.port()));
        }
        for (std::size_t at; (at = want.find("DATA")) != std::string::npos;) want.replace(at, 4, data().string());
        EXPECT_EQ(server.startup(), want);
        // The server was asked for port 0, so a zero here would mean that it printed the request
        // and not the port it was given.
        EXPECT_NE(server.port(), 0);
        EXPECT_EQ(curl(sb_, server.base_url() + "/healthz").status, 200);

        // The stop follows an answered request, so the signal meets a server that is in service
        // and not one still starting.
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait_exit(), 0);
        EXPECT_EQ(server.out(), want) << "nothing is printed at the stop";
        EXPECT_EQ(server.err(), "");
    }
    // Looked at after the loop because the cases share one data folder, and its database has to
    // outlast the servers that used it.
    EXPECT_TRUE(fs::exists(data() / "console.sqlite"));
    EXPECT_TRUE(fs::exists(default_data));  // made by the run without --data
}

// The upload is there to give the demo server something it might write. The folder checked is the
// parent of the default data folder, so a file written beside that folder would be noticed too.
// The stop uses SIGINT and expects the same exit status 0 as SIGTERM.
TEST_F(ConsoleServe, DemoWritesNothingToTheDataFolder) {
    const fs::path default_data = sb_.home() / ".local/share/vorn";
    ConsoleServer server(sb_, {"--addr", "127.0.0.1:0", "--demo"});
    ASSERT_EQ(server.failure(), "");
    // Publishing is open on a loopback demo console.
    EXPECT_EQ(upload(server, report()).status, 201);
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(default_data));
}

// Each case starts the executable with arguments it must refuse, and checks the exit status, the
// exact error text, and how far the start had come. The last is read from the disk: a database
// file means that the refusal came after the store was opened.
TEST_F(ConsoleServe, StartRefusals) {
    const std::string not_viewed_hint =
        "hint: put the server behind a reverse proxy that authenticates viewers and pass --public-read, or bind "
        "127.0.0.1\n";
    const std::string no_publisher_hint =
        "hint: run 'vorn console key create <name>' first, or pass --trust github:<owner>\n";
    const std::string url_hint =
        "hint: pass --public-url with the address publishers use, such as https://console.internal.example\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exit_code;
        std::string err;  // empty: only the exit status is checked (the parser's own text)
        // Tells refusals of the arguments themselves, which leave no file, from refusals by the
        // bind rule, which needs the store to know whether a key exists. The demo case falls under
        // the bind rule but has no file to make.
        bool database_made;
    };
    const std::vector<Case> cases = {
        {"any address",
         {"--addr", "0.0.0.0:0"},
         1,
         "error: 0.0.0.0:0 is not a loopback address, and the console does not authenticate people who view it\n" +
             not_viewed_hint,
         true},
        {"ipv4-mapped loopback",
         {"--addr", "[::ffff:127.0.0.1]:0"},
         1,
         "error: [::ffff:127.0.0.1]:0 is not a loopback address, and the console does not authenticate people who "
         "view it\n" +
             not_viewed_hint,
         true},
        {"any ipv6 address",
         {"--addr", "[::]:7474"},
         1,
         "error: [::]:7474 is not a loopback address, and the console does not authenticate people who view it\n" +
             not_viewed_hint,
         true},
        {"public read without a publisher",
         {"--addr", "0.0.0.0:0", "--public-read"},
         1,
         "error: 0.0.0.0:0 is not a loopback address, and no publish key or trust exists\n" + no_publisher_hint,
         true},
        {"demo has no keys",
         {"--addr", "0.0.0.0:0", "--public-read", "--demo", "--data", ""},
         1,
         "error: 0.0.0.0:0 is not a loopback address, and no publish key or trust exists\n" + no_publisher_hint,
         false},
        {"host name", {"--addr", "localhost:7474"}, 2, "", false},
        {"no port", {"--addr", "127.0.0.1"}, 2, "", false},
        {"not a url",
         {"--addr", "127.0.0.1:0", "--public-url", "ftp://x.example"},
         2,
         "error: 'ftp://x.example' is not an http(s) URL\n" + url_hint,
         false},
        {"bare scheme",
         {"--addr", "127.0.0.1:0", "--public-url", "http://"},
         2,
         "error: 'http:' is not an http(s) URL\n" + url_hint,
         false},
        {"only slashes",
         {"--addr", "127.0.0.1:0", "--public-url", "///"},
         2,
         "error: '' is not an http(s) URL\n" + url_hint,
         false},
        {"upper-case scheme",
         {"--addr", "127.0.0.1:0", "--public-url", "HTTPS://x.example"},
         2,
         "error: 'HTTPS://x.example' is not an http(s) URL\n" + url_hint,
         false},
        {"not a trust",
         {"--addr", "127.0.0.1:0", "--trust", "acme"},
         2,
         "error: 'acme' is not a trust: expected <provider>:<owner>\nhint: for example --trust github:acme\n",
         false},
        {"unknown provider",
         {"--addr", "127.0.0.1:0", "--trust", "github:acme", "--trust", "GitHub:acme"},
         1,
         "error: trust provider 'GitHub' is not supported\nhint: only 'github' is supported, as --trust "
         "github:<owner>\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, and the first ones leave a database in it. Without this, a
        // later case that must not create one would find the old file and fail.
        fs::remove_all(data());
        // "--data" followed by "" leaves the option out (--demo excludes it).
        std::vector<std::string> args = {"console", "serve"};
        // A case that names --data itself opts out of the default folder. The loop below then
        // drops the option and its empty value, so the demo case ends up with no --data at all.
        if (std::find(c.args.begin(), c.args.end(), "--data") == c.args.end()) {
            args.insert(args.end(), {"--data", data().string()});
        }
        for (const auto& a : c.args) {
            if (a != "--data" && !a.empty()) args.push_back(a);
        }
        CommandResult r = sb_.vorn(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // Where the text is not compared, the wording comes from the option parser; the exit
        // status and the empty standard output are still checked.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.out, "");
        // The store is opened before the bind rule is applied.
        EXPECT_EQ(fs::exists(data() / "console.sqlite"), c.database_made);
    }
}

// Runs the executable through env -u HOME, as the default data folder cannot be derived without
// that variable. The demo start is included: it stores nothing on disk and is refused all the same
// when --data is missing.
TEST_F(ConsoleServe, HomeIsNeededWithoutData) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"console", "serve", "--demo"}, std::vector<std::string>{"console", "key", "list"},
          std::vector<std::string>{"console", "key", "list", "--json"}}) {
        std::vector<std::string> all = {"-u", "HOME", vorn_binary()};
        all.insert(all.end(), args.begin(), args.end());
        CommandResult r = sb_.run("env", all);
        EXPECT_EQ(r.exit_code, 2) << args.back();
        // The last argument decides the form of the error: with --json it is the JSON envelope,
        // and it still goes to standard error, so standard output stays empty in both forms.
        if (args.back() == "--json") {
            EXPECT_EQ(parsed(r.err)["error"]["message"], "HOME environment variable not set") << r.err;
        } else {
            EXPECT_EQ(r.err, "error: HOME environment variable not set\n");
        }
        EXPECT_EQ(r.out, "");
    }
}

// The second server gets the first one's port and also its data folder. The refusal expected names
// the address, which shows that sharing the folder does not stop the second start before it tries
// to listen.
TEST_F(ConsoleServe, PortInUse) {
    ConsoleServer first(sb_, serve_args());
    ASSERT_EQ(first.failure(), "");
    const std::string addr = "127.0.0.1:" + std::to_string(first.port());
    CommandResult r = sb_.vorn({"console", "serve", "--addr", addr, "--data", data().string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: cannot listen on " + addr +
                         ": Address already in use\nhint: pass --addr with a free address, for example "
                         "127.0.0.1:7475\n");
    EXPECT_EQ(r.out, "");
}

// Two parts share one server. The first sends a table of requests over both protocols and checks
// status, headers and empty bodies; the second sends bodies just at and just past the size limit.
TEST_F(ConsoleServe, RoutesHeadersAndLimits) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    const std::string base = server.base_url();
    // An empty option list leaves curl at HTTP/1.1 on a plain http URL. The other list makes it
    // speak HTTP/2 from the first byte, without an upgrade. Later tests use the same pair.
    for (const std::vector<std::string>& protocol :
         {std::vector<std::string>{}, std::vector<std::string>{"--http2-prior-knowledge"}}) {
        const bool h2 = !protocol.empty();
        SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
        struct Case {
            std::string method;
            std::string path;
            int status;
            bool policy;
            // Stays empty where the answer must name no methods; for a 405 it is the exact list,
            // without blanks after the comma.
            std::string allow;
        };
        // A path counts as written: /healthz/ with its slash is unknown, while /healthz is served.
        // A known path with the wrong method gives 405 and the methods it takes, so GET on the
        // upload route is not a 404. Unknown paths carry the content policy only outside /api/v1.
        const std::vector<Case> cases = {
            {"GET", "/healthz", 200, false, ""},
            {"GET", "/api/v1/healthz", 200, false, ""},
            {"GET", "/healthz/", 404, true, ""},
            {"GET", "/api", 404, true, ""},
            {"GET", "/api/v1/nothing", 404, false, ""},
            {"GET", "/nothing?x=1", 404, true, ""},
            {"PUT", "/api/v1/reports", 405, false, "POST"},
            {"GET", "/api/v1/reports", 405, false, "POST"},
            {"POST", "/healthz", 405, false, "GET,HEAD"},
            {"DELETE", "/api/v1/projects", 405, false, "GET,HEAD"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.method + " " + c.path);
            std::vector<std::string> args = protocol;
            args.insert(args.end(), {"-X", c.method});
            CurlAnswer a = curl(sb_, base + c.path, args);
            EXPECT_EQ(a.exit_code, 0) << a.err;
            // Makes sure that curl really spoke the protocol under test, as the remaining checks
            // would pass over either one.
            EXPECT_TRUE(a.status_line.starts_with(h2 ? "HTTP/2 " : "HTTP/1.1 ")) << a.status_line;
            EXPECT_EQ(a.status, c.status);
            EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
            EXPECT_EQ(a.header("referrer-policy"), "no-referrer");
            EXPECT_EQ(a.has("content-security-policy"), c.policy);
            if (c.policy) {
                EXPECT_EQ(a.header("content-security-policy"), kPolicy);
            }
            EXPECT_EQ(a.header("allow"), c.allow);
            if (c.status == 200) {
                // The version is part of the exact text, so a new version number has to be entered
                // here, and in the length checked for HEAD below if the number of its characters
                // changes.
                EXPECT_EQ(a.body, R"({"status":"ok","version":"0.14.0"})");
                EXPECT_EQ(a.header("content-type"), "application/json");
            }
            if (c.status == 404 || c.status == 405) {
                EXPECT_EQ(a.body, "");
            }
        }

        // HEAD: the status and headers of GET, no body.
        std::vector<std::string> head = protocol;
        // The -I switch makes curl send HEAD; with -X HEAD it would wait for a body that does not
        // come.
        head.push_back("-I");
        CurlAnswer a = curl(sb_, base + "/healthz", head);
        EXPECT_EQ(a.status, 200);
        // The length of the body GET would send: {"status":"ok","version":"0.14.0"} has 34
        // characters. HEAD has to announce it although no body follows.
        EXPECT_EQ(a.header("content-length"), "34");
        EXPECT_EQ(a.header("content-type"), "application/json");
        // curl -I writes the headers where the body goes; no body follows them.
        EXPECT_TRUE(a.body.ends_with("\r\n\r\n")) << a.body;
        EXPECT_EQ(a.body.find("\"status\""), std::string::npos) << a.body;
    }

    // The body limit: exactly 16 MiB reaches the upload (which finds no
    // JSON in blanks), one byte more is refused before it, whether the
    // length is declared, the body chunked, or 100-continue not awaited.
    const fs::path exact = write_body("exact.bin", std::string(kLimit, ' '));
    // One byte above the limit, the smallest body that must be refused. Both files hold blanks
    // only, so a body that is let through fails later for a different reason and gives 400, which
    // keeps the two outcomes apart.
    const fs::path over = write_body("over.bin", std::string(kLimit + 1, ' '));
    struct Limit {
        std::string name;
        fs::path file;
        std::vector<std::string> args;
        int status;
    };
    // Each row reaches the limit by another way. An "Expect:" without a value removes curl's own
    // header, so the body is sent without waiting. A chunked body declares no length, so the
    // server has to count what arrives. The same two files over HTTP/2 must give the same two
    // answers.
    const std::vector<Limit> limits = {
        {"exact", exact, {}, 400},
        {"over", over, {}, 413},
        {"over without waiting for 100-continue", over, {"-H", "Expect:"}, 413},
        {"exact chunked", exact, {"-H", "Transfer-Encoding: chunked"}, 400},
        {"over chunked", over, {"-H", "Transfer-Encoding: chunked"}, 413},
        {"exact over HTTP/2", exact, {"--http2-prior-knowledge"}, 400},
        {"over over HTTP/2", over, {"--http2-prior-knowledge"}, 413},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.name);
        std::vector<std::string> args = l.args;
        args.insert(args.end(), {"-X", "POST", "--data-binary", "@" + l.file.string()});
        CurlAnswer a = curl(sb_, base + "/api/v1/reports", args);
        EXPECT_EQ(a.status, l.status) << a.err;
        EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(a.header("referrer-policy"), "no-referrer");
        EXPECT_FALSE(a.has("content-security-policy"));
        // The message shows that the upload code itself read the blanks, and that the 400 does not
        // come from an earlier check of the request.
        if (l.status == 400) {
            EXPECT_TRUE(parsed(a.body)["error"]["message"].get<std::string>().starts_with("the body is not JSON"));
        }
    }
    // The server still answers after the refusals.
    EXPECT_EQ(curl(sb_, base + "/healthz").status, 200);
}

// Follows one running server through three states: open while no key exists, closed once a key is
// created by another process, and open again after the key is revoked. No restart lies between
// them, so the server must look at the stored keys while it runs.
TEST_F(ConsoleServe, UploadsOpenThenKeyedWhileRunning) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");

    // The Bearer value matches no stored key. While the console has no keys the upload is taken
    // regardless, so a client that is already set up with a key can also publish to an open
    // console.
    CurlAnswer first = upload(server, report(), {"-H", "Authorization: Bearer vornc_ignored"});
    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, R"({"projectId":1,"reportId":1,"deduplicated":false,"projectFirstSeen":true})");
    // The same report again, over the other protocol, answers 200 instead of 201 and repeats
    // report id 1. Tests that expect 201 therefore give each report a path or repository of its
    // own.
    CurlAnswer second = upload(server, report(), {"--http2-prior-knowledge"});
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, R"({"projectId":1,"reportId":1,"deduplicated":true,"projectFirstSeen":false})");

    // A key created on the same folder while the server runs closes publishing.
    const std::string secret = create_key("ci");
    expect_error(upload(server, report()), 401, "unauthorized", kCredentialMessage,
                 "send 'Authorization: Bearer <key>', set VORN_CONSOLE_KEY for 'vorn console publish', or publish "
                 "from a trusted GitHub Actions job");
    // A key of the right shape, the prefix and 64 characters, that was not created. It gets a
    // message of its own and a hint on how to make one.
    expect_error(upload(server, report(), {"-H", "Authorization: Bearer vornc_" + std::string(64, '0')}), 401,
                 "unauthorized", "the key is not valid or was revoked",
                 "create one with 'vorn console key create <name>' on the server");
    // Extra blanks before and after the key are ignored. The status is 200 and not 201 because the
    // report is the one stored at the start of the test.
    EXPECT_EQ(upload(server, report(), {"-H", "Authorization: Bearer   " + secret + "  "}).status, 200);

    // Headers that are no usable Bearer credential.
    for (const std::string& header : std::vector<std::string>{
             "Authorization: bearer " + secret, "Authorization: Bearer", "Authorization: Bearer    ",
             "Authorization: Basic " + secret, "Authorization: Bearer " + secret + "\xc3\xa9"}) {
        SCOPED_TRACE(header);
        CurlAnswer a = upload(server, report(), {"-H", header});
        EXPECT_EQ(a.status, 401);
        EXPECT_EQ(parsed(a.body)["error"]["message"], kCredentialMessage);
    }
    // The answers carry no key.
    EXPECT_EQ(server.out().find(secret), std::string::npos);

    // Revoking the last key opens publishing again.
    CommandResult revoked = key({"revoke", "ci"});
    EXPECT_EQ(revoked.exit_code, 0) << revoked.err;
    // Another repository is used so that 201 shows a new report being stored without a credential.
    // The reopening belongs to a loopback address; NonLoopbackNeedsACredentialAlways covers the
    // other case.
    EXPECT_EQ(upload(server, report("github.com/acme/other")).status, 201);

    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    // Asked again after the exit, when the server can print nothing more.
    EXPECT_EQ(server.out().find(secret), std::string::npos);
    EXPECT_EQ(server.err(), "");
}

// Covers the answers that depend on the report itself once a key is accepted. One key is bound to
// a repository and the other is not, so the many faulty reports can be sent with a key that raises
// no repository question of its own.
TEST_F(ConsoleServe, UploadAnswersWithAKey) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    // The URL form is reduced to host and path, shown later as github.com/Acme/App: the host in
    // lower case, the letters of the path kept, and .git dropped.
    const std::string bound = create_key("bound", {"--repository", "https://GitHub.com/Acme/App.git"});
    const std::string any = create_key("any");
    const std::vector<std::string> with_bound = {"-H", "Authorization: Bearer " + bound};
    const std::vector<std::string> with_any = {"-H", "Authorization: Bearer " + any};

    // The report names the repository in SSH form and in lower case, and the bound key still
    // covers it, so the comparison is made between reduced names and does not look at letter case.
    EXPECT_EQ(upload(server, report("git@github.com:acme/app.git"), with_bound).status, 201);
    // Both names appear in the message in their reduced form. The status is 403 and not 401, as
    // the key itself is valid.
    expect_error(upload(server, report("github.com/acme/other"), with_bound), 403, "refused",
                 "this credential may publish only for github.com/Acme/App, and the report is for "
                 "github.com/acme/other",
                 "publish each repository with its own credential");

    nlohmann::json no_project = parsed(report());
    no_project.erase("project");
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string kind;
        std::string message;  // a prefix when it ends in "…"
        // No value means that the answer must have no hint member at all, which is checked apart
        // from the text of the hint.
        std::optional<std::string> hint;
    };
    const std::string schema_hint = "use a vorn version that matches the server's";
    const std::string name_hint = kTextHint;
    // Each of these helpers changes one place in a report that is otherwise valid, so the refusal
    // can only come from that place.
    const auto with_capability_name = [](const std::string& name) {
        nlohmann::json body = parsed(report());
        body["lockfile"]["capabilities"][0]["name"] = name;
        return body.dump();
    };
    // The bad name is put second, behind a good one, so the index in the expected message,
    // files[1], shows that the whole list is looked at.
    const auto with_checked_file = [](const std::string& file) {
        nlohmann::json body = parsed(report());
        body["check"]["results"][0]["files"] = {".claude/skills/fmt/SKILL.md", file};
        return body.dump();
    };
    // Puts the long text in the name of a member and not in its value. The message then names the
    // object that holds the member, project, and does not repeat the name.
    const auto with_member_name = [](const std::string& key) {
        nlohmann::json body = parsed(report());
        body["project"][key] = "x";
        return body.dump();
    };
    // The statuses follow how far the reading came: 400 for text that is not JSON or breaks a text
    // rule, 422 for JSON that is no valid report. A schema that is not an integer is reported as
    // none, 1.0 included. Strings with a NUL give their length, since a plain literal would end
    // there. The long repository is 11 + 4086 = 4097 bytes, one too many.
    const std::vector<Case> cases = {
        {"not json", "{\"schema\":", 400, "usage", "the body is not JSON: …", std::nullopt},
        {"nested too deep", std::string(5000, '[') + std::string(5000, ']'), 400, "usage", "the body is not JSON: …",
         std::nullopt},
        {"schema 2", report("github.com/acme/app", ".", 2), 422, "unsupported",
         "report schema 2 is not supported, and this server reads schema 1", schema_hint},
        {"schema as text", report("github.com/acme/app", ".", "1"), 422, "unsupported",
         "report schema none is not supported, and this server reads schema 1", schema_hint},
        {"schema 1.0", R"({"schema":1.0})", 422, "unsupported",
         "report schema none is not supported, and this server reads schema 1", schema_hint},
        {"no schema", "[]", 422, "unsupported", "report schema none is not supported, and this server reads schema 1",
         schema_hint},
        {"no project", no_project.dump(), 422, "corrupt", "the report is not valid: …", std::nullopt},
        {"blank repository", report("   "), 422, "corrupt", "the report's project needs a repository and a path",
         std::nullopt},
        {"blank path", report("github.com/acme/app", " "), 422, "corrupt",
         "the report's project needs a repository and a path", std::nullopt},
        {"NUL in the repository", report(std::string("github.com/acme/app\0x", 21)), 400, "usage",
         "the report's project.repository holds a NUL character", name_hint},
        {"long repository", report("github.com/" + std::string(4086, 'a')), 400, "usage",
         "the report's project.repository is longer than 4096 bytes", name_hint},
        {"long path", report("github.com/acme/app", std::string(5000, 'p')), 400, "usage",
         "the report's project.path is longer than 4096 bytes", name_hint},
        {"NUL in a capability name", with_capability_name(std::string("f\0mt", 4)), 400, "usage",
         "the report's lockfile.capabilities[0].name holds a NUL character", name_hint},
        {"long capability name", with_capability_name(std::string(4097, 'n')), 400, "usage",
         "the report's lockfile.capabilities[0].name is longer than 4096 bytes", name_hint},
        {"NUL in a checked file", with_checked_file(std::string(".claude/skills/fmt\0", 19)), 400, "usage",
         "the report's check.results[0].files[1] holds a NUL character", name_hint},
        {"long member name", with_member_name(std::string(5000, 'k')), 400, "usage",
         "the report's project has a member name that is longer than 4096 bytes", name_hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unbound key is used on purpose: with the bound one, a blank or overlong repository
        // could be refused for the repository before its text is judged.
        CurlAnswer a = upload(server, c.body, with_any);
        EXPECT_EQ(a.status, c.status);
        nlohmann::json error = parsed(a.body)["error"];
        EXPECT_EQ(error["kind"], c.kind);
        const std::string message = error["message"];
        // The mark is one character of three bytes in UTF-8, hence the 3 taken off. The check
        // below asks that something follows the fixed start, so a message that stops at the colon
        // fails.
        if (c.message.ends_with("…")) {
            EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
            EXPECT_GT(message.size(), c.message.size() - 3);
        } else {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_EQ(error.contains("hint"), c.hint.has_value());
        if (c.hint) {
            EXPECT_EQ(error["hint"], *c.hint);
        }
    }
    // The key was stamped although every one of its uploads was refused.
    CommandResult listed = key({"list", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    nlohmann::json keys = parsed(listed.out);
    ASSERT_EQ(keys.size(), 2u);
    // The row is looked up by name, so the test does not depend on the order of the list.
    for (const auto& k : keys) {
        if (k["name"] == "any") {
            EXPECT_TRUE(k["lastUsedAt"].is_string()) << listed.out;
        }
    }
    // A name at the bound is taken.
    EXPECT_EQ(upload(server, report("github.com/" + std::string(4085, 'a')), with_any).status, 201);
    EXPECT_EQ(server.err(), "");
}

// Walks over the text members of a report with two rules: short ones are refused past 4096 bytes,
// free ones are shortened past 65,536. One table drives the refusals, the accepted bound and the
// cut, so a new text member of the report needs just a row here and a value in with_texts.
TEST_F(ConsoleServe, UploadBoundsEveryText) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    // Where a text goes in the report, as a JSON pointer, how the answer
    // names it, and whether it is free text (kept up to 64 KiB, cut past it)
    // or a short one (refused past 4096 bytes).
    struct Member {
        std::string pointer;
        std::string named;
        // Decides which half of the test a member takes part in: the length refusals for short
        // texts, or the check of the stored row for free ones. The NUL rule applies to both.
        bool free;
    };
    // The pointer is used to write the text, and the second column is what the error must say:
    // pointer steps that are numbers become indexes, so /matrix/0/1 is reported as matrix[0][1].
    // The parameters rows show that texts at any depth of a free-form value are found.
    const std::vector<Member> members = {
        {"/vornVersion", "vornVersion", false},
        {"/lockfile/capabilities/0/description", "lockfile.capabilities[0].description", true},
        {"/lockfile/capabilities/0/version", "lockfile.capabilities[0].version", false},
        {"/lockfile/capabilities/0/type", "lockfile.capabilities[0].type", false},
        {"/lockfile/capabilities/0/server/command", "lockfile.capabilities[0].server.command", true},
        {"/lockfile/capabilities/0/server/args/1", "lockfile.capabilities[0].server.args[1]", true},
        {"/lockfile/capabilities/0/server/env/NODE_ENV/from_env",
         "lockfile.capabilities[0].server.env.NODE_ENV.from_env", false},
        {"/lockfile/capabilities/0/server/metadata/tools_summary",
         "lockfile.capabilities[0].server.metadata.tools_summary", true},
        {"/lockfile/capabilities/0/managed_hooks/0/command", "lockfile.capabilities[0].managed_hooks[0].command", true},
        {"/lockfile/capabilities/0/managed_hooks/0/settingsPath",
         "lockfile.capabilities[0].managed_hooks[0].settingsPath", false},
        {"/lockfile/capabilities/0/unenforced_rules/0/description",
         "lockfile.capabilities[0].unenforced_rules[0].description", true},
        {"/lockfile/capabilities/0/unenforced_rules/0/reason", "lockfile.capabilities[0].unenforced_rules[0].reason",
         true},
        {"/lockfile/capabilities/0/parameters/style", "lockfile.capabilities[0].parameters.style", true},
        {"/lockfile/capabilities/0/parameters/matrix/0/1", "lockfile.capabilities[0].parameters.matrix[0][1]", true},
        {"/check/results/0/status", "check.results[0].status", false},
        {"/check/results/0/message", "check.results[0].message", true},
        {"/check/gaps/0/description", "check.gaps[0].description", true},
        {"/check/gaps/0/reason", "check.gaps[0].reason", true},
        {"/outdated/0/latest", "outdated[0].latest", false},
    };
    // The report with every member above holding `text`, or only the one at `only`.
    const auto with_texts = [&](const std::string& text, const std::string* only = nullptr) {
        // Starts from the standard report and first gives each optional part an ordinary value, so
        // that the rest of the report is complete when a single member is replaced.
        nlohmann::json body = parsed(report());
        nlohmann::json& capability = body["lockfile"]["capabilities"][0];
        capability["description"] = "Formats code.";
        capability["server"] = {{"command", "npx"},
                                {"args", {"-y", "fmt-server"}},
                                {"env", {{"NODE_ENV", {{"from_env", "NODE_ENV"}}}}},
                                {"metadata", {{"tools_summary", "format"}}}};
        capability["managed_hooks"] = {{{"settingsPath", ".claude/settings.json"},
                                        {"event", "PreToolUse"},
                                        {"command", "sh run.sh"},
                                        {"baselineHash", "00"}}};
        capability["unenforced_rules"] = {{{"rule", 0}, {"description", "no pushes"}, {"reason", "no hook"}}};
        // The inner arrays are spelled out because a brace list of two strings inside another list
        // would be read as a name and its value, giving the object {"gcc":"clang"} instead of a
        // matrix.
        capability["parameters"] = {{"style", "k&r"},
                                    {"matrix", nlohmann::json::array({nlohmann::json::array({"gcc", "clang"})})}};
        body["check"]["results"][0]["message"] = "up to date";
        body["check"]["gaps"] = {
            {{"id", "fmt"}, {"target", "claude"}, {"rule", 0}, {"description", "no pushes"}, {"reason", "no hook"}}};
        body["outdated"] = {{{"id", "fmt"}, {"latest", "1.1.0"}}};
        // Without a chosen pointer the text goes into each listed member; with one, the others
        // keep their ordinary values and the error can only concern that member.
        for (const Member& m : members)
            if (only == nullptr || *only == m.pointer) body[nlohmann::json::json_pointer(m.pointer)] = text;
        return body.dump();
    };
    const std::string long_text(1024 * 1024, 'd');
    // The length 10 counts the NUL: three characters, the NUL, and six more. Without it the string
    // would end at npx and the report would be accepted.
    const std::string with_nul("npx\0--evil", 10);
    for (const Member& m : members) {
        SCOPED_TRACE(m.named);
        // A NUL is refused in every text, whatever its length.
        expect_error(upload(server, with_texts(with_nul, &m.pointer)), 400, "usage",
                     "the report's " + m.named + " holds a NUL character", kTextHint);
        // A free text has no length refusal, so for it the loop ends with the NUL check; its
        // length is tested further down against the stored report.
        if (m.free) continue;
        expect_error(upload(server, with_texts(long_text, &m.pointer)), 400, "usage",
                     "the report's " + m.named + " is longer than 4096 bytes", kTextHint);
        // One byte past the bound, next to the 1 MiB text above, so both the edge and a gross
        // excess give the same message.
        expect_error(upload(server, with_texts(std::string(4097, 'x'), &m.pointer)), 400, "usage",
                     "the report's " + m.named + " is longer than 4096 bytes", kTextHint);
    }
    // Nothing refused was stored.
    EXPECT_EQ(parsed(curl(sb_, server.base_url() + "/api/v1/projects").body)["summary"]["projects"], 0);

    // Every text at its short bound is taken and kept whole.
    const std::string at_bound(4096, 'b');
    // All listed members are at 4096 bytes in one report, so this also shows that the bound
    // applies to each text by itself and not to their sum.
    CurlAnswer taken = upload(server, with_texts(at_bound));
    EXPECT_EQ(taken.status, 201) << taken.body;
    const CurlAnswer capabilities = curl(sb_, server.base_url() + "/api/v1/capabilities");
    EXPECT_EQ(capabilities.status, 200);
    EXPECT_NE(capabilities.body.find(at_bound), std::string::npos);

    // Free texts of any length are taken: one at the free bound whole, a
    // longer one cut with its mark, as the stored report shows.
    const std::string at_free_bound(65536, 'f');
    // Two lengths, 65,536 and 1,048,576 bytes: the first must come back unchanged and the second
    // shortened. The short members hold the word "short" meanwhile, so they cannot cause a
    // refusal.
    for (const std::string& text : {at_free_bound, long_text}) {
        nlohmann::json body = parsed(with_texts("short"));
        for (const Member& m : members)
            if (m.free) body[nlohmann::json::json_pointer(m.pointer)] = text;
        // The length in the path, p65536 or p1048576, makes each report the first of its own
        // project, which gives the expected 201 and a row that can be told from the other.
        body["project"]["path"] = "p" + std::to_string(text.size());
        CurlAnswer a = upload(server, body.dump());
        ASSERT_EQ(a.status, 201) << a.body;
        // Reads the row straight from the database of the running server, because the cut has to
        // be seen in what is stored and not in a view made from it.
        CommandResult stored = sb_.run("sqlite3", {(data() / "console.sqlite").string(),
                                                   "SELECT body FROM reports WHERE id = " +
                                                       std::to_string(parsed(a.body)["reportId"].get<int>())});
        ASSERT_EQ(stored.exit_code, 0) << stored.err;
        const nlohmann::json kept = parsed(stored.out);
        for (const Member& m : members) {
            if (!m.free) continue;
            SCOPED_TRACE(m.named);
            const std::string got = kept[nlohmann::json::json_pointer(m.pointer)];
            // The bound covers the mark as well: the kept bytes and the mark together stay within
            // 65,536.
            EXPECT_LE(got.size(), 65536u);
            if (text.size() <= 65536) {
                EXPECT_EQ(got, text);
            } else {
                // The text's first bytes, then a mark that counts the rest.
                const std::size_t mark = got.find("… [cut: ");
                ASSERT_NE(mark, std::string::npos) << got.substr(got.size() - 40);
                // Keeps the cut from taking far more than the mark needs: at least 65,001 bytes of
                // the original text must remain.
                EXPECT_GT(mark, 65000u);
                EXPECT_EQ(got.substr(0, mark), text.substr(0, mark));
                // The number counts the bytes left out. If 65,500 bytes of the 1,048,576 were
                // kept, the mark would have to say 983076 more bytes.
                EXPECT_EQ(got.substr(mark), "… [cut: " + std::to_string(text.size() - mark) + " more bytes]");
            }
        }
    }
    EXPECT_EQ(server.err(), "");
}

TEST_F(ConsoleServe, NonLoopbackNeedsACredentialAlways) {
    // ::ffff:127.0.0.1 is local, but not loopback by the rule.
    create_key("ci");
    // The key has to exist before the start: on an address that is not loopback, the server
    // refuses to start without a publisher, as StartRefusals shows.
    ConsoleServer server(sb_, {"--addr", "[::ffff:127.0.0.1]:0", "--public-read", "--data", data().string()});
    ASSERT_EQ(server.failure(), "");
    EXPECT_TRUE(server.startup().starts_with("Console listening on http://[::ffff:127.0.0.1]:"));
    EXPECT_EQ(upload(server, report()).status, 401);
    ASSERT_EQ(key({"revoke", "ci"}).exit_code, 0);
    // The last key is gone, and a loopback server would now be open. Here the upload is still
    // refused, so revoking keys cannot open a console that others can reach.
    CurlAnswer a = upload(server, report());
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(parsed(a.body)["error"]["message"], kCredentialMessage);
}

// Goes through the life of a key on the command line without a server: an empty list, creation,
// listing, a name taken twice, and revocation. Between them it checks that the key text is shown
// at its creation and appears nowhere else.
TEST_F(ConsoleServe, KeyCommands) {
    CommandResult empty = key({"list"});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, "No keys. Create one with 'vorn console key create <name>'.\n");
    // Even the listing creates the store, so the key commands can be used before the first start
    // of a server on the folder.
    EXPECT_TRUE(fs::exists(data() / "console.sqlite"));
    EXPECT_EQ(key({"list", "--json"}).out, "[]\n");

    CommandResult made = key({"create", "ci", "--repository", "https://GitHub.com/acme/app.git"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string prefix =
        "Created key 'ci'. It is shown once and cannot be shown again.\nIt can publish only for "
        "github.com/acme/app.\n\n";
    const std::string suffix = "\n\nPublish with VORN_CONSOLE_KEY set to it, or with --key.\n";
    ASSERT_TRUE(made.out.starts_with(prefix)) << made.out;
    ASSERT_TRUE(made.out.ends_with(suffix)) << made.out;
    // What is left between the fixed start and the fixed end of the output must be the key and
    // nothing else, so a stray blank or newline would make the length check below fail.
    const std::string secret = made.out.substr(prefix.size(), made.out.size() - prefix.size() - suffix.size());
    // 6 characters of prefix and 64 after it.
    EXPECT_EQ(secret.size(), 70u);
    EXPECT_TRUE(secret.starts_with("vornc_"));

    CommandResult plain = key({"create", "local"});
    ASSERT_EQ(plain.exit_code, 0);
    // Without a repository the second sentence is missing, and the key follows right after the
    // empty line.
    EXPECT_TRUE(plain.out.starts_with("Created key 'local'. It is shown once and cannot be shown again.\n\nvornc_"))
        << plain.out;

    CommandResult listed = key({"list"});
    ASSERT_EQ(listed.exit_code, 0);
    EXPECT_NE(listed.out.find("NAME"), std::string::npos);
    EXPECT_NE(listed.out.find("LAST USED"), std::string::npos);
    EXPECT_NE(listed.out.find("github.com/acme/app"), std::string::npos);
    // The blanks on both sides make this match a cell of its own in the table and not part of a
    // longer word. It stands for a key bound to no repository, as the null in the JSON list does.
    EXPECT_NE(listed.out.find(" any "), std::string::npos);
    EXPECT_NE(listed.out.find(" never "), std::string::npos);
    EXPECT_EQ(listed.out.find("vornc_"), std::string::npos);
    nlohmann::json keys = parsed(key({"list", "--json"}).out);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["repository"], "github.com/acme/app");
    EXPECT_TRUE(keys[1]["repository"].is_null());
    EXPECT_TRUE(keys[0]["lastUsedAt"].is_null());

    // The name is still in use, so the command fails and prints no key. A caller that reads
    // standard output gets nothing it could mistake for one.
    CommandResult taken = key({"create", "ci"});
    EXPECT_EQ(taken.exit_code, 1);
    EXPECT_EQ(taken.out, "");

    // The key is in no file: not in the database, its journal, or anywhere
    // under the home folder.
    for (const auto& root : {data(), sb_.home()}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(read_file(entry.path()).find(secret), std::string::npos) << entry.path();
            // Looks for the 64 characters without their prefix too, which finds a copy that was
            // stored in two parts or with the prefix stripped.
            EXPECT_EQ(read_file(entry.path()).find(secret.substr(6)), std::string::npos) << entry.path();
        }
    }

    CommandResult revoked = key({"revoke", "ci"});
    EXPECT_EQ(revoked.exit_code, 0);
    EXPECT_EQ(revoked.out, "Revoked key 'ci'.\n");
    // A revoked name is unknown from then on, so repeating the command is an error and not a
    // silent success.
    CommandResult unknown = key({"revoke", "ci"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(parsed(key({"list", "--json"}).out).size(), 1u);
}

// A plain TCP client for the shutdown tests, which need to hold a
// connection in a given state.
class Client {
public:
    // Connects to the loopback address at once. A refused connection is no exception but leaves
    // connected() false, which listener_closed uses to find out that the server has stopped
    // listening.
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // Limits each read to 60 seconds, so a server that stays silent makes a test fail and not
        // hang.
        timeval tv{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns its socket and closes it in the destructor; a copy would close the same
    // descriptor a second time. Tests that keep many connections hold them through unique_ptr.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }

    // One call of the system's send may take only part of the bytes, so the loop goes on with the
    // rest. MSG_NOSIGNAL turns writing to a closed connection into an error result; without it
    // SIGPIPE would end the test program.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads one answer (status and body by Content-Length); status 0 when
    // the connection ended first.
    std::pair<int, std::string> answer() {
        // Each turn takes one complete answer from the front of the buffer. Reading stops as soon
        // as head and body are there, so it works on a connection that stays open.
        for (;;) {
            const std::size_t end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::string head = buffer_.substr(0, end);
                std::size_t length = 0;
                // Header names are not bound to a letter case. The search runs on a lower-case
                // copy, and the status is still taken from the original head.
                std::string lower = head;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (auto at = lower.find("content-length:"); at != std::string::npos) {
                    // 15 is the length of "content-length:", and stoul skips the blank that
                    // follows. An answer without this header counts as having an empty body.
                    length = std::stoul(lower.substr(at + 15));
                }
                // The 4 is the empty line that ends the head. With a head of 120 bytes and a
                // length of 34, the buffer has to reach 158 bytes.
                while (buffer_.size() < end + 4 + length) {
                    if (!fill()) return {0, {}};
                }
                // The code stands at offset 9, after "HTTP/1.1 " with its blank, and has three
                // digits.
                const int status = std::stoi(head.substr(9, 3));
                std::string body = buffer_.substr(end + 4, length);
                // Removes exactly one answer. Bytes of the next one, if they came in the same
                // read, stay for the following call.
                buffer_.erase(0, end + 4 + length);
                // An interim 100 is not the answer, so the loop goes on to the final one, whether
                // or not the test has called continued() first.
                if (status == 100) continue;
                return {status, body};
            }
            if (!fill()) return {0, {}};
        }
    }

    // Reads the interim "100 Continue"; false when something else comes.
    bool continued() {
        while (buffer_.find("\r\n\r\n") == std::string::npos) {
            if (!fill()) return false;
        }
        // When something other than 100 has come, the buffer is left untouched. A test can thus
        // state that no 100 was sent and then read the real answer with answer().
        const std::size_t end = buffer_.find("\r\n\r\n");
        const bool ok = buffer_.starts_with("HTTP/1.1 100 ");
        if (ok) buffer_.erase(0, end + 4);
        return ok;
    }

    // What has arrived (waiting for something); empty at the end of stream.
    std::string read_some() {
        if (buffer_.empty() && !fill()) return {};
        // Hands over the whole buffer and leaves it empty, so repeated calls give the stream piece
        // by piece and without repeats.
        return std::exchange(buffer_, {});
    }

    // True when the server closed the connection (end of stream).
    bool closed_by_server() { return buffer_.empty() && !fill(); }

    // True when the server ends the connection within `seconds` (what it
    // sends before is kept); false when the connection is still open then.
    bool ended_within(int seconds) {
        // The shorter limit stays on the socket for later reads. It counts for a single read, so a
        // server that keeps sending is followed for longer than the given seconds.
        timeval tv{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (;;) {
            char buf[8192];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                buffer_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            // A zero is the orderly end of the stream, and a reset is an end too, which can happen
            // when the server closes with unread input. A time-out gives another error and so
            // false: the connection is still open.
            return n == 0 || errno == ECONNRESET;
        }
    }

    // Tells the server that nothing more will be sent.
    void end_sending() { ::shutdown(fd_, SHUT_WR); }

private:
    // An end of stream, an error and the receive time-out all give false here. The function
    // ended_within reads the socket itself, as it has to tell them apart.
    bool fill() {
        char buf[8192];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    // The starting value marks that there is no socket, and the destructor closes nothing in that
    // case.
    int fd_ = -1;
    bool connected_ = false;
    // Holds what was received and not yet handed out. The reading methods share it, so the order
    // in which a test calls them decides which of them sees which bytes.
    std::string buffer_;
};

std::string post(const std::string& body, bool keep_alive = true) {
    // HTTP/1.1 keeps a connection open unless told otherwise, so just the close variant needs a
    // header. It suits a client that sends one request for each connection.
    return "POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + (keep_alive ? "" : "\r\nConnection: close") + "\r\n\r\n" + body;
}

// True once nothing listens on the port any more.
bool listener_closed(std::uint16_t port) {
    // At most 3000 tries with 10 ms between them, about 30 seconds. A probe that still gets
    // through is a real connection to the server and is closed again at the end of its turn.
    for (int i = 0; i < 3000; ++i) {
        Client probe(port);
        if (!probe.connected()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Two connections stand for the two states a stop has to tell apart: one that waits between
// requests and one in the middle of an upload. The idle one must be dropped and the other served
// to its end, with exit status 0 after that.
TEST_F(ConsoleServe, SigtermAnswersTheUploadInProgressAndClosesIdleConnections) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");

    // An idle keep-alive connection that has been served once.
    Client idle(server.port());
    ASSERT_TRUE(idle.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(idle.answer().first, 200);

    // An upload whose body is half sent: the server has answered
    // 100-continue, so it is reading the body.
    const std::string body = report();
    const std::string head =
        "POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    Client slow(server.port());
    ASSERT_TRUE(slow.send(head));
    ASSERT_TRUE(slow.continued());
    // Half of the body is sent before the signal and half after it, so the request is certainly
    // unfinished when the stop begins.
    ASSERT_TRUE(slow.send(body.substr(0, body.size() / 2)));

    server.signal(SIGTERM);
    // Waiting here makes sure that the server has taken note of the signal before the test goes
    // on; otherwise the rest of the body might arrive while it still serves as usual.
    ASSERT_TRUE(listener_closed(server.port()));
    // The idle connection is closed at once; a second signal changes nothing.
    EXPECT_TRUE(idle.closed_by_server());
    server.signal(SIGTERM);
    server.signal(SIGINT);

    ASSERT_TRUE(slow.send(body.substr(body.size() / 2)));
    auto [status, answer] = slow.answer();
    // The upload that was under way is stored and answered as in normal service, although the
    // signal came before its body was complete.
    EXPECT_EQ(status, 201);
    EXPECT_EQ(parsed(answer)["reportId"], 1);
    EXPECT_TRUE(slow.closed_by_server());
    // Well before the drain's bound: nothing else held the server.
    EXPECT_EQ(server.wait_exit(20), 0);
    EXPECT_EQ(server.err(), "");
}

// Each refusal can be decided from the request head alone, so the client declares a large body,
// sends none of it and must still get its answer. The second part shows the opposite: a head that
// is accepted draws the 100 and the upload is stored.
TEST_F(ConsoleServe, AnUploadItsHeadRefusesIsAnsweredBeforeItsBody) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    const std::string secret = create_key("ci");
    // Below the limit of 16,777,216, so the size is not the reason for the refusals in the rows
    // that use it.
    const std::string declared = "Content-Length: 16000000\r\n";
    struct Case {
        std::string name;
        std::string headers;
        int status;
        // The default lets most rows leave the host out; the two rows about another host set it.
        std::string host = "127.0.0.1";
    };
    const std::string key = "Authorization: Bearer " + secret + "\r\n";
    // The rows also fix which check wins. A valid key does not help a request with a foreign
    // Origin or a body one byte too long, and a foreign host gives 421 with and without a key.
    const std::vector<Case> cases = {
        {"no key", declared, 401},
        {"a wrong key", declared + "Authorization: Bearer vornc_" + std::string(64, '0') + "\r\n", 401},
        {"not a key", declared + "Authorization: Basic Y2k6eA==\r\n", 401},
        {"a web page", declared + "Origin: http://evil.example\r\n" + key, 403},
        {"over the limit", "Content-Length: 16777217\r\n" + key, 413},
        // The host is screened with the key: a valid one is not enough.
        {"another host", declared + key, 421, "evil.example:7474"},
        {"another host and no key", declared, 421, "evil.example"},
    };
    for (const Case& c : cases) {
        // A client that asks for 100-continue and one that does not must both get the final answer
        // at once.
        for (const bool expect : {true, false}) {
            SCOPED_TRACE(c.name + (expect ? " awaiting 100-continue" : ""));
            Client client(server.port());
            ASSERT_TRUE(client.connected());
            ASSERT_TRUE(client.send("POST /api/v1/reports HTTP/1.1\r\nHost: " + c.host +
                                    "\r\nContent-Type: application/json\r\n" + c.headers +
                                    (expect ? "Expect: 100-continue\r\n" : "") + "\r\n"));
            // No body is sent: the final answer comes anyway, and no 100 before it.
            client.end_sending();
            // This leaves the final answer in the client's buffer, where the call below finds it.
            EXPECT_FALSE(client.continued());
            auto [status, body] = client.answer();
            EXPECT_EQ(status, c.status) << body;
            // The server has to close, because it did not read the declared body and could not
            // tell where the next request starts.
            EXPECT_TRUE(client.closed_by_server());
        }
    }

    // A request the head admits is invited to send its body and stored.
    const std::string body = report();
    Client client(server.port());
    ASSERT_TRUE(
        client.send("POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                    "Authorization: Bearer " +
                    secret + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    // The 100 arrives only now that the head is acceptable, and the client sends the body after
    // it.
    ASSERT_TRUE(client.continued());
    ASSERT_TRUE(client.send(body));
    auto [status, answer] = client.answer();
    EXPECT_EQ(status, 201) << answer;
    // curl's own way, with its wait for 100-continue.
    const std::string big(16'000'000, ' ');
    expect_error(upload(server, big, {"-H", "Expect: 100-continue"}), 401, "unauthorized", kCredentialMessage,
                 "send 'Authorization: Bearer <key>', set VORN_CONSOLE_KEY for 'vorn console publish', or publish "
                 "from a trusted GitHub Actions job");
    EXPECT_EQ(server.err(), "");
}

TEST_F(ConsoleServe, AnUploadPastTheMemoryBoundIsAskedToComeBack) {
    // The smallest value the option takes, 1 MiB, so that a single upload can fill the room.
    ConsoleServer server(sb_, serve_args({"--upload-memory", "1"}));
    ASSERT_EQ(server.failure(), "");
    // An upload of over a mebibyte whose body is still coming: alone, it is
    // let in although its length passes the bound of 1 MiB.
    nlohmann::json big = parsed(report("github.com/acme/app", "slow"));
    // 1,100,000 bytes are more than the bound of 1,048,576. The text is a free one, so its length
    // is no reason for a refusal once the report is complete.
    big["lockfile"]["capabilities"][0]["description"] = std::string(1'100'000, 'd');
    const std::string slow_body = big.dump();
    Client slow(server.port());
    ASSERT_TRUE(
        slow.send("POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                  "Content-Length: " +
                  std::to_string(slow_body.size()) + "\r\n\r\n"));
    ASSERT_TRUE(slow.continued());
    // Enough to show that the body has begun. The rest is held back, so the upload keeps its room
    // until the test sends it.
    ASSERT_TRUE(slow.send(slow_body.substr(0, 1000)));

    // Any other upload meanwhile is answered 503 with Retry-After, before
    // its body is read, over both protocols; nothing of it is stored.
    for (const std::vector<std::string>& protocol :
         {std::vector<std::string>{}, std::vector<std::string>{"--http2-prior-knowledge"}}) {
        SCOPED_TRACE(protocol.empty() ? "HTTP/1.1" : "HTTP/2");
        const CurlAnswer busy = upload(server, report("github.com/acme/app", "quick"), protocol);
        expect_error(busy, 503, "source", "the console is receiving as many reports as it holds at once",
                     "send it again in a moment; 'vorn console publish' does so by itself");
        // Tells the client to wait one second. The publish command further down depends on this
        // kind of answer being temporary.
        EXPECT_EQ(busy.header("retry-after"), "1");
    }
    // Still zero: the two quick uploads were refused and the slow one is not complete.
    EXPECT_EQ(parsed(curl(sb_, server.base_url() + "/api/v1/projects").body)["summary"]["projects"], 0);
    // Reads take no room.
    EXPECT_EQ(curl(sb_, server.base_url() + "/api/v1/projects").status, 200);

    // `vorn console publish` meanwhile: refused while the slow upload holds
    // its room, it asks again and is stored once the slow one has been.
    write_file(sb_.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
    // Written by the thread below and read after join(), which is what makes the access orderly
    // without a lock.
    CommandResult published;
    // The command does not return until its report is stored, and that cannot happen before this
    // test finishes the slow upload. It therefore has to run beside the test and not in line with
    // it.
    std::thread publisher([&] {
        published = sb_.vorn({"console", "publish", "--server", server.base_url(), "--project", "github.com/acme/app"});
    });
    // Leaves the publisher time to be turned away at least once before the room becomes free.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(slow.send(slow_body.substr(1000)));
    auto [status, answer] = slow.answer();
    EXPECT_EQ(status, 201) << answer;
    EXPECT_EQ(parsed(answer)["reportId"], 1);
    publisher.join();
    EXPECT_EQ(published.exit_code, 0) << published.err;
    // Report 2 shows the order: the slow upload got id 1, and the publisher was stored after it.
    // Standard error must stay empty, so the repeated tries are not reported as errors.
    EXPECT_EQ(published.out, "Publishing 1 project to " + server.base_url() +
                                 " without credentials.\n  stored     github.com/acme/app . (report 2)\n"
                                 "1 stored, 0 unchanged.\n");
    EXPECT_EQ(published.err, "");
    // The reports have the same repository but the paths slow and ".", which makes two projects.
    EXPECT_EQ(parsed(curl(sb_, server.base_url() + "/api/v1/projects").body)["summary"]["projects"], 2);
    EXPECT_EQ(server.err(), "");
}

// Tries the values next to both ends of the range, 0 and 1048577. The folder must not exist
// afterwards, so the option is checked before the store is opened.
TEST_F(ConsoleServe, UploadMemoryIsABoundInMebibytes) {
    for (const std::string value : {"0", "1048577"}) {
        SCOPED_TRACE(value);
        CommandResult r = sb_.vorn(
            {"console", "serve", "--addr", "127.0.0.1:0", "--data", data().string(), "--upload-memory", value});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "error: --upload-memory must be between 1 and 1048576 MiB\n");
        EXPECT_FALSE(fs::exists(data()));
    }
}

// The frame types of an HTTP/2 byte stream (9-byte frame headers).
std::vector<int> h2_frame_types(const std::string& bytes) {
    std::vector<int> types;
    std::size_t at = 0;
    // Goes from frame header to frame header: three bytes of length, high byte first, then the
    // type, with the payload skipped. For the empty SETTINGS frame the length is 0 and the type 4,
    // so the next header is at offset 9. A frame whose payload is cut off is still listed, while
    // an incomplete header ends the walk.
    while (at + 9 <= bytes.size()) {
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
        const std::size_t length = (std::size_t{b(0)} << 16) | (std::size_t{b(1)} << 8) | b(2);
        types.push_back(b(3));
        at += 9 + length;
    }
    return types;
}

// Checks the stop for a client that has opened an HTTP/2 connection and no stream. It must be told
// with a GOAWAY frame before the connection ends, and must not delay the exit.
TEST_F(ConsoleServe, SigtermSendsGoawayOnAnIdleHttp2Connection) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    Client h2(server.port());
    // The connection preface and an empty SETTINGS frame.
    ASSERT_TRUE(h2.send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9)));
    const std::string greeting = h2.read_some();
    ASSERT_FALSE(h2_frame_types(greeting).empty());
    // HTTP/2 requires the server to open with its SETTINGS frame, type 0x4.
    EXPECT_EQ(h2_frame_types(greeting)[0], 0x4) << "the server's SETTINGS come first";

    server.signal(SIGTERM);
    std::string rest;
    // Reads until nothing more comes, so the frames sent just before the close are included.
    for (std::string more; !(more = h2.read_some()).empty();) rest += more;
    // Both parts are joined before the walk because a read may end in the middle of a frame; the
    // second part alone need not start at a frame header.
    const std::vector<int> types = h2_frame_types(greeting + rest);
    EXPECT_NE(std::find(types.begin(), types.end(), 0x7), types.end()) << "a GOAWAY frame";
    EXPECT_EQ(server.wait_exit(20), 0);
}

// One HTTP/2 frame.
std::string h2_frame(int type, int flags, std::uint32_t stream, const std::string& payload) {
    // Writes the 9 bytes of the header by hand: a length of 24 bits, type, flags and a stream id
    // of 32 bits, high byte first. A payload of 10 bytes on stream 1 starts with 00 00 0A and ends
    // its header with 00 00 00 01. The payload must not exceed the frame size the server accepts.
    std::string f;
    f += static_cast<char>((payload.size() >> 16) & 0xFF);
    f += static_cast<char>((payload.size() >> 8) & 0xFF);
    f += static_cast<char>(payload.size() & 0xFF);
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift : {24, 16, 8, 0}) f += static_cast<char>((stream >> shift) & 0xFF);
    return f + payload;
}

// A HEADERS frame that ends the header block and not the stream: each field
// a literal of HPACK without indexing (names and values under 127 bytes).
std::string h2_head(std::uint32_t stream, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string block;
    for (const auto& [name, value] : fields) {
        // A zero byte opens a field that is sent literally with a new name and is not added to the
        // table, so the block does not depend on what was sent before.
        block += '\0';
        // Lengths up to 126 fit into this one byte. The longest value used here is the credential:
        // "Bearer " and the 70 characters of a key, 77 in all.
        block += static_cast<char>(name.size());
        block += name;
        block += static_cast<char>(value.size());
        block += value;
    }
    return h2_frame(0x1, 0x4, stream, block);
}

// The connection preface and an empty SETTINGS frame.
std::string h2_preface() {
    // The length 9 is needed because the frame is mostly zero bytes, and the string would
    // otherwise be empty.
    return std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9);
}

// The ids of the streams that HEADERS frames answered in an HTTP/2 byte stream.
std::set<std::uint32_t> h2_answered(const std::string& bytes) {
    std::set<std::uint32_t> ids;
    std::size_t at = 0;
    while (at + 9 <= bytes.size()) {
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
        const std::size_t length = (std::size_t{b(0)} << 16) | (std::size_t{b(1)} << 8) | b(2);
        // The mask drops the highest bit of the id, which HTTP/2 reserves. The status in the frame
        // is not decoded, so the result tells that a stream was answered and not how.
        if (b(3) == 0x1) ids.insert((std::uint32_t{b(5)} & 0x7F) << 24 | std::uint32_t{b(6)} << 16 | b(7) << 8 | b(8));
        at += 9 + length;
    }
    return ids;
}

// Requests that declare a 16 MiB body and send none of it, each on a
// connection of its own (HTTP/1.1) or as streams of one connection (HTTP/2),
// take none of the room of keyed uploads: neither on another route than the
// upload's, nor on the upload's without a valid key. Each is answered before
// its body: 413 where no body of that size is expected, 401 without a key.
TEST_F(ConsoleServe, OnlyAnUploadTheConsoleWillReadTakesRoom) {
    // No memory option is given, so the default bound applies. The test first opens the
    // connections that must not count against it, then sends real uploads, and at the end checks
    // how each of the others was answered.
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    const std::string secret = create_key("ci");
    const std::string declared = "Content-Length: 16777216\r\n";
    struct Hold {
        std::string head;
        int status;
    };
    // Covers a page, a read route, a wrong method with a valid key, and the upload route without a
    // key and with an unknown one. The length declared is exactly the limit, so 413 here does not
    // mean a body above the general limit.
    const std::vector<Hold> holds = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + declared, 413},
        {"GET /api/v1/projects HTTP/1.1\r\nHost: 127.0.0.1\r\n" + declared, 413},
        {"PUT /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret + "\r\n" + declared, 413},
        {"POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\n" + declared, 401},
        {"POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer vornc_" + std::string(64, '0') +
             "\r\n" + declared,
         401},
    };
    std::vector<std::unique_ptr<Client>> held;
    for (const Hold& h : holds) {
        // Sixteen connections of 16 MiB each would come to 256 MiB for a single row of the table,
        // the figure the memory tests below use as the bound of uploads. Counting them would leave
        // no room for the real uploads.
        for (int i = 0; i < 16; ++i) {
            held.push_back(std::make_unique<Client>(server.port()));
            ASSERT_TRUE(held.back()->send(h.head + "\r\n"));
        }
    }
    Client streams(server.port());
    std::string frames = h2_preface();
    // Clients use odd stream ids, so this opens 16 streams, 1 to 31. Those from 1 to 15 ask for
    // the page and those from 17 to 31 upload without a key.
    for (std::uint32_t id = 1; id < 32; id += 2) {
        frames += h2_head(id, {{":method", id < 16 ? "GET" : "POST"},
                               {":scheme", "http"},
                               {":authority", "127.0.0.1"},
                               {":path", id < 16 ? "/" : "/api/v1/reports"},
                               {"content-length", "16777216"}});
    }
    ASSERT_TRUE(streams.send(frames));

    for (const std::vector<std::string>& protocol :
         {std::vector<std::string>{}, std::vector<std::string>{"--http2-prior-knowledge"}}) {
        SCOPED_TRACE(protocol.empty() ? "HTTP/1.1" : "HTTP/2");
        std::vector<std::string> args = protocol;
        args.insert(args.end(), {"-H", "Authorization: Bearer " + secret});
        const CurlAnswer a = upload(server, report(), args);
        // The report is the same in both rounds: the first stores it with 201, the second finds it
        // there and gets 200. A 503 would mean that the waiting requests had taken the room.
        EXPECT_TRUE(a.status == 201 || a.status == 200) << a.status << " " << a.body;
    }
    write_file(sb_.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
    const CommandResult published = sb_.vorn(
        {"console", "publish", "--server", server.base_url(), "--project", "github.com/acme/app", "--key", secret});
    EXPECT_EQ(published.exit_code, 0) << published.err;

    // Each was answered before its body: what the client sends no more
    // changes nothing.
    for (auto& client : held) client->end_sending();
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(holds[i / 16].head);
        // The clients were added in the order of the table, 16 for each row, so index 37 belongs
        // to row 37 / 16 = 2.
        EXPECT_EQ(held[i]->answer().first, holds[i / 16].status);
        EXPECT_TRUE(held[i]->closed_by_server());
    }
    std::string answers;
    // The answers may come in several pieces and in any order of streams, so the loop reads on
    // until 16 different ids have been seen or the connection gives nothing more.
    while (h2_answered(answers).size() < 16) {
        const std::string more = streams.read_some();
        if (more.empty()) break;
        answers += more;
    }
    EXPECT_EQ(h2_answered(answers).size(), 16u) << "every stream is answered before its body";
    EXPECT_EQ(server.err(), "");
}

// A keyed upload whose body stops coming gives its room back once the body
// is past its deadline (10 s without a byte): it is answered 408, and the
// uploads it kept out meanwhile are taken again. The same over HTTP/2.
TEST_F(ConsoleServe, AStalledUploadGivesItsRoomBack) {
    // With a bound of 16 MiB, a single upload of the largest size is enough to fill it, and one
    // stalled client can be studied by itself.
    ConsoleServer server(sb_, serve_args({"--upload-memory", "16"}));
    ASSERT_EQ(server.failure(), "");
    const std::string secret = create_key("ci");
    const std::vector<std::string> keyed = {"-H", "Authorization: Bearer " + secret};
    // Both rounds use one server, so the second also shows that the first gave its room back
    // completely.
    for (const bool h2 : {false, true}) {
        SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
        // A declared 16 MiB takes the whole bound of 16 MiB: nothing else
        // fits beside it.
        Client stalled(server.port());
        if (h2) {
            ASSERT_TRUE(stalled.send(h2_preface() + h2_head(1, {{":method", "POST"},
                                                                {":scheme", "http"},
                                                                {":authority", "127.0.0.1"},
                                                                {":path", "/api/v1/reports"},
                                                                {"authorization", "Bearer " + secret},
                                                                {"content-length", "16777216"}})));
            // A DATA frame without the flag that ends the stream: the body has begun, and the
            // server has to wait for the rest.
            ASSERT_TRUE(stalled.send(h2_frame(0x0, 0x0, 1, "{\"schema\":")));
        } else {
            ASSERT_TRUE(
                stalled.send("POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                             "Authorization: Bearer " +
                             secret + "\r\nContent-Length: 16777216\r\n\r\n"));
            ASSERT_TRUE(stalled.continued());
            ASSERT_TRUE(stalled.send("{\"schema\":"));
        }
        // The stalled stream takes its room once its head is screened, and
        // holds it for the body's deadline from then: on a busy machine that
        // may be a while after it was sent, so the uploads beside it keep
        // trying for longer than the deadline.
        std::vector<int> seen;
        // Sends small uploads until one is turned away with 503, the sign that the stalled one now
        // holds the room. Uploads that arrive before that are simply stored, which does no harm.
        // The limit of 30 seconds is longer than the 10 seconds after which the room is given
        // back.
        const auto kept_out = [&] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < give_up) {
                const int status = upload(server, report(), keyed).status;
                if (status == 503) return true;
                // Notes a status only when it differs from the last one, so the failure message
                // stays short even after hundreds of tries.
                if (seen.empty() || seen.back() != status) seen.push_back(status);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        };
        ASSERT_TRUE(kept_out()) << "the stalled upload holds the room; the uploads beside it were answered "
                                << fmt::format("{}", fmt::join(seen, ", "));

        if (h2) {
            std::string answers;
            while (!h2_answered(answers).contains(1)) {
                const std::string more = stalled.read_some();
                ASSERT_FALSE(more.empty()) << "the stream is answered";
                answers += more;
            }
        } else {
            // The end of the wait is a proper answer and not just a closed connection, so the
            // client learns why its upload was dropped.
            EXPECT_EQ(stalled.answer().first, 408);
            EXPECT_TRUE(stalled.closed_by_server());
        }
        // Follows directly on the answer to the stalled upload, so the room must be free by the
        // time that answer is sent.
        const CurlAnswer a = upload(server, report(), keyed);
        EXPECT_TRUE(a.status == 201 || a.status == 200) << a.status << " " << a.body;
    }
    EXPECT_EQ(server.err(), "");
}

// A keyed upload whose body keeps coming, fast enough for its deadline but
// for minutes, holds only what it has sent (or the length it declared) while
// it arrives: small keyed uploads go through beside it over both protocols,
// and so does `vorn console publish`. Each slow one is stored once its body
// is complete.
TEST_F(ConsoleServe, SmallUploadsGoThroughBesideASlowOne) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    const std::string secret = create_key("ci");
    const std::string bearer = "Bearer " + secret;
    // A report of `size` bytes: blanks after its JSON fill it up.
    const auto sized_report = [](const std::string& path, std::size_t size) {
        // Blanks after a JSON text are allowed, so they bring the body to the wanted size without
        // changing the report. Taking the larger of the two sizes keeps a small target from
        // cutting the JSON itself.
        std::string text = report("github.com/acme/app", path);
        text.resize(std::max(size, text.size()), ' ');
        return text;
    };
    // The size line is hexadecimal: 1000 bytes are announced as 3e8, and 262,144 bytes as 40000.
    const auto chunk = [](const std::string& bytes) { return fmt::format("{:x}\r\n", bytes.size()) + bytes + "\r\n"; };

    // Three slow uploads with their first part sent: a chunked body, a
    // declared length of the largest body, and an HTTP/2 stream of no
    // declared length.
    const std::string chunked_body = sized_report("chunked", 1'000'000);
    Client chunked(server.port());
    ASSERT_TRUE(chunked.send("POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
                             "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(chunked_body.substr(0, 256 * 1024))));
    // Declares the largest body the server takes but sends only 256 KiB of it for now.
    const std::string declared_body = sized_report("declared", kLimit);
    Client declared(server.port());
    ASSERT_TRUE(declared.send("POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + bearer +
                              "\r\nContent-Length: " + std::to_string(kLimit) + "\r\n\r\n" +
                              declared_body.substr(0, 256 * 1024)));
    // Within the windows the server opens with (65,535 bytes), so the
    // client needs none of its window updates.
    const std::string stream_body = sized_report("stream", 60'000);
    Client stream(server.port());
    // No content-length field is sent, so the server cannot know the size of this body in advance.
    ASSERT_TRUE(stream.send(h2_preface() + h2_head(1, {{":method", "POST"},
                                                       {":scheme", "http"},
                                                       {":authority", "127.0.0.1"},
                                                       {":path", "/api/v1/reports"},
                                                       {"authorization", bearer}})));
    // 16 KiB is the largest payload of a frame that HTTP/2 allows without an agreement on more, so
    // the body is sent in parts of this size.
    ASSERT_TRUE(stream.send(h2_frame(0x0, 0x0, 1, stream_body.substr(0, 16 * 1024))));

    // Beside them, 1,000-byte keyed uploads are stored at once.
    const std::vector<std::string> keyed = {"-H", "Authorization: " + bearer};
    for (const std::vector<std::string>& protocol :
         {std::vector<std::string>{}, std::vector<std::string>{"--http2-prior-knowledge"}}) {
        SCOPED_TRACE(protocol.empty() ? "HTTP/1.1" : "HTTP/2");
        std::vector<std::string> args = protocol;
        args.insert(args.end(), keyed.begin(), keyed.end());
        // Each protocol has a path of its own, which makes both reports new and lets the test
        // insist on 201.
        const CurlAnswer a = upload(server, sized_report(protocol.empty() ? "small" : "small-h2", 1000), args);
        EXPECT_EQ(a.status, 201) << a.body;
        EXPECT_FALSE(a.has("retry-after"));
    }
    write_file(sb_.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
    const CommandResult published = sb_.vorn(
        {"console", "publish", "--server", server.base_url(), "--project", "github.com/acme/app", "--key", secret});
    EXPECT_EQ(published.exit_code, 0) << published.err;
    // The count is checked besides the exit status, as an unchanged report would also end the
    // command with success.
    EXPECT_NE(published.out.find("1 stored, 0 unchanged."), std::string::npos) << published.out;

    // The slow ones come to their end and are stored: the largest last, as
    // it needs the whole bound once read.
    ASSERT_TRUE(chunked.send(chunk(chunked_body.substr(256 * 1024)) + "0\r\n\r\n"));
    EXPECT_EQ(chunked.answer().first, 201);
    // Sends the other 43,616 bytes of the stream at offsets 16,384, 32,768 and 49,152. The last
    // part has 10,848 bytes and carries the flag 0x1, which ends the stream; without it the server
    // would go on waiting for more.
    for (std::size_t at = 16 * 1024; at < stream_body.size(); at += 16 * 1024) {
        const std::string part = stream_body.substr(at, 16 * 1024);
        const bool last = at + part.size() == stream_body.size();
        ASSERT_TRUE(stream.send(h2_frame(0x0, last ? 0x1 : 0x0, 1, part)));
    }
    std::string answers;
    while (!h2_answered(answers).contains(1)) {
        const std::string more = stream.read_some();
        ASSERT_FALSE(more.empty()) << "the stream is answered";
        answers += more;
    }
    EXPECT_NE(answers.find("\"reportId\""), std::string::npos);
    // Sent last, after both other slow uploads have been answered and hold no more room.
    ASSERT_TRUE(declared.send(declared_body.substr(256 * 1024)));
    EXPECT_EQ(declared.answer().first, 201);
    // Six paths in one repository: chunked, declared, stream, small, small-h2, and "." from the
    // publish command.
    EXPECT_EQ(parsed(curl(sb_, server.base_url() + "/api/v1/projects").body)["summary"]["projects"], 6);
    EXPECT_EQ(server.err(), "");
}

// Connections that never send a whole request head are closed at the head
// time-out (10 s), whatever they sent of one: nothing, part of a head, part
// of the HTTP/2 preface, or the preface with no stream; so is a keep-alive
// connection that sends no next request. The server goes on serving.
TEST_F(ConsoleServe, ConnectionsWithoutARequestHeadAreClosed) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    struct Silent {
        std::string name;
        std::string sent;
    };
    // The order matters further down: the clients are added kind by kind, and the check for a
    // GOAWAY frame takes the last client, which must therefore be one that sent the full preface.
    const std::vector<Silent> kinds = {
        {"nothing", ""},
        {"part of a head", "GET /healthz HTTP/1.1\r\nHost: 127.0"},
        {"part of the preface", "PRI * HTTP/2.0\r\n"},
        {"the preface and no stream", h2_preface()},
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (const Silent& k : kinds) {
        // Fifty of each kind, 200 connections in all, open at the same time while another client
        // is being served.
        for (int i = 0; i < 50; ++i) {
            clients.push_back(std::make_unique<Client>(server.port()));
            ASSERT_TRUE(clients.back()->connected());
            ASSERT_TRUE(clients.back()->send(k.sent));
        }
    }
    Client served(server.port());
    // This one has had its answer and then falls silent, the keep-alive case that must also end.
    ASSERT_TRUE(served.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(served.answer().first, 200);

    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(kinds[i / 50].name);
        // 40 seconds are well above the 10 of the time-out. The connections run down together, so
        // the first wait covers most of the time and the later ones find theirs ended already.
        EXPECT_TRUE(clients[i]->ended_within(40));
    }
    // The HTTP/2 connection is told why.
    const std::vector<int> types = h2_frame_types(clients.back()->read_some());
    EXPECT_NE(std::find(types.begin(), types.end(), 0x7), types.end()) << "a GOAWAY frame";
    EXPECT_TRUE(served.ended_within(40)) << "the keep-alive connection";
    EXPECT_EQ(curl(sb_, server.base_url() + "/healthz").status, 200);
    EXPECT_EQ(server.err(), "");
}

// Sends `count` reports at once, `report_of(i)` each on a connection of its
// own, each again after a pause while the console answers 503; the number
// stored (201).
template <class MakeReport>
int store_at_once(const ConsoleServer& server, int count, MakeReport report_of) {
    // One thread for each report, so the uploads really compete for room. The report is built
    // inside the thread and reused for each try.
    std::vector<std::thread> clients;
    std::atomic<int> stored{0};
    for (int c = 0; c < count; ++c) {
        clients.emplace_back([&, c] {
            const std::string request = post(report_of(c), false);
            // Up to 600 tries with pauses of 200 ms give a report two minutes of waiting. A
            // connection that fails while sending uses up a try without a pause.
            for (int attempt = 0; attempt < 600; ++attempt) {
                Client client(server.port());
                if (!client.send(request)) continue;
                const auto [status, body] = client.answer();
                // A new connection is opened for the next try, as the request asked for the old
                // one to be closed.
                if (status == 503) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
                EXPECT_EQ(status, 201) << body;
                ++stored;
                return;
            }
        });
    }
    // The counter is read after the threads have been joined, so the result is final.
    for (auto& t : clients) t.join();
    return stored.load();
}

// A report of many small values holds far more once read than its length
// says: one of 16 MB of zeros is refused before its tree is built, and 16
// of 1 MB each, sent at once and sent again while the console answers 503,
// are stored with the console's peak memory near the bound of uploads.
TEST_F(ConsoleServe, ReportsOfManySmallValuesStayNearTheUploadBound) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    // Builds the array as text, two bytes for each further zero, and puts it where the report has
    // "outdated":null. The search relies on the compact form of the dump.
    const auto zeros_report = [](std::size_t bytes, const std::string& path) {
        std::string zeros = "[0";
        zeros.reserve(bytes);
        while (zeros.size() + 3 < bytes) zeros += ",0";
        std::string text = report("github.com/acme/zeros", path);
        const std::string field = "\"outdated\":null";
        text.replace(text.find(field), field.size(), "\"outdated\":" + zeros + "]");
        return text;
    };
    {
        Client client(server.port());
        // 16,000,000 bytes are under the body limit of 16,777,216, so the length alone would be
        // accepted. The array holds nearly eight million values, and that number is what brings
        // the refusal.
        ASSERT_TRUE(client.send(post(zeros_report(16'000'000, "big"), false)));
        const auto [status, body] = client.answer();
        EXPECT_EQ(status, 413) << body;
        // The defaults given to value() keep a body without an error member from throwing; the
        // check below then fails and prints the body.
        const nlohmann::json error = parsed(body).value("error", nlohmann::json::object());
        EXPECT_NE(error.value("message", std::string()).find("more than this console reads at once"), std::string::npos)
            << body;
    }
    EXPECT_EQ(store_at_once(server, 16, [&](int c) { return zeros_report(1'000'000, "p" + std::to_string(c)); }), 16);
    // The peak belongs to the process, so it has to be read while the server is still running. It
    // covers the refused report as well as the 16 stored ones.
    const long peak = resident_peak_kib(server.pid());
    // 320 MiB in KiB: the 256 of the upload bound and 64 for the rest of the process.
    EXPECT_LT(peak, (256 + 64) * 1024) << "the console peaked at " << peak / 1024 << " MiB";
    EXPECT_EQ(server.err(), "");
}

// Reports whose trees hold far more than their text (arrays of small
// objects, one object of many keys), 16 sent at once and again while the
// console answers 503, are all stored with the console's peak memory under
// the bound of uploads.
TEST_F(ConsoleServe, ReportsOfManyObjectsOrKeysStayUnderTheUploadBound) {
    const auto report_with = [](const std::string& path, std::size_t bytes, bool keys) {
        std::string values = keys ? "{" : "[";
        values.reserve(bytes);
        // Stops 16 bytes short of the target, so the last entry and the closing bracket still fit.
        // One small object takes 8 bytes with its comma, which gives about half a million of them
        // in 4,000,000 bytes. The keys are numbered, as equal ones would collapse into a single
        // entry.
        for (std::size_t i = 0; values.size() + 16 < bytes; ++i) {
            if (i > 0) values += ',';
            values += keys ? "\"k" + std::to_string(i) + "\":0" : std::string("{\"k\":0}");
        }
        values += keys ? "}" : "]";
        std::string text = report("github.com/acme/shapes", path);
        const std::string field = "\"outdated\":null";
        text.replace(text.find(field), field.size(), "\"outdated\":" + values);
        return text;
    };
    // Each shape gets a new server as well as a new folder, since a peak does not go down again
    // and the first shape's would otherwise count for the second.
    for (const bool keys : {false, true}) {
        SCOPED_TRACE(keys ? "one object of many keys" : "many small objects");
        // A data folder of its own: each report is the first of its project.
        const fs::path folder = sb_.root().path() / (keys ? "keys-data" : "objects-data");
        ConsoleServer server(sb_, {"--addr", "127.0.0.1:0", "--data", folder.string()});
        ASSERT_EQ(server.failure(), "");
        EXPECT_EQ(
            store_at_once(server, 16, [&](int c) { return report_with("p" + std::to_string(c), 4'000'000, keys); }),
            16);
        const long peak = resident_peak_kib(server.pid());
        // No allowance is added here: the whole process must stay below 262,144 KiB, which is 256
        // MiB.
        EXPECT_LT(peak, 256 * 1024) << "the console peaked at " << peak / 1024 << " MiB";
        EXPECT_EQ(server.err(), "");
    }
}

// Eight clients upload without a pause when the signal arrives. The promise under test is that an
// id a client has read in an answer is in the database after the exit.
TEST_F(ConsoleServe, NoAnsweredReportIsLostUnderLoad) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    std::mutex mutex;
    std::set<std::int64_t> answered;
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            for (int round = 0; round < 1000; ++round) {
                // A new connection for each round, used for as many uploads as it allows. Once the
                // server has stopped listening, the connection fails and the thread ends.
                Client client(server.port());
                if (!client.connected()) return;
                for (int i = 0;; ++i) {
                    // Client, round and number together make the path unique, so each report is
                    // new and must get 201; a repeated path would give 200 and an id seen before.
                    const std::string path =
                        "p" + std::to_string(c) + "-" + std::to_string(round) + "-" + std::to_string(i);
                    if (!client.send(post(report("github.com/acme/load", path)))) break;
                    auto [status, body] = client.answer();
                    // No answer arrived, so the client has no promise for this report. It may or
                    // may not be stored, and the test does not count it.
                    if (status == 0) break;
                    EXPECT_EQ(status, 201) << body;
                    // Covers the set, which the eight threads share. The counter is atomic because
                    // the main thread reads it without the lock.
                    std::lock_guard lock(mutex);
                    answered.insert(parsed(body)["reportId"].get<std::int64_t>());
                    ++served;
                }
            }
        });
    }
    while (served.load() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Sent after 200 answers, while the clients are still at work, so uploads are at different
    // stages when the stop begins.
    server.signal(SIGTERM);
    for (auto& t : clients) t.join();
    ASSERT_EQ(server.wait_exit(), 0);

    // Read after the exit, with no server process left that could still be writing.
    CommandResult r = sb_.run("sqlite3", {(data() / "console.sqlite").string(), "SELECT id FROM reports ORDER BY id;"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<std::int64_t> stored;
    std::size_t at = 0;
    while (at < r.out.size()) {
        const std::size_t nl = r.out.find('\n', at);
        stored.insert(std::stoll(r.out.substr(at, nl - at)));
        at = nl + 1;
    }
    // The set holds different ids only, so this also shows that the 200 answers counted before the
    // signal did not share ids.
    EXPECT_GE(answered.size(), 200u);
    // The check goes in one direction: a stored report whose answer did not reach its client is
    // allowed, an answered one that is not stored is a failure.
    for (std::int64_t id : answered) EXPECT_TRUE(stored.contains(id)) << "report " << id << " was answered but lost";
}

// CI tokens against the built server, inside a network namespace of its own
// with only loopback: an HS256 token is refused without any fetch, an RS256
// token names a key the server must fetch from the real issuer, which cannot
// be reached, so nothing leaves the machine.
TEST_F(ConsoleServe, CiTokensWithoutTheIssuer) {
    // Tries the tool on a harmless command first. Where the system does not permit a new network
    // namespace the test is skipped, as it could not keep the server from reaching the network.
    if (sb_.run("unshare", {"-n", "true"}).exit_code != 0) {
        GTEST_SKIP() << "unshare -n is not permitted here (needs root or user namespaces)";
    }
    // The expiry lies far in the future, so it is not the ground for a refusal. The audience has
    // no port and would not match the server's; both tokens are answered for a reason that comes
    // before that comparison.
    const nlohmann::json claims = {{"iss", "https://token.actions.githubusercontent.com"},
                                   {"aud", "http://127.0.0.1"},
                                   {"exp", 4102444800},
                                   {"repository", "acme/app"},
                                   {"repository_owner", "acme"}};
    const std::string hs256 = sign_token("HS256", "a shared secret", claims, {{"kid", "k1"}});
    // The key pair is made for this run. Its public half is not known to the issuer, which does
    // not matter here since the issuer's keys cannot be fetched.
    const std::string rs256 = sign_token("RS256", make_rsa_key().pem, claims, {{"kid", "k1"}});
    const fs::path dir = sb_.root().path();
    write_file(dir / "hs.token", hs256);
    write_file(dir / "rs.token", rs256);
    write_file(dir / "report.json", report());
    // Loopback is down in a new network namespace and has to be brought up first. The script waits
    // up to 600 times 0.05 seconds for the audience line, which is printed last, and takes the
    // port from the line before it. Results go to files, as the test can look at them only after
    // the namespace is gone.
    const std::string script = R"sh(set -u
ip link set lo up
cd "$1"
"$2" console serve --addr 127.0.0.1:0 --trust github:acme --data "$1/data" > serve.out 2> serve.err &
pid=$!
i=0
while ! grep -q '^OIDC audience' serve.out && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
port=$(sed -n 's/^Console listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' serve.out)
for t in hs rs; do
  curl -sS --max-time 60 -o $t.body -w '%{http_code}' -H "Authorization: Bearer $(cat $t.token)" \
    --data-binary @report.json "http://127.0.0.1:$port/api/v1/reports" > $t.code
done
kill -TERM $pid
wait $pid
echo $? > serve.exit
)sh";
    // The "sh" after the script becomes $0, so the folder is $1 and the executable $2 inside it.
    CommandResult r = sb_.run("unshare", {"-n", "sh", "-c", script, "sh", dir.string(), vorn_binary()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir / "serve.exit"), "0\n") << read_file(dir / "serve.err");

    EXPECT_EQ(read_file(dir / "hs.code"), "401");
    const std::string port = read_file(dir / "serve.out").substr(38, read_file(dir / "serve.out").find('\n') - 38);
    // The hint names the audience with the port of this run, which is why the expected JSON is put
    // together from pieces.
    EXPECT_EQ(parsed(read_file(dir / "hs.body")),
              nlohmann::json::parse(R"({"error":{"hint":"the token's audience must be http://127.0.0.1:)" + port +
                                    R"(, and the job needs 'permissions: id-token: write'","kind":"unauthorized",)"
                                    R"("message":"the token is signed with HS256, and only RS256 is accepted"}})"));

    // A 503 and not a 401: the token could not be judged, so the client may try again, while the
    // HS256 token is refused for good.
    EXPECT_EQ(read_file(dir / "rs.code"), "503");
    nlohmann::json error = parsed(read_file(dir / "rs.body"))["error"];
    EXPECT_EQ(error["kind"], "source_failed");
    EXPECT_EQ(error["hint"], "the console must reach the token issuer; retry later");
    const std::string message = error["message"];
    // Compares the start alone, as the rest describes the network error and depends on the system.
    EXPECT_TRUE(message.starts_with(
        "cannot fetch the signing keys from https://token.actions.githubusercontent.com/.well-known/jwks: "))
        << message;
    // Neither token appears in an answer or in the server's output.
    for (const char* file : {"hs.body", "rs.body", "serve.out", "serve.err"}) {
        const std::string text = read_file(dir / file);
        EXPECT_EQ(text.find(hs256), std::string::npos) << file;
        // For the RS256 token the signature, the part after the last dot, is searched for. It
        // would also reveal a token that was printed without its first parts.
        EXPECT_EQ(text.find(rs256.substr(rs256.rfind('.') + 1)), std::string::npos) << file;
    }
}

// The console must answer only requests whose Host names it, on pages, files and API routes alike.
// The test sends a foreign name to a list of routes, then tries accepted and refused spellings on
// a fixed route, and finally publishes under both of the console's own names.
TEST_F(ConsoleServe, AnswersOnlyForItsOwnHost) {
    ConsoleServer server(sb_, serve_args());
    ASSERT_EQ(server.failure(), "");
    const std::string base = server.base_url();
    // The hint contains the address of this run, so the text is built after the start.
    const std::string misdirected =
        R"({"error":{"hint":"open it at )" + server.address() +
        R"(","kind":"misdirected","message":"this console answers only requests for its own address"}})";
    const fs::path body = write_body("upload.json", report());
    struct Route {
        std::string method;
        std::string path;
        // API routes explain the refusal in a JSON body; the others answer 421 with no body and no
        // content type.
        bool api;
    };
    const std::vector<Route> routes = {
        {"GET", "/", false},
        {"GET", "/assets/app.css", false},
        {"GET", "/assets/app.js", false},
        {"GET", "/healthz", false},
        {"GET", "/nothing", false},
        {"GET", "/api/v1/healthz", true},
        {"GET", "/api/v1/projects", true},
        {"GET", "/api/v1/projects/1", true},
        {"GET", "/api/v1/capabilities?type=skill", true},
        {"GET", "/api/v1/harnesses", true},
        {"GET", "/api/v1/policies", true},
        {"GET", "/api/v1/events", true},
        {"GET", "/api/v1/settings", true},
        {"GET", "/api/v1/nothing", true},
        {"POST", "/api/v1/reports", true},
    };
    for (const std::vector<std::string>& protocol :
         {std::vector<std::string>{}, std::vector<std::string>{"--http2-prior-knowledge"}}) {
        SCOPED_TRACE(protocol.empty() ? "HTTP/1.1" : "HTTP/2");
        for (const Route& r : routes) {
            SCOPED_TRACE(r.method + " " + r.path);
            std::vector<std::string> args = protocol;
            // Replaces the name curl would take from the URL while the connection still goes to
            // the loopback address. Over HTTP/2 curl sends it as the :authority field.
            args.insert(args.end(), {"-X", r.method, "-H", "Host: evil.example:7474"});
            if (r.method == "POST") {
                args.insert(args.end(), {"-H", "content-type: application/json", "--data-binary", "@" + body.string()});
            }
            CurlAnswer a = curl(sb_, base + r.path, args);
            EXPECT_EQ(a.exit_code, 0) << a.err;
            EXPECT_EQ(a.status, 421) << a.status_line;
            EXPECT_EQ(a.body, r.api ? misdirected : "");
            EXPECT_EQ(a.header("content-type"), r.api ? "application/json" : "");
            EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
        }
        // The loopback names with any port, or none, in any letter case.
        for (const std::string host : {"localhost", "localhost:1", "LocalHost:7474", "127.0.0.1:7474", "127.0.0.1",
                                       "[::1]:7474", "[::1]", "localhost:65535", "127.0.0.1:07474"}) {
            SCOPED_TRACE(host);
            std::vector<std::string> args = protocol;
            args.insert(args.end(), {"-H", "Host: " + host});
            EXPECT_EQ(curl(sb_, base + "/api/v1/healthz", args).status, 200);
            EXPECT_EQ(curl(sb_, base + "/", args).status, 200);
        }
        // Names that merely begin like an accepted one, and ports that are no number from the
        // valid range. 4294967297 is 2 to the power of 32 plus 1 and would look like port 1 if it
        // were cut to 32 bits; zeros in front do not make 99999 valid, although 07474 is accepted
        // above.
        for (const std::string host :
             {"evil.example", "127.0.0.2:7474", "localhost.evil.example", "[::2]:7474", "localhost:74x", "[::1]7474",
              "127.0.0.1:99999", "localhost:65536", "[::1]:4294967297", "127.0.0.1:000099999"}) {
            SCOPED_TRACE(host);
            std::vector<std::string> args = protocol;
            args.insert(args.end(), {"-H", "Host: " + host});
            EXPECT_EQ(curl(sb_, base + "/api/v1/healthz", args).status, 421);
        }
    }
    // The refused uploads stored nothing.
    const nlohmann::json projects = parsed(curl(sb_, base + "/api/v1/projects").body);
    EXPECT_EQ(projects["projects"], nlohmann::json::array());

    // `vorn console publish` to the console's own names.
    write_file(sb_.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
    // The same project is published under both names. The second time it is already there, so a
    // single project is expected below.
    for (const std::string& url : {"http://localhost:" + std::to_string(server.port()), base}) {
        CommandResult published = sb_.vorn({"console", "publish", "--server", url, "--project", "github.com/acme/app"});
        EXPECT_EQ(published.exit_code, 0) << published.err;
    }
    EXPECT_EQ(parsed(curl(sb_, base + "/api/v1/projects").body)["summary"]["projects"], 1);
    EXPECT_EQ(server.err(), "");
}

TEST_F(ConsoleServe, PublicUrlNamesTheOtherHostItAnswersFor) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, int>> hosts;
    };
    // Needed for the two cases on an address that is not loopback, which would not start without a
    // publisher.
    create_key("ci");
    // On loopback the public host is accepted besides the local names. Elsewhere it replaces them,
    // so even localhost gets 421, and without a public URL a foreign name is let through. The host
    // is matched without regard to case, and may come without the port, 8443, that the URL gives;
    // the path of the URL plays no part.
    const std::vector<Case> cases = {
        {"loopback with a public URL",
         {"--addr", "127.0.0.1:0", "--public-url", "https://Console.Example.com:8443/vorn/"},
         {{"console.example.com:8443", 200},
          {"CONSOLE.example.com", 200},
          {"localhost:7474", 200},
          {"evil.example:7474", 421},
          {"example.com", 421}}},
        {"elsewhere without a public URL",
         {"--addr", "[::ffff:127.0.0.1]:0", "--public-read"},
         {{"evil.example:7474", 200}, {"localhost", 200}}},
        {"elsewhere with a public URL",
         {"--addr", "[::ffff:127.0.0.1]:0", "--public-read", "--public-url", "http://console.example.com"},
         {{"console.example.com", 200}, {"evil.example:7474", 421}, {"localhost", 421}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--data", data().string()});
        ConsoleServer server(sb_, args);
        ASSERT_EQ(server.failure(), "");
        for (const auto& [host, status] : c.hosts) {
            SCOPED_TRACE(host);
            for (const std::vector<std::string>& protocol :
                 {std::vector<std::string>{}, std::vector<std::string>{"--http2-prior-knowledge"}}) {
                std::vector<std::string> curl_args = protocol;
                curl_args.insert(curl_args.end(), {"-H", "Host: " + host});
                CurlAnswer a = curl(sb_, server.base_url() + "/api/v1/settings", curl_args);
                EXPECT_EQ(a.status, status) << a.body;
                if (status == 421) {
                    // The hint gives the server's address also when a public URL is set.
                    EXPECT_EQ(parsed(a.body)["error"]["hint"], "open it at " + server.address());
                }
            }
        }
    }
}

}  // namespace
}  // namespace vorn::test
