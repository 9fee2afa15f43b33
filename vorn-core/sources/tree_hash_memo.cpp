#include "vorn-core/sources/tree_hash_memo.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/model/paths.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/parallel.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn {

namespace {

constexpr std::string_view kHeader = "vorn tree hashes 2\n";

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

TreeHashMemo::Stamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim),
            S_ISDIR(st.st_mode)};
}

// The stamp of what `path` names, links followed as the tree walk follows them.
bool stat_path(const std::string& path, TreeHashMemo::Stamp& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out = stamp_of(st);
    return true;
}

std::int64_t latest(const TreeHashMemo::Stamp& s) { return s.mtime_ns > s.ctime_ns ? s.mtime_ns : s.ctime_ns; }

std::string child(const std::string& root, const std::string& relative) {
    std::string path = root;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += relative;
    return path;
}

void append_stamp(std::string& out, const TreeHashMemo::Stamp& s) {
    fmt::format_to(std::back_inserter(out), "{} {} {} {} {} {}", s.folder ? 'd' : 'f', s.device, s.inode, s.size,
                   s.mtime_ns, s.ctime_ns);
}

// Reads the lines of a memo file, strictly: any deviation fails the whole file.
class MemoParser {
public:
    explicit MemoParser(std::string_view text) : rest_(text) {}

    bool line(std::string_view& out) {
        auto nl = rest_.find('\n');
        if (nl == std::string_view::npos) return false;
        out = rest_.substr(0, nl);
        rest_.remove_prefix(nl + 1);
        return true;
    }
    bool at_end() const { return rest_.empty(); }
    const char* position() const { return rest_.data(); }

    // "<word> " at the front of `text`.
    static bool word(std::string_view& text, std::string_view& out) {
        auto sp = text.find(' ');
        if (sp == std::string_view::npos) return false;
        out = text.substr(0, sp);
        text.remove_prefix(sp + 1);
        return true;
    }
    template <typename T>
    static bool number(std::string_view& text, T& out) {
        std::string_view w;
        if (!word(text, w) || w.empty()) return false;
        auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
        return ec == std::errc() && end == w.data() + w.size();
    }
    // "<d|f> <device> <inode> <size> <mtime> <ctime> " at the front of `text`.
    static bool stamp(std::string_view& text, TreeHashMemo::Stamp& s) {
        std::string_view kind;
        if (!word(text, kind) || (kind != "d" && kind != "f")) return false;
        s.folder = kind == "d";
        return number(text, s.device) && number(text, s.inode) && number(text, s.size) && number(text, s.mtime_ns) &&
               number(text, s.ctime_ns);
    }

private:
    std::string_view rest_;
};

}  // namespace

TreeHashMemo::TreeHashMemo(fs::path file, std::int64_t racy_window_ns)
    : file_(std::move(file)), racy_window_ns_(racy_window_ns) {}

fs::path TreeHashMemo::file_for_home(const fs::path& home) { return user_cache(home) / "tree-hashes"; }

void TreeHashMemo::load() {
    trees_.clear();
    text_.clear();
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::int64_t written = nanoseconds(st.st_mtim);
    auto text = read_regular_file(file_, kMaxFileBytes);
    if (!text || !text->starts_with(kHeader)) return;
    text_ = std::move(*text);

    std::unordered_map<std::string, Tree> trees;
    MemoParser parser(std::string_view(text_).substr(kHeader.size()));
    std::string_view line;
    while (!parser.at_end()) {
        // tree <hash> <count> <latest> <root stamp> <root path>, then one line per entry
        std::string_view kind;
        std::string_view hash;
        Tree tree;
        if (!parser.line(line) || !MemoParser::word(line, kind) || kind != "tree" || !MemoParser::word(line, hash) ||
            !validate_hash(hash) || !MemoParser::number(line, tree.count) || !MemoParser::number(line, tree.latest) ||
            !MemoParser::stamp(line, tree.root) || line.empty()) {
            text_.clear();
            return;
        }
        tree.hash = std::string(hash);
        std::string root(line);
        // The entry lines are read when the tree is asked for; here they are
        // only counted.
        const char* begin = parser.position();
        for (std::size_t i = 0; i < tree.count; ++i) {
            if (!parser.line(line)) {
                text_.clear();
                return;
            }
        }
        tree.stored = std::string_view(begin, static_cast<std::size_t>(parser.position() - begin));
        // Times not older than the file itself may hide a change made in the
        // same tick as the write: such a tree is hashed again.
        if (tree.latest < written && latest(tree.root) <= tree.latest) {
            trees.insert_or_assign(std::move(root), std::move(tree));
        }
    }
    trees_ = std::move(trees);
}

