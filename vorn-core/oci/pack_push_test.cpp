// Push and pull against Debian's docker-registry on loopback.
#include "vorn-core/oci/pack_push.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/oci_registry.h"
#include "tests/support/pack_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/oci/pack_oci_manifest.h"
#include "vorn-core/oci/pack_pull.h"
#include "vorn-core/oci/tag_resolution.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::oci {
namespace {

using test::OciRegistry;

// A registry, a scratch folder with the sample artifact and an empty HOME.
struct Fixture {
    // Members are destroyed in reverse order: the registry goes before the folder, and the
    // environment comes last.
    test::ScopedEnv env;
    test::TempDir dir;
    OciRegistry registry;
    // Selects plain HTTP with no added certificates; the TLS test passes the opposite.
    OciTransferOptions plain{true, {}};
    fs::path artifact;
    // The artifact's bytes stay in memory, so tests can compare them with what the registry stores
    // and with what a pull writes.
    std::string image = test::sample_pack_image();

    explicit Fixture(test::RegistryConfig config = {}) : registry(std::move(config)) {
        // Points the home folder into the scratch folder and clears the other variables that can
        // lead to a login file. Credentials of the person running the tests therefore stay out,
        // and the login test can place its own file under this home.
        env.set("HOME", (dir / "home").string());
        env.unset("DOCKER_CONFIG");
        env.unset("REGISTRY_AUTH_FILE");
        env.unset("XDG_RUNTIME_DIR");
        artifact = dir.write("tools.vornpack", image);
    }
    // Turns "team/tools:1.2.0" into a full reference. The host needs a dot or a colon, or has to
    // be "localhost"; otherwise the parser would take it for the first part of the repository.
    std::string ref(std::string_view tail) const { return registry.host() + "/" + std::string(tail); }
};

TEST(PackPush, PushesUnchangedRefusesAndForces) {
    Fixture f;
    REQUIRE_REGISTRY(f.registry);
    auto first = push_pack(f.artifact, f.ref("team/tools:1.2.0"), false, f.plain);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->status, OciPushStatus::pushed);
    EXPECT_EQ(first->name, "team/tools");
    EXPECT_EQ(first->version, "1.2.0");
    // The expected digest is computed from the bytes in memory, independently of the hash that the
    // push made while reading the file.
    EXPECT_EQ(first->artifact_digest, "sha256:" + sha256_hex(f.image));
    EXPECT_EQ(first->tag_reference, f.ref("team/tools:1.2.0"));
    EXPECT_EQ(first->reference, f.ref("team/tools@") + first->manifest_digest);

    // The registry keeps the manifest byte for byte.
    const auto stored = f.registry.get("/v2/team/tools/manifests/1.2.0", kManifestMediaType);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(sha256_digest(stored.body), first->manifest_digest);
    EXPECT_EQ(stored.digest_header, first->manifest_digest);
    auto parsed = read_manifest(stored.body);
    ASSERT_TRUE(parsed);
    // Decoding and encoding again must give the same bytes. A change in field order or spacing
    // would change the digest of a manifest with the same meaning.
    EXPECT_EQ(encode_manifest(*parsed), stored.body);
    EXPECT_EQ(f.registry.get("/v2/team/tools/blobs/" + first->artifact_digest).body, f.image);

