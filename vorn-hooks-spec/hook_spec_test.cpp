/*
 * Pins the constant hook tables and the code that reads them to exact values, so a change in
 * wording, row order or JSON key order makes a test fail. The event table is checked first, then
 * the five harness matrices as a group, then name lookup, the one-line summaries and the JSON
 * forms. The tests only read shared constant data and do not depend on running in a set order. One
 * test builds its own small matrix to reach a duplicate alias.
 */
#include "vorn-hooks-spec/hook_spec.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Paired by index with `ids` in the matrix test, so adding or moving a matrix means changing both
// lists and the loop bound there.
const CompatibilityMatrix* all_matrices[] = {&open_agents_hook_matrix(), &claude_hook_matrix(), &codex_hook_matrix(),
                                             &cursor_hook_matrix(), &opencode_hook_matrix()};

TEST(HookSpec, EventTableHoldsTheSevenEventsInOrder) {
    auto specs = hook_event_specs();
    // A fatal check, because the loop indexes `names` by the size of `specs` and a longer table
    // would read past its end.
    ASSERT_EQ(specs.size(), 7u);
    const char* names[] = {"session_start", "session_end", "pre_tool_use", "post_tool_use",
                           "before_finish", "after_save",  "stop"};
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // The enum value doubles as the row index: `pre_tool_use` is 2 and sits in `specs[2]`.
        EXPECT_EQ(static_cast<std::size_t>(specs[i].event), i);
        EXPECT_EQ(specs[i].canonical_name, names[i]);
        EXPECT_EQ(event_name(specs[i].event), names[i]);
        EXPECT_EQ(specs[i].since_spec_version, "0.1.0");
    }
    EXPECT_EQ(to_json(specs[2]).dump(),
              R"({"event":"pre_tool_use","canonical_name":"pre_tool_use","blocking":"blocks_action",)"
              R"("since_spec_version":"0.1.0","payload_schema":{"fields":[{"name":"session_id","value_type":)"
              R"("string","required":false,"description":"Harness session identifier, when available."},)"
              R"({"name":"cwd","value_type":"string","required":false,"description":)"
              R"("Working directory for the hook invocation."}]}})");
    // A custom scope becomes an object holding its text, while the `blocks_action` row above is
    // written as a plain string.
    EXPECT_EQ(to_json(BlockingScope{BlockingKind::custom, "x"}).dump(), R"({"custom":"x"})");
}

TEST(HookSpec, MatricesNameTheirHarnessAndHoldOneRowPerEvent) {
    const char* ids[] = {"open-agents", "claude", "codex", "cursor", "opencode"};
    for (std::size_t m = 0; m < 5; ++m) {
        const auto& matrix = *all_matrices[m];
        EXPECT_EQ(matrix.adapter, ids[m]);
        EXPECT_EQ(matrix.spec_version, "0.2.0");
        ASSERT_EQ(matrix.events.size(), 7u);
        // One bit per event value. With exactly seven rows, 0x7f proves that each event appears
        // once: a second `stop` in place of `after_save` (value 5) would leave bit 5 clear and
        // give 0x5f.
        unsigned seen = 0;
        for (const auto& e : matrix.events) seen |= 1u << static_cast<unsigned>(e.event);
        EXPECT_EQ(seen, 0x7fu) << ids[m];
    }
    // cursor stores after_save before before_finish; open-agents starts with before_finish.
    EXPECT_EQ(cursor_hook_matrix().events[4].event, HookEvent::after_save);
    // Stored order differs from enum order, so a matrix row can't be fetched by using the event
    // value as an index.
    EXPECT_EQ(open_agents_hook_matrix().events[0].event, HookEvent::before_finish);
}

// An empty `expected` means the lookup must return null.
struct FindCase {
    const CompatibilityMatrix* matrix;
    const char* name;
    std::optional<HookEvent> expected;
};

