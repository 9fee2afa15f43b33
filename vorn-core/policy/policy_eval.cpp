#include "vorn-core/policy/policy_eval.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/policy/command_rules.h"
#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_expand.h"
#include "vorn-core/policy/shell_reader.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/policy/shell_state.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn {

namespace {

// An installed policy file is small; anything larger is refused unread.
constexpr std::size_t kPolicyFileLimit = 4u << 20;

// `path` normalised, in one pass over its text: "." and empty names
// dropped, ".." taking the name before it away (nothing at the root or at
// the start of a relative path); "." for a relative path left with no name.
std::string normalise(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 1);
    if (path.starts_with('/')) out.push_back('/');
    const std::size_t base = out.size();  // names start here
    std::size_t i = 0;
    const std::size_t n = path.size();
    // Whether the name that starts at `k` is empty, "." or "..".
    auto odd_name = [&](std::size_t k) {
        if (k == n || path[k] == '/') return true;
        if (path[k] != '.') return false;
        return k + 1 == n || path[k + 1] == '/' || (path[k + 1] == '.' && (k + 2 == n || path[k + 2] == '/'));
    };
    while (i <= n) {
        // A run of plain names ("a/b/c") is copied whole.
        std::size_t run_end = i;
        if (!odd_name(i)) {
            run_end = i + 1;
            while (run_end < n && (path[run_end] != '/' || !odd_name(run_end + 1))) ++run_end;
        }
        if (run_end > i) {
            if (out.size() > base) out.push_back('/');
            out.append(path.substr(i, run_end - i));
            i = run_end + 1;
            continue;
        }
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view name = path.substr(i, slash - i);
        if (name == "..") {
            const std::size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos || cut < base ? base : cut);
        } else if (!name.empty() && name != ".") {
            if (out.size() > base) out.push_back('/');
            out.append(name);
        }
        i = slash + 1;
    }
    if (out.empty()) out.push_back('.');
    return out;
}

// The system's canonical form of an existing path, or none.
std::optional<std::string> system_canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// Where the first name of `names` ("/"-separated) that is empty, "." or
// ".." starts; npos when every name is plain (or there is none).
std::size_t first_odd_name(std::string_view names) {
    if (names.empty()) return std::string_view::npos;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= names.size(); ++i) {
        if (i < names.size() && names[i] != '/') continue;
        const std::string_view name = names.substr(start, i - start);
        if (name.empty() || name == "." || name == "..") return start;
        start = i + 1;
    }
    return std::string_view::npos;
}

// Where absolute paths lead on disk, worked out name by name as the system
// follows them: a link is followed before a ".." that comes after it. Every
// step is remembered for the whole call, so the paths of one call cost at
// most one look-up per folder entry they pass, however often they pass it.
class LinkWalker {
public:
    // Where a walk stands: an existing file or folder in canonical form,
    // and the names below it that do not exist.
    struct Place {
        std::size_t node = 0;  // 0 is "/"
        std::string missing;   // "/"-separated, empty when the whole place exists
    };

    // Walks the "/"-separated `names` from `from`. Names below a missing
    // one are kept as written, a ".." taking the one before away. None when
    // the system could not follow them (a loop of links).
    std::optional<Place> walk(Place from, std::string_view names) {
        int links = kMaxLinks;
        return walk(std::move(from), names, links);
    }

    // The canonical text of a place.
    std::string text(const Place& place) const {
        std::string out = texts_[place.node];
        if (!place.missing.empty()) {
            if (out.back() != '/') out += '/';
            out += place.missing;
        }
        return out;
    }

private:
    // The links one path may pass, as the system allows.
    static constexpr int kMaxLinks = 40;

    std::optional<Place> walk(Place place, std::string_view names, int& links) {
        std::size_t i = 0;
        std::size_t checked = 0;  // names before this offset are known to be plain
        while (i <= names.size()) {
            std::size_t slash = names.find('/', i);
            if (slash == std::string_view::npos) slash = names.size();
            const std::string_view name = names.substr(i, slash - i);
            i = slash + 1;
            if (name.empty() || name == ".") continue;
            if (!place.missing.empty()) {
                // Below a missing name the rest is text; plain names (the
                // usual case) are taken all at once.
                const std::string_view rest = names.substr(std::min(i, names.size()));
                std::size_t odd = 0;
                if (i >= checked && name != "..") {
                    odd = first_odd_name(rest);
                    checked = odd == std::string_view::npos ? names.size() + 1 : i + odd;
                }
                if (odd == std::string_view::npos) {
                    place.missing += '/';
                    place.missing.append(name);
                    if (!rest.empty()) {
                        place.missing += '/';
                        place.missing.append(rest);
                    }
                    return place;
                }
                if (name == "..") {
                    const std::size_t last = place.missing.rfind('/');
                    place.missing.resize(last == std::string::npos ? 0 : last);
                } else {
                    place.missing += '/';
                    place.missing.append(name);
                }
                continue;
            }
            std::optional<Place> next = step(place.node, name, links);
            if (!next) return std::nullopt;
            place = std::move(*next);
        }
        return place;
    }

