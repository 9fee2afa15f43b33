/*
 * Tests the lockfile reader, writer and migration, and the rules that turn schema 1 rows into
 * current entries. Fixture files of schemas 1 to 3 are read into a `Lockfile`, rendered as schema
 * 3 and compared byte for byte with stored results, then read again. Broken inputs are checked by
 * error kind, message and hint, since callers can tell "missing" from "present but unreadable"
 * only by the kind. Small helpers build paths, entries and rows. Cases that touch the disk mostly
 * work in a `TempDir` of their own, so they share no state.
 */
#include "vorn-core/lock/lockfile.h"

#include <ostream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/lock/lockfile_v1.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

using test::TempDir;

// Resolves a name below VORN_SOURCE_DIR, so the fixtures are read straight from the source tree
// and editing one changes the test without a copy step.
fs::path fixture(std::string_view name) {
    return fs::path(VORN_SOURCE_DIR) / "vorn-core" / "lock" / "testdata" / "lockfile" / name;
}

// Renders or reports a test failure. On failure it still returns an empty string, so the caller's
// comparison fails as well instead of reading a value that is not there.
std::string render(const Lockfile& lockfile) {
    auto text = render_lockfile(lockfile);
    // EXPECT and not ASSERT: an ASSERT leaves the function with a plain `return`, which does not
    // compile in one that returns a value. The streamed `error()` is evaluated only when the check
    // fails.
    EXPECT_TRUE(text) << text.error().message;
    return text ? *text : std::string();
}

// Reads a lockfile that must be good. After a failure it hands back a default `Lockfile`, so later
// checks run against an empty one; tests that look up entries then fail there too.
Lockfile read_ok(const fs::path& path) {
    auto lockfile = read_lockfile_at(path);
    EXPECT_TRUE(lockfile) << lockfile.error().message;
    return lockfile ? *lockfile : Lockfile{};
}

// Builds a target entry with only the path and hash set. The other fields keep their defaults, and
// the default hash "aa" is a filler for tests that never look at it.
TargetLockEntry target(std::string path, std::string sha = "aa") {
    TargetLockEntry t;
    t.installed_path = std::move(path);
    t.sha256 = std::move(sha);
    return t;
}

// ---- real fixtures, written back in schema 3 byte for byte -------------------

struct FixtureCase {
    // File name inside the fixture folder, also used as the listed name of the case.
    const char* input;
    // File holding the exact schema 3 text that `input` must render to.
    const char* expected;
    // Schema number the reader must report for `input`. The written text says 3 whatever this is.
    std::uint8_t version;
};

// The listed name of a case (test runners show it after the index).
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.input; }

class LockfileFixture : public ::testing::TestWithParam<FixtureCase> {};

// `version` in a read `Lockfile` tells which schema the text had, not which one will be written.
// For v1.lock it is 1 on the first read and 3 on the second, after the rendered text went through
// the disk.
TEST_P(LockfileFixture, ReadsAndWritesBackInSchema3ByteForByte) {
    const FixtureCase& c = GetParam();
    const Lockfile lockfile = read_ok(fixture(c.input));
    EXPECT_EQ(lockfile.version, c.version);
    const std::string expected = test::read_file(fixture(c.expected));
    EXPECT_EQ(render(lockfile), expected);

    // What was written reads back as the same entries and writes the same bytes.
    TempDir dir;
    dir.write("vorn.lock", expected);
    const Lockfile again = read_ok(dir / "vorn.lock");
    EXPECT_EQ(again.version, 3);
    // Compares the entries and not the whole lockfiles, because the two versions differ for the
    // schema 1 and 2 cases.
    EXPECT_EQ(again.capabilities, lockfile.capabilities);
    EXPECT_EQ(render(again), expected);
}

// A new schema needs a row here with an input and an expected file. The schema 3 row has its own
// expected file too, since the reader accepts text that the writer would lay out or merge
// differently.
INSTANTIATE_TEST_SUITE_P(Schemas, LockfileFixture,
                         ::testing::Values(FixtureCase{"v1.lock", "v1.expected.lock", 1},
                                           FixtureCase{"v2.lock", "v2.expected.lock", 2},
                                           FixtureCase{"v3.lock", "v3.expected.lock", 3}));

