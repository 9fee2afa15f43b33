/*
 * Builds, merges and removes hook registrations in the JSON settings files of harnesses, in a
 * grouped shape (event, group, entry) and a flat one (event, entry). Merging and removing both
 * parse the text into a document, edit its `hooks` object and give back new text;
 * `remove_registrations` alone reads and writes the file itself. Both rely on `drop_registrations`
 * to tell the capability's entries from others, by recorded command or by the file a command runs.
 * The last functions make the command text and fragments that name a capability's installed
 * folder.
 */
#include "vorn-core/harness/hook_settings.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/harness/hook_command.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/text_file.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// `stat` goes through symbolic links, so a link to a regular file counts. A failing call, as for a
// missing file, gives false and no error.
bool is_regular_file_followed(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A settings file read to be written back, named by `label` when it is not
// JSON; a key given twice is refused, as writing it back would drop one of
// its values.
Result<nlohmann::json> parse_document(std::string_view label, std::string_view bytes) {
    Result<doc::Node> parsed = json::parse(bytes);
    if (!parsed)
        return fail(VornError::corrupt(fmt::format("{} is not valid JSON: {}", label, parsed.error().message)));
    doc::Node node = std::move(*parsed);
    // This has to look at the node tree: once converted, an object holds one value per key and the
    // repetition can no longer be seen.
    VORN_TRY(doc::refuse_repeated_keys(node, label));
    return doc::to_json(node);
}

// The inner `hooks` array of a group, when the element is one.
nlohmann::json* group_entries(nlohmann::json& element) {
    // Null tells `drop_registrations` to treat the element as an entry itself, which is how the
    // flat shape is handled. Otherwise the pointer leads into `element`, so it must not be used
    // after the element is moved away.
    if (!element.is_object()) return nullptr;
    auto it = element.find("hooks");
    return it != element.end() && it->is_array() ? &*it : nullptr;
}

// Which events of a settings file `drop_registrations` looks in.
enum class Events : std::uint8_t {
    recorded,  // those a record names: a registration replaced, its files kept
    every,     // all of them: the capability's files go
};

// Takes the entries that `records` registered in file `label` out of the
// `hooks` object of a settings document, pruning emptied groups and events.
// The capability's entries are those running a command recorded for their
// event and, in the events `events` names, those running a file inside its
// folder (edited, re-spelled or copied by hand: the file goes with the
// capability, or is replaced); never one another capability records.
void drop_registrations(nlohmann::json& hooks, std::string_view label, const std::vector<ManagedHook>& records,
                        const HookFolder& own, Events events) {
    // Here paths are compared as plain text, so `label` must be spelled as the records spell it.
    // When no record names this file nothing is taken out, not even an entry that runs a file of
    // the folder.
    if (std::ranges::none_of(records, [&](const ManagedHook& r) { return r.settings_path == label; })) return;
    // Keys are collected and erased after the loop, since erasing the current one inside it would
    // invalidate `it`.
    std::vector<std::string> emptied;
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        if (!it->is_array()) continue;
        // The set is built afresh per event. A command recorded for one event is therefore not
        // matched by its text under another; there it goes only if it runs a file inside the
        // folder and `events` is `every`.
        std::set<std::string, std::less<>> commands;
        for (const ManagedHook& record : records) {
            if (record.settings_path == label && record.event == it.key()) commands.insert(record.command);
        }
        if (commands.empty() && events == Events::recorded) continue;
        // Another capability's record outweighs both grounds for removal. An entry without a
        // command is kept.
        auto recorded = [&](const nlohmann::json& entry) {
            const std::string* command = hook_entry_command(entry);
            return command != nullptr && (commands.contains(*command) || runs_file_inside(*command, own)) &&
                   !recorded_by_another(label, *command, own);
        };
        nlohmann::json kept = nlohmann::json::array();
        for (nlohmann::json& element : *it) {
            if (nlohmann::json* entries = group_entries(element)) {
                nlohmann::json left = nlohmann::json::array();
                for (nlohmann::json& entry : *entries) {
                    // Kept entries are moved, not copied, which leaves husks in the old array; it
                    // is replaced as a whole right after.
                    if (!recorded(entry)) left.push_back(std::move(entry));
                }
                *entries = std::move(left);
                // A group goes with its other fields once it has no entries. A group that still
                // holds someone else's entry stays, with those fields untouched.
                if (!entries->empty()) kept.push_back(std::move(element));
            } else if (!recorded(element)) {
                kept.push_back(std::move(element));
            }
        }
        *it = std::move(kept);
        if (it->empty()) emptied.push_back(it.key());
    }
    for (const std::string& event : emptied) hooks.erase(event);
}

