// `vorn pack push`, `vorn pack pull` and the pack rows of `vorn outdated`,
// run as a user would against Debian's docker-registry on loopback: plain,
// with htpasswd logins from each credential source, and over TLS.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/http_stub.h"
#include "tests/support/inspect.h"
#include "tests/support/oci_registry.h"
#include "tests/support/pack_fixture.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/base64.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// This password also goes unescaped into a shell `echo` and into JSON, so it must contain no
// quote, backslash or dollar sign. It must also be a text that ordinary command output would not
// contain, because CredentialSources searches the recorded output for it.
constexpr std::string_view kPassword = "hunter2-secret";

// Splits text into lines without their newlines. A final newline adds no empty last line: "a\nb\n"
// gives two entries, "a\n\nb" gives three with an empty one in the middle, and empty text gives
// none. The tests that check an exact line count depend on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // With no newline left, `end` is npos and the length wraps to a huge count, which substr
        // cuts to the rest of the text. The break below must then come before `end + 1`, which
        // would wrap to 0 and start the text over.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// A project holding the sample artifact (team/tools 1.2.0) and a variant
// with another description.
struct Project {
    // Stays the first member: the initializers of `artifact` and `changed` call sb.project(), and
    // members are built in the order they are declared.
    Sandbox sb;
    // The bytes the tests expect back from a pull, and the source of the digests and sizes they
    // compare with.
    std::string image = sample_pack_image();
    fs::path artifact = sb.project() / "tools.vornpack";
    fs::path changed = sb.project() / "changed.vornpack";
    // Writes both files before a test body runs. A constructor cannot use the ASSERT macros, which
    // return from the function, so a failed write is recorded with EXPECT and the test goes on.
    // Name and version stay the same in `changed`, so pushing it to the tag of `artifact` would
    // move that tag to another manifest.
    Project() {
        write_file(artifact, image);
        pack::PackArtifactMetadata other = sample_pack_metadata();
        other.description = "Changed";
        EXPECT_TRUE(pack::write_artifact(changed, other, sample_pack_contents()));
    }
};

