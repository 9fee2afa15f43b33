/*
 * Fixes the metadata's JSON form and its validation rules, going through the public encode, read
 * and validate functions. Two builders supply the input: a tiny hand-made record set whose JSON
 * can be spelled out in full, and the shared sample with its file list filled in, which passes
 * validation. The JSON tests compare exact text and read it back. The refusal tests change a good
 * value in one place, or in two to show which rule wins, and compare the message. A change in key
 * order, wording or order of checks therefore shows up here.
 */
#include "vorn-core/pack/artifact_metadata.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/pack_fixture.h"
#include "vorn-core/util/sha256.h"

namespace vorn {
namespace {

// 64 characters is the length of a SHA-256 in hex, so a hex digit as `c` gives a hash of the right
// form.
std::string hex(char c) { return std::string(64, c); }

// The sample metadata with `files` filled as the writer fills them.
pack::PackArtifactMetadata complete_metadata() {
    pack::PackArtifactMetadata m = test::sample_pack_metadata();
    // Going through the map puts the paths in ascending byte order, which the validation demands
    // of `files`.
    pack::ContentMap map;
    for (auto& c : test::sample_pack_contents()) map.emplace(c.path, c.bytes);
    // Digest and size are taken from the same bytes, so the two cannot disagree.
    for (const auto& [path, bytes] : map) m.files.push_back({path, sha256_hex(bytes), bytes.size()});
    return m;
}

// One record of each kind, with a hook that has no canonical event. It is meant for encoding and
// reading and would fail validation: its emitted file "a.md" has no "targets/claude/a.md" in
// `files`.
pack::PackArtifactMetadata small_metadata() {
    pack::PackArtifactMetadata m;
    m.name = "p";
    m.version = "1";
    m.capabilities = {{"s", CapabilityType::skill, "1", "", "s"}};
    pack::PackArtifactTargetCapability tc{"s", ".claude/skills/s", hex('a'), {"a.md"}, {}};
    tc.managed_hooks = {{".claude/settings.json", "PreToolUse", std::nullopt, "run.sh", hex('c')}};
    m.targets = {{"claude", {tc}}};
    m.files = {{"sources/s/vorn.toml", hex('d'), 3}};
    return m;
}

TEST(PackMetadata, CompactFormIsCanonical) {
    auto m = small_metadata();
    m.description = std::string("q\" b\\ \b\t\n\f\r \x01\x1f \x7f / \xc3\xa9", 21);
    auto compact = pack::encode_metadata_compact(m);
    ASSERT_TRUE(compact) << compact.error().message;
    // The piece in ordinary quotes holds DEL and the two-byte letter as real bytes, which escapes
    // in a raw literal could not express. The hook shows no `canonicalEvent`, because it is not
    // set.
    EXPECT_EQ(*compact,
              R"({"artifactVersion":1,"packSchema":1,"name":"p","version":"1",)"
              R"("description":"q\" b\\ \b\t\n\f\r \u0001\u001f )"
              "\x7f / \xc3\xa9"
              R"(","capabilities":[{"id":"s","type":"skill","version":"1","description":"","sourcePath":"s"}],)"
              R"("targets":[{"id":"claude","capabilities":[{"id":"s","installedPath":".claude/skills/s","sha256":")" +
                  hex('a') +
                  R"(","emittedFiles":["a.md"],"managedHooks":[{"settingsPath":".claude/settings.json",)"
                  R"("event":"PreToolUse","command":"run.sh","baselineHash":")" +
                  hex('c') + R"("}]}]}],"files":[{"path":"sources/s/vorn.toml","sha256":")" + hex('d') +
                  R"(","size":3}]})");
    // An empty managedHooks list is left out; it reads back as empty.
    m.targets[0].capabilities[0].managed_hooks.clear();
    const std::string without = *pack::encode_metadata_compact(m);
    EXPECT_EQ(without.find("managedHooks"), std::string::npos);
    auto back = pack::read_metadata(without);
    ASSERT_TRUE(back) << back.error().message;
    // Compares whole records, so a field lost on the way out or back in would show.
    EXPECT_EQ(*back, m);
    // Text that is not UTF-8 cannot be encoded.
    m.name = "bad\xff";
    // The byte 0xff never occurs in valid UTF-8.
    auto bad = pack::encode_metadata_compact(m);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::corrupt);
}

// Sets the optional event so that its place between `event` and `command` is tested as well. The
// last comparison needs `ordered_json`, since plain nlohmann::json sorts its keys and would lose
// the order under test.
TEST(PackMetadata, PrettyFormKeepsOrderAndOmissions) {
    auto m = small_metadata();
    m.targets[0].capabilities[0].managed_hooks[0].canonical_event = "pre_tool_use";
    const std::string pretty = *pack::encode_metadata_pretty(m);
    EXPECT_TRUE(pretty.starts_with("{\n  \"artifactVersion\": 1,\n  \"packSchema\": 1,\n  \"name\": \"p\",\n"));
    // The ten spaces before `managedHooks` are five levels of two: root object, targets array,
    // target, capabilities array, capability.
    EXPECT_NE(pretty.find("          \"managedHooks\": [\n            {\n              \"settingsPath\": "
                          "\".claude/settings.json\",\n              \"event\": \"PreToolUse\",\n"
                          "              \"canonicalEvent\": \"pre_tool_use\",\n"),
              std::string::npos)
        << pretty;
    // The pretty form parsed and written compactly in the same order is the canonical form.
    EXPECT_EQ(nlohmann::ordered_json::parse(pretty).dump(), *pack::encode_metadata_compact(m));
}

