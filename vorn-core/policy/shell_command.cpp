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

}  // namespace vorn