    std::optional<Place> step(std::size_t node, std::string_view name, int& links) {
        std::string key = fmt::format("{}/{}", node, name);
        if (auto found = steps_.find(key); found != steps_.end()) return found->second;
        Place result{node, {}};
        if (name == "..") {
            const std::string& folder = texts_[node];
            const std::size_t slash = folder.rfind('/');
            result.node = intern(slash == 0 ? std::string("/") : folder.substr(0, slash));
        } else {
            std::string full = texts_[node];
            if (full.back() != '/') full += '/';
            full.append(name);
            struct stat st {};
            if (full.size() >= PATH_MAX || ::lstat(full.c_str(), &st) != 0) {
                result.missing = name;
            } else if (!S_ISLNK(st.st_mode)) {
                result.node = intern(std::move(full));
            } else {
                if (--links < 0) return std::nullopt;
                char target[PATH_MAX];
                const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
                if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
                    result.missing = name;
                } else {
                    const std::string_view to(target, static_cast<std::size_t>(n));
                    std::optional<Place> reached = walk(to.starts_with('/') ? Place{} : Place{node, {}}, to, links);
                    if (!reached) return std::nullopt;
                    result = std::move(*reached);
                }
            }
        }
        steps_.emplace(std::move(key), result);
        return result;
    }

    std::size_t intern(std::string text) {
        auto [it, added] = ids_.try_emplace(text, texts_.size());
        if (added) texts_.push_back(std::move(text));
        return it->second;
    }

    std::vector<std::string> texts_{"/"};
    std::unordered_map<std::string, std::size_t> ids_{{"/", 0}};
    std::unordered_map<std::string, Place> steps_;
};

// Whether one of the "/"-separated names of `path` is "..".
bool has_parent_name(std::string_view path) {
    for (std::size_t at = path.find(".."); at != std::string_view::npos; at = path.find("..", at + 1)) {
        const bool starts = at == 0 || path[at - 1] == '/';
        const bool ends = at + 2 == path.size() || path[at + 2] == '/';
        if (starts && ends) return true;
    }
    return false;
}

// Whether `path` is absolute and already in the form `normalise` gives it:
// no empty, "." or ".." name and no slash at the end ("/" itself is).
bool is_normal_absolute(std::string_view path) {
    if (!path.starts_with('/')) return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    // Every name starts right after a slash; only a name that starts with
    // a slash (empty) or a dot needs a closer look.
    const std::size_t n = path.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (path[i] != '/') continue;
        const char first = path[i + 1];
        if (first == '/') return false;
        if (first != '.') continue;
        const std::size_t after = i + 2;
        if (after == n || path[after] == '/') return false;
        if (path[after] == '.' && (after + 1 == n || path[after + 1] == '/')) return false;
    }
    return true;
}

// The names of `path` below `root`, joined with "/", for a path and a root
// both written in normal absolute form (the names of one lead the other's
// exactly when its text leads up to a slash); none when it is not below; an
// empty text for the root itself.
std::optional<std::string> below_text(std::string_view path, std::string_view root) {
    if (root == "/") return std::string(path.substr(1));
    if (!path.starts_with(root)) return std::nullopt;
    if (path.size() == root.size()) return std::string();
    if (path[root.size()] != '/') return std::nullopt;
    return std::string(path.substr(root.size() + 1));
}

// `below_text` for any two paths in normal form: an absolute path is never
// below a relative root, nor the other way round, and every relative path
// is below ".".
std::optional<std::string> below_normal(std::string_view path, std::string_view root) {
    if (path.starts_with('/') != root.starts_with('/')) return std::nullopt;
    if (root == ".") return path == "." ? std::string() : std::string(path);
    return below_text(path, root);
}

// Makes paths project-relative; the root's forms are worked out once.
class Relativizer {
public:
    explicit Relativizer(const PathContext& context) : context_(context) {
        root_lexical_ = normalise(context.root);
        if (root_lexical_.starts_with('/')) root_texts_.push_back(root_lexical_);
        if (auto canonical = system_canonical(context.root)) {
            root_canonical_ = normalise(*canonical);
            if (root_canonical_->starts_with('/')) root_texts_.push_back(*root_canonical_);
        }
    }

