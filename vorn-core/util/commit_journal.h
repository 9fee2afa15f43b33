// The journal a commit of whole-file writes keeps at the scope's root, as
// text: what it will change, what it kept, what it wrote, and how far it got.
// A journal found on disk is read as hostile input: every path in it is
// relative to the scope's root with no "." or ".." step, every second name
// is one vorn gives beside its target, and every file it names carries the
// identity vorn saw, so that only files that are still those are touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/util/text_file.h"

namespace vorn {

// The identity of the folder that holds a journal: its device and inode, and
// when the file system tells it, the time it was made (nanoseconds since the
// epoch). A folder that arrives by copy, clone or archive has other ones; a
// project moved by a rename keeps them.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> born_ns;
    bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder at `folder` itself (no link followed); none for
// anything else.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder);

// One file the commit writes.
struct JournalTarget {
    std::string path;                 // relative to the scope's root
    std::optional<std::string> kept;  // the second name beside it that keeps the previous file
    std::optional<FileIdentity> kept_identity;
    std::vector<FileIdentity> wrote;  // the new files made for it, before each took its name
    // Whether the previous file is held in the journal's own folder, as
    // "held-<index>", rather than under a second name beside the target
    // (`kept_identity` is its identity).
    bool held = false;
    bool operator==(const JournalTarget&) const = default;
};

// One file the commit removes once every write is in place, as it was when
// the commit began.
struct JournalRemoval {
    std::string path;  // relative to the scope's root
    FileIdentity identity;
    bool operator==(const JournalRemoval&) const = default;
};

// A folder a command made to hold what it moved out of the way, removed
// with what it holds once the command's change stands.
struct JournalAside {
    std::string path;  // relative to the scope's root
    FolderIdentity identity;
    bool operator==(const JournalAside&) const = default;
};

// A folder (a capability's staged copy) moved to `path`, what was there
// first moved to "<aside>/old".
struct JournalMove {
    std::string path;
    FolderIdentity incoming;
    std::optional<std::string> aside;  // none: nothing was there
    bool operator==(const JournalMove&) const = default;
};

// What was at `path` (a file or a folder) moved to "<aside>/old" in place
// of its removal.
struct JournalGone {
    std::string path;
    std::string aside;
    bool operator==(const JournalGone&) const = default;
};

struct CommitJournal {
    FolderIdentity folder;
    std::string state;                 // "prepared", "kept" or "committed"
    std::vector<std::string> created;  // folders the writes create, relative to the root
    std::vector<JournalTarget> targets;
    std::vector<JournalRemoval> removals;
    std::vector<JournalAside> asides;
    std::vector<JournalMove> moves;
    std::vector<JournalGone> gones;
    bool operator==(const CommitJournal&) const = default;
};

// The journal as text: a header line, then one line per fact.
std::string journal_text(const CommitJournal& journal);

// The lines a journal kept as a command goes are appended to its text, each
// before what it tells of is done:
// the start of a journal (its header and `folder`; a state line follows),
std::string journal_start_text(const FolderIdentity& folder);
// a new state (the last one read counts),
std::string journal_state_line(std::string_view state);
// a folder about to be made, removed again by a roll-back when it is empty,
std::string journal_created_line(std::string_view path);
// a target about to be written (its second name not made yet),
std::string journal_target_line(std::string_view path);
// the second name `name` made for target `index`,
std::string journal_kept_line(std::size_t index, std::string_view name, const FileIdentity& identity);
// the previous file of target `index` held in the journal's folder,
std::string journal_held_line(std::size_t index, const FileIdentity& identity);
// a new file made for target `index`, before it takes the target's name,
std::string journal_wrote_line(std::size_t index, const FileIdentity& identity);
// a folder made to hold what is moved out of the way,
std::string journal_aside_line(const JournalAside& aside);
// a folder about to be moved into place,
std::string journal_moved_line(const JournalMove& move);
// and what is about to be moved out of the way in place of its removal.
std::string journal_gone_line(const JournalGone& gone);

// The journal in `text`, as `journal_text` and the line writers above wrote
// it; a last line cut off before its end is dropped (a run stopped while
// appending it), and of several states the last counts. None for anything
// else: another header, an unknown line or state, a path that is empty,
// absolute or holds an empty, "." or ".." step, a second name that is not of
// vorn's scheme beside its target, a number out of range, a repeated
// target, a line about a target that is not there.
std::optional<CommitJournal> parse_journal(std::string_view text);

// Whether `path` is a relative path a journal may name (see `parse_journal`).
bool is_journal_path(std::string_view path);

}  // namespace vorn
