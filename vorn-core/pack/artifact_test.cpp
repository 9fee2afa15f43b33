/*
 * Tests the artifact as a file: writing it, reading it from a path or from bytes, and verifying
 * it. Each test works in its own temporary folder or on an image in memory, and damaged input is
 * made by changing a good image at known offsets. The layout behind those offsets is a 17-byte
 * header, the metadata, then the bodies. The writer is held to giving the same bytes for the same
 * contents and to leaving nothing behind after a refusal. The readers are held to agreeing on
 * verdict, message and digest.
 */
#include "vorn-core/pack/artifact.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/pack_fixture.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

// Lists one level and sorts it, because a directory iterator has no fixed order. The tests use it
// to show that no partial or helper file stays beside the outputs.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PackArtifact, SameContentsInAnyOrderGiveOneArtifact) {
    test::TempDir dir;
    auto contents = test::sample_pack_contents();
    // The test does not create the folder "a", so the writer has to.
    auto first = pack::write_artifact(dir / "a/one.vornpack", test::sample_pack_metadata(), contents);
    ASSERT_TRUE(first) << first.error().message;
    // The same contents are now given backwards; the writer must sort them itself.
    std::reverse(contents.begin(), contents.end());
    auto metadata = test::sample_pack_metadata();
    metadata.files = {{"ignored", "x", 1}};  // the writer computes files itself
    auto second = pack::write_artifact(dir / "two.vornpack", metadata, contents);
    ASSERT_TRUE(second) << second.error().message;

    const std::string bytes = test::read_file(dir / "a/one.vornpack");
    EXPECT_EQ(bytes, test::read_file(dir / "two.vornpack"));
    EXPECT_EQ(*first, *second);
    // The returned digest covers the whole file, header included, not just the bodies.
    EXPECT_EQ(*first, sha256_hex(bytes));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "two.vornpack"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "two.vornpack").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto read = pack::read_artifact(dir / "two.vornpack");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->sha256, *first);
    ASSERT_EQ(read->contents.size(), 9u);
    // Fixed indexes work because contents come back in ascending byte order of their paths.
    EXPECT_EQ(read->contents[0].path, "sources/docs/vorn.toml");
    EXPECT_EQ(read->contents[5].path, "targets/claude/.mcp.json");
    // An empty file keeps its entry, with size 0 and the digest of no bytes.
    EXPECT_EQ(read->metadata.files[4],
              (pack::PackArtifactFile{"targets/claude/.claude/skills/lint/notes.txt", sha256_hex(""), 0}));
    // The two lists run in parallel: entry i of one describes entry i of the other.
    for (std::size_t i = 0; i < read->contents.size(); ++i) {
        EXPECT_EQ(read->contents[i].path, read->metadata.files[i].path);
        EXPECT_EQ(read->contents[i].bytes.size(), read->metadata.files[i].size);
    }
    // The layout: magic, version byte, big-endian length, metadata, bodies.
    EXPECT_EQ(bytes.substr(0, 9), std::string("VORNPACK\x01", 9));
    // The metadata starts at 17, after 8 bytes of magic, 1 of version and 8 of length. The 36 is
    // the length of the expected text.
    EXPECT_EQ(bytes.substr(17, 36), R"({"artifactVersion":1,"packSchema":1,)");
    // Bodies are stored back to back with nothing between them, so one text runs straight into the
    // next.
    EXPECT_TRUE(bytes.ends_with("---\nname: lint\n---\nLint the code.\n[mcp_servers.docs]\ncommand = \"docs\"\n"));
}

