/*
 * Checks how relative and empty folders in a hook call are resolved before a policy is judged. A
 * stub harness replaces JSON parsing with a fixed read request, and a policy written to a
 * temporary folder denies that read. A denial therefore shows that the project was found and the
 * path matched against it. The last two calls withhold the working folder and expect an error
 * instead of a decision.
 */
#include "vorn-core/policy/hook_call.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPolicy = "[[policy.rules]]\neffect = \"deny\"\nread = [\".env\"]\n";

// A harness whose every call reads `path`, with the given roots and folder.
HookProtocol reading(std::string path, std::vector<std::string> roots, std::optional<std::string> cwd) {
    // The request lambda captures by copy, because the returned protocol outlives this function's
    // parameters.
    return HookProtocol{
        "claude",
        "Claude",
        ".claude",
        [=](const nlohmann::json&) -> Result<PolicyHookRequest> {
            return PolicyHookRequest{"PreToolUse", roots, {PolicyAction{PolicyAction::Read{path}}}, cwd};
        },
        [](std::string_view, const PolicyHookOutcome&) { return HookAnswer{}; },
    };
}

Result<PolicyHookOutcome> judge(const HookProtocol& harness, const HookSurroundings& surroundings) {
    std::string event;
    // The id must equal the folder name under `.claude/policies` that the test writes. The input
    // need only be valid JSON, since the stub ignores it.
    return judge_hook_call(
        harness, "guard", [] { return Result<std::string>("{}"); }, surroundings, event);
}

// Folders given empty or relative are taken below the working folder; when
// that is unknown, a project found through a relative folder cannot judge
// paths and the call fails.
TEST(JudgeHookCall, RelativeFoldersAreTakenBelowTheWorkingFolder) {
    test::TempDir tmp;
    tmp.write("p/.claude/policies/guard/policy.toml", kPolicy);
    const std::string project = (tmp.path() / "p").string();
    // Absolute, so only the folders under test depend on the working folder.
    const std::string env = project + "/.env";

    struct Case {
        std::string name;
        std::optional<std::string> claude_project_dir;
        std::vector<std::string> roots;
        std::optional<std::string> cwd;
        std::string working;
    };
    // Each row leads to the same project: "p" below the temporary folder and "" below `p` both
    // give `p`.
    const std::vector<Case> cases{
        {"empty CLAUDE_PROJECT_DIR", "", {}, std::nullopt, project},
        {"relative CLAUDE_PROJECT_DIR", "p", {}, std::nullopt, tmp.path().string()},
        {"empty cwd", std::nullopt, {}, "", project},
        {"relative workspace root", std::nullopt, {"p/."}, std::nullopt, tmp.path().string()},
        {"empty workspace root", std::nullopt, {""}, "sub", project},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = judge(reading(env, c.roots, c.cwd), HookSurroundings{c.claude_project_dir, c.working});
        // Fatal, because the next line dereferences the outcome.
        ASSERT_TRUE(outcome) << outcome.error().message;
        const auto* decision = std::get_if<PolicyDecision>(&outcome->value);
        ASSERT_NE(decision, nullptr);
        // The policy's single rule is reported as 1, so rules count from one.
        EXPECT_EQ(decision->rule, 1u);
    }

    // No working folder: the relative folder that found the project is refused.
    const std::string relative = fs::relative(project, fs::current_path()).string();
    // `relative` starts from the test process's real current folder, so it does lead to the
    // project on disk.
    auto unknown = judge(reading(env, {}, std::nullopt), HookSurroundings{relative, std::nullopt});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ErrorKind::usage);
    EXPECT_EQ(unknown.error().message, "the project folder '" + relative +
                                           "' is not an absolute path and the working directory is unknown, so "
                                           "paths cannot be judged against it");

    // The absolute root locates the project by itself, leaving "sub" as the one folder that cannot
    // be resolved.
    auto call_folder = judge(reading(env, {project}, "sub"), HookSurroundings{std::nullopt, std::nullopt});
    ASSERT_FALSE(call_folder);
    EXPECT_EQ(call_folder.error().message,
              "the call's folder 'sub' is not an absolute path and the working directory is unknown, so paths "
              "cannot be judged against it");
}

}  // namespace
}  // namespace vorn
