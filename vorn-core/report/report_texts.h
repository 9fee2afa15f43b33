// The bounds on the texts a project report carries, which the publishing
// side and the console apply alike: a member name and a short text (a name,
// path, id, version, hash or state) at most 4096 bytes; a free text (a
// description, a reason, a command line, a tool's parameters) at most
// 64 KiB, a longer one cut with a visible mark; no text holds a NUL.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorn-core/report/report_record.h"

namespace vorn {

inline constexpr std::size_t kReportShortTextBytes = 4096;
inline constexpr std::size_t kReportFreeTextBytes = 64 * 1024;

// Whether a string value under member `key` is free text (the member of an
// object holding it, or of the array holding it).
bool is_free_text_member(std::string_view key);

// `text` when it fits the free-text bound; otherwise its first bytes (cut
// at a character boundary) followed by the mark "… [cut: N more bytes]",
// the whole at most kReportFreeTextBytes long.
std::string cut_free_text(std::string text);

// Cuts every free text below `value` (itself included) that passes its
// bound, in place; then the first text that still breaks a bound, as
// "<where> is longer than 4096 bytes", "<where> holds a NUL character" or
// "<where> has a member name that ..." (`where` the dotted way to it from
// the report's top, starting at `where`; "top level" for the top's own
// member names). None when every text keeps its bound.
std::optional<std::string> bound_report_texts(nlohmann::json& value, const std::string& where = {});
// The same over a record: its own texts, its lockfile, checks and update rows.
std::optional<std::string> bound_report_texts(Report& report);

// The hint of a refusal of a text that breaks a bound.
std::string report_texts_hint();

}  // namespace vorn
