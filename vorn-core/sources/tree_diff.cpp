#include "vorn-core/sources/tree_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>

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

// The largest file that gets a text patch: the library holds both sides of
// a file whole (and the patch again) to diff it.
constexpr std::uint64_t kMaxPatchBytes = std::uint64_t{1} << 20;
// A file with a NUL among its first this many bytes is binary, as git and
// the library judge it.
constexpr std::uint64_t kBinaryProbeBytes = 8000;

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

// Copies the files at `paths` below `source` into the work folder. No path
// lies in a ".git" (the compared trees leave them out), so the scratch
// repository's own files are never overwritten.
Status copy_into_work_folder(const fs::path& source, const std::vector<std::string>& paths, const fs::path& workdir) {
    for (const std::string& relative : paths) {
        const fs::path target = workdir / relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (!ec) fs::copy_file(source / relative, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(VornError::from_io(ec));
    }
    return {};
}

// The tree of the files at `paths` below `source`, written through the work
// folder and the index.
Result<TreePtr> write_tree(const GitApi& git, git_repository* repo, const fs::path& source,
                           std::vector<std::string> paths) {
    const char* workdir_text = git.repository_workdir(repo);
    if (workdir_text == nullptr) return fail(library_error());
    const fs::path workdir(workdir_text);
    VORN_TRY(empty_work_folder(workdir));
    VORN_TRY(copy_into_work_folder(source, paths, workdir));

    git_index* raw_index = nullptr;
    VORN_TRY(check(git.repository_index(&raw_index, repo)));
    IndexPtr index(raw_index);
    VORN_TRY(check(git.index_clear(index.get())));
    sort_components(paths);
    for (const auto& p : paths) VORN_TRY(check(git.index_add_bypath(index.get(), p.c_str())));
    VORN_TRY(check(git.index_write(index.get())));
    git_oid oid;
    VORN_TRY(check(git.index_write_tree(&oid, index.get())));
    git_tree* raw_tree = nullptr;
    VORN_TRY(check(git.tree_lookup(&raw_tree, repo, &oid)));
    return TreePtr(raw_tree);
}

// What the comparison knows of one file, from one streamed read of it.
struct FileFacts {
    std::string hash;  // SHA-256 of the contents, lower-case hex
    std::uint64_t size = 0;
    bool binary = false;      // a NUL among its first bytes
    bool executable = false;  // the owner's executable bit, as git's index keeps it
};

// The regular files below a compared folder: their relative paths (raw
// bytes) in walk order, and what each holds. Files of a repository's own
// ".git" are not part of the tree.
struct TreeFiles {
    std::vector<std::string> order;
    std::map<std::string, FileFacts> facts;
};

Result<TreeFiles> read_tree_files(const fs::path& root) {
    TreeFiles tree;
    tree.order = VORN_TRY(list_files(root));
    std::erase_if(tree.order, [](const std::string& relative) { return in_repository_entry(relative); });
    for (const std::string& relative : tree.order) {
        const fs::path path = root / relative;
        FileFacts facts;
        Sha256 hash;
        VORN_TRY(FileContents::of_file(path).read([&](std::string_view piece) -> Status {
            if (facts.size < kBinaryProbeBytes) {
                const std::size_t probe = std::min<std::uint64_t>(piece.size(), kBinaryProbeBytes - facts.size);
                facts.binary = facts.binary || std::memchr(piece.data(), '\0', probe) != nullptr;
            }
            facts.size += piece.size();
            hash.update(piece);
            return {};
        }));
        facts.hash = hash.finish_hex();
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec) return fail(VornError::from_io(ec));
        facts.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
        tree.facts.insert_or_assign(relative, std::move(facts));
    }
    return tree;
}

// Each file's digest by the text of its path; a later path with the same
// text replaces an earlier one.
std::map<std::string, std::string> hashes_by_text(const TreeFiles& tree) {
    std::map<std::string, std::string> hashes;
    for (const std::string& relative : tree.order) hashes[path_text(relative)] = tree.facts.at(relative).hash;
    return hashes;
}

// Whether a side of a file gets a patch: text, and small enough to hold.
bool patchable(const FileFacts* facts) { return facts == nullptr || (!facts->binary && facts->size <= kMaxPatchBytes); }

