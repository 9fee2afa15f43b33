// How the builtins that read their input into variables (`read`,
// `mapfile` and `readarray`) cut it: the options they take, the records
// they read from a place in the input, and the fields a record splits into
// at IFS. The state (shell_state.h) assigns what these give.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Where the next reader of an input starts: at the character `offset`, or,
// once a loop may have read from it again and again (`onward`), at any
// record from there on.
struct InputPlace {
    std::size_t offset = 0;
    bool onward = false;
    bool operator==(const InputPlace&) const = default;
};

// The options of `read` (its words after the name).
struct ReadOptions {
    std::vector<std::string> names;         // the variables it sets, REPLY when none is named
    std::string array;                      // "-a NAME": the fields go to the array's elements
    char delimiter = '\n';                  // "-d D": the first character of D, NUL for an empty D
    std::optional<std::size_t> count;       // "-n N", "-N N": at most (exactly) N characters
    bool exact_count = false;               // "-N": a delimiter ends nothing and the text is not split
    bool raw = false;                       // "-r": a backslash is a character like another
    std::optional<std::string> descriptor;  // "-u FD"
    bool unknown = false;                   // an option or option value bash refuses
    bool unread = false;                    // an option value is a parameter still as written
};
ReadOptions read_options(std::span<const std::string> args);

// The options of `mapfile` and `readarray` (its words after the name).
struct MapfileOptions {
    std::string name = "MAPFILE";
    char delimiter = '\n';                  // "-d D"
    bool strip = false;                     // "-t": the delimiter is taken off each element
    std::size_t skip = 0;                   // "-s N": the first N records are dropped
    std::size_t most = 0;                   // "-n N": at most N records, all for 0
    std::optional<std::size_t> origin;      // "-O N": the first element's index; the array is not emptied
    std::optional<std::string> descriptor;  // "-u FD"
    std::optional<std::string> callback;    // "-C TEXT": run as "TEXT INDEX RECORD"
    std::size_t quantum = 5000;             // "-c N": the callback runs at every Nth record
    bool unknown = false;                   // an option or option value bash refuses
    bool unread = false;                    // an option value is a parameter still as written
};
MapfileOptions mapfile_options(std::span<const std::string> args);

// One record `read` takes from `input` at `offset` as `options` say, with
// its backslashes taken out (but "-r"), and where the next one starts.
struct ReadRecord {
    std::string text;
    std::size_t next = 0;
};
ReadRecord read_record(std::string_view input, std::size_t offset, const ReadOptions& options);

// The places from `place` on where a record may start: its offset, and,
// onward, every place after a `delimiter` or (reading `count` characters
// at a time) every place; none past the end of `input`. Past `most` places
// the list stops there and `over` is set.
std::vector<std::size_t> record_starts(std::string_view input, InputPlace place, char delimiter, bool counted,
                                       std::size_t most, bool& over);

// The values `names` variables take from `record` split at the characters
// of `ifs` as `read` splits it: each but the last one field, the last what
// is left. With `names` 0, every field (as "-a" gives them). A last value
// that ends in one separator that is no blank is also given without it, as
// bash takes that off a value that is one field. A character `kept` marks
// is no separator.
std::vector<std::vector<std::string>> split_record(std::string_view record, std::string_view ifs, std::size_t names,
                                                   const std::vector<bool>& kept = {});

// The records `mapfile` takes from `input` at `offset` as `options` say,
// each with its delimiter unless "-t". A delimiter `kept_delimiters`
// marks ends none.
std::vector<std::string> mapfile_records(std::string_view input, std::size_t offset, const MapfileOptions& options,
                                         const std::vector<bool>& kept_delimiters = {});

}  // namespace vorn
