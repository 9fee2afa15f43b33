#include "vorn-cli/commands/check_cmd.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "vorn-cli/display.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/report/check.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::cli {

namespace {

// `text` followed by spaces up to `width` characters; never cut.
std::string pad(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t n = visible_width(text);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string result_line(const CheckResult& r) {
    const bool ok = r.status == "ok";
    const std::string_view code = ok ? "32" : "31";
    std::string line = fmt::format("{} {} {} {} {}", paint(ok ? "✓" : "✗", code), pad(printable(r.id), 24),
                                   pad(type_name(r.type), 10), pad(r.target, 12), paint(r.status, code));
    if (!r.files.empty()) {
        std::string details;
        for (const auto& f : r.files) details += (details.empty() ? "" : ", ") + f;
        line += fmt::format(" ({})", details);
    }
    return line + "\n";
}

std::string gap_line(const PolicyGap& g) {
    return fmt::format("{} {} policy {} rule {} ({}) is not enforced: {}\n", paint("!", "33"), pad(printable(g.id), 24),
                       pad(g.target, 12), g.rule, g.description, g.reason);
}

}  // namespace

Status cmd_check(const std::filesystem::path& root, const cmd::Check& check) {
    const bool json = check.json;
    const bool ignore_failures = check.ignore_failures;
    const bool global = check.global;
    const bool strict = check.strict;
    auto outcome = VORN_TRY(run_checks(root, global ? CheckSelection::global_only : CheckSelection::both));
    std::string out;
    if (json) {
        json::Writer w;
        write_check_outcome(w, outcome);
        out = w.take() + "\n";
    } else {
        for (const auto& r : outcome.results) out += result_line(r);
        for (const auto& g : outcome.gaps) out += gap_line(g);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A run that found no lockfile checked nothing: said, so that a job run
    // from the wrong folder does not pass unnoticed.
    const bool nothing_checked = outcome.lockfiles_read == 0;
    if (nothing_checked) {
        const std::optional<std::filesystem::path> home = home_folder();
        const std::filesystem::path folder = global ? (home ? global_lockfile(*home).parent_path() : "$HOME") : root;
        std::fflush(stdout);
        err_line(fmt::format("note: no vorn.lock in {}; nothing was checked", utf8::lossy(folder.native())));
    }

    if (ignore_failures) return {};
    if (strict && nothing_checked) exit_failed();
    if (strict && !outcome.gaps.empty()) {
        std::fflush(stdout);
        std::string line = fmt::format(
            "error: {} policy rule(s) are recorded as not enforced, and --strict fails on them\n", outcome.gaps.size());
        std::fputs(line.c_str(), stderr);
        exit_failed();
    }
    if (!outcome.valid) exit_failed();
    return {};
}

}  // namespace vorn::cli