// Bytes read from their files, some of them in several pieces, give the
// artifact the same bytes held give; a file that cannot be read is an error
// naming it, and nothing is written.
TEST(PackArtifact, FilesAreWrittenAsTheirHeldBytesAre) {
    test::TempDir dir;
    std::vector<pack::PackArtifactContent> held = test::sample_pack_contents();
    // Two full pieces and 3 bytes more, so the file does not fit in two pieces and the last one is
    // short.
    std::string large(2 * FileContents::kPieceBytes + 3, '\0');
    // The values cycle with a period of 251 (0, 7, 14, and at i = 36, 252 % 251 = 1), so pieces
    // starting at different points of the cycle hold different bytes and a mix-up would show.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
    held.push_back({"sources/lint/large.bin", large});
    std::vector<pack::PackArtifactEntry> streamed;
    for (const pack::PackArtifactContent& c : held) {
        // The name on disk is just a running number; the path inside the artifact comes from the
        // entry.
        const fs::path file = dir.write("files/" + std::to_string(streamed.size()), c.bytes);
        streamed.push_back({c.path, FileContents::of_file(file)});
    }
    auto from_memory = pack::write_artifact(dir / "held.vornpack", test::sample_pack_metadata(), held);
    ASSERT_TRUE(from_memory) << from_memory.error().message;
    auto from_files = pack::write_artifact(dir / "streamed.vornpack", test::sample_pack_metadata(), streamed);
    ASSERT_TRUE(from_files) << from_files.error().message;
    EXPECT_EQ(*from_files, *from_memory);
    EXPECT_EQ(test::read_file(dir / "streamed.vornpack"), test::read_file(dir / "held.vornpack"));
    auto read = pack::read_artifact(dir / "streamed.vornpack");
    ASSERT_TRUE(read) << read.error().message;
    // Third in byte order: after "sources/docs/vorn.toml" and "sources/lint/SKILL.md", since 'S'
    // sorts before 'l'.
    EXPECT_EQ(read->contents[2], (pack::PackArtifactContent{"sources/lint/large.bin", large}));

    // Making the entry does not fail although the file is missing; the error has to come from
    // write_artifact.
    streamed.push_back({"sources/lint/gone.md", FileContents::of_file(dir / "files/gone")});
    auto gone = pack::write_artifact(dir / "gone.vornpack", test::sample_pack_metadata(), streamed);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, ErrorKind::io);
    EXPECT_EQ(gone.error().message, "cannot read " + (dir / "files/gone").string() + ": No such file or directory");
    // Neither the refused output nor a partial file may appear in the listing.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"files", "held.vornpack", "streamed.vornpack"}));
}

TEST(PackArtifact, WriterRefusesBeforeWritingAnything) {
    test::TempDir dir;
    test::write_file(dir / "taken.vornpack", "");
    fs::create_directories(dir / "folder.vornpack");
    auto with = [](std::vector<pack::PackArtifactContent> extra) {
        auto contents = test::sample_pack_contents();
        contents.insert(contents.end(), extra.begin(), extra.end());
        return contents;
    };
    pack::PackArtifactMetadata huge = test::sample_pack_metadata();
    // The description alone takes up the full 16 MiB, so the JSON around it pushes the metadata
    // over the bound.
    huge.description = std::string(16u << 20, 'd');
    // The first row also holds an entry with an empty path, which shows that an existing output is
    // refused before the contents are judged. A folder at the output path counts as existing as
    // well. The other rows aim at a folder "new" that does not exist, so the listing after the
    // loop would show it if the writer had created it too early.
    const struct {
        std::string output;
        pack::PackArtifactMetadata metadata;
        std::vector<pack::PackArtifactContent> contents;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"taken.vornpack", test::sample_pack_metadata(), with({{"", "x"}}), ErrorKind::refused,
         "refusing to overwrite existing pack artifact: " + (dir / "taken.vornpack").string()},
        {"folder.vornpack",
         test::sample_pack_metadata(),
         {},
         ErrorKind::refused,
         "refusing to overwrite existing pack artifact: " + (dir / "folder.vornpack").string()},
        {"new/p.vornpack", test::sample_pack_metadata(), with({{"/etc/passwd", "x"}}), ErrorKind::usage,
         "path must be a non-empty relative path: /etc/passwd"},
        {"new/p.vornpack", test::sample_pack_metadata(), with({{"targets/x/../../y", "x"}}), ErrorKind::refused,
         "path traversal is not allowed: targets/x/../../y"},
        {"new/p.vornpack", test::sample_pack_metadata(), with({{"sources/lint/SKILL.md", "again"}}), ErrorKind::usage,
         "duplicate pack artifact path: sources/lint/SKILL.md"},
        {"new/p.vornpack", huge, test::sample_pack_contents(), ErrorKind::usage, "pack artifact metadata is too large"},
    };
    for (const auto& c : cases) {
        auto r = pack::write_artifact(dir / c.output, c.metadata, c.contents);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, c.kind) << c.message;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder.vornpack", "taken.vornpack"}));
    // The file that was in the way must still be empty.
    EXPECT_EQ(test::read_file(dir / "taken.vornpack"), "");
}

