/*
 * Exercises merging hook registrations into settings text and taking them out again, in the
 * grouped and the flat layout. Most tests pass text straight to `merge_fragment` and
 * `without_registrations`; the last one works on a file in a temporary folder. `command_fragment`
 * or a parsed literal supplies what to merge, and `record` supplies the matching registration that
 * a later merge or removal looks for. Where layout matters the result is compared as exact text,
 * otherwise it is parsed first so that spacing plays no part. Results are asserted before they are
 * dereferenced where a failure is plausible, and the error cases check kind and message.
 */
#include "vorn-core/harness/hook_settings.h"

#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"

namespace vorn {
namespace {

using Shape = HookSettingsShape;

// Goes through the project's own reader, so number kinds arrive as `merge_fragment` would see
// them. The result is dereferenced unchecked: the text must be valid JSON.
nlohmann::json parse(std::string_view text) { return doc::to_json(*json::parse(text)); }

// Argument order is file, event, command. The two members filled with fixed values, the empty
// optional and "x", take no part in what these tests compare.
ManagedHook record(std::string settings_path, std::string event, std::string command) {
    return ManagedHook{std::move(settings_path), std::move(event), std::nullopt, std::move(command), "x"};
}

// A harness's settings file as users leave them: foreign hooks, unrelated
// settings, odd spacing. Merging one registration and removing it again.
struct RealFile {
    // Shown by SCOPED_TRACE when a row fails.
    const char* name;
    Shape shape;
    // Serves both as the label given to the merge and as the settings path in the record; removal
    // matches on it, so the two must be the same text.
    const char* label;
    // The text before the merge. Its spacing and member order are meant to differ from the
    // rewritten form.
    const char* existing;
    const char* event;
    const char* command;
    const char* merged;   // no final newline
    const char* removed;  // the foreign content alone, with a final newline
};

// The rows cover an event that already holds a foreign group (the new one goes after it), CRLF and
// tabs with an event the file lacks, the flat layout, and a flat file with neither `version` nor
// `hooks`. Removal does not bring back the first text: the layout stays normalised, and in the
// last row the added `"hooks": {}` and `"version": 1` remain. In the second row `PreToolUse`
// disappears again, because its one group was the registration.
const RealFile kRealFiles[] = {
    {"claude", Shape::grouped, ".claude/settings.json",
     "{\n    \"permissions\": {\"allow\": [\"Bash(npm test)\"],   \"deny\": []},\n  "
     "\"env\":{\"FOO\":\"1\"},\n"
     "  \"hooks\": {\n     \"PreToolUse\": [ {\"matcher\": \"Bash\", \"hooks\": [ {\"type\": "
     "\"command\", "
     "\"command\": \"./guard.sh\", \"timeout\": 30} ] } ],\n"
     "     \"Stop\": [{\"hooks\":[{\"type\":\"command\",\"command\":\"notify-send done\"}]}]\n  "
     "},\n"
     "  \"model\": \"opus\"\n}\n",
     "Stop", "sh .claude/hooks/lint/run.sh",
     R"J({
  "env": {
    "FOO": "1"
  },
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "./guard.sh",
            "timeout": 30,
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "notify-send done",
            "type": "command"
          }
        ]
      },
      {
        "hooks": [
          {
            "command": "sh .claude/hooks/lint/run.sh",
            "type": "command"
          }
        ]
      }
    ]
  },
  "model": "opus",
  "permissions": {
    "allow": [
      "Bash(npm test)"
    ],
    "deny": []
  }
})J",
     R"J({
  "env": {
    "FOO": "1"
  },
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "./guard.sh",
            "timeout": 30,
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "notify-send done",
            "type": "command"
          }
        ]
      }
    ]
  },
  "model": "opus",
  "permissions": {
    "allow": [
      "Bash(npm test)"
    ],
    "deny": []
  }
}
)J"},
    {"codex with CRLF and a new event", Shape::grouped, ".codex/hooks.json",
     "{\r\n\t\"hooks\":{\r\n\t\t\"SessionStart\":[{\"hooks\":[{\"type\":\"command\",\"command\":"
     "\"echo hi\","
     "\"statusMessage\":\"greeting\"}]}]\r\n\t}\r\n}\r\n",
     "PreToolUse", "sh .agents/hooks/guard/run.sh",
     R"({
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "sh .agents/hooks/guard/run.sh",
            "type": "command"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "echo hi",
            "statusMessage": "greeting",
            "type": "command"
          }
        ]
      }
    ]
  }
})",
     R"({
  "hooks": {
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "echo hi",
            "statusMessage": "greeting",
            "type": "command"
          }
        ]
      }
    ]
  }
}
)"},
    {"cursor", Shape::flat, ".cursor/hooks.json",
     R"({"version":1,"hooks":{"stop":[{"command":"./audit.sh","timeout":5}],"afterFileEdit":[{"command":"./format.sh"}]}})",
     "stop", "sh .cursor/hooks/lint/run.sh",
     R"({
  "hooks": {
    "afterFileEdit": [
      {
        "command": "./format.sh"
      }
    ],
    "stop": [
      {
        "command": "./audit.sh",
        "timeout": 5
      },
      {
        "command": "sh .cursor/hooks/lint/run.sh"
      }
    ]
  },
  "version": 1
})",
     R"({
  "hooks": {
    "afterFileEdit": [
      {
        "command": "./format.sh"
      }
    ],
    "stop": [
      {
        "command": "./audit.sh",
        "timeout": 5
      }
    ]
  },
  "version": 1
}
)"},
    {"opencode without version or hooks", Shape::flat, ".opencode/opencode.json",
     "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n\t\"mcp\": {\"docs\": {\"type\": "
     "\"local\", "
     "\"command\": [\"uvx\", \"docs-mcp\"]}},\n  \"permission\": {\"bash\": {\"git push\": "
     "\"deny\"}}\n}",
     "session.idle", "sh .opencode/hooks/h/run.sh",
     R"({
  "$schema": "https://opencode.ai/config.json",
  "hooks": {
    "session.idle": [
      {
        "command": "sh .opencode/hooks/h/run.sh"
      }
    ]
  },
  "mcp": {
    "docs": {
      "command": [
        "uvx",
        "docs-mcp"
      ],
      "type": "local"
    }
  },
  "permission": {
    "bash": {
      "git push": "deny"
    }
  },
  "version": 1
})",
     R"({
  "$schema": "https://opencode.ai/config.json",
  "hooks": {},
  "mcp": {
    "docs": {
      "command": [
        "uvx",
        "docs-mcp"
      ],
      "type": "local"
    }
  },
  "permission": {
    "bash": {
      "git push": "deny"
    }
  },
  "version": 1
}
)"},
};

