/*
 * Tests the pack manifest without a registry: its exact bytes, the size limit, the order of the
 * validation rules, the annotation comparison, the reader's strictness and the errors that count
 * as missing. Most cases start from one valid manifest made by a helper and change a single thing,
 * so the message received identifies the rule that fired. The fetch function itself is not called
 * here.
 */
#include "vorn-core/oci/pack_oci_manifest.h"

#include <gtest/gtest.h>

namespace vorn::oci {
namespace {

// Has the right form, 64 hexadecimal digits after the prefix, but is not the hash of any data used
// here.
const std::string kLayerDigest = "sha256:" + std::string(64, 'b');

pack::PackArtifactMetadata metadata(std::string description = "Team tools") {
    pack::PackArtifactMetadata m;
    m.name = "team/tools";
    m.version = "1.2.0";
    m.description = std::move(description);
    return m;
}

// Dereferences the result unchecked, which holds because 1234 is far below the size limit. Each
// call builds a new manifest, so a test may alter its copy freely.
OciImageManifest good() { return *pack_manifest(metadata(), kLayerDigest, 1234); }

TEST(PackOciManifest, ExactBytes) {
    const std::string expected =
        R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
        R"("config":{"mediaType":"application/vnd.oci.empty.v1+json",)"
        R"("digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","size":2},)"
        R"("layers":[{"mediaType":"application/vnd.vorn.pack.layer.v1","digest":")" +
        kLayerDigest +
        R"(","size":1234}],"artifactType":"application/vnd.vorn.pack.v1",)"
        R"("annotations":{"org.opencontainers.image.description":"say \"hi\"\n\u0001 caf)"
        "\xc3\xa9"
        R"( a/b","org.opencontainers.image.title":"team/tools","org.opencontainers.image.version":"1.2.0"}})";
    // The space after `\x01` ends the escape; without it the letters of "caf" would be taken as
    // further hexadecimal digits.
    const auto m = pack_manifest(metadata("say \"hi\"\n\x01 caf\xc3\xa9 a/b"), kLayerDigest, 1234);
    ASSERT_TRUE(m);
    const std::string bytes = encode_manifest(*m);
    EXPECT_EQ(bytes, expected);
    // A second manifest built from the same input must encode to the same bytes, or the digest
    // would differ between runs.
    EXPECT_EQ(encode_manifest(*pack_manifest(metadata("say \"hi\"\n\x01 caf\xc3\xa9 a/b"), kLayerDigest, 1234)), bytes);
    // What is read back is what was built, and encodes to the same bytes.
    auto back = read_manifest(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *m);
    EXPECT_TRUE(validate_pack_manifest(*m));
}

TEST(PackOciManifest, TooLargeForADescriptor) {
    // 2^63 is the first length refused, and 2^63 - 1 below is the last one accepted.
    auto m = pack_manifest(metadata(), kLayerDigest, std::uint64_t{1} << 63);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "pack artifact is too large for an OCI descriptor");
    EXPECT_EQ(m.error().kind, ErrorKind::usage);
    EXPECT_TRUE(pack_manifest(metadata(), kLayerDigest, (std::uint64_t{1} << 63) - 1));
}

TEST(PackOciManifest, ValidationRulesInOrder) {
    struct Case {
        const char* what;
        void (*change)(OciImageManifest&);
        std::string message;
        ErrorKind kind;
    };
    // Listed in the order the rules are tried. Captureless lambdas convert to the plain function
    // pointer in `Case`. For the subject case any descriptor would do, since its mere presence is
    // refused.
    const Case cases[] = {
        {"no media type", [](OciImageManifest& m) { m.media_type.reset(); },
         "OCI object is not an OCI image manifest schema version 2", ErrorKind::corrupt},
        {"schema 1", [](OciImageManifest& m) { m.schema_version = 1; },
         "OCI object is not an OCI image manifest schema version 2", ErrorKind::corrupt},
        {"container image", [](OciImageManifest& m) { m.artifact_type.reset(); },
         "OCI object is not a Vorn pack: expected artifact type application/vnd.vorn.pack.v1", ErrorKind::corrupt},
        {"subject", [](OciImageManifest& m) { m.subject = m.config; },
         "OCI Vorn pack manifest must not declare a subject", ErrorKind::corrupt},
        {"config size 3", [](OciImageManifest& m) { m.config.size = 3; },
         "OCI Vorn pack manifest has an invalid empty configuration descriptor", ErrorKind::corrupt},
        {"two layers", [](OciImageManifest& m) { m.layers.push_back(m.layers.front()); },
         "OCI Vorn pack manifest must contain exactly one layer, found 2", ErrorKind::corrupt},
        {"no layer", [](OciImageManifest& m) { m.layers.clear(); },
         "OCI Vorn pack manifest must contain exactly one layer, found 0", ErrorKind::corrupt},
        {"foreign layer before its size",
         [](OciImageManifest& m) {
             // Breaks two rules at once: the expected `unsupported` error proves that the media
             // type is tested before the size.
             m.layers[0].media_type = "application/x-tar";
             m.layers[0].size = -1;
         },
         "unsupported OCI Vorn pack layer media type: application/x-tar", ErrorKind::unsupported},
        {"size -1", [](OciImageManifest& m) { m.layers[0].size = -1; },
         "OCI Vorn pack layer has an invalid size or SHA-256 digest", ErrorKind::corrupt},
        {"63 digits", [](OciImageManifest& m) { m.layers[0].digest.pop_back(); },
         "OCI Vorn pack layer has an invalid size or SHA-256 digest", ErrorKind::corrupt},
    };
    for (const Case& c : cases) {
        OciImageManifest m = good();
        c.change(m);
        auto s = validate_pack_manifest(m);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().message, c.message) << c.what;
        EXPECT_EQ(s.error().kind, c.kind) << c.what;
    }
    // Upper-case hexadecimal digits are accepted in a layer digest.
    OciImageManifest upper = good();
    upper.layers[0].digest = "sha256:" + std::string(64, 'B');
    EXPECT_TRUE(validate_pack_manifest(upper));
}

