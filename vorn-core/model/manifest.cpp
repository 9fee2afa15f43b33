/*
 * Turns vorn.toml text into a CapabilityManifest and back, and decides whether a manifest may be
 * loaded. Loading runs in a fixed order: find and read the file, parse it, set root, check id,
 * version and description, then apply the rules of the manifest's type; the first failure ends it.
 * Rendering and writing apply none of those rules. Errors mostly travel unchanged through
 * VORN_TRY, but a parse error is reworded by load_manifest, which knows the file's path. The id
 * validators take plain text and need no manifest.
 */
#include "vorn-core/model/manifest.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// Listed in the order of CapabilityType, because the code casts between a position here and the
// enum in both directions: mcp_server is 4 and names the last entry. Reordering one without the
// other would silently swap types.
constexpr std::array<std::string_view, 5> kTypeNames = {"skill", "tool", "hook", "policy", "mcp-server"};

// A manifest's text as it may reach a terminal: control characters (C0, DEL
// and C1) are written in their escaped forms, everything else as it stands.
std::string terminal_safe(std::string_view text) {
    // After this step the bytes are valid UTF-8, so the loop can treat 0xc2 as the lead byte of a
    // two-byte character.
    std::string valid = utf8::lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and fall
        // under the c < 0x20 test.
        auto c = static_cast<unsigned char>(valid[i]);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(valid[i + 1]) <= 0x9f) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(valid[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

VornError field_empty(std::string_view field) {
    return VornError::usage(fmt::format("capability manifest field '{}' must be a non-empty string", field));
}

// The reader's description without the string value it quotes
// ("invalid type: string \"sk-…\", expected …" gives "invalid type: string,
// expected …"): a literal where a reference belongs is usually a secret.
std::string without_string_value(std::string_view description) {
    constexpr std::string_view kStart = "invalid type: string \"";
    const std::size_t at = description.find(kStart);
    // Descriptions of another form, such as one that only says "expected a table", come back
    // unchanged.
    if (at == std::string_view::npos) return std::string(description);
    const std::size_t end = description.find("\", expected", at + kStart.size());
    // With no recognizable end of the quoted value, everything after it is dropped rather than
    // risk showing part of it.
    if (end == std::string_view::npos) return std::string(description.substr(0, at)) + "invalid type: string";
    // end is the position of the closing quote, so end + 1 keeps the text from the comma on.
    return std::string(description.substr(0, at)) + "invalid type: string" + std::string(description.substr(end + 1));
}

// Chooses the loader's error for a document that failed to read.
VornError parse_failure(const std::filesystem::path& manifest_path, const std::string& text, const VornError& err) {
    const std::string& description = err.message;
    // The cases are told apart by the wording of the reader's message, not by a code, so a change
    // of wording there makes these branches stop matching and the general error at the end is
    // given instead.
    bool string_for_table = description.find("invalid type: string") != std::string::npos ||
                            description.find("expected a table") != std::string::npos;
    if (string_for_table) {
        std::string_view section, example;
        // The description does not say which table was meant, so the raw text is searched for a
        // section header, env before headers. If neither is present, section stays empty and the
        // later cases apply.
        if (text.find("[server.env]") != std::string::npos) {
            section = "[server.env]";
            example = "NAME = { from_env = \"NAME\" }";
        } else if (text.find("[server.headers]") != std::string::npos) {
            section = "[server.headers]";
            example = "Authorization = { from_env = \"TOKEN\", format = \"Bearer {}\" }";
        }
        if (!section.empty()) {
            return VornError::usage(
                fmt::format("invalid manifest at {}: {} values must be references, never literals — write {} ({})",
                            manifest_path.string(), section, example, without_string_value(utf8::trim(description))));
        }
    }
    // This is the wording read_capability_type gives for a type outside kTypeNames. Without this
    // case the user would get the plain list of accepted names and no advice on what to do
    // instead.
    if (description.find("unknown variant `workflow`") != std::string::npos) {
        return VornError::usage(fmt::format("invalid manifest at {}: Vorn no longer has workflow capabilities",
                                            manifest_path.string()))
            .with_hint(
                "install the skills, tools, and hooks the workflow listed on their own, or group them in a pack");
    }
    // from_toml_parse supplies kind corrupt and keeps the bare description as source; only the
    // message is then replaced, to add the path.
    VornError parsed = VornError::from_toml_parse(description);
    parsed.message = fmt::format("invalid capability manifest TOML at {}: {}", manifest_path.string(), description);
    return parsed;
}

// Runs source_files for its checks alone: the paths are thrown away and an error is passed on as a
// Status.
Status check_source_files(const CapabilityManifest& m) {
    VORN_TRY(m.source_files());
    return {};
}

// Applies the rules that depend on m.type and stops at the first one broken. Expects m.root to be
// set, since the entrypoint and the listed files are resolved against it. Files are mandatory for
// a skill, forbidden for a policy and optional for the other types, where they are checked only if
// listed. Sections belonging to another type are not looked at here.
Status check_type_rules(const CapabilityManifest& m, std::vector<std::string>* notes) {
    auto note = [&](std::string line) {
        // notes may be null when the caller does not want them; the line is then dropped.
        if (notes) notes->push_back(std::move(line));
    };
    switch (m.type) {
        case CapabilityType::skill:
            if (m.files.empty()) return fail(VornError::usage("skill capability 'files' must not be empty"));
            return check_source_files(m);
        case CapabilityType::tool:
            if (!m.parameters) {
                return fail(VornError::usage("tool capability requires a [parameters] section with JSON Schema"));
            }
            if (!m.implementation)
                return fail(VornError::usage("tool capability requires an [implementation] section"));
            // The schema and the entrypoint are checked before the dependency note is added, so a
            // tool that fails either one leaves no note.
            VORN_TRY(validate_json_schema(*m.parameters));
            VORN_TRY(validate_entrypoint(m.root, m.implementation->entrypoint));
            if (!m.implementation->runtime_deps.empty()) {
                std::vector<std::string> deps;
                // Each name is escaped on its own, because the note shows text taken straight from
                // the manifest.
                for (const auto& d : m.implementation->runtime_deps) deps.push_back(terminal_safe(d));
                note(fmt::format("note: this tool requires runtime dependencies: {}", fmt::join(deps, ", ")));
            }
            if (!m.files.empty()) return check_source_files(m);
            return {};
        case CapabilityType::hook:
            if (!m.hook) {
                return fail(VornError::usage("hook capability requires a [hook] section")
                                .with_hint("give it `event` (one of 'vorn hooks spec'), `command` (run by bash) and, "
                                           "optionally, `working_directory` (where the command runs, default \".\")"));
            }
            // Blank text is refused here, not just empty text, so an event of three spaces fails,
            // whereas a version of three spaces passes the loader.
            if (utf8::is_blank(m.hook->event)) return fail(VornError::usage("hook 'event' must be a non-empty string"));
            if (utf8::is_blank(m.hook->command)) {
                return fail(VornError::usage("hook 'command' must be a non-empty string"));
            }
            VORN_TRY(check_path_traversal(m.hook->working_directory));
            // The note comes after the hook's own checks but before its files are checked, so it
            // remains even if a listed file is then refused.
            note(fmt::format("note: this hook runs '{}' on event '{}' — it will not be executed during install",
                             terminal_safe(m.hook->command), terminal_safe(m.hook->event)));
            if (!m.files.empty()) return check_source_files(m);
            return {};
        case CapabilityType::policy:
            if (!m.policy) {
                return fail(VornError::usage(
                    "policy capability requires a [policy] section with at least one [[policy.rules]] entry"));
            }
            // The rules are validated before the files test, so a policy with both problems
            // reports its rules first.
            VORN_TRY(validate_policy(*m.policy));
            if (!m.files.empty()) {
                return fail(
                    VornError::usage("a policy capability installs no files; remove `files` from its vorn.toml"));
            }
            return {};
        case CapabilityType::mcp_server:
            if (!m.server) return fail(VornError::usage("mcp-server capability requires a [server] section"));
            // Refused first: the checks of its shape name its keys.
            VORN_TRY(refuse_stored_credential(m.id, *m.server));
            VORN_TRY(validate_mcp_server(*m.server));
            if (!m.files.empty()) return check_source_files(m);
            return {};
    }
    // Reached only if m.type holds a value outside the enumerators, since each case above returns.
    return {};
}

}  // namespace

// No bounds check: the type must be one of the five enumerators.
std::string_view type_name(CapabilityType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

// Spelled out case by case because the folder is not always the type name plus "s": policy gives
// "policies".
std::string_view type_folder(CapabilityType type) {
    switch (type) {
        case CapabilityType::skill:
            return "skills";
        case CapabilityType::tool:
            return "tools";
        case CapabilityType::hook:
            return "hooks";
        case CapabilityType::policy:
            return "policies";
        case CapabilityType::mcp_server:
            return "mcp-servers";
    }
    return "";
}

std::optional<CapabilityType> parse_capability_type(std::string_view text) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        // The position found is the enum value: "hook" matches at index 2, which is
        // CapabilityType::hook. The comparison is exact, so "Hook" finds nothing.
        if (kTypeNames[i] == text) return static_cast<CapabilityType>(i);
    }
    if (text == "mcp") return CapabilityType::mcp_server;
    return std::nullopt;
}

