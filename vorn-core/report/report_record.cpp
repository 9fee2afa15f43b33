/*
 * Builds the report on a project, writes it as JSON and reads it back. build_report gathers the
 * lockfile, the check outcome and the git identity, adds the caller's outdated rows and finally
 * bounds the texts; the first step that fails ends the build with its error. The compact, pretty
 * and list forms share one writer, so they differ only in layout. The readers accept a record as
 * an object or as a positional array, which ties the order of their field lists to the order in
 * which the writer emits keys.
 */
#include "vorn-core/report/report_record.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/report/check.h"
#include "vorn-core/report/report_texts.h"
#include "vorn-core/sources/git_library.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

using RepoPtr = std::unique_ptr<git_repository, GitFreer<git_repository, &GitApi::repository_free>>;
using RemotePtr = std::unique_ptr<git_remote, GitFreer<git_remote, &GitApi::remote_free>>;
using RefPtr = std::unique_ptr<git_reference, GitFreer<git_reference, &GitApi::reference_free>>;
using StatusPtr = std::unique_ptr<git_status_list, GitFreer<git_status_list, &GitApi::status_list_free>>;

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // For a four-digit year the text takes 20 characters and a NUL, well within the buffer.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// The root folder "/" has no last component and is called "project". A name that is not valid
// UTF-8 is converted lossily, because it ends up in JSON.
std::string folder_name(const fs::path& canonical) {
    const std::string name = canonical.filename().string();
    return name.empty() ? std::string("project") : utf8::lossy(name);
}

VornError no_repository(const fs::path& folder) {
    return VornError::usage(fmt::format("{} is not in a git repository with an 'origin' remote, so the report has no "
                                        "repository to name",
                                        folder.string()))
        .with_hint("pass --project <name> to name it");
}

// HEAD's commit and branch; none for what cannot be read (an unborn HEAD
// has neither, a detached one no branch).
void read_head(const GitApi& git, git_repository* repo, ProjectIdentity& id) {
    git_reference* raw = nullptr;
    if (git.repository_head(&raw, repo) != 0) return;
    RefPtr head(raw);
    git_object* peeled = nullptr;
    if (git.reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT) == 0) {
        char hex[GIT_OID_HEXSZ + 1] = {};
        git.oid_tostr(hex, sizeof hex, git.object_id(peeled));
        // object_id points into the peeled object, so the hex text is copied out before that
        // object is freed. The extra byte of the buffer holds the NUL.
        id.commit = std::string(hex);
        git.object_free(peeled);
    }
    // A detached HEAD stops here with its commit already recorded. For refs/heads/main the
    // shorthand below is "main"; a branch name that is not valid UTF-8 is left out.
    if (git.reference_is_branch(head.get()) == 0) return;
    const char* name = git.reference_shorthand(head.get());
    if (name != nullptr && utf8::is_valid(name)) id.branch = std::string(name);
}

// Whether the working tree has changes under `path` (untracked files at any
// depth included, ignored files not); false when the status cannot be
// taken. Untracked folders are entered so that a project folder inside an
// untracked folder counts; the path limits the walk to the project folder.
bool is_dirty(const GitApi& git, git_repository* repo, const std::string& path) {
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    // libgit2 takes mutable char pointers and does not own them, so the copy and the pointer array
    // must live until status_list_new returns.
    std::string spec = path;
    char* specs[] = {spec.data()};
    // For a project at the top of the repository no path filter is set, and a change anywhere in
    // the working tree counts.
    if (path != ".") {
        options.pathspec.strings = specs;
        options.pathspec.count = 1;
    }
    git_status_list* raw = nullptr;
    if (git.status_list_new(&raw, repo, &options) != 0) return false;
    StatusPtr list(raw);
    return git.status_list_entrycount(list.get()) > 0;
}

