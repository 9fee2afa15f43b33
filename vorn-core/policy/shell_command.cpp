#include "vorn-core/policy/shell_command.h"

namespace vorn {

bool ReadBudget::add_words(std::size_t n) {
    if (n > words_left()) {
        exceeded = Exceeded::words;
        return false;
    }
    words += n;
    return true;
}

bool ReadBudget::add_characters(std::size_t n) {
    if (n > characters_left()) {
        exceeded = Exceeded::characters;
        return false;
    }
    characters += n;
    return true;
}

void make_room_for_one(std::vector<ShellCommand>& commands, std::size_t most) {
    constexpr std::size_t kMany = 4096;
    if (commands.size() < commands.capacity() || commands.size() < kMany) return;
    commands.reserve(std::max(commands.size() * 2, most));
}

}  // namespace vorn
