/*
 * Turns pack metadata records into JSON, reads such JSON back, and judges whether a set of records
 * may be used. Encoding walks the records with a single writer in a fixed key order; reading
 * parses the text into a tree and fills each record from a table of fields, with nested lists
 * going through one template. Reading looks at JSON shape and types, not at versions, order, paths
 * or hashes, so a caller has to run the validation on what it read. The validation also ties the
 * lists together: capabilities, targets and stored files must refer to each other consistently.
 */
#include "vorn-core/pack/artifact_metadata.h"

#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "vorn-core/pack/pack.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/relative_path.h"
#include "vorn-core/util/utf8.h"

namespace vorn::pack {

namespace {

// The metadata is at most 16 MiB; the reader gets no more.
constexpr std::size_t kMaxMetadataBytes = 16u << 20;

// Writes the records through one writer; the first text that is not valid
// UTF-8 is remembered, since the writer itself would replace its bytes.
class Encoder {
public:
    explicit Encoder(json::Writer::Style style) : w_(style) {}

    // The order of the calls below is the order of the keys in the output, so moving one changes
    // the canonical bytes. A bad string does not stop the walk; the verdict waits until the whole
    // document is built. One Encoder serves one call, since the writer and the remembered string
    // carry over.
    Result<std::string> encode(const PackArtifactMetadata& m) {
        w_.begin_object();
        w_.key("artifactVersion").unsigned_integer(m.artifact_version);
        w_.key("packSchema").unsigned_integer(m.pack_schema);
        text("name", m.name);
        text("version", m.version);
        text("description", m.description);
        w_.key("capabilities").begin_array();
        for (const auto& c : m.capabilities) capability(c);
        w_.end_array();
        w_.key("targets").begin_array();
        for (const auto& t : m.targets) target(t);
        w_.end_array();
        w_.key("files").begin_array();
        for (const auto& f : m.files) file(f);
        w_.end_array();
        w_.end_object();
        // By now the writer may have replaced bytes in its output, so the document is dropped in
        // favour of the error and no altered text reaches the caller.
        if (bad_)
            return fail(VornError::from_json(fmt::format("invalid UTF-8 in string {}", utf8::quoted_debug(*bad_))));
        return w_.take();
    }

private:
    // Keeps a pointer to the first bad string, not a copy. It points into the metadata given to
    // encode, so it must not be used after that call, and a value passed here must not be a
    // temporary.
    void check(const std::string& value) {
        if (!bad_ && !utf8::is_valid(value)) bad_ = &value;
    }
    void text(std::string_view key, const std::string& value) {
        check(value);
        w_.key(key).string(value);
    }
    void capability(const PackArtifactCapability& c) {
        w_.begin_object();
        text("id", c.id);
        // The name comes from the enum, not from a stored string, so it goes without a UTF-8
        // check.
        w_.key("type").string(type_name(c.type));
        text("version", c.version);
        text("description", c.description);
        text("sourcePath", c.source_path);
        w_.end_object();
    }
    void target(const PackArtifactTarget& t) {
        w_.begin_object();
        text("id", t.id);
        w_.key("capabilities").begin_array();
        for (const auto& c : t.capabilities) target_capability(c);
        w_.end_array();
        w_.end_object();
    }
    void target_capability(const PackArtifactTargetCapability& c) {
        w_.begin_object();
        text("id", c.id);
        text("installedPath", c.installed_path);
        text("sha256", c.sha256);
        w_.key("emittedFiles").begin_array();
        for (const auto& f : c.emitted_files) {
            check(f);
            w_.string(f);
        }
        w_.end_array();
        // Leaving the key out loses nothing: the reader treats it as optional and the list then
        // stays empty.
        if (!c.managed_hooks.empty()) {
            w_.key("managedHooks").begin_array();
            for (const auto& h : c.managed_hooks) {
                // The hook is written by a function outside this class, which cannot set `bad_`,
                // so its strings are checked here first. A string added to the hook record needs a
                // line here too, or its invalid bytes would go unnoticed.
                check(h.settings_path);
                check(h.event);
                if (h.canonical_event) check(*h.canonical_event);
                check(h.command);
                check(h.baseline_hash);
                write_managed_hook(w_, h);
            }
            w_.end_array();
        }
        w_.end_object();
    }
    void file(const PackArtifactFile& f) {
        w_.begin_object();
        text("path", f.path);
        text("sha256", f.sha256);
        w_.key("size").unsigned_integer(f.size);
        w_.end_object();
    }