    // Every project-relative form `path` is judged under: its written form,
    // normalised, when it lies inside the project; then where it leads on
    // disk, when that lies inside too and differs: as its normal form leads
    // (a tool may tidy a path before opening it) and, for a path with a
    // "..", as the system leads it, following a link before the ".." after
    // it. A path whose text is too long for the system to open has no such
    // second form.
    std::vector<std::string> forms(std::string_view path) {
        std::vector<std::string> out;
        auto add = [&](std::optional<std::string> rest) {
            if (!rest || rest->empty()) return;
            if (std::ranges::find(out, *rest) == out.end()) out.push_back(std::move(*rest));
        };
        if (path.size() >= 7 && path.starts_with("file://")) path.remove_prefix(7);
        const bool relative = !path.starts_with('/');
        // An absolute path is read where it lies, not copied.
        std::string relative_joined;
        std::string_view joined = path;
        if (relative) {
            relative_joined = context_.cwd;
            relative_joined += '/';
            relative_joined.append(path);
            joined = relative_joined;
        }
        // A path written in normal form (the usual case) is compared as text,
        // without taking it apart into names.
        const bool normal = is_normal_absolute(joined);
        std::string lexical_text;
        if (normal) {
            for (const std::string& root : root_texts_) {
                if (auto rest = below_text(joined, root)) {
                    add(std::move(rest));
                    break;
                }
            }
        } else {
            lexical_text = normalise(joined);
            add(against_roots(lexical_text));
        }

        // The system opens no path whose text is that long, written or
        // tidied, so where it would lead is no form of it.
        const std::size_t tidied = (normal ? joined : std::string_view(lexical_text)).size();
        if (path.size() >= PATH_MAX && tidied >= PATH_MAX + (relative ? relative_joined.size() - path.size() : 0)) {
            return out;
        }
        const bool parent_names = has_parent_name(path);
        std::optional<LinkWalker::Place> place;
        if (relative && !parent_names) {
            // Its normal form is the working folder's with these names below.
            if (const auto* cwd = cwd_place()) place = walker_.walk(*cwd, path);
        } else {
            place = walker_.walk({}, normal ? joined : std::string_view(lexical_text));
        }
        if (place) add(inside(*place));
        if (parent_names) {
            const LinkWalker::Place root_place;
            const LinkWalker::Place* from = relative ? cwd_place() : &root_place;
            if (from != nullptr) {
                if (auto raw = walker_.walk(*from, path)) add(inside(*raw));
            }
        }
        return out;
    }

    // The place of `path` in the project: its written form when that lies
    // inside, else where it leads when that does; none when neither does.
    std::optional<std::string> relative(std::string_view path) {
        std::vector<std::string> all = forms(path);
        if (all.empty()) return std::nullopt;
        return std::move(all.front());
    }

private:
    static std::optional<std::string> finish(std::string rest) {
        if (rest.empty()) return std::nullopt;
        return rest;
    }

    std::optional<std::string> against_roots(std::string_view path) const {
        if (auto rest = below_normal(path, root_lexical_)) return rest;
        if (root_canonical_) return below_normal(path, *root_canonical_);
        return std::nullopt;
    }

    // A canonical place below a root, as a project-relative path; its text
    // is in normal form already.
    std::optional<std::string> inside(const LinkWalker::Place& place) const {
        const std::string text = walker_.text(place);
        for (const std::string& root : root_texts_) {
            if (auto rest = below_text(text, root)) return rest;
        }
        return std::nullopt;
    }

    // Where the working folder leads, worked out on first use; null when
    // the system could not follow it.
    const LinkWalker::Place* cwd_place() {
        if (!cwd_place_) cwd_place_ = walker_.walk({}, lexical_normalize(context_.cwd));
        return *cwd_place_ ? &**cwd_place_ : nullptr;
    }

    const PathContext& context_;
    LinkWalker walker_;
    std::optional<std::optional<LinkWalker::Place>> cwd_place_;
    std::string root_lexical_;
    std::optional<std::string> root_canonical_;
    std::vector<std::string> root_texts_;  // the absolute ones of both
};

// One segment of a path pattern: "**" (any number of whole segments), a
// plain name compared as it is, "*" and a plain ending, or a name with
// other wildcards.
class PatternSegment {
public:
    explicit PatternSegment(std::string_view text) : text_(text) {
        if (text == "**") {
            kind_ = Kind::any_segments;
        } else if (text.find_first_of("*?") == std::string_view::npos) {
            kind_ = Kind::plain;
        } else if (text.size() > 1 && text[0] == '*' && text.find_first_of("*?", 1) == std::string_view::npos &&
                   (static_cast<unsigned char>(text[1]) & 0xC0) != 0x80) {
            // The ending starts a character, so wherever its bytes end a
            // name they start one of its characters: the one place "*" can
            // stop.
            kind_ = Kind::ending;
            text_.remove_prefix(1);
        } else {
            kind_ = Kind::wildcards;
        }
    }

    bool any_segments() const { return kind_ == Kind::any_segments; }

    bool matches(std::string_view segment) const {
        switch (kind_) {
            case Kind::plain:
                // Without '*' or '?' a name matches exactly its own bytes.
                return segment == text_;
            case Kind::ending:
                return segment.ends_with(text_);
            case Kind::wildcards:
                return wildcard_matches(text_, segment);
            case Kind::any_segments:
                break;
        }
        return false;
    }

    // Whether `find_in` can say where the next matching name lies.
    bool searchable() const { return (kind_ == Kind::plain || kind_ == Kind::ending) && !text_.empty(); }

    // For a searchable segment: where in `names` (names joined by "/",
    // starting at the start of one) the first name it matches ends, or
    // npos. A matching name holds the segment's text right before its end,
    // and for a plain segment right after its start as well.
    std::size_t find_in(std::string_view names) const {
        for (std::size_t from = 0;;) {
            const std::size_t at = names.find(text_, from);
            if (at == std::string_view::npos) return at;
            const std::size_t end = at + text_.size();
            const bool ends_name = end == names.size() || names[end] == '/';
            const bool starts_name = at == 0 || names[at - 1] == '/';
            if (ends_name && (starts_name || kind_ == Kind::ending)) return end;
            from = at + 1;
        }
    }

private:
    enum class Kind { any_segments, plain, ending, wildcards };
    std::string_view text_;
    Kind kind_ = Kind::plain;
};

