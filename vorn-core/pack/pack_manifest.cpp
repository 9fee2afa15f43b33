/*
 * Converts between pack manifest TOML and `PackManifest`, in memory or on disk. Reading has two
 * stages: `read_document` settles the shape and types, then `check` applies the rules that span
 * fields, such as choosing one of the two ways to list capabilities. `load_manifest` and
 * `parse_manifest` share that path through `parse_manifest_from` and differ in whether an error
 * can name a file. Writing goes the other way through `render_manifest`, which does not run
 * `check`.
 */
#include "vorn-core/pack/pack_manifest.h"

#include <set>

#include <fmt/format.h>

#include "vorn-core/pack/pack.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/relative_path.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::pack {

namespace {

namespace fs = std::filesystem;

// A source manifest is a short hand-written file; anything larger is refused unread.
constexpr std::size_t kMaxPackManifestBytes = 1u << 20;

// A manifest that does not read; `file` names it when it came from one.
VornError invalid_toml(const VornError& reader_error, const fs::path* file) {
    // A null `file` means the text was passed in directly. Either way the error is of the corrupt
    // kind and keeps just the reader's message.
    if (file == nullptr) return VornError::corrupt(fmt::format("invalid pack manifest TOML: {}", reader_error.message));
    return VornError::corrupt(
        fmt::format("invalid pack manifest TOML at {}: {}", file->string(), reader_error.message));
}

// The field readers capture `m` by reference and fill it in while `read_struct` walks the
// document, so they must not outlive this call.
Result<PackManifest> read_document(std::string_view text) {
    const doc::Node root = VORN_TRY(toml::parse(text));
    const doc::Cursor c(root, doc::Format::toml);
    PackManifest m;
    const doc::Field schema{"schema", true, [&m](const doc::Cursor& v) -> Status {
                                // The bound keeps the cast lossless: without it a schema of 257
                                // would wrap to 1 and pass for the supported version.
                                m.schema = static_cast<std::uint8_t>(VORN_TRY(doc::read_unsigned(v, UINT8_MAX, "u8")));
                                return {};
                            }};
    const doc::Field build{"build", true, [&m](const doc::Cursor& v) -> Status {
                               return doc::read_struct(
                                   v, "PackBuild",
                                   {doc::field("targets", true, m.build.targets, doc::read_string_list)}, true);
                           }};
    // The selection is built aside and stored once it has been read, so an engaged `m.project`
    // means the table was present and well formed. An absent table leaves it empty for `check` to
    // judge.
    const doc::Field project{
        "project", false, [&m](const doc::Cursor& v) -> Status {
            ProjectPackSelection s;
            VORN_TRY(doc::read_struct(v, "ProjectPackSelection",
                                      {doc::field("capabilities", true, s.capabilities, doc::read_string_list)}, true));
            m.project = std::move(s);
            return {};
        }};
    const doc::Field members{"capabilities", false, [&m](const doc::Cursor& v) -> Status {
                                 // The kind is tested before `items()` is used, so a single table
                                 // or a string here gives a type error.
                                 if (v.kind() != doc::Kind::array) return fail(v.invalid_type("a sequence"));
                                 for (const doc::Node& item : v.node().items()) {
                                     PackMember member;
                                     VORN_TRY(doc::read_struct(doc::Cursor::element(item, v), "PackMember",
                                                               {doc::req("path", member.path)}, true));
                                     m.capabilities.push_back(std::move(member));
                                 }
                                 return {};
                             }};
    VORN_TRY(doc::read_struct(c, "PackManifest",
                              {schema, doc::req("name", m.name), doc::req("version", m.version),
                               doc::req("description", m.description), build, project, members},
                              true));
    return m;
}

// Reports the first text seen twice, by `message`.
Status refuse_repeats(const std::vector<std::string>& items, std::string_view label, std::string_view message) {
    // The views point into `items`, which stays unchanged for the whole call, so no text is
    // copied. Comparison is exact: texts differing in case count as different.
    std::set<std::string_view> seen;
    for (const std::string& item : items) {
        VORN_TRY(validate_non_empty(label, item));
        // `message` arrives at run time, so fmt cannot check it at compile time; it must be a
        // valid format string with a place for the repeated item.
        if (!seen.insert(item).second) return fail(VornError::usage(fmt::format(fmt::runtime(message), item)));
    }
    return {};
}

// Returns the first broken rule, so the order decides which error is seen. The schema comes first:
// a manifest of another version is reported as unsupported, not by rules meant for version 1.
Status check(const PackManifest& m) {
    if (m.schema != 1) {
        return fail(
            VornError::make(ErrorKind::unsupported, fmt::format("unsupported pack schema version: {}", m.schema)));
    }
    VORN_TRY(validate_non_empty("name", m.name));
    VORN_TRY(validate_non_empty("version", m.version));
    VORN_TRY(validate_non_empty("description", m.description));
    if (utf8::has_white_space(m.name)) return fail(VornError::usage("pack name must not contain whitespace"));
    // Together with the next test this demands exactly one of the two forms. A project table with
    // an empty list passes both and is refused further down.
    if (!m.project && m.capabilities.empty())
        return fail(VornError::usage("pack must contain at least one capability"));
    if (m.project && !m.capabilities.empty()) {
        return fail(
            VornError::usage("pack must use either [project] capabilities or [[capabilities]] paths, not both"));
    }
    if (m.build.targets.empty()) return fail(VornError::usage("pack build must contain at least one target"));
    VORN_TRY(refuse_repeats(m.build.targets, "build.targets", "duplicate pack build target: {}"));
    // Paths are compared as `validate_relative_path` returns them, while the error quotes the
    // member's own text. The set owns its strings because each rebuilt path is a local of the
    // loop. The manifest itself keeps the paths as written.
    std::set<std::string> paths;
    for (const PackMember& member : m.capabilities) {
        std::string rebuilt = VORN_TRY(validate_relative_path(member.path));
        if (!paths.insert(std::move(rebuilt)).second) {
            return fail(VornError::usage(fmt::format("duplicate pack capability path: {}", member.path)));
        }
    }
    // Here `m.capabilities` is known to be empty, so the loop above did nothing for a project
    // pack.
    if (m.project) {
        if (m.project->capabilities.empty()) {
            return fail(VornError::usage("project pack must contain at least one capability id"));
        }
        VORN_TRY(
            refuse_repeats(m.project->capabilities, "project.capabilities", "duplicate project capability id: {}"));
    }
    return {};
}

Result<PackManifest> parse_manifest_from(std::string_view text, const fs::path* file) {
    auto manifest = read_document(text);
    // Just reading errors are wrapped as invalid TOML; an error from `check` passes through
    // unchanged and without the file's name.
    if (!manifest) return fail(invalid_toml(manifest.error(), file));
    VORN_TRY(check(*manifest));
    return manifest;
}

}  // namespace