TEST(PackMetadata, ReaderAcceptsAndRefuses) {
    const std::string canonical = *pack::encode_metadata_compact(small_metadata());
    // Changes the first match only. `from` must occur in the canonical text: a failed find gives
    // npos, and std::string::replace throws on that.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = canonical;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Keys in another order, unknown keys and records as arrays all read.
    auto reordered = pack::read_metadata(replaced(R"({"artifactVersion":1,"packSchema":1,)",
                                                  R"({"packSchema":1,"extra":[{"a":1}],"artifactVersion":1,)"));
    ASSERT_TRUE(reordered) << reordered.error().message;
    EXPECT_EQ(*reordered, small_metadata());
    // The file record becomes a bare array, whose values are matched by position.
    auto arrays =
        pack::read_metadata(replaced(R"({"path":"sources/s/vorn.toml","sha256":")" + hex('d') + R"(","size":3})",
                                     R"(["sources/s/vorn.toml",")" + hex('d') + R"(",3])"));
    ASSERT_TRUE(arrays) << arrays.error().message;
    EXPECT_EQ(*arrays, small_metadata());

    // Where the message is empty, just the failure and its kind are checked in the loop. Columns
    // point at the last character read: in {"artifactVersion":256 the brace, the quoted key and
    // the colon take 19 columns, so the 256 ends at 22. The duplicate `name` is reported at its
    // closing quote, column 53.
    const struct {
        std::string text;
        std::string message;
    } refused[] = {
        {replaced(R"("artifactVersion":1)", R"("artifactVersion":256)"),
         "invalid value: integer `256`, expected u8 at line 1 column 22"},
        {replaced(R"("artifactVersion":1)", R"("artifactVersion":1.0)"),
         "invalid type: floating point `1.0`, expected u8 at line 1 column 22"},
        {replaced(R"("name":"p")", R"("name":"p","name":"q")"), "duplicate field `name` at line 1 column 53"},
        {replaced(R"("size":3)", R"("size":-1)"), ""},
        {replaced(R"("type":"skill")", R"("type":"mcp")"), ""},
        {replaced(R"(,"sourcePath":"s")", ""), ""},
        {replaced(R"({"path":"sources/s/vorn.toml","sha256":")" + hex('d') + R"(","size":3})",
                  R"(["sources/s/vorn.toml",")" + hex('d') + R"("])"),
         ""},
    };
    for (const auto& c : refused) {
        auto r = pack::read_metadata(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    // The 40 characters reach up to the backquote that opens the list of known types, so the list
    // itself may grow without breaking this test.
    EXPECT_EQ(pack::read_metadata(replaced(R"("type":"skill")", R"("type":"mcp")")).error().message.substr(0, 40),
              "unknown variant `mcp`, expected one of `");
    EXPECT_EQ(pack::read_metadata(replaced(R"(,"sourcePath":"s")", "")).error().message.substr(0, 26),
              "missing field `sourcePath`");
    // Index 6 is the last row, the array with two values. A row added before it shifts the index.
    EXPECT_TRUE(pack::read_metadata(refused[6].text)
                    .error()
                    .message.starts_with("invalid length 2, expected struct PackArtifactFile with 3 elements"));
}

TEST(PackMetadata, ValidationRulesInOrder) {
    using M = pack::PackArtifactMetadata;
    // `edit` is a plain function pointer, so a lambda used as an edit cannot capture anything.
    const struct {
        std::string name;
        void (*edit)(M&);
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"artifact version", [](M& m) { m.artifact_version = 2; }, ErrorKind::unsupported,
         "unsupported pack artifact version: 2"},
        {"schema", [](M& m) { m.pack_schema = 0; }, ErrorKind::unsupported, "unsupported pack schema version: 0"},
        {"blank name before blank version",
         [](M& m) {
             // Breaks two rules at once: the blank name has to win over the empty version.
             m.name = "   ";
             m.version = "";
         },
         ErrorKind::usage, "pack manifest field 'name' must be a non-empty string"},
        {"no capabilities", [](M& m) { m.capabilities.clear(); }, ErrorKind::corrupt,
         "pack artifact must contain at least one capability"},
        {"no targets", [](M& m) { m.targets.clear(); }, ErrorKind::corrupt,
         "pack artifact must contain at least one target"},
        {"repeated capability", [](M& m) { m.capabilities[1].id = "docs"; }, ErrorKind::corrupt,
         "pack artifact capabilities are not canonically ordered"},
        {"descending targets", [](M& m) { std::swap(m.targets[0], m.targets[2]); }, ErrorKind::corrupt,
         "pack artifact targets are not canonically ordered"},
        {"capability id with ..", [](M& m) { m.capabilities[1].id = "x/../y"; }, ErrorKind::corrupt,
         "pack artifact capability id is not a relative path of plain names: 'x/../y'"},
        {"capability id with a trailing space", [](M& m) { m.capabilities[1].id = "z\"q "; }, ErrorKind::corrupt,
         "pack artifact capability id is not a relative path of plain names: 'z\\\"q '"},
        {"policy after its other checks",
         [](M& m) {
             // Again two faults: the path error has to come before the refusal of the type.
             m.capabilities[1].type = CapabilityType::policy;
             m.capabilities[1].source_path = "../x";
         },
         ErrorKind::refused, "path traversal is not allowed: ../x"},
        {"policy", [](M& m) { m.capabilities[1].type = CapabilityType::policy; }, ErrorKind::unsupported,
         "policy capabilities are not supported in pack artifacts"},
        {"missing source manifest", [](M& m) { m.files.erase(m.files.begin()); }, ErrorKind::corrupt,
         "pack artifact is missing source manifest for 'docs'"},
        {"blank target id", [](M& m) { m.targets[0].id = " "; }, ErrorKind::usage,
         "pack manifest field 'target.id' must be a non-empty string"},
        {"target misses a capability", [](M& m) { m.targets[1].capabilities.pop_back(); }, ErrorKind::corrupt,
         "pack artifact target 'claude2' does not describe every capability"},
        {"target capabilities reversed",
         [](M& m) { std::swap(m.targets[1].capabilities[0], m.targets[1].capabilities[1]); }, ErrorKind::corrupt,
         "pack artifact target 'claude2' capabilities are not canonically ordered"},
        {"bad tree hash", [](M& m) { m.targets[0].capabilities[0].sha256 = "abc"; }, ErrorKind::corrupt,
         "invalid capability hash: abc"},
        {"emitted file not stored", [](M& m) { m.targets[2].capabilities[1].emitted_files.push_back("extra.md"); },
         ErrorKind::corrupt, "pack artifact is missing emitted file 'extra.md' for target 'codex'"},
        {"hook settings not stored",
         [](M& m) {
             // The lookup is for "targets/codex/hooks.json", which the sample does not store.
             m.targets[2].capabilities[1].managed_hooks = {{"hooks.json", "Stop", std::nullopt, "x", hex('e')}};
         },
         ErrorKind::corrupt, "pack artifact is missing hook settings 'hooks.json' for target 'codex'"},
        {"file outside sources and targets",
         [](M& m) {
             // Appended at the end this path is also out of order, but the prefix is judged in the
             // loop and the order after it.
             m.files.push_back({"other/x", hex('0'), 0});
         },
         ErrorKind::corrupt, "unsupported pack artifact file path: other/x"},
        {"file path traversal",
         [](M& m) {
             // The prefix is acceptable and the place in the order is right, so the path rules
             // alone can refuse it.
             m.files.push_back({"targets/x/../../y", hex('0'), 0});
         },
         ErrorKind::refused, "path traversal is not allowed: targets/x/../../y"},
        {"repeated file", [](M& m) { m.files.insert(m.files.begin() + 1, m.files[1]); }, ErrorKind::corrupt,
         "duplicate pack artifact path: sources/lint/SKILL.md"},
        {"files out of order", [](M& m) { std::swap(m.files[1], m.files[2]); }, ErrorKind::corrupt,
         "pack artifact file metadata is not canonically ordered"},
    };
    // The unedited sample must pass, or the cases below could fail for a reason other than their
    // edit.
    ASSERT_TRUE(pack::validate_artifact_metadata(complete_metadata()));
    for (const auto& c : cases) {
        // Each case starts from a new copy, so edits do not add up.
        M m = complete_metadata();
        c.edit(m);
        auto r = pack::validate_artifact_metadata(m);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
    // What passes: an empty description, an upper-case digest, unknown target
    // ids, two-segment capability ids and stored files nothing mentions.
    M m = complete_metadata();
    m.description = "";
    m.files[0].sha256 = hex('F');
    // Renaming the target moves the place where its emitted files are looked up, so they are added
    // again under the new name below. The ones under the old name stay as files nothing refers to.
    // The three additions keep the byte order, as '-' sorts before 'z'.
    m.targets[2].id = "zz-unknown";
    m.files.push_back({"targets/zz-unknown/.agents/skills/lint/SKILL.md", hex('0'), 0});
    m.files.push_back({"targets/zz-unknown/.codex/config.toml", hex('0'), 0});
    m.files.push_back({"targets/zzz/extra", hex('0'), 0});
    EXPECT_TRUE(pack::validate_artifact_metadata(m));
}

}  // namespace
}  // namespace vorn
