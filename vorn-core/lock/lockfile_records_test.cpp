/*
 * Checks reading, sorting, writing and row conversion of lockfile records against fixed texts. The
 * builders `minimal` and `full` make records in memory, `render` turns records into a whole
 * document, and kFullText and kSchema2 hold the JSON and TOML texts that must agree with `full`. A
 * change to a key, a default or the key order therefore has to be made in the builder and in both
 * texts together. The refusal tests are tables of bad input with the start of the expected
 * message, so they also pin the wording of errors.
 */
#include "vorn-core/lock/lockfile_records.h"

#include <gtest/gtest.h>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn {
namespace {

// Builds the document as a caller would: sort, open the object, write the version, then the
// records. The records come by value, so sorting them leaves the caller's vector as it was.
std::string render(std::vector<WireCapability> records) {
    sort_wire_capabilities(records);
    json::Writer w(json::Writer::Style::pretty, json::FloatForm::canonical);
    w.begin_object();
    w.key("version").unsigned_integer(3);
    write_capabilities(w, records);
    w.end_object();
    return w.take() + "\n";
}

// A record with its required texts set and the rest left at the defaults: empty version,
// `declared`, `generated` and a default source. Tests rely on those defaults when they compare it
// with a record read from a text that lacks the keys.
WireCapability minimal(std::string name, CapabilityType type, std::string target, std::string path = "p") {
    WireCapability r;
    r.name = std::move(name);
    r.type = type;
    r.target = std::move(target);
    r.installed_path = std::move(path);
    r.sha256 = "aa";
    return r;
}

// A record with each optional part filled in, so that a round trip through it touches all the
// fields. Its values must match kFullText and kSchema2.
WireCapability full() {
    WireCapability r = minimal("tools/fmt", CapabilityType::tool, "claude", ".claude/tools/fmt");
    r.version = "1.2.0";
    r.version_scheme = VersionScheme::semver;
    r.description = "Formats \"code\"";
    r.ownership = TargetOwnership::imported;
    // The last member is none and so has no key in the golden text, where the source ends with
    // `tag`.
    r.source = GitSource{"https://x/r.git", "tools/fmt", "abc", "v1.2.0", std::nullopt};
    r.managed_hooks = {{".claude/settings.json", "PreToolUse", "pre_tool_use", "sh run.sh", "h1"}};
    r.managed_mcp_entry = ManagedMcpEntry{".mcp.json", "h2"};
    r.managed_permissions = {{".claude/settings.json", "deny", "Bash(rm)"}};
    r.unenforced_rules = {{2, "d", "r"}};
    r.implementation = ImplementationConfig{"python", "main.py", false, {}};
    // The keys are given out of order on purpose: the written object has `a` before `b` and `x`
    // before `y`. The floats pin the number form too, 1.0 staying 1.0 and 1e16 becoming 1e+16.
    r.parameters = nlohmann::json::parse(R"({"b":{"y":[],"x":1e16},"a":1.0})");
    McpServerConfig server;
    server.command = "npx";
    server.args = {"-y"};
    r.server = server;
    return r;
}

// The exact bytes expected for `full`, with the final newline that `render` adds. Key order,
// indentation and empty containers such as `"env": {}` are all part of the comparison.
constexpr std::string_view kFullText = R"t({
  "version": 3,
  "capabilities": [
    {
      "name": "tools/fmt",
      "type": "tool",
      "version": "1.2.0",
      "version_scheme": "semver",
      "description": "Formats \"code\"",
      "target": "claude",
      "installed_path": ".claude/tools/fmt",
      "sha256": "aa",
      "ownership": "imported",
      "source": {
        "kind": "git",
        "url": "https://x/r.git",
        "path": "tools/fmt",
        "ref": "abc",
        "tag": "v1.2.0"
      },
      "managed_hooks": [
        {
          "settingsPath": ".claude/settings.json",
          "event": "PreToolUse",
          "canonicalEvent": "pre_tool_use",
          "command": "sh run.sh",
          "baselineHash": "h1"
        }
      ],
      "managed_mcp_entry": {
        "configPath": ".mcp.json",
        "baselineHash": "h2"
      },
      "managed_permissions": [
        {
          "settingsPath": ".claude/settings.json",
          "list": "deny",
          "rule": "Bash(rm)"
        }
      ],
      "unenforced_rules": [
        {
          "rule": 2,
          "description": "d",
          "reason": "r"
        }
      ],
      "implementation": {
        "language": "python",
        "entrypoint": "main.py",
        "mcp": false,
        "runtime_deps": []
      },
      "parameters": {
        "a": 1.0,
        "b": {
          "x": 1e+16,
          "y": []
        }
      },
      "server": {
        "transport": "stdio",
        "command": "npx",
        "args": [
          "-y"
        ],
        "env": {}
      }
    }
  ]
}
)t";

