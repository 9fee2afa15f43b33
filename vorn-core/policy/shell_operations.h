// The one table of what the command reader applies as the shell does:
// every builtin whose effect it follows, the builtins' options, the
// parameter operators, the "@" transforms, printf's conversions, the
// attributes `declare` gives and the shell options `shopt` and `set` turn
// on. Each row is exact (worked out as bash 5.2 works it out) or unknown
// (what it sets or prints may be any word). What is not in the table is
// unknown: the code that applies an operation asks the table first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorn {

enum class OperationKind : std::uint8_t {
    builtin,             // what a builtin sets or prints: "echo", "compgen"
    builtin_option,      // one option of a builtin: "read -d", "mapfile -C"
    parameter_operator,  // "${x#p}": "#", "##", "%", "%%", "/", "//", "/#", "/%", "^", ",", "~", ":", ...
    transform,           // "${x@Q}": "@Q", "@E", ...
    printf_conversion,   // "%q", "%b", ...
    declare_attribute,   // "declare -c": "c"
    shell_option,        // "shopt -s extglob", "set -o noglob": "extglob"
};

// Short names of the kinds, for tables of rows.
namespace operation_kinds {
inline constexpr OperationKind builtin = OperationKind::builtin;
inline constexpr OperationKind option = OperationKind::builtin_option;
inline constexpr OperationKind op = OperationKind::parameter_operator;
inline constexpr OperationKind transform = OperationKind::transform;
inline constexpr OperationKind conversion = OperationKind::printf_conversion;
inline constexpr OperationKind attribute = OperationKind::declare_attribute;
inline constexpr OperationKind shell_option = OperationKind::shell_option;
}  // namespace operation_kinds

struct ShellOperation {
    OperationKind kind;
    std::string_view name;
    bool exact;
};

// Every row of the table.
std::span<const ShellOperation> shell_operations();

// Whether the table holds a row for `name` of `kind`.
bool has_row(OperationKind kind, std::string_view name);

// Whether the reader works `name` of `kind` out exactly: false for a row
// marked unknown and for anything the table does not hold.
bool applies_exactly(OperationKind kind, std::string_view name);

// Whether the reader works out what the command `words` (its program
// first) prints, as far as the table says: true for a program that is no
// builtin (its output is that program's own), false for a builtin or an
// option of one that the table marks unknown or does not hold, and for a
// builtin's listing ("alias", "hash", "declare -p", "set" without words).
bool prints_exactly(std::span<const std::string> words);

}  // namespace vorn