// In the claude matrix `before_finish` also renders as `Stop`, yet "Stop" selects the `stop` row,
// because only canonical names and aliases count. For the same reason cursor's native
// "sessionStart" finds nothing, and "sessionstart" fails on case alone.
TEST(HookSpec, FindEventByNameThenAlias) {
    const FindCase cases[] = {
        {&claude_hook_matrix(), "stop", HookEvent::stop},
        {&cursor_hook_matrix(), "stop", HookEvent::stop},
        {&open_agents_hook_matrix(), "stop", HookEvent::stop},
        {&claude_hook_matrix(), "Stop", HookEvent::stop},
        {&codex_hook_matrix(), "Stop", HookEvent::stop},
        {&cursor_hook_matrix(), "sessionStart", std::nullopt},
        {&claude_hook_matrix(), "FileChanged", HookEvent::after_save},
        {&codex_hook_matrix(), "before_finish", HookEvent::before_finish},
        {&codex_hook_matrix(), "pre_tool_execution", HookEvent::pre_tool_use},
        {&open_agents_hook_matrix(), "SessionStart", std::nullopt},
        {&open_agents_hook_matrix(), "pre_tool_execution", HookEvent::pre_tool_use},
        {&claude_hook_matrix(), "sessionstart", std::nullopt},
        {&opencode_hook_matrix(), "stop", HookEvent::stop},
    };
    for (const auto& c : cases) {
        const CompatibilityEntry* row = c.matrix->find_event(c.name);
        if (!c.expected) {
            EXPECT_EQ(row, nullptr) << c.matrix->adapter << " " << c.name;
        } else {
            // Stops the whole test on a null row, since the next line dereferences it.
            ASSERT_NE(row, nullptr) << c.matrix->adapter << " " << c.name;
            EXPECT_EQ(row->event, *c.expected) << c.matrix->adapter << " " << c.name;
        }
    }
}

TEST(HookSpec, AcceptedEventsSummaries) {
    EXPECT_EQ(claude_hook_matrix().accepted_events_summary(),
              "session_start (SessionStart), session_end (SessionEnd), pre_tool_use (PreToolUse), post_tool_use "
              "(PostToolUse), before_finish (renders as Stop), stop (Stop)");
    EXPECT_EQ(codex_hook_matrix().accepted_events_summary(),
              "session_start (SessionStart), session_end (SessionEnd), pre_tool_use (PreToolUse, "
              "pre_tool_execution), post_tool_use (PostToolUse, post_tool_execution), before_finish (renders as "
              "Stop), stop (Stop)");
    EXPECT_EQ(cursor_hook_matrix().accepted_events_summary(),
              "session_start (renders as sessionStart), session_end (renders as sessionEnd), pre_tool_use "
              "(renders as preToolUse), post_tool_use (renders as postToolUse), before_finish (renders as stop), "
              "stop");
    // Rows follow stored order, and `stop` is left out here although `find_event` still returns
    // its row.
    EXPECT_EQ(open_agents_hook_matrix().accepted_events_summary(),
              "before_finish, after_save, pre_tool_use (pre_tool_execution), post_tool_use (post_tool_execution)");
    // Empty because every opencode row is unsupported.
    EXPECT_EQ(opencode_hook_matrix().accepted_events_summary(), "");
}

// The first "A" is noted, the second is dropped and "B" is added. The native event "B" is then
// already in the note, so no "renders as B" follows.
TEST(HookSpec, AliasListedTwiceGivesOneNote) {
    // Static storage keeps the array alive for the rows, whose spans refer to it without owning
    // it.
    static constexpr std::string_view aliases[] = {"A", "A", "B"};
    static const CompatibilityEntry rows[] = {
        {HookEvent::stop, "B", aliases, CoverageLevel::full, {}, {}, {}, {}, {}},
    };
    CompatibilityMatrix matrix{"0.2.0", "x", rows};
    EXPECT_EQ(matrix.accepted_events_summary(), "stop (A, B)");
}

TEST(HookSpec, EntryJsonWritesEveryKeyWithNulls) {
    // Unsupported rows can still be looked up, which gives this test a row with several absent
    // fields.
    const CompatibilityEntry* row = claude_hook_matrix().find_event("after_save");
    ASSERT_NE(row, nullptr);
    auto json = to_json(*row);
    EXPECT_TRUE(json["native_event"].is_null());
    EXPECT_EQ(json["aliases"], nlohmann::ordered_json::array({"FileChanged"}));
    EXPECT_EQ(json["coverage"], "unsupported");
    // An empty list is written as `[]`, unlike an absent text, which is null.
    EXPECT_EQ(json["scope"], nlohmann::ordered_json::array());
    EXPECT_TRUE(json["since_harness_version"].is_null());
    EXPECT_TRUE(json["until_harness_version"].is_null());
    std::vector<std::string> keys;
    // `ordered_json` iterates in insertion order, so this comparison covers the key sequence as
    // well as the names.
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"event", "native_event", "aliases", "coverage", "scope", "caveat",
                                              "source", "since_harness_version", "until_harness_version"}));
    auto matrix = to_json(opencode_hook_matrix());
    EXPECT_EQ(matrix["events"][0]["caveat"], "Vorn does not manage OpenCode hooks, which OpenCode loads as plugins.");
    EXPECT_TRUE(matrix["events"][0]["source"].is_null());
    EXPECT_EQ(matrix.begin().key(), "spec_version");
}

}  // namespace
}  // namespace vorn