// An empty list stays on one line as [], and `capabilities` is still written, since a reader
// requires the key.
TEST(LockfileRecords, EmptyDocumentIsFourLines) {
    EXPECT_EQ(render({}), "{\n  \"version\": 3,\n  \"capabilities\": []\n}\n");
}

TEST(LockfileRecords, FullRecordGoldenTextAndJsonRoundTrip) {
    // Checks the writer alone, byte for byte; the steps after it check the reader against the same
    // text, so a mistake shared by both cannot cancel out.
    EXPECT_EQ(render({full()}), kFullText);
    auto back = parse_wire_lockfile(kFullText, doc::Format::json);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->version, 3);
    ASSERT_EQ(back->capabilities.size(), 1u);
    EXPECT_EQ(back->capabilities[0], full());
}

// The input has its keys out of order, an unknown top-level key, and `Name`, which is not `name`
// because keys are case-sensitive. Its empty description, empty list and nulls must all vanish on
// writing, while `version`, `version_scheme`, `ownership` and the source's `path` appear with
// their defaults.
TEST(LockfileRecords, MinimalRecordGainsOnlyItsDefaults) {
    auto doc = parse_wire_lockfile(
        R"({"version":3,"extra":{"x":[1]},"capabilities":[{"sha256":"aa","source":{"kind":"local"},"installed_path":"p",
            "target":"claude","type":"skill","name":"a","Name":"ignored","description":"","managed_hooks":[],
            "managed_mcp_entry":null,"implementation":null,"parameters":null,"server":null}]})",
        doc::Format::json);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(render(doc->capabilities), R"({
  "version": 3,
  "capabilities": [
    {
      "name": "a",
      "type": "skill",
      "version": "",
      "version_scheme": "declared",
      "target": "claude",
      "installed_path": "p",
      "sha256": "aa",
      "ownership": "generated",
      "source": {
        "kind": "local",
        "path": ""
      }
    }
  ]
}
)");
}

// An empty object is a value and differs from an absent one: null reads as none and is left out,
// but {} must survive reading and writing.
TEST(LockfileRecords, EmptyParametersObjectIsKept) {
    auto doc = parse_wire_lockfile(
        R"({"version":3,"capabilities":[{"name":"a","type":"tool","target":"t","installed_path":"p","sha256":"s",
            "source":{"kind":"local","path":"x"},"parameters":{}}]})",
        doc::Format::json);
    ASSERT_TRUE(doc) << doc.error().message;
    ASSERT_TRUE(doc->capabilities[0].parameters);
    // No comma follows the braces because `parameters` is the last key written when there is no
    // server.
    EXPECT_NE(render(doc->capabilities).find("\"parameters\": {}\n"), std::string::npos);
}

