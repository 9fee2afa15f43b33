#include "vorn-cli/commands/add_mcp.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

// An env entry and a header that both read SHARED_KEY, plus one of each of its own.
McpServerConfig shared_server() {
    McpServerConfig s;
    s.transport = McpTransport::stdio;
    s.command = "srv";
    s.env["SHARED_KEY"] = EnvRef{"SHARED_KEY"};
    s.env["ZONE"] = EnvRef{"ZONE"};
    s.headers["Authorization"] = HeaderRef{"SHARED_KEY", "Bearer {}"};
    s.headers["X-Account"] = HeaderRef{"ACCOUNT", std::nullopt};
    return s;
}

TEST(AddMcpPrompt, PromptedNamesEnvFirstThenHeadersEachOnce) {
    EXPECT_EQ(prompted_env_names(shared_server()), (std::vector<std::string>{"SHARED_KEY", "ZONE", "ACCOUNT"}));
    EXPECT_TRUE(prompted_env_names(McpServerConfig{}).empty());
}

TEST(AddMcpPrompt, RenamingASharedVariableChangesEnvAndHeader) {
    McpServerConfig s = shared_server();
    rename_env_variable(s, "SHARED_KEY", "TEAM_KEY");
    EXPECT_EQ(s.env.size(), 2u);
    EXPECT_FALSE(s.env.contains("SHARED_KEY"));
    EXPECT_EQ(s.env.at("TEAM_KEY"), EnvRef{"TEAM_KEY"});
    EXPECT_EQ(s.env.at("ZONE"), EnvRef{"ZONE"});
    EXPECT_EQ(s.headers.at("Authorization"), (HeaderRef{"TEAM_KEY", "Bearer {}"}));
    EXPECT_EQ(s.headers.at("X-Account"), (HeaderRef{"ACCOUNT", std::nullopt}));
}

TEST(AddMcpPrompt, RenamingAHeaderOnlyVariableAddsNoEnvEntry) {
    McpServerConfig s = shared_server();
    rename_env_variable(s, "ACCOUNT", "ORG_ACCOUNT");
    EXPECT_EQ(s.env, shared_server().env);
    EXPECT_EQ(s.headers.at("X-Account"), (HeaderRef{"ORG_ACCOUNT", std::nullopt}));
    EXPECT_EQ(s.headers.at("Authorization"), (HeaderRef{"SHARED_KEY", "Bearer {}"}));
}

TEST(AddMcpPrompt, AnswersToThePrompt) {
    const std::string kNotAName =
        "that is not a variable name: a name is upper-case letters, digits and '_', not starting with a digit, at "
        "most 64 characters (such as MY_API_KEY); enter the name of the environment variable that holds the value";
    const struct {
        std::string answer;
        std::string env_key;  // the variable SHARED_KEY is read from afterwards
        std::string warning;
    } cases[] = {
        {"", "SHARED_KEY", ""},
        {"\n", "SHARED_KEY", ""},
        {" \t \r\n", "SHARED_KEY", ""},
        {"  SHARED_KEY\n", "SHARED_KEY", ""},
        {" TEAM_KEY \n", "TEAM_KEY", ""},
        {"_PRIVATE2\n", "_PRIVATE2", ""},
        {"_private2\n", "SHARED_KEY", kNotAName},
        {"Team_Key\n", "SHARED_KEY", kNotAName},
        {"team-key\n", "SHARED_KEY", kNotAName},
        {"2FA\n", "SHARED_KEY", kNotAName},
        {"A B\n", "SHARED_KEY", kNotAName},
        {"X\x1b[2J\n", "SHARED_KEY", kNotAName},
        {"it's\n", "SHARED_KEY", kNotAName},
        {"\xc3\x84PI_KEY\n", "SHARED_KEY", kNotAName},
        {"sk-live-0123456789abcdef\n", "SHARED_KEY", kNotAName},
        {"ghp_0123456789abcdefghijABCDEFGHIJ012345\n", "SHARED_KEY", kNotAName},
        {"github_pat_11ABCDEFG0123456789_abcdefghij\n", "SHARED_KEY", kNotAName},
        {"ghp_TOKEN\n", "SHARED_KEY", kNotAName},
        {"ntn_4Fq9Lm2Xc8Vb7Nz1Kd3Hs6Jt0Rw5Ye\n", "SHARED_KEY", kNotAName},
        {"secret_Zq81xWk3Lm0Pa9Tr5Yb2Nc7Vd4Hs6\n", "SHARED_KEY", kNotAName},
        {"lin_api_Zq81xWk3Lm0Pa9Tr5Yb2Nc7Vd4\n", "SHARED_KEY", kNotAName},
        {"sntryu_0f9e8d7c6b5a40312f1e0d9c8b7a\n", "SHARED_KEY", kNotAName},
        {"sk_live_51Hq8ZkLm0Pa9Tr5Yb2Nc7Vd4Hs6\n", "SHARED_KEY", kNotAName},
        {"AKIAQ7ZK3M2XW5PN4RTY\n", "SHARED_KEY", kNotAName},
        {"ASIAQ7ZK3M2XW5PN4RTY\n", "SHARED_KEY", kNotAName},
        {"AKIA_TEAM_KEY\n", "AKIA_TEAM_KEY", ""},
        // The same token shapes as everywhere: an access key id with more after it.
        {"AKIAQ7ZK3M2XW5PN4RTY1\n", "SHARED_KEY", kNotAName},
        {"TEAM_AKIAQ7ZK3M2XW5PN4RTY\n", "SHARED_KEY", kNotAName},
        {std::string(64, 'K') + "\n", std::string(64, 'K'), ""},
        {std::string(65, 'K') + "\n", "SHARED_KEY", kNotAName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        McpServerConfig s = shared_server();
        const std::optional<std::string> warning = apply_env_answer(s, "SHARED_KEY", c.answer);
        EXPECT_EQ(warning.value_or(""), c.warning);
        EXPECT_TRUE(s.env.contains(c.env_key));
        EXPECT_EQ(s.env.at(c.env_key).from_env, c.env_key);
        EXPECT_EQ(s.headers.at("Authorization").from_env, c.env_key);
        if (c.env_key == "SHARED_KEY") {
            EXPECT_EQ(s, shared_server());
        }
    }
}

}  // namespace
}  // namespace vorn::cli
