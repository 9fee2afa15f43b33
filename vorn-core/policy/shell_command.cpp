#include "vorn-core/policy/shell_command.h"

#include "vorn-core/util/heap.h"

namespace vorn {

namespace {

// Past these, a reading is large enough that its memory is better taken in
// huge pages.
constexpr std::size_t kManyWords = 4096;
constexpr std::size_t kManyCharacters = std::size_t{1} << 20;

}  // namespace

bool ReadBudget::add_words(std::size_t n) {
    if (n > words_left()) {
        exceeded = Exceeded::words;
        return false;
    }
    words += n;
    if (words >= kManyWords && words - n < kManyWords) use_huge_pages_for_heap();
    return true;
}

bool ReadBudget::add_characters(std::size_t n) {
    if (n > characters_left()) {
        exceeded = Exceeded::characters;
        return false;
    }
    characters += n;
    if (characters >= kManyCharacters && characters - n < kManyCharacters) use_huge_pages_for_heap();
    return true;
}

void make_room_for_one(std::vector<ShellCommand>& commands, std::size_t most) {
    constexpr std::size_t kMany = 4096;
    if (commands.size() < commands.capacity() || commands.size() < kMany) return;
    commands.reserve(std::max(commands.size() * 2, most));
}

}  // namespace vorn