// The segments of a path text, one at a time.
class PathSegments {
public:
    explicit PathSegments(std::string_view path) : next_(path.data()), end_(path.data() + path.size()) {}

    static constexpr bool can_skip = true;

    // The segments not taken yet, joined by "/".
    std::string_view rest() const { return {next_, static_cast<std::size_t>(end_ - next_)}; }

    // Passes over the segments before the one that holds offset `at` of
    // `rest()`.
    void skip_before(std::size_t at) {
        const std::size_t slash = rest().rfind('/', at == 0 ? 0 : at - 1);
        if (slash != std::string_view::npos && slash < at) next_ += slash + 1;
    }

    // The next segment, and whether it is the last one.
    std::string_view take(bool& last) {
        const char* slash = next_;
        while (slash != end_ && *slash != '/') ++slash;
        const std::string_view segment(next_, static_cast<std::size_t>(slash - next_));
        last = slash == end_;
        next_ = last ? end_ : slash + 1;
        return segment;
    }

private:
    const char* next_;
    const char* end_;
};

// The segments of a list, one at a time.
class ListedSegments {
public:
    explicit ListedSegments(std::span<const std::string_view> path) : path_(path) {}

    static constexpr bool can_skip = false;

    std::string_view take(bool& last) {
        last = next_ + 1 >= path_.size();
        return path_[next_++];
    }

private:
    std::span<const std::string_view> path_;
    std::size_t next_ = 0;
};

// Matches pattern segments against path segments in one pass over the
// path, keeping the set of pattern positions reached so far (position i:
// the first i pattern segments are used up) as bits, 64 to a word. Each
// path segment costs one test per reached position that is not "**",
// whatever the path's length.
class SegmentMatcher {
public:
    template <typename Segments>
    explicit SegmentMatcher(const Segments& pattern) {
        segments_.reserve(pattern.size());
        for (std::string_view text : pattern) segments_.emplace_back(text);
        const std::size_t words = (segments_.size() + 1 + 63) / 64;
        star_.assign(words, 0);
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            if (segments_[i].any_segments()) star_[i / 64] |= bit(i);
            if (i < 63 && segments_[i].searchable()) searchable_ |= bit(i);
        }
    }

    // Takes the path's segments in order (at least one). With `any_prefix`
    // the result is whether some leading part of the path matches the whole
    // pattern, where `except_whole` leaves the full path out; otherwise
    // whether the full path does.
    template <typename Source>
    bool walk(Source segments, bool any_prefix, bool except_whole) const {
        // Patterns of fewer than 64 segments, all usual ones, keep their
        // positions in one word.
        if (star_.size() == 1) {
            std::uint64_t active = close_word(1, star_[0], 0).first;
            const std::uint64_t done = bit(segments_.size());
            while (true) {
                bool last = false;
                const std::string_view segment = segments.take(last);
                if (last && except_whole) return false;
                std::uint64_t next = active & star_[0];
                std::uint64_t plain = active & ~star_[0] & ~done;
                while (plain != 0) {
                    const auto i = static_cast<std::size_t>(std::countr_zero(plain));
                    plain &= plain - 1;
                    if (segments_[i].matches(segment)) next |= bit(i + 1);
                }
                if (next == 0) return false;
                active = close_word(next, star_[0], 0).first;
                if (any_prefix && (active & done) != 0) return true;
                if (last) return (active & done) != 0;
                if constexpr (Source::can_skip) {
                    // When a name that matches none of the reached segments
                    // leaves the positions as they are (they all follow
                    // from reached "**"), the names up to the first one some
                    // reached segment matches change nothing: found by
                    // searching the text for the segments when they are
                    // plain names or "*" and a plain ending.
                    const std::uint64_t waiting = active & ~star_[0] & ~done;
                    if (any_prefix && (waiting & ~searchable_) == 0 &&
                        close_word(active & star_[0], star_[0], 0).first == active) {
                        const std::string_view rest = segments.rest();
                        std::size_t first = std::string_view::npos;
                        for (std::uint64_t left = waiting; left != 0; left &= left - 1) {
                            const auto i = static_cast<std::size_t>(std::countr_zero(left));
                            first = std::min(first, segments_[i].find_in(rest.substr(0, first)));
                        }
                        if (first == std::string_view::npos) return false;
                        segments.skip_before(first);
                    }
                }
            }
        }
        std::vector<std::uint64_t> active(star_.size(), 0);
        std::vector<std::uint64_t> next(star_.size(), 0);
        active[0] = 1;
        close(active);
        while (true) {
            bool last = false;
            const std::string_view segment = segments.take(last);
            if (last && except_whole) return false;
            bool any = false;
            for (std::size_t w = 0; w < active.size(); ++w) next[w] = active[w] & star_[w];
            for (std::size_t w = 0; w < active.size(); ++w) {
                std::uint64_t plain = active[w] & ~star_[w];
                while (plain != 0) {
                    const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(plain));
                    plain &= plain - 1;
                    if (i < segments_.size() && segments_[i].matches(segment)) next[(i + 1) / 64] |= bit(i + 1);
                }
            }
            for (std::uint64_t word : next) any = any || word != 0;
            if (!any) return false;
            close(next);
            active.swap(next);
            const bool matched = (active[segments_.size() / 64] & bit(segments_.size())) != 0;
            if (any_prefix && matched) return true;
            if (last) return matched;
        }
    }

