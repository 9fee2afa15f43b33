// The command line of `vorn` as data: the tree of commands, arguments and
// help texts that the generic parser (util/arg_parser) matches process
// arguments against.
#pragma once

#include <string_view>

#include "vorn-core/util/arg_parser.h"

namespace vorn::cli {

using arg_parser::ArgMatch;
using arg_parser::ArgSpec;
using arg_parser::CommandSpec;
using arg_parser::Matches;
using arg_parser::parse_command_line;
using arg_parser::ParseExit;
using arg_parser::render_help;
using arg_parser::usage_error;
using arg_parser::ValueKind;
using arg_parser::ValueOrigin;

// The whole tree of `vorn`, built once per process.
const CommandSpec& command_tree();

// The default of `--registry`: the public MCP registry's base address.
inline constexpr std::string_view kDefaultRegistry = "https://registry.modelcontextprotocol.io";

}  // namespace vorn::cli