// Adds the fragment's groups to the `hooks` object of a settings document;
// whether any was added.
Result<bool> extend_events(std::string_view label, nlohmann::json& hooks, const nlohmann::json& fragment) {
    bool added = false;
    // Reading `hooks` from a const document requires the key to exist, so `validate_fragment` must
    // have accepted the fragment before.
    for (const auto& [event, groups] : fragment["hooks"].items()) {
        if (!groups.is_array())
            return fail(VornError::usage(fmt::format("--hook-file hooks.{} must be an array", event)));
        if (!hooks.contains(event)) hooks[event] = nlohmann::json::array();
        nlohmann::json& held = hooks[event];
        // A wrong type in the fragment is a usage error, while the same fault in the settings file
        // is reported as corruption of that file.
        if (!held.is_array()) {
            return fail(VornError::corrupt(fmt::format("{} hooks.{} must be an array", label, event)));
        }
        // `extend_hook_groups` only appends, so a changed size means that at least one group was
        // new.
        const std::size_t before = held.size();
        extend_hook_groups(held, groups);
        added = added || held.size() != before;
    }
    return added;
}

}  // namespace

// For the event `stop` and the command `sh a.sh`, the flat shape gives
// `{"hooks":{"stop":[{"command":"sh a.sh"}]},"version":1}`. The grouped one puts the entry, with
// `type` set to `command`, in the `hooks` array of a group and writes no version.
nlohmann::json command_fragment(HookSettingsShape shape, std::string_view event, std::string_view command) {
    nlohmann::json entry = nlohmann::json::object();
    entry["command"] = command;
    nlohmann::json fragment = nlohmann::json::object();
    if (shape == HookSettingsShape::grouped) {
        entry["type"] = "command";
        nlohmann::json group = nlohmann::json::object();
        group["hooks"] = nlohmann::json::array({std::move(entry)});
        fragment["hooks"][std::string(event)] = nlohmann::json::array({std::move(group)});
    } else {
        fragment["hooks"][std::string(event)] = nlohmann::json::array({std::move(entry)});
        fragment["version"] = 1;
    }
    return fragment;
}

// Checks the outer form only; whether each event holds an array is left to `extend_events`.
Status validate_fragment(HookSettingsShape shape, const nlohmann::json& fragment) {
    if (!fragment.is_object()) return fail(VornError::usage("--hook-file fragment must be a JSON object"));
    if (!fragment.contains("hooks")) {
        return fail(VornError::usage("--hook-file fragment must contain a top-level 'hooks' object"));
    }
    for (const auto& [name, value] : fragment.items()) {
        if (name == "hooks") continue;
        if (shape == HookSettingsShape::grouped) {
            return fail(VornError::usage("--hook-file must be a hooks-only fragment, not a full settings file"));
        }
        // The value of `version` is not looked at, and `merge_fragment` does not copy it into the
        // settings file.
        if (name != "version") {
            return fail(VornError::usage("--hook-file must contain only 'hooks' and optional 'version'"));
        }
    }
    if (!fragment["hooks"].is_object()) return fail(VornError::usage("--hook-file field 'hooks' must be an object"));
    return {};
}

