/*
 * Pins down how a doc::Node owns its children: a copy shares nothing with its source, a move
 * empties the source, and setting items or members replaces whatever children were there. The
 * first test works on a parsed JSON tree, the second builds a node by hand.
 */
#include "vorn-core/util/doc.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vorn-core/util/json_reader.h"

namespace vorn {
namespace {

TEST(DocNode, CopiesAreDeepAndMovesLeaveAnEmptyNode) {
    auto parsed = json::parse(R"({"a": [1, "two", {"b": true}], "c": -3})");
    ASSERT_TRUE(parsed) << parsed.error().message;
    doc::Node copy = *parsed;
    {
        // The inner block destroys `moved`, and with it the original children, before the copy is
        // examined; a copy that shared them would fail below.
        doc::Node moved = std::move(*parsed);
        EXPECT_TRUE(parsed->members().empty());
        EXPECT_TRUE(parsed->items().empty());
        ASSERT_EQ(moved.members().size(), 2u);
    }
    // The copy outlives the original and everything it held.
    ASSERT_EQ(copy.kind, doc::Kind::table);
    ASSERT_EQ(copy.members().size(), 2u);
    const doc::Node& a = copy.members()[0].value;
    ASSERT_EQ(a.items().size(), 3u);
    EXPECT_EQ(a.items()[0].unsigned_integer, 1u);
    EXPECT_EQ(a.items()[1].text, "two");
    ASSERT_EQ(a.items()[2].members().size(), 1u);
    EXPECT_EQ(a.items()[2].members()[0].key, "b");
    EXPECT_TRUE(a.items()[2].members()[0].value.boolean);
    // A negative number is read from `integer`, while the 1 above is read from `unsigned_integer`.
    EXPECT_EQ(copy.members()[1].value.integer, -3);
    // Column 34 is the closing quote of `"c"`, which spans columns 32 to 34, so positions are
    // copied too.
    EXPECT_EQ(copy.members()[1].key_end.column, 34u);

    doc::Node assigned;
    assigned = copy;
    const doc::Node& same = assigned;
    assigned = same;  // self-assignment keeps the children
    ASSERT_EQ(assigned.members().size(), 2u);
    EXPECT_EQ(assigned.members()[0].value.items()[1].text, "two");
}

TEST(DocNode, ChildrenAreSetOnceAndReplaced) {
    doc::Node node;
    node.kind = doc::Kind::array;
    std::vector<doc::Node> items(2);
    items[1].text = "x";
    // The vector is passed as an lvalue and is left empty: its nodes now belong to `node`.
    node.set_items(items);
    EXPECT_TRUE(items.empty());
    ASSERT_EQ(node.items().size(), 2u);
    EXPECT_EQ(node.items()[1].text, "x");
    EXPECT_TRUE(node.members().empty());

    std::vector<doc::Member> members(1);
    members[0].key = "k";
    node.kind = doc::Kind::table;
    node.set_members(members);
    EXPECT_TRUE(node.items().empty());
    ASSERT_EQ(node.members().size(), 1u);
    EXPECT_EQ(node.members()[0].key, "k");

    // An empty list still replaces the members set before.
    std::vector<doc::Node> none;
    node.set_items(none);
    EXPECT_TRUE(node.items().empty());
    EXPECT_TRUE(node.members().empty());
}

}  // namespace
}  // namespace vorn