// Runs a full round trip for each row: merge, merge again, then remove by record. The removal
// starts from the merged text, so a wrong merge would also show up there.
TEST(HookSettings, MergesIntoAndRemovesFromRealSettingsFiles) {
    for (const RealFile& c : kRealFiles) {
        SCOPED_TRACE(c.name);
        // Built from the same event and command as the record below, which is what lets the
        // removal find the entry again.
        nlohmann::json fragment = command_fragment(c.shape, c.event, c.command);
        auto merged = merge_fragment(c.shape, c.label, std::string(c.existing), fragment);
        ASSERT_TRUE(merged) << merged.error().message;
        // Compared as text, so indentation, member order and the missing final newline are all
        // part of the check.
        EXPECT_EQ(*merged, c.merged);
        // A second merge of the same registration changes nothing.
        EXPECT_EQ(*merge_fragment(c.shape, c.label, *merged, fragment), *merged);

        // A removal is driven by records, not by the fragment, and needs the file label, the event
        // and the command to agree.
        std::vector<ManagedHook> records = {record(c.label, c.event, c.command)};
        auto removed = without_registrations(c.label, *merged, records);
        ASSERT_TRUE(removed) << removed.error().message;
        // The outer Result tells whether the document could be read, the inner optional whether
        // anything changed. Here one entry must have gone, so a text is required.
        ASSERT_TRUE(removed->has_value());
        // Unlike the merged text, this one ends with a newline.
        EXPECT_EQ(**removed, c.removed);
    }
}