// Equality by value that is stricter than the library's `==` on numbers: 1 and 1.0 differ here
// because their types do. Array order counts, key order does not.
bool same_json_value(const nlohmann::json& a, const nlohmann::json& b) {
    using T = nlohmann::json::value_t;
    auto integral = [](const nlohmann::json& v) {
        return v.type() == T::number_integer || v.type() == T::number_unsigned;
    };
    if (integral(a) && integral(b)) {
        // Signs are settled before any conversion. Comparing -1 with 18446744073709551615 stops at
        // the sign test and gives false, where a cast to a common type would make them equal. A
        // signed 5 and an unsigned 5 both pass as non-negative and are compared as unsigned.
        bool a_negative = a.type() == T::number_integer && a.get<std::int64_t>() < 0;
        bool b_negative = b.type() == T::number_integer && b.get<std::int64_t>() < 0;
        if (a_negative || b_negative) {
            return a_negative && b_negative && a.get<std::int64_t>() == b.get<std::int64_t>();
        }
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case T::array:
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!same_json_value(a[i], b[i])) return false;
            }
            return true;
        case T::object: {
            if (a.size() != b.size()) return false;
            // With equal sizes, finding every key of `a` in `b` is enough: `b` has no room for an
            // extra one.
            for (auto it = a.begin(); it != a.end(); ++it) {
                auto other = b.find(it.key());
                if (other == b.end() || !same_json_value(*it, *other)) return false;
            }
            return true;
        }
        default:
            return a == b;
    }
}

// Whole groups are compared, so the same command in a group with another matcher is appended as a
// new group. `target` grows during the loop, which also means a group given twice in `groups` is
// added once.
void extend_hook_groups(nlohmann::json& target, const nlohmann::json& groups) {
    for (const nlohmann::json& group : groups) {
        bool present =
            std::ranges::any_of(target, [&](const nlohmann::json& held) { return same_json_value(held, group); });
        if (!present) target.push_back(group);
    }
}

Result<std::string> merge_fragment(HookSettingsShape shape, std::string_view label,
                                   const std::optional<std::string>& existing, const nlohmann::json& fragment,
                                   const std::vector<ManagedHook>& recorded, const HookFolder& own) {
    VORN_TRY(validate_fragment(shape, fragment));
    nlohmann::json document = nlohmann::json::object();
    // A missing file and an empty one both start from an empty object.
    if (existing && !existing->empty()) {
        document = VORN_TRY(parse_document(label, *existing));
        if (!document.is_object()) return fail(VornError::corrupt(fmt::format("{} must be a JSON object", label)));
    }
    // A version already in the file is kept, whatever its value.
    if (shape == HookSettingsShape::flat && !document.contains("version")) document["version"] = 1;
    if (!document.contains("hooks")) document["hooks"] = nlohmann::json::object();
    if (!document["hooks"].is_object()) {
        return fail(VornError::corrupt(fmt::format("{} field 'hooks' must be an object", label)));
    }
    const bool replaces = std::ranges::any_of(recorded, [&](const ManagedHook& r) { return r.settings_path == label; });
    // The first merge is a trial, and this copy is the way back. It is taken after `hooks` has
    // been filled in, so the key is there when the copy is used. If the trial adds nothing, the
    // fragment is already present and the entries keep their places.
    nlohmann::json unmerged = replaces ? document : nlohmann::json();
    // A registration recorded earlier that no longer matches what is merged
    // now (edited by hand, or made for another event) would stay beside the
    // new one: it is taken out and the fragment merged afresh.
    if (VORN_TRY(extend_events(label, document["hooks"], fragment)) && replaces) {
        // Say `sh a.sh` is recorded and the fragment brings `sh a.sh -v` for the same event. The
        // trial adds a second group, so the document goes back to the copy, the old entry is
        // dropped and the new one added, leaving one.
        document = std::move(unmerged);
        drop_registrations(document["hooks"], label, recorded, own, Events::recorded);
        VORN_TRY(extend_events(label, document["hooks"], fragment));
    }
    return json::to_pretty(document);
}

