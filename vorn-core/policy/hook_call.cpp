#include "vorn-core/policy/hook_call.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "vorn-core/policy/policy_eval.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

std::string refusal_text(const VornError& error) {
    std::string text = fmt::format("vorn policy evaluate refused the call: {}", error.message);
    if (error.hint) text += fmt::format(" ({})", *error.hint);
    return text;
}

// `folder` as an absolute path: as it is when absolute, else joined to the
// process's working folder (an empty folder is the working folder itself)
// and normalised; still relative when the working folder is unknown.
std::string against_working_dir(const std::string& folder, const std::optional<std::string>& working_dir) {
    if (folder.starts_with('/') || !working_dir) return folder;
    return lexical_normalize(*working_dir + "/" + folder);
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Whether a command, a path, the folder or a workspace root of `request`
// holds a NUL: the shell drops it from a script and the system ends a path
// at it, so what runs is not what would be judged.
bool holds_nul(const PolicyHookRequest& request) {
    if (request.cwd && has_nul(*request.cwd)) return true;
    if (std::ranges::any_of(request.workspace_roots, has_nul)) return true;
    return std::ranges::any_of(request.actions, [](const PolicyAction& action) {
        if (const auto* command = std::get_if<PolicyAction::Command>(&action.value)) return has_nul(command->script);
        if (const auto* read = std::get_if<PolicyAction::Read>(&action.value)) return has_nul(read->path);
        if (const auto* edit = std::get_if<PolicyAction::Edit>(&action.value)) return has_nul(edit->path);
        return false;
    });
}

}  // namespace

bool is_policy_id(std::string_view id) {
    if (id.empty() || id.front() == '.') return false;
    for (char c : id) {
        const bool ok = ascii::is_alnum(c) || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<PolicyHookOutcome> judge_hook_call(const HookProtocol& harness, std::string_view policy_id,
                                          const HookInputReader& read_input, const HookSurroundings& surroundings,
                                          std::string& event) {
    if (!is_policy_id(policy_id)) {
        return fail(VornError::usage(fmt::format("'{}' is not a policy id", escaped_value(policy_id))));
    }
    // The call's text, its document and its JSON are let go once the
    // request is taken from them: the reader then makes what it makes of a
    // large command in the memory they held, not in memory new to the
    // process, which costs a page fault for each page first written.
    PolicyHookRequest request;
    {
        auto input = read_input();
        if (!input) {
            return fail(VornError::usage(fmt::format("cannot read the hook input: {}", input.error().message)));
        }
        if (!utf8::is_valid(*input)) {
            return fail(VornError::usage("cannot read the hook input: stream did not contain valid UTF-8"));
        }
        auto node = json::parse(*input, json::ReadLimits{STDIN_LIMIT + 1, 128});
        if (!node) return fail(VornError::usage(fmt::format("the hook input is not JSON: {}", node.error().message)));
        const nlohmann::json call = doc::to_json(std::move(*node));
        request = VORN_TRY(harness.request(call));
    }
    event = request.event;
    if (holds_nul(request)) return fail(VornError::usage("the call contains a NUL character, so it cannot be judged"));

    // A folder given empty or relative stands for one below the working
    // folder, never for no folder at all.
    const std::optional<std::string>& working_dir = surroundings.working_dir;
    std::vector<std::string> candidates;
    if (harness.id == "claude" && surroundings.claude_project_dir) {
        candidates.push_back(against_working_dir(*surroundings.claude_project_dir, working_dir));
    }
    for (const std::string& root : request.workspace_roots)
        candidates.push_back(against_working_dir(root, working_dir));
    std::optional<std::string> cwd;
    if (request.cwd) cwd = against_working_dir(*request.cwd, working_dir);
    if (cwd) candidates.push_back(*cwd);
    if (working_dir) candidates.push_back(*working_dir);

    const std::optional<std::string> root = find_policy_root(candidates, harness.dir_prefix, policy_id);
    if (!root) {
        const std::string above = candidates.empty() ? "the working directory" : candidates.front();
        return fail(VornError::make(ErrorKind::not_found, fmt::format("policy '{}' is not installed for {} above {}",
                                                                      policy_id, harness.display_name, above))
                        .with_hint(fmt::format("run 'vorn check' in the project; 'vorn delete {}' removes this hook",
                                               policy_id)));
    }
    // Paths are judged below the root and against the call's folder: both
    // must be absolute, or no path would ever be found inside the project.
    const std::pair<std::string_view, const std::string*> folders[] = {{"project folder", &*root},
                                                                       {"call's folder", cwd ? &*cwd : nullptr}};
    for (const auto& [name, folder] : folders) {
        if (folder == nullptr || folder->starts_with('/')) continue;
        return fail(
            VornError::usage(fmt::format("the {} '{}' is not an absolute path and the working directory is "
                                         "unknown, so paths cannot be judged against it",
                                         name, escaped_value(*folder))));
    }
    const std::filesystem::path file =
        std::filesystem::path(*root) / harness.dir_prefix / "policies" / policy_id / "policy.toml";
    const PolicyConfig config = VORN_TRY(load_installed_policy(file));

    const PathContext context{*root, cwd ? *cwd : working_dir.value_or(*root)};
    std::optional<PolicyDecision> decision = VORN_TRY(evaluate(policy_id, config, request.actions, context));
    if (decision) return PolicyHookOutcome{std::move(*decision)};
    return PolicyHookOutcome{PolicyHookOutcome::Allow{}};
}

HookCallReply answer_hook_call(const HookProtocol& harness, std::string_view policy_id,
                               const HookInputReader& read_input, const HookSurroundings& surroundings) noexcept {
    HookCallReply reply;
    try {
        std::string event = harness.id == "claude" || harness.id == "codex" ? "PreToolUse" : "";
        PolicyHookOutcome outcome;
        try {
            auto judged = judge_hook_call(harness, policy_id, read_input, surroundings, event);
            if (judged) {
                outcome = std::move(*judged);
            } else {
                reply.err = refusal_text(judged.error());
            }
        } catch (const std::exception& e) {
            reply.err = refusal_text(VornError::make(ErrorKind::internal, fmt::format("internal error: {}", e.what())));
        } catch (...) {
            reply.err = refusal_text(VornError::make(ErrorKind::internal, "internal error"));
        }
        if (!reply.err.empty()) outcome = PolicyHookOutcome{PolicyHookOutcome::Failure{reply.err}};
        HookAnswer answer = harness.answer(event, outcome);
        reply.out = std::move(answer.text);
        reply.status = answer.status;
        if (!reply.err.empty()) reply.err += '\n';
    } catch (...) {
        // Nothing could be answered in the harness's format: the plain
        // refusal and status 2 block the call in every harness.
        reply.out.clear();
        reply.err = "vorn policy evaluate refused the call: internal error\n";
        reply.status = 2;
    }
    return reply;
}

}  // namespace vorn
