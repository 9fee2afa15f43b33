/*
 * Turns a parsed lockfile tree into records or rows, and writes records back as JSON. One field
 * table drives both the reading and the writing of a record, so its keys, their order and their
 * presence rules are stated in one place. The whole-document readers share read_wire_document,
 * which hands over each record as it is read; they differ in what they do with it: keep the
 * record, keep a row, or pass a row on. In the other direction assign_wire_from_entry rebuilds a
 * record from the model, sort_wire_capabilities puts records in order, and write_capabilities
 * writes them in the order given.
 */
#include "vorn-core/lock/lockfile_records.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vorn-core/model/record_fields.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn {

namespace {

// The position of a text in these arrays is cast to the enumeration's value, so their order must
// be that of the enumerators. Swapping two texts would still compile but change what a stored text
// means.
constexpr std::array<std::string_view, 3> kSchemes = {"semver", "declared", "sha"};
// Used in both directions: ownership_name indexes it with the enumerator, so `generated` must stay
// at 0 and `imported` at 1.
constexpr std::array<std::string_view, 2> kOwnerships = {"generated", "imported"};
constexpr std::array<std::string_view, 5> kTypes = {"skill", "tool", "hook", "policy", "mcp-server"};

// Where an enumeration error points: the end of the value in JSON, its beginning in TOML.
doc::Pos value_pos(const doc::Cursor& c) { return c.format() == doc::Format::json ? c.node().end : c.node().begin; }

// A unit enumeration of a record: its text, or an object (table) whose single
// key is the text and whose value is null (an empty table or array in TOML).
Result<std::size_t> read_unit_enum(const doc::Cursor& c, std::span<const std::string_view> names) {
    const bool json = c.format() == doc::Format::json;
    const std::string* text = nullptr;
    doc::Pos pos = value_pos(c);
    const doc::Node* inner = nullptr;
    if (c.kind() == doc::Kind::string) {
        text = &c.node().text;
    } else if (c.kind() == doc::Kind::table) {
        // An empty object fails here as well as one with two keys, so members()[0] below exists.
        if (c.node().members().size() != 1) return fail(c.invalid_value("map with a single key"));
        const doc::Member& m = c.node().members()[0];
        text = &m.key;
        inner = &m.value;
        // In JSON an unknown key is reported where the key ends rather than where the whole object
        // ends; TOML keeps the start of the table.
        if (json) pos = m.key_end;
    } else {
        return fail(
            c.error_at(json ? "expected value" : "wanted string or table", json ? c.node().begin : c.node().begin));
    }
    // Index 0 is a valid result, so a missing match needs its own state. The names in each array
    // are distinct, so at most one of them matches.
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *text) found = i;
    }
    if (!found) {
        // The comparison is exact, so `SemVer` does not match `semver` and ends here with the
        // accepted texts listed.
        return fail(c.error_at(fmt::format("unknown variant `{}`, expected {}", *text, doc::one_of(names)), pos));
    }
    // The key is checked before its value: an object with an unknown key fails for the key,
    // whatever it holds. With a known key, {"semver":1} fails because 1 is not the null that JSON
    // needs here.
    if (inner != nullptr) {
        const bool unit = json ? inner->kind == doc::Kind::null
                               : ((inner->kind == doc::Kind::table && inner->members().empty()) ||
                                  (inner->kind == doc::Kind::array && inner->items().empty()));
        // The cursor is built under `c` with the key's text, so the error concerns the inner value
        // and not the table around it.
        if (!unit) return fail(doc::Cursor(*inner, c, *text).invalid_type("unit"));
    }
    return *found;
}

}  // namespace

std::string_view ownership_name(TargetOwnership ownership) { return kOwnerships[static_cast<std::size_t>(ownership)]; }

Result<VersionScheme> read_version_scheme(const doc::Cursor& c) {
    return static_cast<VersionScheme>(VORN_TRY(read_unit_enum(c, kSchemes)));
}

