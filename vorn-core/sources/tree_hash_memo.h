// Tree hashes remembered between runs, so that the drift checks of a large
// project need not read every installed file each time. A remembered hash
// answers only when the tree's root (itself, not where a link there leads)
// and every file and folder below it still have the device, inode, size,
// modification time and change time they had
// when the tree was hashed (the change time cannot be set back, so content
// rewritten with its size and modification time restored is still seen). A
// tree holding a link or anything besides files and folders is never
// remembered, nor one changed within the last `racy_window` before it was
// hashed: a later change within the same clock tick would leave its times
// as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {

class TreeHashMemo {
public:
    // Two seconds: longer than the timestamp tick of any file system.
    static constexpr std::int64_t kDefaultRacyWindowNs = 2'000'000'000;
    // Memo files larger than this are not read (and not written).
    static constexpr std::size_t kMaxFileBytes = 32u << 20;

    // A memo kept in `file`; nothing is read until `load`.
    explicit TreeHashMemo(std::filesystem::path file, std::int64_t racy_window_ns = kDefaultRacyWindowNs);

    // The memo file of the user cache folder below `home`.
    static std::filesystem::path file_for_home(const std::filesystem::path& home);

    // Reads the remembered trees. An absent, unreadable, oversized or
    // malformed file leaves the memo empty; a tree recorded with times not
    // older than the file itself is dropped.
    void load();

    // The tree hash of `root` (byte for byte `hash_tree(root)`): the
    // remembered one when nothing in the tree changed, else hashed afresh and
    // remembered when the tree allows it. Errors of `hash_tree`.
    Result<std::string> hash(const std::filesystem::path& root);

    // Compares the remembered trees among `roots` with the file system, on
    // several threads when there are many, so that the `hash` of each that
    // follows answers without looking again (one that changed is hashed
    // afresh there). Roots the memo does not hold are left to `hash`. True
    // for each root whose remembered tree still matches: that root is then
    // a folder, not a link, with the identity it had when it was hashed.
    std::vector<bool> check_ahead(std::span<const std::filesystem::path> roots);

    // Writes the memo through an atomic replace when this run changed it: the
    // trees of this run first, then earlier ones while the file stays within
    // its size cap. Creates the cache folder. Kind `io` on failure.
    Status save();

    // Trees answered from memory since the memo was made.
    std::size_t hits() const { return hits_; }

    // The identity and times of one file or folder.
    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::int64_t ctime_ns = 0;
        bool folder = false;
        bool operator==(const Stamp&) const = default;
    };

private:
    struct Entry {
        std::string relative;
        Stamp stamp;
    };
    struct Tree {
        std::string hash;
        Stamp root;
        std::int64_t latest = 0;  // the latest time of the root or any entry
        std::size_t count = 0;    // entries below the root
        // The entry lines as read from the file (a view into `text_`), read
        // only when the tree is asked for; or the entries this run found.
        std::string_view stored;
        std::vector<Entry> entries;
        bool current = false;  // hashed or confirmed by this run
        // What `check_ahead` found, for the next `hash` of this tree.
        enum class Ahead : std::uint8_t { unchecked, matches, differs } ahead = Ahead::unchecked;
    };

    bool still_matches(const std::string& root, const Tree& tree) const;

    std::filesystem::path file_;
    std::string text_;  // the memo file as read
    std::int64_t racy_window_ns_;
    std::unordered_map<std::string, Tree> trees_;
    bool changed_ = false;
    std::size_t hits_ = 0;
};

}  // namespace vorn
