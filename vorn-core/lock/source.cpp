/*
 * Reads, writes, compares and describes the source of a capability, a variant of four record types
 * tagged by `kind`. One field table per type drives both directions: serialize walks it to write,
 * and deserialize uses it for the table form and the positional array form. Reading first settles
 * the kind, then with_kind supplies a default record and its table for the chosen reader to fill.
 * The kind names, record names and switch cases all rely on the order of the variant's
 * alternatives.
 */
#include "vorn-core/lock/source.h"

#include <array>
#include <filesystem>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vorn-core/model/record_fields.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/url.h"

namespace vorn {

namespace {

// Indexed by the variant's index in kind(), and read_kind returns positions in it, so the order
// has to match the alternatives of `value`.
constexpr std::array<std::string_view, 4> kKinds = {"local", "git", "catalog", "pack"};
constexpr std::string_view kSourceName = "internally tagged enum CapabilitySource";

// JSON errors point at the end of the value, errors in other formats at its beginning.
doc::Pos value_pos(const doc::Cursor& c) { return c.format() == doc::Format::json ? c.node().end : c.node().begin; }

// The variant index named by a `kind` value.
Result<std::size_t> read_kind(const doc::Cursor& c) {
    if (c.kind() != doc::Kind::string) return fail(c.invalid_type("variant identifier"));
    // The match is exact, so "Git" is an unknown variant.
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == c.node().text) return i;
    }
    return fail(
        c.error_at(fmt::format("unknown variant `{}`, expected {}", c.node().text, doc::one_of(kKinds)), value_pos(c)));
}

using record::Presence;

// The field table of each kind, in declaration order (the order of the array
// form too).
const auto& fields_of(const LocalSource&) {
    // The argument only selects the overload; its value is not used. The table is static, so the
    // returned reference stays valid after a temporary argument is gone.
    static const record::Table<LocalSource, 2> table{
        record::text("path", Presence::defaulted, &LocalSource::path),
        record::text("hook_file", Presence::omitted_when_empty, &LocalSource::hook_file),
    };
    return table;
}

const auto& fields_of(const GitSource&) {
    // The order is part of the array format. A field inserted in the middle would shift the
    // meaning of the values after it in arrays already written.
    static const record::Table<GitSource, 5> table{
        record::text("url", Presence::required, &GitSource::url),
        record::text("path", Presence::defaulted, &GitSource::path),
        record::text("ref", Presence::required, &GitSource::ref),
        record::text("tag", Presence::omitted_when_empty, &GitSource::tag),
        record::text("requested", Presence::omitted_when_empty, &GitSource::requested),
    };
    return table;
}

const auto& fields_of(const CatalogSource&) {
    static const record::Table<CatalogSource, 3> table{
        record::text("id", Presence::required, &CatalogSource::id),
        record::text("version", Presence::required, &CatalogSource::version),
        record::text("registry", Presence::omitted_when_empty, &CatalogSource::registry),
    };
    return table;
}

const auto& fields_of(const PackProvenance&) {
    static const record::Table<PackProvenance, 6> table{
        record::text("name", Presence::required, &PackProvenance::name),
        record::text("version", Presence::required, &PackProvenance::version),
        record::text("digest", Presence::required, &PackProvenance::digest),
        record::text("registry", Presence::omitted_when_empty, &PackProvenance::registry),
        record::text("path", Presence::defaulted, &PackProvenance::path),
        record::flag("plain_http", Presence::omitted_when_empty, &PackProvenance::plain_http),
    };
    return table;
}

// Same order as kKinds. These names appear in error messages, not in the data.
constexpr std::array<std::string_view, 4> kRecordNames = {"LocalSource", "GitSource", "CatalogSource",
                                                          "PackProvenance"};

