#include "vorn-core/report/report_texts.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace vorn {

namespace {

// The members whose text people write or programs print, of any length: a
// capability's, a policy rule's or a gap's description and reason, a hook's
// and an MCP server's command line and arguments, a permission rule, a
// header's format, a server's summary of its tools, and the messages and
// notes of checks.
constexpr std::array<std::string_view, 9> kFreeTextKeys = {
    "args", "command", "description", "format", "message", "notes", "reason", "rule", "tools_summary",
};

// A member whose whole value is the capability's own content (a tool's JSON
// Schema, a capability's parameters): every text below it is free text.
constexpr std::string_view kFreeSubtree = "parameters";

std::optional<std::string> text_fault(std::string_view text, std::size_t bound) {
    if (text.find('\0') != std::string_view::npos) return std::string("holds a NUL character");
    if (text.size() > bound) return fmt::format("is longer than {} bytes", bound);
    return std::nullopt;
}

std::string cut_mark(std::size_t dropped) { return fmt::format("… [cut: {} more bytes]", dropped); }

std::optional<std::string> walk(nlohmann::json& value, const std::string& where, bool free) {
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        if (!free) {
            if (auto fault = text_fault(text, kReportShortTextBytes)) return where + " " + *fault;
            return std::nullopt;
        }
        if (text.find('\0') != std::string::npos) return where + " holds a NUL character";
        if (text.size() > kReportFreeTextBytes) text = cut_free_text(std::move(text));
        return std::nullopt;
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto found = walk(value[i], fmt::format("{}[{}]", where, i), free)) return found;
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    for (auto& [key, member] : value.items()) {
        if (auto fault = text_fault(key, kReportShortTextBytes))
            return fmt::format("{} has a member name that {}", where.empty() ? "top level" : where, *fault);
        const bool free_member = free || key == kFreeSubtree || is_free_text_member(key);
        if (auto found = walk(member, where.empty() ? key : where + "." + key, free_member)) return found;
    }
    return std::nullopt;
}

}  // namespace

bool is_free_text_member(std::string_view key) {
    return std::find(kFreeTextKeys.begin(), kFreeTextKeys.end(), key) != kFreeTextKeys.end();
}

std::string cut_free_text(std::string text) {
    if (text.size() <= kReportFreeTextBytes) return text;
    const std::size_t original = text.size();
    // Room for the longest mark this text can get; a shorter count fits too.
    std::size_t keep = kReportFreeTextBytes - cut_mark(original).size();
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    text.resize(keep);
    text += cut_mark(original - keep);
    return text;
}

std::optional<std::string> bound_report_texts(nlohmann::json& value, const std::string& where) {
    return walk(value, where, false);
}

std::optional<std::string> bound_report_texts(Report& report) {
    // In the order the console meets them: its members by name.
    const auto short_text = [](std::string_view where, std::string_view text) -> std::optional<std::string> {
        if (auto fault = text_fault(text, kReportShortTextBytes)) return fmt::format("{} {}", where, *fault);
        return std::nullopt;
    };
    if (auto found = bound_report_texts(report.check, "check")) return found;
    if (auto found = short_text("generatedAt", report.generated_at)) return found;
    if (auto found = bound_report_texts(report.lockfile, "lockfile")) return found;
    if (report.outdated)
        if (auto found = bound_report_texts(*report.outdated, "outdated")) return found;
    const ProjectIdentity& p = report.project;
    if (p.branch)
        if (auto found = short_text("project.branch", *p.branch)) return found;
    if (p.commit)
        if (auto found = short_text("project.commit", *p.commit)) return found;
    if (auto found = short_text("project.name", p.name)) return found;
    if (auto found = short_text("project.path", p.path)) return found;
    if (auto found = short_text("project.repository", p.repository)) return found;
    return short_text("vornVersion", report.vorn_version);
}

std::string report_texts_hint() {
    return fmt::format(
        "names, paths, ids and versions in a report are at most {} bytes, descriptions and other free texts are "
        "cut at {} bytes, and no text holds a NUL",
        kReportShortTextBytes, kReportFreeTextBytes);
}

}  // namespace vorn