private:
    static std::uint64_t bit(std::size_t i) { return std::uint64_t{1} << (i % 64); }

    // A "**" may also stand for no segment at all: a reached "**" position
    // reaches the one after it, along whole runs of "**". Adding the
    // reached positions' bits to the runs of star bits carries each to the
    // end of its run. Returns the word and the carry out of it.
    static std::pair<std::uint64_t, std::uint64_t> close_word(std::uint64_t states, std::uint64_t star,
                                                              std::uint64_t carry) {
        const std::uint64_t reached = states & star;
        const std::uint64_t partial = reached + star;
        const std::uint64_t sum = partial + carry;
        return {states | (sum ^ star), (partial < reached || sum < partial) ? 1 : 0};
    }

    void close(std::vector<std::uint64_t>& states) const {
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < states.size(); ++w)
            std::tie(states[w], carry) = close_word(states[w], star_[w], carry);
    }

    std::vector<PatternSegment> segments_;
    std::vector<std::uint64_t> star_;  // bit i: pattern segment i is "**"
    std::uint64_t searchable_ = 0;     // bit i: segment i can be searched for (one-word patterns)
};

// A read or edit pattern taken apart once, to be matched against any
// number of paths.
class PathPattern {
public:
    explicit PathPattern(std::string_view pattern) {
        while (pattern.starts_with("./")) pattern.remove_prefix(2);
        folder_ = !pattern.empty() && pattern.ends_with('/');
        while (pattern.ends_with('/')) pattern.remove_suffix(1);
        std::vector<std::string_view> segments;
        if (pattern.find('/') == std::string_view::npos) segments.push_back("**");
        std::size_t i = 0;
        while (true) {
            const std::size_t slash = pattern.find('/', i);
            segments.push_back(pattern.substr(i, slash == std::string_view::npos ? slash : slash - i));
            if (slash == std::string_view::npos) break;
            i = slash + 1;
        }
        matcher_.emplace(segments);
    }

    // Whether the first k segments of `path` match, for some k: every
    // prefix is tried in one pass over the path. A folder pattern never
    // takes the last segment.
    bool matches(std::string_view path) const { return matcher_->walk(PathSegments(path), true, folder_); }

private:
    bool folder_ = false;
    std::optional<SegmentMatcher> matcher_;
};

std::string too_large_message(ReadBudget::Exceeded exceeded) {
    if (exceeded == ReadBudget::Exceeded::braces) {
        return fmt::format(
            "the shell command is too large to judge: a word's braces make more than {} words or nest more than {} "
            "levels",
            MAX_BRACE_WORDS, MAX_NESTING_DEPTH);
    }
    if (exceeded == ReadBudget::Exceeded::state) {
        return fmt::format(
            "the shell command is too large to judge: working out the folders it runs in takes more than {} steps, "
            "or matching patterns against its values more than {} steps",
            ShellState::max_folder_work, ShellState::max_match_work);
    }
    if (exceeded == ReadBudget::Exceeded::words) {
        return fmt::format("the shell command is too large to judge: unwrapping it makes more than {} words",
                           ReadBudget::max_words);
    }
    return fmt::format("the shell command is too large to judge: its nested scripts hold more than {} characters",
                       ReadBudget::max_characters);
}

// Adds the project-relative form of `path`, a path known in part: one that
// starts with an unknown piece may lie anywhere and is kept as it is; an
// absolute one counts only inside the project, and a relative one is read
// from the call's folder. Its ".." and "." are left as written: a rule
// matches them as a filling of the pieces around them would.
void add_part_path(std::vector<std::string>& out, std::string_view path, const PathContext& context) {
    if (path.size() >= 7 && path.starts_with("file://")) path.remove_prefix(7);
    std::string form;
    if (PartWord::starts_unknown(path)) {
        form = path;
    } else if (path.starts_with('/')) {
        const std::string root = context.root.ends_with('/') ? context.root : context.root + "/";
        if (!path.starts_with(root)) return;
        form = path.substr(root.size());
    } else {
        while (path.starts_with("./")) path.remove_prefix(2);
        std::string_view cwd = context.cwd;
        std::string_view root = context.root;
        while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
        if (cwd.starts_with(root) && cwd.size() > root.size() && cwd[root.size()] == '/') {
            form = std::string(cwd.substr(root.size() + 1)) + "/";
        } else if (cwd != root) {
            // A call outside the project reaches it only by an unknown piece.
            return;
        }
        form.append(path);
    }
    if (std::ranges::find(out, form) == out.end()) out.push_back(std::move(form));
}

