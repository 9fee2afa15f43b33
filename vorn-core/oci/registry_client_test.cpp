// The client's protocol edges, against a stub where a real registry cannot
// show them, and token authentication against the real one.
#include "vorn-core/oci/registry_client.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/http_stub.h"
#include "tests/support/oci_registry.h"
#include "tests/support/pack_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/oci/pack_oci_manifest.h"
#include "vorn-core/oci/pack_pull.h"
#include "vorn-core/oci/pack_push.h"
#include "vorn-core/oci/tag_resolution.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::oci {
namespace {

using test::HttpStub;
using test::StubRequest;
using test::StubResponse;

const RegistryCredentials kBasic{RegistryCredentials::Form::basic, "alice", "pw-not-shown"};

RegistryClient plain_client() { return *registry_client(OciTransferOptions{true, {}}); }

Reference at(const HttpStub& stub, std::string_view tail) {
    return *parse_reference(fmt::format("127.0.0.1:{}/{}", stub.port(), tail));
}

TEST(OciRegistryClient, CertificateFilesAreReadInOrder) {
    test::TempDir dir;
    auto missing = registry_client(OciTransferOptions{false, {dir / "first.pem", dir.write("second.pem", "x")}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("could not read OCI certificate authority " +
                                                    (dir / "first.pem").string() + ": "));
    EXPECT_EQ(missing.error().kind, ErrorKind::io);
    auto not_pem = registry_client(OciTransferOptions{false, {dir / "second.pem"}});
    ASSERT_FALSE(not_pem);
    EXPECT_TRUE(not_pem.error().message.starts_with("could not create OCI registry client: "));
    EXPECT_EQ(not_pem.error().kind, ErrorKind::source);
}

TEST(OciRegistryClient, DigestLookupFallsBackToGetWithoutTheHeader) {
    const std::string body = R"({"schemaVersion":2})";
    HttpStub stub([&](const StubRequest& r) {
        if (r.method == "HEAD") return StubResponse::json(200, body);
        return StubResponse::json(200, body);
    });
    RegistryClient client = plain_client();
    auto digest = client.fetch_manifest_digest(at(stub, "team/pack:1.0"), {});
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, sha256_digest(body));
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request_line, "HEAD /v2/team/pack/manifests/1.0 HTTP/1.1");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_NE(requests[0].header("Accept")->find("application/vnd.oci.image.index.v1+json"), std::string::npos);
}

TEST(OciRegistryClient, TagListIsOneRequestAndNullTagsFail) {
    std::string answer = R"({"name":"team/pack","tags":["b","a","b","latest"]})";
    HttpStub stub([&](const StubRequest&) {
        StubResponse r = StubResponse::json(200, answer);
        r.headers.emplace_back("Link", R"(</v2/team/pack/tags/list?last=latest&n=4>; rel="next")");
        return r;
    });
    RegistryClient client = plain_client();
    auto tags = client.list_tags(at(stub, "team/pack"), {});
    ASSERT_TRUE(tags);
    EXPECT_EQ(*tags, (std::vector<std::string>{"b", "a", "b", "latest"}));
    EXPECT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.requests()[0].target, "/v2/team/pack/tags/list");

    answer = R"({"name":"team/pack","tags":null})";
    auto null_tags = list_pack_versions(fmt::format("127.0.0.1:{}/team/pack", stub.port()), {true, {}});
    ASSERT_FALSE(null_tags);
    EXPECT_TRUE(null_tags.error().message.starts_with("could not list OCI pack tags: invalid tag list: "))
        << null_tags.error().message;
}

