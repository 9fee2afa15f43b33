/*
 * Writes the records of a commit journal as text lines and reads them back. A line is a kind word
 * and fields parted by single spaces; paths are escaped, so no path can break a line or a field.
 * Lines can be made singly, for appending, or all together from a `CommitJournal` by
 * `journal_text`. `parse_journal` goes through the lines once, sets aside those that name a target
 * by index, and attaches them after the last line. A complete line it cannot read voids the whole
 * journal, while an unfinished last line is ignored.
 */
#include "vorn-core/util/commit_journal.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vorn {

namespace {

// Must match to the byte, line feed included, so a text cut off inside the header is no journal.
constexpr std::string_view kHeader = "vorn commit journal 2\n";

// A path in a journal line: each byte that is no printable ASCII, a space or
// "%" as "%XX".
std::string encoded(std::string_view path) {
    std::string out;
    for (const char c : path) {
        // As a negative char, 0xC3 would be formatted with a minus sign; unsigned it becomes
        // "%C3".
        const auto byte = static_cast<unsigned char>(c);
        // "%" is escaped too, or a name that really holds "%20" would come back with a space. "a
        // b%" is written "a%20b%25".
        if (byte <= 0x20 || byte >= 0x7f || c == '%')
            out += fmt::format("%{:02X}", byte);
        else
            out += c;
    }
    return out;
}

// The text `encoded` wrote; none for a word it cannot have written.
std::optional<std::string> decoded(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        unsigned value = 0;
        const char* first = word.data() + i + 1;
        // Stops at the end of the word, so a "%4" at the end parses just one digit and fails the
        // length check below.
        const char* last = word.data() + std::min(word.size(), i + 3);
        const auto [end, parsed] = std::from_chars(first, last, value, 16);
        if (parsed != std::errc() || end != first + 2) return std::nullopt;
        out += static_cast<char>(value);
        // Skips the two digits; the loop's own step skips the "%".
        i += 2;
    }
    return out;
}

// The path rules are applied to the decoded bytes, so a "/" or ".." written as escapes is judged
// like a plain one.
std::optional<std::string> journal_path(std::string_view word) {
    auto path = decoded(word);
    if (!path || !is_journal_path(*path)) return std::nullopt;
    return path;
}

// The whole word must be the number: an empty word, "12x" and a value too large for `T` all fail.
template <class T>
bool number(std::string_view word, T& value) {
    const auto [end, parsed] = std::from_chars(word.data(), word.data() + word.size(), value);
    return parsed == std::errc() && end == word.data() + word.size() && !word.empty();
}