// Covers a missing file, an empty file, and a fragment that brings no events.
TEST(HookSettings, MergeIntoNothingStartsADocumentOfTheShape) {
    nlohmann::json grouped = command_fragment(Shape::grouped, "Stop", "sh x");
    nlohmann::json flat = command_fragment(Shape::flat, "stop", "sh x");
    // No text and an empty text both count as nothing. A text of blanks does not: `"  \n"` is
    // reported as corrupt in the test of refused documents below.
    for (const std::optional<std::string>& existing : {std::optional<std::string>(), std::optional<std::string>("")}) {
        EXPECT_EQ(*merge_fragment(Shape::grouped, "h.json", existing, grouped),
                  "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          "
                  "{\n            "
                  "\"command\": \"sh x\",\n            \"type\": \"command\"\n          }\n        "
                  "]\n      }\n    "
                  "]\n  }\n}");
        // The flat layout also gets its `version`, sorted after `hooks`.
        EXPECT_EQ(*merge_fragment(Shape::flat, "h.json", existing, flat),
                  "{\n  \"hooks\": {\n    \"stop\": [\n      {\n        \"command\": \"sh x\"\n    "
                  "  }\n    ]\n  "
                  "},\n  \"version\": 1\n}");
    }
    // A fragment with no events still leaves the document's skeleton.
    EXPECT_EQ(*merge_fragment(Shape::flat, "h.json", std::nullopt, parse(R"({"hooks":{}})")),
              "{\n  \"hooks\": {},\n  \"version\": 1\n}");
    // The existing member stays and an empty `hooks` is added, but no `version`, since that
    // belongs to the flat layout.
    EXPECT_EQ(*merge_fragment(Shape::grouped, "h.json", std::string("{\"a\":true}"), parse(R"({"hooks":{}})")),
              "{\n  \"a\": true,\n  \"hooks\": {}\n}");
}

// The flat fragment carries `version` 1, yet a version already in the document wins, even when it
// is a string, null or a fraction.
TEST(HookSettings, FlatVersionIsKeptWhateverItIs) {
    nlohmann::json flat = command_fragment(Shape::flat, "stop", "sh x");
    // These are raw JSON pieces, hence the inner quotes around one.
    for (const char* version : {"2", "\"one\"", "null", "1.5"}) {
        // Doubled braces are fmt's escape for a single brace, so "2" gives `{"version": 2}`.
        std::string existing = fmt::format(R"({{"version": {}}})", version);
        auto merged = merge_fragment(Shape::flat, "h.json", existing, flat);
        ASSERT_TRUE(merged) << merged.error().message;
        // Searching the text rather than a parsed value shows that the spelling survives too, such
        // as 1.5. For null it shows that a member present with a null value is not taken for a
        // missing one.
        EXPECT_NE(merged->find(fmt::format("\"version\": {}", version)), std::string::npos) << *merged;
    }
}

// Merging appends a group unless an equal one is there, so what counts as equal decides whether
// registrations pile up. These cases fix that: number kind counts, member order does not, and an
// extra member such as `matcher` makes a different group.
TEST(HookSettings, DuplicateGroupsCollapseButOneDiffersFromOnePointZero) {
    nlohmann::json with_int = parse(R"({"hooks":{"Stop":[{"hooks":[{"command":"a","type":"command"}],"timeout":1}]}})");
    // Differs from `with_int` in the member order, which must not matter, and in 1.0 for 1, which
    // must.
    nlohmann::json with_float =
        parse(R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"a"}],"timeout":1.0}]}})");
    std::string once = *merge_fragment(Shape::grouped, "s.json", std::nullopt, with_int);
    // The group is already held, so the text comes back unchanged.
    EXPECT_EQ(*merge_fragment(Shape::grouped, "s.json", once, with_int), once);
    std::string both = *merge_fragment(Shape::grouped, "s.json", once, with_float);
    // Two groups are expected because 1 and 1.0 differ; under plain numeric equality the second
    // would be dropped as a duplicate.
    nlohmann::json groups = parse(both)["hooks"]["Stop"];
    ASSERT_EQ(groups.size(), 2u);
    // The newline in the searched text is needed: without it, `"timeout": 1` would also match the
    // start of `"timeout": 1.0`. It follows the number directly because `timeout` sorts after
    // `hooks` and so comes last in the group.
    EXPECT_NE(both.find("\"timeout\": 1\n"), std::string::npos);
    EXPECT_NE(both.find("\"timeout\": 1.0\n"), std::string::npos);

    // Duplicates inside one fragment collapse; member order never matters.
    nlohmann::json twice = parse(R"({"hooks":{"Stop":[{"hooks":[{"command":"a","type":"command"}]},
                                                      {"hooks":[{"type":"command","command":"a"}]}]}})");
    // The two groups in the fragment are equal, so the second finds the first already in the new
    // document and is skipped.
    EXPECT_EQ(parse(*merge_fragment(Shape::grouped, "s.json", std::nullopt, twice))["hooks"]["Stop"].size(), 1u);

    // An existing group with another matcher stays; the new one comes after.
    std::string matched = R"({"hooks":{"Stop":[{"matcher":"Bash","hooks":[{"command":"a","type":"command"}]}]}})";
    nlohmann::json plain = parse(R"({"hooks":{"Stop":[{"hooks":[{"command":"a","type":"command"}]}]}})");
    // Both groups run the same command, but equality is judged on the whole group, so the missing
    // `matcher` is enough to add the new one.
    nlohmann::json stop = parse(*merge_fragment(Shape::grouped, "s.json", matched, plain))["hooks"]["Stop"];
    ASSERT_EQ(stop.size(), 2u);
    // Existing groups keep their place and new ones are appended, so the position tells which is
    // which.
    EXPECT_EQ(stop[0]["matcher"], "Bash");
    EXPECT_FALSE(stop[1].contains("matcher"));
}