TEST(PackArtifact, WriterReplacesADanglingLink) {
    test::TempDir dir;
    // The link points at nothing, so it does not count as an existing artifact. The writer has to
    // put the file in place of the link.
    fs::create_symlink(dir / "nowhere", dir / "p.vornpack");
    ASSERT_TRUE(pack::write_artifact(dir / "p.vornpack", test::sample_pack_metadata(), test::sample_pack_contents()));
    EXPECT_FALSE(fs::is_symlink(dir / "p.vornpack"));
    // Had the writer followed the link, the artifact would have appeared here.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(pack::read_artifact(dir / "p.vornpack"));
}

TEST(PackArtifact, LengthChecksComeBeforeUse) {
    const std::string image = test::sample_pack_image();
    ASSERT_FALSE(image.empty());
    // Success turns into the text "ok", so an input accepted by mistake fails the comparison with
    // a readable value.
    auto error_of = [](const std::string& bytes) {
        auto r = pack::read_artifact_bytes(bytes);
        return r ? std::string("ok") : r.error().message;
    };
    // 16 MiB of metadata is allowed in length; it then fails as JSON.
    std::string at_bound = test::with_metadata(image, std::string(16u << 20, ' '));
    EXPECT_TRUE(error_of(at_bound).starts_with("EOF while parsing a value") ||
                error_of(at_bound).find("line 1") != std::string::npos)
        << error_of(at_bound);
    // The bound is inclusive: exactly 16,777,216 bytes may not be refused for their length.
    EXPECT_NE(error_of(at_bound), "invalid pack artifact metadata length");
    // A length past the input.
    std::string past = image;
    // Byte 16 is the lowest byte of the big-endian length in bytes 9 to 16, so the header now
    // claims one byte more than the metadata has. The cut on the next line removes the bodies,
    // from which that extra byte could otherwise be taken.
    past[16] = static_cast<char>(static_cast<unsigned char>(past[16]) + 1);
    past.resize(17 + test::metadata_of(image).size());
    EXPECT_EQ(error_of(past), "invalid pack artifact metadata length");
    // A body size near 2^64 must not wrap around the end of the input.
    std::string metadata(test::metadata_of(image));
    const std::string size_field = "\"size\":0}";
    const auto at = metadata.find(size_field);
    ASSERT_NE(at, std::string::npos);
    // The number is 2^64 - 1. Added to an offset of 100 in 64 bits it would give 99, which looks
    // like a position inside the input; the reader must report the body as truncated instead.
    metadata.replace(at, size_field.size(), "\"size\":18446744073709551615}");
    EXPECT_EQ(error_of(test::with_metadata(image, metadata)),
              "truncated pack artifact file: targets/claude/.claude/skills/lint/notes.txt");
}

TEST(PackArtifact, ReadingFromAPath) {
    test::TempDir dir;
    auto missing = pack::read_artifact(dir / "none.vornpack");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::io);
    EXPECT_EQ(missing.error().message,
              "could not read pack artifact " + (dir / "none.vornpack").string() + ": No such file or directory");
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test.
    // The reader has to refuse it without waiting.
    ASSERT_EQ(::mkfifo((dir / "pipe.vornpack").c_str(), 0600), 0);
    auto pipe = pack::read_artifact(dir / "pipe.vornpack");
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().message,
              "could not read pack artifact " + (dir / "pipe.vornpack").string() + ": not a regular file");
}