// The file holds one record for each pair of name and target, while memory holds one entry for
// each name with a map of targets. This test pins down how records that share a name are folded
// together.
TEST(Lockfile, Schema3FixtureMergesRowsByName) {
    const Lockfile lockfile = read_ok(fixture("v3.lock"));
    // ASSERT, so that a wrong fixture or a failed read stops here instead of throwing from the
    // `at` calls below.
    ASSERT_EQ(lockfile.capabilities.size(), 7u);
    const CapabilityLockEntry& fmt = lockfile.capabilities.at("tools/fmt");
    // The first record of a name decides the capability-level fields.
    EXPECT_EQ(fmt.version, "1.2.0");
    EXPECT_EQ(fmt.version_scheme, VersionScheme::semver);
    EXPECT_EQ(fmt.description, "");
    // `get<T>()` gives a null pointer when the entry has another kind of source, so this check
    // also proves which kind was read.
    ASSERT_NE(fmt.source.get<GitSource>(), nullptr);
    ASSERT_EQ(fmt.targets.size(), 2u);
    EXPECT_EQ(fmt.targets.begin()->first, "claude");
    EXPECT_EQ(fmt.targets.at("claude").sha256, std::string(64, '2'));
    // The same name and target twice: the later record's target.
    const CapabilityLockEntry& orphan = lockfile.capabilities.at("orphan");
    EXPECT_EQ(orphan.version, "1");
    ASSERT_EQ(orphan.targets.size(), 1u);
    EXPECT_EQ(orphan.targets.at("claude").installed_path, ".claude/skills/orphan-2");
}

// Walks through the source kinds a schema 1 file can yield: git, catalog, local and pack.
// `LockfileV1.SourceRulesInOrder` checks the rules behind them one at a time.
TEST(Lockfile, Schema1FixtureConvertsEverySource) {
    const Lockfile lockfile = read_ok(fixture("v1.lock"));
    const auto& caps = lockfile.capabilities;
    const CapabilityLockEntry& review = caps.at("review");
    EXPECT_EQ(review.version_scheme, VersionScheme::sha);
    EXPECT_EQ(review.targets.size(), 2u);
    EXPECT_EQ(*review.source.get<GitSource>(),
              (GitSource{"https://example.com/skills.git", "review", "89abcdef0123456789abcdef0123456789abcdef",
                         std::nullopt, std::nullopt}));
    EXPECT_EQ(*caps.at("fetch").source.get<CatalogSource>(), (CatalogSource{"fetch", "0.6.2", std::nullopt}));
    EXPECT_EQ(caps.at("notes").source.get<LocalSource>()->path, "");
    EXPECT_EQ(caps.at("notes").targets.at("open-agents").ownership, TargetOwnership::imported);
    EXPECT_EQ(caps.at("vorn-capabilities").source.get<LocalSource>()->path, "");
    const PackProvenance* pack = caps.at("hooks/lint").source.get<PackProvenance>();
    // Must come before the field checks: `pack` is null if the row was converted to another kind
    // of source, and the ASSERT ends the test before it is dereferenced.
    ASSERT_NE(pack, nullptr);
    // The pack path is the capability's own name, as schema 1 pack rows are given the name as
    // their path.
    EXPECT_EQ(pack->path, "hooks/lint");
    EXPECT_EQ(pack->registry, std::nullopt);
    EXPECT_EQ(caps.at("local-tool").source.get<LocalSource>()->path, "tools/local-tool");
    EXPECT_TRUE(caps.at("fetch").targets.at("cursor").managed_permissions.empty());
}

// ---- schema-1 conversion rules ----------------------------------------------

WireCapabilityV1 v1(std::string source, std::string version = "", std::string resolved_ref = "") {
    WireCapabilityV1 r;
    // The fixed values "n", "sp" and the repository are short markers: a test can tell from the
    // converted source which field a value was taken from.
    r.name = "n";
    r.source = std::move(source);
    r.repository = "https://x/r.git";
    r.source_path = "sp";
    r.resolved_ref = std::move(resolved_ref);
    r.version = std::move(version);
    r.target = "claude";
    return r;
}

// The rules are tried in order: a pack wins over everything, then an exact "git" or "catalog", and
// whatever is left becomes a local source. The order matters because one row can satisfy several
// rules at once.
TEST(LockfileV1, SourceRulesInOrder) {
    // For git the scheme is `sha` when version and resolved ref are equal: "abc" and "abc" give
    // `sha`, "1.2.0" and "abc" give `declared`. Two empty strings are equal as well, so they give
    // `sha`.
    Row git_sha = row_from_v1(v1("git", "abc", "abc"));
    EXPECT_EQ(git_sha.entry.version_scheme, VersionScheme::sha);
    EXPECT_EQ(git_sha.entry.source.get<GitSource>()->path, "sp");
    EXPECT_EQ(row_from_v1(v1("git", "1.2.0", "abc")).entry.version_scheme, VersionScheme::declared);
    EXPECT_EQ(row_from_v1(v1("git")).entry.version_scheme, VersionScheme::sha);  // both empty

    // The marker "<generated>" has a meaning only for local sources. A git row is settled before
    // the marker is looked at, so its path keeps the text unchanged.
    auto generated_git = v1("git");
    generated_git.source_path = "<generated>";
    EXPECT_EQ(row_from_v1(std::move(generated_git)).entry.source.get<GitSource>()->path, "<generated>");

    // In a local row the marker turns into an empty path. The folder given as `source` is not kept
    // either.
    auto generated = v1("/some/folder");
    generated.source_path = "<generated>";
    EXPECT_EQ(row_from_v1(std::move(generated)).entry.source, CapabilitySource(LocalSource{""}));
    // Source words are matched exactly. A capital letter or a trailing space makes the row local,
    // with "sp" taken from `source_path`.
    EXPECT_EQ(row_from_v1(v1("Git")).entry.source, CapabilitySource(LocalSource{"sp"}));
    EXPECT_EQ(row_from_v1(v1("catalog ")).entry.source, CapabilitySource(LocalSource{"sp"}));

    // This row would also pass the git rule with scheme `sha`, as version and ref are equal. The
    // pack is looked at first, so the scheme becomes `declared` and the path is the name "n", not
    // the source path "sp".
    auto packed = v1("git", "abc", "abc");
    packed.pack = PackProvenanceV1{"team", "1.0.0", "dd", "reg/repo"};
    Row p = row_from_v1(std::move(packed));
    EXPECT_EQ(p.entry.source, CapabilitySource(PackProvenance{"team", "1.0.0", "dd", "reg/repo", "n"}));
    EXPECT_EQ(p.entry.version_scheme, VersionScheme::declared);
}