// A merge given the registrations this capability recorded replaces them
// when it would otherwise add a group beside them, and changes nothing when
// the recorded registration is there as written.
TEST(HookSettings, MergeReplacesTheRecordedRegistration) {
    // The cases use "s.json" as the merged file's label; a record applies to it when its own path
    // is the same text.
    const nlohmann::json grouped = command_fragment(Shape::grouped, "Stop", "run.sh");
    const nlohmann::json flat = command_fragment(Shape::flat, "stop", "run.sh");
    struct Case {
        const char* name;
        Shape shape;
        nlohmann::json fragment;
        // Registrations made earlier, passed to the merge as the ones it may replace.
        std::vector<ManagedHook> recorded;
        const char* existing;
        const char* hooks;  // the merged document's `hooks`
    };
    // In the first two rows the added `timeout` makes the existing entry differ from the fragment,
    // so a plain merge would put a second one beside it. The recorded command finds the edited
    // entry, it is taken out, and a fresh group is appended; `mine.sh` in the shared group stays.
    // In the third row the record names `beforeStop`, which is emptied and pruned while `stop`
    // gains the entry. In the last row the record belongs to other.json, so the edited entry stays
    // and the new group follows it.
    const std::vector<Case> cases = {
        {"edited entry",
         Shape::grouped,
         grouped,
         {record("s.json", "Stop", "run.sh")},
         R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"run.sh","timeout":5}]}]}})",
         R"({"Stop":[{"hooks":[{"command":"run.sh","type":"command"}]}]})"},
        {"edited entry in a group the user shares",
         Shape::grouped,
         grouped,
         {record("s.json", "Stop", "run.sh")},
         R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"mine.sh"},)"
         R"({"type":"command","command":"run.sh","timeout":5}]}]}})",
         R"({"Stop":[{"hooks":[{"command":"mine.sh","type":"command"}]},)"
         R"({"hooks":[{"command":"run.sh","type":"command"}]}]})"},
        {"former event",
         Shape::flat,
         flat,
         {record("s.json", "beforeStop", "run.sh")},
         R"({"version":1,"hooks":{"beforeStop":[{"command":"run.sh"}],"stop":[{"command":"mine.sh"}]}})",
         R"({"stop":[{"command":"mine.sh"},{"command":"run.sh"}]})"},
        {"recorded in another file",
         Shape::grouped,
         grouped,
         {record("other.json", "Stop", "run.sh")},
         R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"run.sh","timeout":5}]}]}})",
         R"({"Stop":[{"hooks":[{"command":"run.sh","timeout":5,"type":"command"}]},)"
         R"({"hooks":[{"command":"run.sh","type":"command"}]}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No folder is passed, so entries are found by the recorded command alone.
        auto merged = merge_fragment(c.shape, "s.json", std::string(c.existing), c.fragment, c.recorded);
        ASSERT_TRUE(merged) << merged.error().message;
        // Compares parsed values: member order is free, but the order of the groups in an array
        // still counts.
        EXPECT_EQ(parse(*merged)["hooks"], parse(c.hooks));
    }
    // As written, it stays where it is, ahead of the user's group.
    const std::string intact =
        *merge_fragment(Shape::grouped, "s.json",
                        std::string(R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"run.sh"}]},)"
                                    R"({"hooks":[{"type":"command","command":"mine.sh"}]}]}})"),
                        grouped);
    // The group equals the fragment's, so the merge has nothing to add and does not start
    // replacing. If it did, the registration would be taken out and appended again, landing behind
    // `mine.sh`, and the texts would differ.
    EXPECT_EQ(*merge_fragment(Shape::grouped, "s.json", intact, grouped, {record("s.json", "Stop", "run.sh")}), intact);
}