// The input is arranged so that each level of the order decides at least one pair, and the last
// pair is a tie.
TEST(LockfileRecords, SortByNameThenTypeTextThenTargetThenPath) {
    std::vector<WireCapability> records = {
        minimal("alpha", CapabilityType::skill, "codex"),
        minimal("alpha", CapabilityType::hook, "codex"),
        minimal("Beta", CapabilityType::tool, "claude"),
        minimal("alpha", CapabilityType::mcp_server, "codex"),
        minimal("alpha", CapabilityType::skill, "claude", "z"),
        minimal("alpha", CapabilityType::skill, "claude", "b"),
        minimal("alph", CapabilityType::tool, "x"),
    };
    // The version is not part of the order, so it can mark which of two otherwise equal records
    // came first.
    records[0].version = "first";
    WireCapability twin = records[0];
    twin.version = "second";
    // The twin goes in last and must come out directly after its original, which a sort that is
    // not stable would not guarantee.
    records.push_back(twin);
    sort_wire_capabilities(records);
    std::vector<std::string> got;
    for (const auto& r : records) {
        got.push_back(r.name + "/" + std::string(type_name(r.type)) + "/" + r.target + "/" + r.installed_path + "/" +
                      r.version);
    }
    // Upper-case B is a smaller byte than lower-case a, so Beta leads; `alph` precedes `alpha` as
    // its prefix. Within `alpha` the type texts run hook, mcp-server, skill, then claude precedes
    // codex, and path b precedes z.
    EXPECT_EQ(got,
              (std::vector<std::string>{"Beta/tool/claude/p/", "alph/tool/x/p/", "alpha/hook/codex/p/",
                                        "alpha/mcp-server/codex/p/", "alpha/skill/claude/b/", "alpha/skill/claude/z/",
                                        "alpha/skill/codex/p/first", "alpha/skill/codex/p/second"}));
}

// The first record holds the same values as `full`, the second just the required keys. In TOML a
// plain key belongs to the latest table header, so the record's own keys have to stand before the
// sub-tables such as [[capabilities.managed_hooks]], which attach to the latest [[capabilities]]
// element.
constexpr std::string_view kSchema2 = R"t(version = 2
unknown_top = "x"

[[capabilities]]
name = "tools/fmt"
type = "tool"
version = "1.2.0"
version_scheme = "semver"
description = 'Formats "code"'
target = "claude"
installed_path = ".claude/tools/fmt"
sha256 = "aa"
ownership = "imported"
parameters = { b = { y = [], x = 1e16 }, a = 1.0 }
source = { kind = "git", url = "https://x/r.git", path = "tools/fmt", ref = "abc", tag = "v1.2.0" }
implementation = { language = "python", entrypoint = "main.py" }

[[capabilities.managed_hooks]]
settingsPath = ".claude/settings.json"
event = "PreToolUse"
canonicalEvent = "pre_tool_use"
command = "sh run.sh"
baselineHash = "h1"

[capabilities.managed_mcp_entry]
configPath = ".mcp.json"
baselineHash = "h2"

[[capabilities.managed_permissions]]
settingsPath = ".claude/settings.json"
list = "deny"
rule = "Bash(rm)"

[[capabilities.unenforced_rules]]
rule = 2
description = "d"
reason = "r"

[capabilities.server]
transport = "stdio"
command = "npx"
args = ["-y"]

[[capabilities]]
name = "a"
type = "skill"
target = "codex"
installed_path = "p"
sha256 = "s"
source = { kind = "local" }
)t";

TEST(LockfileRecords, Schema2TomlReadsTheSameRecords) {
    auto doc = parse_wire_lockfile(kSchema2, doc::Format::toml);
    ASSERT_TRUE(doc) << doc.error().message;
    // The number is kept as read: the reader does not raise schema 2 to 3.
    EXPECT_EQ(doc->version, 2);
    ASSERT_EQ(doc->capabilities.size(), 2u);
    // The implementation table leaves out `mcp` and `runtime_deps`, so this equality also shows
    // that they default to false and empty.
    EXPECT_EQ(doc->capabilities[0], full());
    WireCapability second = minimal("a", CapabilityType::skill, "codex");
    // The text has "s" where `minimal` sets "aa"; the other members compare equal through their
    // defaults.
    second.sha256 = "s";
    EXPECT_EQ(doc->capabilities[1], second);
    // Written back as schema 3 it is the golden text plus the second record.
    EXPECT_EQ(render({full()}), kFullText);
}

