#include "vorn-core/policy/shell_input.h"

#include <algorithm>

#include "vorn-core/policy/part_word.h"

namespace vorn {

namespace {

// A count as bash takes it: decimal digits only.
std::optional<std::size_t> count_of(std::string_view text) {
    if (text.empty() || text.size() > 9 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::size_t n = 0;
    for (char c : text) n = n * 10 + static_cast<std::size_t>(c - '0');
    return n;
}

// Reads `args` as the builtin's option parser does: `with_value` lists the
// letters that take a value (attached or the next word), `plain` those
// that take none. Each option goes to `take(letter, value)`, which says
// whether it can use it; the words after the options are given back.
// None when an option is one the builtin refuses or `take` cannot use.
template <typename Take>
std::optional<std::span<const std::string>> each_option(std::span<const std::string> args, std::string_view with_value,
                                                        std::string_view plain, Take take) {
    std::size_t k = 0;
    for (; k < args.size(); ++k) {
        const std::string& w = args[k];
        if (w == "--") return args.subspan(k + 1);
        if (w.size() < 2 || w[0] != '-') break;
        for (std::size_t at = 1; at < w.size(); ++at) {
            const char letter = w[at];
            if (plain.find(letter) != std::string_view::npos) {
                if (!take(letter, std::string_view())) return std::nullopt;
                continue;
            }
            if (with_value.find(letter) == std::string_view::npos) return std::nullopt;
            std::string_view value;
            if (at + 1 < w.size()) {
                value = std::string_view(w).substr(at + 1);
            } else if (k + 1 < args.size()) {
                value = args[++k];
            } else {
                return std::nullopt;
            }
            if (!take(letter, value)) return std::nullopt;
            break;
        }
    }
    return args.subspan(k);
}

// Whether `c` is a blank that IFS `ifs` holds: those gather and are taken
// off the ends of a field.
bool ifs_blank(char c, std::string_view ifs) {
    return (c == ' ' || c == '\t' || c == '\n') && ifs.find(c) != std::string_view::npos;
}

}  // namespace

ReadOptions read_options(std::span<const std::string> args) {
    ReadOptions o;
    const auto rest = each_option(args, "adinptuN", "ers", [&](char letter, std::string_view value) {
        // "-u $fd": a descriptor the text opened, which it reads from.
        if (value.starts_with('$') && letter == 'u') {
            o.descriptor = std::string(value);
            return true;
        }
        if (value.starts_with('$') && std::string_view("dnN").find(letter) != std::string_view::npos) {
            o.unread = true;
            return true;
        }
        switch (letter) {
            case 'r':
                o.raw = true;
                return true;
            case 'a':
                o.array = value;
                return true;
            case 'd':
                o.delimiter = value.empty() ? '\0' : value.front();
                return true;
            case 'n':
            case 'N':
                o.count = count_of(value);
                o.exact_count = letter == 'N';
                return o.count.has_value();
            case 'u':
                o.descriptor = std::string(value);
                return count_of(value).has_value();
            default:
                return true;
        }
    });
    if (!rest) {
        o.unknown = true;
        return o;
    }
    o.names.assign(rest->begin(), rest->end());
    if (o.names.empty() && o.array.empty()) o.names.emplace_back("REPLY");
    return o;
}

MapfileOptions mapfile_options(std::span<const std::string> args) {
    MapfileOptions o;
    const auto rest = each_option(args, "dunOsCc", "t", [&](char letter, std::string_view value) {
        if (value.starts_with('$') && letter != 'C') {
            o.unread = true;
            return true;
        }
        std::optional<std::size_t> n;
        switch (letter) {
            case 't':
                o.strip = true;
                return true;
            case 'd':
                o.delimiter = value.empty() ? '\0' : value.front();
                return true;
            case 'u':
                o.descriptor = std::string(value);
                return count_of(value).has_value();
            case 'n':
                n = count_of(value);
                o.most = n.value_or(0);
                return n.has_value();
            case 's':
                n = count_of(value);
                o.skip = n.value_or(0);
                return n.has_value();
            case 'O':
                o.origin = count_of(value);
                return o.origin.has_value();
            case 'C':
                o.callback = std::string(value);
                return true;
            case 'c':
                // bash takes no quantum below 1.
                n = count_of(value);
                o.quantum = n.value_or(0);
                return o.quantum > 0;
            default:
                return true;
        }
    });
    if (!rest) {
        o.unknown = true;
        return o;
    }
    if (!rest->empty()) o.name = rest->front();
    return o;
}

ReadRecord read_record(std::string_view input, std::size_t offset, const ReadOptions& options) {
    ReadRecord r;
    std::size_t p = std::min(offset, input.size());
    std::size_t characters = 0;
    const bool counted = options.count.has_value();
    // A character is counted at its first byte and read with the bytes
    // that continue it.
    auto take = [&](char c) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
        r.text += c;
    };
    auto full = [&] {
        return counted && characters >= *options.count &&
               (p >= input.size() || (static_cast<unsigned char>(input[p]) & 0xC0) != 0x80);
    };
    while (p < input.size() && !(counted && full())) {
        const char c = input[p++];
        if (!options.raw && c == '\\' && p < input.size()) {
            // A backslash quotes the next character; before a line break
            // it joins the lines.
            const char next = input[p++];
            if (next != '\n') take(next);
            continue;
        }
        if (c == PartWord::mark && PartWord::mark_at(input, p - 1) == 0) {
            // A NUL byte the text writes: it ends a record read to one, and
            // bash drops it, uncounted, anywhere else.
            ++p;
            if (!options.exact_count && options.delimiter == '\0') break;
            continue;
        }
        if (!options.exact_count && c == options.delimiter && c != PartWord::mark) break;
        take(c);
    }
    r.next = p;
    return r;
}

std::vector<std::size_t> record_starts(std::string_view input, InputPlace place, char delimiter, bool counted,
                                       std::size_t most, bool& over) {
    std::vector<std::size_t> starts{std::min(place.offset, input.size())};
    if (!place.onward) return starts;
    for (std::size_t p = place.offset; p + 1 < input.size(); ++p) {
        std::size_t after = p + 1;
        if (input[p] == PartWord::mark) {
            // A mark is no delimiter; a NUL the text writes is one for a
            // record read to a NUL.
            if (const std::size_t m = PartWord::mark_at(input, p); m > 0) {
                p += m - 1;
                if (!counted) continue;
            } else {
                after = p + PartWord::written_length('\0');
                ++p;
                if (!counted && delimiter != '\0') continue;
            }
        } else if (!counted && input[p] != delimiter && input[p] != '\n') {
            continue;
        }
        if (after >= input.size()) break;
        if (starts.size() >= most) {
            over = true;
            break;
        }
        starts.push_back(after);
    }
    return starts;
}

std::vector<std::vector<std::string>> split_record(std::string_view record, std::string_view ifs, std::size_t names,
                                                   const std::vector<bool>& kept) {
    // Whether the character at `i` is a separator (any, or a blank one).
    const auto is_ifs = [&](std::size_t i) {
        return !(i < kept.size() && kept[i]) && ifs.find(record[i]) != std::string_view::npos;
    };
    const auto is_blank = [&](std::size_t i) { return is_ifs(i) && ifs_blank(record[i], ifs); };
    std::size_t p = 0;
    const auto skip_blanks = [&] {
        while (p < record.size() && is_blank(p)) ++p;
    };
    // Takes one field from `p` and the separator after it: blanks around
    // at most one separator that is no blank.
    const auto field = [&] {
        const std::size_t start = p;
        while (p < record.size() && !is_ifs(p)) ++p;
        std::string out(record.substr(start, p - start));
        skip_blanks();
        if (p < record.size() && is_ifs(p) && !is_blank(p)) {
            ++p;
            skip_blanks();
        }
        return out;
    };
    skip_blanks();
    std::vector<std::string> values;
    if (names == 0) {
        while (p < record.size()) values.push_back(field());
        return {values};
    }
    for (std::size_t k = 0; k + 1 < names; ++k) values.push_back(p < record.size() ? field() : std::string());
    // The rest runs from `p` to `end`.
    std::size_t end = record.size();
    while (end > p && is_blank(end - 1)) --end;
    values.emplace_back(record.substr(p, end - p));
    std::vector<std::vector<std::string>> out{values};
    if (end > p && is_ifs(end - 1) && !is_blank(end - 1)) {
        --end;
        while (end > p && is_blank(end - 1)) --end;
        values.back() = std::string(record.substr(p, end - p));
        out.push_back(std::move(values));
    }
    // A piece not worked out that may split may hold separators of its
    // own: its field may end anywhere in it, and each field after it may
    // be anything.
    for (std::vector<std::string>& fields : out) {
        for (std::size_t k = 0; k + 1 < fields.size(); ++k) {
            std::size_t at = PartWord::find_mark(fields[k]);
            while (at != std::string::npos && !PartWord(std::string_view(fields[k]).substr(at)).may_split()) {
                at = PartWord::find_mark(fields[k], at + PartWord::mark_at(fields[k], at));
            }
            if (at == std::string::npos) continue;
            fields[k].resize(at);
            PartWord::add_unknown(fields[k], true);
            for (std::size_t j = k + 1; j < fields.size(); ++j) fields[j] = PartWord::unknown(true);
            break;
        }
    }
    return out;
}

std::vector<std::string> mapfile_records(std::string_view input, std::size_t offset, const MapfileOptions& options,
                                         const std::vector<bool>& kept_delimiters) {
    std::vector<std::string> out;
    std::size_t index = 0;
    for (std::size_t p = std::min(offset, input.size()); p < input.size();) {
        std::size_t end = PartWord::find_written(input, options.delimiter, p);
        while (end < kept_delimiters.size() && kept_delimiters[end]) {
            end = PartWord::find_written(input, options.delimiter, end + 1);
        }
        const bool last = end == std::string_view::npos;
        const std::size_t stop = last ? input.size() : end + PartWord::written_length(options.delimiter);
        const std::size_t kept = last || !options.strip ? stop : end;
        // A record is a variable's value: it holds no NUL.
        if (index++ >= options.skip) out.push_back(PartWord::without_nuls(input.substr(p, kept - p)));
        p = stop;
        if (options.most != 0 && out.size() >= options.most) break;
    }
    return out;
}

}  // namespace vorn
