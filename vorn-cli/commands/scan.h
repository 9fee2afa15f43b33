// `vorn scan`: finds untracked capabilities in the harness folders, and adopts them.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vorn-cli/lifecycle/scan.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// Lists untracked capabilities; with `adopt`, tracks them (only `paths` when given).
Status cmd_scan(const std::filesystem::path& root, bool adopt, std::span<const std::filesystem::path> paths, bool json);

// The status's icon and label, each painted in its colour.
std::string style_scan_status(ScanStatus status);

// The text report: the table and its summary lines, or the no-capabilities
// line; every line ends with a line feed.
std::string report_table(const std::filesystem::path& root, const std::vector<Found>& records, bool no_lockfile);

}  // namespace vorn::cli
