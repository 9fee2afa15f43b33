#include "vorn-console/report_record.h"

#include "vorn-core/util/doc_read.h"

namespace vorn::console {

namespace {

Result<ProjectIdentity> read_identity(const doc::Cursor& c) {
    ProjectIdentity id;
    VORN_TRY(doc::read_struct(c, "ProjectIdentity",
                              {
                                  doc::req("repository", id.repository),
                                  doc::req("path", id.path),
                                  doc::req("name", id.name),
                                  doc::opt("commit", id.commit),
                                  doc::opt("branch", id.branch),
                                  doc::field("dirty", true, id.dirty, doc::read_bool),
                              }));
    return id;
}

Result<std::uint32_t> read_schema(const doc::Cursor& c) {
    return static_cast<std::uint32_t>(VORN_TRY(doc::read_unsigned(c, UINT32_MAX, "u32")));
}

}  // namespace

Result<Report> read_report(const doc::Node& node) {
    Report r;
    doc::Cursor c(node, doc::Format::json);
    VORN_TRY(doc::read_struct(c, "Report",
                              {
                                  doc::field("schema", true, r.schema, read_schema),
                                  doc::req("vornVersion", r.vorn_version),
                                  doc::req("generatedAt", r.generated_at),
                                  doc::field("project", true, r.project, read_identity),
                                  doc::field("lockfile", true, r.lockfile, doc::read_any),
                                  doc::field("check", true, r.check, doc::read_any),
                                  doc::opt_field("outdated", r.outdated, doc::read_any),
                              }));
    return r;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string normalize_remote(std::string_view url) {
    while (!url.empty() && is_space(url.front())) url.remove_prefix(1);
    while (!url.empty() && is_space(url.back())) url.remove_suffix(1);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (url.ends_with(".git")) url.remove_suffix(4);

    std::string_view authority;
    std::string_view path;
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
        std::string_view rest = url.substr(scheme + 3);
        auto slash = rest.find('/');
        authority = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    } else {
        if (url.empty() || url.front() == '.' || url.front() == '/') return std::string(url);
        auto colon = url.find(':');
        if (colon == std::string_view::npos) return std::string(url);
        authority = url.substr(0, colon);
        path = url.substr(colon + 1);
    }
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (auto port = authority.find(':'); port != std::string_view::npos) authority = authority.substr(0, port);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string out = lower_ascii(authority);
    if (!path.empty()) {
        out += '/';
        out += path;
    }
    return out;
}

}  // namespace vorn::console