// The steps share one registry and one tag, and each starts from the state the one before left:
// push, push again, refused replacement, forced replacement, then back to the first artifact for
// the pulls. Moving a step changes what the later ones should see.
TEST(PackRegistryCommands, PushPullAndRefusals) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Project p;
    const std::string tag = registry.host() + "/team/tools:1.2.0";
    auto r = p.sb.vorn({"pack", "push", "tools.vornpack", tag, "--plain-http"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0], "pushed pack team/tools 1.2.0 -> " + tag);
    EXPECT_EQ(out[1], "artifact: sha256:" + sha256_hex(p.image));
    ASSERT_TRUE(out[2].starts_with("manifest: sha256:"));
    // Skips the ten characters of "manifest: " and keeps the "sha256:" prefix, so the value can
    // stand after the @ of a reference and be compared with the pull's output.
    const std::string manifest_digest = out[2].substr(10);
    EXPECT_EQ(out[3], "reference: " + registry.host() + "/team/tools@" + manifest_digest);
    // Reads the manifest straight from the registry, not through vorn. It is compared as exact
    // text, because a manifest's digest covers its bytes: another key order or an added space
    // would give the same pack another digest.
    const auto stored = registry.get("/v2/team/tools/manifests/1.2.0", "application/vnd.oci.image.manifest.v1+json");
    EXPECT_EQ(
        stored.body,
        R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":)"
        R"("application/vnd.oci.empty.v1+json","digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e831)"
        R"(0c060f61caaff8a","size":2},"layers":[{"mediaType":"application/vnd.vorn.pack.layer.v1","digest":"sha256:)" +
            sha256_hex(p.image) + R"(","size":)" + std::to_string(p.image.size()) +
            R"(}],"artifactType":"application/vnd.vorn.pack.v1","annotations":{"org.opencontainers.image.)"
            R"(description":")" +
            sample_pack_metadata().description +
            R"(","org.opencontainers.image.title":"team/tools","org.opencontainers.image.version":"1.2.0"}})");

    // The tag already points at this very manifest, so the push succeeds without --force and
    // differs in its first word alone. The other three lines must equal those of the first push.
    auto again = p.sb.vorn({"pack", "push", "tools.vornpack", tag, "--plain-http"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    auto again_lines = lines(again.out);
    ASSERT_EQ(again_lines.size(), 4u);
    EXPECT_EQ(again_lines[0], "unchanged pack team/tools 1.2.0 -> " + tag);
    EXPECT_EQ(std::vector(again_lines.begin() + 1, again_lines.end()), std::vector(out.begin() + 1, out.end()));

    // --force does not turn an identical push into a replacement: the status is still "unchanged".
    auto json = p.sb.vorn({"pack", "push", "tools.vornpack", tag, "--plain-http", "--force", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // ordered_json keeps the keys in the order they were printed. The plain json type sorts them,
    // and the check of the first key would then say nothing about the output.
    const auto pushed = nlohmann::ordered_json::parse(json.out);
    EXPECT_EQ(pushed.begin().key(), "status");
    EXPECT_EQ(pushed["status"], "unchanged");
    // Checks the raw text too, since parsing loses the two-space indent and the line breaks.
    EXPECT_TRUE(json.out.starts_with("{\n  \"status\": \"unchanged\",\n  \"name\": \"team/tools\",\n"));

    // `changed` yields another manifest for a tag that exists, which is the case that needs
    // --force. Nothing may go to stdout, and the message names both the old and the new digest.
    auto refused = p.sb.vorn({"pack", "push", "changed.vornpack", tag, "--plain-http"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("refusing to move existing OCI tag '" + tag + "' from " + manifest_digest + " to "),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("pass --force to replace it, or publish a new tag"), std::string::npos);
    // Asks the registry itself, so a push that reported a refusal but had already moved the tag
    // would fail here.
    EXPECT_EQ(registry.get("/v2/team/tools/manifests/1.2.0", "application/vnd.oci.image.manifest.v1+json").body,
              stored.body);
    auto forced = p.sb.vorn({"pack", "push", "changed.vornpack", tag, "--plain-http", "--force"});
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(forced.out.starts_with("pushed pack team/tools 1.2.0 -> "));
    // Puts the first artifact back under the tag. The pulls below compare with `p.image` and
    // `manifest_digest`, which would not match the changed pack.
    ASSERT_EQ(p.sb.vorn({"pack", "push", "tools.vornpack", tag, "--plain-http", "--force"}).exit_code, 0);

    // Pull by tag: five lines, the same bytes, owner-only.
    auto pulled = p.sb.vorn({"pack", "pull", tag, "--output", "dist/pulled.vornpack", "--plain-http"});
    ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
    EXPECT_EQ(pulled.out,
              "pulled pack team/tools 1.2.0 -> dist/pulled.vornpack\nartifact: sha256:" + sha256_hex(p.image) +
                  "\nmanifest: " + manifest_digest + "\nreference: " + registry.host() + "/team/tools@" +
                  manifest_digest + "\nnext: vorn pack verify dist/pulled.vornpack\n");
    EXPECT_EQ(read_file(p.sb.project() / "dist/pulled.vornpack"), p.image);
    struct stat st {};
    ASSERT_EQ(::stat((p.sb.project() / "dist/pulled.vornpack").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: 0600 is read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(p.sb.vorn({"pack", "verify", "dist/pulled.vornpack"}).exit_code, 0);

    // Pulls by digest into a second file. With no tag in the reference, the JSON has no
    // `tagReference` key, and the file left here is the one the last pull must refuse to
    // overwrite.
    auto by_digest = p.sb.vorn({"pack", "pull", registry.host() + "/team/tools@" + manifest_digest, "--output",
                                "digest.vornpack", "--plain-http", "--json"});
    ASSERT_EQ(by_digest.exit_code, 0) << by_digest.err;
    const auto pulled_json = nlohmann::ordered_json::parse(by_digest.out);
    EXPECT_FALSE(pulled_json.contains("tagReference"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : pulled_json.items()) keys.push_back(key);
    // Compares the key list as a sequence, so an added, missing or reordered key fails.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "version", "artifactDigest", "manifestDigest", "reference", "output"}));

    auto exists = p.sb.vorn({"pack", "pull", tag, "--output", "digest.vornpack", "--plain-http"});
    EXPECT_EQ(exists.exit_code, 1);
    EXPECT_EQ(exists.out, "");
    EXPECT_NE(exists.err.find("refusing to overwrite existing pack artifact: digest.vornpack"), std::string::npos);
}

// Puts two hand-made manifests in the registry that `vorn pack push` would not produce, then pulls
// each. They share one layer, the sample artifact itself, so each failure comes from the manifest
// and not from damaged content.
TEST(PackRegistryCommands, ForeignImagesAndWrongAnnotationsLeaveNothing) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Project p;
    // Both blobs go up before the manifests that name them, because a registry may refuse a
    // manifest whose blobs it does not hold. The two-byte "{}" is the config, matching the size of
    // 2 in the descriptors.
    ASSERT_EQ(registry.upload_blob("team/x", "{}").status, 201);
    ASSERT_EQ(registry.upload_blob("team/x", p.image).status, 201);
    const std::string layer = "sha256:" + sha256_hex(p.image);
    // An ordinary image: its layer has the tar media type and there is no artifactType, so the
    // pull stops at the type check although the layer's bytes are a real pack.
    const std::string image_manifest =
        R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":)"
        R"("application/vnd.oci.empty.v1+json","digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c0)"
        R"(60f61caaff8a","size":2},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar","digest":")" +
        layer + R"(","size":)" + std::to_string(p.image.size()) + "}]}";
    // Both media types are right here, so the pull gets past the type check. The title "x" then
    // disagrees with the name team/tools inside the artifact.
    const std::string wrong_title =
        R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":)"
        R"("application/vnd.oci.empty.v1+json","digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c0)"
        R"(60f61caaff8a","size":2},"layers":[{"mediaType":"application/vnd.vorn.pack.layer.v1","digest":")" +
        layer + R"(","size":)" + std::to_string(p.image.size()) +
        R"(}],"artifactType":"application/vnd.vorn.pack.v1","annotations":{"org.opencontainers.image.title":"x"}})";
    const std::string type = "application/vnd.oci.image.manifest.v1+json";
    ASSERT_EQ(registry.put_manifest("team/x", "image", image_manifest, type).status, 201);
    ASSERT_EQ(registry.put_manifest("team/x", "title", wrong_title, type).status, 201);
    const std::pair<std::string, std::string> cases[] = {
        {"image", "OCI object is not a Vorn pack: expected artifact type application/vnd.vorn.pack.v1"},
        {"title", "OCI manifest annotation 'org.opencontainers.image.title' does not match the Vorn pack metadata"},
    };
    for (const auto& [tag, message] : cases) {
        auto r = p.sb.vorn(
            {"pack", "pull", registry.host() + "/team/x:" + tag, "--output", "out/x.vornpack", "--plain-http"});
        EXPECT_EQ(r.exit_code, 1) << tag;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(p.sb.project() / "out" / "x.vornpack"));
        // A failed pull may or may not have created the output folder, so both are accepted. If it
        // exists it must be empty, which also rules out a leftover temporary file.
        if (fs::exists(p.sb.project() / "out")) {
            EXPECT_TRUE(fs::is_empty(p.sb.project() / "out"));
        }
    }
}