// An empty optional means there is nothing to write, which differs from an error: text that cannot
// be parsed fails, while a document without a `hooks` object simply holds no registrations.
Result<std::optional<std::string>> without_registrations(std::string_view label, std::string_view bytes,
                                                         const std::vector<ManagedHook>& records,
                                                         const HookFolder& own) {
    nlohmann::json document = VORN_TRY(parse_document(label, bytes));
    if (!document.is_object()) return std::optional<std::string>();
    auto hooks_it = document.find("hooks");
    if (hooks_it == document.end() || !hooks_it->is_object()) return std::optional<std::string>();
    // `drop_registrations` reports nothing, so a copy shows whether it changed something. Without
    // the comparison, a file holding none of the entries would be rewritten and lose its own
    // formatting.
    const nlohmann::json before = *hooks_it;
    // All events are searched because the files are going too: an entry left under another event
    // would run a script that no longer exists.
    drop_registrations(*hooks_it, label, records, own, Events::every);
    if (*hooks_it == before) return std::optional<std::string>();
    std::string text = json::to_pretty(document);
    text += '\n';
    return std::optional<std::string>(std::move(text));
}

// Gives a line to report when the file was rewritten, and nothing when there are no records, no
// regular file or no entry to remove. `relpath` also serves as the label compared with the
// records, so it must be spelled as they spell it.
Result<std::optional<std::string>> remove_registrations(std::string_view relpath, std::string_view display_name,
                                                        const HookFolder& own,
                                                        const std::vector<ManagedHook>& records) {
    if (records.empty()) return std::nullopt;
    const fs::path& root = own.root;
    fs::path file = root / relpath;
    if (!is_regular_file_followed(file)) return std::nullopt;
    std::string bytes = VORN_TRY(read_text_file(file));
    std::optional<std::string> rewritten = VORN_TRY(without_registrations(relpath, bytes, records, own));
    if (!rewritten) return std::nullopt;
    // Following a link here agrees with the check above, which also looked through it.
    VORN_TRY(write_file_atomically(file, *rewritten, LinkAtTarget::follow));
    return fmt::format("updated {} hook settings -> {}", display_name, relative_or_absolute_fs(file, root));
}

namespace {

// "<harness folder>/hooks/<id>", below `base` when it is given.
std::string hook_folder_text(const AgentAdapter& adapter, std::string_view id, const std::filesystem::path& base) {
    const std::string relative = fmt::format("{}/hooks/{}", adapter.dir_prefix(), id);
    // With `/p/x/..` as base, `.claude` as prefix and `h` as id, this gives `/p/.claude/hooks/h`.
    // Without a base the path stays relative and works only from the folder the harness starts
    // commands in.
    return base.empty() ? relative : (base / relative).lexically_normal().string();
}

}  // namespace

Result<std::string> standard_hook_command(const AgentAdapter& adapter, std::string_view id,
                                          const std::filesystem::path& base) {
    // Only the path goes through `shell_word`, before `sh` is put in front; quoting the finished
    // command would turn it into one word. A path that is refused fails the call.
    std::string script =
        VORN_TRY(shell_word(fmt::format("{}/{}", hook_folder_text(adapter, id, base), adapter.hook_filename())));
    return fmt::format("sh {}", script);
}

Result<nlohmann::json> place_native_fragment(const AgentAdapter& adapter, std::string_view id,
                                             const nlohmann::json& fragment, const std::filesystem::path& base) {
    // The folder ends up inside command text, so it is made a shell word before it takes the
    // placeholder's place. The fragment passed in is left unchanged.
    std::string hook_dir = VORN_TRY(shell_word(hook_folder_text(adapter, id, base)));
    return replace_hook_dir_placeholder(fragment, hook_dir);
}

}  // namespace vorn
