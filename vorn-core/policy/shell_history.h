// History as the shell runs it again: `fc -s OLD=NEW` and, with history
// expansion on, events such as "!!", "!-1", "!git", "!?x?" and
// "^old^new", with their word choices and ":s/old/new/" replacements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Replaces every `from` in `text` with `to`.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// Whether `text` holds a history event.
bool has_history_event(std::string_view text);

// What the command `text` becomes when its first history event stands for
// the earlier line `line`: one text for each choice of its words.
std::vector<std::string> history_readings(const std::string& text, std::string_view line);

}  // namespace vorn
