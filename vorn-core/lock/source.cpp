#include "vorn-core/lock/source.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_writer.h"

namespace vorn {

namespace {

constexpr std::array<std::string_view, 4> kKinds = {"local", "git", "catalog", "pack"};
constexpr std::string_view kSourceName = "internally tagged enum CapabilitySource";

doc::Pos value_pos(const doc::Cursor& c) { return c.format() == doc::Format::json ? c.node().end : c.node().begin; }

// The variant index named by a `kind` value.
Result<std::size_t> read_kind(const doc::Cursor& c) {
    if (c.kind() != doc::Kind::string) return fail(c.invalid_type("variant identifier"));
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == c.node().text) return i;
    }
    return fail(
        c.error_at(fmt::format("unknown variant `{}`, expected {}", c.node().text, doc::one_of(kKinds)), value_pos(c)));
}

// A text field that may be absent (keeps its default).
doc::Field text(std::string_view name, std::string& out) {
    return {name, false, [&out](const doc::Cursor& c) -> Status {
                out = VORN_TRY(doc::read_string(c));
                return {};
            }};
}

// One field of a variant record, for the array form.
struct Slot {
    std::string* text = nullptr;
    std::optional<std::string>* optional = nullptr;
    bool required = false;
};

Status read_slot(const doc::Cursor& c, const Slot& slot) {
    if (slot.optional != nullptr) {
        if (doc::is_null(c)) {
            slot.optional->reset();
        } else {
            *slot.optional = VORN_TRY(doc::read_string(c));
        }
        return {};
    }
    *slot.text = VORN_TRY(doc::read_string(c));
    return {};
}

// The variant record of `kind` read from the members of `c` (the `kind`
// member itself already taken).
Result<CapabilitySource> read_variant_record(const doc::Cursor& c, std::size_t kind) {
    const doc::Field skip_kind{"kind", false, [](const doc::Cursor&) -> Status { return {}; }};
    switch (kind) {
        case 0: {
            LocalSource s;
            VORN_TRY(doc::read_struct(c, "LocalSource", {skip_kind, text("path", s.path)}));
            return CapabilitySource(std::move(s));
        }
        case 1: {
            GitSource s;
            VORN_TRY(doc::read_struct(c, "GitSource",
                                      {skip_kind, doc::req("url", s.url), text("path", s.path), doc::req("ref", s.ref),
                                       doc::opt("tag", s.tag), doc::opt("requested", s.requested)}));
            return CapabilitySource(std::move(s));
        }
        case 2: {
            CatalogSource s;
            VORN_TRY(doc::read_struct(
                c, "CatalogSource",
                {skip_kind, doc::req("id", s.id), doc::req("version", s.version), doc::opt("registry", s.registry)}));
            return CapabilitySource(std::move(s));
        }
        default: {
            PackProvenance s;
            VORN_TRY(doc::read_struct(
                c, "PackProvenance",
                {skip_kind, doc::req("name", s.name), doc::req("version", s.version), doc::req("digest", s.digest),
                 doc::opt("registry", s.registry), text("path", s.path)}));
            return CapabilitySource(std::move(s));
        }
    }
}

// The array form: [kind, fields in declaration order...]. Fields left out at
// the end take their defaults unless one of them is required.
Result<CapabilitySource> read_array_form(const doc::Cursor& c) {
    const auto& items = c.node().items;
    if (items.empty()) return fail(c.error_at("missing field `kind`", value_pos(c)));
    const std::size_t kind = VORN_TRY(read_kind(doc::Cursor::element(items[0], c)));
    CapabilitySource out;
    std::vector<Slot> slots;
    std::string_view name;
    switch (kind) {
        case 0: {
            out = LocalSource{};
            auto* s = out.get<LocalSource>();
            name = "LocalSource";
            slots = {{&s->path, nullptr, false}};
            break;
        }
        case 1: {
            out = GitSource{};
            auto* s = out.get<GitSource>();
            name = "GitSource";
            slots = {{&s->url, nullptr, true},
                     {&s->path, nullptr, true},
                     {&s->ref, nullptr, true},
                     {nullptr, &s->tag, false},
                     {nullptr, &s->requested, false}};
            break;
        }
        case 2: {
            out = CatalogSource{};
            auto* s = out.get<CatalogSource>();
            name = "CatalogSource";
            slots = {{&s->id, nullptr, true}, {&s->version, nullptr, true}, {nullptr, &s->registry, false}};
            break;
        }
        default: {
            out = PackProvenance{};
            auto* s = out.get<PackProvenance>();
            name = "PackProvenance";
            slots = {{&s->name, nullptr, true},
                     {&s->version, nullptr, true},
                     {&s->digest, nullptr, true},
                     {nullptr, &s->registry, false},
                     {&s->path, nullptr, false}};
            break;
        }
    }
    const std::size_t given = items.size() - 1;
    auto length_error = [&] {
        return c.error_at(
            fmt::format("invalid length {}, expected struct {} with {} elements", given, name, slots.size()),
            value_pos(c));
    };
    if (given > slots.size()) return fail(length_error());
    for (std::size_t i = given; i < slots.size(); ++i) {
        if (slots[i].required) return fail(length_error());
    }
    for (std::size_t i = 0; i < given; ++i) {
        VORN_TRY(read_slot(doc::Cursor::element(items[i + 1], c), slots[i]));
    }
    return out;
}

}  // namespace

std::string_view CapabilitySource::kind() const { return kKinds[value.index()]; }

void CapabilitySource::serialize(json::Writer& w) const {
    w.begin_object();
    w.key("kind").string(kind());
    auto optional = [&w](std::string_view key, const std::optional<std::string>& v) {
        if (v) w.key(key).string(*v);
    };
    if (const auto* s = get<LocalSource>()) {
        w.key("path").string(s->path);
    } else if (const auto* s = get<GitSource>()) {
        w.key("url").string(s->url);
        w.key("path").string(s->path);
        w.key("ref").string(s->ref);
        optional("tag", s->tag);
        optional("requested", s->requested);
    } else if (const auto* s = get<CatalogSource>()) {
        w.key("id").string(s->id);
        w.key("version").string(s->version);
        optional("registry", s->registry);
    } else if (const auto* s = get<PackProvenance>()) {
        w.key("name").string(s->name);
        w.key("version").string(s->version);
        w.key("digest").string(s->digest);
        optional("registry", s->registry);
        w.key("path").string(s->path);
    }
    w.end_object();
}

Result<CapabilitySource> CapabilitySource::deserialize(const doc::Cursor& c) {
    if (c.kind() == doc::Kind::array) return read_array_form(c);
    if (c.kind() == doc::Kind::datetime && c.format() == doc::Format::toml) {
        // A TOML date-time reads as a table without entries.
        return fail(c.error_at("missing field `kind`", value_pos(c)));
    }
    if (c.kind() != doc::Kind::table) return fail(c.invalid_type(kSourceName));
    std::optional<std::size_t> kind;
    for (const doc::Member& m : c.node().members) {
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
    return "declared";
}

VersionScheme version_scheme_for(const CapabilitySource& source, std::string_view version) {
    const auto* git = source.get<GitSource>();
    if (git == nullptr) return VersionScheme::declared;
    if (git->tag) return VersionScheme::semver;
    if (git->ref == version) return VersionScheme::sha;
    return VersionScheme::declared;
}

}  // namespace vorn