// Calls `f(record, struct name, field table)` with a default record of the
// kind at `index`.
template <class F>
Result<CapabilitySource> with_kind(std::size_t index, F f) {
    // Each case passes a different record type, so `f` has to be a generic callable. The default
    // case is index 3, the pack; read_kind returns nothing higher.
    switch (index) {
        case 0:
            return f(LocalSource{}, kRecordNames[0], fields_of(LocalSource{}));
        case 1:
            return f(GitSource{}, kRecordNames[1], fields_of(GitSource{}));
        case 2:
            return f(CatalogSource{}, kRecordNames[2], fields_of(CatalogSource{}));
        default:
            return f(PackProvenance{}, kRecordNames[3], fields_of(PackProvenance{}));
    }
}

// The variant record of `kind` read from the members of `c` (the `kind`
// member itself already taken).
Result<CapabilitySource> read_variant_record(const doc::Cursor& c, std::size_t kind) {
    return with_kind(kind, [&](auto record, std::string_view name, const auto& table) -> Result<CapabilitySource> {
        // The `kind` member is still in the table that read_struct goes through, so it needs an
        // entry in the field list. Its reader accepts it without looking, as read_kind has already
        // checked it.
        const doc::Field skip_kind{"kind", false, [](const doc::Cursor&) -> Status { return {}; }};
        // Expands the table into a braced list of fields. For LocalSource that is skip_kind,
        // table[0].reader(record), table[1].reader(record). The readers fill this lambda's own
        // `record`, which is moved out afterwards.
        VORN_TRY([&]<std::size_t... I>(std::index_sequence<I...>) {
            return doc::read_struct(c, name, {skip_kind, table[I].reader(record)...});
        }(std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(table)>>>{}));
        return CapabilitySource(std::move(record));
    });
}

// The array form: [kind, fields in declaration order...]. Fields left out at
// the end take their defaults unless one of them is required.
Result<CapabilitySource> read_array_form(const doc::Cursor& c) {
    const auto& items = c.node().items();
    if (items.empty()) return fail(c.error_at("missing field `kind`", value_pos(c)));
    const std::size_t kind = VORN_TRY(read_kind(doc::Cursor::element(items[0], c)));
    return with_kind(kind, [&](auto record, std::string_view name, const auto& table) -> Result<CapabilitySource> {
        // Leaves out the leading kind, so the length in the error counts fields only.
        const std::size_t given = items.size() - 1;
        auto length_error = [&] {
            return c.error_at(
                fmt::format("invalid length {}, expected struct {} with {} elements", given, name, table.size()),
                value_pos(c));
        };
        if (given > table.size()) return fail(length_error());
        // For ["git", url, path], given is 2 and the loop starts at `ref`, which is required, so
        // the error is "invalid length 2, expected struct GitSource with 5 elements". With a ref
        // as well, given is 3 and only `tag` and `requested` are left, which may be absent.
        // Lengths are settled before any field is read, so a length error comes ahead of a type
        // error.
        for (std::size_t i = given; i < table.size(); ++i) {
            if (table[i].reader(record).required) return fail(length_error());
        }
        for (std::size_t i = 0; i < given; ++i) {
            // Shifted by one because items[0] is the kind.
            VORN_TRY(table[i].reader(record).read(doc::Cursor::element(items[i + 1], c)));
        }
        return CapabilitySource(std::move(record));
    });
}

}  // namespace

std::string_view CapabilitySource::kind() const { return kKinds[value.index()]; }