// Adds what the file name pattern `pattern` may name, worked out on the
// pattern itself (names_part()) rather than on the files there: its
// unknown pieces are names. One written from the working folder ("~+/")
// starts there. An absolute one whose first names may be the project's
// folder's is judged by the names after them, and one that cannot reach it
// names no file of the project.
void add_pattern_part(std::vector<std::string>& out, std::string_view pattern, const GlobOptions& options,
                      const PathContext& context) {
    std::string written;
    if (pattern.starts_with("~+/")) {
        written = literal_pattern(context.cwd);
        written.append(pattern.substr(2));
        pattern = written;
    }
    const std::string part = names_part(pattern, options);
    std::string_view root = context.root;
    while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
    if (!part.starts_with('/') || part.starts_with(root)) {
        add_part_path(out, part, context);
        return;
    }
    std::string_view rest = std::string_view(part).substr(1);
    root.remove_prefix(1);
    while (!root.empty()) {
        const std::size_t cut = root.find('/');
        const std::string_view folder = root.substr(0, cut);
        root.remove_prefix(cut == std::string_view::npos ? root.size() : cut + 1);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return;
        const PartWord name(rest.substr(0, slash));
        if (name.may_be(std::string(folder) + "/x")) {
            // A piece that may cross folders may end anywhere below.
            std::string below = PartWord::unknown(false);
            below.append(rest.substr(slash));
            if (std::ranges::find(out, below) == out.end()) out.push_back(std::move(below));
            return;
        }
        if (!name.may_be(folder)) return;
        rest.remove_prefix(slash + 1);
    }
    if (!rest.empty() && std::ranges::find(out, rest) == out.end()) out.emplace_back(rest);
}

// Where a path a command names is judged from: the text to put before it
// ("" for the call's own folder) and how many of its leading characters to
// leave out.
struct Place {
    std::string folder;
    std::size_t skip = 0;
};

// Every place `path` may lie, judged from each folder `command` may run in.
// Where that folder may be one the text does not name, a relative path is
// judged from the call's folder, and one that climbs ("../") as if it
// climbed from any folder inside the project: what is left after the climb,
// from the project's root.
std::vector<Place> command_places(const ShellCommand& command, std::string_view path, const std::string& root) {
    std::vector<Place> places;
    if (path.starts_with('/') || path.starts_with("file://") || command.folders.empty()) {
        places.push_back({});
        if (path.starts_with('/') || path.starts_with("file://")) return places;
    }
    auto add = [&](Place place) {
        for (const Place& p : places) {
            if (p.folder == place.folder && p.skip == place.skip) return;
        }
        places.push_back(std::move(place));
    };
    for (const std::string& folder : command.folders) add({folder == "." ? std::string() : folder + "/", 0});
    if (!command.somewhere) return places;
    add({});
    std::size_t skip = 0;
    bool climbs = false;
    while (true) {
        const std::string_view rest = path.substr(skip);
        if (rest.starts_with("../") || rest == "..") {
            climbs = true;
            skip += std::min<std::size_t>(3, rest.size());
        } else if (rest.starts_with("./")) {
            skip += 2;
        } else {
            break;
        }
    }
    if (climbs && skip < path.size()) add({root + "/", skip});
    return places;
}

}  // namespace

std::string lexical_normalize(std::string_view path) { return normalise(path); }

std::optional<std::string> project_relative(std::string_view path, const PathContext& context) {
    Relativizer relativizer(context);
    return relativizer.relative(path);
}

bool segments_match(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
    const SegmentMatcher m(pattern);
    if (path.empty()) {
        // Only "**" segments match no segment at all.
        return std::ranges::all_of(pattern, [](std::string_view s) { return s == "**"; });
    }
    return m.walk(ListedSegments(path), false, false);
}

bool path_matches(std::string_view pattern, std::string_view path) { return PathPattern(pattern).matches(path); }

std::optional<std::string> find_policy_root(std::span<const std::string> candidates, std::string_view dir,
                                            std::string_view id) {
    const std::string relative = fmt::format("{}/policies/{}/policy.toml", dir, id);
    for (const std::string& candidate : candidates) {
        std::string_view folder = candidate;
        while (true) {
            // A longer path cannot be looked up; it counts as not holding the file.
            if (folder.size() + relative.size() + 1 < PATH_MAX) {
                std::string file(folder);
                if (!file.empty() && file.back() != '/') file += '/';
                file += relative;
                struct stat st {};
                if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::string(folder);
            }
            // The parent, as std::filesystem gives it: trailing slashes make
            // the folder its own parent once; the root and "" end the walk.
            std::string_view parent;
            if (folder.ends_with('/')) {
                parent = folder;
                while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
                if (parent == folder) break;
            } else {
                const std::size_t slash = folder.rfind('/');
                if (slash == std::string_view::npos) {
                    if (folder.empty()) break;
                    parent = {};
                } else {
                    parent = folder.substr(0, slash);
                    while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
                    if (parent.empty()) parent = folder.substr(0, 1);
                }
            }
            folder = parent;
        }
    }
    return std::nullopt;
}

