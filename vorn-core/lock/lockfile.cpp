#include "vorn-core/lock/lockfile.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/lock/lockfile_v1.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

// A lockfile comes from outside (it is committed and shared): larger ones
// are refused before they are read.
constexpr std::size_t kMaxLockfileBytes = 256u << 20;

constexpr std::string_view kWorkflowHint =
    "Vorn no longer has workflow capabilities; remove the workflow entries from vorn.lock and "
    "their workflows/ "
    "folders";

std::string display(const fs::path& path) { return utf8::lossy(path.native()); }

// The path named in the missing-file message: its parent folder joined with
// its file name, taken as path components (trailing separators dropped); a
// path without a file name gets "vorn.lock", one without a parent ".".
fs::path missing_display(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty() || text == "/") return fs::path(".") / "vorn.lock";
    const fs::path p(text);
    fs::path name = p.filename();
    if (name == "." || name == "..") name = "vorn.lock";
    return p.parent_path() / name;
}

// The bare text of a TOML reader error: without " for key `x`" and
// " at line L column C".
std::string bare_toml_message(std::string message) {
    if (auto at = message.rfind(" at line "); at != std::string::npos) {
        unsigned line = 0;
        unsigned column = 0;
        int used = 0;
        const std::string tail = message.substr(at);
        if (std::sscanf(tail.c_str(), " at line %u column %u%n", &line, &column, &used) == 2 &&
            static_cast<std::size_t>(used) == tail.size()) {
            message.resize(at);
        }
    }
    if (auto key = message.rfind(" for key `"); key != std::string::npos && message.ends_with('`')) {
        message.resize(key);
    }
    return message;
}

// Looks the path up (links followed). Only "no such file" and "not a
// directory" mean that the lockfile is missing: a lookup that fails otherwise
// (no permission on a folder on the way, a loop of links) is an I/O error,
// never a missing lockfile, because a project whose lockfile merely cannot be
// read must not be taken for one with nothing installed (a check would pass,
// an install would start a new lockfile over it).
Status check_exists(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return {};
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
        return fail(VornError::make(ErrorKind::not_found, fmt::format("{} is missing", display(missing_display(path))))
                        .with_hint("run 'vorn init' first"));
    }
    return fail(io_error_at("read", path, std::error_code(err, std::generic_category())));
}

}  // namespace

std::string_view wire_format_name(WireFormat format) { return format == WireFormat::toml ? "TOML" : "JSON"; }

namespace {

// A record of the lockfile at `path` that does not read: the error, led by
// the file's name.
VornError naming(const fs::path& path, VornError error) {
    error.message = fmt::format("{}: {}", display(path), error.message);
    return error;
}

}  // namespace

VornError invalid_lockfile(const VornError& error) {
    VornError out = VornError::corrupt(fmt::format("invalid lockfile: {}", error.message));
    if (error.source) out = std::move(out).with_source(error.source);
    if (error.message.find("unknown variant `workflow`") != std::string::npos) {
        out = std::move(out).with_hint(std::string(kWorkflowHint));
    }
    return out;
}

Result<std::vector<Row>> read_v3_rows(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return fail(invalid_lockfile(root.error()));
    return read_v3_rows(*root);
}

Result<std::vector<Row>> read_v3_rows(const doc::Node& root) {
    auto rows = read_wire_rows(doc::Cursor(root, doc::Format::json));
    if (!rows) return fail(invalid_lockfile(rows.error()));
    return std::move(*rows);
}

namespace {

// Merges rows into entries one at a time, in row order (see merge_rows). A
// row whose name is refused is remembered and reported by `finish`, so that
// rows can be merged while the records are still being read.
class RowMerger {
public:
    explicit RowMerger(std::uint8_t version) { lockfile_.version = version; }

