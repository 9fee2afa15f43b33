/*
 * Runs registry_auth against real files and small shell scripts in a temporary folder, with the
 * environment variables it reads pointed there. Each scenario builds its own AuthEnv, writes
 * configurations and helpers into it, and then compares the credentials or the exact error. The
 * cases cover the stored forms, the order of the sources, and which problems stop the search
 * instead of moving it on. Environment and current folder belong to the whole process, so these
 * tests must not run in parallel threads.
 */
#include "vorn-core/oci/registry_auth.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn::oci {
namespace {

using Form = RegistryCredentials::Form;

// The expected result whenever no source knows the host; it equals a default-constructed value.
const RegistryCredentials kAnonymous{};
// "alice:pw1" and "bob:pw2"
constexpr std::string_view kAlice = "YWxpY2U6cHcx";
// Two different users let a test tell which of two competing files gave the answer.
constexpr std::string_view kBob = "Ym9iOnB3Mg==";

// `home` and `bin` are initialised from `dir`, and members are initialised in the order of
// declaration, so `dir` must stay above them.
struct AuthEnv {
    test::ScopedEnv env;
    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path bin = dir / "bin";

    // Clears every variable that could lead to the developer's own credentials. `bin` goes in
    // front of the old PATH, so the test helpers are found first.
    AuthEnv() {
        env.set("HOME", home.string());
        env.unset("DOCKER_CONFIG");
        env.unset("REGISTRY_AUTH_FILE");
        env.unset("XDG_RUNTIME_DIR");
        fs::create_directories(bin);
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }
    // Lands in the default place, .docker under HOME, because DOCKER_CONFIG is unset.
    void docker(std::string_view json) const { test::write_file(home / ".docker" / "config.json", json); }
    // A credential helper "docker-credential-<name>" running `script`.
    void helper(const std::string& name, const std::string& script) const {
        const fs::path p = bin / ("docker-credential-" + name);
        // The file needs the interpreter line and, below, the execute bit to be started as a
        // program.
        test::write_file(p, "#!/bin/sh\n" + script + "\n");
        ::chmod(p.c_str(), 0755);
    }
};

// Host and entry are pasted in without escaping: the host must be plain text and the entry a
// complete JSON value.
std::string auths(std::string_view host, std::string_view entry) {
    return "{\"auths\":{\"" + std::string(host) + "\":" + std::string(entry) + "}}";
}

// First HOME is missing altogether, then the folder variables are present but empty. Both must end
// as anonymous, not as an error.
TEST(RegistryAuth, NothingConfiguredIsAnonymousWithoutTouchingFiles) {
    AuthEnv e;
    e.env.unset("HOME");
    EXPECT_EQ(registry_auth("h.io"), kAnonymous);
    // Empty folder variables count as unset: nothing is read from the current folder.
    e.env.set("HOME", "");
    e.env.set("DOCKER_CONFIG", "");
    e.env.set("XDG_RUNTIME_DIR", "");
    // Taken as a folder, an empty value would give the relative paths "config.json" and
    // "containers/auth.json". The test enters a folder where both exist with a matching entry, so
    // such a slip would return alice.
    const fs::path cwd = fs::current_path();
    fs::current_path(e.dir.path());
    e.dir.write("config.json", auths("h.io", R"({"auth":"YWxpY2U6cHcx"})"));
    e.dir.write("containers/auth.json", auths("h.io", R"({"auth":"YWxpY2U6cHcx"})"));
    auto r = registry_auth("h.io");
    // Put back before the check, so that a failed expectation cannot leave later tests in the
    // temporary folder.
    fs::current_path(cwd);
    EXPECT_EQ(r, kAnonymous);
}

// One row for each way an entry is matched or read, all from the Docker configuration.
TEST(RegistryAuth, StoredEntries) {
    struct Case {
        std::string config;
        std::string host;
        RegistryCredentials expected;
    };
    // The URL keys show that scheme and path are ignored while the port counts. The identity token
    // row also holds a valid `auth`, which must lose. An unknown host and an empty entry both give
    // anonymous.
    const Case cases[] = {
        {auths("h.io:5000", R"({"auth":")" + std::string(kAlice) + "\"}"), "h.io:5000", {Form::basic, "alice", "pw1"}},
        {auths("https://h.io:5000/v1/", R"({"auth":")" + std::string(kAlice) + "\"}"),
         "h.io:5000",
         {Form::basic, "alice", "pw1"}},
        {auths("https://index.docker.io/v1/", R"({"auth":")" + std::string(kAlice) + "\"}"),
         "docker.io",
         {Form::basic, "alice", "pw1"}},
        {auths("h.io", R"({"auth":")" + std::string(kAlice) + R"(","identitytoken":"tok"})"),
         "h.io",
         {Form::bearer, "", "tok"}},
        {auths("h.io", R"({"username":"carol","password":"pw3"})"), "h.io", {Form::basic, "carol", "pw3"}},
        {auths("h.io", R"({"auth":")" + std::string(kAlice) + R"(","username":"alice","password":"pw1"})"),
         "h.io",
         {Form::basic, "alice", "pw1"}},
        {auths("other.io", R"({"auth":")" + std::string(kAlice) + "\"}"), "h.io", kAnonymous},
        {auths("h.io", "{}"), "h.io", kAnonymous},
    };
    for (const Case& c : cases) {
        // A fresh environment for each row, so no file of an earlier case remains.
        AuthEnv e;
        e.docker(c.config);
        auto r = registry_auth(c.host);
        ASSERT_TRUE(r) << c.config << ": " << r.error().message;
        EXPECT_EQ(*r, c.expected) << c.config;
    }
}

