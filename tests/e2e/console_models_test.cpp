// The built `vorn console serve` when the data folder is not the server's
// alone: servers started together on a new folder.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/console_server.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

class ConsoleModels : public ::testing::Test {
protected:
    Sandbox sb_;
};

TEST_F(ConsoleModels, ServersStartedTogetherOnANewFolderAllServe) {
    // The servers race on making the schema; every one must start.
    constexpr int kRounds = 4;
    constexpr int kServers = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const fs::path folder = sb_.root().path() / ("new-" + std::to_string(round));
        std::vector<std::unique_ptr<ConsoleServer>> servers(kServers);
        std::vector<std::thread> starts;
        for (auto& s : servers) {
            starts.emplace_back([&] {
                s = std::make_unique<ConsoleServer>(
                    sb_, std::vector<std::string>{"--addr", "127.0.0.1:0", "--data", folder.string()});
            });
        }
        for (auto& t : starts) t.join();
        for (const auto& s : servers) {
            ASSERT_EQ(s->failure(), "");
            EXPECT_EQ(curl(sb_, s->base_url() + "/api/v1/projects").status, 200);
        }
        CommandResult version = sb_.run("sqlite3", {(folder / "console.sqlite").string(), "PRAGMA user_version;"});
        EXPECT_EQ(version.out, "2\n") << version.err;
    }
}

}  // namespace
}  // namespace vorn::test