Result<CapabilityType> read_capability_type(const doc::Cursor& c) {
    // The reader's result is cast straight to the enum, which holds only while kTypeNames keeps
    // the enumerators' order.
    return static_cast<CapabilityType>(VORN_TRY(doc::read_variant(c, "CapabilityType", kTypeNames)));
}

// Parses the text into a node tree and fills m from it through a cursor. The callbacks write into
// m by reference, and an optional section whose callback does not run stays empty, which is how
// check_type_rules later notices a missing one. Ids, versions and section contents are not judged
// against the loader's rules here.
Result<CapabilityManifest> read_manifest(std::string_view text) {
    doc::Node root = VORN_TRY(toml::parse(text));
    doc::Cursor c(root, doc::Format::toml);
    CapabilityManifest m;
    VORN_TRY(doc::read_struct(c, "CapabilityManifest",
                              {
                                  doc::req("id", m.id),
                                  doc::req("version", m.version),
                                  {"type", true,
                                   [&](const doc::Cursor& v) -> Status {
                                       m.type = VORN_TRY(read_capability_type(v));
                                       return {};
                                   }},
                                  doc::req("description", m.description),
                                  doc::def("files", m.files),
                                  {"parameters", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       // Kept as JSON whatever its shape; load_manifest has the
                                       // schema checked later, and only for a tool. That is why
                                       // render_manifest must also cope with a value that is not a
                                       // table.
                                       m.parameters = doc::to_json(v.node());
                                       return {};
                                   }},
                                  {"implementation", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       m.implementation = VORN_TRY(read_implementation(v));
                                       return {};
                                   }},
                                  {"hook", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       m.hook = VORN_TRY(read_hook(v));
                                       return {};
                                   }},
                                  {"server", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       m.server = VORN_TRY(read_mcp_server(v));
                                       return {};
                                   }},
                                  {"policy", false,
                                   [&](const doc::Cursor& v) -> Status {
                                       m.policy = VORN_TRY(read_policy(v));
                                       return {};
                                   }},
                                  doc::def("targets", m.targets),
                              }));
    return m;
}