    // `force` makes no difference for identical content: the digests are equal, so both rounds end
    // before the question of moving the tag comes up.
    for (bool force : {false, true}) {
        auto again = push_pack(f.artifact, f.ref("team/tools:1.2.0"), force, f.plain);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->status, OciPushStatus::unchanged);
        EXPECT_EQ(again->manifest_digest, first->manifest_digest);
    }

    // Other content under the same tag: refused, the tag stays.
    pack::PackArtifactMetadata other = test::sample_pack_metadata();
    // Only the description differs. That is enough for another artifact digest, and so for another
    // manifest digest.
    other.description = "Changed";
    const fs::path changed = f.dir / "changed.vornpack";
    ASSERT_TRUE(pack::write_artifact(changed, other, test::sample_pack_contents()));
    auto refused = push_pack(changed, f.ref("team/tools:1.2.0"), false, f.plain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::refused);
    // The text is compared up to the start of the new digest, which the failed push does not
    // return.
    EXPECT_TRUE(refused.error().message.starts_with("refusing to move existing OCI tag '" + f.ref("team/tools:1.2.0") +
                                                    "' from " + first->manifest_digest + " to sha256:"));
    EXPECT_EQ(refused.error().hint, "pass --force to replace it, or publish a new tag");
    // Asks the registry itself, as the error alone would not show that the tag stayed where it
    // was.
    EXPECT_EQ(f.registry.get("/v2/team/tools/manifests/1.2.0", kManifestMediaType).digest_header,
              first->manifest_digest);

    auto forced = push_pack(changed, f.ref("team/tools:1.2.0"), true, f.plain);
    ASSERT_TRUE(forced) << forced.error().message;
    EXPECT_EQ(forced->status, OciPushStatus::pushed);
    // Without this check, a `force` that changed nothing could pass for a success.
    EXPECT_NE(forced->manifest_digest, first->manifest_digest);
    EXPECT_EQ(f.registry.get("/v2/team/tools/manifests/1.2.0", kManifestMediaType).digest_header,
              forced->manifest_digest);

    // A second tag of the same artifact: same digests.
    auto second = push_pack(f.artifact, f.ref("team/tools:stable"), false, f.plain);
    ASSERT_TRUE(second) << second.error().message;
    // The tag is not part of the manifest, so another tag leads to the same bytes and the same
    // digest.
    EXPECT_EQ(second->manifest_digest, first->manifest_digest);

    auto tags = list_pack_versions(f.ref("team/tools"), f.plain);
    ASSERT_TRUE(tags) << tags.error().message;
    // "1.2.0" is listed once although it was moved. The comparison covers the order of the tags
    // too.
    EXPECT_EQ(*tags, (std::vector<std::string>{"1.2.0", "stable"}));
}

TEST(PackPush, LocalRefusalsComeFirst) {
    // No registry listens at this address: any request would fail otherwise.
    test::TempDir dir;
    const OciTransferOptions plain{true, {}};
    const fs::path missing = dir / "missing.vornpack";
    // Both the tag and the file are missing. The usage error shows that the reference is judged
    // before the file is touched.
    auto no_tag = push_pack(missing, "127.0.0.1:1/team/tools", false, plain);
    ASSERT_FALSE(no_tag);
    EXPECT_EQ(no_tag.error().kind, ErrorKind::usage);
    // With a valid reference the missing file is the next thing to fail, still ahead of any
    // request.
    auto unreadable = push_pack(missing, "127.0.0.1:1/team/tools:1", false, plain);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ErrorKind::io);
    EXPECT_TRUE(unreadable.error().message.starts_with("could not read pack artifact " + missing.string() + ": "));
    std::string image = test::sample_pack_image();
    // One flipped bit in the last byte leaves the length as it was, so the damage has to be found
    // from the content.
    image[image.size() - 1] ^= 1;
    auto damaged = push_pack(dir.write("bad.vornpack", image), "127.0.0.1:1/team/tools:1", false, plain);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, ErrorKind::corrupt);
}

