#include "vorn-core/lock/source.h"

#include <gtest/gtest.h>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn {
namespace {

Result<CapabilitySource> from_json(std::string_view text) {
    auto node = json::parse(text);
    if (!node) return fail(node.error());
    return CapabilitySource::deserialize(doc::Cursor(*node, doc::Format::json));
}

// Reads the `source` table of a TOML document.
Result<CapabilitySource> from_toml(std::string_view text) {
    auto root = toml::parse(text);
    if (!root) return fail(root.error());
    doc::Cursor top(*root, doc::Format::toml);
    for (const auto& m : root->members()) {
        if (m.key == "source") return CapabilitySource::deserialize(doc::Cursor(m.value, top, m.key));
    }
    return fail(VornError::corrupt("no source"));
}

std::string compact(const CapabilitySource& s) {
    json::Writer w(json::Writer::Style::compact);
    s.serialize(w);
    return w.take();
}

TEST(CapabilitySource, WritesKindFirstAndLeavesOutAbsentOptionals) {
    const std::pair<CapabilitySource, std::string_view> cases[] = {
        {LocalSource{}, R"({"kind":"local","path":""})"},
        {LocalSource{"src/nh", "hooks.json"}, R"({"kind":"local","path":"src/nh","hook_file":"hooks.json"})"},
        {GitSource{"https://x/r.git", "", "abc", std::nullopt, std::nullopt},
         R"({"kind":"git","url":"https://x/r.git","path":"","ref":"abc"})"},
        {GitSource{"u", "skills/a", "abc", "v1.2.0", "^1"},
         R"({"kind":"git","url":"u","path":"skills/a","ref":"abc","tag":"v1.2.0","requested":"^1"})"},
        {CatalogSource{"github", "1.0.0", std::nullopt}, R"({"kind":"catalog","id":"github","version":"1.0.0"})"},
        {CatalogSource{"io.x/y", "2", "https://reg"},
         R"({"kind":"catalog","id":"io.x/y","version":"2","registry":"https://reg"})"},
        {PackProvenance{"p", "1", "ab12", std::nullopt, ""},
         R"({"kind":"pack","name":"p","version":"1","digest":"ab12","path":""})"},
        {PackProvenance{"p", "1", "ab12", "ghcr.io/o/p", "skills/a"},
         R"({"kind":"pack","name":"p","version":"1","digest":"ab12","registry":"ghcr.io/o/p","path":"skills/a"})"},
    };
    for (const auto& [source, text] : cases) {
        EXPECT_EQ(compact(source), text);
        auto back = from_json(text);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, source) << text;
    }
}

TEST(CapabilitySource, PrettyFormNestsAtTheWritersDepth) {
    json::Writer w;
    w.begin_object().key("source");
    CapabilitySource(GitSource{"u", "", "r", "t", std::nullopt}).serialize(w);
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\n  \"source\": {\n    \"kind\": \"git\",\n    \"url\": \"u\",\n    \"path\": \"\",\n"
              "    \"ref\": \"r\",\n    \"tag\": \"t\"\n  }\n}");
}

TEST(CapabilitySource, ReadsTomlTablesLikeJsonObjects) {
    const std::pair<std::string_view, CapabilitySource> cases[] = {
        {"[source]\nkind = \"local\"\n", LocalSource{}},
        {"[source]\npath = \"a\"\nkind = \"local\"\n", LocalSource{"a"}},
        {"source = { kind = \"git\", url = \"u\", ref = \"r\", tag = \"v1\" }\n",
         GitSource{"u", "", "r", "v1", std::nullopt}},
        {"[source]\nkind = \"catalog\"\nid = \"i\"\nversion = \"1\"\nregistry = \"https://r\"\n",
         CatalogSource{"i", "1", "https://r"}},
        {"[source]\nkind = \"pack\"\nname = \"n\"\nversion = \"1\"\ndigest = \"d\"\nextra = { a = [1] }\n",
         PackProvenance{"n", "1", "d", std::nullopt, ""}},
    };
    for (const auto& [text, want] : cases) {
        auto got = from_toml(text);
        ASSERT_TRUE(got) << text << ": " << got.error().message;
        EXPECT_EQ(*got, want) << text;
    }
}

TEST(CapabilitySource, KindMayStandAnywhereAndUnknownKeysAreSkipped) {
    auto got =
        from_json(R"({"path":"p","url":"u","x":{"deep":[1,{"k":null}]},"ref":"r","kind":"git","requested":null})");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, CapabilitySource(GitSource{"u", "p", "r", std::nullopt, std::nullopt}));
    EXPECT_EQ(compact(*got), R"({"kind":"git","url":"u","path":"p","ref":"r"})");
}