// Keys are set in the order of the fixed layout. In TOML a plain key written after a table header
// belongs to that table, so targets has to be set before the sections.
Result<std::string> render_manifest(const CapabilityManifest& m) {
    toml::Table root;
    root.set("id", m.id);
    root.set("version", m.version);
    root.set("type", std::string(type_name(m.type)));
    root.set("description", m.description);
    root.set("files", toml::string_array(m.files));
    std::optional<toml::Value> parameters;
    // Converted once, before it is known where the value goes, because its place depends on
    // whether the result is a table. A value that cannot be converted ends the rendering here.
    if (m.parameters) parameters = VORN_TRY(toml::from_json(*m.parameters));
    // A parameters value that is not a table is a plain value and stands
    // between `files` and `targets`.
    if (parameters && !parameters->is_table()) root.set("parameters", std::move(*parameters));
    root.set("targets", toml::string_array(m.targets));
    if (parameters && parameters->is_table()) root.set("parameters", std::move(*parameters));
    if (m.implementation) add_implementation_toml(root, *m.implementation);
    if (m.hook) add_hook_toml(root, *m.hook);
    if (m.server) add_mcp_server_toml(root, *m.server);
    if (m.policy) add_policy_toml(root, *m.policy);
    return toml::render(root);
}

Status write_manifest(const std::filesystem::path& path, const CapabilityManifest& manifest) {
    // Rendering finishes before the path is touched, so a manifest that cannot be rendered leaves
    // an existing file as it was.
    std::string text = VORN_TRY(render_manifest(manifest));
    return write_text_file(path, text);
}

