/*
 * Builds a manifest for a skill folder by walking it, and finds the version or description that a
 * folder declares. For a manifest, the id is checked first, then SKILL.md must exist, then the
 * recursive walk collects relative paths into one shared list, which is sorted at the end. For a
 * declared value, a regular vorn.toml decides alone, and otherwise the text of SKILL.md goes to
 * the front matter functions. Those compare lines and prefixes instead of parsing YAML, so a value
 * they cannot take as one plain scalar comes back as none.
 */
#include "vorn-core/model/skill_manifest.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// The lines of the front matter, or none when the text has none.
std::optional<std::vector<std::string_view>> frontmatter_lines(std::string_view content) {
    // The views point into `content`, so the caller's text must outlive the returned lines. A
    // final newline adds no empty last line: "a\n" gives one line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t nl = content.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? content.size() : nl;
        std::string_view line = content.substr(start, end - start);
        while (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    // Trimming lets "  ---  " open the front matter, but it must be the very first line; a title
    // or blank line before it means there is none.
    if (lines.empty() || utf8::trim(lines.front()) != "---") return std::nullopt;
    std::vector<std::string_view> out;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // An indented "---" closes the block too. Without a closing line, the rest of the text
        // counts as front matter.
        if (utf8::trim(lines[i]) == "---") break;
        out.push_back(lines[i]);
    }
    return out;
}

// An empty line counts as not indented while a line of spaces counts as indented, and
// `frontmatter_version` relies on this to decide where a "metadata:" block ends.
bool indented(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

// Removes one matching pair at most. The size check keeps a lone quote from serving as both ends,
// and mixed quotes such as "a' stay as they are.
std::string_view unquote(std::string_view text) {
    if (text.size() >= 2 &&
        ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\''))) {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

// Decodes whole code points, so white space outside ASCII, such as U+00A0, is found as well.
bool holds_white_space(std::string_view text) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        auto n = utf8proc_iterate(p, left, &cp);
        // The decoder returns a negative count for bad bytes; stepping one byte forward keeps the
        // loop moving and resumes at the next possible character.
        if (n <= 0)
            n = 1;  // an invalid byte is not white space
        else if (utf8::is_white_space(static_cast<char32_t>(cp)))
            return true;
        p += n;
        left -= n;
    }
    return false;
}

}  // namespace

// Each level of recursion appends to the same `files`, in directory order, so the caller has to
// sort. After a failure the list may still hold the paths found before it.
Status walk_skill_dir(const std::filesystem::path& folder, std::string_view prefix, std::vector<std::string>& files) {
    // A folder whose path the system cannot take ("File name too long") is
    // named, as every refusal below names its entry.
    const auto cannot_read = [](const std::filesystem::path& path, const std::error_code& ec) {
        return fail(VornError::make(ErrorKind::io, fmt::format("cannot read {}: {}", shown_source_path(path),
                                                               std::generic_category().message(ec.value()))));
    };
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return cannot_read(folder, ec);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return cannot_read(folder, ec);
        const std::filesystem::path& full = it->path();
        const std::string name = full.filename().native();
        // A repository's own folder is not part of what it holds: a clone's
        // work tree never carries one, and a local folder is taken the same.
        if (is_repository_entry(name)) continue;
        // The name becomes an installed path and a recorded file: bytes that
        // are not UTF-8 could only be recorded replaced, naming no file.
        if (!utf8::is_valid(name)) {
            return fail(VornError::make(ErrorKind::refused,
                                        fmt::format("file names that are not UTF-8 are not allowed in capability "
                                                    "sources: {}",
                                                    shown_source_path(full)))
                            .with_hint("rename it to a UTF-8 name"));
        }
        VORN_TRY(check_source_name(full, name));
        // `lstat` describes the link itself. With `stat`, a link to a parent folder would look
        // like a directory and the walk would descend into it again and again.
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) return cannot_read(full, std::error_code(errno, std::system_category()));
        if (S_ISLNK(st.st_mode)) return fail(linked_source_file(full));
        std::string relative = prefix.empty() ? name : fmt::format("{}/{}", prefix, name);
        if (S_ISDIR(st.st_mode)) {
            VORN_TRY(walk_skill_dir(full, relative, files));
        } else if (S_ISREG(st.st_mode)) {
            // The whole relative path is compared, so "sub/vorn.toml" is still listed. Folders are
            // not recorded themselves, hence an empty one leaves no trace.
            if (relative != "vorn.toml") files.push_back(std::move(relative));
        } else {
            const std::filesystem::file_type type = S_ISFIFO(st.st_mode)   ? std::filesystem::file_type::fifo
                                                    : S_ISSOCK(st.st_mode) ? std::filesystem::file_type::socket
                                                                           : std::filesystem::file_type::character;
            return fail(special_source_file(full, type));
        }
    }
    // A failed increment can leave the iterator equal to the end, which stops the loop before its
    // own check runs; without this test a partial listing would pass as complete.
    if (ec) return cannot_read(folder, ec);
    return {};
}