// The stub records the requests it gets and would answer them with status 500. Each case must be
// refused from the arguments or local files alone, so the list of requests is still empty at the
// end.
TEST(PackRegistryCommands, LocalRefusalsSendNothing) {
    HttpStub stub(StubResponse::json(500, "{}"));
    Project p;
    const std::string host = "127.0.0.1:" + std::to_string(stub.port());
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    std::string damaged = p.image;
    // Flips the lowest bit of the third byte from the end. The file keeps its size, so the damage
    // shows only when the content is verified, and that has to happen before the push contacts the
    // registry.
    damaged[damaged.size() - 3] ^= 1;
    write_file(p.sb.project() / "damaged.vornpack", damaged);
    // The first three rows are references that cannot be used as written (no tag or digest, a URL
    // scheme, a push without a tag) and exit with 2. The last three are well-formed but fail on
    // local files and exit with 1: a missing artifact, a damaged one, and an output path that
    // already exists.
    const Case cases[] = {
        {{"pack", "pull", host + "/team/tools", "--output", "o.vornpack", "--plain-http"}, 2},
        {{"pack", "pull", "https://" + host + "/team/tools:1", "--output", "o.vornpack", "--plain-http"}, 2},
        {{"pack", "push", "tools.vornpack", host + "/team/tools", "--plain-http"}, 2},
        {{"pack", "push", "missing.vornpack", host + "/team/tools:1", "--plain-http"}, 1},
        {{"pack", "push", "damaged.vornpack", host + "/team/tools:1", "--plain-http"}, 1},
        {{"pack", "pull", host + "/team/tools:1", "--output", "tools.vornpack", "--plain-http"}, 1},
    };
    for (const Case& c : cases) {
        auto r = p.sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[3] << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(stub.requests().empty());
}

// Every credential source reaches an htpasswd registry; broken ones stop
// with their hint; the password is shown nowhere.
TEST(PackRegistryCommands, CredentialSources) {
    OciRegistry registry(RegistryConfig{.htpasswd = std::pair<std::string, std::string>{"alice", kPassword}});
    REQUIRE_REGISTRY(registry);
    Project p;
    const std::string tag = registry.host() + "/team/tools:1.2.0";
    // The form an `auth` field has in Docker and Podman files: user and password joined by a
    // colon, in base64. The output is searched for this form as well, since it gives the password
    // away just as the plain text does.
    const std::string auth = base64::encode("alice:" + std::string(kPassword));
    // Collects the results of the commands run here, those expected to fail included, for the
    // password search at the end. A new command in this test must be added too; `push` does so by
    // itself.
    std::vector<CommandResult> seen;
    // Returns a copy, not a reference into `seen`, because a later push_back can move the
    // elements. `seen.back()` in the failure messages is the result of the push just made.
    auto push = [&](const std::string& t) {
        seen.push_back(p.sb.vorn({"pack", "push", "tools.vornpack", t, "--plain-http"}));
        return seen.back();
    };

    // No credentials exist yet. A push looks up the tag before it uploads anything, so the refused
    // login shows as a failed tag check.
    auto anonymous = push(tag);
    EXPECT_EQ(anonymous.exit_code, 1);
    EXPECT_NE(anonymous.err.find("could not check existing OCI tag: "), std::string::npos) << anonymous.err;

    // First source: Docker's config in the home folder, keyed by host and port.
    const fs::path docker = p.sb.home() / ".docker" / "config.json";
    write_file(docker, R"({"auths":{")" + registry.host() + R"(":{"auth":")" + auth + R"("}}})");
    EXPECT_EQ(push(tag).exit_code, 0) << seen.back().err;

    const fs::path bin = p.sb.root() / "bin";
    // Second source: a credential helper. Docker runs `docker-credential-` plus the configured
    // name, gives it the host on stdin and reads a JSON object with Username and Secret from its
    // stdout. The backslashes are doubled because the text passes through C++ and then through the
    // shell's double quotes.
    write_file(bin / "docker-credential-vorntest",
               "#!/bin/sh\nread host\necho \"{\\\"Username\\\":\\\"alice\\\",\\\"Secret\\\":\\\"" +
                   std::string(kPassword) + "\\\"}\"\n");
    ::chmod((bin / "docker-credential-vorntest").c_str(), 0755);
    // Put in front, so the helper is found by name while the rest of PATH still works.
    p.sb.env()["PATH"] = bin.string() + ":" + p.sb.env()["PATH"];
    // Replaces the whole config, so no `auths` entry remains and a successful push shows that the
    // helper was asked. The new tag makes it a real upload and not an unchanged push.
    write_file(docker, R"({"credHelpers":{")" + registry.host() + R"(":"vorntest"}})");
    EXPECT_EQ(push(registry.host() + "/team/tools:helper").exit_code, 0) << seen.back().err;

    // Removes the Docker config, so the Podman file named by REGISTRY_AUTH_FILE is the one source
    // left.
    fs::remove(docker);
    write_file(p.sb.root() / "auth.json", R"({"auths":{")" + registry.host() + R"(":{"auth":")" + auth + R"("}}})");
    p.sb.env()["REGISTRY_AUTH_FILE"] = (p.sb.root() / "auth.json").string();
    EXPECT_EQ(push(registry.host() + "/team/tools:podman").exit_code, 0) << seen.back().err;
    auto pulled =
        p.sb.vorn({"pack", "pull", registry.host() + "/team/tools:podman", "--output", "p.vornpack", "--plain-http"});
    EXPECT_EQ(pulled.exit_code, 0) << pulled.err;
    // Added by hand, since `push` records pushes alone.
    seen.push_back(pulled);

    // The Podman file still holds a working login at this point. The push must stop at the broken
    // Docker helper all the same and not quietly go on to the next source.
    write_file(docker, R"({"credHelpers":{")" + registry.host() + R"(":"not-installed"}})");
    auto broken = push(tag);
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.err,
              "error: could not load Docker registry credentials: could not communicate with the configured "
              "credential helper\nhint: run `docker login` for the registry and try again\n");
    // An empty config holds no login and no helper, so the lookup moves on to the Podman file
    // written next, whose `auth` and `password` fields do not agree.
    write_file(docker, "{}");
    write_file(p.sb.root() / "auth.json", R"({"auths":{")" + registry.host() +
                                              R"(":{"auth":"YWxpY2U6b3RoZXI=",)"
                                              R"("password":")" +
                                              std::string(kPassword) + R"("}}})");
    auto disagree = push(tag);
    EXPECT_EQ(disagree.exit_code, 1);
    EXPECT_NE(
        disagree.err.find("could not load Podman registry credentials: the stored credential fields do not agree"),
        std::string::npos)
        << disagree.err;
    EXPECT_NE(disagree.err.find("podman login"), std::string::npos);

    // Runs over successes and failures alike, because an error message is the likeliest place for
    // a secret to slip out.
    for (const CommandResult& r : seen) {
        EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(auth), std::string::npos) << r.err;
    }
}

