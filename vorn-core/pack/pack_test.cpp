/*
 * Pins which field values count as blank, the no-break space included, and the exact error that
 * names the field.
 */
#include "vorn-core/pack/pack.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(PackChecks, NonEmptyRefusesBlankValues) {
    for (std::string_view blank : {"", "   ", "\t", "\u00a0"}) {
        auto r = pack::validate_non_empty("capability.version", blank);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().message, "pack manifest field 'capability.version' must be a non-empty string");
    }
    // Spaces around other text do not make a value blank.
    EXPECT_TRUE(pack::validate_non_empty("name", " a "));
}

}  // namespace
}  // namespace vorn