// Each row breaks the Docker source in another way, and each must end in an error with the login
// hint.
TEST(RegistryAuth, BrokenDockerSourcesStop) {
    struct Case {
        std::string config;
        std::string reason;
    };
    // "absent" is a helper that was never written, "../../bin/sh" is refused for its slashes,
    // "failing" exits with 1, and "garbled" prints a number as the user name and no secret.
    const Case cases[] = {
        {"{not json", "the credential configuration could not be read"},
        {R"({"auths":[]})", "the credential configuration could not be read"},
        {auths("h.io", R"({"auth":"!!!"})"), "the stored credential could not be decoded"},
        {auths("h.io", R"({"auth":"bm9jb2xvbg=="})"), "the stored credential could not be decoded"},
        {auths("h.io", R"({"auth":")" + std::string(kAlice) + R"(","username":"bob"})"),
         "the stored credential fields do not agree"},
        {R"({"credHelpers":{"h.io":"absent"}})", "could not communicate with the configured credential helper"},
        {R"({"credHelpers":{"h.io":"../../bin/sh"}})", "could not communicate with the configured credential helper"},
        {R"({"credHelpers":{"h.io":"failing"}})", "credential helper 'docker-credential-failing' failed"},
        {R"({"credsStore":"garbled"})", "the configured credential helper returned a malformed response"},
    };
    for (const Case& c : cases) {
        AuthEnv e;
        e.docker(c.config);
        // The script prints text before it fails. The exact message comparison below proves that
        // none of it reaches the user.
        e.helper("failing", "echo 'secret-output' ; exit 1");
        e.helper("garbled", "echo '{\"Username\":1}'");
        // A usable containers auth file is not consulted after a Docker failure.
        e.dir.write("home/.docker/containers/auth.json", auths("h.io", R"({"auth":")" + std::string(kBob) + "\"}"));
        auto r = registry_auth("h.io");
        ASSERT_FALSE(r) << c.config;
        EXPECT_EQ(r.error().message, "could not load Docker registry credentials: " + c.reason) << c.config;
        EXPECT_EQ(r.error().hint, "run `docker login` for the registry and try again");
        EXPECT_EQ(r.error().kind, ErrorKind::source);
    }
}

// h.io has its own helper, while x.io has only an empty entry and so ends at the default store.
TEST(RegistryAuth, HelpersAnswerForTheirHost) {
    AuthEnv e;
    e.docker(R"({"credHelpers":{"h.io":"pass"},"credsStore":"store","auths":{"x.io":{}}})");
    // The script puts the host it reads from standard input into the user name, so "u-h.io" proves
    // that the host arrived. With an argument other than "get" it prints nothing and fails. The
    // extra ServerURL field must be tolerated.
    e.helper(
        "pass",
        R"(read host; [ "$1" = get ] && echo "{\"ServerURL\":\"$host\",\"Username\":\"u-$host\",\"Secret\":\"s\"}")");
    // The special user name must turn the answer into a bearer token with an empty user name.
    e.helper("store", R"(echo '{"Username":"<token>","Secret":"tok"}')");
    EXPECT_EQ(registry_auth("h.io"), (RegistryCredentials{Form::basic, "u-h.io", "s"}));
    // No helper of its own and an entry without a credential: the default store.
    EXPECT_EQ(registry_auth("x.io"), (RegistryCredentials{Form::bearer, "", "tok"}));
}

// Alice and bob sit in different files, so the user returned shows which file was read.
TEST(RegistryAuth, ContainersAuthFileOrder) {
    {
        AuthEnv e;  // Docker configuration without the host: the containers file under it.
        e.docker(auths("other.io", R"({"auth":")" + std::string(kAlice) + "\"}"));
        e.dir.write("home/.docker/containers/auth.json", auths("h.io", R"({"auth":")" + std::string(kBob) + "\"}"));
        // The variable is set but the file is missing, so the search must go on to the Docker
        // folder instead of stopping at anonymous.
        e.env.set("XDG_RUNTIME_DIR", (e.dir / "run").string());  // no auth.json there
        EXPECT_EQ(registry_auth("h.io"), (RegistryCredentials{Form::basic, "bob", "pw2"}));
    }
    {
        AuthEnv e;  // XDG_RUNTIME_DIR's file comes first; a config.json folder counts as absent.
        // A folder in place of config.json is skipped without an error, which leads straight to
        // the containers files.
        fs::create_directories(e.home / ".docker" / "config.json");
        e.dir.write("run/containers/auth.json", auths("h.io", R"({"auth":")" + std::string(kAlice) + "\"}"));
        e.dir.write("home/.docker/containers/auth.json", auths("h.io", R"({"auth":")" + std::string(kBob) + "\"}"));
        e.env.set("XDG_RUNTIME_DIR", (e.dir / "run").string());
        EXPECT_EQ(registry_auth("h.io"), (RegistryCredentials{Form::basic, "alice", "pw1"}));
        // REGISTRY_AUTH_FILE naming a missing file: anonymous, the others unread.
        e.env.set("REGISTRY_AUTH_FILE", (e.dir / "missing.json").string());
        // Usable files remain in both other places, so anonymous here means that the variable
        // alone decides.
        EXPECT_EQ(registry_auth("h.io"), kAnonymous);
        // Now the named file exists but is not JSON: unlike a missing file, this is an error, and
        // it names Podman rather than Docker.
        e.env.set("REGISTRY_AUTH_FILE", e.dir.write("podman.json", "{broken").string());
        auto broken = registry_auth("h.io");
        ASSERT_FALSE(broken);
        EXPECT_EQ(broken.error().message,
                  "could not load Podman registry credentials: the credential configuration could not be read");
        EXPECT_EQ(broken.error().hint, "run `podman login` for the registry and try again");
    }
}

}  // namespace
}  // namespace vorn::oci
