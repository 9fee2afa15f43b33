/*
 * Looks for node first and then for the installed npm packages, returning early with a printable
 * reason when either is missing. `dir` is set only when both were found, and `package()`
 * dereferences it, so callers check it first.
 */
#include "tests/support/peers.h"

#include <cstdlib>
#include <fstream>

#include "vorn-core/util/process.h"

namespace vorn::test {

TestPeers find_test_peers() {
    TestPeers peers;
    peers.node = find_program_on_path("node").has_value();
    if (!peers.node) {
        peers.reason =
            "node is not installed, so the npm test peers cannot run: run scripts/install-deps.sh test, which installs "
            "Debian's nodejs and npm (make test does)";
        return peers;
    }
    std::filesystem::path dir;
    // An empty variable counts as unset. A set one is final: if it names a wrong folder, the
    // recorded path is not tried.
    if (const char* env = std::getenv("VORN_TEST_PEERS"); env && *env) {
        dir = env;
    } else {
#ifdef VORN_TEST_PEERS_FILE
        std::ifstream in(VORN_TEST_PEERS_FILE);
        std::string line;
        if (std::getline(in, line)) dir = line;
#endif
    }
    if (dir.empty() || !std::filesystem::is_directory(dir / "node_modules")) {
        peers.reason =
            "the npm test peers of tests/peers/package.json are not installed: run "
            "scripts/install-test-peers.sh <build folder> (make test does) or set VORN_TEST_PEERS";
        return peers;
    }
    peers.dir = dir;
    return peers;
}

}  // namespace vorn::test
