/*
 * Checks server selection, the JSON text and the probing of servers that cannot start. The
 * lockfiles are built in memory with one helper, and individual tests then remove or add the parts
 * they need. The probe cases fail on configuration alone, so no real MCP server is required.
 */
#include "vorn-core/mcp/doctor.h"

#include <gtest/gtest.h>

#include "vorn-core/model/manifest.h"

namespace vorn {
namespace {

// Builds a lock entry that passes selection: the type is mcp_server and a server record is
// present. Harnesses become keys of the targets, so a repeated name would give one target.
CapabilityLockEntry server_entry(std::vector<std::string> harnesses, McpTransport transport = McpTransport::stdio) {
    CapabilityLockEntry entry;
    entry.type = CapabilityType::mcp_server;
    entry.server = McpServerConfig{};
    entry.server->transport = transport;
    entry.server->command = "true";
    for (auto& h : harnesses) entry.targets[h] = TargetLockEntry{};
    return entry;
}

std::vector<std::string> ids(const std::vector<DoctorServer>& servers) {
    std::vector<std::string> out;
    for (const auto& s : servers) out.push_back(s.id);
    return out;
}

TEST(DoctorServers, KeepsRecordedServersSortedAndFiltersByExactHarnessIds) {
    Lockfile lock;
    lock.capabilities["zeta"] = server_entry({"claude"});
    lock.capabilities["Alpha"] = server_entry({"cursor", "claude"}, McpTransport::http);
    lock.capabilities["beta"] = server_entry({"codex"});
    // Shares the harness "claude" with real servers, so the {"claude"} case would list it if
    // selection ignored the type.
    CapabilityLockEntry skill;
    skill.type = CapabilityType::skill;
    skill.targets["claude"] = TargetLockEntry{};
    lock.capabilities["a-skill"] = skill;
    // Has the right type and a target but no server record, which must be enough to leave it out.
    CapabilityLockEntry no_record = server_entry({"claude"});
    no_record.server.reset();
    lock.capabilities["no-record"] = no_record;

    struct Case {
        std::vector<std::string> filter;
        std::vector<std::string> ids;
    };
    // An empty filter selects all three servers. Several values act as alternatives: {"codex",
    // "cursor"} gives "beta" and "Alpha", returned in id order rather than filter order.
    const Case cases[] = {
        {{}, {"Alpha", "beta", "zeta"}},
        {{"cursor"}, {"Alpha"}},
        {{"claude"}, {"Alpha", "zeta"}},
        {{"codex", "cursor"}, {"Alpha", "beta"}},
        {{"claude-code"}, {}},
        {{"Claude"}, {}},
        {{"nonsense"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(doctor_servers(lock, c.filter)), c.ids) << testing::PrintToString(c.filter);
    }
    // Every harness of a selected entry is kept, in byte order.
    const std::vector<std::string> cursor = {"cursor"};
    // The filter chooses entries but does not trim their harnesses, so "claude" stays although
    // only "cursor" was asked for.
    EXPECT_EQ(doctor_servers(lock, cursor).at(0).harnesses, (std::vector<std::string>{"claude", "cursor"}));
}

TEST(DoctorRows, JsonKeepsTheFieldOrderAndWritesEmptyLists) {
    const std::vector<DoctorRow> rows = {
        {"fs", "stdio", {"claude", "cursor"}, "ok", "2 tool(s)", {"read", "write"}},
        {"remote", "http", {}, "missing env", "export TOKEN", {}},
    };
    // The comparison is on exact text, so indentation and line breaks inside the raw string count.
    EXPECT_EQ(doctor_rows_json(rows), R"json([
  {
    "id": "fs",
    "transport": "stdio",
    "harnesses": [
      "claude",
      "cursor"
    ],
    "status": "ok",
    "detail": "2 tool(s)",
    "tools": [
      "read",
      "write"
    ]
  },
  {
    "id": "remote",
    "transport": "http",
    "harnesses": [],
    "status": "missing env",
    "detail": "export TOKEN",
    "tools": []
  }
])json");
    EXPECT_FALSE(row_failed(rows[0]));
    EXPECT_TRUE(row_failed(rows[1]));
    // The status comparison is case-sensitive, so "OK" counts as a failure.
    EXPECT_TRUE(row_failed(DoctorRow{.status = "OK"}));
}

TEST(ProbeServers, ProbesEachServerInOrder) {
    Lockfile lock;
    lock.capabilities["b-missing"] = server_entry({"claude"});
    // This case relies on the variable being unset in the environment that runs the test.
    lock.capabilities["b-missing"].server->env["KEY"] = EnvRef{"VORN_T_SURELY_UNSET_VARIABLE"};
    lock.capabilities["a-nothing"] = server_entry({"claude"});
    lock.capabilities["a-nothing"].server->command.reset();
    // "b-missing" is inserted first, yet "a-nothing" becomes row 0 because selection sorts by id.
    const auto rows = probe_servers(doctor_servers(lock, {}), 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (DoctorRow{"a-nothing", "stdio", {"claude"}, "spawn failed", "no command configured", {}}));
    EXPECT_EQ(rows[1],
              (DoctorRow{"b-missing", "stdio", {"claude"}, "missing env", "export VORN_T_SURELY_UNSET_VARIABLE", {}}));
}

}  // namespace
}  // namespace vorn
