// CI tokens through the built `vorn console serve`: the server and curl run
// together in a network namespace of their own that has only a loopback
// interface, so the token issuer cannot be reached and nothing leaves the
// machine.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/token_signer.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// $1 vorn, $2 work folder, $3 report file, then the tokens. Each answer goes
// to $2/head.N and $2/body.N.
constexpr const char* kScript = R"(set -u
vorn=$1 work=$2 report=$3
shift 3
ip link set lo up || exit 90
"$vorn" console serve --addr 127.0.0.1:7474 --data "$work/data" --trust github:acme >"$work/out" 2>"$work/err" &
pid=$!
tries=0
until grep -q '^OIDC audience' "$work/out" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        exit 91
    fi
    sleep 0.1
done
n=0
for token in "$@"; do
    n=$((n + 1))
    curl -sS --max-time 30 -D "$work/head.$n" -o "$work/body.$n" -X POST -H "authorization: Bearer $token" \
        -H 'content-type: application/json' --data-binary "@$report" http://127.0.0.1:7474/api/v1/reports
done
kill -TERM "$pid"
wait "$pid"
echo "server exit $?"
)";

// Both posts send this same body, so the two different answers come from the tokens alone. The
// repository's owner, acme, is the one the server is started to trust.
std::string report() {
    return nlohmann::json{{"schema", 1},
                          {"vornVersion", "0.14.0"},
                          {"generatedAt", "2026-01-01T00:00:00Z"},
                          {"project",
                           {{"repository", "github.com/acme/app"},
                            {"path", "."},
                            {"name", "app"},
                            {"commit", nullptr},
                            {"branch", nullptr},
                            {"dirty", false}}},
                          {"lockfile", {{"version", 3}, {"capabilities", nlohmann::json::array()}}},
                          {"check", {{"valid", true}, {"results", nlohmann::json::array()}}},
                          {"outdated", nullptr}}
        .dump();
}

// Sends two tokens that differ in algorithm and key. The first must be refused as unauthorized,
// the second must fail as a broken source, because its check needs keys that cannot be fetched
// here.
TEST(ConsoleTokens, RefusedWithoutReachingTheIssuer) {
    Sandbox sb;
    // Tries the namespace with a command that does nothing, so a machine without the needed rights
    // skips the test instead of failing in the middle of the script.
    if (sb.run("unshare", {"-n", "true"}).exit_code != 0) {
        GTEST_SKIP() << "needs a private network namespace (unshare -n, as root)";
    }
    // Must exist before the script runs, since the shell opens $2/out and $2/err for the server's
    // output at once.
    const fs::path work = sb.root().path() / "work";
    fs::create_directories(work);
    const fs::path report_file = work / "report.json";
    write_file(report_file, report());

    // The expiry is taken from the real clock. Five minutes outlast the script's own limits: about
    // 60 s of waiting for the server and at most 30 s for each of two curl calls.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The audience equals the address passed to --addr and the owner matches github:acme, so these
    // claims give the server no reason of their own to refuse.
    const nlohmann::json claims = {{"iss", "https://token.actions.githubusercontent.com"},
                                   {"aud", "http://127.0.0.1:7474"},
                                   {"exp", now + 300},
                                   {"repository", "acme/app"},
                                   {"repository_owner", "acme"}};
    // Both tokens carry the same claims and the same key id.
    const std::string hs256 = sign_token("HS256", "a shared secret", claims, {{"kid", "k1"}});
    const std::string rs256 = sign_token("RS256", make_rsa_key().pem, claims, {{"kid", "k1"}});

    // The "sh" after the script fills $0, so vorn_binary() becomes $1. After the script's shift 3
    // the tokens are counted from 1: hs256 gives head.1 and body.1, rs256 gives head.2 and body.2.
    CommandResult r = sb.run(
        "unshare", {"-n", "sh", "-c", kScript, "sh", vorn_binary(), work.string(), report_file.string(), hs256, rs256});
    // 90 means loopback did not come up, 91 that the server never printed its audience line. A
    // failed curl does not change the code; it shows in r.err and in the answer files.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << read_file(work / "err");
    EXPECT_EQ(r.out, "server exit 0\n") << r.err;
    EXPECT_EQ(read_file(work / "out"),
              "Console listening on http://127.0.0.1:7474\nData: " + (work / "data").string() +
                  "\nTrusting GitHub Actions jobs of: github:acme\nOIDC audience: http://127.0.0.1:7474\n");

    // Header names in lower case.
    auto head = [&](const char* file) {
        std::string text = read_file(work / file);
        // Starts after the first newline, so the status line keeps its case, and each pass stops
        // at the colon, so values keep theirs: "WWW-Authenticate: Bearer" becomes
        // "www-authenticate: Bearer".
        for (std::size_t line = text.find('\n'); line != std::string::npos; line = text.find('\n', line + 1)) {
            for (std::size_t i = line + 1; i < text.size() && text[i] != ':' && text[i] != '\n'; ++i) {
                // std::tolower is undefined for a negative char, hence the cast to unsigned char.
                text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
            }
        }
        return text;
    };
    const std::string head1 = head("head.1");
    // A 401 here also shows that the algorithm is judged before any key is fetched; with the
    // issuer out of reach, a fetch would have ended in the 503 below.
    EXPECT_TRUE(head1.starts_with("HTTP/1.1 401")) << head1;
    EXPECT_NE(head1.find("www-authenticate: Bearer\r\n"), std::string::npos) << head1;
    EXPECT_EQ(nlohmann::json::parse(read_file(work / "body.1")),
              nlohmann::json({{"error",
                               {{"kind", "unauthorized"},
                                {"message", "the token is signed with HS256, and only RS256 is accepted"},
                                {"hint",
                                 "the token's audience must be http://127.0.0.1:7474, and the job needs "
                                 "'permissions: id-token: write'"}}}}));

    // The token itself was not judged, so the answer carries no challenge and asks for a retry.
    const std::string head2 = head("head.2");
    EXPECT_TRUE(head2.starts_with("HTTP/1.1 503")) << head2;
    EXPECT_EQ(head2.find("www-authenticate"), std::string::npos) << head2;
    auto error = nlohmann::json::parse(read_file(work / "body.2"))["error"];
    EXPECT_EQ(error["kind"], "source_failed");
    EXPECT_EQ(error["hint"], "the console must reach the token issuer; retry later");
    const std::string message = error["message"];
    const std::string prefix =
        "cannot fetch the signing keys from https://token.actions.githubusercontent.com/.well-known/jwks: ";
    // The reason after the prefix depends on the network layer, so it only has to be there.
    EXPECT_TRUE(message.starts_with(prefix) && message.size() > prefix.size()) << message;

    // Neither token shows up in an answer or in what the server printed.
    for (const std::string& token : {hs256, rs256}) {
        for (const char* file : {"body.1", "body.2", "head.1", "head.2", "out", "err"}) {
            // Looks for the signature, the part after the last dot. A full token ends in it, so
            // this finds the whole token as well as a cut one that kept its end.
            EXPECT_EQ(read_file(work / file).find(token.substr(token.rfind('.') + 1)), std::string::npos) << file;
        }
    }
    EXPECT_EQ(read_file(work / "err"), "");
}

}  // namespace
}  // namespace vorn::test