Result<CapabilityManifest> load_manifest(const std::filesystem::path& folder, std::vector<std::string>* notes) {
    std::filesystem::path manifest_path = folder / "vorn.toml";
    struct stat st {};
    // Tested ahead of the read so that an absent manifest gets kind not_found and a message of its
    // own instead of the read's error. stat follows links, so a dangling link counts as not found
    // too.
    if (::stat(manifest_path.c_str(), &st) != 0) {
        return fail(VornError::make(ErrorKind::not_found,
                                    fmt::format("capability manifest not found: {}", manifest_path.string())));
    }
    std::string text = VORN_TRY(read_text_file(manifest_path));
    auto read = read_manifest(text);
    // VORN_TRY would return the reader's error as it is; this one has to pass through
    // parse_failure first, which also needs the text to find the section.
    if (!read) return fail(parse_failure(manifest_path, text, read.error()));
    CapabilityManifest m = std::move(*read);
    // Must come before check_type_rules, which resolves files and the entrypoint against root;
    // read_manifest leaves it empty.
    m.root = folder;
    // validate_capability_id would also turn down an empty id, but with kind refused; testing
    // first reports it as a usage error about the field.
    if (m.id.empty()) return fail(field_empty("id"));
    VORN_TRY(validate_new_capability_id(m.id));
    if (m.version.empty()) return fail(field_empty("version"));
    VORN_TRY(validate_non_empty("description", m.description));
    VORN_TRY(check_type_rules(m, notes));
    return m;
}

namespace {

// The id is escaped in the message, so the control characters being refused are not themselves
// printed.
VornError control_in_id(std::string_view id) {
    return VornError::make(ErrorKind::refused, fmt::format("capability id must not contain control characters: '{}'",
                                                           utf8::escape_debug(id)))
        .with_hint("use a name such as 'release-checklist' or 'security/review'");
}

}  // namespace

Status validate_capability_id(std::string_view id) {
    // trim shortens an id that has blanks at either end, so a difference in length reveals them: "
    // a" is 2 long and its trimmed form 1.
    bool bad = id.empty() || utf8::trim(id).size() != id.size() || id.find('\0') != std::string_view::npos ||
               id.find('\\') != std::string_view::npos;
    if (!bad) {
        for (std::string_view piece : split_path_text(id)) {
            // The id is judged piece by piece, so "a/../b" fails on its middle piece while "a..b"
            // passes, ".." there being only part of a name.
            if (piece.empty() || piece == "." || piece == "..") bad = true;
        }
    }
    if (!bad) return {};
    return fail(VornError::make(
                    ErrorKind::refused,
                    fmt::format("capability id must be a relative path of plain names: '{}'", utf8::escape_debug(id)))
                    .with_hint("use a name such as 'release-checklist' or 'security/review', without '..', '.', a "
                               "leading '/', or '\\'"));
}

Status validate_new_capability_id(std::string_view id) {
    // The path rules run first, so an id that breaks both sets of rules gets their message. An id
    // such as "a", the byte 0x01, then "b" passes them and is stopped by the next test.
    VORN_TRY(validate_capability_id(id));
    if (utf8::has_control(id)) return fail(control_in_id(id));
    return {};
}

Status validate_non_empty(std::string_view field, std::string_view value) {
    // Shares field_empty with load_manifest's own id and version tests, so the wording is the same
    // for every such field.
    if (value.empty()) return fail(field_empty(field));
    return {};
}

}  // namespace vorn
