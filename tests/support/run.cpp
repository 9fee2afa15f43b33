#include "tests/support/run.h"

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>
#include <unistd.h>

#include "vorn-core/util/process.h"

namespace vorn::test {

std::string vorn_binary() {
    if (const char* b = std::getenv("VORN_TEST_BINARY")) return b;
#ifdef VORN_BINARY
    return VORN_BINARY;
#else
    throw std::runtime_error("VORN_TEST_BINARY is not set");
#endif
}

Sandbox::Sandbox() {
    project_ = root_.path() / "project";
    home_ = root_.path() / "home";
    std::filesystem::create_directories(project_);
    std::filesystem::create_directories(home_);
    env_["HOME"] = home_.string();
    env_["XDG_CONFIG_HOME"] = (home_ / ".config").string();
    env_["XDG_STATE_HOME"] = (home_ / ".local/state").string();
    env_["XDG_CACHE_HOME"] = (home_ / ".cache").string();
    env_["XDG_DATA_HOME"] = (home_ / ".local/share").string();
    env_["NO_COLOR"] = "1";
    env_["GIT_CONFIG_NOSYSTEM"] = "1";
    env_["LANG"] = "C.UTF-8";
}

std::string Sandbox::git(std::vector<std::string> args, const std::filesystem::path& cwd) const {
    args.insert(args.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.com"});
    const CommandResult r = run("git", args, cwd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

CommandResult Sandbox::run(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::string& stdin_data,
                           std::chrono::seconds timeout) const {
    ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.cwd = cwd.empty() ? project_ : cwd;
    spec.set_env = env_;
    spec.unset_env = {
        "VORN_CONSOLE_URL",   "VORN_CONSOLE_KEY", "ACTIONS_ID_TOKEN_REQUEST_URL", "ACTIONS_ID_TOKEN_REQUEST_TOKEN",
        "CLAUDE_PROJECT_DIR", "DOCKER_CONFIG",    "REGISTRY_AUTH_FILE",           "XDG_RUNTIME_DIR"};
    spec.stdin_data = stdin_data;
    spec.timeout = timeout;
    auto r = run_process(spec);
    if (!r) throw std::runtime_error(r.error().message);
    return CommandResult{r->exit_code, r->out, r->err};
}

CommandResult Sandbox::vorn_unprivileged(const std::vector<std::string>& args) const {
    if (::geteuid() != 0) return vorn(args);
    constexpr uid_t kNobody = 65534;
    // Links are handed over themselves, never what they point to.
    (void)::lchown(root_.path().c_str(), kNobody, kNobody);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path()))
        (void)::lchown(entry.path().c_str(), kNobody, kNobody);
    std::vector<std::string> setpriv = {"--reuid=65534", "--regid=65534", "--clear-groups", vorn_binary()};
    setpriv.insert(setpriv.end(), args.begin(), args.end());
    return run("setpriv", setpriv);
}

CommandResult Sandbox::vorn(const std::vector<std::string>& args, const std::string& stdin_data,
                            const std::filesystem::path& cwd) const {
    return run(vorn_binary(), args, cwd, stdin_data);
}

}  // namespace vorn::test