TEST(PackPull, PullsByTagAndDigestIntoANewOwnerOnlyFile) {
    Fixture f;
    REQUIRE_REGISTRY(f.registry);
    auto pushed = push_pack(f.artifact, f.ref("team/tools:1.2.0"), false, f.plain);
    ASSERT_TRUE(pushed) << pushed.error().message;

    // Neither "new" nor "deeper" exists, so the pull has to create both levels.
    const fs::path out = f.dir / "new" / "deeper" / "pulled.vornpack";
    auto pulled = pull_pack(f.ref("team/tools:1.2.0"), out, f.plain);
    ASSERT_TRUE(pulled) << pulled.error().message;
    EXPECT_EQ(test::read_file(out), f.image);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mode comes from the temporary file and survives the move; a copy into a newly created
    // file might not keep it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(pulled->artifact_digest, pushed->artifact_digest);
    EXPECT_EQ(pulled->manifest_digest, pushed->manifest_digest);
    EXPECT_EQ(pulled->tag_reference, f.ref("team/tools:1.2.0"));
    EXPECT_EQ(pulled->reference, pushed->reference);
    EXPECT_EQ(pulled->output, out.string());
    // A single entry in the folder means that the temporary file is gone and only the output
    // remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);

    // Uses the reference that the push returned, which has a digest and no tag, so the result must
    // have no tag reference.
    auto by_digest = pull_pack(pushed->reference, f.dir / "second.vornpack", f.plain);
    ASSERT_TRUE(by_digest) << by_digest.error().message;
    EXPECT_FALSE(by_digest->tag_reference);
    auto both = pull_pack(f.ref("team/tools:1.2.0@") + pushed->manifest_digest, f.dir / "third.vornpack", f.plain);
    ASSERT_TRUE(both) << both.error().message;
    // The digest stays in the tag reference when the text gave both.
    EXPECT_EQ(both->tag_reference, f.ref("team/tools:1.2.0@") + pushed->manifest_digest);

    // An existing output is refused before the reference is even parsed.
    auto exists = pull_pack("not a reference", out, f.plain);
    // The error kind tells the two faults apart: a bad reference would give a usage error.
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().kind, ErrorKind::refused);
    EXPECT_EQ(exists.error().message, "refusing to overwrite existing pack artifact: " + out.string());

    auto unknown = pull_pack(f.ref("team/tools:9.9.9"), f.dir / "none" / "x.vornpack", f.plain);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message.starts_with("could not resolve OCI pack reference: "))
        << unknown.error().message;
    // Resolving the tag comes before the folders are made, so the failed pull must not leave
    // "none" behind.
    EXPECT_FALSE(fs::exists(f.dir / "none"));
}

