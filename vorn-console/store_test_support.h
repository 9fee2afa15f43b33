// Test helpers: the sqlite3 shell on a database file, and small report bodies.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "vorn-console/store.h"
#include "vorn-core/report/report_record.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/process.h"

namespace vorn::console::test {

// Runs the sqlite3 shell on `db` with `sql`; NULL shows as "NULL", columns
// are separated by "|". Fails the test when the shell fails.
inline std::string sqlite3_shell(const std::filesystem::path& db, const std::string& sql) {
    ProcessSpec spec;
    spec.program = "sqlite3";
    spec.args = {"-batch", "-cmd", ".nullvalue NULL", db.string(), sql};
    auto r = run_process(spec);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (!r) return {};
    EXPECT_EQ(r->exit_code, 0) << r->err;
    return r->out;
}

// A test with a fresh console.sqlite in a scratch folder.
class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Store::open(tmp_.path());
        ASSERT_TRUE(s.has_value()) << s.error().message;
        store_.emplace(std::move(*s));
        db_ = tmp_ / "console.sqlite";
    }
    vorn::test::TempDir tmp_;
    std::optional<Store> store_;
    std::filesystem::path db_;
};

// One capability of a sample report: installed for each target with the status given.
struct SampleCap {
    std::string name;
    std::string type;
    std::string version;
    std::vector<std::string> targets;
    std::string status = "ok";
};

// A report body of the record's shape for a project of "github.com/acme/app".
inline nlohmann::json sample_body(const std::vector<SampleCap>& caps, const std::string& generated_at,
                                  const std::string& commit = "c0ffee", const std::string& path = ".",
                                  const std::string& name = "app") {
    nlohmann::json entries = nlohmann::json::array();
    nlohmann::json results = nlohmann::json::array();
    for (const SampleCap& c : caps) {
        for (const std::string& t : c.targets) {
            entries.push_back({{"name", c.name},
                               {"type", c.type},
                               {"version", c.version},
                               {"target", t},
                               {"source", {{"kind", "local"}, {"path", "caps/" + c.name}}}});
            results.push_back({{"type", c.type}, {"id", c.name}, {"target", t}, {"status", c.status}});
        }
    }
    return {{"schema", 1},
            {"vornVersion", "0.14.0"},
            {"generatedAt", generated_at},
            {"project",
             {{"repository", "github.com/acme/app"},
              {"path", path},
              {"name", name},
              {"commit", commit},
              {"branch", "main"},
              {"dirty", false}}},
            {"lockfile", {{"version", 3}, {"capabilities", entries}}},
            {"check", {{"valid", true}, {"results", results}}},
            {"outdated", nullptr}};
}

// The typed record of a body, read as an upload is.
inline Report record_of(const nlohmann::json& body) {
    auto node = json::parse(json::to_compact(body));
    EXPECT_TRUE(node.has_value());
    auto report = read_report(doc::Cursor(*node, doc::Format::json));
    EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message);
    return report ? *report : Report{};
}

}  // namespace vorn::console::test