// Checks the equality that decides whether a group is a duplicate. It has to be stricter than the
// `==` of nlohmann::json, which finds 1 and 1.0 equal.
TEST(HookSettings, SameJsonValueIsStrictAboutNumberKinds) {
    // The right side is stored as unsigned; integers are equal by value whatever their sign type.
    EXPECT_TRUE(same_json_value(parse("1"), nlohmann::json(std::uint64_t{1})));
    EXPECT_TRUE(same_json_value(parse("-1"), nlohmann::json(-1)));
    EXPECT_FALSE(same_json_value(parse("1"), parse("1.0")));
    // 18446744073709551615 is 2^64 - 1, exactly what -1 becomes when converted to 64-bit unsigned.
    // A comparison that merely cast one side would call them equal.
    EXPECT_FALSE(same_json_value(parse("-1"), nlohmann::json(std::uint64_t{18446744073709551615u})));
    EXPECT_TRUE(same_json_value(parse(R"({"a":[1,{"b":"c"}]})"), parse(R"({ "a" : [1, {"b":"c"}] })")));
    // Array order is significant, unlike member order.
    EXPECT_FALSE(same_json_value(parse(R"({"a":[1,2]})"), parse(R"({"a":[2,1]})")));
    // The shared member is equal, so a check that walked just the left object's members would miss
    // `b`.
    EXPECT_FALSE(same_json_value(parse(R"({"a":1})"), parse(R"({"a":1,"b":2})")));
}

