/*
 * Turns TOML lockfiles of schema 1 and schema 2 into rows. The text overloads parse and then call
 * the overload taking the parsed document, so both routes share one reader. Schema 1 goes through
 * its own records, which row_from_v1 converts one at a time; schema 2 uses the current wire reader
 * and rows_from_wire directly. Nothing here chooses between the schemas, so the caller has to pick
 * the function that fits the document. Each schema wraps its parse and read errors in its own way.
 */
#include "vorn-core/lock/lockfile_v1.h"

#include <fmt/format.h>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn {

namespace {

// Has the shape of a field reader because read_capability_v1 passes it for the nested `pack`
// field. A failure here therefore fails the whole record.
Result<PackProvenanceV1> read_pack_v1(const doc::Cursor& c) {
    PackProvenanceV1 p;
    VORN_TRY(doc::read_struct(c, "PackProvenanceV1",
                              {doc::req("name", p.name), doc::req("version", p.version), doc::req("digest", p.digest),
                               doc::opt("registry", p.registry)}));
    return p;
}

Result<WireCapabilityV1> read_capability_v1(const doc::Cursor& c) {
    WireCapabilityV1 r;
    // The field list refers to members of `r`, so `r` has to exist before the call and is only
    // returned once the read has succeeded.
    VORN_TRY(doc::read_struct(
        c, "WireCapabilityV1",
        {doc::req("name", r.name), doc::field("type", true, r.type, &read_record_type), doc::req("source", r.source),
         doc::def("repository", r.repository), doc::def("source_path", r.source_path),
         doc::def("resolved_ref", r.resolved_ref), doc::req("sha256", r.sha256), doc::req("target", r.target),
         doc::req("installed_path", r.installed_path), doc::def("version", r.version),
         doc::def("description", r.description), doc::field("ownership", false, r.ownership, &read_target_ownership),
         doc::field("managed_hooks", false, r.managed_hooks, &read_managed_hooks),
         doc::opt_field("managed_mcp_entry", r.managed_mcp_entry, &read_managed_mcp_entry),
         doc::opt_field("pack", r.pack, &read_pack_v1),
         doc::opt_field("implementation", r.implementation, &read_implementation),
         doc::opt_field("parameters", r.parameters, &doc::read_any),
         doc::opt_field("server", r.server, &read_mcp_server)}));
    return r;
}

Result<std::vector<WireCapabilityV1>> read_lockfile_v1(const doc::Node& root) {
    const doc::Cursor c(root, doc::Format::toml);
    std::vector<WireCapabilityV1> records;
    auto read_version = [](const doc::Cursor& v) -> Result<std::uint8_t> {
        // The limit of 255 is what makes the narrowing cast lossless: 255 fits in a u8, and 256 is
        // refused before the cast.
        return static_cast<std::uint8_t>(VORN_TRY(doc::read_unsigned(v, 255, "u8")));
    };
    // Appends to the outer `records`. The first bad element ends the read, and the records
    // gathered so far are dropped with the error.
    auto read_records = [&records](const doc::Cursor& v) -> Status {
        if (v.kind() != doc::Kind::array) return fail(v.invalid_type("a sequence"));
        records.reserve(v.node().items().size());
        for (const doc::Node& item : v.node().items()) {
            records.push_back(VORN_TRY(read_capability_v1(doc::Cursor::element(item, v))));
        }
        return {};
    };
    // Read so that a missing or out-of-range version is an error; the value itself is not
    // returned.
    std::uint8_t version = 0;
    VORN_TRY(doc::read_struct(
        c, "WireLockfileV1",
        {doc::field("version", true, version, read_version), doc::Field{"capabilities", true, read_records}}));
    return records;
}

// Keeps only the message of the reader's error; its kind is replaced by `corrupt`.
VornError invalid_v1(const VornError& error) {
    return VornError::corrupt(fmt::format("invalid version 1 lockfile: {}", error.message));
}

}  // namespace

Row row_from_v1(WireCapabilityV1&& r) {
    Row row;
    // The pack test comes first, so a record with a pack becomes PackProvenance even when its
    // `source` says "git" or "catalog". `r.name` is copied, not moved, because the row's own name
    // is taken from it further down.
    if (r.pack) {
        row.entry.source = PackProvenance{std::move(r.pack->name), std::move(r.pack->version),
                                          std::move(r.pack->digest), std::move(r.pack->registry), r.name};
    } else if (r.source == "catalog") {
        // Schema 1 keeps the catalog id in `source_path` and the catalog version in
        // `resolved_ref`: "github" and "1.0" become id "github", version "1.0".
        row.entry.source = CatalogSource{std::move(r.source_path), std::move(r.resolved_ref), std::nullopt};
    } else if (r.source == "git") {
        row.entry.source = GitSource{std::move(r.repository), std::move(r.source_path), std::move(r.resolved_ref),
                                     std::nullopt, std::nullopt};
    } else if (r.source_path == "<generated>") {
        // Without this case the marker text would be stored as if it were a folder path.
        row.entry.source = LocalSource{};
    } else {
        row.entry.source = LocalSource{std::move(r.source_path)};
    }
    // No converted record has a tag, so this is `sha` for a git source whose
    // ref equals the version and `declared` otherwise.
    row.entry.version_scheme = version_scheme_for(row.entry.source, r.version);
    row.entry.type = r.type;
    // Moved only after version_scheme_for has compared it with the ref; an earlier move would
    // leave that comparison an emptied string.
    row.entry.version = std::move(r.version);
    row.entry.description = std::move(r.description);
    row.entry.implementation = std::move(r.implementation);
    row.entry.parameters = std::move(r.parameters);
    row.entry.server = std::move(r.server);
    row.name = std::move(r.name);
    row.target = std::move(r.target);
    row.target_entry.installed_path = std::move(r.installed_path);
    row.target_entry.sha256 = std::move(r.sha256);
    row.target_entry.ownership = r.ownership;
    row.target_entry.managed_hooks = std::move(r.managed_hooks);
    row.target_entry.managed_mcp_entry = std::move(r.managed_mcp_entry);
    return row;
}

Result<std::vector<Row>> read_v1_rows(std::string_view text) {
    auto root = toml::parse(text);
    if (!root) return fail(invalid_v1(root.error()));
    // Errors from this overload already carry the version 1 prefix, so they pass through
    // unwrapped.
    return read_v1_rows(*root);
}

Result<std::vector<Row>> read_v1_rows(const doc::Node& root) {
    auto records = read_lockfile_v1(root);
    if (!records) {
        return fail(invalid_v1(records.error()));
    }
    std::vector<Row> rows;
    rows.reserve(records->size());
    // Each record is consumed by its conversion. Records with the same name stay separate rows;
    // nothing is merged here.
    for (WireCapabilityV1& r : *records) rows.push_back(row_from_v1(std::move(r)));
    return rows;
}

Result<std::vector<Row>> read_v2_rows(std::string_view text) {
    auto root = toml::parse(text);
    if (!root) return fail(invalid_lockfile(root.error()));
    return read_v2_rows(*root);
}

Result<std::vector<Row>> read_v2_rows(const doc::Node& root) {
    auto wire = read_wire_lockfile(doc::Cursor(root, doc::Format::toml));
    if (!wire) return fail(invalid_lockfile(wire.error()));
    // Only parse and read errors get the invalid_lockfile wrapping; the result of rows_from_wire
    // is returned as it is.
    return rows_from_wire(std::move(wire->capabilities));
}

}  // namespace vorn