// The pieces of `text` between each `separator`, empty ones kept.
std::vector<std::string_view> pieces_of(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    // Running up to and including the size yields an empty piece after a trailing separator, and
    // one empty piece for an empty text. The result therefore has at least one element, which
    // `parse_journal` relies on.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(separator, at), text.size());
        pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

// The order of the fields is what `identity_from` reads back, so the two must change together.
std::string identity_text(const FileIdentity& id) {
    return fmt::format("{}:{}:{}:{}", id.device, id.inode, id.size, id.mtime_ns);
}

// "device:inode:size:mtime".
std::optional<FileIdentity> identity_from(std::string_view word) {
    const std::vector<std::string_view> parts = pieces_of(word, ':');
    FileIdentity id;
    // The count is tested first because the reads after it index `parts` directly.
    if (parts.size() != 4 || !number(parts[0], id.device) || !number(parts[1], id.inode) ||
        !number(parts[2], id.size) || !number(parts[3], id.mtime_ns))
        return std::nullopt;
    return id;
}

std::string folder_text(const FolderIdentity& id) {
    return fmt::format("{}:{}:{}", id.device, id.inode, id.born_ns ? std::to_string(*id.born_ns) : std::string("-"));
}

// "device:inode:born", born "-" when unknown.
std::optional<FolderIdentity> folder_from(std::string_view word) {
    // Splits at the first two colons only; a further colon stays in the last part and makes it
    // fail as a number.
    const std::size_t first = word.find(':');
    const std::size_t second = first == std::string_view::npos ? first : word.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    FolderIdentity id;
    if (!number(word.substr(0, first), id.device) || !number(word.substr(first + 1, second - first - 1), id.inode))
        return std::nullopt;
    const std::string_view born = word.substr(second + 1);
    // Only a lone "-" means unknown. A time before the epoch, such as "-5", is still read as a
    // number.
    if (born != "-") {
        std::int64_t value = 0;
        if (!number(born, value)) return std::nullopt;
        id.born_ns = value;
    }
    return id;
}

std::vector<std::string_view> words_of(std::string_view line) { return pieces_of(line, ' '); }

// Whether `name` is ".<file>.vorn-" and six letters or digits.
bool second_name_of(std::string_view name, std::string_view path) {
    // Only the last step of the path counts: for "a/b.txt" the name is compared with "b.txt".
    const std::size_t slash = path.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return is_name_beside(name, file);
}

// The record of a line "<kind> <path> <identity>", its identity read by
// `read`; none when either word is not one.
template <class Record, class Read>
std::optional<Record> path_record(const std::vector<std::string_view>& words, Read read) {
    // Callers must have checked that there are three words. `Record` is built from the path and
    // then the identity, so its members must come in that order.
    auto path = journal_path(words[1]);
    auto identity = read(words[2]);
    if (!path || !identity) return std::nullopt;
    return Record{std::move(*path), *identity};
}

}  // namespace

std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder) {
    struct statx sx {};
    // A symbolic link is not followed, so a link to a folder fails the type check and gives none.
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0 ||
        !S_ISDIR(sx.stx_mode))
        return std::nullopt;
    FolderIdentity id{static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino,
                      std::nullopt};
    // A file system may not report a birth time; the mask tells whether the field was filled. 2 s
    // and 5 ns become 2000000005.
    if ((sx.stx_mask & STATX_BTIME) != 0)
        id.born_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    return id;
}

// Accepts only relative paths made of plain steps, so that joining one to a folder cannot climb
// out of it by its text. "/a", "a//b", "a/" and "../a" are refused.
bool is_journal_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    // Includes the position at the very end, so a trailing slash produces an empty step and is
    // refused.
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view step = path.substr(at, slash - at);
        if (step.empty() || step == "." || step == "..") return false;
        at = slash + 1;
    }
    return true;
}

// The three values are separate words here, not joined by colons as in `folder_text`, since the
// parser reads this line word by word.
std::string journal_start_text(const FolderIdentity& folder) {
    return std::string(kHeader) + fmt::format("folder {} {} {}\n", folder.device, folder.inode,
                                              folder.born_ns ? std::to_string(*folder.born_ns) : std::string("-"));
}

// The state can be changed by appending another such line: the parser keeps the last one it reads.
std::string journal_state_line(std::string_view state) { return fmt::format("state {}\n", state); }

std::string journal_created_line(std::string_view path) { return fmt::format("created {}\n", encoded(path)); }

// The two dashes say that no second name is known yet; a later kept or held line can supply the
// identity.
std::string journal_target_line(std::string_view path) { return fmt::format("target {} - -\n", encoded(path)); }

// `index` counts the target lines from 0 in the order they stand in the journal.
std::string journal_kept_line(std::size_t index, std::string_view name, const FileIdentity& identity) {
    return fmt::format("kept {} {} {}\n", index, encoded(name), identity_text(identity));
}

// Carries an identity but no name, unlike a kept line.
std::string journal_held_line(std::size_t index, const FileIdentity& identity) {
    return fmt::format("held {} {}\n", index, identity_text(identity));
}

std::string journal_aside_line(const JournalAside& aside) {
    return fmt::format("aside {} {}\n", encoded(aside.path), folder_text(aside.identity));
}