// Reading a file streams it; each damage must still give the in-memory
// reader's verdict, and an intact file the same metadata, bodies and digest.
TEST(PackArtifact, FileReadersAgreeWithTheImageReader) {
    test::TempDir dir;
    const std::string image = test::sample_pack_image();
    ASSERT_FALSE(image.empty());
    // Offset of the first body: the header plus the metadata.
    const std::size_t bodies = 17 + test::metadata_of(image).size();
    // Changes the lowest bit of one byte and keeps the length, so what differs is the content
    // alone.
    auto flipped = [&](std::size_t at) {
        std::string s = image;
        s[at] = static_cast<char>(s[at] ^ 1);
        return s;
    };
    // Cutting at 12 ends inside the length field, and cutting at `bodies - 1` leaves the metadata
    // one byte short of its stated length. Byte 30 is the 14th of the metadata, inside the key
    // `artifactVersion`: its 's' becomes 'r', so the JSON still parses but the required key is
    // gone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"intact", image},
        {"empty", ""},
        {"short header", image.substr(0, 12)},
        {"version byte", flipped(8)},
        {"length past the end", image.substr(0, bodies - 1)},
        {"metadata byte", flipped(30)},
        {"body byte", flipped(bodies + 3)},
        {"one byte short", image.substr(0, image.size() - 1)},
        {"one byte extra", image + "x"},
    };
    for (const auto& [name, bytes] : cases) {
        const fs::path file = dir / "case.vornpack";
        test::write_file(file, bytes);
        // The reader of bytes in memory sets the expected result; the other three calls are
        // measured against it.
        auto expected = pack::read_artifact_bytes(bytes);
        auto read = pack::read_artifact(file);
        auto verified = pack::verify_artifact(file);
        auto in_memory = pack::verify_artifact_bytes(bytes);
        ASSERT_EQ(read.has_value(), expected.has_value()) << name;
        ASSERT_EQ(verified.has_value(), expected.has_value()) << name;
        ASSERT_EQ(in_memory.has_value(), expected.has_value()) << name;
        if (!expected) {
            EXPECT_EQ(read.error().message, expected.error().message) << name;
            EXPECT_EQ(verified.error().message, expected.error().message) << name;
            EXPECT_EQ(verified.error().kind, expected.error().kind) << name;
            EXPECT_EQ(in_memory.error().message, expected.error().message) << name;
            // The checks below use the values, which exist for accepted input only.
            continue;
        }
        EXPECT_EQ(in_memory->sha256, sha256_hex(bytes)) << name;
        EXPECT_EQ(in_memory->metadata.files, expected->metadata.files) << name;
        EXPECT_EQ(read->contents, expected->contents) << name;
        EXPECT_EQ(read->sha256, sha256_hex(bytes)) << name;
        EXPECT_EQ(verified->sha256, sha256_hex(bytes)) << name;
        EXPECT_EQ(verified->metadata.files, expected->metadata.files) << name;
        EXPECT_EQ(verified->metadata.name, expected->metadata.name) << name;
    }
}

// Covers the two helpers behind stored paths: inserting without overwriting, and turning a file
// system path into its stored form.
TEST(PackArtifact, InsertContentAndNormalizePath) {
    pack::ContentMap map;
    ASSERT_TRUE(pack::insert_content(map, "sources/b", "1"));
    ASSERT_TRUE(pack::insert_content(map, "sources/a-b", "2"));
    ASSERT_TRUE(pack::insert_content(map, "sources/a/b", "3"));
    auto again = pack::insert_content(map, "sources/b", "4");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::corrupt);
    EXPECT_EQ(again.error().message, "duplicate pack artifact path: sources/b");
    std::vector<std::string> order;
    for (const auto& [path, bytes] : map) order.push_back(path);
    // Bytewise: '-' (0x2d) sorts before '/' (0x2f).
    EXPECT_EQ(order, (std::vector<std::string>{"sources/a-b", "sources/a/b", "sources/b"}));
    // The refused insert must not have replaced the first bytes.
    EXPECT_EQ(map["sources/b"], "1");
    // A backslash becomes a slash even on systems where it is an ordinary character in a name.
    EXPECT_EQ(pack::normalize_path(fs::path("a\\b/c")), "a/b/c");
    // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, so the result is valid text.
    EXPECT_EQ(pack::normalize_path(fs::path("x\xff")), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vorn