// The record's fields in order, for the array form of the reader.
template <std::size_t N>
Status read_fields(const doc::Cursor& c, std::string_view struct_name, const std::array<doc::Field, N>& fields) {
    if (c.kind() == doc::Kind::table) {
        // read_struct takes an initializer list; spell the fields out.
        if constexpr (N == 7) {
            return doc::read_struct(c, struct_name,
                                    {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
        } else {
            return doc::read_struct(c, struct_name, {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
        }
    }
    if (c.kind() != doc::Kind::array) return fail(c.invalid_type(fmt::format("struct {}", struct_name)));
    const auto& items = c.node().items();
    // The array form has no names, so its length must be exactly N: an optional value still needs
    // its place, filled with null.
    if (items.size() < N) {
        return fail(c.error_at(
            fmt::format("invalid length {}, expected struct {} with {} elements", items.size(), struct_name, N),
            c.node().end));
    }
    if (items.size() > N) {
        return fail(
            c.error_at(fmt::format("invalid length {}, expected fewer elements in array", items.size()), c.node().end));
    }
    // Item i goes to field i, and the first item that cannot be read ends the loop with its error.
    // Reordering a field list therefore changes the meaning of existing arrays.
    for (std::size_t i = 0; i < N; ++i) VORN_TRY(fields[i].read(doc::Cursor::element(items[i], c)));
    return {};
}

// Turns null back into no value, the counterpart of the null that write_identity emits.
Result<std::optional<std::string>> read_optional_text(const doc::Cursor& c) {
    if (doc::is_null(c)) return std::optional<std::string>();
    return std::optional<std::string>(VORN_TRY(doc::read_string(c)));
}

void write_identity(json::Writer& w, const ProjectIdentity& id) {
    // A missing value is written as null instead of dropping the key, so the object always has the
    // same six keys.
    auto optional = [&](std::string_view key, const std::optional<std::string>& value) {
        w.key(key);
        if (value) {
            w.string(*value);
        } else {
            w.null();
        }
    };
    w.begin_object();
    w.key("repository").string(id.repository);
    w.key("path").string(id.path);
    w.key("name").string(id.name);
    optional("commit", id.commit);
    optional("branch", id.branch);
    w.key("dirty").boolean(id.dirty);
    w.end_object();
}

// Key names and order mirror the field list in read_report; change both together, or a written
// report no longer reads back.
void write_report(json::Writer& w, const Report& r) {
    w.begin_object();
    w.key("schema").unsigned_integer(r.schema);
    w.key("vornVersion").string(r.vorn_version);
    w.key("generatedAt").string(r.generated_at);
    w.key("project");
    write_identity(w, r.project);
    w.key("lockfile").value(r.lockfile);
    w.key("check").value(r.check);
    w.key("outdated");
    if (r.outdated) {
        w.value(*r.outdated);
    } else {
        w.null();
    }
    w.end_object();
}

}  // namespace

// Brings the spellings of one remote to "host/path", so that SSH and HTTPS clones name the same
// repository. For example, git@HOST:team/app.git loses its ending, splits at the colon into
// git@HOST and team/app, drops the user and gives host/team/app.
std::string normalize_remote(std::string_view url) {
    std::string_view text = utf8::trim(url);
    while (text.ends_with('/')) text.remove_suffix(1);
    // Trailing slashes are gone by now, so "app.git/" also ends up as "app".
    if (text.ends_with(".git")) text.remove_suffix(4);

    std::string_view authority;
    std::string_view path;
    // The scheme is looked for first, because the colon of "://" would otherwise be taken for the
    // one between host and path in the short SSH form.
    if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
        const std::string_view rest = text.substr(scheme + 3);
        const std::size_t slash = rest.find('/');
        authority = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    } else if (text.empty() || text.starts_with('.') || text.starts_with('/')) {
        // Local paths are returned before the colon is looked for, so a colon inside a folder name
        // does not turn part of the path into a host.
        return std::string(text);
    } else if (const std::size_t colon = text.find(':'); colon == std::string_view::npos) {
        return std::string(text);
    } else {
        authority = text.substr(0, colon);
        path = text.substr(colon + 1);
    }
    // Cuts at the last @, so a user name or password in the URL does not reach the report, even if
    // it contains an @ itself. The port goes next.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    authority = authority.substr(0, authority.find(':'));
    std::string host(authority);
    // Only the host is lowered, and only in ASCII, independent of the locale; the path keeps its
    // case because servers may tell cases apart.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) return host;
    return host + "/" + std::string(path);
}

Result<ProjectIdentity> project_identity(const fs::path& root, const std::optional<std::string>& project_name) {
    std::error_code ec;
    // Resolves symlinks here and for the working tree below; without both, the relative path
    // between them could come out wrong.
    const fs::path canonical = fs::canonical(root, ec);
    if (ec) return fail(VornError::from_io(ec));
    ProjectIdentity id;
    id.path = ".";
    id.name = folder_name(canonical);

    // Declared before the git handles, so it is destroyed after them and their free functions can
    // still be called.
    const GitLibrary library = VORN_TRY(GitLibrary::open());
    const GitApi& git = library.api();
    git_repository* raw = nullptr;
    // With flags 0 libgit2 also searches the parent folders, so a project deep inside a repository
    // is found. Outside of one, a given name is enough, and commit and branch stay empty.
    if (git.repository_open_ext(&raw, canonical.c_str(), 0, nullptr) != 0) {
        if (!project_name) return fail(no_repository(canonical));
        id.repository = *project_name;
        return id;
    }
    RepoPtr repo(raw);
    const char* workdir = git.repository_workdir(repo.get());
    if (workdir == nullptr) return fail(VornError::usage("a bare git repository has no project folder"));
    const fs::path top = fs::canonical(fs::path(workdir), ec);
    if (ec) return fail(VornError::from_io(ec));
    const fs::path below = canonical.lexically_relative(top);
    // For a repository at /w/repo and a project at /w/repo/apps/web the path becomes "apps/web".
    // At the top itself, or outside the working tree, it stays ".".
    if (!below.empty() && below != "." && *below.begin() != "..") id.path = below.generic_string();

    // A given name replaces the origin lookup altogether, so a repository without that remote
    // still gets its commit, branch and dirty flag.
    if (project_name) {
        id.repository = *project_name;
    } else {
        git_remote* remote_raw = nullptr;
        if (git.remote_lookup(&remote_raw, repo.get(), "origin") != 0) return fail(no_repository(canonical));
        RemotePtr remote(remote_raw);
        const char* url = git.remote_url(remote.get());
        if (url == nullptr || !utf8::is_valid(url)) return fail(no_repository(canonical));
        id.repository = normalize_remote(url);
    }
    read_head(git, repo.get(), id);
    // Needs id.path, which limits the status to the project folder, so it must run after the path
    // is set.
    id.dirty = is_dirty(git, repo.get(), id.path);
    return id;
}

Result<Report> build_report(const fs::path& root, const std::optional<std::string>& project_name,
                            std::optional<nlohmann::json> outdated) {
    const Lockfile lockfile = VORN_TRY(read_lockfile_at(project_lockfile(root)));
    const CheckOutcome outcome = VORN_TRY(run_checks(root, CheckSelection::project_only));
    // The lockfile is rendered and parsed again, so the report carries its canonical form and not
    // the bytes of the file on disk.
    const std::string rendered = VORN_TRY(render_lockfile(lockfile));
    const doc::Node node = VORN_TRY(json::parse(rendered));
    Report report;
    report.lockfile = doc::to_json(node);
    report.vorn_version = VORN_VERSION;
    report.generated_at = utc_now();
    report.project = VORN_TRY(project_identity(root, project_name));
    report.check = check_outcome_json(outcome);
    report.schema = 1;
    report.outdated = std::move(outdated);
    // The console cuts a free text past its bound and refuses a report with
    // a longer name or a NUL: the report is sent as the console keeps it, or
    // not built at all.
    if (std::optional<std::string> bad = bound_report_texts(report)) {
        return fail(
            VornError::make(ErrorKind::refused, fmt::format("the report's {}", *bad)).with_hint(report_texts_hint()));
    }
    return report;
}

// Walks the tree with an explicit stack instead of recursion. The root itself is tested too, and a
// found project is still searched for nested ones. A folder that cannot be read fails the whole
// search, so the caller does not get a partial list.
Result<std::vector<fs::path>> find_projects(const fs::path& root) {
    std::vector<fs::path> found;
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        const fs::path folder = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        // An error from this test only means no lockfile was found; the iterator's constructor
        // below resets ec.
        if (fs::is_regular_file(folder / "vorn.lock", ec)) found.push_back(folder);
        fs::directory_iterator it(folder, ec);
        if (ec) return fail(VornError::from_io(ec));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return fail(VornError::from_io(ec));
            // Symlinked folders are not entered, so a link back to a parent cannot make the walk
            // endless.
            const bool is_folder = it->is_directory(ec) && !it->is_symlink(ec);
            if (ec) return fail(VornError::from_io(ec));
            if (!is_folder) continue;
            const std::string name = utf8::lossy(it->path().filename().string());
            // The name filter applies to children only: a root that is itself hidden or called
            // "target" is still searched.
            if (name.starts_with('.') || name == "node_modules" || name == "target") continue;
            stack.push_back(it->path());
        }
        // A failed increment turns the iterator into the end iterator, which leaves the loop
        // without reaching the check inside it; the error is caught here.
        if (ec) return fail(VornError::from_io(ec));
    }
    // Compares component by component, which keeps a folder's projects together: a/b sorts before
    // a-b, while plain text would put a-b first, as "-" is less than "/". It also makes the result
    // independent of the directory order.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
    });
    return found;
}