TEST(OciRegistryClient, BlobDownloadChecksTheBytesAndDropsCredentialsOnAnotherHost) {
    const std::string blob = "layer bytes";
    const std::string digest = sha256_digest(blob);
    HttpStub storage([&](const StubRequest& r) {
        StubResponse answer;
        answer.body = r.target == "/good" ? blob : "other bytes";
        return answer;
    });
    HttpStub registry([&](const StubRequest& r) {
        if (r.header("Authorization") != "Basic " + std::string("YWxpY2U6cHctbm90LXNob3du")) {
            StubResponse challenge = StubResponse::json(401, R"({"errors":[{"code":"UNAUTHORIZED"}]})");
            challenge.headers.emplace_back("WWW-Authenticate", R"(Basic realm="test")");
            return challenge;
        }
        const bool good = r.target.ends_with(digest);
        return StubResponse::redirect(307, storage.base_url() + (good ? "/good" : "/bad"));
    });
    RegistryClient client = plain_client();
    std::string received;
    auto ok = client.pull_blob(at(registry, "team/pack"), kBasic, digest, [&](std::string_view piece) {
        received += piece;
        return true;
    });
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(received, blob);
    for (const auto& r : storage.requests()) EXPECT_FALSE(r.header("Authorization")) << r.target;

    auto bad = client.pull_blob(at(registry, "team/pack"), kBasic, sha256_digest("something else"),
                                [](std::string_view) { return true; });
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("does not match the expected digest"), std::string::npos);
    EXPECT_EQ(bad.error().message.find("pw-not-shown"), std::string::npos);
}

TEST(OciRegistryClient, ALayerThatDoesNotMatchItsDigestLeavesNothing) {
    const std::string image = test::sample_pack_image();
    const std::string layer_digest = "sha256:" + sha256_hex(image);
    const std::string manifest =
        encode_manifest(*pack_manifest(test::sample_pack_metadata(), layer_digest, image.size()));
    const std::string manifest_digest = sha256_digest(manifest);
    HttpStub stub([&](const StubRequest& r) {
        if (r.target.find("/manifests/") != std::string::npos) {
            StubResponse answer = StubResponse::json(200, manifest);
            answer.headers.emplace_back("Docker-Content-Digest", manifest_digest);
            return answer;
        }
        std::string damaged = image;
        damaged[damaged.size() / 2] ^= 1;
        StubResponse answer;
        answer.body = damaged;
        return answer;
    });
    test::ScopedEnv env;
    env.unset("HOME");
    env.unset("DOCKER_CONFIG");
    env.unset("REGISTRY_AUTH_FILE");
    test::TempDir dir;
    auto pulled = pull_pack(fmt::format("127.0.0.1:{}/team/pack:1", stub.port()), dir / "out.vornpack", {true, {}});
    ASSERT_FALSE(pulled);
    EXPECT_TRUE(pulled.error().message.starts_with("could not pull OCI pack layer: ")) << pulled.error().message;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OciRegistryClient, TokenAuthenticationPresentsTheStoredCredential) {
    HttpStub tokens([](const StubRequest&) { return StubResponse::json(200, R"({"token":"issued-token"})"); });
    test::OciRegistry registry(test::RegistryConfig{.token_realm = tokens.base_url() + "/token"});
    if (!registry.failure().empty()) GTEST_SKIP() << registry.failure();
    test::ScopedEnv env;
    test::TempDir dir;
    env.set("HOME", (dir / "home").string());
    env.unset("DOCKER_CONFIG");
    env.unset("REGISTRY_AUTH_FILE");
    env.unset("XDG_RUNTIME_DIR");
    dir.write("home/.docker/config.json",
              R"({"auths":{")" + registry.host() + R"(":{"username":"alice","password":"pw-not-shown"}}})");
    const fs::path artifact = dir.write("a.vornpack", test::sample_pack_image());
    auto pushed = push_pack(artifact, registry.host() + "/team/tools:1.2.0", false, {true, {}});
    ASSERT_TRUE(pushed) << pushed.error().message;
    const auto requests = tokens.requests();
    ASSERT_FALSE(requests.empty());
    bool push_scope = false;
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Authorization"), "Basic YWxpY2U6cHctbm90LXNob3du");
        EXPECT_NE(r.target.find("service=vorn-test"), std::string::npos);
        push_scope = push_scope || r.target.find("scope=repository%3Ateam%2Ftools%3Apull%2Cpush") != std::string::npos;
    }
    EXPECT_TRUE(push_scope);
    auto resolved = resolve_pack_tag(registry.host() + "/team/tools:1.2.0", {true, {}});
    ASSERT_TRUE(resolved && *resolved);
}

}  // namespace
}  // namespace vorn::oci
