/*
 * Checks the kind names, the hint and source builders, the conversions of lower-level failures and
 * the early return of VORN_TRY. The tests read the error's public fields directly; half and
 * quarter are there to give the macro functions to return from.
 */
#include "vorn-core/model/error.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(VornError, KindNamesFollowTheirOrder) {
    const std::pair<ErrorKind, std::string_view> cases[] = {
        {ErrorKind::usage, "usage"},
        {ErrorKind::not_found, "not_found"},
        {ErrorKind::refused, "refused"},
        {ErrorKind::drift, "drift"},
        {ErrorKind::source, "source"},
        {ErrorKind::corrupt, "corrupt"},
        {ErrorKind::unsupported, "unsupported"},
        {ErrorKind::io, "io"},
        {ErrorKind::internal, "internal"},
    };
    // Counts up with the table, so the numeric value of each kind is pinned as well as its name:
    // usage must be 0 and internal 8.
    int n = 0;
    for (auto [kind, name] : cases) {
        EXPECT_EQ(static_cast<int>(kind), n++);
        EXPECT_EQ(kind_name(kind), name);
    }
}

TEST(VornError, SecondHintReplacesTheFirst) {
    auto e = VornError::make(ErrorKind::not_found, "gone").with_hint("one").with_hint("two");
    EXPECT_EQ(e.hint, "two");
    EXPECT_EQ(e.kind, ErrorKind::not_found);
    EXPECT_EQ(e.message, "gone");
}

TEST(VornError, HintOnConvertedIoErrorKeepsKindMessageAndSource) {
    auto io = VornError::from_io(std::make_error_code(std::errc::no_such_file_or_directory));
    // io is an lvalue, so this picks the const& overload, which copies; io.message is still intact
    // for the comparison below.
    auto e = io.with_hint("check the path");
    EXPECT_EQ(e.kind, ErrorKind::io);
    EXPECT_EQ(e.message, io.message);
    EXPECT_EQ(e.message, "No such file or directory");
    ASSERT_NE(e.source, nullptr);
    EXPECT_EQ(e.source->message(), "No such file or directory");
    EXPECT_EQ(e.to_string(), e.message);
}

TEST(VornError, Conversions) {
    auto parse = VornError::from_toml_parse("bad key");
    EXPECT_EQ(parse.kind, ErrorKind::corrupt);
    EXPECT_EQ(parse.message, "invalid capability manifest TOML: bad key");
    auto ser = VornError::from_toml_serialize("unsupported None value");
    EXPECT_EQ(ser.kind, ErrorKind::internal);
    EXPECT_EQ(ser.message, "could not serialize TOML: unsupported None value");
    auto json = VornError::from_json("expected value at line 1 column 1");
    EXPECT_EQ(json.kind, ErrorKind::corrupt);
    EXPECT_EQ(json.message, "expected value at line 1 column 1");
    EXPECT_FALSE(json.hint.has_value());
}

TEST(VornError, WithSourceReplacesAndReleasesTheEarlierSource) {
    auto first = std::make_shared<TextErrorSource>("sqlite", "locked");
    std::weak_ptr<const ErrorSource> watch = first;
    // The pointer is moved in, leaving e as sole owner; otherwise first would keep the source
    // alive and watch could not expire.
    auto e = VornError::usage("x").with_source(std::move(first));
    e = std::move(e).with_source(std::make_shared<TextErrorSource>("sqlite", "busy"));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(e.source->message(), "busy");
    EXPECT_EQ(e.to_string(), "x");
}

// Fails on odd input, negative values included, since -3 % 2 is -1 and so counts as true.
Result<int> half(int v) {
    if (v % 2) return fail(VornError::usage("odd"));
    return v / 2;
}

Result<int> quarter(int v) {
    int h = VORN_TRY(half(v));
    return VORN_TRY(half(h));
}

TEST(VornError, TryPropagatesTheFirstError) {
    // half(8) gives 4 and half(4) gives 2, while half(6) gives 3 and the second call then fails
    // with "odd".
    EXPECT_EQ(quarter(8).value(), 2);
    ASSERT_FALSE(quarter(6).has_value());
    EXPECT_EQ(quarter(6).error().message, "odd");
}

}  // namespace
}  // namespace vorn