// Keys that schema 1 does not define are passed over, not refused. The text sets `version_scheme`
// to "semver", yet the row ends up `declared`, and its `unenforced_rules` stay empty, because
// neither key is read from a schema 1 file.
TEST(LockfileV1, StrayKeysAreSkippedAndDefaultsApply) {
    auto rows = read_v1_rows(R"(version = 1
[[capabilities]]
name = "a"
type = "skill"
source = "local"
sha256 = "s"
target = "claude"
installed_path = "p"
version_scheme = "semver"
unenforced_rules = [{ rule = 1, description = "d", reason = "r" }]
)");
    ASSERT_TRUE(rows) << rows.error().message;
    // These are rows before any merging by name: each carries its capability-level part in `entry`
    // and its single target in `target_entry`.
    ASSERT_EQ(rows->size(), 1u);
    const Row& row = (*rows)[0];
    EXPECT_EQ(row.entry.version_scheme, VersionScheme::declared);
    EXPECT_EQ(row.target_entry.ownership, TargetOwnership::generated);
    EXPECT_TRUE(row.target_entry.managed_hooks.empty());
    EXPECT_TRUE(row.target_entry.unenforced_rules.empty());
}

// ---- every refusal of the reader, in one table -------------------------------

struct Refusal {
    // Label for the failure trace, the only way to tell which row of the table failed.
    const char* what;
    const char* text;  // the file's content
    ErrorKind kind;
    const char* message;  // "{}" stands for the path
    const char* hint;     // "" for none
};

// Expected for a bad capability name. It is compared whole, so any change of wording in the reader
// has to be made here too.
constexpr const char* kNameHint = "remove that entry from the lockfile by hand; Vorn will not act on it";
// Expected with the "unknown variant `workflow`" error of schemas 2 and 3. Schema 1 gives the same
// error without a hint, which the table checks as well.
constexpr const char* kWorkflowHint =
    "Vorn no longer has workflow capabilities; remove the workflow entries from vorn.lock and "
    "their workflows/ "
    "folders";

// One schema 3 record without `sha256`. `extra` must be a string literal starting with a comma, as
// it is pasted in after `source`, before the record's closing brace. The expected columns count on
// this exact text: with an empty `extra` that brace is character 146, where the missing field is
// noticed. In the duplicate case column 168 is the closing quote of the second `type` key, so the
// repeat is refused before its value is looked at.
#define RECORD3(extra)                                                                        \
    "{\"version\": 3, \"capabilities\": [{\"name\": \"a\", \"type\": \"skill\", \"target\": " \
    "\"claude\", "                                                                            \
    "\"installed_path\": \"p\", \"source\": {\"kind\": \"local\", \"path\": \"\"}" extra "}]}"