TEST(CapabilitySource, ArrayFormFillsFieldsByPosition) {
    auto git = from_json(R"(["git","https://x","","0123"])");
    ASSERT_TRUE(git) << git.error().message;
    EXPECT_EQ(*git, CapabilitySource(GitSource{"https://x", "", "0123", std::nullopt, std::nullopt}));
    auto local = from_json(R"(["local"])");
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, CapabilitySource(LocalSource{}));
    auto pack = from_toml("source = [\"pack\", \"n\", \"1\", \"d\"]\n");
    ASSERT_TRUE(pack) << pack.error().message;
    EXPECT_EQ(*pack, CapabilitySource(PackProvenance{"n", "1", "d", std::nullopt, ""}));
}

TEST(CapabilitySource, RefusesBadInputWithTheReaderText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({})", "missing field `kind` at line 1 column 2"},
        {R"([])", "missing field `kind`"},
        {R"({"kind":"Git"})", "unknown variant `Git`, expected one of `local`, `git`, `catalog`, `pack`"},
        {R"({"kind":"svn","url":"u"})", "unknown variant `svn`, expected one of `local`, `git`, `catalog`, `pack`"},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {R"({"kind":"local","kind":"git"})", "duplicate field `kind`"},
        {R"({"kind":"git","url":"u","url":"v","ref":"r"})", "duplicate field `url`"},
        {R"({"kind":"git","path":"p"})", "missing field `url`"},
        {R"({"kind":"git","url":"u"})", "missing field `ref`"},
        {R"({"kind":"catalog","id":"i"})", "missing field `version`"},
        {R"({"kind":"pack","name":"n","version":"1"})", "missing field `digest`"},
        {R"({"kind":"local","path":null})", "invalid type: null, expected a string"},
        {R"({"kind":"git","url":1,"ref":"r"})", "invalid type: integer `1`, expected a string"},
        {R"({"kind":"catalog","id":"i","version":"1","registry":["x"]})", "invalid type: sequence, expected a string"},
        {R"("local")", "invalid type: string \"local\", expected internally tagged enum CapabilitySource"},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum CapabilitySource"},
        {R"(["local","a","b","c"])", "invalid length 3, expected struct LocalSource with 2 elements"},
        {R"(["git","u","p"])", "invalid length 2, expected struct GitSource with 5 elements"},
    };
    for (const auto& [text, want] : cases) {
        auto got = from_json(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().kind, ErrorKind::corrupt);
        EXPECT_TRUE(got.error().message.starts_with(want)) << text << " -> " << got.error().message;
    }
}

TEST(CapabilitySource, TomlErrorsNameTheKeyPath) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[source]\nkind = 1\n", "invalid type: integer `1`, expected variant identifier for key `source.kind`"},
        {"[source]\nurl = \"u\"\n", "missing field `kind` for key `source`"},
        {"source = 1979-05-27\n", "missing field `kind` for key `source`"},
        {"source = \"git\"\n", "invalid type: string \"git\", expected internally tagged enum CapabilitySource"},
        {"[source]\nkind = \"git\"\nurl = \"u\"\n", "missing field `ref` for key `source`"},
    };
    for (const auto& [text, want] : cases) {
        auto got = from_toml(text);
        ASSERT_FALSE(got) << text;
        EXPECT_TRUE(got.error().message.starts_with(want)) << text << " -> " << got.error().message;
    }
}

