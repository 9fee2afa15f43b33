/*
 * Works out what a command may become when its history event stands for one given earlier line.
 * The "!" form is parsed into limits on that line, a word-choice flag and a list of replacements;
 * a line that breaks a limit gives no reading, and otherwise each candidate text is put in the
 * event's place. Event numbers and word choices are not narrowed to one answer, so the result is a
 * set of possible readings. It is empty when the text has no event or the line does not fit it. No
 * state is kept between calls.
 */
#include "vorn-core/policy/shell_history.h"

#include <algorithm>
#include <span>

#include "vorn-core/policy/command_words.h"
#include "vorn-core/util/ascii.h"

namespace vorn {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    // The search resumes after the inserted text, so "a" to "aa" ends instead of matching its own
    // output; an empty `from` would match everywhere, hence the return above.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

namespace {

// One ":s/old/new/" of a history event ("g": every old, not only the first).
struct HistoryReplacement {
    std::string from;
    std::string to;
    bool every = false;
};

void replace_in(std::string& text, const HistoryReplacement& r) {
    if (r.every) {
        replace_all(text, r.from, r.to);
    } else if (const std::size_t at = text.find(r.from); !r.from.empty() && at != std::string::npos) {
        text.replace(at, r.from.size(), r.to);
    }
}

// The words of `line`, split at blanks.
std::vector<std::string> blank_words(std::string_view line) {
    std::vector<std::string> words;
    for (std::size_t p = 0; p < line.size();) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        std::size_t end = p;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > p) words.emplace_back(line.substr(p, end - p));
        p = end;
    }
    return words;
}

// Where the first history event of `text` starts ("!" not followed by a
// blank, "=", "(" or a double quote), or npos.
std::size_t history_event(std::string_view text) {
    static constexpr std::string_view kNoEvent = " \t\n=(\"";
    std::size_t p = text.find('!');
    // A "!" that ends the text is no event, so callers may read the character after the returned
    // position without a bounds check.
    while (p != std::string::npos && (p + 1 >= text.size() || kNoEvent.find(text[p + 1]) != std::string_view::npos)) {
        p = text.find('!', p + 1);
    }
    return p;
}

}  // namespace

bool has_history_event(std::string_view text) { return history_event(text) != std::string_view::npos; }

std::vector<std::string> history_readings(const std::string& text, std::string_view line) {
    std::vector<std::string> out;
    auto add = [&](std::string reading) {
        // Keeps the first of equal readings, in order: "!!:0" on the line "ls" gives the whole
        // line and its one word, but a single reading.
        if (std::ranges::find(out, reading) == out.end()) out.push_back(std::move(reading));
    };
    if (text.starts_with('^')) {
        // "^old^new^rest": the line before, old made new.
        const std::size_t second = text.find('^', 1);
        if (second == std::string::npos || second == 1) return out;
        std::size_t third = text.find('^', second + 1);
        const std::string from = text.substr(1, second - 1);
        // In "^old^new^rest" the marks are at 0, 4 and 8, so `to` is the 3 characters from 5; with
        // no third mark it runs to the end.
        const std::string to = text.substr(second + 1, third == std::string::npos ? third : third - second - 1);
        std::string reading(line);
        const std::size_t at = reading.find(from);
        if (at == std::string::npos) return out;
        reading.replace(at, from.size(), to);
        if (third != std::string::npos) reading += text.substr(third + 1);
        add(std::move(reading));
        return out;
    }
    const std::size_t p = history_event(text);
    if (p == std::string::npos) return out;
    // The event: which earlier lines it may name.
    std::size_t q = p + 1;
    std::string prefix;    // "!str": a line that starts with it
    std::string contains;  // "!?str?": a line that holds it
    if (text[q] == '!') {
        ++q;
    } else if (text[q] == '?') {
        const std::size_t close = text.find('?', q + 1);
        contains = text.substr(q + 1, close == std::string::npos ? close : close - q - 1);
        q = close == std::string::npos ? text.size() : close + 1;
    } else if (text[q] == '-' || ascii::is_digit(text[q])) {
        // The number is only stepped over: `line` is accepted whichever entry it names.
        ++q;
        while (q < text.size() && ascii::is_digit(text[q])) ++q;
    } else if (std::string_view("$^*:").find(text[q]) == std::string_view::npos) {
        while (q < text.size() && std::string_view(" \t:").find(text[q]) == std::string_view::npos) ++q;
        prefix = text.substr(p + 1, q - p - 1);
    }
    // Its word choice and replacements.
    bool choice = false;
    std::vector<HistoryReplacement> replacements;
    if (q < text.size() && std::string_view("$^*").find(text[q]) != std::string_view::npos) {
        choice = true;
        ++q;
    }
    while (q + 1 < text.size() && text[q] == ':') {
        ++q;
        const char m = text[q];
        // Which words are meant is not worked out; the flag makes every word a candidate below.
        if (ascii::is_digit(m) || std::string_view("$^*-").find(m) != std::string_view::npos) {
            choice = true;
            while (q < text.size() && std::string_view(" \t:").find(text[q]) == std::string_view::npos) ++q;
            continue;
        }
        const bool every = m == 'g' || m == 'a' || m == 'G';
        if (every) ++q;
        if (q < text.size() && text[q] == 's' && q + 1 < text.size()) {
            // Whatever follows "s" is the delimiter, so ":s,a,b," works too. A missing last
            // delimiter lets the new text run to the end of `text`, and `q` with it.
            const char d = text[q + 1];
            const std::size_t mid = text.find(d, q + 2);
            const std::size_t end = mid == std::string::npos ? std::string::npos : text.find(d, mid + 1);
            HistoryReplacement r{text.substr(q + 2, mid == std::string::npos ? mid : mid - q - 2),
                                 mid == std::string::npos
                                     ? std::string()
                                     : text.substr(mid + 1, end == std::string::npos ? end : end - mid - 1),
                                 every};
            replacements.push_back(std::move(r));
            q = end == std::string::npos ? text.size() : end + 1;
            continue;
        }
        while (q < text.size() && std::string_view(" \t:").find(text[q]) == std::string_view::npos) ++q;
    }
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    // An empty limit accepts any line, as for "!!" or "!-2".
    if (!prefix.empty() && !trimmed.starts_with(prefix)) return out;
    if (!contains.empty() && line.find(contains) == std::string_view::npos) return out;
    std::vector<std::string> chosen{std::string(line)};
    if (choice) {
        std::vector<std::string> words = blank_words(line);
        // For "git push origin" this adds "push origin"; it must come before the loop below moves
        // the words away.
        if (words.size() > 1) chosen.push_back(join(std::span<const std::string>(words).subspan(1)));
        for (std::string& w : words) chosen.push_back(std::move(w));
    }
    for (std::string& c : chosen) {
        // Replacements run in the order written, each on the result of the one before; one that
        // finds nothing leaves the candidate as it is.
        for (const HistoryReplacement& r : replacements) replace_in(c, r);
        // Only the span from `p` to `q` is replaced: "sudo !! -v" with the line "ls" gives "sudo
        // ls -v", and a later event stays as text.
        add(text.substr(0, p) + c + text.substr(q));
    }
    return out;
}

}  // namespace vorn