    json::Writer w_;
    // Null as long as the strings seen so far were valid UTF-8.
    const std::string* bad_ = nullptr;
};

// Hands each array element to `read_one` in a cursor derived from the parent's. The first element
// that fails ends the whole list with its error, so a partial list is not returned. An empty array
// gives an empty vector.
template <class T, class F>
Result<std::vector<T>> read_list(const doc::Cursor& c, F read_one) {
    if (c.kind() != doc::Kind::array) return fail(c.invalid_type("a sequence"));
    std::vector<T> out;
    out.reserve(c.node().items().size());
    for (const doc::Node& item : c.node().items()) out.push_back(VORN_TRY(read_one(doc::Cursor::element(item, c))));
    return out;
}

Result<std::uint8_t> read_u8(const doc::Cursor& c) {
    // The limit given to the reader makes the narrowing cast lossless: 255 is read, 256 is refused
    // before it could turn into 0.
    return static_cast<std::uint8_t>(VORN_TRY(doc::read_unsigned(c, UINT8_MAX, "u8")));
}

Result<PackArtifactFile> read_file(const doc::Cursor& c) {
    PackArtifactFile f;
    // The lambda writes straight into `f`, so this field must be used while `f` is alive, as it is
    // just below.
    const doc::Field size{"size", true, [&f](const doc::Cursor& v) -> Status {
                              f.size = VORN_TRY(doc::read_unsigned(v, UINT64_MAX, "u64"));
                              return {};
                          }};
    // The order of the table counts when a record comes as an array, because values are then
    // matched by position: path, sha256, size.
    VORN_TRY(doc::read_record(c, "PackArtifactFile", {doc::req("path", f.path), doc::req("sha256", f.sha256), size}));
    return f;
}

Result<PackArtifactTargetCapability> read_target_capability(const doc::Cursor& c) {
    PackArtifactTargetCapability t;
    // `managedHooks` is the one field here not marked as required, to match the encoder, which
    // omits an empty list.
    VORN_TRY(doc::read_record(
        c, "PackArtifactTargetCapability",
        {doc::req("id", t.id), doc::req("installedPath", t.installed_path), doc::req("sha256", t.sha256),
         doc::field("emittedFiles", true, t.emitted_files, doc::read_string_list),
         doc::field("managedHooks", false, t.managed_hooks,
                    [](const doc::Cursor& v) { return read_list<ManagedHook>(v, read_managed_hook_record); })}));
    return t;
}

Result<PackArtifactTarget> read_target(const doc::Cursor& c) {
    PackArtifactTarget t;
    VORN_TRY(doc::read_record(
        c, "PackArtifactTarget",
        {doc::req("id", t.id), doc::field("capabilities", true, t.capabilities, [](const doc::Cursor& v) {
             return read_list<PackArtifactTargetCapability>(v, read_target_capability);
         })}));
    return t;
}

Result<PackArtifactCapability> read_capability(const doc::Cursor& c) {
    PackArtifactCapability p;
    // A type name the model does not know fails here, as a reading error, and never gets as far as
    // the validation.
    VORN_TRY(doc::read_record(
        c, "PackArtifactCapability",
        {doc::req("id", p.id), doc::field("type", true, p.type, read_capability_type), doc::req("version", p.version),
         doc::req("description", p.description), doc::req("sourcePath", p.source_path)}));
    return p;
}

// Strictly ascending by `key`, comparing bytes (so no repeats either).
template <class T, class K>
bool strictly_ascending(const std::vector<T>& items, K key) {
    // Starting at 1 lets an empty list and a list of one pass. By bytes "a-b" comes before "a/b",
    // since '-' is 0x2d and '/' is 0x2f.
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (!(key(items[i - 1]) < key(items[i]))) return false;
    }
    return true;
}

VornError corrupt(std::string message) { return VornError::corrupt(std::move(message)); }

}  // namespace

Result<std::string> encode_metadata_compact(const PackArtifactMetadata& metadata) {
    return Encoder(json::Writer::Style::compact).encode(metadata);
}

Result<std::string> encode_metadata_pretty(const PackArtifactMetadata& metadata) {
    return Encoder(json::Writer::Style::pretty).encode(metadata);
}

