// `vorn pack inspect`, `verify` and `extract` on artifacts written by the
// library, and on copies of them damaged byte by byte.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/pack_fixture.h"
#include "tests/support/run.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// Every path below `root`, folders marked with a trailing "/".
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // The walk lists a symbolic link to a folder but does not descend into it, which is the
    // iterator's default.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // fs::relative resolves links while is_directory follows them, so a link to the folder
        // empty is listed as "empty/", under the name of its target. Tests that care about the
        // link itself have to ask is_symlink.
        out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    }
    // Directory iteration has no defined order; without sorting, two lists of the same tree could
    // compare unequal.
    std::sort(out.begin(), out.end());
    return out;
}

// A sandbox whose project holds the sample artifact as tools.vornpack. image keeps the same bytes
// in memory, for making damaged copies, and digest is the SHA-256 of the complete file, header
// included, which is what the commands print. The members are initialized before the constructor
// body uses them.
struct PackProject {
    Sandbox sb;
    std::string image = sample_pack_image();
    std::string digest;
    PackProject() {
        write_file(sb.project() / "tools.vornpack", image);
        digest = sha256_hex(image);
    }
};

TEST(PackArtifactCommands, InspectVerifyAndExtract) {
    PackProject p;
    // Stops here if the fixture produced nothing, so that the commands below are not blamed for
    // it.
    ASSERT_FALSE(p.image.empty());
    auto r = p.sb.vorn({"pack", "inspect", "tools.vornpack"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "pack: team/tools\nversion: 1.2.0\ndigest: sha256:" + p.digest +
                         "\ncapabilities: 2\n  - docs 1.0.0 (mcp-server)\n  - lint 0.3.0 (skill)\n"
                         "targets: 3\n  - claude\n  - claude2\n  - codex\n");
    EXPECT_EQ(r.err, "");

    r = p.sb.vorn({"pack", "inspect", "tools.vornpack", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\n  \"artifactVersion\": 1,\n  \"packSchema\": 1,\n  \"name\": \"team/tools\",\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n}\n"));
    // The pretty-printed output, parsed and dumped compactly, must give the metadata stored in the
    // artifact byte for byte. ordered_json keeps the keys in the order read; the plain json type
    // would sort them and break the comparison.
    EXPECT_EQ(nlohmann::ordered_json::parse(r.out).dump(), std::string(metadata_of(p.image)));

    r = p.sb.vorn({"pack", "verify", "tools.vornpack"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "verified team/tools 1.2.0 (sha256:" + p.digest + ")\n");

    r = p.sb.vorn({"pack", "extract", "tools.vornpack", "--harness", "claude", "--output", "out/claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "extracted team/tools 1.2.0 (claude, 3 files) -> out/claude\n");
    // Listing the parent folder out, and not only out/claude, would also show anything left beside
    // the extracted target. The three files of the message are the three entries without a
    // trailing slash.
    EXPECT_EQ(tree(p.sb.project() / "out"),
              (std::vector<std::string>{"claude/", "claude/.claude/", "claude/.claude/skills/",
                                        "claude/.claude/skills/lint/", "claude/.claude/skills/lint/SKILL.md",
                                        "claude/.claude/skills/lint/notes.txt", "claude/.mcp.json"}));
    for (const auto& c : sample_pack_contents()) {
        // The closing slash in the prefix matters: without it the files of targets/claude2/ would
        // match too.
        if (!c.path.starts_with("targets/claude/")) continue;
        // The prefix "targets/claude/" is 15 characters long, so targets/claude/.mcp.json is
        // looked up as out/claude/.mcp.json.
        EXPECT_EQ(read_file(p.sb.project() / "out/claude" / c.path.substr(15)), c.bytes) << c.path;
    }

    // One file still says "files"; an existing empty folder is filled.
    fs::create_directories(p.sb.project() / "empty");
    r = p.sb.vorn({"pack", "extract", "tools.vornpack", "-a", "claude2", "-o", "empty"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "extracted team/tools 1.2.0 (claude2, 1 files) -> empty\n");
    EXPECT_EQ(read_file(p.sb.project() / "empty/.claude/skills/lint/SKILL.md"), "second claude\n");
}

TEST(PackArtifactCommands, ExtractRefusals) {
    PackProject p;
    write_file(p.sb.project() / "busy/file", "mine");
    write_file(p.sb.project() / "notes.txt", "mine");
    // The target nowhere never exists, so following the link would report a missing output, which
    // is otherwise allowed. The refusal has to come from looking at the link itself.
    fs::create_directory_symlink("nowhere", p.sb.project() / "dangling");
    fs::create_directories(p.sb.project() / "empty");
    fs::create_directory_symlink("empty", p.sb.project() / "to-empty");
    // Taken once the obstacles are in place, so that only what the commands add or remove can make
    // a difference.
    const auto before = tree(p.sb.project());
    // Asking for a target the pack lacks gives exit code 2, an unusable output folder 1. Target
    // ids are matched as the pack stores them: claude-code is refused although the pack has
    // claude.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    } cases[] = {
        {{"--harness", "claude-code", "--output", "out"},
         2,
         "error: pack 'team/tools' has no target 'claude-code'; available targets: claude, claude2, codex\n"},
        {{"--harness", "claude", "--output", "busy"},
         1,
         "error: pack extraction output must be missing or empty: busy\n"},
        {{"--harness", "claude", "--output", "busy/file"},
         1,
         "error: pack extraction output must be missing or empty: busy/file\n"},
        // Nothing could take a link's place: refused, naming it, leaving no
        // staging folder; so is a file where a folder must go.
        {{"--harness", "claude", "--output", "dangling"},
         1,
         "error: pack extraction output is a symbolic link: dangling\n"},
        {{"--harness", "claude", "--output", "to-empty"},
         1,
         "error: pack extraction output is a symbolic link: to-empty\n"},
        {{"--harness", "claude", "--output", "notes.txt/out"}, 1, "error: cannot create notes.txt: Not a directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"pack", "extract", "tools.vornpack"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = p.sb.vorn(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // Compared once after all cases, so a folder left by any one of them fails the test.
    EXPECT_EQ(tree(p.sb.project()), before);
    EXPECT_TRUE(fs::is_symlink(p.sb.project() / "dangling"));
    // The tree lists this link under the name of the folder it points to, so its survival as a
    // link needs a check of its own.
    EXPECT_TRUE(fs::is_symlink(p.sb.project() / "to-empty"));
}

// `image` with the metadata text edited by `edit`.
template <class F>
std::string edit_metadata(const std::string& image, F edit) {
    // The edit works on a copy, which leaves the good image intact for the next case.
    std::string metadata(metadata_of(image));
    edit(metadata);
    return with_metadata(image, metadata);
}

// Changes the first occurrence only. The assertion guards the tables below: if the fixture's text
// changed and from were no longer found, a case would otherwise run on an undamaged artifact.
void replace_once(std::string& s, std::string_view from, std::string_view to) {
    const auto at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// Writes the metadata length as eight bytes, most significant first, at offsets 9 to 16. For
// 16777217, which is 0x01000001, offsets 13 and 16 become 1 and the other six 0. The image must
// hold at least 17 bytes.
std::string with_length(std::string image, std::uint64_t length) {
    for (int i = 0; i < 8; ++i) image[16 - i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return image;
}

TEST(PackArtifactCommands, DamagedArtifactsAreRefused) {
    PackProject p;
    const std::string& good = p.image;
    // The start of one entry in the metadata's file list, up to the comma after its path. Four
    // cases below use it to find the place they change.
    const std::string first_entry = R"({"path":"sources/lint/SKILL.md",)";
    // The header is 17 bytes: the version byte at offset 8 and the length at 9 to 16, so 16 bytes
    // are one too few. 16,777,217 is one more than 16 MiB and is refused as a length, while 0
    // passes that check and fails as empty JSON. The remaining cases keep a valid header and
    // damage the metadata or the stored files.
    const struct {
        std::string name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"short header", good.substr(0, 16), "invalid pack artifact header"},
        {"version byte 2", good.substr(0, 8) + '\x02' + good.substr(9), "invalid pack artifact header"},
        {"L = 16,777,217", with_length(good, 16777217), "invalid pack artifact metadata length"},
        {"L = 0", with_length(good, 0), "EOF while parsing a value at line 1 column 0"},
        {"an extra space", edit_metadata(good, [](std::string& m) { m.insert(1, " "); }),
         "pack artifact metadata is not canonically encoded"},
        {"trailing newline", edit_metadata(good, [](std::string& m) { m += "\n"; }),
         "pack artifact metadata is not canonically encoded"},
        {"unknown key", edit_metadata(good, [](std::string& m) { m.insert(m.size() - 1, R"(,"signed":true)"); }),
         "pack artifact metadata is not canonically encoded"},
        {"managedHooks: []",
         edit_metadata(good,
                       [](std::string& m) {
                           // An empty list means the same as no list, but the canonical text
                           // leaves the key out, so writing it is refused.
                           replace_once(m, R"([".claude/skills/lint/SKILL.md"]})",
                                        R"([".claude/skills/lint/SKILL.md"],"managedHooks":[]})");
                       }),
         "pack artifact metadata is not canonically encoded"},
        {"upper-case file digest",
         edit_metadata(good,
                       [&](std::string& m) {
                           // Skips the ten characters between the comma after the path and the 64
                           // digits of the digest. Upper-case digits name the same hash, yet the
                           // digest is compared as text and reported as a mismatch.
                           const auto at = m.find(first_entry) + first_entry.size() + 10;
                           std::transform(m.begin() + at, m.begin() + at + 64, m.begin() + at,
                                          [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                       }),
         "pack artifact hash mismatch for sources/lint/SKILL.md"},
        {"flipped body byte", good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 1),
         "pack artifact hash mismatch for targets/codex/.codex/config.toml"},
        {"one byte short", good.substr(0, good.size() - 1),
         "truncated pack artifact file: targets/codex/.codex/config.toml"},
        {"one byte extra", good + "x", "pack artifact contains trailing data"},
        {"repeated files entry",
         edit_metadata(good,
                       [&](std::string& m) {
                           const auto at = m.find(first_entry);
                           // Takes the entry from its opening brace through the first closing one;
                           // the + 1 includes that brace. This works because an entry contains no
                           // nested object.
                           const std::string entry = m.substr(at, m.find('}', at) + 1 - at);
                           m.insert(at, entry + ",");
                       }),
         "duplicate pack artifact path: sources/lint/SKILL.md"},
        {"path outside sources/ and targets/",
         edit_metadata(good, [&](std::string& m) { replace_once(m, first_entry, R"({"path":"other/SKILL.md",)"); }),
         "unsupported pack artifact file path: other/SKILL.md"},
        {"a .. path",
         edit_metadata(
             good,
             [&](std::string& m) { replace_once(m, first_entry, R"({"path":"targets/claude/../../../escaped",)"); }),
         "path traversal is not allowed: targets/claude/../../../escaped"},
        {"a policy member",
         edit_metadata(good, [](std::string& m) { replace_once(m, R"("type":"skill")", R"("type":"policy")"); }),
         "policy capabilities are not supported in pack artifacts"},
    };
    const auto before = tree(p.sb.project());
    for (const auto& c : cases) {
        write_file(p.sb.project() / "bad.vornpack", c.bytes);
        // All three commands must refuse with the same text, including extract, which must do so
        // before it creates out.
        for (std::vector<std::string> args : {std::vector<std::string>{"pack", "verify", "bad.vornpack"},
                                              {"pack", "inspect", "bad.vornpack"},
                                              {"pack", "extract", "bad.vornpack", "-a", "claude", "-o", "out"}}) {
            auto r = p.sb.vorn(args);
            EXPECT_EQ(r.exit_code, 1) << c.name << " " << args[1];
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_EQ(r.err, "error: " + c.message + "\n") << c.name << " " << args[1];
        }
        // The damaged copy goes first, since the snapshot was taken without it.
        fs::remove(p.sb.project() / "bad.vornpack");
        EXPECT_EQ(tree(p.sb.project()), before) << c.name;
    }

    write_file(p.sb.project() / "bad.vornpack", good + "x");
    auto r = p.sb.vorn({"pack", "inspect", "bad.vornpack", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // With --json the refusal is JSON too, but still on stderr, so stdout stays empty for a caller
    // that parses it.
    EXPECT_EQ(r.err, "{\"error\":{\"kind\":\"corrupt\",\"message\":\"pack artifact contains trailing data\"}}\n");
}

// A control character in the pack's name, version, a capability's id or
// version, a target id or a path (or in its description, beyond line feed
// and tab), and a direction control anywhere but the description, refuses
// the artifact before anything prints it.
TEST(PackArtifactCommands, ControlCharactersInMetadataAreRefused) {
    PackProject p;
    const struct {
        std::string name;
        std::string from;
        std::string to;
        std::string message;  // empty: the artifact is read
    } cases[] = {
        {"ESC in the name", R"("name":"team/tools")", R"("name":"team/\u001b[2Jtools")",
         R"(pack name must not contain control characters: 'team/\u{1b}[2Jtools')"},
        {"a line feed in the version", R"("version":"1.2.0")", R"("version":"1.2.0\n")",
         R"(pack version must not contain control characters: '1.2.0\n')"},
        {"DEL in the version", R"("version":"1.2.0")", "\"version\":\"1.2\x7f.0\"",
         R"(pack version must not contain control characters: '1.2\u{7f}.0')"},
        {"C1 CSI in a capability id", R"("id":"lint")", "\"id\":\"li\xc2\x9bnt\"",
         R"(pack capability id must not contain control characters: 'li\u{9b}nt')"},
        {"a tab in a capability version", R"("version":"0.3.0")", R"("version":"0.3.0\t")",
         R"(pack capability version must not contain control characters: '0.3.0\t')"},
        {"ESC in the description", R"("description":"Tools the team shares")",
         R"("description":"Tools \u001b[31mthe team shares")",
         R"(pack description must not contain control characters: 'Tools \u{1b}[31mthe team shares')"},
        {"line feed and tab in the description", R"("description":"Tools the team shares")",
         R"("description":"Tools\n\tthe team shares")", ""},
        // Direction controls reorder what a terminal shows: refused in names,
        // versions, ids and paths, left alone in the description.
        {"RLO in the name", R"("name":"team/tools")", "\"name\":\"team/\xe2\x80\xaetools\"",
         R"(pack name must not contain control characters: 'team/\u{202e}tools')"},
        {"LRE in the version", R"("version":"1.2.0")", "\"version\":\"1.2.0\xe2\x80\xaa\"",
         R"(pack version must not contain control characters: '1.2.0\u{202a}')"},
        {"FSI in a capability id", R"("id":"lint")", "\"id\":\"li\xe2\x81\xa8nt\"",
         R"(pack capability id must not contain control characters: 'li\u{2068}nt')"},
        {"PDI in a capability version", R"("version":"0.3.0")", "\"version\":\"0.3.0\xe2\x81\xa9\"",
         R"(pack capability version must not contain control characters: '0.3.0\u{2069}')"},
        {"LRI in a target id", R"("id":"codex")", "\"id\":\"codex\xe2\x81\xa6\"",
         R"(pack target id must not contain control characters: 'codex\u{2066}')"},
        {"ESC in an emitted path", R"(".claude/skills/lint/SKILL.md")", R"(".claude/skills/lint/S\u001bKILL.md")",
         R"(pack file path must not contain control characters: '.claude/skills/lint/S\u{1b}KILL.md')"},
        {"RLO in a stored file path", R"("path":"sources/lint/SKILL.md")",
         "\"path\":\"sources/lint/\xe2\x80\xaeSKILL.md\"",
         R"(pack file path must not contain control characters: 'sources/lint/\u{202e}SKILL.md')"},
        {"RLO in the description", R"("description":"Tools the team shares")",
         "\"description\":\"Tools \xe2\x80\xaethe team shares\"", ""},
    };
    const auto before = tree(p.sb.project());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = edit_metadata(p.image, [&](std::string& m) { replace_once(m, c.from, c.to); });
        write_file(p.sb.project() / "bad.vornpack", bytes);
        for (std::vector<std::string> args : {std::vector<std::string>{"pack", "verify", "bad.vornpack"},
                                              {"pack", "inspect", "bad.vornpack"},
                                              {"pack", "extract", "bad.vornpack", "-a", "claude", "-o", "out"},
                                              {"add", "pack", "bad.vornpack", "-a", "claude"}}) {
            SCOPED_TRACE(args[1]);
            // An accepted artifact is only verified. extract would create out and add would
            // install files, and both would upset the comparison of the tree below.
            if (c.message.empty() && (args[0] != "pack" || args[1] != "verify")) continue;
            auto r = p.sb.vorn(args);
            if (c.message.empty()) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                // The digest belongs to the edited bytes, so p.digest would not match here.
                EXPECT_EQ(r.out, "verified team/tools 1.2.0 (sha256:" + sha256_hex(bytes) + ")\n");
                continue;
            }
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            // The message spells the character as an escape, so the refusal itself sends no
            // control character to the terminal.
            EXPECT_EQ(r.err, "error: " + c.message + "\n");
        }
        fs::remove(p.sb.project() / "bad.vornpack");
        EXPECT_EQ(tree(p.sb.project()), before);
    }
}

}  // namespace
}  // namespace vorn::test