TEST(PackOciManifest, AnnotationsAgainstMetadata) {
    OciImageManifest m = good();
    EXPECT_TRUE(validate_pack_annotations(m, metadata()));
    // An annotation outside the three compared ones must not cause a refusal.
    m.annotations->emplace("other", "x");
    EXPECT_TRUE(validate_pack_annotations(m, metadata()));

    const std::pair<std::string, std::string> cases[] = {
        {std::string(kTitleAnnotation), "erase"},
        {std::string(kVersionAnnotation), "1.2.1"},
        {std::string(kDescriptionAnnotation), "other"},
    };
    for (const auto& [key, value] : cases) {
        OciImageManifest changed = good();
        // "erase" is a marker that removes the title key. The other rows overwrite a value, and
        // both kinds of change must give the same message.
        if (value == "erase") {
            changed.annotations->erase(key);
        } else {
            (*changed.annotations)[key] = value;
        }
        auto s = validate_pack_annotations(changed, metadata());
        ASSERT_FALSE(s) << key;
        EXPECT_EQ(s.error().message, "OCI manifest annotation '" + key + "' does not match the Vorn pack metadata");
    }
    // Drops the whole map, which has its own message, unlike a map that merely lacks a key.
    m.annotations.reset();
    auto none = validate_pack_annotations(m, metadata());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "OCI Vorn pack manifest is missing annotations");
}

TEST(PackOciManifest, ReadingRefusesMissingAndRepeatedKeys) {
    const std::string config = R"("config":{"mediaType":"a","digest":"b","size":2})";
    // Fails for want of `layers`; an empty list, as in the texts below, would satisfy the reader,
    // though not the pack rules.
    EXPECT_FALSE(read_manifest(R"({"schemaVersion":2,)" + config + "}"));
    auto twice = read_manifest(R"({"schemaVersion":2,"schemaVersion":2,)" + config + R"(,"layers":[]})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message.find("duplicate field `schemaVersion`"), std::string::npos);
    // 256 is one more than the 8-bit version field can hold.
    EXPECT_FALSE(read_manifest(R"({"schemaVersion":256,)" + config + R"(,"layers":[]})"));
    // Combines what the reader tolerates: keys in another order, an unknown key, and a null that
    // reads as absent.
    auto tolerant = read_manifest(R"({"layers":[],"extra":1,"mediaType":null,"schemaVersion":2,)" + config + "}");
    ASSERT_TRUE(tolerant) << tolerant.error().message;
    EXPECT_FALSE(tolerant->media_type);
}

TEST(PackOciManifest, WhichErrorsMeanMissing) {
    EXPECT_TRUE(manifest_is_missing(ClientError{"x", 404, {}}));
    EXPECT_TRUE(manifest_is_missing(ClientError{"x", 400, {"MANIFEST_UNKNOWN"}}));
    // One matching code is enough, even beside "DENIED" and with a status that says nothing.
    EXPECT_TRUE(manifest_is_missing(ClientError{"x", 0, {"DENIED", "NAME_UNKNOWN"}}));
    EXPECT_TRUE(manifest_is_missing(ClientError{"x", 0, {"NOT_FOUND"}}));
    // Refused access is not absence: with 401 or 403 and no matching code the manifest may still
    // exist. The last case has neither a telling status nor a code.
    EXPECT_FALSE(manifest_is_missing(ClientError{"x", 401, {"UNAUTHORIZED"}}));
    EXPECT_FALSE(manifest_is_missing(ClientError{"x", 403, {"DENIED"}}));
    EXPECT_FALSE(manifest_is_missing(ClientError{"x", 0, {}}));
}

}  // namespace
}  // namespace vorn::oci