Result<PolicyConfig> load_installed_policy(const std::filesystem::path& path) {
    auto text = read_regular_text_file(path, kPolicyFileLimit);
    if (!text) {
        return fail(VornError::make(ErrorKind::not_found,
                                    fmt::format("cannot read {}: {}", path.string(), io_reason(text.error()))));
    }
    auto not_a_record = [&](const VornError& e) {
        return VornError::corrupt(fmt::format("{} is not a policy record: {}", path.string(), e.message));
    };
    auto node = toml::parse(*text);
    if (!node) return fail(not_a_record(node.error()));
    PolicyConfig config;
    doc::Cursor c(*node, doc::Format::toml);
    auto read = doc::read_struct(c, "Record", {{"policy", true, [&](const doc::Cursor& v) -> Status {
                                                    config = VORN_TRY(read_policy(v));
                                                    return {};
                                                }}});
    if (!read) return fail(not_a_record(read.error()));
    VORN_TRY(validate_policy(config));
    return config;
}

Result<Facts> Facts::gather(std::span<const PolicyAction> actions, const PathContext& context) {
    Facts facts;
    ReadBudget budget;
    Relativizer relativizer(context);
    // Paths are made project-relative as they come: the order is that of
    // the actions, and a long path is never copied whole first. A path that
    // leads elsewhere in the project is judged in both places.
    auto add_path = [&](std::vector<std::string>& out, std::string_view path) {
        if (PartWord::in_part(path)) {
            add_part_path(out, path, context);
            return;
        }
        for (std::string& form : relativizer.forms(path)) out.push_back(std::move(form));
    };
    // A path written as a file name pattern is judged as written and as
    // each file it names when the command runs.
    FileGlobber globber(context.cwd);
    // A folder named to a program that is not known to read files is not a
    // read of what it holds («eslint .»).
    auto names_folder = [&](std::string_view path) {
        // The system opens no path that long, as a folder or otherwise. A
        // path known in part is no folder the disk can tell: it is judged
        // by what its unknown pieces may make (its mark would end the name
        // the system is asked about short).
        if (path.size() >= PATH_MAX || PartWord::in_part(path)) return false;
        std::error_code ec;
        const std::filesystem::path full =
            path.starts_with('/') ? std::filesystem::path(path) : std::filesystem::path(context.cwd) / path;
        return std::filesystem::is_directory(full, ec);
    };
    auto add_paths = [&](std::vector<std::string>& out, const std::vector<std::string>& paths,
                         const ShellCommand& command, bool skip_folders = false) -> Status {
        std::unordered_multimap<std::string_view, std::string_view> patterns;
        for (const auto& [text, pattern] : command.globs) patterns.emplace(text, pattern);
        for (const std::string& path : paths) {
            for (const Place& place : command_places(command, path, context.root)) {
                // Most paths are placed where they are written: not copied.
                std::string joined;
                std::string_view placed = std::string_view(path).substr(place.skip);
                if (!place.folder.empty()) {
                    joined = place.folder;
                    joined.append(placed);
                    placed = joined;
                }
                if (!skip_folders || !names_folder(placed)) add_path(out, placed);
                if (patterns.empty()) continue;
                auto [first, last] = patterns.equal_range(path);
                for (auto it = first; it != last; ++it) {
                    // The skipped climb ("../") holds no pattern character:
                    // it is as long in the pattern form as in the text.
                    const std::string pattern =
                        literal_pattern(place.folder) + std::string(it->second.substr(place.skip));
                    auto matched = globber.matches(pattern, command.glob_options);
                    if (!matched) {
                        // Too many files to read: what it may name is
                        // worked out from the pattern alone.
                        if (!globber.over_bound()) return fail(matched.error());
                        add_pattern_part(out, pattern, command.glob_options, context);
                        continue;
                    }
                    for (const std::string& match : *matched) {
                        if (!skip_folders || !names_folder(match)) add_path(out, match);
                    }
                }
            }
        }
        return {};
    };
    for (const PolicyAction& action : actions) {
        if (const auto* command = std::get_if<PolicyAction::Command>(&action.value)) {
            std::vector<ShellCommand> commands;
            // A command that names nothing (assignments alone) gives no
            // fact below: it is not kept.
            collect_commands(command->script, 0, commands, budget, WordlessCommands::drop);
            if (budget.spent()) return fail(VornError::usage(too_large_message(budget.exceeded)));
            if (budget.braces_too_deep) {
                return fail(VornError::usage(fmt::format(
                    "the shell command is too deep to judge: a word nests more than {} braces", MAX_BRACE_NESTING)));
            }
            if (budget.too_deep) {
                return fail(VornError::usage(
                    fmt::format("the shell command is too deep to judge: it nests substitutions or scripts more than "
                                "{} levels",
                                MAX_NESTING_DEPTH)));
            }
            for (ShellCommand& c : commands) {
                const std::size_t reads_before = facts.reads.size();
                const std::size_t edits_before = facts.edits.size();
                const CommandFiles files = command_files(c);
                VORN_TRY(add_paths(facts.reads, files.reads, c));
                VORN_TRY(add_paths(facts.edits, files.writes, c));
                VORN_TRY(add_paths(facts.reads, files.maybe_reads, c, true));
                // A program whose name is not worked out may be any command:
                // it may read and write any file. (A file named by a word
                // known in part is judged by what that word may be.)
                if (!c.words.empty() && PartWord::in_part(c.words.front())) {
                    const std::string_view program = c.words.front();
                    const std::size_t slash = program.rfind('/');
                    if (!PartWord(slash == std::string_view::npos ? program : program.substr(slash + 1)).known()) {
                        facts.reads.push_back(PartWord::unknown(true));
                        facts.edits.push_back(PartWord::unknown(true));
                    }
                }
                // The paths it names are told apart from other commands'
                // by what this one left unworked out.
                if (facts.reads.size() != reads_before || facts.edits.size() != edits_before) {
                    facts.unknown_parts.push_back(c.unknown_parts);
                    facts.read_parts.resize(facts.reads.size(), facts.unknown_parts.size() - 1);
                    facts.edit_parts.resize(facts.edits.size(), facts.unknown_parts.size() - 1);
                }
                if (c.words.empty()) continue;
                // A word that names files by a pattern is judged as every
                // name it may match (the rules ask which), the program too.
                JudgedWords judged{std::move(c.words), c.unknown_parts, {}, c.glob_options};
                if (!c.globs.empty()) {
                    judged.patterns.resize(judged.words.size());
                    for (std::size_t k = 0; k < judged.words.size(); ++k) {
                        for (const auto& [text, pattern] : c.globs) {
                            if (text == judged.words[k]) judged.patterns[k] = pattern;
                        }
                    }
                }
                facts.commands.push_back(std::move(judged));
            }
        } else if (const auto* read = std::get_if<PolicyAction::Read>(&action.value)) {
            add_path(facts.reads, read->path);
            facts.read_parts.resize(facts.reads.size(), no_parts);
        } else if (const auto* edit = std::get_if<PolicyAction::Edit>(&action.value)) {
            add_path(facts.edits, edit->path);
            facts.edit_parts.resize(facts.edits.size(), no_parts);
        } else if (const auto* mcp = std::get_if<PolicyAction::Mcp>(&action.value)) {
            facts.mcp_calls.emplace_back(mcp->server, mcp->tool);
        }
    }
    return facts;
}