// The registry has its own certificate, which the system does not trust. The same push is tried
// without and then with --ca-file, so the added authority is the only difference between failure
// and success.
TEST(PackRegistryCommands, TlsWithAnAddedAuthority) {
    OciRegistry registry(RegistryConfig{.tls = true});
    REQUIRE_REGISTRY(registry);
    Project p;
    const std::string tag = registry.host() + "/team/tools:1.2.0";
    auto untrusted = p.sb.vorn({"pack", "push", "tools.vornpack", tag});
    EXPECT_EQ(untrusted.exit_code, 1);
    EXPECT_NE(untrusted.err.find("could not check existing OCI tag: "), std::string::npos);
    const std::string ca = registry.certificate().string();
    auto pushed = p.sb.vorn({"pack", "push", "tools.vornpack", tag, "--ca-file", ca});
    ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
    auto pulled = p.sb.vorn({"pack", "pull", tag, "--output", "p.vornpack", "--ca-file", ca});
    ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
    // --ca-file may be given more than once. The second file is the valid one, yet the unreadable
    // first must end the command and not be skipped.
    auto missing_ca =
        p.sb.vorn({"pack", "pull", tag, "--output", "q.vornpack", "--ca-file", "nope.pem", "--ca-file", ca});
    EXPECT_EQ(missing_ca.exit_code, 1);
    EXPECT_NE(missing_ca.err.find("could not read OCI certificate authority nope.pem: "), std::string::npos);
}

// Builds one lockfile record for a skill that came from pack team/tools. `version` and `digest`
// are those of the pack, the digest as bare hex without "sha256:", while the skill's own version
// is fixed at 1.0.0. For name "a-outdated" and target "claude" the installed path is
// ".claude/x/a-outdated". Arguments are not escaped, so they must hold no quotes or backslashes.
std::string pack_record(const std::string& name, const std::string& target, const std::string& version,
                        const std::string& digest, const std::string& registry) {
    const std::string source = R"({"kind":"pack","name":"team/tools","version":")" + version + R"(","digest":")" +
                               digest + R"(","registry":")" + registry + R"(","path":"skills/)" + name + R"("})";
    return R"({"name":")" + name + R"(","type":"skill","version":"1.0.0","version_scheme":"declared","target":")" +
           target + R"(","installed_path":".)" + target + "/x/" + name +
           R"(","sha256":"","ownership":"generated","source":)" + source + "}";
}

// The registry holds the sample pack as 1.2.0 and the changed one as 1.3.0 and `latest`. Five
// lockfile records against these tags give each status once.
TEST(PackRegistryCommands, OutdatedChecksPackTags) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Project p;
    const std::string repo = registry.host() + "/team/tools";
    ASSERT_EQ(p.sb.vorn({"pack", "push", "tools.vornpack", repo + ":1.2.0", "--plain-http"}).exit_code, 0);
    ASSERT_EQ(p.sb.vorn({"pack", "push", "changed.vornpack", repo + ":1.3.0", "--plain-http"}).exit_code, 0);
    // A tag that is no version number. It must not count as the newest version, so the expected
    // `latest` column stays at 1.3.0.
    ASSERT_EQ(p.sb.vorn({"pack", "push", "changed.vornpack", repo + ":latest", "--plain-http"}).exit_code, 0);
    const std::string digest = sha256_hex(p.image);
    const std::string other = sha256_hex(read_file(p.changed));
    // Record a has the digest its tag holds, but 1.3.0 is newer. Record b names 1.3.0 with the
    // digest of the 1.2.0 pack, so its tag seems to have moved. Record c matches 1.3.0 in both.
    // Record d names 1.1.0, which was not pushed. Record e points at a repository that does not
    // exist.
    write_file(p.sb.project() / "vorn.lock",
               R"({"version":3,"capabilities":[)" + pack_record("a-outdated", "claude", "1.2.0", digest, repo) + "," +
                   pack_record("b-repointed", "claude", "1.3.0", digest, repo) + "," +
                   pack_record("c-current", "claude", "1.3.0", other, repo) + "," +
                   pack_record("d-missing", "claude", "1.1.0", digest, repo) + "," +
                   pack_record("e-error", "claude", "1.2.0", digest, registry.host() + "/team/none") + "]}");
    auto r = p.sb.vorn({"outdated", "--json", "--plain-http"});
    // The repository that is not there fails its check, named with the reason.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("error: could not check e-error: ")) << r.err;
    // One failed check does not cost the other rows: stdout still holds the complete JSON, with
    // the failure as a row of its own.
    const auto rows = nlohmann::json::parse(r.out);
    // Has to stop the test on a mismatch, since the loop below indexes `expected` by row.
    ASSERT_EQ(rows.size(), 5u) << r.out;
    // In the order of the records above. Their names begin with a to e, so file order and name
    // order are the same.
    const std::vector<std::tuple<std::string, nlohmann::json, std::string>> expected = {
        {"1.2.0", "1.3.0", "outdated"},    {"1.3.0", "1.3.0", "repointed"},   {"1.3.0", "1.3.0", "up to date"},
        {"1.1.0", "1.3.0", "tag missing"}, {"1.2.0", "unavailable", "error"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["current"], std::get<0>(expected[i])) << rows[i].dump();
        EXPECT_EQ(rows[i]["latest"], std::get<1>(expected[i])) << rows[i].dump();
        EXPECT_EQ(rows[i]["status"], std::get<2>(expected[i])) << rows[i].dump();
    }
}