// The rows follow the reader's stages: find the version, check that it is supported, check that
// JSON or TOML fits it, then decode the records. An earlier stage hides later faults: version 0 is
// `unsupported` although its `capabilities` is a string. The wording tells the stages apart, "is
// not a valid lockfile" coming from the version stage and ": invalid lockfile" from decoding.
// Positions are part of the message, so changing a row's text usually moves its line or column.
const Refusal kRefusals[] = {
    {"empty file", "", ErrorKind::corrupt, "{} has no version field; it is not a Vorn lockfile or it is corrupt", ""},
    {"white space only", " \n\t\n", ErrorKind::corrupt,
     "{} has no version field; it is not a Vorn lockfile or it is corrupt", ""},
    {"JSON without version", "{\"capabilities\": []}", ErrorKind::corrupt,
     "{} has no version field; it is not a Vorn lockfile or it is corrupt", ""},
    {"JSON null version", "{\"version\": null, \"capabilities\": []}", ErrorKind::corrupt,
     "{} has no version field; it is not a Vorn lockfile or it is corrupt", ""},
    {"JSON syntax", "{\"version\": 3,\n \"capabilities\": [}", ErrorKind::corrupt,
     "{} is not a valid lockfile: expected value at line 2 column 19", ""},
    {"JSON trailing characters", "{\"version\": 3, \"capabilities\": []} x", ErrorKind::corrupt,
     "{} is not a valid lockfile: trailing characters at line 1 column 36", ""},
    {"JSON version 300", "{\"version\": 300}", ErrorKind::corrupt,
     "{} is not a valid lockfile: invalid value: integer `300`, expected u8 at line 1 column 15", ""},
    {"JSON version string", "{\"version\": \"3\"}", ErrorKind::corrupt,
     "{} is not a valid lockfile: invalid type: string \"3\", expected u8 at line 1 column 15", ""},
    {"JSON version twice", "{\"version\": 3, \"version\": 3}", ErrorKind::corrupt,
     "{} is not a valid lockfile: duplicate field `version` at line 1 column 24", ""},
    {"TOML syntax", "version = \n", ErrorKind::corrupt, "{} is not a valid lockfile: TOML_SYNTAX", ""},
    {"TOML version string", "version = \"3\"\n", ErrorKind::corrupt,
     "{} is not a valid lockfile: invalid type: string \"3\", expected u8", ""},
    {"version 0", "{\"version\": 0, \"capabilities\": \"not looked at\"}", ErrorKind::unsupported,
     "unsupported lockfile version: 0 ({} predates every schema this vorn reads)", ""},
    {"version 7", "version = 7\nanything = [1, 2]\n", ErrorKind::unsupported,
     "unsupported lockfile version: 7 ({} was written by a newer vorn; this vorn 0.14.0 reads "
     "versions 1 to 3, "
     "upgrade vorn)",
     ""},
    {"TOML with version 3", "version = 3\ncapabilities = []\n", ErrorKind::corrupt,
     "{} declares lockfile version 3, which is JSON, but the file is TOML", ""},
    {"JSON with version 2", "{\"version\": 2, \"capabilities\": []}", ErrorKind::corrupt,
     "{} declares lockfile version 2, which is TOML, but the file is JSON", ""},
    {"JSON with version 1", "  {\"version\": 1, \"capabilities\": []}", ErrorKind::corrupt,
     "{} declares lockfile version 1, which is TOML, but the file is JSON", ""},
    {"schema 3 missing sha256", RECORD3(""), ErrorKind::corrupt,
     "{}: invalid lockfile: missing field `sha256` at line 1 column 146", ""},
    {"schema 3 duplicate field", RECORD3(", \"sha256\": \"s\", \"type\": \"workflow\""), ErrorKind::corrupt,
     "{}: invalid lockfile: duplicate field `type` at line 1 column 168", ""},
    {"schema 3 workflow type", "{\"version\": 3, \"capabilities\": [{\"name\": \"a\", \"type\": \"workflow\"}]}",
     ErrorKind::corrupt,
     "{}: invalid lockfile: unknown variant `workflow`, expected one of `skill`, `tool`, `hook`, "
     "`policy`, "
     "`mcp-server` at line 1 column 64",
     kWorkflowHint},
    {"schema 3 without capabilities", "{\"version\": 3}", ErrorKind::corrupt,
     "{}: invalid lockfile: missing field `capabilities` at line 1 column 14", ""},
    {"schema 2 workflow", "version = 2\n[[capabilities]]\nname = \"w\"\ntype = \"workflow\"\n", ErrorKind::corrupt,
     "{}: invalid lockfile: unknown variant `workflow`, expected one of `skill`, `tool`, `hook`, "
     "`policy`, "
     "`mcp-server` for key `capabilities.type` at line 4 column 8",
     kWorkflowHint},
    {"schema 2 without capabilities", "version = 2\n", ErrorKind::corrupt,
     "{}: invalid lockfile: missing field `capabilities` at line 1 column 1", ""},
    {"schema 2 source without kind",
     "version = 2\n[[capabilities]]\nname = \"a\"\ntype = \"skill\"\ntarget = "
     "\"c\"\ninstalled_path = \"p\"\n"
     "sha256 = \"s\"\nsource = { path = \"x\" }\n",
     ErrorKind::corrupt, "{}: invalid lockfile: missing field `kind` for key `capabilities.source` at line 8 column 10",
     ""},
    {"schema 1 missing source and target",
     "version = 1\n[[capabilities]]\nname = \"a\"\ntype = \"skill\"\nsha256 = "
     "\"s\"\ninstalled_path = \"p\"\n",
     ErrorKind::corrupt,
     "{}: invalid version 1 lockfile: missing field `source` for key `capabilities` at line 2 column 1", ""},
    {"schema 1 workflow has no hint", "version = 1\n[[capabilities]]\nname = \"w\"\ntype = \"workflow\"\n",
     ErrorKind::corrupt,
     "{}: invalid version 1 lockfile: unknown variant `workflow`, expected one of `skill`, `tool`, "
     "`hook`, `policy`, "
     "`mcp-server` for key `capabilities.type` at line 4 column 8",
     ""},
    {"schema 1 pack without digest",
     "version = 1\n[[capabilities]]\nname = \"a\"\ntype = \"skill\"\nsource = \"git\"\nsha256 = "
     "\"s\"\n"
     "target = \"c\"\ninstalled_path = \"p\"\npack = { name = \"team\", version = \"1\" }\n",
     ErrorKind::corrupt,
     "{}: invalid version 1 lockfile: missing field `digest` for key `capabilities.pack` at line 9 "
     "column 8",
     ""},
    {"schema 1 capabilities as one table", "version = 1\n[capabilities]\nname = \"a\"\n", ErrorKind::corrupt,
     "{}: invalid version 1 lockfile: invalid type: map, expected a sequence for key `capabilities` at "
     "line 2 column 1",
     ""},
};

