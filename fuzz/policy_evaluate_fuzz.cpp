// The judge path of `vorn policy evaluate` from raw standard-input bytes:
// the first byte picks the harness, the rest is the hook call. Every call
// must end in an answer, and every refusal must deny.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "vorn-adapter-claude/claude_policy.h"
#include "vorn-adapter-codex/codex_policy.h"
#include "vorn-adapter-cursor/cursor_policy.h"
#include "vorn-core/policy/hook_call.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPolicy = R"([policy]
[[policy.rules]]
effect = "deny"
command = ["git", "push"]

[[policy.rules]]
effect = "ask"
command = ["rm", "-rf"]

[[policy.rules]]
effect = "deny"
read = [".env", "secrets/**", "**/*.pem"]

[[policy.rules]]
effect = "ask"
edit = ["src/**/gen/"]

[[policy.rules]]
effect = "deny"
mcp = "github:delete_*"
)";

// A project holding the policy for every harness folder, made once.
const std::string& project() {
    static const std::string root = [] {
        char pattern[] = "/tmp/vorn-policy-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        for (const char* dir : {".claude", ".agents", ".cursor"}) {
            const fs::path folder = fs::path(made) / dir / "policies" / "guard";
            fs::create_directories(folder);
            std::ofstream(folder / "policy.toml") << kPolicy;
        }
        fs::create_directories(fs::path(made) / "secrets");
        return std::string(made);
    }();
    return root;
}

vorn::HookProtocol protocol(std::uint8_t pick) {
    using namespace vorn::adapters;
    switch (pick % 3) {
        case 0:
            return {"claude", "Claude", ".claude", claude::pre_tool_use_request, claude::pre_tool_use_answer};
        case 1:
            return {"codex", "Codex", ".agents", codex::pre_tool_use_request, codex::pre_tool_use_answer};
        default:
            return {"cursor", "Cursor", ".cursor", cursor::hook_request, cursor::hook_answer};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const vorn::HookProtocol harness = protocol(data[0]);
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const vorn::HookSurroundings surroundings{std::nullopt, project()};
    bool read = false;
    const vorn::HookCallReply reply = vorn::answer_hook_call(
        harness, data[0] & 0x80 ? "guard" : "other",
        [&]() -> vorn::Result<std::string> {
            read = true;
            return input;
        },
        surroundings);
    if (!read || reply.status != 0) std::abort();
    if (!reply.err.empty()) {
        // A refusal is one line on standard error and a denial on standard output.
        if (!reply.err.starts_with("vorn policy evaluate refused the call: ") || reply.err.back() != '\n') std::abort();
        if (reply.out.find("\"deny\"") == std::string::npos) std::abort();
    }
    if (harness.id == "cursor" && reply.out.empty()) std::abort();
    return 0;
}
