#include "vorn-core/policy/command_rules.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <string_view>

namespace vorn {

namespace {

using Options = std::span<const std::string_view>;

constexpr std::array<std::string_view, 7> kGit{
    "-C", "-c", "--git-dir", "--work-tree", "--namespace", "--super-prefix", "--config-env"};
constexpr std::array<std::string_view, 2> kGh{"-R", "--repo"};
constexpr std::array<std::string_view, 9> kKubectl{"-n", "--namespace", "--context", "--cluster", "--kubeconfig",
                                                   "-s", "--server",    "--user",    "--token"};
constexpr std::array<std::string_view, 4> kHelm{"-n", "--namespace", "--kube-context", "--kubeconfig"};
constexpr std::array<std::string_view, 7> kDocker{"-H", "--host", "-c", "--context", "--config", "-l", "--log-level"};
constexpr std::array<std::string_view, 7> kNpm{"-C", "--prefix", "--dir", "--cwd", "--filter", "-w", "--workspace"};
constexpr std::array<std::string_view, 4> kCargo{"-C", "--config", "-Z", "--color"};
constexpr std::array<std::string_view, 3> kGcloud{"--project", "--account", "--configuration"};
constexpr std::array<std::string_view, 4> kAws{"--profile", "--region", "--output", "--endpoint-url"};

// The global options of `program` that take a value.
Options global_value_options(std::string_view program) {
    if (program == "git") return kGit;
    if (program == "gh") return kGh;
    if (program == "kubectl" || program == "oc") return kKubectl;
    if (program == "helm") return kHelm;
    if (program == "docker" || program == "podman") return kDocker;
    if (program == "npm" || program == "pnpm" || program == "yarn") return kNpm;
    if (program == "cargo") return kCargo;
    if (program == "gcloud") return kGcloud;
    if (program == "aws") return kAws;
    return {};
}

constexpr std::array<std::string_view, 51> kReaderPrograms{
    "cat",     "tac",     "head",   "tail",   "less", "more",   "bat",    "batcat", "nl",      "od",        "xxd",
    "hexdump", "strings", "base64", "sed",    "awk",  "gawk",   "grep",   "egrep",  "fgrep",   "rg",        "ag",
    "cut",     "sort",    "uniq",   "wc",     "diff", "cmp",    "md5sum", "md5",    "sha1sum", "sha256sum", "shasum",
    "file",    "jq",      "yq",     "source", ".",    "column", "fold",   "paste",  "iconv",   "openssl",   "gpg",
    "zcat",    "view",    "vim",    "vi",     "nano", "emacs",  "open"};

bool one_of(std::string_view name, std::span<const std::string_view> names) {
    return std::ranges::find(names, name) != names.end();
}

// The letters of every short-option cluster among `words`.
std::bitset<128> cluster_letters(std::span<const std::string> words) {
    std::bitset<128> letters;
    for (const std::string& w : words) {
        if (auto cluster = short_cluster(w)) {
            for (char c : *cluster) letters.set(static_cast<unsigned char>(c));
        }
    }
    return letters;
}

}  // namespace

bool words_follow(std::span<const std::string> rule, std::span<const std::string> command) {
    std::size_t cursor = 0;
    for (const std::string& word : rule) {
        if (auto cluster = short_cluster(word)) {
            const std::bitset<128> letters = cluster_letters(command.subspan(std::min(cursor, command.size())));
            for (char c : *cluster) {
                if (!letters.test(static_cast<unsigned char>(c))) return false;
            }
            continue;
        }
        auto rest = command.subspan(std::min(cursor, command.size()));
        auto found = std::ranges::find(rest, word);
        if (found == rest.end()) return false;
        cursor += static_cast<std::size_t>(found - rest.begin()) + 1;
    }
    return true;
}

bool command_matches(std::span<const std::string> rule, std::span<const std::string> command) {
    if (rule.empty() || command.empty()) return false;
    if (program_name(command.front()) != rule.front()) return false;
    if (rule.size() == 1) return true;
    if (rule[1].starts_with('-')) return words_follow(rule.subspan(1), command.subspan(1));

    const std::string& subcommand = rule[1];
    const Options value_options = global_value_options(rule.front());
    std::size_t i = 1;
    while (i < command.size()) {
        const std::string& w = command[i];
        if (w == subcommand) break;
        if (w.empty() || w[0] != '-') return false;
        if (w == "--") {
            ++i;
            if (i < command.size() && command[i] == subcommand) break;
            return false;
        }
        if (w.find('=') != std::string::npos) {
            ++i;
            continue;
        }
        if (one_of(w, value_options)) {
            i += 2;
            continue;
        }
        ++i;
    }
    if (i >= command.size()) return false;
    return words_follow(rule.subspan(2), command.subspan(i + 1));
}

CommandFiles command_files(const ShellCommand& command) {
    CommandFiles files;
    files.reads = command.inputs;
    for (const std::string& out : command.outputs) {
        if (!out.starts_with("/dev/")) files.writes.push_back(out);
    }
    if (command.words.empty()) return files;

    const std::string_view name = program_name(command.words.front());
    const std::span<const std::string> args = std::span<const std::string>(command.words).subspan(1);
    // The operands are only pointed at here: each is copied once, into the
    // lists it belongs to.
    std::vector<const std::string*> operands;
    for (const std::string& w : args) {
        if (w.empty() || w[0] != '-') operands.push_back(&w);
    }
    auto append = [](std::vector<std::string>& to, std::span<const std::string* const> from) {
        for (const std::string* w : from) to.push_back(*w);
    };

    if (one_of(name, kReaderPrograms)) {
        append(files.reads, operands);
        const bool in_place = std::ranges::any_of(args, [&](const std::string& w) {
            return w == "-i" || w == "--in-place" || (name == "sed" && w.starts_with("-i"));
        });
        if (in_place) append(files.writes, operands);
        return files;
    }
    static constexpr std::array<std::string_view, 9> kWriters{"rm",    "mv",    "tee",    "touch",   "shred",
                                                              "rmdir", "mkdir", "unlink", "truncate"};
    static constexpr std::array<std::string_view, 5> kCopiers{"cp", "ln", "scp", "rsync", "install"};
    if (one_of(name, kWriters)) {
        append(files.writes, operands);
    } else if (name == "perl") {
        const bool in_place = std::ranges::any_of(
            command.words, [](const std::string& w) { return w.starts_with("-i") || w.starts_with("-pi"); });
        if (in_place) append(files.writes, operands);
    } else if (one_of(name, kCopiers)) {
        if (!operands.empty()) {
            append(files.reads, std::span<const std::string* const>(operands).first(operands.size() - 1));
            files.writes.push_back(*operands.back());
        }
    } else if (name == "dd") {
        for (const std::string& w : args) {
            if (w.size() < 3) continue;
            if (w.starts_with("if=")) files.reads.push_back(w.substr(3));
            if (w.starts_with("of=")) files.writes.push_back(w.substr(3));
        }
    }
    return files;
}

}  // namespace vorn