#undef RECORD3

// Builds three records: a good one, one with the given name, and one named "../later" that is
// always bad. An error naming the middle record therefore shows that reading stopped there. The
// name is pasted in as raw JSON, so callers must pass it already escaped. Doubled braces are how
// fmt writes a single one.
std::string lockfile_with_name(std::string_view name) {
    return fmt::format(
        "{{\"version\": 3, \"capabilities\": ["
        "{{\"name\": \"ok\", \"type\": \"skill\", \"target\": \"claude\", \"installed_path\": "
        "\"p\", \"sha256\": \"s\", "
        "\"source\": {{\"kind\": \"local\", \"path\": \"\"}}}},"
        "{{\"name\": \"{}\", \"type\": \"skill\", \"target\": \"claude\", \"installed_path\": "
        "\"p\", \"sha256\": \"s\", "
        "\"source\": {{\"kind\": \"local\", \"path\": \"\"}}}},"
        "{{\"name\": \"../later\", \"type\": \"skill\", \"target\": \"claude\", "
        "\"installed_path\": \"p\", "
        "\"sha256\": \"s\", \"source\": {{\"kind\": \"local\", \"path\": \"\"}}}}]}}",
        name);
}

// Every row is written over the same file, so the path in the messages stays the same. A row that
// is accepted by mistake ends the whole test, because there is no error to inspect; wrong kinds,
// messages or hints let the later rows run.
TEST(LockfileRead, EveryRefusalWithItsKindMessageAndHint) {
    TempDir dir;
    const fs::path path = dir / "vorn.lock";
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        test::write_file(path, r.text);
        auto read = read_lockfile_at(path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, r.kind);
        std::string expected = r.message;
        // Replaces the first "{}" only, so a message in the table can name the path once.
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, path.string());
        // `TOML_SYNTAX` is a placeholder in the table. Everything before it must match, and the
        // text after it may change with the TOML library.
        if (auto at = expected.find("TOML_SYNTAX"); at != std::string::npos) {
            // The TOML library's own text; only the prefix is fixed, and the
            // bare message carries no position.
            EXPECT_TRUE(read.error().message.starts_with(expected.substr(0, at))) << read.error().message;
            EXPECT_EQ(read.error().message.find(" at line "), std::string::npos) << read.error().message;
        } else {
            EXPECT_EQ(read.error().message, expected);
        }
        // "No hint" is written as an empty string in the table, and `value_or` brings the reader's
        // optional hint to the same form.
        EXPECT_EQ(read.error().hint.value_or(""), r.hint);
    }
}

// Names are checked after JSON decoding and shown escaped in the message, so that control
// characters cannot garble the output.
TEST(LockfileRead, BadNamesStopTheReadAtTheFirstOne) {
    TempDir dir;
    const fs::path path = dir / "vorn.lock";
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a/../b", "a/../b"},
        {"a//b", "a//b"},
        {"/abs", "/abs"},
        {"", ""},
        {"tab\\there/..", "tab\\there/.."},
        {"q\\\"uote'/", "q\\\"uote\\'/"},
        {"../back\\\\slash", "../back\\\\slash"},
        {"\\u0001/../x", "\\u{1}/../x"},
    };
    for (const auto& [json_name, shown] : cases) {
        SCOPED_TRACE(json_name);
        test::write_file(path, lockfile_with_name(json_name));
        auto read = read_lockfile_at(path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, ErrorKind::corrupt);
        EXPECT_EQ(read.error().message,
                  fmt::format("{} records a capability named '{}', which is not a relative path of plain names",
                              path.string(), shown));
        EXPECT_EQ(read.error().hint.value_or(""), kNameHint);
    }
    // A harness id that no adapter knows is accepted.
    test::write_file(path,
                     lockfile_with_name("fine").replace(lockfile_with_name("fine").rfind("../later"), 8, "later"));
    // With "../later" renamed to "later" the same three records are accepted, so the refusals
    // above were due to the names alone. The offset from `rfind` is valid because both calls build
    // identical text.
    EXPECT_TRUE(read_lockfile_at(path));
}