    void add(Row&& row) {
        if (refused_) return;
        if (!validate_capability_id(row.name)) {
            refused_ = std::move(row.name);
            return;
        }
        auto found = lockfile_.capabilities.find(row.name);
        if (found == lockfile_.capabilities.end()) {
            CapabilityLockEntry& entry =
                lockfile_.capabilities.emplace_hint(found, std::move(row.name), std::move(row.entry))->second;
            entry.targets.insert_or_assign(std::move(row.target), std::move(row.target_entry));
        } else {
            found->second.targets.insert_or_assign(std::move(row.target), std::move(row.target_entry));
        }
    }

    Result<Lockfile> finish(const fs::path& path) && {
        if (refused_) {
            return fail(VornError::corrupt(fmt::format("{} records a capability named '{}', which is not a "
                                                       "relative path of plain names",
                                                       display(path), utf8::escape_debug(*refused_)))
                            .with_hint("remove that entry from the lockfile by hand; Vorn will not act on it"));
        }
        return std::move(lockfile_);
    }

private:
    Lockfile lockfile_;
    std::optional<std::string> refused_;
};

}  // namespace

Result<Lockfile> merge_rows(std::vector<Row>&& rows, std::uint8_t version, const fs::path& path) {
    RowMerger merger(version);
    for (Row& row : rows) merger.add(std::move(row));
    return std::move(merger).finish(path);
}

Result<Lockfile> read_lockfile_at(const fs::path& path) {
    VORN_TRY(check_exists(path));
    return parse_lockfile(VORN_TRY(read_regular_text_file(path, kMaxLockfileBytes)), path);
}

Result<Lockfile> parse_lockfile(std::string text, const fs::path& path) {
    // The document is parsed once: the version peek and the records read the
    // same tree. The text goes as soon as the tree is built, and the tree as
    // soon as the rows are read, so their memory serves what comes next.
    const std::string_view rest = utf8::trim(text);
    const WireFormat sniffed = !rest.empty() && rest.front() == '{' ? WireFormat::json : WireFormat::toml;
    Result<doc::Node> root = sniffed == WireFormat::json ? json::parse(text) : toml::parse(text);
    std::string().swap(text);
    const doc::Format format = sniffed == WireFormat::json ? doc::Format::json : doc::Format::toml;
    auto peeked = root ? peek_version(*root, format) : Result<std::optional<std::uint8_t>>(fail(root.error()));
    if (!peeked) {
        const std::string reason =
            sniffed == WireFormat::json ? peeked.error().message : bare_toml_message(peeked.error().message);
        return fail(VornError::corrupt(fmt::format("{} is not a valid lockfile: {}", display(path), reason)));
    }
    if (!*peeked) {
        return fail(VornError::corrupt(
            fmt::format("{} has no version field; it is not a Vorn lockfile or it is corrupt", display(path))));
    }
    const std::uint8_t version = **peeked;
    if (version == 0) {
        return fail(VornError::make(ErrorKind::unsupported,
                                    fmt::format("unsupported lockfile version: 0 ({} predates every schema this "
                                                "vorn reads)",
                                                display(path))));
    }
    if (version > kLockfileSchema) {
        return fail(VornError::make(ErrorKind::unsupported,
                                    fmt::format("unsupported lockfile version: {} ({} was written by a newer vorn; "
                                                "this vorn {} reads versions {} to {}, upgrade vorn)",
                                                version, display(path), VORN_VERSION, 1, kLockfileSchema)));
    }
    const WireFormat required = version == kLockfileSchema ? WireFormat::json : WireFormat::toml;
    if (required != sniffed) {
        return fail(VornError::corrupt(fmt::format("{} declares lockfile version {}, which is {}, but the file is {}",
                                                   display(path), version, wire_format_name(required),
                                                   wire_format_name(sniffed))));
    }

    if (version == kLockfileSchema) {
        // Each record is merged as soon as it is read: no list of all rows is held.
        RowMerger merger(version);
        auto read =
            read_wire_rows(doc::Cursor(*root, doc::Format::json), [&merger](Row&& row) { merger.add(std::move(row)); });
        if (!read) return fail(naming(path, invalid_lockfile(read.error())));
        *root = doc::Node();
        return std::move(merger).finish(path);
    }
    Result<std::vector<Row>> read = version == 1 ? read_v1_rows(*root) : read_v2_rows(*root);
    if (!read) return fail(naming(path, std::move(read).error()));
    std::vector<Row> rows = std::move(*read);
    *root = doc::Node();
    return merge_rows(std::move(rows), version, path);
}