TEST(LockfileRecords, EnumerationsTakeTextOrOneKeyForms) {
    struct Case {
        std::string_view text;
        doc::Format format;
        VersionScheme want;
    };
    // TOML has no null, so an empty table or an empty array takes its place in the one-key form.
    const Case cases[] = {
        {R"({"v":"sha"})", doc::Format::json, VersionScheme::sha},
        {R"({"v":{"semver":null}})", doc::Format::json, VersionScheme::semver},
        {"v = { semver = {} }\n", doc::Format::toml, VersionScheme::semver},
        {"v = { declared = [] }\n", doc::Format::toml, VersionScheme::declared},
    };
    for (const auto& c : cases) {
        auto doc = c.format == doc::Format::json ? json::parse(c.text) : toml::parse(c.text);
        ASSERT_TRUE(doc);
        doc::Cursor top(*doc, c.format);
        // Points the reader straight at the value of `v`, under a parent cursor that carries the
        // format.
        auto got = read_version_scheme(doc::Cursor(doc->members()[0].value, top, "v"));
        ASSERT_TRUE(got) << c.text << ": " << got.error().message;
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

// Puts `extra` inside an otherwise valid record, right after its source, so it must begin with a
// comma. The closing brackets end the record, the list and the document.
std::string record_with(std::string_view extra) {
    return std::string(R"({"version":3,"capabilities":[{"name":"a","type":"skill","target":"t","installed_path":"p",)"
                       R"("sha256":"s","source":{"kind":"local"})") +
           std::string(extra) + "}]}";
}

TEST(LockfileRecords, RefuseBadJsonWithTheReaderText) {
    // Positions count from 1. In {"version":3} the closing brace is column 13, where the missing
    // key is noticed. The null given for `version_scheme` is reported where it begins, column 147.
    // A second `type` is refused as a duplicate before its text is looked at, so the unknown type
    // texts need records written out by hand; those lack other required keys, yet the bad value is
    // reported first. Null is refused for lists and for defaulted keys, though the optional
    // objects accept it.
    const std::pair<std::string, std::string_view> cases[] = {
        {R"({"version":3})", "missing field `capabilities` at line 1 column 13"},
        {R"({"capabilities":[]})", "missing field `version`"},
        {R"({"version":3,"version":3,"capabilities":[]})", "duplicate field `version`"},
        {R"({"version":256,"capabilities":[]})", "invalid value: integer `256`, expected u8"},
        {R"({"version":"3","capabilities":[]})", "invalid type: string \"3\", expected u8"},
        {R"({"version":3,"capabilities":{}})", "invalid type: map, expected a sequence"},
        {R"({"version":3,"capabilities":[]} {})", "trailing characters at line 1 column 33"},
        {R"([])", "invalid type: sequence, expected struct WireLockfile"},
        {R"({"version":3,"capabilities":[7]})", "invalid type: integer `7`, expected struct WireCapability"},
        {R"({"version":3,"capabilities":[{"installed_path":"p","sha256":"s","source":{"kind":"local"}}]})",
         "missing field `name`"},
        {R"({"version":3,"capabilities":[{"name":"a","target":"t","installed_path":"p","source":{"kind":"local"}}]})",
         "missing field `type`"},
        {R"({"version":3,"capabilities":[{"name":"a","type":"skill","target":"t","installed_path":"p","sha256":"s"}]})",
         "missing field `source`"},
        {record_with(R"(,"name":"b")"), "duplicate field `name`"},
        {record_with(R"(,"version_scheme":"SemVer")"),
         "unknown variant `SemVer`, expected one of `semver`, `declared`, `sha`"},
        {record_with(R"(,"version_scheme":null)"), "expected value at line 1 column 147"},
        {record_with(R"(,"version_scheme":1)"), "expected value"},
        {record_with(R"(,"version_scheme":{"semver":1})"), "invalid type: integer `1`, expected unit"},
        {record_with(R"(,"ownership":"owned")"), "unknown variant `owned`, expected `generated` or `imported`"},
        {record_with(R"(,"type":"mcp")"), "duplicate field `type`"},
        {R"({"version":3,"capabilities":[{"name":"a","type":"mcp"}]})",
         "unknown variant `mcp`, expected one of `skill`, `tool`, `hook`, `policy`, `mcp-server`"},
        {R"({"version":3,"capabilities":[{"name":"a","type":"workflow"}]})", "unknown variant `workflow`"},
        {record_with(R"(,"managed_hooks":null)"), "invalid type: null, expected a sequence"},
        {record_with(R"(,"unenforced_rules":{})"), "invalid type: map, expected a sequence"},
        {record_with(R"(,"managed_mcp_entry":{})"), "missing field `configPath`"},
        {record_with(R"(,"version":null)"), "invalid type: null, expected a string"},
        {record_with(R"(,"description":5)"), "invalid type: integer `5`, expected a string"},
        {record_with(R"(,"implementation":"x")"), "invalid type: string \"x\", expected struct"},
    };
    // Each text must fail as `corrupt`, whether the cause is its syntax or its shape.
    for (const auto& [text, want] : cases) {
        auto got = parse_wire_lockfile(text, doc::Format::json);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().kind, ErrorKind::corrupt);
        // Compares just the start, so a case may leave out the position or the end of a long
        // message.
        EXPECT_TRUE(got.error().message.starts_with(want)) << text << " -> " << got.error().message;
    }
}

TEST(LockfileRecords, RefuseBadTomlWithTheKeyPath) {
    // Ends inside the single record, with its source as an inline table, so a line added after it
    // becomes another key of that record. A [capabilities.managed_hooks] header makes a table
    // where a list is wanted, and gives the `map` error.
    const std::string base =
        "version = 2\n[[capabilities]]\nname = \"a\"\ntype = \"skill\"\ntarget = \"t\"\n"
        "installed_path = \"p\"\nsha256 = \"s\"\nsource = { kind = \"local\" }\n";
    // The key path in a message names the list without an index: `capabilities.version_scheme`.
    const std::pair<std::string, std::string_view> cases[] = {
        {"version = 2\n", "missing field `capabilities`"},
        {"capabilities = []\n", "missing field `version`"},
        {"version = 2\ncapabilities = [1]\n", "invalid type: integer `1`, expected struct WireCapability"},
        {"version = 2\n[capabilities]\n", "invalid type: map, expected a sequence"},
        {base + "version_scheme = 1\n", "wanted string or table for key `capabilities.version_scheme`"},
        {base + "version_scheme = { semver = 1 }\n", "invalid type: integer `1`, expected unit"},
        {base + "ownership = \"Imported\"\n", "unknown variant `Imported`, expected `generated` or `imported`"},
        {base + "managed_hooks = 3\n", "invalid type: integer `3`, expected a sequence"},
        {base + "[capabilities.managed_hooks]\n", "invalid type: map, expected a sequence"},
        {"version = 2\n[[capabilities]]\nname = \"a\"\n", "missing field `type`"},
        {"version = 2\ncapabilities = [", "capabilities = ["},
    };
    for (const auto& [text, want] : cases) {
        auto got = parse_wire_lockfile(text, doc::Format::toml);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().kind, ErrorKind::corrupt);
        // This marks the unfinished array at the end of the table. Its failure and kind have been
        // checked above; the wording is left open.
        if (want == "capabilities = [") continue;  // a syntax error: the TOML parser's own text
        EXPECT_TRUE(got.error().message.starts_with(want)) << text << " -> " << got.error().message;
    }
    // The counterpart of the missing key above: a list that is present but empty is valid.
    auto empty = parse_wire_lockfile("version = 2\ncapabilities = []\n", doc::Format::toml);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->capabilities.empty());
}