// The line between `not_found` and `io` matters because `read_optional_lockfile` turns a missing
// file into "no lockfile". Anything wrongly counted as missing would look like a project with
// nothing installed.
TEST(LockfileRead, MissingOnlyForNoSuchFileOrNotADirectory) {
    TempDir dir;
    auto missing = read_lockfile_at(dir / "vorn.lock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    EXPECT_EQ(missing.error().message, (dir / "vorn.lock").string() + " is missing");
    EXPECT_EQ(missing.error().hint.value_or(""), "run 'vorn init' first");

    // A leading component that is a file: "not a directory" is missing too.
    dir.write("file", "x");
    auto below_file = read_lockfile_at(dir / "file" / "vorn.lock");
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error().kind, ErrorKind::not_found);

    // A link whose target is gone is missing.
    fs::create_symlink(dir / "nowhere", dir / "dangling.lock");
    EXPECT_EQ(read_lockfile_at(dir / "dangling.lock").error().kind, ErrorKind::not_found);

    // A loop of links is not missing: the file may well be there, so it is an
    // I/O error and never read as an empty project.
    fs::create_symlink(dir / "loop.lock", dir / "loop.lock");
    // The link points to itself, so resolving it fails with the system's own loop error, whose
    // text ends the message.
    auto loop = read_lockfile_at(dir / "loop.lock");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().kind, ErrorKind::io);
    EXPECT_EQ(loop.error().message,
              "cannot read " + (dir / "loop.lock").string() + ": Too many levels of symbolic links");

    // A folder in its place, a pipe in its place, bytes that are not UTF-8.
    fs::create_directory(dir / "folder.lock");
    // Opening a folder for reading can succeed on POSIX systems and fail only at the read, yet the
    // result must still be a plain I/O error.
    auto folder = read_lockfile_at(dir / "folder.lock");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::io);
    EXPECT_EQ(folder.error().message, "cannot read " + (dir / "folder.lock").string() + ": Is a directory");
    // Nothing ever opens the pipe for writing, so an ordinary blocking open for reading would wait
    // for good. The reader has to refuse it without waiting, or this test hangs.
    ASSERT_EQ(::mkfifo((dir / "pipe.lock").c_str(), 0600), 0);
    EXPECT_EQ(read_lockfile_at(dir / "pipe.lock").error().kind, ErrorKind::io);
    // The byte 0xE9 opens a three-byte UTF-8 sequence, but a line feed follows, so the text is not
    // valid UTF-8. It sits in a TOML comment, which shows that the whole file is checked and not
    // just its values.
    dir.write("latin1.lock", "version = 2 # caf\xe9\ncapabilities = []\n");
    EXPECT_EQ(read_lockfile_at(dir / "latin1.lock").error().kind, ErrorKind::io);
}

// The kind of error `read_lockfile_at(path)` gives to an unprivileged user:
// the read runs in a child process that drops to nobody (tests run as root
// in CI, where permissions would not stop a read). -1 when it succeeded.
int kind_as_nobody(const fs::path& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to go first: once the user id is no longer root, the process may not
        // change its group. Exit code 100 marks a failed drop, so the read never runs with root's
        // rights.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        auto read = read_lockfile_at(path);
        ::_exit(read ? 99 : static_cast<int>(read.error().kind));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status carries only eight bits, so error kinds must stay small and clear of the
    // reserved codes: 99 for a successful read, 100 for a failed drop, 101 for a child that did
    // not exit normally.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 101;
    return code == 99 ? -1 : code;
}