TEST(SourceOrigin, SameOriginIgnoresWhatReleaseIsHeld) {
    const CapabilitySource folder = LocalSource{"drafts/review"};
    const CapabilitySource repo =
        GitSource{"file:///r.git", "skills/review", std::string(40, 'a'), "review/v1.0.0", "^1"};
    const CapabilitySource catalog = CatalogSource{"memory", "1.0.0", std::nullopt};
    const CapabilitySource pack = PackProvenance{"team/tools", "1.2.0", std::string(64, 'b'), std::nullopt, "review"};
    const struct {
        const char* label;
        CapabilitySource a;
        CapabilitySource b;
        bool same;
    } cases[] = {
        {"folder typed another way", folder, LocalSource{"drafts/./review"}, true},
        {"another folder", folder, LocalSource{"mine/review"}, false},
        {"repository at another commit", repo, GitSource{"file:///r.git", "skills/review", std::string(40, 'c')}, true},
        {"another repository", repo, GitSource{"file:///fork.git", "skills/review", std::string(40, 'a')}, false},
        {"another path", repo, GitSource{"file:///r.git", "skills/lint", std::string(40, 'a')}, false},
        {"catalog at another version", catalog, CatalogSource{"memory", "2.0.0", std::nullopt}, true},
        {"the same name from a registry", catalog, CatalogSource{"memory", "1.0.0", "https://r.example"}, false},
        {"another pack release", pack, PackProvenance{"team/tools", "1.3.0", std::string(64, 'c'), std::nullopt, ""},
         true},
        {"pack and folder", pack, folder, false},
        {"git and catalog", repo, catalog, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(same_origin(c.a, c.b), c.same);
        EXPECT_EQ(same_origin(c.b, c.a), c.same);
    }
}

TEST(SourceOrigin, DescribedAsMessagesNameIt) {
    EXPECT_EQ(describe_origin(LocalSource{"drafts/review"}), "drafts/review");
    EXPECT_EQ(describe_origin(LocalSource{""}), ".");
    EXPECT_EQ(describe_origin(GitSource{"https://u:secret@h.example/r.git", "skills/review", "x"}),
              "https://***@h.example/r.git//skills/review");
    EXPECT_EQ(describe_origin(GitSource{"file:///r.git", "", "x"}), "file:///r.git");
    EXPECT_EQ(describe_origin(CatalogSource{"memory", "1.0.0", std::nullopt}), "catalog memory");
    EXPECT_EQ(describe_origin(CatalogSource{"io.example/w", "1.0.0", "https://r.example"}),
              "https://r.example (io.example/w)");
    EXPECT_EQ(describe_origin(PackProvenance{"team/tools", "1.2.0", "d", std::nullopt, "review"}),
              "pack team/tools 1.2.0");
}

TEST(VersionSchemeFor, FollowsTheSourceKindTagAndRef) {
    const std::string sha = "0123456789abcdef0123456789abcdef01234567";
    struct Case {
        CapabilitySource source;
        std::string version;
        VersionScheme want;
    };
    const Case cases[] = {
        {GitSource{"u", "", sha, "v1.2.0", std::nullopt}, "1.2.0", VersionScheme::semver},
        {GitSource{"u", "", sha, std::nullopt, std::nullopt}, sha, VersionScheme::sha},
        {GitSource{"u", "", sha, std::nullopt, std::nullopt}, sha.substr(0, 39) + "8", VersionScheme::declared},
        {GitSource{"u", "", sha, std::nullopt, std::nullopt}, "1.0.0", VersionScheme::declared},
        {LocalSource{sha}, sha, VersionScheme::declared},
        {CatalogSource{"i", sha, std::nullopt}, sha, VersionScheme::declared},
        {PackProvenance{"n", "1", sha, std::nullopt, ""}, sha, VersionScheme::declared},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_scheme_for(c.source, c.version), c.want) << c.version;
    }
    EXPECT_EQ(version_scheme_name(VersionScheme::semver), "semver");
    EXPECT_EQ(version_scheme_name(VersionScheme::sha), "sha");
}

}  // namespace
}  // namespace vorn
