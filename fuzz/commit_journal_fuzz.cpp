// Properties, for any text found where a commit keeps its journal:
// - reading it gives a journal or nothing, never a crash;
// - a journal it gives names only paths below the scope's root (relative,
//   no empty, "." or ".." step) and second names of vorn's scheme beside
//   their targets;
// - the journal written out again reads back to the very same journal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn-core/util/commit_journal.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- text ---\n%.*s\n------------\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

std::string_view file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto journal = vorn::parse_journal(text);
    if (!journal) return 0;
    for (const std::string& folder : journal->created)
        if (!vorn::is_journal_path(folder)) fault("a created folder outside the root was read", text);
    for (const auto& target : journal->targets) {
        if (!vorn::is_journal_path(target.path)) fault("a target outside the root was read", text);
        if (target.kept && !target.kept_identity) fault("a second name without its identity was read", text);
        if (target.kept && target.held) fault("a file both held and kept beside its target was read", text);
        if (target.kept && !vorn::is_name_beside(*target.kept, file_name(target.path)))
            fault("a second name of another scheme was read", text);
    }
    for (const auto& removal : journal->removals)
        if (!vorn::is_journal_path(removal.path)) fault("a removal outside the root was read", text);
    for (const auto& aside : journal->asides)
        if (!vorn::is_journal_path(aside.path)) fault("a folder aside outside the root was read", text);
    for (const auto& move : journal->moves)
        if (!vorn::is_journal_path(move.path) || (move.aside && !vorn::is_journal_path(*move.aside)))
            fault("a move outside the root was read", text);
    for (const auto& gone : journal->gones)
        if (!vorn::is_journal_path(gone.path) || !vorn::is_journal_path(gone.aside))
            fault("a removal aside outside the root was read", text);
    const std::string again = vorn::journal_text(*journal);
    const auto reread = vorn::parse_journal(again);
    if (!reread || *reread != *journal) fault("a journal written out again reads differently", again);
    return 0;
}
