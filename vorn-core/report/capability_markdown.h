// The Markdown views of a project's inventory: the project report
// (vorn-report.md) and one harness's capability index (CAPABILITIES.md).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/report/inventory.h"

namespace vorn {

// `text` with a backslash before every "|".
std::string markdown_escape(std::string_view text);

// The rows of one capability install, collapsed for printing.
struct CapabilityGroup {
    std::vector<std::string> paths;  // every row's path, in the group's order
    std::string id;
    std::string version;
    std::string target;
    std::string scope;
    std::string description;
    std::string source;
    std::string status;  // "missing", "modified" or "clean" over the rows
    CapabilityType type = CapabilityType::skill;
    bool operator==(const CapabilityGroup&) const = default;
};

// Rows grouped by (id, target, type) in ascending order (types in their enum
// order), each group's rows sorted by path.
std::vector<CapabilityGroup> group_capability_rows(std::span<const InventoryRow* const> rows);

// Appends one group's entry: its heading line, the description when not
// blank, the harness, scope and source line, one line per path, an empty line.
void write_capability_markdown(std::string& text, const CapabilityGroup& group);

// The distinct harness ids of `rows`, in byte order.
std::vector<std::string> ordered_agents(std::span<const InventoryRow* const> rows);

// The types present among `rows` in index order: skill, tool, hook,
// mcp-server, policy.
std::vector<CapabilityType> ordered_capability_types(std::span<const InventoryRow* const> rows);

// The whole text of vorn-report.md for the project rows (sorted as the
// report sorts them: harness, type, id, path).
std::string render_report_markdown(std::vector<InventoryRow> rows);

// The whole text of one harness's CAPABILITIES.md; `rows` are that harness's
// rows and `display_name` its name.
std::string render_index_markdown(std::string_view display_name, std::vector<InventoryRow> rows);

}  // namespace vorn