// `prefix` and `relative` as git writes a path in a patch: in double quotes
// with C escapes when it holds a quote, a backslash or a byte that is not
// printable ASCII.
std::string git_quoted(std::string_view prefix, std::string_view relative) {
    const std::string path = std::string(prefix) + std::string(relative);
    const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7e && c != '"' && c != '\\';
    });
    if (plain) return path;
    std::string out = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= '\a' && byte <= '\r') {
            out += '\\';
            out += "abtnvfr"[byte - '\a'];
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7e) {
            out += fmt::format("\\{:03o}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string_view git_mode(const FileFacts& facts) { return facts.executable ? "100755" : "100644"; }

// The patch section of a file that is too large to hold or binary on either
// side (absent: null): git's header and mode lines, then each side's size and
// digest, then git's line for a binary file. Empty when nothing changed.
std::string reported_section(std::string_view relative, const FileFacts* old_facts, const FileFacts* new_facts) {
    const bool same = old_facts != nullptr && new_facts != nullptr && old_facts->hash == new_facts->hash;
    const std::string a = git_quoted("a/", relative);
    const std::string b = git_quoted("b/", relative);
    std::string out = fmt::format("diff --git {} {}\n", a, b);
    if (old_facts == nullptr) {
        out += fmt::format("new file mode {}\n", git_mode(*new_facts));
    } else if (new_facts == nullptr) {
        out += fmt::format("deleted file mode {}\n", git_mode(*old_facts));
    } else if (old_facts->executable != new_facts->executable) {
        out += fmt::format("old mode {}\nnew mode {}\n", git_mode(*old_facts), git_mode(*new_facts));
    } else if (same) {
        return {};
    }
    if (same) return out;
    if (old_facts != nullptr) out += fmt::format("{}: {} bytes, sha256:{}\n", a, old_facts->size, old_facts->hash);
    if (new_facts != nullptr) out += fmt::format("{}: {} bytes, sha256:{}\n", b, new_facts->size, new_facts->hash);
    out += fmt::format("Binary files {} and {} differ\n", old_facts != nullptr ? a : "/dev/null",
                       new_facts != nullptr ? b : "/dev/null");
    return out;
}

// The patch of one file, by the file's relative path (raw bytes).
struct PatchSection {
    std::string path;
    std::string text;
};

void append_line(std::string& out, const git_diff_line* line) {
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
}

int print_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    append_line(*static_cast<std::string*>(payload), line);
    return 0;
}

// `print_line` that starts a new section at each file header.
int print_section_line(const git_diff_delta* delta, const git_diff_hunk*, const git_diff_line* line, void* payload) {
    auto& sections = *static_cast<std::vector<PatchSection>*>(payload);
    if (line->origin == GIT_DIFF_LINE_FILE_HDR || sections.empty()) {
        const char* path = delta->old_file.path != nullptr ? delta->old_file.path : delta->new_file.path;
        sections.push_back({path != nullptr ? path : "", {}});
    }
    append_line(sections.back().text, line);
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
    // Every file is read once as a stream first: its digest, size and
    // whether it is binary. Only files that are text and small enough on both
    // sides enter the scratch repository (the library holds a file whole to
    // diff it); the others are reported from what the read found.
    const TreeFiles old_files = VORN_TRY(read_tree_files(old_tree));
    const TreeFiles new_files = VORN_TRY(read_tree_files(new_tree));
    const auto facts_of = [](const TreeFiles& tree, const std::string& relative) -> const FileFacts* {
        auto found = tree.facts.find(relative);
        return found == tree.facts.end() ? nullptr : &found->second;
    };
    std::vector<std::string> old_held;
    std::vector<std::string> new_held;
    std::vector<PatchSection> sections;
    std::set<std::string_view> seen;
    for (const TreeFiles* tree : {&old_files, &new_files}) {
        for (const std::string& relative : tree->order) {
            if (!seen.insert(relative).second) continue;
            const FileFacts* old_facts = facts_of(old_files, relative);
            const FileFacts* new_facts = facts_of(new_files, relative);
            if (patchable(old_facts) && patchable(new_facts)) {
                if (old_facts != nullptr) old_held.push_back(relative);
                if (new_facts != nullptr) new_held.push_back(relative);
                continue;
            }
            std::string text = reported_section(relative, old_facts, new_facts);
            if (!text.empty()) sections.push_back({relative, std::move(text)});
        }
    }

    auto temp = VORN_TRY(TempFolder::create({}, "vorn-diff-"));
    const GitLibrary library = VORN_TRY(GitLibrary::open());
    const GitApi& git = library.api();

    git_repository_init_options opts;
    git.repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
    opts.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
    git_repository* raw_repo = nullptr;
    VORN_TRY(check(git.repository_init_ext(&raw_repo, temp.path().c_str(), &opts)));
    RepoPtr repo(raw_repo);

    auto old_git = VORN_TRY(write_tree(git, repo.get(), old_tree, std::move(old_held)));
    auto new_git = VORN_TRY(write_tree(git, repo.get(), new_tree, std::move(new_held)));

    git_diff_options diff_opts;
    git.diff_options_init(&diff_opts, GIT_DIFF_OPTIONS_VERSION);
    git_diff* raw_diff = nullptr;
    VORN_TRY(check(git.diff_tree_to_tree(&raw_diff, repo.get(), old_git.get(), new_git.get(), &diff_opts)));
    DiffPtr diff(raw_diff);
    // The library's sections come in path order; the reported ones take
    // their places among them.
    std::vector<PatchSection> printed;
    VORN_TRY(check(git.diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, print_section_line, &printed)));
    printed.insert(printed.end(), std::make_move_iterator(sections.begin()), std::make_move_iterator(sections.end()));
    std::stable_sort(printed.begin(), printed.end(),
                     [](const PatchSection& a, const PatchSection& b) { return a.path < b.path; });
    std::string patch;
    for (const PatchSection& section : printed) patch += section.text;

    const auto old_hashes = hashes_by_text(old_files);
    const auto new_hashes = hashes_by_text(new_files);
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
