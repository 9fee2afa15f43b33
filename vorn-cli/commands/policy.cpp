/*
 * Shows how the adapters enforce policy rules, and answers a single hook call. The matrix walks
 * the adapters and their coverage rows, either straight into a JSON array or into table rows plus
 * a list of notes. The evaluation wraps the chosen adapter in a protocol of callbacks and hands it
 * to the hook engine together with a reader for standard input and the surroundings of the
 * process. The engine's reply is then written to both standard streams, and its status becomes the
 * return value.
 */
#include "vorn-cli/commands/policy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/display.h"
#include "vorn-core/policy/hook_call.h"
#include "vorn-core/util/heap.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::cli {

namespace {

// Either half of a hook reply may be empty; its stream is then left untouched.
void print(std::FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

// Standard input up to its end, but no more than STDIN_LIMIT bytes.
Result<std::string> read_stdin_bounded() {
    std::string data;
    char buffer[1 << 16];
    while (data.size() < STDIN_LIMIT) {
        // The last request shrinks to what the limit still allows: with 10 bytes left, 10 are
        // asked for and not 65536, so `data` cannot grow past STDIN_LIMIT.
        const std::size_t want = std::min(sizeof buffer, STDIN_LIMIT - data.size());
        const ssize_t got = ::read(STDIN_FILENO, buffer, want);
        if (got < 0) {
            // A signal arrived before any byte was read, so nothing is lost by asking again.
            if (errno == EINTR) continue;
            return fail(VornError::from_io(std::error_code(errno, std::generic_category())));
        }
        if (got == 0) break;
        // Past the first piece, room for the most that is read: a long input
        // is then appended in place instead of being copied as it grows.
        if (!data.empty() && data.capacity() < STDIN_LIMIT) {
            use_huge_pages_for_heap();
            // Happens at most once, because the capacity then reaches the limit. Input that
            // arrives in a single piece never gets here: the next read returns 0 and ends the loop
            // first.
            data.reserve(STDIN_LIMIT);
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

// The hook protocol of `adapter`, through its policy hook slots.
HookProtocol hook_protocol(const AgentAdapter& adapter) {
    // Both callbacks hold a reference to `adapter`, so it must outlive the returned protocol.
    return HookProtocol{
        adapter.id(),
        adapter.display_name(),
        adapter.dir_prefix(),
        [&adapter](const nlohmann::json& call) { return adapter.policy_hook_request(call); },
        [&adapter](std::string_view event, const PolicyHookOutcome& outcome) {
            return adapter.policy_hook_answer(event, outcome);
        },
    };
}

std::optional<std::string> working_folder() {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // An unreadable working folder becomes an absent value instead of an exception, and the hook
    // call is still answered.
    if (ec) return std::nullopt;
    return cwd.string();
}

}  // namespace

Status cmd_policy_matrix(bool json) {
    if (json) {
        json::Writer w;
        w.begin_array();
        for (AdapterKind kind : all_adapter_kinds()) {
            const AgentAdapter& adapter = adapter_for(kind);
            w.begin_object();
            w.key("adapter").string(adapter.id());
            w.key("display_name").string(adapter.display_name());
            w.key("rules").begin_array();
            for (const PolicyCoverageEntry& row : adapter.policy_compatibility()) write_coverage_entry(w, row);
            w.end_array();
            w.end_object();
        }
        w.end_array();
        print(stdout, w.take() + "\n");
        return {};
    }
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> notes;
    for (AdapterKind kind : all_adapter_kinds()) {
        const AgentAdapter& adapter = adapter_for(kind);
        for (const PolicyCoverageEntry& row : adapter.policy_compatibility()) {
            // A missing mechanism becomes an empty cell, which keeps five cells in the row to
            // match the five headers.
            rows.push_back({std::string(adapter.id()), std::string(effect_name(row.effect)),
                            std::string(subject_kind_name(row.subject)), std::string(coverage_name(row.coverage)),
                            row.mechanism.value_or("")});
            if (row.caveat) {
                // The adapter id is part of the text compared. A caveat repeated on several rows
                // of one adapter is noted once, while two adapters with the same caveat get a note
                // each. The notes stay in the order they were first met.
                std::string note = fmt::format("{}: {}", adapter.id(), *row.caveat);
                if (std::ranges::find(notes, note) == notes.end()) notes.push_back(std::move(note));
            }
        }
    }
    std::string out = render_table({"ADAPTER", "EFFECT", "SUBJECT", "COVERAGE", "MECHANISM"}, rows);
    out += '\n';
    if (!notes.empty()) {
        out += "\nNotes:\n";
        for (const std::string& note : notes) out += fmt::format("- {}\n", note);
    }
    print(stdout, out);
    return {};
}

int cmd_policy_evaluate(std::string_view harness, std::string_view policy) {
    // The shift gives 50,331,648 bytes, which is 48 MiB. The call stands first, ahead of the
    // buffer that will hold the input.
    allow_huge_page_heap(std::size_t{48} << 20);
    const std::optional<AdapterKind> kind = adapter_kind_from_id(harness);
    if (!kind) {
        print(stderr, fmt::format("vorn policy evaluate: unknown harness '{}'\n", harness));
        return 2;
    }
    HookSurroundings surroundings;
    if (const char* dir = std::getenv("CLAUDE_PROJECT_DIR")) surroundings.claude_project_dir = dir;
    surroundings.working_dir = working_folder();
    // The reader is passed as a function and not called here, so a read error reaches the engine
    // as a result it can turn into a reply.
    const HookCallReply reply =
        answer_hook_call(hook_protocol(adapter_for(*kind)), policy, read_stdin_bounded, surroundings);
    print(stderr, reply.err);
    print(stdout, reply.out);
    // Pushes out what the C library still buffers, so the answer is complete before the caller
    // ends the process with the status.
    std::fflush(stdout);
    std::fflush(stderr);
    return reply.status;
}

}  // namespace vorn::cli