Result<TargetOwnership> read_target_ownership(const doc::Cursor& c) {
    return static_cast<TargetOwnership>(VORN_TRY(read_unit_enum(c, kOwnerships)));
}

// For example "mcp-server" is found at index 4 and becomes the enumerator with value 4.
Result<CapabilityType> read_record_type(const doc::Cursor& c) {
    return static_cast<CapabilityType>(VORN_TRY(read_unit_enum(c, kTypes)));
}

void write_version_scheme(json::Writer& w, std::string_view key, VersionScheme scheme) {
    w.key(key).string(version_scheme_name(scheme));
}

void write_target_ownership(json::Writer& w, std::string_view key, TargetOwnership ownership) {
    w.key(key).string(ownership_name(ownership));
}

namespace {

using record::Presence;

// The field table of a record, built on the first call and shared by later ones. The order of its
// entries is the order in which keys are written. A `required` key must be present; a `defaulted`
// one may be missing, which leaves the member's initial value, and is written even then; an
// `omitted_when_empty` one may be missing and is left out when it has nothing to hold. A new
// member of WireCapability needs an entry here, with the table size raised, and a line in both
// fill_row and assign_wire_from_entry.
const auto& wire_capability_fields() {
    using W = WireCapability;
    // The table is static and outlives this local, so the lambdas below capture it by copy; a
    // reference would dangle after the first call.
    auto write_string = [](json::Writer& w, std::string_view value) { w.string(value); };
    static const record::Table<W, 17> table{
        record::text("name", Presence::required, &W::name),
        record::field("type", Presence::required, &W::type, &read_record_type,
                      [=](json::Writer& w, CapabilityType type) { write_string(w, type_name(type)); }),
        record::text("version", Presence::defaulted, &W::version),
        record::field("version_scheme", Presence::defaulted, &W::version_scheme, &read_version_scheme,
                      [=](json::Writer& w, VersionScheme scheme) { write_string(w, version_scheme_name(scheme)); }),
        record::text("description", Presence::omitted_when_empty, &W::description),
        record::text("target", Presence::required, &W::target),
        record::text("installed_path", Presence::required, &W::installed_path),
        record::text("sha256", Presence::required, &W::sha256),
        record::field("ownership", Presence::defaulted, &W::ownership, &read_target_ownership,
                      [=](json::Writer& w, TargetOwnership ownership) { write_string(w, ownership_name(ownership)); }),
        record::field("source", Presence::required, &W::source, &CapabilitySource::deserialize,
                      [](json::Writer& w, const CapabilitySource& source) { source.serialize(w); }),
        record::list("managed_hooks", Presence::omitted_when_empty, &W::managed_hooks, &read_managed_hook,
                     &write_managed_hook),
        record::field("managed_mcp_entry", Presence::omitted_when_empty, &W::managed_mcp_entry, &read_managed_mcp_entry,
                      &write_managed_mcp_entry),
        record::list("managed_permissions", Presence::omitted_when_empty, &W::managed_permissions,
                     &read_managed_permission, &write_managed_permission),
        record::list("unenforced_rules", Presence::omitted_when_empty, &W::unenforced_rules, &read_unenforced_rule,
                     &write_unenforced_rule),
        record::field("implementation", Presence::omitted_when_empty, &W::implementation, &read_implementation,
                      &write_implementation_json),
        record::field("parameters", Presence::omitted_when_empty, &W::parameters, &doc::read_any,
                      [](json::Writer& w, const nlohmann::json& value) { w.value(value); }),
        record::field("server", Presence::omitted_when_empty, &W::server, &read_mcp_server, &write_mcp_server_json),
    };
    return table;
}

}  // namespace

Result<WireCapability> read_wire_capability(const doc::Cursor& c) {
    // Starts from the member initializers, which are what missing defaulted keys end up with.
    WireCapability r;
    VORN_TRY(record::read(c, "WireCapability", wire_capability_fields(), r));
    return r;
}