// Tells apart whose fault a failure is: a bad fragment gives kind `usage` with a message about
// --hook-file, a bad settings document gives `corrupt` with a message that starts with the file's
// label.
TEST(HookSettings, RefusesBadFragmentsAndDocumentsWithoutTouchingThem) {
    struct Case {
        Shape shape;
        // Left out in the rows with a bad fragment, so that nothing but the fragment can cause the
        // error.
        std::optional<std::string> existing;
        const char* fragment;
        ErrorKind kind;
        const char* message;
    };
    // `version` is accepted in a flat fragment but makes a grouped one look like a full settings
    // file. In the row with both `b` and `a` wrong, `a` is named, because members are visited in
    // byte order and not as written. An event that exists with the wrong type, such as
    // `"Stop":{}`, is refused rather than replaced.
    const Case cases[] = {
        {Shape::grouped, std::nullopt, "[]", ErrorKind::usage, "--hook-file fragment must be a JSON object"},
        {Shape::flat, std::nullopt, R"({"version":1})", ErrorKind::usage,
         "--hook-file fragment must contain a top-level 'hooks' object"},
        {Shape::grouped, std::nullopt, R"({"hooks":{},"version":1})", ErrorKind::usage,
         "--hook-file must be a hooks-only fragment, not a full settings file"},
        {Shape::flat, std::nullopt, R"({"hooks":{},"model":"x"})", ErrorKind::usage,
         "--hook-file must contain only 'hooks' and optional 'version'"},
        {Shape::flat, std::nullopt, R"({"hooks":[]})", ErrorKind::usage, "--hook-file field 'hooks' must be an object"},
        {Shape::grouped, std::nullopt, R"({"hooks":{"b":{},"a":"x"}})", ErrorKind::usage,
         "--hook-file hooks.a must be an array"},
        {Shape::grouped, std::string("  \n"), R"({"hooks":{}})", ErrorKind::corrupt,
         "s.json is not valid JSON: EOF while parsing a value at line 2 column 0"},
        {Shape::flat, std::string("{\"hooks\": {\n"), R"({"hooks":{}})", ErrorKind::corrupt,
         "s.json is not valid JSON: EOF while parsing an object at line 2 column 0"},
        {Shape::grouped, std::string("[1]"), R"({"hooks":{}})", ErrorKind::corrupt, "s.json must be a JSON object"},
        {Shape::flat, std::string(R"({"hooks":[]})"), R"({"hooks":{}})", ErrorKind::corrupt,
         "s.json field 'hooks' must be an object"},
        {Shape::grouped, std::string(R"({"hooks":{"Stop":{}}})"), R"({"hooks":{"Stop":[]}})", ErrorKind::corrupt,
         "s.json hooks.Stop must be an array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        // The fragment text must itself be valid JSON here, even in the rows where its content is
        // refused.
        auto merged = merge_fragment(c.shape, "s.json", c.existing, parse(c.fragment));
        ASSERT_FALSE(merged);
        EXPECT_EQ(merged.error().kind, c.kind);
        if (c.message) {
            EXPECT_EQ(merged.error().message, c.message);
        }
    }
}

// Mixes entries to take out with ones that look similar. The first `Stop` group loses one of two
// entries, the second is emptied and dropped, and the third goes too although it was empty from
// the start, as does the empty `PreToolUse`. `Notification` is not an array and is passed over
// unchanged.
TEST(HookSettings, RemovalPrunesEverywhereAndKeepsWhatItDidNotRecord) {
    const std::string label = ".claude/settings.json";
    std::string file = R"({"hooks":{
      "Stop":[{"hooks":[{"type":"command","command":"sh mine"},{"type":"command","command":"sh theirs"}]},
              {"hooks":[{"type":"command","command":"sh mine"}]},
              {"matcher":"x","hooks":[]}],
      "SessionStart":[{"hooks":[{"type":"command","command":"sh mine"}]}],
      "PreToolUse":[],
      "Notification":{"not":"an array"}
    },"other":1.0})";
    // The second record has the right event and command but names another file, so the
    // `SessionStart` entry must survive.
    std::vector<ManagedHook> records = {record(label, "Stop", "sh mine"),
                                        record(".codex/hooks.json", "SessionStart", "sh mine")};
    auto removed = without_registrations(label, file, records);
    ASSERT_TRUE(removed && removed->has_value());
    // `"other": 1.0` must not turn into 1 on the way through the reader and the writer.
    EXPECT_EQ(**removed, R"({
  "hooks": {
    "Notification": {
      "not": "an array"
    },
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "sh mine",
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "sh theirs",
            "type": "command"
          }
        ]
      }
    ]
  },
  "other": 1.0
}
)");
    // Flat: an entry whose command is not a string is never removed; the
    // last entry going leaves an empty hooks object and the version.
    std::string flat =
        R"({"version":3,"hooks":{"stop":[{"command":"sh mine"},{"command":["sh","mine"]}],"a":[{"command":"sh mine"}]}})";
    // Both events are recorded. `a` loses its one entry and is pruned, while `stop` keeps the
    // entry whose command is an array, even though its words are the same.
    auto flat_removed = without_registrations(
        ".cursor/hooks.json", flat,
        {record(".cursor/hooks.json", "stop", "sh mine"), record(".cursor/hooks.json", "a", "sh mine")});
    ASSERT_TRUE(flat_removed && flat_removed->has_value());
    // The version stays 3; a removal does not reset it.
    EXPECT_EQ(**flat_removed,
              "{\n  \"hooks\": {\n    \"stop\": [\n      {\n        \"command\": [\n          "
              "\"sh\",\n          "
              "\"mine\"\n        ]\n      }\n    ]\n  },\n  \"version\": 3\n}\n");
    // `hooks` itself stays as an empty object when its last event is pruned.
    EXPECT_EQ(**without_registrations("h.json", R"({"hooks":{"a":[{"command":"x"}]}})", {record("h.json", "a", "x")}),
              "{\n  \"hooks\": {}\n}\n");
    // No usable hooks object: nothing to rewrite. Not JSON: corrupt.
    for (const char* text : {"[]", R"({"a":1})", R"({"hooks":[]})"}) {
        // The record would match if there were a usable `hooks`, so the empty result comes from
        // the document's form.
        auto none = without_registrations("h.json", text, {record("h.json", "a", "x")});
        ASSERT_TRUE(none);
        EXPECT_FALSE(none->has_value()) << text;
    }
    // An empty list of records does not spare the document from being parsed, so the broken text
    // is still reported.
    const auto broken = without_registrations("h.json", "{", {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ErrorKind::corrupt);
    EXPECT_EQ(broken.error().message, "h.json is not valid JSON: EOF while parsing an object at line 1 column 1");
}

