// Where the npm programs that tests run as real peers are installed
// (scripts/install-test-peers.sh, run by `make test`): the folder named by
// VORN_TEST_PEERS, else the one recorded in <build>/test-peers.path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorn::test {

struct TestPeers {
    bool node = false;                         // node is on PATH
    std::optional<std::filesystem::path> dir;  // the install folder (holds node_modules)
    std::string reason;                        // why `node` or `dir` is missing

    // <dir>/node_modules/<package>
    std::filesystem::path package(const std::string& name) const { return *dir / "node_modules" / name; }
};

TestPeers find_test_peers();

// The full path of `program` found on PATH, or none.
std::optional<std::filesystem::path> find_on_path(const std::string& program);

}  // namespace vorn::test

// Skips the test when node is not installed; fails it when node is there but
// the peers are not installed.
#define VORN_REQUIRE_TEST_PEERS(peers)                          \
    do {                                                        \
        if (!(peers).node) GTEST_SKIP() << (peers).reason;      \
        ASSERT_TRUE((peers).dir.has_value()) << (peers).reason; \
    } while (false)
