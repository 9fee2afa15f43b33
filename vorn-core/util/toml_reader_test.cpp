/*
 * Checks that the one-pass reader and toml++ build the same tree from the same text. The shared
 * helper runs both on a text, prints the two trees to strings and compares them, and returns
 * whether the one-pass reader took the text. A refusal is therefore no failure by itself, so the
 * tests also assert on that result: it must be true for the common forms, false for the rest, and
 * true often enough over the corpus files and their random edits.
 */
#include "vorn-core/util/toml_reader.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn::toml {
namespace {

namespace fs = std::filesystem;

// The whole tree as text: kinds, values, members in order, and every
// position, so two trees print alike only when they are alike.
void describe(const doc::Node& n, std::string& out) {
    // For "a = 1\n" the member prints as " [a@1:2]" followed by "<1:5-1:6", the kind and " i=1>".
    // The closing bracket written last keeps nested nodes apart from siblings.
    out += fmt::format("<{}:{}-{}:{} k{}", n.begin.line, n.begin.column, n.end.line, n.end.column,
                       static_cast<int>(n.kind));
    switch (n.kind) {
        case doc::Kind::string:
        case doc::Kind::datetime:
            out += " s=" + n.text;
            break;
        case doc::Kind::integer:
            out += fmt::format(" i={}", n.integer);
            break;
        case doc::Kind::boolean:
            out += n.boolean ? " true" : " false";
            break;
        case doc::Kind::floating:
            // The default format of a double is the shortest text that reads back to the same
            // value, so neighbouring values still print differently.
            out += fmt::format(" f={}", n.floating);
            break;
        default:
            break;
    }
    for (const doc::Node& item : n.items()) describe(item, out);
    for (const doc::Member& m : n.members()) {
        out += fmt::format(" [{}@{}:{}]", m.key, m.key_end.line, m.key_end.column);
        describe(m.value, out);
    }
    out += ">";
}

std::string tree(const doc::Node& n) {
    std::string out;
    describe(n, out);
    return out;
}

// What the plain reader gives, where it reads the text at all, is what
// toml++ gives; where toml++ refuses the text the plain reader does not read
// it. True when the plain reader read it.
bool expect_same_as_library(const std::string& text) {
    const std::optional<doc::Node> plain = detail::parse_plain(text);
    const Result<doc::Node> library = detail::parse_with_library(text);
    // A text left unread ends here before the library's result is looked at, whether toml++ took
    // it or not.
    if (!plain) return false;
    // An EXPECT, since an ASSERT returns without a value and cannot stand in a function returning
    // bool; the check below then keeps a failed result from being dereferenced.
    EXPECT_TRUE(library) << "the plain reader read a text toml++ refuses:\n" << text;
    if (library) {
        EXPECT_EQ(tree(*plain), tree(*library)) << text;
    }
    return true;
}

std::vector<std::string> corpus() {
    std::vector<std::string> texts;
    const fs::path root(VORN_SOURCE_DIR);
    for (const char* folder : {"fuzz/corpus/lockfile_fuzz", "fuzz/corpus/manifest_fuzz",
                               "fuzz/corpus/pack_manifest_fuzz", "fuzz/corpus/toml_edit_fuzz"}) {
        // A missing folder throws here. The order of the entries is unspecified, so callers must
        // not rely on which text has which index.
        for (const fs::directory_entry& e : fs::directory_iterator(root / folder)) {
            if (e.path().extension() == ".toml") texts.push_back(test::read_file(e.path()));
        }
    }
    EXPECT_GE(texts.size(), 20U);
    return texts;
}

const std::string kPolicy =
    "# Rules of the team\n"
    "id = \"guard\"\n"
    "version = \"1.2.0\"\n"
    "type = \"policy\"\n"
    "description = \"keeps \\\"pushes\\\" out\\tand\\\\more\"   # why\n"
    "\n"
    "[[policy.rules]]\n"
    "effect = \"deny\"\n"
    "command = [\"git\", \"push\"]\n"
    "\n"
    "[[policy.rules]]\n"
    "effect = 'deny'\n"
    "read = [\n"
    "  \".env\",  # the secrets\n"
    "  \"secrets/**\",\n"
    "]\n"
    "[policy.meta]\n"
    "\"quoted key\" = -12\n"
    "'literal key' = true\n"
    "zero = 0\n"
    "nested = [[1, 2], [], [\"é\", 'x']]\n"
    "[[ policy.rules ]]\n"
    "effect=\"ask\"#close\n"
    "[other]";

TEST(TomlPlain, ReadsTheCommonFormsAsTomlppDoes) {
    // The short texts cover the edges: an empty text ends at 1:1, trailing blank lines move the
    // root's end, `[a.b.d]` reuses the tables `[a.b.c]` made, and an array of tables is added
    // under a table already named.
    for (const std::string& text :
         {kPolicy, kPolicy + "\n", std::string(), std::string("# only\n"), std::string("a = 1\n\n# end\n\n"),
          std::string("[a.b.c]\n[a.b.d]\nx = 1\n"), std::string("[policy]\nz = 1\n[[policy.rules]]\ne = 1\n")}) {
        EXPECT_TRUE(expect_same_as_library(text)) << "not read by the plain reader:\n" << text;
    }
}

// Some of these fail late, after a good start: the last text has a literal string whose backslash
// is plain, then a basic string with an unknown escape. The twenty nines do not fit 64 bits, and
// "\r" does not end a scalar.
TEST(TomlPlain, LeavesEveryOtherFormAndEveryErrorToTomlpp) {
    // Each is valid TOML outside the plain forms, or an error: the plain
    // reader reads none, and parse() gives toml++'s own reading.
    const std::vector<std::string> texts = {"a = 1.5\n",
                                            "a = 1e3\n",
                                            "a = inf\n",
                                            "d = 1979-05-27\n",
                                            "t = { x = 1 }\n",
                                            "s = \"\"\"x\"\"\"\n",
                                            "s = '''x'''\n",
                                            "s = \"\\u00e9\"\n",
                                            "a.b = 1\n",
                                            "a = 1_000\n",
                                            "a = 0x10\n",
                                            "a = 1\r\n",
                                            "\xef\xbb\xbf"
                                            "a = 1\n",
                                            "[a]\n[a]\n",
                                            "a = 1\na = 2\n",
                                            "a = 1\n[a]\n",
                                            "[a]\n[[a]]\n",
                                            "[[a]]\n[a]\n",
                                            "[a.b]\n[a]\n",
                                            "[[a]]\n[a.b]\n",
                                            "a = 00\n",
                                            "a = \"x\x01\"\n",
                                            "# \x7f\n",
                                            "a = 1 b = 2\n",
                                            "a = [1\n",
                                            "a = \"x\n",
                                            "= 1\n",
                                            "\"\" = 1\n",
                                            "a = 99999999999999999999\n",
                                            "a = tru\n",
                                            "[a\n",
                                            "[[a]\n",
                                            "a = \"\xc2\x85\"\n",
                                            "a = \"\xff\"\n",
                                            "a = 'x\\q'\nb = \"\\q\"\n"};
    for (const std::string& text : texts) {
        EXPECT_FALSE(detail::parse_plain(text)) << text;
        const Result<doc::Node> got = parse(text);
        const Result<doc::Node> library = detail::parse_with_library(text);
        // An ASSERT, because the branches below use the value or the error of both results on the
        // strength of `got` alone.
        ASSERT_EQ(got.has_value(), library.has_value()) << text;
        if (got) {
            EXPECT_EQ(tree(*got), tree(*library)) << text;
        } else {
            EXPECT_EQ(got.error().message, library.error().message) << text;
        }
    }
}

TEST(TomlPlain, EveryFileOfTheCorpusReadsAlike) {
    std::size_t read = 0;
    // A difference between the trees fails inside the helper; the sum only counts the texts the
    // plain reader took.
    for (const std::string& text : corpus()) read += expect_same_as_library(text) ? 1 : 0;
    // The corpus holds plain documents (manifests, lockfiles): some are read
    // in one pass.
    EXPECT_GT(read, 3U);
}

// Texts a few edits away from plain ones: every one the plain reader reads
// is toml++'s tree, and it reads none toml++ refuses.
TEST(TomlPlain, EditedTextsReadAlike) {
    std::vector<std::string> seeds = corpus();
    seeds.push_back(kPolicy);
    // Edits work on bytes, and "é" is more than one byte in UTF-8, so a pick can put in half a
    // character. Such invalid text is turned away by the plain reader's UTF-8 check.
    const std::string alphabet = "[]\"'.=#,\n \t-+_0a1eé{}\\x\r";
    // The fixed seed gives the same numbers on each run, but the texts they pick also depend on
    // the order in which the corpus was listed.
    std::mt19937 random(20261218);
    std::size_t read = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 3);
        // One to three edits; erasing can empty a short text, and the modulo below would then
        // divide by zero.
        for (int k = 0; k < edits && !text.empty(); ++k) {
            const std::size_t at = random() % text.size();
            // Drawn even when the edit is an erase, so each edit uses up the same count of random
            // numbers.
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text[at] = c;
                    break;
            }
        }
        read += expect_same_as_library(text) ? 1 : 0;
        // Stops at the first mismatch instead of repeating it for thousands of rounds.
        if (HasFailure()) break;
    }
    // Without this floor the test would pass even if the plain reader took nothing. After an early
    // stop it may fail as well, so the earlier message is the one to follow.
    EXPECT_GT(read, 1000U);
}

}  // namespace
}  // namespace vorn::toml