// Besides the entries running a recorded command, each entry of a recorded
// event whose command runs a file inside the capability's folder is the
// capability's (edited or re-spelled by hand) and goes; one that only shares
// words with the recorded command, or runs a file elsewhere, stays.
TEST(HookSettings, RemovalTakesTheEntriesThatRunAFileOfTheFolder) {
    // Builds a grouped document with one `Stop` group per command. In nlohmann's brace lists, a
    // list of name and value pairs becomes an object and one more pair of braces around it an
    // array, so the number of braces decides the layout.
    const auto grouped = [](std::initializer_list<const char*> commands) {
        nlohmann::json groups = nlohmann::json::array();
        for (const char* command : commands)
            groups.push_back({{"hooks", {{{"type", "command"}, {"command", command}}}}});
        return nlohmann::json{{"hooks", {{"Stop", groups}}}};
    };
    // What remains when the last entry goes: the event is pruned, the `hooks` object is not.
    const nlohmann::json none = {{"hooks", nlohmann::json::object()}};
    // Each row is removed with the same record, `sh h/run.sh` under `Stop`. The first ones vary
    // the words around the path or the spelling of the path, and still run a file of `h`. The row
    // that must stay intact shows the limits: `h2/run.sh` merely begins with the folder's letter,
    // `other/run.sh` shares the file name, and `echo sh h/run.sh` contains the whole recorded
    // command but runs echo.
    const struct {
        std::string label;
        nlohmann::json before;
        nlohmann::json after;
    } cases[] = {
        {"words appended", grouped({"echo mine", "sh h/run.sh --verbose"}), grouped({"echo mine"})},
        {"a variable set before it", grouped({"LEVEL=2 sh h/run.sh"}), none},
        {"re-spelled", grouped({"bash ./h/run.sh", "sh \"$CLAUDE_PROJECT_DIR\"/h/run.sh"}), none},
        {"a copy beside the recorded one", grouped({"sh h/run.sh", "sh h/run.sh --verbose"}), none},
        {"words shared, another file", grouped({"sh h2/run.sh", "sh other/run.sh", "echo sh h/run.sh"}),
         grouped({"sh h2/run.sh", "sh other/run.sh", "echo sh h/run.sh"})},
        {"flat",
         {{"version", 1}, {"hooks", {{"Stop", {{{"command", "sh h/run.sh --verbose"}}, {{"command", "x"}}}}}}},
         {{"version", 1}, {"hooks", {{"Stop", {{{"command", "x"}}}}}}}},
    };
    // The folder `h` below the root `/p`; a relative `h/run.sh` and the form starting with
    // `$CLAUDE_PROJECT_DIR` both count as a file in it.
    const HookFolder own = recorded_hook_folder("/p", "h");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // `dump` gives compact text, so a removal that changes nothing must be seen from the empty
        // optional, not from the layout.
        auto removed = without_registrations("h.json", c.before.dump(), {record("h.json", "Stop", "sh h/run.sh")}, own);
        ASSERT_TRUE(removed);
        // Nothing taken out: nothing to write back.
        if (c.after == c.before) {
            EXPECT_FALSE(removed->has_value());
        } else {
            ASSERT_TRUE(removed->has_value());
            // Parsed before comparing, since the rewritten text is laid out differently from the
            // input.
            EXPECT_EQ(nlohmann::json::parse(**removed), c.after);
        }
    }
    // A record of a command that runs no file of a folder (a native hook's
    // `npm test`) takes out its own command alone, never one that shares its
    // words; an entry of any event that runs a file of the folder goes with
    // the folder.
    const nlohmann::json user = {{"hooks",
                                  {{"Stop", {{{"hooks", {{{"type", "command"}, {"command", "npm test --coverage"}}}}}}},
                                   {"Start", {{{"hooks", {{{"type", "command"}, {"command", "sh h/run.sh"}}}}}}}}}};
    // The folder is passed along with a record that has nothing to do with it. `npm test
    // --coverage` stays because a recorded command must match whole, and the `Start` entry goes
    // because it runs `h/run.sh`, although no record names that event.
    auto kept = without_registrations("h.json", user.dump(), {record("h.json", "Stop", "npm test")}, own);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->has_value());
    nlohmann::json left = user;
    // `Start` held one entry, so the event goes with it.
    left["hooks"].erase("Start");
    EXPECT_EQ(nlohmann::json::parse(**kept), left);
    // A record in another file takes nothing out of this one.
    auto elsewhere = without_registrations("h.json", user.dump(), {record("g.json", "Start", "sh h/run.sh")}, own);
    ASSERT_TRUE(elsewhere);
    // The `Start` entry runs a file of the folder, yet it stays: the folder is searched for in a
    // file that at least one of the given records names.
    EXPECT_FALSE(elsewhere->has_value());
}