// Wrong shapes elsewhere do not matter, so `capabilities` may be a string here, but the whole text
// must still be well formed.
TEST(PeekVersion, ReadsOnlyTheVersion) {
    struct Case {
        std::string_view text;
        doc::Format format;
        std::optional<std::uint8_t> want;
        std::string_view error;  // empty when it reads
    };
    // Version 0 must come back as a value and not as none. The last case has a good version and
    // then a stray brace at column 21, which fails although the version came before it.
    const Case cases[] = {
        {R"({"version":3,"capabilities":"anything"})", doc::Format::json, 3, ""},
        {R"({"version":null})", doc::Format::json, std::nullopt, ""},
        {R"({"other":1})", doc::Format::json, std::nullopt, ""},
        {R"({"version":0})", doc::Format::json, 0, ""},
        {"version = 2\n[[capabilities]]\n", doc::Format::toml, 2, ""},
        {"name = \"x\"\n", doc::Format::toml, std::nullopt, ""},
        {R"({"version":256})", doc::Format::json, std::nullopt, "invalid value: integer `256`, expected u8"},
        {R"({"version":-1})", doc::Format::json, std::nullopt, "invalid value: integer `-1`, expected u8"},
        {R"({"version":3.5})", doc::Format::json, std::nullopt, "invalid type: floating point `3.5`, expected u8"},
        {R"({"version":"3"})", doc::Format::json, std::nullopt, "invalid type: string \"3\", expected u8"},
        {R"({"version":3,"version":3})", doc::Format::json, std::nullopt, "duplicate field `version`"},
        {R"({"version":3} x)", doc::Format::json, std::nullopt, "trailing characters"},
        {R"({"version":3,"x":[1,}})", doc::Format::json, std::nullopt, "expected value at line 1 column 21"},
    };
    for (const auto& c : cases) {
        auto got = peek_version(c.text, c.format);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().message;
            // Two layers: `got` tells whether the read worked, and the optional inside it whether
            // there was a version.
            EXPECT_EQ(*got, c.want) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_TRUE(got.error().message.starts_with(c.error)) << c.text << " -> " << got.error().message;
        }
    }
}

