// The shell command reader on any bytes: it never fails, never puts out a
// command past its bounds, and reads the same text the same way twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/policy/command_rules.h"
#include "vorn-core/policy/shell_parse.h"
#include "vorn-core/policy/shell_reader.h"
#include "vorn-core/util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    std::vector<vorn::ShellCommand> out;
    vorn::ReadBudget budget;
    vorn::collect_commands(script, 0, out, budget);
    if (budget.words > vorn::ReadBudget::max_words) std::abort();
    for (const vorn::ShellCommand& command : out) {
        // Words come back as valid UTF-8, whatever the input.
        for (const auto& w : command.words) {
            if (!vorn::utf8::is_valid(w)) std::abort();
        }
        (void)vorn::command_files(command);
        (void)vorn::command_matches(command.words, command.words);
    }
    // The parser puts out no empty command: one without words is kept only
    // for what it redirects or, at the end of a subshell, the input it gives.
    const std::string text = vorn::utf8::lossy(script);
    vorn::ReadBudget parsing;
    for (const vorn::ShellCommand& command :
         vorn::parse_script(text, vorn::ReadBudget::max_words, vorn::MAX_NESTING_DEPTH, parsing).commands) {
        if (command.words.empty() && command.inputs.empty() && command.outputs.empty() && command.input_texts.empty() &&
            !command.input_copy) {
            std::abort();
        }
    }
    std::vector<vorn::ShellCommand> again;
    vorn::ReadBudget second;
    vorn::collect_commands(script, 0, again, second);
    if (again != out) std::abort();
    return 0;
}