// A removal takes the entries running the capability's files out of every
// event (a copy under another event would run a file that is gone), and
// leaves the entries another capability records, whatever they run. A merge
// that replaces the registration keeps the copies under other events (the
// files stay) and the other capability's entry alike.
TEST(HookSettings, EveryEventLosesTheFolderFilesButAnotherCapabilitysEntryStays) {
    // One grouped-layout group holding one command entry.
    const auto group = [](const char* command) {
        return nlohmann::json{{"hooks", {{{"type", "command"}, {"command", command}}}}};
    };
    // All the commands but `echo mine` run a file inside `h`, in different spellings and under
    // three events. What happens to each then depends on who recorded it and on whether the call
    // is a removal or a merge.
    const nlohmann::json before = {
        {"hooks",
         {{"PreToolUse", {group("sh h/run.sh --verbose"), group("sh h/a.sh --from-b")}},
          {"UserPromptSubmit", {group("sh h/run.sh")}},
          {"PostToolUse", {group("exec sh h/run.sh"), group("env FOO=1 sh h/run.sh"), group("echo mine")}}}}};
    // Both recorded commands run files in the same folder, so the path alone cannot tell whose
    // they are; the id stored beside each record does.
    const auto recorded = std::make_shared<const std::vector<RecordedHook>>(std::vector<RecordedHook>{
        {"h", record("h.json", "PreToolUse", "sh h/run.sh")},
        {"nb", record("h.json", "PreToolUse", "sh h/a.sh --from-b")},
    });
    // The third argument is the id whose entries may be taken; entries recorded under a different
    // id are kept.
    const HookFolder own = recorded_hook_folder("/p", "h", "h", recorded);
    // What the capability itself recorded: one command under one event. The other events are
    // reached through the folder.
    const std::vector<ManagedHook> records = {record("h.json", "PreToolUse", "sh h/run.sh")};

    auto removed = without_registrations("h.json", before.dump(), records, own);
    ASSERT_TRUE(removed);
    ASSERT_TRUE(removed->has_value());
    // `PreToolUse` keeps the entry recorded by the other id, `UserPromptSubmit` is emptied and
    // pruned, and `PostToolUse` loses its `exec` and `env` forms but keeps `echo mine`.
    EXPECT_EQ(nlohmann::json::parse(**removed),
              (nlohmann::json{
                  {"hooks", {{"PreToolUse", {group("sh h/a.sh --from-b")}}, {"PostToolUse", {group("echo mine")}}}}}));

    // The existing entry has `--verbose` appended, so this group is not a duplicate, and the merge
    // goes on to replace instead of leaving things as they are.
    const nlohmann::json fragment = {{"hooks", {{"PreToolUse", {group("sh h/run.sh")}}}}};
    auto merged = merge_fragment(HookSettingsShape::grouped, "h.json", before.dump(), fragment, records, own);
    ASSERT_TRUE(merged) << merged.error().message;
    nlohmann::json expected = before;
    // Within the recorded event the `--verbose` entry is taken out and the fresh one appended
    // behind the other capability's entry. `UserPromptSubmit` and `PostToolUse` are left as in
    // `before`, unlike in the removal above.
    expected["hooks"]["PreToolUse"] = {group("sh h/a.sh --from-b"), group("sh h/run.sh")};
    EXPECT_EQ(nlohmann::json::parse(*merged), expected);
}

// Covers the step that touches the disk: which calls write, what the note says, and that a missing
// file stays missing.
TEST(HookSettings, RemoveRegistrationsRewritesTheFileAndReportsIt) {
    test::TempDir dir;
    const std::string label = ".claude/settings.json";
    // Compact on purpose: any rewrite would lay it out over several lines, so equal text later
    // proves that the file was not written.
    const std::string original = R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"sh mine"}]}]}})";
    std::filesystem::path file = dir.write(label, original);

    // No records, or records of another file: the first touches nothing.
    auto none = remove_registrations(label, "Claude", {dir.path(), {}}, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    // The entry is still there although its command is one that a record could name; without
    // records nothing is looked for.
    EXPECT_EQ(test::read_file(file), original);

    // The folder member is empty, so the entry is found by its recorded command.
    auto updated = remove_registrations(label, "Claude", {dir.path(), {}}, {record(label, "Stop", "sh mine")});
    ASSERT_TRUE(updated);
    // The note shows the relative path as it was passed in, not the absolute one under the
    // temporary folder.
    EXPECT_EQ(*updated, std::optional<std::string>("updated Claude hook settings -> .claude/settings.json"));
    // The file remains with an empty `hooks` object; it is not deleted when the last entry goes.
    EXPECT_EQ(test::read_file(file), "{\n  \"hooks\": {}\n}\n");

    // A missing file is no error and gives no note.
    auto missing = remove_registrations(".cursor/hooks.json", "Cursor", {dir.path(), {}}, {record(label, "Stop", "x")});
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
    // The parent folder must not appear as a side effect either.
    EXPECT_FALSE(std::filesystem::exists(dir / ".cursor"));
}

}  // namespace
}  // namespace vorn