bool TreeHashMemo::still_matches(const std::string& root, const Tree& tree) const {
    // The root is taken as `hash` took it: a link there is not followed.
    struct stat root_st {};
    if (::lstat(root.c_str(), &root_st) != 0 || !(stamp_of(root_st) == tree.root)) return false;
    Stamp now;
    for (const Entry& entry : tree.entries) {
        if (!stat_path(child(root, entry.relative), now) || !(now == entry.stamp)) return false;
    }
    std::string path = child(root, "");
    const std::size_t base = path.size();
    MemoParser lines(tree.stored);
    std::string_view line;
    while (lines.line(line)) {
        Stamp recorded;
        if (!MemoParser::stamp(line, recorded) || line.empty() || latest(recorded) > tree.latest) return false;
        path.resize(base);
        path.append(line);
        if (!stat_path(path, now) || !(now == recorded)) return false;
    }
    return true;
}

Result<std::string> TreeHashMemo::hash(const fs::path& root) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(root, ec);
    if (ec) return hash_tree(root);
    const std::string key = absolute.string();
    if (auto found = trees_.find(key); found != trees_.end()) {
        const Tree::Ahead ahead = std::exchange(found->second.ahead, Tree::Ahead::unchecked);
        if (ahead == Tree::Ahead::unchecked ? still_matches(key, found->second) : ahead == Tree::Ahead::matches) {
            found->second.current = true;
            ++hits_;
            return found->second.hash;
        }
        trees_.erase(found);
        changed_ = true;
    }

    // Every stamp is taken before the contents are read, so a change made
    // while the tree is hashed shows as a different stamp on the next run.
    Tree tree;
    struct stat root_st {};
    bool memorable =
        ::lstat(key.c_str(), &root_st) == 0 && S_ISDIR(root_st.st_mode) && key.find('\n') == std::string::npos;
    if (memorable) tree.root = stamp_of(root_st);
    bool plain = false;
    auto entries = VORN_TRY(walk_tree(absolute, &plain));
    memorable = memorable && plain;
    std::vector<std::string> files;
    if (memorable) tree.entries.reserve(entries.size());
    for (WalkEntry& e : entries) {
        if (memorable) {
            Entry entry;
            memorable = e.relative.find('\n') == std::string::npos && stat_path(child(key, e.relative), entry.stamp) &&
                        entry.stamp.folder == e.folder;
            entry.relative = e.relative;
            tree.entries.push_back(std::move(entry));
        }
        if (!e.folder) files.push_back(std::move(e.relative));
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t settled = nanoseconds(now) - racy_window_ns_;
    if (memorable) {
        tree.latest = latest(tree.root);
        for (const Entry& entry : tree.entries) tree.latest = std::max(tree.latest, latest(entry.stamp));
        tree.count = tree.entries.size();
        memorable = tree.latest < settled;
    }
    std::string hash = VORN_TRY(hash_listed_tree(absolute, std::move(files)));
    if (memorable) {
        tree.hash = hash;
        tree.current = true;
        trees_.insert_or_assign(key, std::move(tree));
        changed_ = true;
    }
    return hash;
}

std::vector<bool> TreeHashMemo::check_ahead(std::span<const fs::path> roots) {
    struct Remembered {
        std::size_t index;  // in `roots`
        const std::string* key;
        Tree* tree;
    };
    std::vector<Remembered> remembered;
    remembered.reserve(roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(roots[i], ec);
        if (ec) continue;
        if (auto found = trees_.find(absolute.native()); found != trees_.end())
            remembered.push_back({i, &found->first, &found->second});
    }
    // Only the file system is read on the workers; the verdicts are stored
    // once they have all finished.
    std::vector<Tree::Ahead> verdicts(remembered.size());
    parallel_for(remembered.size(), 128, [&](std::size_t, std::size_t i) {
        verdicts[i] =
            still_matches(*remembered[i].key, *remembered[i].tree) ? Tree::Ahead::matches : Tree::Ahead::differs;
    });
    std::vector<bool> matches(roots.size(), false);
    for (std::size_t i = 0; i < remembered.size(); ++i) {
        remembered[i].tree->ahead = verdicts[i];
        matches[remembered[i].index] = verdicts[i] == Tree::Ahead::matches;
    }
    return matches;
}

Status TreeHashMemo::save() {
    if (!changed_) return {};
    std::string text(kHeader);
    auto append = [&text](const std::string& root, const Tree& tree) {
        std::string block = fmt::format("tree {} {} {} ", tree.hash, tree.count, tree.latest);
        append_stamp(block, tree.root);
        block += ' ';
        block += root;
        block += '\n';
        block += tree.stored;
        for (const Entry& entry : tree.entries) {
            append_stamp(block, entry.stamp);
            block += ' ';
            block += entry.relative;
            block += '\n';
        }
        if (text.size() + block.size() <= kMaxFileBytes) text += block;
    };
    for (const auto& [root, tree] : trees_) {
        if (tree.current) append(root, tree);
    }
    for (const auto& [root, tree] : trees_) {
        if (!tree.current) append(root, tree);
    }
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return fail(VornError::from_io(ec));
    VORN_TRY(write_file_atomically(file_, text));
    changed_ = false;
    return {};
}

}  // namespace vorn