// A registry stub that serves the sample pack's manifest under every tag of
// team/tools and by its digest, lists the tags 1.2.0 and 1.3.0, and answers
// the layer's blob with `blob`.
class StubRegistry {
public:
    // Each part is computed from the member before it: the manifest quotes the digest and size of
    // `image_`, and `digest_` hashes the manifest. The manifest's title and version are fixed, so
    // another image must be a pack team/tools 1.2.0, and its description has to be passed along
    // for the annotation to fit.
    explicit StubRegistry(StubResponse blob, std::string image = sample_pack_image(),
                          const std::string& description = sample_pack_metadata().description)
        : image_(std::move(image)),
          manifest_(R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":)"
                    R"({"mediaType":"application/vnd.oci.empty.v1+json","digest":"sha256:44136fa355b3678a1146ad16f)"
                    R"(7e8649e94fb4fc21fe77e8310c060f61caaff8a","size":2},"layers":[{"mediaType":)"
                    R"("application/vnd.vorn.pack.layer.v1","digest":"sha256:)" +
                    sha256_hex(image_) + R"(","size":)" + std::to_string(image_.size()) +
                    R"(}],"artifactType":"application/vnd.vorn.pack.v1","annotations":{"org.opencontainers.image.)"
                    R"(description":")" +
                    description +
                    R"(","org.opencontainers.image.title":"team/tools","org.opencontainers.image.version":"1.2.0"}})"),
          digest_("sha256:" + sha256_hex(manifest_)),
          stub_([this, blob = std::move(blob)](const StubRequest& r) {
              if (r.target == "/v2/team/tools/tags/list") {
                  return StubResponse::json(200, R"({"name":"team/tools","tags":["1.2.0","1.3.0"]})");
              }
              // The prefix matches tags and digests alike, so resolving the tag and then fetching
              // by digest gives the same manifest, with the digest header to confirm it.
              if (r.target.starts_with("/v2/team/tools/manifests/")) {
                  StubResponse m = StubResponse::json(200, manifest_);
                  m.headers = {{"Content-Type", "application/vnd.oci.image.manifest.v1+json"},
                               {"Docker-Content-Digest", digest_}};
                  return m;
              }
              // The handler keeps its own copy of the answer and returns it for each blob request,
              // so one stub can serve several pulls in turn.
              if (r.target.starts_with("/v2/team/tools/blobs/")) return blob;
              return StubResponse::json(404, R"({"errors":[{"code":"NOT_FOUND"}]})");
          }) {}

    const std::string& image() const { return image_; }
    std::string reference() const { return "127.0.0.1:" + std::to_string(stub_.port()) + "/team/tools:1.2.0"; }

private:
    // The order of these members matters. `stub_` comes last because its handler reads `manifest_`
    // and `digest_` through `this`: they are ready before it starts and are destroyed after it.
    // For the same reason the object must stay at its address.
    std::string image_;
    std::string manifest_;
    std::string digest_;
    HttpStub stub_;
};