std::string report_compact(const Report& report) {
    json::Writer w(json::Writer::Style::compact);
    write_report(w, report);
    return w.take();
}

std::string report_pretty(const Report& report) {
    json::Writer w;
    write_report(w, report);
    return w.take();
}

std::string reports_pretty(const std::vector<Report>& reports) {
    json::Writer w;
    w.begin_array();
    for (const Report& r : reports) write_report(w, r);
    w.end_array();
    return w.take();
}

Result<ProjectIdentity> read_project_identity(const doc::Cursor& c) {
    ProjectIdentity id;
    // The fields write straight into id, and their order is the positions of the array form.
    const std::array<doc::Field, 6> fields = {
        doc::req("repository", id.repository),
        doc::req("path", id.path),
        doc::req("name", id.name),
        doc::field("commit", false, id.commit, read_optional_text),
        doc::field("branch", false, id.branch, read_optional_text),
        doc::field("dirty", true, id.dirty, doc::read_bool),
    };
    VORN_TRY(read_fields(c, "ProjectIdentity", fields));
    return id;
}

Result<Report> read_report(const doc::Cursor& c) {
    Report r;
    // Read into 64 bits but limited to UINT32_MAX, so the narrowing cast at the end loses nothing.
    // A value other than 1 is accepted here; telling schemas apart is left to the caller.
    std::uint64_t schema = 0;
    const std::array<doc::Field, 7> fields = {
        doc::field("schema", true, schema,
                   [](const doc::Cursor& v) { return doc::read_unsigned(v, UINT32_MAX, "u32"); }),
        doc::req("vornVersion", r.vorn_version),
        doc::req("generatedAt", r.generated_at),
        doc::field("project", true, r.project, read_project_identity),
        doc::field("lockfile", true, r.lockfile, doc::read_any),
        doc::field("check", true, r.check, doc::read_any),
        doc::field("outdated", false, r.outdated,
                   [](const doc::Cursor& v) -> Result<std::optional<nlohmann::json>> {
                       // Null becomes an empty optional and not an optional holding a JSON null,
                       // so a report without outdated rows reads back as it was built.
                       if (doc::is_null(v)) return std::optional<nlohmann::json>();
                       return std::optional<nlohmann::json>(VORN_TRY(doc::read_any(v)));
                   }),
    };
    VORN_TRY(read_fields(c, "Report", fields));
    r.schema = static_cast<std::uint32_t>(schema);
    return r;
}

}  // namespace vorn
