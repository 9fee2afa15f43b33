#include "vorn-core/sources/tree_diff.h"

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <git2.h>
#include <nlohmann/json.hpp>

#include "vorn-core/sources/git_library.h"
#include "vorn-core/util/file_contents.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/temp_folder.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

using RepoPtr = std::unique_ptr<git_repository, GitFreer<git_repository, &GitApi::repository_free>>;
using IndexPtr = std::unique_ptr<git_index, GitFreer<git_index, &GitApi::index_free>>;
using TreePtr = std::unique_ptr<git_tree, GitFreer<git_tree, &GitApi::tree_free>>;
using DiffPtr = std::unique_ptr<git_diff, GitFreer<git_diff, &GitApi::diff_free>>;

VornError library_error() {
    const git_error* e = loaded_git_api().error_last();
    std::string text = e != nullptr && e->message != nullptr ? e->message : "unknown libgit2 error";
    return VornError::make(ErrorKind::internal, fmt::format("git2 diff failed: {}", utf8::lossy(text)));
}

Status check(int rc) {
    if (rc < 0) return fail(library_error());
    return {};
}

// Removes everything in the work folder except the repository's own ".git".
Status empty_work_folder(const fs::path& workdir) {
    std::error_code ec;
    fs::directory_iterator it(workdir, ec);
    if (ec) return fail(VornError::from_io(ec));
    std::vector<fs::path> doomed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(VornError::from_io(ec));
        if (it->path().filename() == ".git") continue;
        doomed.push_back(it->path());
    }
    if (ec) return fail(VornError::from_io(ec));
    for (const auto& p : doomed) {
        fs::remove_all(p, ec);
        if (ec) return fail(VornError::from_io(ec));
    }
    return {};
}

// Copies `source` into the work folder, leaving out a top-level ".git" so that
// the scratch repository itself is never overwritten. (Such paths are still
// offered to the index, which refuses them.)
Status copy_into_work_folder(const fs::path& source, const fs::path& workdir) {
    auto entries = VORN_TRY(walk_tree(source));
    for (const auto& e : entries) {
        if (e.relative == ".git" || e.relative.starts_with(".git/")) continue;
        std::error_code ec;
        if (e.folder) {
            fs::create_directories(workdir / e.relative, ec);
        } else {
            fs::copy_file(source / e.relative, workdir / e.relative, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) return fail(VornError::from_io(ec));
    }
    return {};
}

Result<TreePtr> write_tree(const GitApi& git, git_repository* repo, const fs::path& source) {
    const char* workdir_text = git.repository_workdir(repo);
    if (workdir_text == nullptr) return fail(library_error());
    const fs::path workdir(workdir_text);
    VORN_TRY(empty_work_folder(workdir));
    VORN_TRY(copy_into_work_folder(source, workdir));

    git_index* raw_index = nullptr;
    VORN_TRY(check(git.repository_index(&raw_index, repo)));
    IndexPtr index(raw_index);
    VORN_TRY(check(git.index_clear(index.get())));
    auto paths = VORN_TRY(list_files(source));
    sort_components(paths);
    for (const auto& p : paths) VORN_TRY(check(git.index_add_bypath(index.get(), p.c_str())));
    VORN_TRY(check(git.index_write(index.get())));
    git_oid oid;
    VORN_TRY(check(git.index_write_tree(&oid, index.get())));
    git_tree* raw_tree = nullptr;
    VORN_TRY(check(git.tree_lookup(&raw_tree, repo, &oid)));
    return TreePtr(raw_tree);
}

Result<std::map<std::string, std::string>> file_hashes(const fs::path& root) {
    std::map<std::string, std::string> hashes;
    for (const auto& rel : VORN_TRY(list_files(root))) {
        Sha256 hash;
        VORN_TRY(FileContents::of_file(root / rel).read([&hash](std::string_view piece) -> Status {
            hash.update(piece);
            return {};
        }));
        hashes[path_text(rel)] = hash.finish_hex();
    }
    return hashes;
}

int print_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    auto& out = *static_cast<std::string*>(payload);
    switch (line->origin) {
        case GIT_DIFF_LINE_FILE_HDR:
        case GIT_DIFF_LINE_HUNK_HDR:
        case GIT_DIFF_LINE_BINARY:
        case GIT_DIFF_LINE_CONTEXT_EOFNL:
        case GIT_DIFF_LINE_ADD_EOFNL:
        case GIT_DIFF_LINE_DEL_EOFNL:
            break;
        case GIT_DIFF_LINE_ADDITION:
            out.push_back('+');
            break;
        case GIT_DIFF_LINE_DELETION:
            out.push_back('-');
            break;
        default:
            out.push_back(' ');
            break;
    }
    out.append(line->content, line->content_len);
    return 0;
}