// The last word is "-" when nothing was put aside.
std::string journal_moved_line(const JournalMove& move) {
    return fmt::format("moved {} {} {}\n", encoded(move.path), folder_text(move.incoming),
                       move.aside ? encoded(*move.aside) : std::string("-"));
}

std::string journal_gone_line(const JournalGone& gone) {
    return fmt::format("gone {} {}\n", encoded(gone.path), encoded(gone.aside));
}

// Puts a kept name and identity into the target line itself instead of a separate kept line; the
// parser takes either form.
std::string journal_text(const CommitJournal& journal) {
    std::string text = journal_start_text(journal.folder);
    text += journal_state_line(journal.state);
    for (const std::string& folder : journal.created) text += journal_created_line(folder);
    for (const JournalTarget& target : journal.targets) {
        // Both parts are needed. A held target without a name gets dashes here, and its identity
        // follows in its held line.
        if (target.kept && target.kept_identity)
            text += fmt::format("target {} {} {}\n", encoded(target.path), encoded(*target.kept),
                                identity_text(*target.kept_identity));
        else
            text += fmt::format("target {} - -\n", encoded(target.path));
    }
    for (const JournalRemoval& removal : journal.removals)
        text += fmt::format("remove {} {}\n", encoded(removal.path), identity_text(removal.identity));
    // The position in `targets` is the index written, which holds because the loop above wrote the
    // target lines in the same order.
    for (std::size_t i = 0; i < journal.targets.size(); ++i) {
        if (journal.targets[i].held && journal.targets[i].kept_identity)
            text += journal_held_line(i, *journal.targets[i].kept_identity);
        for (const FileIdentity& wrote : journal.targets[i].wrote) text += journal_wrote_line(i, wrote);
    }
    for (const JournalAside& aside : journal.asides) text += journal_aside_line(aside);
    for (const JournalMove& move : journal.moves) text += journal_moved_line(move);
    for (const JournalGone& gone : journal.gones) text += journal_gone_line(gone);
    return text;
}

// One target may have several of these lines; the parser collects their identities in order.
std::string journal_wrote_line(std::size_t index, const FileIdentity& identity) {
    return fmt::format("wrote {} {}\n", index, identity_text(identity));
}