namespace {

// Reads the document {version, capabilities}, handing each record to `take`
// as soon as it is read.
template <class Take>
Status read_wire_document(const doc::Cursor& c, std::uint8_t& version, std::size_t& count, Take take) {
    auto read_version = [](const doc::Cursor& v) -> Result<std::uint8_t> {
        // The limit of 255 makes the cast lossless: 256 is an error and does not wrap to 0. Which
        // schema number it is goes unchecked here.
        return static_cast<std::uint8_t>(VORN_TRY(doc::read_unsigned(v, 255, "u8")));
    };
    auto read_records = [&take, &count](const doc::Cursor& v) -> Status {
        if (v.kind() != doc::Kind::array) return fail(v.invalid_type("a sequence"));
        // Set before the first record is handed over, so that `take` can reserve room for all of
        // them.
        count = v.node().items().size();
        for (const doc::Node& item : v.node().items()) {
            WireCapability r;
            // A bad record ends the reading at once; the records before it have already gone to
            // `take`.
            VORN_TRY(record::read(doc::Cursor::element(item, v), "WireCapability", wire_capability_fields(), r));
            take(std::move(r));
        }
        return {};
    };
    // Both keys are required, so a document without `capabilities` fails rather than counting as
    // empty.
    return doc::read_struct(
        c, "WireLockfile",
        {doc::field("version", true, version, read_version), doc::Field{"capabilities", true, read_records}});
}

// Splits a record into its capability half and its target half. Strings, lists and optional values
// are moved out, so `r` must not be used afterwards. The entry's `targets` map is left alone and
// stays empty in a fresh row.
void fill_row(Row& row, WireCapability&& r) {
    row.name = std::move(r.name);
    row.entry.type = r.type;
    row.entry.version = std::move(r.version);
    row.entry.version_scheme = r.version_scheme;
    row.entry.description = std::move(r.description);
    row.entry.source = std::move(r.source);
    row.entry.implementation = std::move(r.implementation);
    row.entry.parameters = std::move(r.parameters);
    row.entry.server = std::move(r.server);
    row.target = std::move(r.target);
    row.target_entry.installed_path = std::move(r.installed_path);
    row.target_entry.sha256 = std::move(r.sha256);
    row.target_entry.ownership = r.ownership;
    row.target_entry.managed_hooks = std::move(r.managed_hooks);
    row.target_entry.managed_mcp_entry = std::move(r.managed_mcp_entry);
    row.target_entry.managed_permissions = std::move(r.managed_permissions);
    row.target_entry.unenforced_rules = std::move(r.unenforced_rules);
}

}  // namespace

Result<WireLockfile> read_wire_lockfile(const doc::Cursor& c) {
    WireLockfile doc_out;
    std::size_t count = 0;
    VORN_TRY(read_wire_document(c, doc_out.version, count, [&doc_out, &count](WireCapability&& r) {
        // True for the first record, when `count` already holds the array's length, so the vector
        // is allocated once.
        if (doc_out.capabilities.empty()) doc_out.capabilities.reserve(count);
        doc_out.capabilities.push_back(std::move(r));
    }));
    return doc_out;
}

Result<std::vector<Row>> read_wire_rows(const doc::Cursor& c) {
    std::vector<Row> rows;
    std::uint8_t version = 0;
    std::size_t count = 0;
    VORN_TRY(read_wire_document(c, version, count, [&rows, &count](WireCapability&& r) {
        if (rows.empty()) rows.reserve(count);
        // The row is created in place and then filled, which avoids building it elsewhere and
        // moving it in.
        fill_row(rows.emplace_back(), std::move(r));
    }));
    return rows;
}

Status read_wire_rows(const doc::Cursor& c, const std::function<void(Row&&)>& take) {
    std::uint8_t version = 0;
    std::size_t count = 0;
    return read_wire_document(c, version, count, [&take](WireCapability&& r) {
        // A new row for each record, because the previous one was moved into `take`.
        Row row;
        fill_row(row, std::move(r));
        take(std::move(row));
    });
}