// A layer that never ends is cut off once it passes the descriptor's size,
// and the partial file is removed.
TEST(PackRegistryCommands, AnEndlessLayerStopsAtTheDescriptorsSize) {
    // A chunked response announces no length, so the client cannot reject it from the headers and
    // has to count the bytes as they arrive.
    StubResponse endless{.raw =
                             "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n"};
    // One chunk in HTTP's form: the size in hex, the data, a line break. Hex 10000 is 65536, the
    // number of x's that follow. No zero-size chunk is sent, so the body has no proper end.
    endless.repeat = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    StubRegistry registry(endless);
    Project p;
    auto r = p.sb.vorn({"pack", "pull", registry.reference(), "--output", "dist/x.vornpack", "--plain-http"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string size = std::to_string(registry.image().size());
    // The message gives the limit and not the bytes received, so the exact text does not depend on
    // how much had arrived before the cut.
    EXPECT_EQ(r.err,
              "error: pulled OCI pack layer size mismatch: expected " + size + ", received more than " + size + "\n");
    EXPECT_EQ(names_in(p.sb.project() / "dist"), std::vector<std::string>{});
}

// Interrupted while the layer downloads, the pull removes its temporary
// file and ends by the signal, as the shell expects; Ctrl-\\ (SIGQUIT) too.
TEST(PackRegistryCommands, ASignalDuringTheDownloadLeavesNoTemporaryFile) {
    const std::string image = sample_pack_image();
    const std::size_t half = image.size() / 2;
    // The header promises the whole image but the body is half of it, and the connection stays
    // open. The client can neither finish nor fail, which holds the pull at a known point for the
    // signal.
    StubResponse partial{.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                std::to_string(image.size()) + "\r\n\r\n" + image.substr(0, half),
                         .hold_open = true};
    StubRegistry registry(partial);
    // Each signal gets a fresh project and so an empty output folder, while the stub is shared.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        Project p;
        // Keeps a proxy set in the environment from standing between vorn and the stub. It must be
        // set before the process starts.
        p.sb.env()["no_proxy"] = p.sb.env()["NO_PROXY"] = "127.0.0.1";
        const fs::path dist = p.sb.project() / "dist";
        BackgroundVorn pull(p.sb,
                            {"pack", "pull", registry.reference(), "--output", "dist/x.vornpack", "--plain-http"});
        // Checked before kill(), for which 0 or -1 would mean a whole group of processes, the test
        // itself among them.
        ASSERT_GT(pull.pid(), 0);
        // Waits until the temporary file holds the half that was sent. A signal sent sooner could
        // arrive before the file exists, and the empty folder at the end would then prove nothing.
        EXPECT_TRUE(wait_for_file_of_size(dist, "vorn-oci-pull-", half));
        ASSERT_EQ(::kill(pull.pid(), sig), 0);
        const std::optional<int> status = pull.wait(std::chrono::seconds(30));
        ASSERT_TRUE(status);
        // True only if the process died of the signal. One that caught it, cleaned up and exited
        // with a code such as 130 would fail here.
        EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
        EXPECT_EQ(WTERMSIG(*status), sig);
        EXPECT_EQ(names_in(dist), std::vector<std::string>{});
    }
}

// A project with pack team/tools (member `lint`) added with a registry
// reference, whose TMPDIR is a folder of its own, and a registry stub that
// sends half of the layer and then holds the connection open: `vorn update
// lint` waits there, its pulled file half-written.
struct HeldUpdate {
    // Built first, since `tmp` and the whole constructor use its sandbox.
    Project p;
    fs::path tmp = p.sb.root().path() / "tmp";
    std::string image;
    // A pointer because the stub needs the built image, which does not exist until the constructor
    // body has run `vorn pack build`.
    std::unique_ptr<StubRegistry> registry;

    // The order is fixed: build the pack, read its bytes, start the stub that serves them, then
    // add the pack with the stub's reference, which contains a port not known before. Failures are
    // recorded with EXPECT, as a constructor cannot use ASSERT.
    HeldUpdate() {
        const fs::path source = p.sb.root().path() / "source";
        // Name and version must stay team/tools and 1.2.0, the values StubRegistry writes into its
        // manifest. The description is repeated in the call that creates the stub.
        write_file(source / "vorn-pack.toml",
                   "schema = 1\nname = \"team/tools\"\nversion = \"1.2.0\"\ndescription = \"Team tools.\"\n\n"
                   "[build]\ntargets = [\"claude-code\"]\n\n[[capabilities]]\npath = \"capabilities/lint\"\n");
        write_file(source / "capabilities/lint/vorn.toml",
                   "id = \"lint\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"Lint.\"\n"
                   "files = [\"SKILL.md\"]\n");
        write_file(source / "capabilities/lint/SKILL.md", "---\nname: lint\ndescription: Lint.\n---\nLint.\n");
        auto built = p.sb.vorn({"pack", "build", source.string(), "--output", "lint.vornpack"});
        EXPECT_EQ(built.exit_code, 0) << built.err;
        image = read_file(p.sb.project() / "lint.vornpack");
        StubResponse partial{.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                    std::to_string(image.size()) + "\r\n\r\n" + image.substr(0, half()),
                             .hold_open = true};
        registry = std::make_unique<StubRegistry>(partial, image, "Team tools.");
        p.sb.env()["no_proxy"] = p.sb.env()["NO_PROXY"] = "127.0.0.1";
        // The folder must exist before TMPDIR names it. It is set after the build, so nothing of
        // the build can lie in it.
        fs::create_directories(tmp);
        p.sb.env()["TMPDIR"] = tmp.string();
        EXPECT_EQ(p.sb.vorn({"init"}).exit_code, 0);
        // Installs from the local file, so nothing is downloaded yet. The reference tells a later
        // update where to pull from.
        auto added =
            p.sb.vorn({"add", "pack", "lint.vornpack", "--harness", "claude", "--reference", registry->reference()});
        EXPECT_EQ(added.exit_code, 0) << added.err;
    }
    // The number of bytes the stub sends, and so the file size the tests wait for. Valid once
    // `image` has been read.
    std::size_t half() const { return image.size() / 2; }
};

// The same for the pull of a pack update: neither the pulled file nor the
// folder the update pulls into remains.
TEST(PackRegistryCommands, ASignalDuringAnUpdatesPullLeavesNothing) {
    HeldUpdate held;
    BackgroundVorn update(held.p.sb, {"update", "lint", "--plain-http"});
    ASSERT_GT(update.pid(), 0);
    // The half-written file lies inside the update's own folder under TMPDIR, so both exist when
    // the signal is sent.
    EXPECT_TRUE(wait_for_file_of_size(held.tmp, "vorn-oci-pull-", held.half()));
    ASSERT_EQ(::kill(update.pid(), SIGINT), 0);
    const std::optional<int> status = update.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGINT);
    // An empty TMPDIR shows that the enclosing folder went as well as the file.
    EXPECT_EQ(names_in(held.tmp), std::vector<std::string>{});
}