Result<CapabilityManifest> synthetic_manifest(const std::filesystem::path& folder, std::string_view id,
                                              std::string_view version) {
    // Runs before any file access, so a bad id is reported even when the folder does not exist.
    VORN_TRY(validate_new_capability_id(id));
    std::filesystem::path skill = folder / "SKILL.md";
    struct stat st {};
    if (::stat(skill.c_str(), &st) != 0) {
        return fail(
            VornError::make(ErrorKind::not_found, fmt::format("skill entrypoint not found: {}", skill.string())));
    }
    std::vector<std::string> files;
    VORN_TRY(walk_skill_dir(folder, "", files));
    // Directory order is unspecified, so sorting makes the list repeatable. It compares bytes of
    // the full path, not folder by folder.
    std::sort(files.begin(), files.end());
    CapabilityManifest m;
    m.id = std::string(id);
    m.version = std::string(version);
    m.type = CapabilityType::skill;
    m.description = "Installed from git source.";
    m.files = std::move(files);
    m.root = folder;
    return m;
}

std::optional<std::string> frontmatter_scalar(std::string_view raw) {
    // The inner trim exposes the quotes at the ends and the outer one drops padding inside them:
    // `" 1.2 "` in quotes becomes 1.2. White space left after that, as in `1.2 # note`, rejects
    // the value instead of cutting off the comment.
    std::string_view v = utf8::trim(unquote(utf8::trim(raw)));
    if (v.empty() || holds_white_space(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> frontmatter_version(std::string_view content) {
    auto lines = frontmatter_lines(content);
    if (!lines) return std::nullopt;
    bool block_open = false;
    std::optional<std::string> nested;
    bool nested_found = false;
    for (std::string_view line : *lines) {
        if (!indented(line)) {
            // Every unindented line sets this anew, so any other key, or an empty line, closes the
            // block, and "metadata: x" does not open it.
            block_open = line.starts_with("metadata:") && utf8::trim(line) == "metadata:";
            // A top-level line settles the result at once, even when its value is unusable; a
            // nested version seen earlier is then dropped. The 8 is the length of "version:".
            if (line.starts_with("version:")) return frontmatter_scalar(line.substr(8));
        } else if (block_open && !nested_found) {
            std::string_view t = utf8::trim(line);
            if (t.starts_with("version:")) {
                nested = frontmatter_scalar(t.substr(8));
                // Only a usable value ends the search, so an empty nested "version:" followed by
                // "version: 4" gives 4.
                nested_found = nested.has_value();
            }
        }
    }
    return nested;
}

std::optional<std::string> frontmatter_description(std::string_view content) {
    auto lines = frontmatter_lines(content);
    if (!lines) return std::nullopt;
    for (std::string_view line : *lines) {
        if (line.empty() || indented(line)) continue;
        if (!line.starts_with("description:")) continue;
        std::string_view v = utf8::trim(unquote(utf8::trim(line.substr(12))));
        // A leading '>' or '|' marks a YAML block whose text is on the following lines, which are
        // not gathered. Returning here also means a later "description:" line is not tried.
        if (v.empty() || v.front() == '>' || v.front() == '|') return std::nullopt;
        return std::string(v);
    }
    return std::nullopt;
}

namespace {

template <class FromManifest, class FromFrontMatter>
std::optional<std::string> declared(const std::filesystem::path& folder, FromManifest from_manifest,
                                    FromFrontMatter from_front_matter) {
    struct stat st {};
    // A folder named vorn.toml is not a manifest, so it falls through to SKILL.md.
    if (::stat((folder / "vorn.toml").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        auto m = load_manifest(folder);
        // A manifest that exists but does not load gives none; falling back to SKILL.md would hide
        // the broken manifest behind another value.
        if (!m) return std::nullopt;
        return from_manifest(*m);
    }
    auto text = read_text_file(folder / "SKILL.md");
    if (!text) return std::nullopt;
    return from_front_matter(*text);
}

}  // namespace

std::optional<std::string> declared_version(const std::filesystem::path& folder) {
    return declared(
        folder, [](const CapabilityManifest& m) { return m.version; },
        [](const std::string& t) { return frontmatter_version(t); });
}

std::optional<std::string> declared_description(const std::filesystem::path& folder) {
    return declared(
        folder, [](const CapabilityManifest& m) { return m.description; },
        [](const std::string& t) { return frontmatter_description(t); });
}

}  // namespace vorn