int print_hunk(const git_diff_delta*, const git_diff_hunk* hunk, void* payload) {
    static_cast<std::string*>(payload)->append(hunk->header, hunk->header_len);
    return 0;
}

}  // namespace

Result<std::string> compare_texts(std::string_view name, const std::optional<std::string>& old_text,
                                  const std::optional<std::string>& new_text) {
    if (old_text == new_text) return std::string();
    const GitLibrary library = VORN_TRY(GitLibrary::open());
    const GitApi& git = library.api();
    git_diff_options diff_opts;
    git.diff_options_init(&diff_opts, GIT_DIFF_OPTIONS_VERSION);
    // The lines of each hunk only; the headers are written here.
    std::string lines;
    const std::string path(name);
    const std::string& before = old_text ? *old_text : std::string();
    const std::string& after = new_text ? *new_text : std::string();
    VORN_TRY(check(git.diff_buffers(before.data(), before.size(), path.c_str(), after.data(), after.size(),
                                    path.c_str(), &diff_opts, nullptr, nullptr, print_hunk, print_line, &lines)));
    std::string patch = fmt::format("diff --git a/{0} b/{0}\n", name);
    patch += old_text ? fmt::format("--- a/{}\n", name) : std::string("--- /dev/null\n");
    patch += new_text ? fmt::format("+++ b/{}\n", name) : std::string("+++ /dev/null\n");
    return utf8::lossy(patch + lines);
}

Result<TreeComparison> compare(const fs::path& old_tree, const fs::path& new_tree) {
    auto temp = VORN_TRY(TempFolder::create({}, "vorn-diff-"));
    const GitLibrary library = VORN_TRY(GitLibrary::open());
    const GitApi& git = library.api();

    git_repository_init_options opts;
    git.repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
    opts.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
    git_repository* raw_repo = nullptr;
    VORN_TRY(check(git.repository_init_ext(&raw_repo, temp.path().c_str(), &opts)));
    RepoPtr repo(raw_repo);

    auto old_git = VORN_TRY(write_tree(git, repo.get(), old_tree));
    auto new_git = VORN_TRY(write_tree(git, repo.get(), new_tree));

    git_diff_options diff_opts;
    git.diff_options_init(&diff_opts, GIT_DIFF_OPTIONS_VERSION);
    git_diff* raw_diff = nullptr;
    VORN_TRY(check(git.diff_tree_to_tree(&raw_diff, repo.get(), old_git.get(), new_git.get(), &diff_opts)));
    DiffPtr diff(raw_diff);
    std::string patch;
    VORN_TRY(check(git.diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, print_line, &patch)));

    auto old_hashes = VORN_TRY(file_hashes(old_tree));
    auto new_hashes = VORN_TRY(file_hashes(new_tree));
    // Both maps are ordered by path text as bytes; walk them side by side.
    TreeComparison result;
    auto o = old_hashes.begin();
    auto n = new_hashes.begin();
    while (o != old_hashes.end() || n != new_hashes.end()) {
        if (n == new_hashes.end() || (o != old_hashes.end() && o->first < n->first)) {
            result.changes.push_back({o->first, "removed", o->second, std::nullopt});
            ++o;
        } else if (o == old_hashes.end() || n->first < o->first) {
            result.changes.push_back({n->first, "added", std::nullopt, n->second});
            ++n;
        } else {
            if (o->second != n->second) result.changes.push_back({o->first, "modified", o->second, n->second});
            ++o;
            ++n;
        }
    }
    result.patch = utf8::lossy(patch);
    return result;
}

nlohmann::ordered_json to_json(const FileChange& change) {
    nlohmann::ordered_json j;
    j["path"] = change.path;
    j["status"] = change.status;
    j["old_hash"] = change.old_hash ? nlohmann::ordered_json(*change.old_hash) : nlohmann::ordered_json(nullptr);
    j["new_hash"] = change.new_hash ? nlohmann::ordered_json(*change.new_hash) : nlohmann::ordered_json(nullptr);
    return j;
}

nlohmann::ordered_json to_json(const std::vector<FileChange>& changes) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& c : changes) arr.push_back(to_json(c));
    return arr;
}

}  // namespace vorn