// Checks that a refused permission is reported as `io`. The modes are set explicitly on every
// level, because the dropped user needs the execute bit on each folder along the path to reach a
// file.
TEST(LockfileRead, UnreadableFileIsAnErrorNotMissing) {
    // Only root can switch to another user, so under an ordinary account the test is skipped and
    // not failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    TempDir dir(test::Reach::every_user);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    dir.write("open/vorn.lock", "{\"version\": 3, \"capabilities\": []}");
    dir.write("closed-file/vorn.lock", "{\"version\": 3, \"capabilities\": []}");
    dir.write("closed-folder/vorn.lock", "{\"version\": 3, \"capabilities\": []}");
    for (const char* sub : {"open", "closed-file", "closed-folder"}) {
        fs::permissions(dir / sub, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(dir / sub / "vorn.lock", fs::perms::owner_read | fs::perms::others_read);
    }
    // The two closed cases fail in different places: here the folder can be entered but the file
    // cannot be opened. In "closed-folder" the file itself is readable, but the path to it is
    // barred.
    fs::permissions(dir / "closed-file" / "vorn.lock", fs::perms::owner_read);
    fs::permissions(dir / "closed-folder", fs::perms::owner_all);  // nobody may not look inside

    // The dropped user reads what it may: else the cases below prove nothing.
    ASSERT_EQ(kind_as_nobody(dir / "open" / "vorn.lock"), -1) << "nobody could not read a lockfile open to it";
    EXPECT_EQ(kind_as_nobody(dir / "closed-file" / "vorn.lock"), static_cast<int>(ErrorKind::io));
    EXPECT_EQ(kind_as_nobody(dir / "closed-folder" / "vorn.lock"), static_cast<int>(ErrorKind::io));
    // In a folder the user may enter, absence can be seen for certain, so this one is `not_found`
    // even for the dropped user.
    EXPECT_EQ(kind_as_nobody(dir / "open" / "none.lock"), static_cast<int>(ErrorKind::not_found));
}

// A trailing slash is dropped from the path shown, and a final ".." is replaced by "vorn.lock".
// The paths are relative, so the working directory must not contain a folder of this name.
TEST(LockfileRead, MissingMessageRebuildsThePath) {
    auto message = [](const fs::path& p) { return read_lockfile_at(p).error().message; };
    EXPECT_EQ(message("no-such-dir-vorn-test/"), "no-such-dir-vorn-test is missing");
    EXPECT_EQ(message("no-such-dir-vorn-test/.."), "no-such-dir-vorn-test/vorn.lock is missing");
}

// Leading white space must not hide that the text is JSON, and `version` must be found even when
// it comes after `capabilities`.
TEST(LockfileRead, BlankLinesBeforeAnEmptySchema3Document) {
    TempDir dir;
    dir.write("vorn.lock", "\n   \n  {\"capabilities\": [], \"version\": 3}\n\n");
    const Lockfile lockfile = read_ok(dir / "vorn.lock");
    EXPECT_EQ(lockfile.version, 3);
    EXPECT_TRUE(lockfile.capabilities.empty());
}

// The optional variant has three outcomes: an error, success with no lockfile, and success with
// one. Only a missing file becomes the second; a file with version 9 is still an error.
TEST(LockfileRead, OptionalAndRequiredVariants) {
    TempDir dir;
    auto none = read_optional_lockfile(dir / "vorn.lock");
    ASSERT_TRUE(none);
    // The outer result was checked above. This looks at the optional inside it, which is empty
    // because there is no file.
    EXPECT_FALSE(*none);
    // The `require` functions take the project folder, not the lockfile path, and keep `not_found`
    // as an error.
    EXPECT_EQ(require_lockfile(dir.path()).error().kind, ErrorKind::not_found);
    dir.write("vorn.lock", "version = 9\n");
    EXPECT_EQ(read_optional_lockfile(dir / "vorn.lock").error().kind, ErrorKind::unsupported);
    EXPECT_EQ(require_scoped_lockfile(dir.path(), Scope::project).error().kind, ErrorKind::unsupported);
}

// ---- writing ---------------------------------------------------------------

TEST(LockfileWrite, EmptyLockfileIsFourLinesAndOneLineFeed) {
    EXPECT_EQ(render(Lockfile{}), "{\n  \"version\": 3,\n  \"capabilities\": []\n}\n");
    Lockfile old;
    old.version = 1;  // the writer ignores the version it was read with
    EXPECT_EQ(render(old), "{\n  \"version\": 3,\n  \"capabilities\": []\n}\n");
}

// A written record is a pair of name and target, so an entry without targets has no record to
// stand in. Writing and reading back loses it without an error.
TEST(LockfileWrite, EntryWithoutTargetsVanishes) {
    Lockfile lockfile;
    lockfile.capabilities["gone"] = CapabilityLockEntry{};
    lockfile.capabilities["kept"].targets["claude"] = target("p");
    TempDir dir;
    ASSERT_TRUE(write_lockfile(dir.path(), lockfile));
    const Lockfile back = read_ok(dir / "vorn.lock");
    EXPECT_FALSE(back.capabilities.contains("gone"));
    EXPECT_TRUE(back.capabilities.contains("kept"));
}

// Names compare byte by byte, not by path component or locale: "a" comes first as a prefix, then
// '-' (0x2D), '/' (0x2F) and 'b' (0x62). So "a-b" stands before "a/b", and "ab" comes last.
TEST(LockfileWrite, RecordsSortByNameBytesThenHarness) {
    Lockfile lockfile;
    for (const char* name : {"a/b", "a-b", "a", "ab"}) {
        // "codex" goes in before "claude", so the expected order cannot come from the order of
        // insertion.
        lockfile.capabilities[name].targets["codex"] = target("p");
        lockfile.capabilities[name].targets["claude"] = target("p");
    }
    const std::string text = render(lockfile);
    std::vector<std::string> order;
    // Takes the pairs from the text itself, since reading it back would sort them again. The
    // offsets are the lengths of the opening pieces, 9 for `"name": "` and 11 for `"target": "`.
    // It relies on `target` following `name` within a record.
    for (std::size_t at = text.find("\"name\": "); at != std::string::npos; at = text.find("\"name\": ", at + 1)) {
        const std::size_t start = at + 9;
        const std::size_t end = text.find('"', start);
        const std::size_t t = text.find("\"target\": \"", end) + 11;
        order.push_back(text.substr(start, end - start) + "@" + text.substr(t, text.find('"', t) - t));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a@claude", "a@codex", "a-b@claude", "a-b@codex", "a/b@claude",
                                               "a/b@codex", "ab@claude", "ab@codex"}));
    EXPECT_TRUE(text.ends_with("}\n"));
    EXPECT_FALSE(text.ends_with("\n\n"));
}