// Every pack command first removes the folders that pack commands of runs
// now gone left in TMPDIR. A folder whose process still runs stays however
// old it is: an update still downloading after hours keeps its folder. A
// folder is its process's only while that process is the one that made it:
// one named for a process id that a later process now has goes too.
TEST(PackRegistryCommands, TheSweepOfLeftFoldersKeepsThoseOfLiveProcesses) {
    // A held update supplies a folder whose process is alive. Next to it go folders with made-up
    // names and one left by an ended run, then another project's pack command triggers the sweep.
    // What remains in TMPDIR is compared by name.
    HeldUpdate held;
    BackgroundVorn update(held.p.sb, {"update", "lint", "--plain-http"});
    ASSERT_GT(update.pid(), 0);
    ASSERT_TRUE(wait_for_file_of_size(held.tmp, "vorn-oci-pull-", held.half()));
    const std::vector<std::string> live = names_in(held.tmp);
    ASSERT_EQ(live.size(), 1u);
    const std::string pid = std::to_string(update.pid());
    ASSERT_TRUE(live[0].starts_with("vorn-pack-update-" + pid)) << live[0];
    // When the update's process started, in clock ticks after boot: the 22nd
    // field of its stat line, the 20th after the command name.
    const std::string stat = read_file("/proc/" + pid + "/stat");
    // The command name stands in parentheses and may itself hold spaces or a ')', so the search is
    // for the last one. Two characters further on, past the space, begins the third field.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string start;
    // Each read replaces the one before, so the twentieth stays. Counting from field 3, that is
    // field 22.
    for (int i = 0; i < 20; ++i) fields >> start;
    ASSERT_FALSE(start.empty());

    // Makes a process id that surely existed and has ended. The child leaves by _exit, so it
    // neither flushes the test's buffers nor runs its exit handlers, and waitpid collects it so
    // that it does not linger as a zombie under that id.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);

    // Taken from the filesystem's own clock, the type last_write_time needs.
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    struct Case {
        std::string name;
        bool backdated;  // last changed two hours ago
        bool kept;
    };
    // Folders that carry no mark of a run of vorn's are never swept, whatever
    // their names say: they may have arrived by copy.
    const Case cases[] = {
        {live[0], true, true},                                                // the update's own, hours old
        {"vorn-pack-stage-" + pid + "-kept01", false, true},                  // an earlier version's name, live id
        {"vorn-pack-stage-" + dead + "-gone01", false, true},                 // an earlier version's, process gone
        {"vorn-pack-update-" + dead + "." + start + "-gone02", false, true},  // process gone, no mark
        {"vorn-pack-stage-" + pid + "." + start + "1-gone03", false, true},   // id taken by a later process
        {"vorn-pack-stage-" + pid + "-gone04", true, true},  // earlier name, older than the process with its id
    };
    for (const Case& c : cases) {
        // The update's real folder already exists and is left untouched. The file must be written
        // before the date is set back, because adding an entry to a folder renews its modification
        // time.
        if (c.name != live[0]) write_file(held.tmp / c.name / "sources/file.txt", "left\n");
        if (c.backdated) fs::last_write_time(held.tmp / c.name, two_hours_ago);
    }
    // What a killed run of vorn leaves goes.
    write_file(folder_of_ended_run(held.tmp, "vorn-pack-stage-") / "sources/file.txt", "left\n");

    // Another project's pack command, with the same TMPDIR.
    Sandbox other;
    // Both sandboxes share one TMPDIR, so the sweep of this project meets the folders of the
    // other.
    other.env()["TMPDIR"] = held.tmp.string();
    fs::copy_file(held.p.sb.project() / "lint.vornpack", other.project() / "lint.vornpack");
    ASSERT_EQ(other.vorn({"init"}).exit_code, 0);
    auto added = other.vorn({"add", "pack", "lint.vornpack", "--harness", "claude"});
    ASSERT_EQ(added.exit_code, 0) << added.err;

    // Sorted by name, so the order of the table does not matter. The folder of the ended run is
    // not in the list, so its survival would fail the comparison.
    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.kept) expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(held.tmp), expected);
    // The folder's name alone would not show that its content was spared, so the half-written file
    // is looked for again.
    EXPECT_TRUE(wait_for_file_of_size(held.tmp / live[0], "vorn-oci-pull-", held.half()));

    // The update, still waiting for its download, goes on to end as usual.
    ASSERT_EQ(::kill(update.pid(), SIGINT), 0);
    const std::optional<int> status = update.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
    // The update removes its own folder when it ends and must leave the others alone. The name is
    // surely found, as its row is marked kept; erasing at end() would be undefined.
    expected.erase(std::find(expected.begin(), expected.end(), live[0]));
    EXPECT_EQ(names_in(held.tmp), expected);
}

// A plain-HTTP registry reached over HTTPS: the TLS error, then the hint.
TEST(PackRegistryCommands, APlainRegistryWithoutPlainHttpGetsAHint) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Project p;
    const std::string tag = registry.host() + "/team/tools:1.2.0";
    const std::string url = "https://" + registry.host() + "/v2/team/tools/manifests/1.2.0";
    // Push and pull both begin with a HEAD of the manifest but wrap its failure in different
    // words, so each command has its own first line.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"pack", "push", "tools.vornpack", tag}, "error: could not check existing OCI tag: error sending HEAD " + url},
        {{"pack", "pull", tag, "--output", "o.vornpack"},
         "error: could not resolve OCI pack reference: error sending HEAD " + url},
    };
    for (const auto& [args, first] : cases) {
        auto r = p.sb.vorn(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        const auto err = lines(r.err);
        ASSERT_EQ(err.size(), 2u) << r.err;
        EXPECT_TRUE(err[0].starts_with(first + ": ")) << err[0];
        // What OpenSSL reports when the answer to its handshake is not TLS, as with plain HTTP.
        // The text between the fixed start and this end is left open.
        EXPECT_TRUE(err[0].ends_with("wrong version number")) << err[0];
        EXPECT_EQ(err[1], "hint: the registry may speak plain HTTP; pass --plain-http");
    }
    // Other TLS failures get no such hint.
    OciRegistry tls(RegistryConfig{.tls = true});
    REQUIRE_REGISTRY(tls);
    // This registry does speak TLS and fails on its unknown certificate. Advice to use
    // --plain-http would be wrong here, so the error must be a single line.
    auto untrusted = p.sb.vorn({"pack", "pull", tls.host() + "/team/tools:1.2.0", "--output", "o.vornpack"});
    EXPECT_EQ(untrusted.exit_code, 1);
    EXPECT_EQ(lines(untrusted.err).size(), 1u) << untrusted.err;
    EXPECT_EQ(untrusted.err.find("hint:"), std::string::npos);
    EXPECT_FALSE(fs::exists(p.sb.project() / "o.vornpack"));
}