// Judges form, not content: an artifact version of 2 fits a u8 and is read without complaint, and
// validate_artifact_metadata is what then refuses it, naming the number.
Result<PackArtifactMetadata> read_metadata(std::string_view text) {
    json::ReadLimits limits;
    limits.max_bytes = kMaxMetadataBytes;
    const doc::Node root = VORN_TRY(json::parse(text, limits));
    const doc::Cursor c(root, doc::Format::json);
    PackArtifactMetadata m;
    VORN_TRY(doc::read_record(
        c, "PackArtifactMetadata",
        {doc::field("artifactVersion", true, m.artifact_version, read_u8),
         doc::field("packSchema", true, m.pack_schema, read_u8), doc::req("name", m.name),
         doc::req("version", m.version), doc::req("description", m.description),
         doc::field("capabilities", true, m.capabilities,
                    [](const doc::Cursor& v) { return read_list<PackArtifactCapability>(v, read_capability); }),
         doc::field("targets", true, m.targets,
                    [](const doc::Cursor& v) { return read_list<PackArtifactTarget>(v, read_target); }),
         doc::field("files", true, m.files,
                    [](const doc::Cursor& v) { return read_list<PackArtifactFile>(v, read_file); })}));
    return m;
}

namespace {

// The value is escaped before it enters the message, so the characters complained about are not
// repeated raw.
Status control_error(std::string_view field, std::string_view value) {
    return fail(
        corrupt(fmt::format("pack {} must not contain control characters: '{}'", field, utf8::escape_debug(value))));
}

// A metadata path passes the text rules before its shape is judged, so no
// later message repeats a control character raw.
Status checked_path(std::string_view path) {
    VORN_TRY(check_metadata_text("file path", path));
    VORN_TRY(validate_relative_path(path));
    return {};
}

}  // namespace

Status check_metadata_text(std::string_view field, std::string_view value) {
    // Both kinds of character share one message, so a bidirectional control is reported as a
    // control character too.
    if (utf8::has_control(value) || utf8::has_direction_control(value)) return control_error(field, value);
    return {};
}

Status check_metadata_description(std::string_view value) {
    // The second argument lists the controls let through; a carriage return, for one, is still
    // refused.
    if (utf8::has_control(value, "\n\t")) return control_error("description", value);
    return {};
}

