/*
 * Judges the rules of a policy against a harness's coverage matrix. Each rule takes the first
 * matrix row with its effect and subject, and the gap check may then lower that result to
 * unsupported. The enforcement step runs this judgement and sorts the verdicts into enforced
 * indexes and records of unenforced rules with a reason.
 */
#include "vorn-core/harness/policy_coverage.h"

#include "vorn-core/util/json_writer.h"

namespace vorn {

void write_coverage_entry(json::Writer& w, const PolicyCoverageEntry& row) {
    w.begin_object();
    w.key("effect").string(effect_name(row.effect));
    w.key("subject").string(subject_kind_name(row.subject));
    w.key("coverage").string(coverage_name(row.coverage));
    if (row.mechanism) w.key("mechanism").string(*row.mechanism);
    if (row.caveat) w.key("caveat").string(*row.caveat);
    if (row.source) w.key("source").string(*row.source);
    w.end_object();
}

std::vector<PolicyCoverageEntry> not_implemented_matrix() {
    std::vector<PolicyCoverageEntry> rows;
    // The nesting fixes the row order: four deny rows come first, so index 3 is deny mcp and index
    // 4 is ask command.
    for (PolicyEffect effect : {PolicyEffect::deny, PolicyEffect::ask}) {
        for (PolicySubjectKind subject :
             {PolicySubjectKind::command, PolicySubjectKind::read, PolicySubjectKind::edit, PolicySubjectKind::mcp}) {
            rows.push_back({effect, subject, CoverageLevel::unsupported, std::nullopt,
                            "Vorn does not compile policy rules for this agent yet", std::nullopt});
        }
    }
    return rows;
}

Result<std::vector<RuleVerdict>> verdicts(const PolicyConfig& policy, std::span<const PolicyCoverageEntry> matrix,
                                          const RuleGapCheck& gap) {
    std::vector<RuleVerdict> out;
    for (std::size_t i = 0; i < policy.rules.size(); ++i) {
        const PolicyRule& rule = policy.rules[i];
        RuleVerdict v;
        v.index = i;
        // The verdict points into the policy's own vector, so the policy must outlive the verdicts
        // and its rules must not be moved or resized meanwhile.
        v.rule = &rule;
        v.effect = VORN_TRY(rule.parse_effect());
        v.subject = VORN_TRY(rule.subject()).kind;
        const PolicyCoverageEntry* row = nullptr;
        for (const PolicyCoverageEntry& r : matrix) {
            if (r.effect == v.effect && r.subject == v.subject) {
                row = &r;
                // The first matching row wins; a later row for the same pair has no effect.
                break;
            }
        }
        if (row == nullptr) {
            v.coverage = CoverageLevel::unsupported;
            v.caveat = "this agent declares nothing for this kind of rule";
        } else {
            v.coverage = row->coverage;
            v.mechanism = row->mechanism;
            v.caveat = row->caveat;
            v.source = row->source;
            // An empty gap function is skipped, and a row that is already unsupported is not asked
            // about, so it keeps its own caveat.
            if (v.coverage != CoverageLevel::unsupported && gap) {
                std::optional<std::string> text = VORN_TRY(gap(rule));
                if (text) {
                    v.coverage = CoverageLevel::unsupported;
                    // The row's mechanism does not apply to a rule it cannot express, so it is
                    // dropped and the gap text replaces the caveat; the row's source stays.
                    v.mechanism.reset();
                    v.caveat = std::move(*text);
                }
            }
        }
        out.push_back(std::move(v));
    }
    return out;
}

Result<Enforcement> enforcement(const PolicyConfig& policy, std::span<const PolicyCoverageEntry> matrix,
                                const RuleGapCheck& gap) {
    std::vector<RuleVerdict> all = VORN_TRY(verdicts(policy, matrix, gap));
    Enforcement e;
    for (const RuleVerdict& v : all) {
        if (v.coverage != CoverageLevel::unsupported) {
            e.enforced.push_back(v.index);
        } else {
            // Records number rules from 1 while the enforced list holds 0-based indexes: the rule
            // at index 1 is recorded as rule 2. The fallback text serves an unsupported row that
            // has no caveat.
            e.unenforced.push_back(
                {v.index + 1, v.rule->describe(), v.caveat.value_or("this agent does not enforce this kind of rule")});
        }
    }
    return e;
}

}  // namespace vorn