// An artifact larger than the bound of a response kept in memory (64 MiB)
// is pushed and pulled whole.
TEST(PackRegistryCommands, APackOverSixtyFourMebibytesPullsWhole) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Project p;
    std::vector<pack::PackArtifactContent> contents = sample_pack_contents();
    for (auto& content : contents) {
        // 80 << 20 is 83,886,080 bytes, well over the 67,108,864 of 64 MiB.
        if (content.path == "targets/claude/.claude/skills/lint/notes.txt") content.bytes = std::string(80u << 20, 'n');
    }
    const fs::path big = p.sb.project() / "big.vornpack";
    ASSERT_TRUE(pack::write_artifact(big, sample_pack_metadata(), contents));
    const std::string image = read_file(big);
    // Guards the test itself: if the sample pack no longer had that path, or the content were
    // stored smaller, the artifact would stay under the bound and the pull would prove nothing.
    ASSERT_GT(image.size(), std::size_t{80} << 20);
    const std::string tag = registry.host() + "/team/tools:1.2.0";
    auto pushed = p.sb.vorn({"pack", "push", "big.vornpack", tag, "--plain-http"});
    ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
    auto pulled = p.sb.vorn({"pack", "pull", tag, "--output", "dist/pulled.vornpack", "--plain-http"});
    ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
    EXPECT_EQ(lines(pulled.out)[0], "pulled pack team/tools 1.2.0 -> dist/pulled.vornpack");
    EXPECT_EQ(lines(pulled.out)[1], "artifact: sha256:" + sha256_hex(image));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 80 MiB strings on a failure.
    EXPECT_TRUE(read_file(p.sb.project() / "dist/pulled.vornpack") == image);
    EXPECT_EQ(names_in(p.sb.project() / "dist"), std::vector<std::string>{"pulled.vornpack"});
}

// A push asks the registry with HEAD which blobs it already holds. The
// answer to a HEAD has no body, so the size it announces for a blob over the
// bound of a response kept in memory (64 MiB) is no error: a second tag of
// the same artifact finds its blobs there.
TEST(PackRegistryCommands, PushingAPackOverSixtyFourMebibytesAgainFindsItsBlobs) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Project p;
    std::vector<pack::PackArtifactContent> contents = sample_pack_contents();
    for (auto& content : contents) {
        // 71 << 20 is 74,448,896 bytes, again over the bound.
        if (content.path == "targets/claude/.claude/skills/lint/notes.txt") content.bytes = std::string(71u << 20, 'b');
    }
    const fs::path big = p.sb.project() / "art.vornpack";
    ASSERT_TRUE(pack::write_artifact(big, sample_pack_metadata(), contents));
    const std::string digest = "sha256:" + sha256_hex(read_file(big));
    // The repository is team/big although the pack is named team/tools. The output must name the
    // pack by its metadata and the destination by the reference.
    const std::string first = registry.host() + "/team/big:1.0.0";
    auto pushed = p.sb.vorn({"pack", "push", "art.vornpack", first, "--plain-http"});
    ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
    const std::string second = registry.host() + "/team/big:2.0.0";
    // The tag is new, so the result is "pushed" and not "unchanged", even though the blobs are
    // there from the first push.
    auto again = p.sb.vorn({"pack", "push", "art.vornpack", second, "--plain-http"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(lines(again.out).at(0), "pushed pack team/tools 1.2.0 -> " + second);
    auto pulled = p.sb.vorn({"pack", "pull", second, "--output", "dist/pulled.vornpack", "--plain-http"});
    ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
    EXPECT_EQ(lines(pulled.out).at(1), "artifact: " + digest);
}

// A push reads the artifact a piece at a time, once to verify and hash it
// and once to upload it: its peak memory stays far below the artifact's
// size, and a pull gives back every byte.
TEST(PackRegistryCommands, APushHoldsNoWholeArtifact) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Project p;
    // 192 MiB, twice the memory limit checked below, so a single whole copy in memory would
    // already break it.
    constexpr std::size_t kBulk = std::size_t{192} << 20;
    std::vector<pack::PackArtifactContent> contents = sample_pack_contents();
    for (auto& content : contents) {
        if (content.path != "targets/claude/.claude/skills/lint/notes.txt") continue;
        content.bytes.assign(kBulk, '\0');
        // Marks the start of each 4096-byte block with its number modulo 256, so the pattern
        // repeats after 1 MiB. Blocks lost or swapped within that span change the digest, which a
        // run of equal bytes would hide.
        for (std::size_t i = 0; i < kBulk; i += 4096) content.bytes[i] = static_cast<char>(i / 4096);
    }
    const fs::path big = p.sb.project() / "big.vornpack";
    ASSERT_TRUE(pack::write_artifact(big, sample_pack_metadata(), std::move(contents)));
    // The test reads the whole file here, which does not disturb the measurement: the peak is that
    // of the separate vorn process.
    const std::string digest = "sha256:" + sha256_hex(read_file(big));
    const std::string tag = registry.host() + "/team/tools:1.2.0";

    // Run in the background form because that one reports the peak memory of its process.
    BackgroundVorn push(p.sb, {"pack", "push", "big.vornpack", tag, "--plain-http"});
    ASSERT_GT(push.pid(), 0);
    const std::optional<int> status = push.wait(std::chrono::seconds(120));
    ASSERT_TRUE(status);
    // Both parts are needed: the exit code has a meaning only if the process ended by itself.
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(lines(push.out()).at(0), "pushed pack team/tools 1.2.0 -> " + tag);
    // The limit is in KiB: 96 * 1024 is 98,304 KiB, or 96 MiB.
    EXPECT_LT(push.peak_kib(), 96 * 1024)
        << "peak " << push.peak_kib() << " KiB for a " << fs::file_size(big) / 1024 << " KiB artifact";

    auto pulled = p.sb.vorn({"pack", "pull", tag, "--output", "dist/pulled.vornpack", "--plain-http"});
    ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
    EXPECT_EQ(lines(pulled.out).at(1), "artifact: " + digest);
}

}  // namespace
}  // namespace vorn::test