std::optional<CommitJournal> parse_journal(std::string_view text) {
    if (!text.starts_with(kHeader)) return std::nullopt;
    text.remove_prefix(kHeader.size());
    CommitJournal journal;
    bool folder = false;
    bool state = false;
    // Paths seen so far, to refuse a second target line for the same path.
    std::set<std::string> targets;
    // Records that name a target by index wait in these lists, because the index can be checked
    // only when the number of targets is known.
    std::vector<std::pair<std::size_t, FileIdentity>> wrote;
    struct Kept {
        std::size_t index;
        std::string name;
        FileIdentity identity;
    };
    std::vector<Kept> kept;
    std::vector<std::pair<std::size_t, FileIdentity>> held;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A line without its end was cut off as it was appended.
        if (end == std::string_view::npos) break;
        const std::vector<std::string_view> words = words_of(text.substr(0, end));
        // Only moves the view, so the words taken from the line stay valid.
        text.remove_prefix(end + 1);
        // An empty line gives one empty word, which matches no kind and is refused at the end of
        // the chain.
        const std::string_view kind = words[0];
        // A second folder line fails this condition and falls through to the refusal as well.
        if (kind == "folder" && words.size() == 4 && !folder) {
            folder = true;
            if (!number(words[1], journal.folder.device) || !number(words[2], journal.folder.inode))
                return std::nullopt;
            if (words[3] != "-") {
                std::int64_t born = 0;
                if (!number(words[3], born)) return std::nullopt;
                journal.folder.born_ns = born;
            }
        } else if (kind == "state" && words.size() == 2) {
            state = true;
            journal.state = std::string(words[1]);
            if (journal.state != "prepared" && journal.state != "kept" && journal.state != "committed")
                return std::nullopt;
        } else if (kind == "created" && words.size() == 2) {
            auto path = journal_path(words[1]);
            if (!path) return std::nullopt;
            journal.created.push_back(std::move(*path));
        } else if (kind == "target" && words.size() == 4) {
            JournalTarget target;
            auto path = journal_path(words[1]);
            if (!path || !targets.insert(*path).second) return std::nullopt;
            target.path = std::move(*path);
            // Just one dash is an error: "-" is neither an identity nor a name beside the file.
            if (words[2] != "-" || words[3] != "-") {
                auto name = decoded(words[2]);
                auto identity = identity_from(words[3]);
                if (!name || !identity || !second_name_of(*name, target.path)) return std::nullopt;
                target.kept = std::move(*name);
                target.kept_identity = *identity;
            }
            journal.targets.push_back(std::move(target));
        } else if (kind == "remove" && words.size() == 3) {
            auto removal = path_record<JournalRemoval>(words, identity_from);
            if (!removal) return std::nullopt;
            journal.removals.push_back(std::move(*removal));
        } else if (kind == "kept" && words.size() == 4) {
            std::size_t index = 0;
            auto name = decoded(words[2]);
            auto identity = identity_from(words[3]);
            // The name cannot be compared with its target's path yet, so that check is made after
            // the loop.
            if (!number(words[1], index) || !name || !identity) return std::nullopt;
            kept.push_back({index, std::move(*name), *identity});
        } else if ((kind == "held" || kind == "wrote") && words.size() == 3) {
            std::size_t index = 0;
            auto identity = identity_from(words[2]);
            if (!number(words[1], index) || !identity) return std::nullopt;
            (kind == "held" ? held : wrote).emplace_back(index, *identity);
        } else if (kind == "aside" && words.size() == 3) {
            auto aside = path_record<JournalAside>(words, folder_from);
            if (!aside) return std::nullopt;
            journal.asides.push_back(std::move(*aside));
        } else if (kind == "moved" && words.size() == 4) {
            auto path = journal_path(words[1]);
            auto incoming = folder_from(words[2]);
            std::optional<std::string> aside;
            // The assignment both stores the path and tests it; a dash leaves `aside` empty.
            if (words[3] != "-" && !(aside = journal_path(words[3]))) return std::nullopt;
            if (!path || !incoming) return std::nullopt;
            journal.moves.push_back(JournalMove{std::move(*path), *incoming, std::move(aside)});
        } else if (kind == "gone" && words.size() == 3) {
            auto path = journal_path(words[1]);
            auto aside = journal_path(words[2]);
            if (!path || !aside) return std::nullopt;
            journal.gones.push_back(JournalGone{std::move(*path), std::move(*aside)});
        } else {
            // Reached by an unknown kind and by a known one with a wrong number of words.
            return std::nullopt;
        }
    }
    // A journal holding only its start text is not accepted; it needs at least one state line.
    if (!folder || !state) return std::nullopt;
    for (const auto& [index, identity] : wrote) {
        if (index >= journal.targets.size()) return std::nullopt;
        journal.targets[index].wrote.push_back(identity);
    }
    for (const auto& [index, identity] : held) {
        // A target can get its identity once only, so a second held line, or one for a target
        // whose own line gave an identity, voids the journal.
        if (index >= journal.targets.size() || journal.targets[index].kept_identity) return std::nullopt;
        journal.targets[index].held = true;
        journal.targets[index].kept_identity = identity;
    }
    for (Kept& second : kept) {
        if (second.index >= journal.targets.size()) return std::nullopt;
        JournalTarget& target = journal.targets[second.index];
        // Refuses a target that already has an identity from its own line, a held line or an
        // earlier kept line, and a name that does not belong beside the target's file.
        if (target.kept_identity || !second_name_of(second.name, target.path)) return std::nullopt;
        target.kept = std::move(second.name);
        target.kept_identity = second.identity;
    }
    return journal;
}

}  // namespace vorn
