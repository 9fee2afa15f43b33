// The folders vorn puts in place get the mode any new folder gets (0777
// less the umask), although they are filled in a private staging folder
// first: in the project, in the home folder, and from `pack extract`.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/pack_fixture.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Runs vorn under the umask `mask` (octal text), as a shell would.
CommandResult vorn_with_umask(const Sandbox& sb, const std::string& mask, const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"-c", "umask " + mask + " && exec \"$0\" \"$@\"", vorn_binary()};
    shell.insert(shell.end(), args.begin(), args.end());
    return sb.run("/bin/sh", shell);
}

TEST(FolderMode, InstalledAndExtractedFoldersFollowTheUmask) {
    struct Case {
        std::string mask;
        unsigned mode;
    };
    for (const Case& c : {Case{"022", 0755u}, Case{"027", 0750u}}) {
        SCOPED_TRACE(c.mask);
        Sandbox sb;
        write_file(sb.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
        write_file(sb.project() / "drafts/notes/SKILL.md", "---\nname: notes\ndescription: Notes.\n---\n");
        write_file(sb.project() / "tools.vornpack", sample_pack_image());
        fs::create_directories(sb.project() / "empty");

        CommandResult r = vorn_with_umask(sb, c.mask, {"add", "drafts/notes", "-a", "claude", "-a", "codex"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        r = vorn_with_umask(sb, c.mask, {"add", (sb.project() / "drafts/notes").string(), "-g", "-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        r = vorn_with_umask(sb, c.mask, {"pack", "extract", "tools.vornpack", "-a", "claude", "-o", "out"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        r = vorn_with_umask(sb, c.mask, {"pack", "extract", "tools.vornpack", "-a", "claude2", "-o", "empty"});
        ASSERT_EQ(r.exit_code, 0) << r.err;

        for (const fs::path& folder :
             {sb.project() / ".claude/skills/notes", sb.project() / ".agents/skills/notes",
              sb.home() / ".claude/skills/notes", sb.project() / "out", sb.project() / "empty"}) {
            EXPECT_EQ(mode_of(folder), c.mode) << folder;
        }
    }
}

}  // namespace
}  // namespace vorn::test
