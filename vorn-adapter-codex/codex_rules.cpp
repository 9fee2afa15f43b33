/*
 * Rebuilds a line-based rules file in memory: the old text is split into lines, lines of the
 * previous rules are dropped, then the header and the new rules are added where they are missing.
 * Nothing is read from or written to disk here; the caller gets the whole new text, or an empty
 * string once no rule is left.
 */
#include "vorn-adapter-codex/codex_rules.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::adapters {

Result<std::string> merge_codex_rules(std::string_view path, const std::optional<std::string>& existing,
                                      std::span<const RuleEntry> previous, std::span<const RuleEntry> rules) {
    const std::string_view text = existing ? std::string_view(*existing) : std::string_view();
    if (!utf8::is_valid(text)) return fail(VornError::corrupt(fmt::format("{} is not valid UTF-8", path)));

    // These views point into `existing`, `previous`' siblings in `rules` and the header constant,
    // so no text is copied until `out` is built.
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // Without this a CRLF line would never equal an entry's text; the output ends every line
        // with a plain LF.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    // Only whole-line matches go, so a rule line edited by hand stays.
    std::erase_if(lines, [&](std::string_view line) {
        return std::any_of(previous.begin(), previous.end(), [&](const RuleEntry& e) { return e.text == line; });
    });
    auto holds = [&](std::string_view wanted) { return std::find(lines.begin(), lines.end(), wanted) != lines.end(); };
    if (!holds(kRulesFileHeader)) lines.insert(lines.begin(), kRulesFileHeader);
    // `holds` sees lines added earlier in this loop, so a duplicate in `rules` is written once.
    for (const RuleEntry& entry : rules) {
        if (!holds(entry.text)) lines.push_back(entry.text);
    }

    const bool has_rule = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
        const std::string_view trimmed = utf8::trim(line);
        return !trimmed.empty() && !trimmed.starts_with('#');
    });
    if (!has_rule) return std::string();
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace vorn::adapters
