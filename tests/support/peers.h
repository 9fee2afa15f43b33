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

}  // namespace vorn::test

// Fails the test when node or the peers are not installed: `make test`
// installs both, so a missing one is a broken set-up, not a reason to skip.
#define VORN_REQUIRE_TEST_PEERS(peers)                                          \
    do {                                                                        \
        ASSERT_TRUE((peers).node && (peers).dir.has_value()) << (peers).reason; \
    } while (false)