Result<std::optional<PolicyDecision>> evaluate(std::string_view policy_id, const PolicyConfig& config,
                                               std::span<const PolicyAction> actions, const PathContext& context) {
    const Facts facts = VORN_TRY(Facts::gather(actions, context));
    std::optional<PolicyDecision> decision;
    for (std::size_t i = 0; i < config.rules.size(); ++i) {
        const PolicyRule& rule = config.rules[i];
        const PolicyEffect effect = VORN_TRY(rule.parse_effect());
        if (decision && (decision->effect == PolicyEffect::deny || effect == PolicyEffect::ask)) continue;
        const PolicySubject subject = VORN_TRY(rule.subject());
        bool matches = false;
        // Whether the rule matches only through a piece the reader did not
        // work out: the deny then names it.
        bool on_unknown = true;
        static const std::vector<std::string> none;
        const std::vector<std::string>* parts = &none;
        // A path known in part that the rule may match names what the
        // command it came from left unworked out: the first such path's.
        auto any_path = [&](const std::vector<std::string>& paths, const std::vector<std::size_t>& from) {
            if (paths.empty()) return false;
            std::vector<PathPattern> patterns;
            patterns.reserve(subject.items.size());
            for (const std::string& pattern : subject.items) patterns.emplace_back(pattern);
            bool found = false;
            for (std::size_t k = 0; k < paths.size(); ++k) {
                const std::string& path = paths[k];
                if (!PartWord::in_part(path)) {
                    if (std::ranges::any_of(patterns, [&](const PathPattern& p) { return p.matches(path); })) {
                        on_unknown = false;
                        return true;
                    }
                    continue;
                }
                if (found) continue;
                const PartWord word(path);
                found = std::ranges::any_of(subject.items,
                                            [&](const std::string& pattern) { return word.may_match_path(pattern); });
                if (found && from[k] != Facts::no_parts) parts = &facts.unknown_parts[from[k]];
            }
            return found;
        };
        switch (subject.kind) {
            case PolicySubjectKind::command:
                for (const JudgedWords& words : facts.commands) {
                    if (!command_matches(subject.items, words)) continue;
                    matches = true;
                    parts = &words.unknown_parts;
                    if (std::ranges::none_of(words.words, [](const std::string& w) { return PartWord::in_part(w); })) {
                        on_unknown = false;
                        break;
                    }
                }
                break;
            case PolicySubjectKind::read:
                matches = any_path(facts.reads, facts.read_parts);
                break;
            case PolicySubjectKind::edit:
                matches = any_path(facts.edits, facts.edit_parts);
                break;
            case PolicySubjectKind::mcp:
                matches = std::ranges::any_of(facts.mcp_calls, [&](const auto& call) {
                    return wildcard_matches(subject.server, call.first) && wildcard_matches(subject.tool, call.second);
                });
                break;
        }
        if (matches) {
            decision = PolicyDecision{std::string(policy_id), i + 1, effect, rule.describe(), rule.reason};
            // What was not worked out, as the text wrote it; a word the
            // text made elsewhere (a substitution's output) is named so.
            if (on_unknown && subject.kind != PolicySubjectKind::mcp) {
                decision->unknown = parts->empty() ? std::string("a word the command makes") : parts->front();
            }
        }
    }
    return decision;
}

}  // namespace vorn