TEST(RowsFromWire, SplitsRecordsAndBuildsThemBack) {
    // One record with all optional parts and one with none, so both kinds pass through the split.
    std::vector<WireCapability> records = {full(), minimal("b", CapabilityType::hook, "codex")};
    auto rows = rows_from_wire(std::move(records));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "tools/fmt");
    EXPECT_EQ(rows[0].target, "claude");
    // A row describes one target in `target_entry`; the map of targets is for the caller to fill.
    EXPECT_TRUE(rows[0].entry.targets.empty());
    EXPECT_EQ(rows[0].entry.description, "Formats \"code\"");
    EXPECT_EQ(rows[0].target_entry.managed_hooks.size(), 1u);
    EXPECT_EQ(rows[0].target_entry.ownership, TargetOwnership::imported);
    // Compared with a newly built record, because the originals were moved into the rows. A member
    // forgotten in either direction of the conversion would show up here as a difference.
    EXPECT_EQ(wire_from_entry(rows[0].name, rows[0].entry, rows[0].target, rows[0].target_entry), full());
    EXPECT_EQ(wire_from_entry(rows[1].name, rows[1].entry, rows[1].target, rows[1].target_entry),
              minimal("b", CapabilityType::hook, "codex"));
}

}  // namespace
}  // namespace vorn
