/*
 * Exercises the judgement of policy rules from matrix to final record, and the JSON form of a
 * matrix row. Small hand-made matrices steer each rule down a chosen branch, and the gap check is
 * a lambda that either finds nothing, objects to a pattern or fails. Errors are expected to come
 * out of the judgement unchanged.
 */
#include "vorn-core/harness/policy_coverage.h"

#include <gtest/gtest.h>

#include "vorn-core/util/json_writer.h"

namespace vorn {
namespace {

// Sets only the command, leaving the other subject fields at their defaults, so the rule has one
// subject.
PolicyRule command_rule(std::string effect, std::vector<std::string> words) {
    PolicyRule r;
    r.effect = std::move(effect);
    r.command = std::move(words);
    return r;
}

PolicyRule mcp_rule(std::string effect, std::string pattern) {
    PolicyRule r;
    r.effect = std::move(effect);
    r.mcp = std::move(pattern);
    return r;
}

// Never objects, which leaves the matrix alone to decide.
const RuleGapCheck kNoGap = [](const PolicyRule&) -> Result<std::optional<std::string>> { return std::nullopt; };

TEST(PolicyCoverage, NotImplementedMatrixLeavesEveryRuleUnenforced) {
    const auto matrix = not_implemented_matrix();
    ASSERT_EQ(matrix.size(), 8u);
    EXPECT_EQ(matrix[4].effect, PolicyEffect::ask);
    EXPECT_EQ(matrix[3].subject, PolicySubjectKind::mcp);
    PolicyConfig policy{{command_rule("deny", {"git", "push"}), mcp_rule("ask", "a:b")}};
    auto e = enforcement(policy, matrix, kNoGap);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->enforced.empty());
    ASSERT_EQ(e->unenforced.size(), 2u);
    EXPECT_EQ(e->unenforced[0], (UnenforcedRule{1, "deny command \"git push\"",
                                                "Vorn does not compile policy rules for this agent yet"}));
    EXPECT_EQ(e->unenforced[1].rule, 2u);
}

TEST(PolicyCoverage, ReasonsComeFromTheGapTheRowOrTheDefaults) {
    // The matrix has two rows for deny command, an ask command row without a caveat and no row for
    // ask mcp, so the four rules below each end differently.
    std::vector<PolicyCoverageEntry> matrix{
        {PolicyEffect::deny, PolicySubjectKind::command, CoverageLevel::partial, "m", "c", "s"},
        {PolicyEffect::deny, PolicySubjectKind::command, CoverageLevel::unsupported, {}, "second row", {}},
        {PolicyEffect::ask, PolicySubjectKind::command, CoverageLevel::unsupported, {}, {}, {}},
        {PolicyEffect::deny, PolicySubjectKind::mcp, CoverageLevel::full, "mm", {}, "src"},
    };
    PolicyConfig policy{
        {command_rule("deny", {"ls"}), command_rule("ask", {"ls"}), mcp_rule("ask", "a:b"), mcp_rule("deny", "a:*")}};
    int asked = 0;
    RuleGapCheck gap = [&](const PolicyRule& r) -> Result<std::optional<std::string>> {
        ++asked;
        if (r.mcp && r.mcp->find('*') != std::string::npos) return std::string("no pattern form");
        return std::nullopt;
    };
    auto v = verdicts(policy, matrix, gap);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 4u);
    EXPECT_EQ((*v)[0].coverage, CoverageLevel::partial);  // the first row for a pair decides
    EXPECT_EQ((*v)[0].mechanism, "m");
    EXPECT_EQ((*v)[3].coverage, CoverageLevel::unsupported);
    EXPECT_FALSE((*v)[3].mechanism);
    EXPECT_EQ((*v)[3].source, "src");
    // Only the deny rules at indexes 0 and 3 reach the gap check: index 1 has an unsupported row
    // and index 2 has no row. The count has to be checked before the next call, which judges the
    // rules again and raises it to 4.
    EXPECT_EQ(asked, 2) << "unsupported rows are not asked about";

    auto e = enforcement(policy, matrix, gap);
    ASSERT_TRUE(e);
    // Partial coverage counts as enforced.
    EXPECT_EQ(e->enforced, (std::vector<std::size_t>{0}));
    ASSERT_EQ(e->unenforced.size(), 3u);
    // The three reasons follow rule order: the default for a row without a caveat, the text for a
    // missing row, then the gap's own text.
    EXPECT_EQ(e->unenforced[0].reason, "this agent does not enforce this kind of rule");
    EXPECT_EQ(e->unenforced[1].reason, "this agent declares nothing for this kind of rule");
    EXPECT_EQ(e->unenforced[2].reason, "no pattern form");
    EXPECT_EQ(e->unenforced[2].description, "deny mcp \"a:*\"");
}

TEST(PolicyCoverage, ErrorsEndTheJudgement) {
    const auto matrix = not_implemented_matrix();
    PolicyConfig bad{{command_rule("allow", {"ls"})}};
    // The effect is parsed before the matrix is searched, so "allow" fails whatever the rows say.
    EXPECT_EQ(verdicts(bad, matrix, kNoGap).error().kind, ErrorKind::refused);
    // The row must be supported here, or the failing check would not be called and no error would
    // appear.
    std::vector<PolicyCoverageEntry> full{
        {PolicyEffect::deny, PolicySubjectKind::command, CoverageLevel::full, {}, {}, {}}};
    RuleGapCheck failing = [](const PolicyRule&) -> Result<std::optional<std::string>> {
        return fail(VornError::usage("gap failed"));
    };
    EXPECT_EQ(enforcement({{command_rule("deny", {"ls"})}}, full, failing).error().message, "gap failed");
}

TEST(PolicyCoverage, JsonLeavesAbsentTextsOut) {
    json::Writer w(json::Writer::Style::compact);
    write_coverage_entry(w, {PolicyEffect::ask, PolicySubjectKind::edit, CoverageLevel::full, {}, {}, {}});
    // Comparing the raw text checks the member order as well as the absence of null members.
    EXPECT_EQ(w.take(), R"({"effect":"ask","subject":"edit","coverage":"full"})");
    json::Writer all(json::Writer::Style::compact);
    write_coverage_entry(all, {PolicyEffect::deny, PolicySubjectKind::mcp, CoverageLevel::partial, "m", "c", "s"});
    EXPECT_EQ(all.take(),
              R"({"effect":"deny","subject":"mcp","coverage":"partial","mechanism":"m","caveat":"c","source":"s"})");
}

}  // namespace
}  // namespace vorn