// Accepts either the pack folder or the manifest inside it, and returns the canonical root with
// the manifest.
Result<std::pair<fs::path, PackManifest>> load_manifest(const fs::path& path) {
    fs::path root = path;
    std::error_code ec;
    // With `ec` a missing path yields false instead of throwing; it is then treated as a folder,
    // and resolving it below reports the failure.
    if (fs::is_regular_file(path, ec)) {
        if (path.filename() != kPackManifestFile) {
            return fail(VornError::usage(fmt::format("pack source file must be named {}", kPackManifestFile)));
        }
        root = path.parent_path();
        // A bare file name has an empty parent, which could not be resolved, so the current folder
        // stands in for it.
        if (root.empty()) root = ".";
    }
    fs::path canonical = fs::canonical(root, ec);
    if (ec) {
        return fail(VornError::make(ErrorKind::io,
                                    fmt::format("could not resolve pack root {}: {}", root.string(), ec.message())));
    }
    // Built from the canonical root, so the file read and the path named in errors agree with the
    // root returned.
    const fs::path file = canonical / kPackManifestFile;
    auto text = read_regular_text_file(file, kMaxPackManifestBytes);
    if (!text) {
        return fail(VornError::make(
            ErrorKind::io, fmt::format("could not read pack manifest {}: {}", file.string(), io_reason(text.error()))));
    }
    PackManifest manifest = VORN_TRY(parse_manifest_from(*text, &file));
    return std::pair{std::move(canonical), std::move(manifest)};
}

Result<PackManifest> parse_manifest(std::string_view text) { return parse_manifest_from(text, nullptr); }

// Optional parts are written just when they hold something, matching the reader, where an absent
// key leaves the field empty. Each member becomes a table with a "path" key, the form
// `read_document` expects.
Result<std::string> render_manifest(const PackManifest& m) {
    toml::Table doc;
    doc.set("schema", static_cast<std::int64_t>(m.schema));
    doc.set("name", m.name);
    doc.set("version", m.version);
    doc.set("description", m.description);
    toml::Table build;
    build.set("targets", toml::string_array(m.build.targets));
    doc.set("build", std::move(build));
    if (m.project) {
        toml::Table project;
        project.set("capabilities", toml::string_array(m.project->capabilities));
        doc.set("project", std::move(project));
    }
    if (!m.capabilities.empty()) {
        toml::Array members;
        for (const PackMember& member : m.capabilities) {
            toml::Table t;
            t.set("path", member.path);
            members.emplace_back(std::move(t));
        }
        doc.set("capabilities", std::move(members));
    }
    return toml::render(doc);
}

Status write_manifest(const fs::path& path, const PackManifest& manifest) {
    // Rendering comes first, so a failure there returns before the file at `path` is touched.
    const std::string text = VORN_TRY(render_manifest(manifest));
    return write_file_atomically(path, text);
}

}  // namespace vorn::pack