TEST(PackPull, RefusesForeignAndMislabelledManifestsAndLeavesNothing) {
    Fixture f;
    REQUIRE_REGISTRY(f.registry);
    const std::string config = "{}";
    // The registry accepts a manifest only if it already holds the blobs that it names, so both
    // are uploaded first.
    ASSERT_EQ(f.registry.upload_blob("team/x", config).status, 201);
    ASSERT_EQ(f.registry.upload_blob("team/x", f.image).status, 201);
    const std::string layer_digest = "sha256:" + sha256_hex(f.image);
    pack::PackArtifactMetadata metadata = test::sample_pack_metadata();

    struct Case {
        const char* tag;
        std::string manifest;
        std::string message;
    };
    // The layer is the real artifact and only the version annotation is false. The pull therefore
    // passes the size and digest checks and fails at the comparison with the metadata.
    OciImageManifest relabelled = *pack_manifest(metadata, layer_digest, f.image.size());
    (*relabelled.annotations)[std::string(kVersionAnnotation)] = "9.0.0";
    // Claims one byte more than the blob has. The transfer never exceeds that limit, so the
    // shortfall has to be found by the size check on the finished file.
    OciImageManifest wrong_size = *pack_manifest(metadata, layer_digest, f.image.size() + 1);
    OciImageManifest image_manifest = *pack_manifest(metadata, layer_digest, f.image.size());
    // Without the artifact type, and with a tar layer type, the manifest looks like that of an
    // ordinary container image.
    image_manifest.artifact_type.reset();
    image_manifest.layers[0].media_type = "application/vnd.oci.image.layer.v1.tar";
    const Case cases[] = {
        {"relabelled", encode_manifest(relabelled),
         "OCI manifest annotation 'org.opencontainers.image.version' does not match the Vorn pack metadata"},
        {"wrongsize", encode_manifest(wrong_size),
         "pulled OCI pack layer size mismatch: expected " + std::to_string(f.image.size() + 1) + ", received " +
             std::to_string(f.image.size())},
        {"image", encode_manifest(image_manifest),
         "OCI object is not a Vorn pack: expected artifact type application/vnd.vorn.pack.v1"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(f.registry.put_manifest("team/x", c.tag, c.manifest, kManifestMediaType).status, 201) << c.tag;
        const fs::path folder = f.dir / c.tag;
        // The folder is made beforehand, so the check for emptiness below can see a temporary file
        // that was left over.
        fs::create_directories(folder);
        auto pulled = pull_pack(f.ref("team/x:") + c.tag, folder / "out.vornpack", f.plain);
        ASSERT_FALSE(pulled) << c.tag;
        // The whole message is compared, which shows that each case failed at its own check and
        // not at another one.
        EXPECT_EQ(pulled.error().message, c.message);
        EXPECT_TRUE(fs::is_empty(folder)) << c.tag;
    }
}

TEST(TagResolution, ResolvesMissingAndForeignTags) {
    Fixture f;
    REQUIRE_REGISTRY(f.registry);
    auto pushed = push_pack(f.artifact, f.ref("team/tools:1.2.0"), false, f.plain);
    ASSERT_TRUE(pushed) << pushed.error().message;
    auto resolved = resolve_pack_tag(f.ref("team/tools:1.2.0"), f.plain);
    ASSERT_TRUE(resolved) << resolved.error().message;
    // The result has two levels: the outer one tells success from failure, the inner one whether
    // the tag exists.
    ASSERT_TRUE(*resolved);
    EXPECT_EQ(**resolved, (OciResolvedTag{pushed->manifest_digest, pushed->artifact_digest, "team/tools", "1.2.0"}));

    auto missing = resolve_pack_tag(f.ref("team/tools:2.0.0"), f.plain);
    // A tag that does not exist is an answer and not an error, so the outer level succeeds and the
    // inner one is empty.
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(*missing);

    auto no_repo = list_pack_versions(f.ref("team/none"), f.plain);
    // A repository that does not exist is an error when listing, unlike a missing tag when
    // resolving.
    ASSERT_FALSE(no_repo);
    EXPECT_TRUE(no_repo.error().message.starts_with("could not list OCI pack tags: ")) << no_repo.error().message;
    // A reference without a tag is refused here; it does not fall back to "latest".
    EXPECT_FALSE(resolve_pack_tag(f.ref("team/tools"), f.plain));
}

TEST(PackPush, BasicAuthenticationWithAndWithoutLogin) {
    Fixture f(test::RegistryConfig{.htpasswd = std::pair<std::string, std::string>{"alice", "s3cret-pw"}});
    REQUIRE_REGISTRY(f.registry);
    auto anonymous = push_pack(f.artifact, f.ref("team/tools:1.2.0"), false, f.plain);
    ASSERT_FALSE(anonymous);
    // The prefix shows where the push stopped: at the look at the existing tag, before anything
    // was uploaded.
    EXPECT_TRUE(anonymous.error().message.starts_with("could not check existing OCI tag: "))
        << anonymous.error().message;
    EXPECT_NE(anonymous.error().message.find("401"), std::string::npos);

    const std::string auth = "YWxpY2U6czNjcmV0LXB3";  // alice:s3cret-pw
    // Written after the anonymous attempt. That the next push succeeds shows that the login is
    // looked up anew for each call.
    test::write_file(f.dir / "home" / ".docker" / "config.json",
                     R"({"auths":{")" + f.registry.host() + R"(":{"auth":")" + auth + R"("}}})");
    auto pushed = push_pack(f.artifact, f.ref("team/tools:1.2.0"), false, f.plain);
    ASSERT_TRUE(pushed) << pushed.error().message;
    // The pull needs the login as well, since this registry also turns away anonymous reads.
    auto pulled = pull_pack(f.ref("team/tools:1.2.0"), f.dir / "p.vornpack", f.plain);
    ASSERT_TRUE(pulled) << pulled.error().message;
}

TEST(PackPush, TlsNeedsTheAddedAuthority) {
    Fixture f(test::RegistryConfig{.tls = true});
    REQUIRE_REGISTRY(f.registry);
    // Default options add no certificate, so the registry's own one cannot be verified and the
    // first request fails.
    auto untrusted = push_pack(f.artifact, f.ref("team/tools:1.2.0"), false, OciTransferOptions{});
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().message.starts_with("could not check existing OCI tag: "));
    const OciTransferOptions trusted{false, {f.registry.certificate()}};
    auto pushed = push_pack(f.artifact, f.ref("team/tools:1.2.0"), false, trusted);
    ASSERT_TRUE(pushed) << pushed.error().message;
    // Speaks plain HTTP to a TLS port. The next pull uses the same output path, so it also shows
    // that this failure left no file there.
    auto plain = pull_pack(f.ref("team/tools:1.2.0"), f.dir / "p.vornpack", f.plain);
    ASSERT_FALSE(plain);
    auto pulled = pull_pack(f.ref("team/tools:1.2.0"), f.dir / "p.vornpack", trusted);
    ASSERT_TRUE(pulled) << pulled.error().message;
}

}  // namespace
}  // namespace vorn::oci
