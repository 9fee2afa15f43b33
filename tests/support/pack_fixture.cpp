/*
 * Builds one fixed pack artifact and takes artifact images apart. The image is made by handing the
 * sample metadata and the sample contents to the real writer, so a rendered file added to one must
 * be added to the other. The two byte-level helpers split an image into 9 leading bytes, an 8-byte
 * length, the metadata and the bodies, which lets a test swap the metadata without going through
 * the writer.
 */
#include "tests/support/pack_fixture.h"

#include <cstdint>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace vorn::test {

namespace {
std::string hex(char c) { return std::string(64, c); }
}  // namespace

pack::PackArtifactMetadata sample_pack_metadata() {
    pack::PackArtifactMetadata m;
    m.name = "team/tools";
    m.version = "1.2.0";
    m.description = "Tools the team shares";
    m.capabilities = {{"docs", CapabilityType::mcp_server, "1.0.0", "Docs server", "members/docs"},
                      {"lint", CapabilityType::skill, "0.3.0", "", "members/lint"}};
    // Derives both member folders from `dir`: ".claude" gives ".claude/mcp-servers/docs" and
    // ".claude/skills/lint". The targets claude and claude2 share that folder and differ in id and
    // files.
    auto target = [](std::string id, std::string dir, std::vector<std::string> docs, std::vector<std::string> lint) {
        return pack::PackArtifactTarget{id,
                                        {{"docs", dir + "/mcp-servers/docs", hex('a'), std::move(docs), {}},
                                         {"lint", dir + "/skills/lint", hex('b'), std::move(lint), {}}}};
    };
    m.targets = {
        target("claude", ".claude", {".mcp.json"}, {".claude/skills/lint/SKILL.md", ".claude/skills/lint/notes.txt"}),
        target("claude2", ".claude", {}, {".claude/skills/lint/SKILL.md"}),
        target("codex", ".agents", {".codex/config.toml"}, {".agents/skills/lint/SKILL.md"})};
    return m;
}

std::vector<pack::PackArtifactContent> sample_pack_contents() {
    // A path is "targets/", the target's id and the file as the metadata lists it, or "sources/"
    // and the capability's name. The empty notes.txt covers a body of zero bytes.
    return {
        {"targets/codex/.codex/config.toml", "[mcp_servers.docs]\ncommand = \"docs\"\n"},
        {"sources/lint/vorn.toml", "id = \"lint\"\nversion = \"0.3.0\"\ntype = \"skill\"\n"},
        {"sources/lint/SKILL.md", "---\nname: lint\n---\nLint the code.\n"},
        {"sources/docs/vorn.toml", "id = \"docs\"\nversion = \"1.0.0\"\ntype = \"mcp-server\"\n"},
        {"targets/claude/.claude/skills/lint/SKILL.md", "---\nname: lint\n---\nLint the code.\n"},
        {"targets/claude/.claude/skills/lint/notes.txt", ""},
        {"targets/claude/.mcp.json", "{\"mcpServers\":{\"docs\":{\"command\":\"docs\"}}}\n"},
        {"targets/claude2/.claude/skills/lint/SKILL.md", "second claude\n"},
        {"targets/codex/.agents/skills/lint/SKILL.md", "---\nname: lint\n---\nLint the code.\n"},
    };
}

std::string sample_pack_image() {
    TempDir dir;
    const auto path = dir / "tools.vornpack";
    auto written = pack::write_artifact(path, sample_pack_metadata(), sample_pack_contents());
    // An empty image stands for a failed write.
    if (!written) return {};
    return read_file(path);
}

std::string_view metadata_of(std::string_view image) {
    std::uint64_t length = 0;
    // Reads the length with its highest byte first: final bytes 0x01 0x2c give 1 * 256 + 44 = 300.
    // The cast keeps bytes from 0x80 up from being sign-extended over the bits already read. The
    // image must have at least 17 bytes.
    for (std::size_t i = 9; i < 17; ++i) length = (length << 8) | static_cast<unsigned char>(image[i]);
    return image.substr(17, length);
}

std::string with_metadata(std::string_view image, std::string_view metadata) {
    // Measured with the old metadata, since the bodies start where that ends.
    const std::size_t bodies = 17 + metadata_of(image).size();
    std::string out(image.substr(0, 9));
    // Writes the length as `metadata_of` reads it: for 300, shift 8 yields 0x01, shift 0 yields
    // 0x2c and the others yield 0.
    for (int shift = 56; shift >= 0; shift -= 8) {
        out += static_cast<char>((static_cast<std::uint64_t>(metadata.size()) >> shift) & 0xff);
    }
    out += metadata;
    out += image.substr(bodies);
    return out;
}

}  // namespace vorn::test