bool same_origin(const CapabilitySource& a, const CapabilitySource& b) {
    // Once the kinds agree, the pointers taken from `b` below cannot be null.
    if (a.value.index() != b.value.index()) return false;
    // Compares the text of the paths without touching the disk: "skills/./a" equals "skills/a",
    // but symbolic links are not followed. `hook_file` plays no part.
    if (const auto* local = a.get<LocalSource>())
        return std::filesystem::path(local->path).lexically_normal() ==
               std::filesystem::path(b.get<LocalSource>()->path).lexically_normal();
    if (const auto* git = a.get<GitSource>()) {
        const GitSource& other = *b.get<GitSource>();
        // The ref, tag and requested version are left out, so two versions from one repository
        // path share an origin. Catalog and pack sources likewise ignore their version below.
        return git->url == other.url && git->path == other.path;
    }
    if (const auto* catalog = a.get<CatalogSource>()) {
        const CatalogSource& other = *b.get<CatalogSource>();
        return catalog->id == other.id && catalog->registry == other.registry;
    }
    const PackProvenance& pack = *a.get<PackProvenance>();
    const PackProvenance& other = *b.get<PackProvenance>();
    return pack.name == other.name && pack.registry == other.registry;
}

std::string describe_origin(const CapabilitySource& source) {
    // An empty path is shown as "." so that the description is never blank.
    if (const auto* local = source.get<LocalSource>()) return local->path.empty() ? "." : local->path;
    if (const auto* git = source.get<GitSource>())
        return git->path.empty() ? redact_url(git->url) : fmt::format("{}//{}", redact_url(git->url), git->path);
    if (const auto* catalog = source.get<CatalogSource>())
        return catalog->registry ? fmt::format("{} ({})", redact_url(*catalog->registry), catalog->id)
                                 : fmt::format("catalog {}", catalog->id);
    const PackProvenance& pack = *source.get<PackProvenance>();
    return fmt::format("pack {} {}", pack.name, pack.version);
}

void CapabilitySource::serialize(json::Writer& w) const {
    w.begin_object();
    w.key("kind").string(kind());
    // The overload of fields_of is chosen by the record's type, so a new alternative without a
    // table does not compile. Fields follow `kind` in table order.
    std::visit(
        [&w](const auto& record) {
            for (const auto& field : fields_of(record)) field.writer(w, record);
        },
        value);
    w.end_object();
}

Result<CapabilitySource> CapabilitySource::deserialize(const doc::Cursor& c) {
    // Taken before the table checks, because the array form carries its kind as the first element.
    if (c.kind() == doc::Kind::array) return read_array_form(c);
    if (c.kind() == doc::Kind::datetime && c.format() == doc::Format::toml) {
        // A TOML date-time reads as a table without entries.
        return fail(c.error_at("missing field `kind`", value_pos(c)));
    }
    if (c.kind() != doc::Kind::table) return fail(c.invalid_type(kSourceName));
    std::optional<std::size_t> kind;
    // The kind may stand anywhere among the members, and the fields cannot be read until it is
    // known, hence this separate pass. It runs to the end so that a second `kind` is found before
    // any field is read.
    for (const doc::Member& m : c.node().members()) {
        if (m.key != "kind") continue;
        if (kind) {
            return fail(
                c.error_at("duplicate field `kind`", c.format() == doc::Format::json ? m.key_end : m.value.begin));
        }
        kind = VORN_TRY(read_kind(doc::Cursor(m.value, c, m.key)));
    }
    if (!kind) return fail(c.error_at("missing field `kind`", value_pos(c)));
    return read_variant_record(c, *kind);
}

std::string_view version_scheme_name(VersionScheme scheme) {
    switch (scheme) {
        case VersionScheme::semver:
            return "semver";
        case VersionScheme::declared:
            return "declared";
        case VersionScheme::sha:
            return "sha";
    }
    // Reached only for a value outside the enumerators.
    return "declared";
}

VersionScheme version_scheme_for(const CapabilitySource& source, std::string_view version) {
    const auto* git = source.get<GitSource>();
    if (git == nullptr) return VersionScheme::declared;
    // A tag decides before the ref is compared: with a tag the result is `semver` even if the ref
    // equals the version. Without one, ref "abc" gives `sha` for version "abc" and `declared` for
    // "1.0.0".
    if (git->tag) return VersionScheme::semver;
    if (git->ref == version) return VersionScheme::sha;
    return VersionScheme::declared;
}

}  // namespace vorn
