// Policy coverage: one harness's coverage matrix (how far it enforces each
// kind of policy rule), and the judgement of a policy's rules against it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/policy.h"
#include "vorn-hooks-spec/hook_spec.h"

namespace vorn {

namespace json {
class Writer;
}

// One row of a coverage matrix. Every matrix holds eight rows: deny, then
// ask, each with command, read, edit, mcp.
struct PolicyCoverageEntry {
    PolicyEffect effect = PolicyEffect::deny;
    PolicySubjectKind subject = PolicySubjectKind::command;
    CoverageLevel coverage = CoverageLevel::unsupported;
    std::optional<std::string> mechanism;
    std::optional<std::string> caveat;
    std::optional<std::string> source;
    bool operator==(const PolicyCoverageEntry&) const = default;
};

// Writes `row` as an object: "effect", "subject", "coverage", then
// "mechanism", "caveat" and "source" when present.
void write_coverage_entry(json::Writer& w, const PolicyCoverageEntry& row);

// The matrix of a harness without policy support: every row unsupported.
std::vector<PolicyCoverageEntry> not_implemented_matrix();

// The coverage of one rule on one harness.
struct RuleVerdict {
    std::size_t index = 0;  // 0-based position in the policy's rules
    const PolicyRule* rule = nullptr;
    PolicyEffect effect = PolicyEffect::deny;
    PolicySubjectKind subject = PolicySubjectKind::command;
    CoverageLevel coverage = CoverageLevel::unsupported;
    std::optional<std::string> mechanism;
    std::optional<std::string> caveat;
    std::optional<std::string> source;
};

// Says why one rule cannot be enforced although its kind can: nothing, a
// text, or an error.
using RuleGapCheck = std::function<Result<std::optional<std::string>>(const PolicyRule&)>;

// One verdict per rule, in rule order, or the first error of the rule's
// effect, subject or the gap check.
Result<std::vector<RuleVerdict>> verdicts(const PolicyConfig& policy, std::span<const PolicyCoverageEntry> matrix,
                                          const RuleGapCheck& gap);

// The rules a harness enforces (fully or in part) and records for the rest.
struct Enforcement {
    std::vector<std::size_t> enforced;  // 0-based indexes, in rule order
    std::vector<UnenforcedRule> unenforced;
};
Result<Enforcement> enforcement(const PolicyConfig& policy, std::span<const PolicyCoverageEntry> matrix,
                                const RuleGapCheck& gap);

}  // namespace vorn
