#include "vorn-cli/lifecycle/native_hook.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vorn-core/model/manifest.h"
#include "vorn-core/model/tool.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/file_contents.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// The harness hook folders a fragment's runtime files may sit under; the
// first that a relative path begins with is dropped from its installed name.
constexpr std::string_view kHookFolderPrefixes[] = {".codex/hooks/", ".claude/hooks/", ".agents/hooks/", "hooks/"};

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

// The installed name of the runtime file at `relative` (already "/"-separated
// text): a leading harness hooks folder dropped, then `name`/ dropped.
std::string installed_name(std::string_view relative, std::string_view name) {
    for (std::string_view prefix : kHookFolderPrefixes) {
        if (relative.starts_with(prefix)) {
            relative.remove_prefix(prefix.size());
            break;
        }
    }
    if (relative.starts_with(name) && relative.substr(name.size()).starts_with('/'))
        relative.remove_prefix(name.size() + 1);
    return std::string(relative);
}

// Appends the runtime files of `current` (the folder at `current_relative`
// below the source folder `folder`) to `files` in the order the file system
// lists them, descending into sub-folders.
Status collect_native_hook_source_files_inner(const fs::path& folder, const fs::path& current,
                                              const std::string& current_relative, const fs::path& fragment,
                                              std::string_view name, std::vector<NamedContents>& files) {
    // Every failure names the entry it met, escaped.
    const auto cannot_read = [](const fs::path& path, const std::error_code& ec) {
        return fail(VornError::make(ErrorKind::io, fmt::format("cannot read {}: {}", shown_source_path(path),
                                                               std::generic_category().message(ec.value()))));
    };
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) return cannot_read(current, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        // The hook folder's own repository is not part of the hook.
        if (is_repository_entry(entry.filename().native())) continue;
        VORN_TRY(check_source_name(entry, entry.filename().native()));
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return cannot_read(entry, ec);
        const std::string relative_raw =
            current_relative.empty() ? entry.filename().native() : current_relative + "/" + entry.filename().native();
        switch (status.type()) {
            case fs::file_type::directory:
                VORN_TRY(collect_native_hook_source_files_inner(folder, entry, relative_raw, fragment, name, files));
                break;
            case fs::file_type::symlink:
                return fail(linked_source_file(entry));
            case fs::file_type::regular: {
                if (path_components(canonical_or_self(entry)) == path_components(fragment)) break;
                const std::string relative = path_text(relative_raw);
                if (relative == "vorn.toml") break;
                std::string installed = installed_name(relative, name);
                if (installed.empty()) break;
                // Read when copied; opened now so that an unreadable file is
                // refused before anything is written. No link below the
                // folder is followed when it is opened.
                VORN_TRY(open_source_file(folder, relative_raw));
                files.emplace_back(std::move(installed), FileContents::of_file_below(folder, relative_raw));
                break;
            }
            default: {
                return fail(special_source_file(entry, status.type()));
            }
        }
    }
    if (ec) return cannot_read(current, ec);
    return {};
}

}  // namespace

Result<std::vector<NamedContents>> collect_native_hook_source_files(const fs::path& folder,
                                                                    const fs::path& fragment_path,
                                                                    std::string_view name) {
    std::vector<NamedContents> files;
    VORN_TRY(collect_native_hook_source_files_inner(folder, folder, "", canonical_or_self(fragment_path), name, files));
    std::stable_sort(files.begin(), files.end(),
                     [](const NamedContents& a, const NamedContents& b) { return a.first < b.first; });
    return files;
}

Result<std::string> native_hook_fragment_name(const fs::path& folder, const fs::path& hook_file) {
    const fs::path fragment_path = hook_file.is_absolute() ? hook_file : folder / hook_file;
    const std::optional<std::string> relative = lexical_rest(fragment_path, folder);
    if (!relative) return fail(VornError::usage("--hook-file must be inside the hook source directory"));
    std::string name = path_text(*relative);
    VORN_TRY(check_path_traversal(name));
    return name;
}

Result<ResolvedCapability> resolve_native_hook_capability(const fs::path& folder,
                                                          const std::optional<std::string>& name,
                                                          std::string_view version, const fs::path& hook_file,
                                                          ProgressSink* progress) {
    std::string id;
    if (name) {
        id = *name;
    } else {
        const std::optional<fs::path> folder_name = last_plain_name(folder);
        if (!folder_name) return fail(VornError::usage("hook directory must have a name"));
        id = utf8::lossy(folder_name->native());
    }
    // The id names the installed hook folder and the lock record.
    VORN_TRY(validate_new_capability_id(id));

    const fs::path fragment_path = hook_file.is_absolute() ? hook_file : folder / hook_file;
    std::error_code ec;
    if (!fs::is_regular_file(fragment_path, ec))
        return fail(
            VornError::make(ErrorKind::not_found, fmt::format("hook fragment not found: {}", shown(fragment_path))));
    VORN_TRY(native_hook_fragment_name(folder, hook_file));

    const std::string text = VORN_TRY(read_text_file(fragment_path));
    const doc::Node node = VORN_TRY(json::parse(text));
    nlohmann::json fragment = doc::to_json(node);

    std::vector<NamedContents> files = VORN_TRY(collect_native_hook_source_files(folder, fragment_path, id));
    if (files.empty() && progress)
        progress->note("note: hook source has no runtime files; only the native hook fragment will be merged");

    ResolvedCapability resolved;
    resolved.id = std::move(id);
    resolved.version = std::string(version);
    resolved.description = "Added from native hook fragment.";
    resolved.capability_type = CapabilityType::hook;
    resolved.files = files;
    resolved.source_dir = folder;
    resolved.kind.value = CapabilityKind::Hook{HookPayload{HookPayload::Native{std::move(fragment), std::move(files)}}};
    return resolved;
}

}  // namespace vorn::cli