// Initialising creates the parent folders it needs, but anything already at the path counts as
// present and is left as it is, with success returned.
TEST(LockfileWrite, CreatesParentFoldersAndInitLeavesExistingThingsAlone) {
    TempDir dir;
    const fs::path deep = dir / "a" / "b" / "vorn.lock";
    ASSERT_TRUE(init_lockfile_at(deep));
    EXPECT_EQ(test::read_file(deep), "{\n  \"version\": 3,\n  \"capabilities\": []\n}\n");

    // The content is not a lockfile, and init still succeeds: it does not parse or repair what it
    // finds.
    dir.write("other/vorn.lock", "not a lockfile");
    ASSERT_TRUE(init_lockfile_at(dir / "other" / "vorn.lock"));
    EXPECT_EQ(dir.read("other/vorn.lock"), "not a lockfile");
    fs::create_directories(dir / "folder" / "vorn.lock");
    ASSERT_TRUE(init_lockfile_at(dir / "folder" / "vorn.lock"));
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "vorn.lock"));

    // The link dangles, so a check that follows links would call the path free and the write could
    // create the link's target. The link itself must count as present, and nothing may appear at
    // "elsewhere.lock".
    fs::create_symlink(dir / "elsewhere.lock", dir / "link.lock");
    ASSERT_TRUE(init_lockfile_at(dir / "link.lock"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere.lock"));

    // This variant takes the project folder, creates it if needed and returns the path of the
    // lockfile inside it.
    auto made = init_lockfile(dir / "project");
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, dir / "project" / "vorn.lock");
    EXPECT_TRUE(fs::is_regular_file(*made));

    dir.write("file", "x");
    // A parent that is a regular file cannot hold folders. For the writer this is an `io` error,
    // while the reader calls the same situation `not_found`.
    auto blocked = write_lockfile_at(dir / "file" / "sub" / "vorn.lock", Lockfile{});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ErrorKind::io);
}

// ---- migration ---------------------------------------------------------------

TEST(LockfileMigrate, LegacyRewrittenOnceAndSchema3LeftByteForByte) {
    // `from_version` is the schema found on disk before the call. A second run finds 3 and
    // rewrites nothing, so migrating again is harmless.
    for (const auto& [input, expected, version] :
         {std::tuple{"v1.lock", "v1.expected.lock", 1}, std::tuple{"v2.lock", "v2.expected.lock", 2}}) {
        SCOPED_TRACE(input);
        TempDir dir;
        dir.write("vorn.lock", test::read_file(fixture(input)));
        auto first = migrate_lockfile(dir / "vorn.lock");
        ASSERT_TRUE(first) << first.error().message;
        EXPECT_TRUE(first->rewritten);
        EXPECT_EQ(first->from_version, version);
        EXPECT_EQ(dir.read("vorn.lock"), test::read_file(fixture(expected)));
        auto second = migrate_lockfile(dir / "vorn.lock");
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->rewritten);
        EXPECT_EQ(second->from_version, 3);
    }
    TempDir dir;
    // This fixture repeats a name and target, which rendering would merge. Unchanged bytes
    // therefore show that the file was left alone and not rewritten with equal content.
    const std::string v3 = test::read_file(fixture("v3.lock"));
    dir.write("vorn.lock", v3);
    auto m = migrate_lockfile(dir / "vorn.lock");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->rewritten);
    EXPECT_EQ(dir.read("vorn.lock"), v3);

    // Migration needs an existing file: a missing one is an error, and no empty lockfile is
    // created in its place.
    EXPECT_EQ(migrate_lockfile(dir / "none.lock").error().kind, ErrorKind::not_found);
    EXPECT_FALSE(fs::exists(dir / "none.lock"));
    // A schema newer than 3 is refused before anything is written, so the file keeps its content.
    dir.write("new.lock", "version = 4\n");
    EXPECT_EQ(migrate_lockfile(dir / "new.lock").error().kind, ErrorKind::unsupported);
    EXPECT_EQ(dir.read("new.lock"), "version = 4\n");
}

// ---- paths -----------------------------------------------------------------

TEST(LockfilePaths, RecordedFormAndResolution) {
    // A relative recorded path is joined to the project root, and an absolute one is used as it
    // stands, with the root ignored.
    EXPECT_EQ(absolutize("/p", ".claude/x"), fs::path("/p/.claude/x"));
    EXPECT_EQ(absolutize("/p", "/abs/x"), fs::path("/abs/x"));

    EXPECT_EQ(project_lockfile("/p"), fs::path("/p/vorn.lock"));
    // Project scope must give the same path as `project_lockfile`, so that both ways of asking
    // reach one file.
    EXPECT_EQ(scoped_lockfile_path("/p", Scope::project), fs::path("/p/vorn.lock"));
}

}  // namespace
}  // namespace vorn