// The order of the checks is part of the behaviour, since the first failure decides both message
// and kind. Later steps also lean on earlier ones: ids and paths pass the text rules before a
// message quotes them unescaped, and lists are known to be sorted before they are compared by
// position.
Status validate_artifact_metadata(const PackArtifactMetadata& m) {
    // The versions come first, so metadata of another version is reported as unsupported and not
    // as broken by rules that belong to version 1.
    if (m.artifact_version != 1) {
        return fail(VornError::make(ErrorKind::unsupported,
                                    fmt::format("unsupported pack artifact version: {}", m.artifact_version)));
    }
    if (m.pack_schema != 1) {
        return fail(
            VornError::make(ErrorKind::unsupported, fmt::format("unsupported pack schema version: {}", m.pack_schema)));
    }
    // A string of blanks counts as empty here. Both fields are tested for that before either is
    // tested for control characters.
    VORN_TRY(validate_non_empty("name", m.name));
    VORN_TRY(validate_non_empty("version", m.version));
    VORN_TRY(check_metadata_text("name", m.name));
    VORN_TRY(check_metadata_text("version", m.version));
    VORN_TRY(check_metadata_description(m.description));
    // Without these two checks the loops below would have nothing to look at and would pass.
    if (m.capabilities.empty()) return fail(corrupt("pack artifact must contain at least one capability"));
    if (m.targets.empty()) return fail(corrupt("pack artifact must contain at least one target"));
    // The return type is spelled out so that the lambda gives a reference; a plain `auto` return
    // would copy both ids for each comparison.
    auto by_id = [](const auto& item) -> const std::string& { return item.id; };
    if (!strictly_ascending(m.capabilities, by_id)) {
        return fail(corrupt("pack artifact capabilities are not canonically ordered"));
    }
    if (!strictly_ascending(m.targets, by_id))
        return fail(corrupt("pack artifact targets are not canonically ordered"));

    for (const auto& c : m.capabilities) {
        VORN_TRY(validate_non_empty("capability.id", c.id));
        VORN_TRY(check_metadata_text("capability id", c.id));
        VORN_TRY(check_metadata_text("capability version", c.version));
        // The id becomes part of a stored path, so it has to be a relative path itself: "x/../y"
        // is refused, while an id of two plain segments is fine.
        if (!validate_capability_id(c.id)) {
            return fail(corrupt(fmt::format("pack artifact capability id is not a relative path of plain names: '{}'",
                                            utf8::escape_debug(c.id))));
        }
        VORN_TRY(validate_non_empty("capability.version", c.version));
        VORN_TRY(checked_path(c.source_path));
        // The type is judged last, so a policy capability with a bad source path is reported for
        // its path.
        if (c.type == CapabilityType::policy) {
            return fail(
                VornError::make(ErrorKind::unsupported, "policy capabilities are not supported in pack artifacts"));
        }
    }

    // The views point into `m.files`, which stays unchanged during the call. The paths have not
    // been judged yet and repeats collapse silently here; both are dealt with in the last loop.
    // Until then the set serves for lookups alone.
    std::set<std::string_view> stored;
    for (const auto& f : m.files) stored.insert(f.path);
    for (const auto& c : m.capabilities) {
        // For the id "docs" the file "sources/docs/vorn.toml" must be among the stored ones.
        if (!stored.contains(fmt::format("sources/{}/vorn.toml", c.id))) {
            return fail(corrupt(fmt::format("pack artifact is missing source manifest for '{}'", c.id)));
        }
    }

    for (const auto& t : m.targets) {
        VORN_TRY(validate_non_empty("target.id", t.id));
        VORN_TRY(check_metadata_text("target id", t.id));
        if (!strictly_ascending(t.capabilities, by_id)) {
            return fail(
                corrupt(fmt::format("pack artifact target '{}' capabilities are not canonically ordered", t.id)));
        }
        // Both lists are strictly ascending by now, so equal length and equal ids at each index
        // mean the same set. The length test comes first and also keeps the index inside
        // `m.capabilities`: one entry against two makes `same` false and the loop never starts.
        bool same = t.capabilities.size() == m.capabilities.size();
        for (std::size_t i = 0; same && i < t.capabilities.size(); ++i) {
            same = t.capabilities[i].id == m.capabilities[i].id;
        }
        if (!same) {
            return fail(corrupt(fmt::format("pack artifact target '{}' does not describe every capability", t.id)));
        }
        for (const auto& c : t.capabilities) {
            // The installed path is checked for its form alone; unlike the emitted files below, it
            // is not looked up among the stored files.
            VORN_TRY(checked_path(c.installed_path));
            VORN_TRY(validate_hash(c.sha256));
            for (const auto& emitted : c.emitted_files) {
                VORN_TRY(checked_path(emitted));
                // Emitted paths are relative to the target's folder: ".mcp.json" of target
                // "claude" must be stored as "targets/claude/.mcp.json".
                if (!stored.contains(fmt::format("targets/{}/{}", t.id, emitted))) {
                    return fail(corrupt(
                        fmt::format("pack artifact is missing emitted file '{}' for target '{}'", emitted, t.id)));
                }
            }
            for (const auto& hook : c.managed_hooks) {
                VORN_TRY(checked_path(hook.settings_path));
                VORN_TRY(validate_hash(hook.baseline_hash));
                // A settings file follows the same prefix rule as an emitted file.
                if (!stored.contains(fmt::format("targets/{}/{}", t.id, hook.settings_path))) {
                    return fail(corrupt(fmt::format("pack artifact is missing hook settings '{}' for target '{}'",
                                                    hook.settings_path, t.id)));
                }
            }
        }
    }

    std::set<std::string_view> seen;
    for (const auto& f : m.files) {
        // The path rules run before the prefix test, because "targets/x/../../y" has an accepted
        // prefix and still leads out of its folder.
        VORN_TRY(checked_path(f.path));
        if (!f.path.starts_with("sources/") && !f.path.starts_with("targets/")) {
            return fail(corrupt(fmt::format("unsupported pack artifact file path: {}", f.path)));
        }
        VORN_TRY(validate_hash(f.sha256));
        // The order check below would refuse a repeat as well, but without naming the path.
        if (!seen.insert(f.path).second) return fail(corrupt(fmt::format("duplicate pack artifact path: {}", f.path)));
    }
    // Runs after the loop, so a bad path or hash anywhere in the list is reported before a wrong
    // order.
    if (!strictly_ascending(m.files, [](const PackArtifactFile& f) -> const std::string& { return f.path; })) {
        return fail(corrupt("pack artifact file metadata is not canonically ordered"));
    }
    return {};
}

}  // namespace vorn::pack
