/*
 * Checks the wording `change_label` gives for a move between versions, by running one table of
 * cases against a lock entry and git source built anew for each row.
 */
#include "vorn-cli/commands/update.h"

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

// `version` has to be a valid semantic version, because the parse result is dereferenced directly.
std::optional<ReleaseTag> release(const std::string& version, const std::string& tag) {
    return ReleaseTag{tag, *semver::parse_version(version), true};
}

TEST(ChangeLabel, ReleasesAndTheDefaultBranch) {
    struct Case {
        std::string installed;
        std::optional<std::string> recorded_tag;
        std::optional<std::string> release;  // none: the default branch
        std::string new_version;
        std::string label;
    };
    // The bracketed word needs two comparable versions: "deadbeef" to 1.4.3 gives no level, while
    // 1.0.0 to 1.1.0 gives "(minor)" even without a release.
    const Case cases[] = {
        {"1.4.3", "review/v1.4.3", "2.0.0", "2.0.0", " to 2.0.0 (major)"},
        {"1.4.3", "review/v1.4.3", "1.5.0", "1.5.0", " to 1.5.0 (minor)"},
        {"1.4.3", "review/v1.4.3", "1.4.4", "1.4.4", " to 1.4.4 (patch)"},
        {"1.4.3", "review/v1.4.3", "1.4.3-rc.1", "1.4.3-rc.1", " to 1.4.3-rc.1 (patch)"},
        {"1.4.3", "review/v1.4.3", "1.4.3", "1.4.3", " (staying at 1.4.3, recording the new requirement)"},
        {"deadbeef", std::nullopt, "1.4.3", "1.4.3", " to 1.4.3"},
        {"0123456789abcdef0123456789abcdef01234567", std::nullopt, std::nullopt, "89abcdef89abcdef", ""},
        {"1.0.0", std::nullopt, std::nullopt, "1.0.0", ""},
        {"1.0.0", std::nullopt, std::nullopt, "1.1.0", " to 1.1.0 (minor)"},
    };
    for (const Case& c : cases) {
        CapabilityLockEntry entry;
        entry.version = c.installed;
        GitSource recorded;
        recorded.tag = c.recorded_tag;
        // An empty `chosen` stands for following the default branch, where an unchanged version or
        // a commit hash gives an empty label.
        const std::optional<ReleaseTag> chosen =
            c.release ? release(*c.release, "review/v" + *c.release) : std::optional<ReleaseTag>();
        EXPECT_EQ(change_label(entry, recorded, chosen, c.new_version), c.label) << c.installed << " " << c.new_version;
    }
}

}  // namespace
}  // namespace vorn::cli
