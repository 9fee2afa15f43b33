// A parsed JSON or TOML document as one tree, the input of every record
// reader. Object members keep their document order and their duplicates;
// every node knows where it starts and ends in the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::doc {

enum class Format : std::uint8_t { json, toml };

// A position in the text: 1-based line, column counted in bytes.
struct Pos {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

enum class Kind : std::uint8_t {
    null,
    boolean,
    integer,           // a signed 64-bit integer (negative JSON integers, all TOML integers)
    unsigned_integer,  // a non-negative JSON integer
    floating,
    string,
    array,
    table,     // JSON object or TOML table
    datetime,  // TOML date, time or date-time; `text` holds its TOML form
};

struct Member;

struct Node {
    Kind kind = Kind::null;
    Pos begin;  // the first character of the value
    Pos end;    // the last character of the value
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string text;             // string value, or a datetime's text
    std::vector<Node> items;      // array elements
    std::vector<Member> members;  // table members in document order, duplicates kept
};

struct Member {
    std::string key;
    Pos key_end;  // the last character of the key
    Node value;
};

}  // namespace vorn::doc