Result<WireLockfile> parse_wire_lockfile(std::string_view text, doc::Format format) {
    // The tree stays alive in `root` while the cursor walks it; the result owns its strings and
    // does not depend on it. A syntax error returns from here before any record is read.
    doc::Node root = VORN_TRY(format == doc::Format::json ? json::parse(text) : toml::parse(text));
    return read_wire_lockfile(doc::Cursor(root, format));
}

Result<std::optional<std::uint8_t>> peek_version(std::string_view text, doc::Format format) {
    doc::Node root = VORN_TRY(format == doc::Format::json ? json::parse(text) : toml::parse(text));
    return peek_version(root, format);
}

// The key is optional: when it is missing the callback does not set `version`, and the result is a
// successful read holding none. That differs from a failed read, which a number out of range or a
// repeated key gives.
Result<std::optional<std::uint8_t>> peek_version(const doc::Node& root, doc::Format format) {
    std::optional<std::uint8_t> version;
    const doc::Field field{"version", false, [&version](const doc::Cursor& v) -> Status {
                               // A JSON null is treated like a missing key instead of being
                               // refused as a non-number.
                               if (doc::is_null(v)) return {};
                               version = static_cast<std::uint8_t>(VORN_TRY(doc::read_unsigned(v, 255, "u8")));
                               return {};
                           }};
    VORN_TRY(doc::read_struct(doc::Cursor(root, format), "VersionOnly", {field}));
    return version;
}

void write_wire_capability(json::Writer& w, const WireCapability& r) { record::write(w, wire_capability_fields(), r); }

// Two records that agree in all four parts are not less in either direction, even if they differ
// elsewhere, such as in `version`.
bool wire_capability_less(const WireCapability& a, const WireCapability& b) {
    // std::string compares its bytes as unsigned char.
    if (a.name != b.name) return a.name < b.name;
    // Compares the texts and not the enumerators: "hook" sorts before "skill", although skill has
    // the lower value.
    if (type_name(a.type) != type_name(b.type)) return type_name(a.type) < type_name(b.type);
    if (a.target != b.target) return a.target < b.target;
    return a.installed_path < b.installed_path;
}

void sort_wire_capabilities(std::vector<WireCapability>& records) {
    // Records with equal keys keep their input order, so the same input gives the same output.
    std::stable_sort(records.begin(), records.end(), wire_capability_less);
}

void write_capabilities(json::Writer& w, const std::vector<WireCapability>& records) {
    w.key("capabilities").begin_array();
    for (const auto& r : records) write_wire_capability(w, r);
    w.end_array();
}

std::vector<Row> rows_from_wire(std::vector<WireCapability>&& records) {
    std::vector<Row> rows;
    rows.reserve(records.size());
    for (WireCapability& r : records) fill_row(rows.emplace_back(), std::move(r));
    // Moving out of the elements leaves hollow records in the vector; clearing it keeps the caller
    // from seeing them.
    records.clear();
    return rows;
}

WireCapability wire_from_entry(const std::string& name, const CapabilityLockEntry& entry, const std::string& target,
                               const TargetLockEntry& t) {
    WireCapability r;
    assign_wire_from_entry(r, name, entry, target, t);
    return r;
}

// Copies both halves back into one flat record, the reverse of fill_row. Each member of `r` is
// assigned, including empty lists and absent optional values, so nothing of a record held there
// before can remain.
void assign_wire_from_entry(WireCapability& r, const std::string& name, const CapabilityLockEntry& entry,
                            const std::string& target, const TargetLockEntry& t) {
    r.name = name;
    r.type = entry.type;
    r.version = entry.version;
    r.version_scheme = entry.version_scheme;
    r.description = entry.description;
    r.target = target;
    r.installed_path = t.installed_path;
    r.sha256 = t.sha256;
    r.ownership = t.ownership;
    r.source = entry.source;
    r.managed_hooks = t.managed_hooks;
    r.managed_mcp_entry = t.managed_mcp_entry;
    r.managed_permissions = t.managed_permissions;
    r.unenforced_rules = t.unenforced_rules;
    r.implementation = entry.implementation;
    r.parameters = entry.parameters;
    r.server = entry.server;
}

}  // namespace vorn