Result<Lockfile> require_lockfile(const fs::path& dir) { return read_lockfile_at(project_lockfile(dir)); }

Result<std::optional<Lockfile>> read_optional_lockfile(const fs::path& path) {
    auto lockfile = read_lockfile_at(path);
    if (lockfile) return std::optional<Lockfile>(std::move(*lockfile));
    if (lockfile.error().kind == ErrorKind::not_found) return std::optional<Lockfile>();
    return fail(std::move(lockfile).error());
}

Result<Lockfile> require_scoped_lockfile(const fs::path& root, Scope scope) {
    return read_lockfile_at(scoped_lockfile_path(root, scope));
}

Result<std::string> render_lockfile(const Lockfile& lockfile) {
    json::Writer w(json::Writer::Style::pretty, json::FloatForm::canonical);
    w.begin_object();
    w.key("version").unsigned_integer(kLockfileSchema);
    w.key("capabilities").begin_array();
    // The entries in map order (name, then target, each compared as bytes)
    // are already in record order: a capability has one type and holds each
    // target once. One record is filled and written at a time.
    WireCapability record;
    for (const auto& [name, entry] : lockfile.capabilities) {
        for (const auto& [target, target_entry] : entry.targets) {
            assign_wire_from_entry(record, name, entry, target, target_entry);
            write_wire_capability(w, record);
        }
    }
    w.end_array();
    w.end_object();
    std::string text = w.take();
    text += '\n';
    return text;
}

Status write_lockfile_at(const fs::path& path, const Lockfile& lockfile) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(VornError::from_io(ec));
    }
    const std::string text = VORN_TRY(render_lockfile(lockfile));
    // Written beside and renamed over, so an interrupted write never leaves
    // a half-written vorn.lock.
    return write_file_atomically(path, text);
}

Status write_lockfile(const fs::path& dir, const Lockfile& lockfile) {
    return write_lockfile_at(project_lockfile(dir), lockfile);
}

Status write_scoped_lockfile(const fs::path& root, Scope scope, const Lockfile& lockfile) {
    return write_lockfile_at(scoped_lockfile_path(root, scope), lockfile);
}

Status init_lockfile_at(const fs::path& path) {
    // Anything at the path counts, a link whose target is missing included:
    // nothing is created through a link that a shared project planted.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) return {};
    // A lookup that failed for another reason than absence still tries the
    // write, which reports the failure.
    return write_lockfile_at(path, Lockfile{});
}

Result<fs::path> init_lockfile(const fs::path& dir) {
    fs::path path = project_lockfile(dir);
    VORN_TRY(init_lockfile_at(path));
    return path;
}

Result<Migration> migrate_lockfile(const fs::path& path) {
    const Lockfile lockfile = VORN_TRY(read_lockfile_at(path));
    Migration m;
    m.from_version = lockfile.version;
    if (lockfile.version == kLockfileSchema) return m;
    VORN_TRY(write_lockfile_at(path, lockfile));
    m.rewritten = true;
    return m;
}

fs::path project_lockfile(const fs::path& dir) { return dir / "vorn.lock"; }

fs::path scoped_lockfile_path(const fs::path& root, Scope scope) {
    return scope == Scope::project ? project_lockfile(root) : global_lockfile(root);
}

fs::path absolutize(const fs::path& base, std::string_view recorded) {
    fs::path p{std::string(recorded)};
    if (p.is_absolute()) return p;
    return base / p;
}

}  // namespace vorn
