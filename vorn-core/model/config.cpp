#include "vorn-core/model/config.h"

#include <cerrno>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/model/paths.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

// Configuration files are small; anything near this size is not one.
constexpr std::size_t kMaxConfigBytes = 16u << 20;

Result<VornConfig> parse_config(std::string_view text) {
    json::ReadLimits limits;
    limits.max_bytes = kMaxConfigBytes;
    doc::Node root = VORN_TRY(json::parse(text, limits));
    doc::Cursor c(root, doc::Format::json);
    if (c.kind() != doc::Kind::table) return fail(c.invalid_type("struct VornConfig"));
    VornConfig config;
    bool seen_agents = false, seen_default = false;
    for (const doc::Member& m : root.members()) {
        doc::Cursor v(m.value, c, m.key);
        if (m.key == "agents" || m.key == "harnesses" || m.key == "targets") {
            if (seen_agents) return fail(c.error_at("duplicate field `agents`", m.key_end));
            seen_agents = true;
            config.agents = VORN_TRY(doc::read_string_list(v));
        } else if (m.key == "defaultAgent" || m.key == "default_agent") {
            if (seen_default) return fail(c.error_at("duplicate field `defaultAgent`", m.key_end));
            seen_default = true;
            config.default_agent = VORN_TRY(doc::read_string(v));
        }
    }
    return config;
}

// The checks before a configuration is written at `path`: a link there is
// used only while it stays in the file's folder.
Status check_config_writable(const std::filesystem::path& path) {
    if (path.has_parent_path()) VORN_TRY(require_inside(path.parent_path(), path));
    return {};
}

// The configuration in `text`, read from `path`: an error names the file.
Result<VornConfig> parse_config_at(const std::filesystem::path& path, std::string_view text) {
    Result<VornConfig> config = parse_config(text);
    if (config) return config;
    VornError error = VornError::corrupt(
        fmt::format("{} is not a valid configuration file: {}", utf8::lossy(path.native()), config.error().message));
    if (config.error().source) error = std::move(error).with_source(config.error().source);
    return fail(std::move(error));
}

// The configuration at `path`; none when nothing is there. Only a path that
// is not there means "missing": any other failure to look at it is
// reported, never papered over with the defaults.
Result<std::optional<VornConfig>> read_existing_config(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return fail(VornError::from_io(std::error_code(errno, std::system_category())));
        return std::optional<VornConfig>();
    }
    std::string text = VORN_TRY(read_text_file(path));
    return std::optional<VornConfig>(VORN_TRY(parse_config_at(path, text)));
}

}  // namespace

std::string render_config(const VornConfig& config) {
    json::Writer w;
    w.begin_object();
    w.key("agents").begin_array();
    for (const auto& a : config.agents) w.string(a);
    w.end_array();
    w.key("defaultAgent").string(config.default_agent);
    w.end_object();
    return w.take() + "\n";
}

Result<VornConfig> check_config_at(const std::filesystem::path& path) {
    std::optional<VornConfig> existing = VORN_TRY(read_existing_config(path));
    if (existing) return std::move(*existing);
    VORN_TRY(check_config_writable(path));
    return VornConfig{};
}

Result<VornConfig> read_config_at(const std::filesystem::path& path) {
    std::optional<VornConfig> existing = VORN_TRY(read_existing_config(path));
    if (existing) return std::move(*existing);
    VornConfig config;
    VORN_TRY(write_config_at(path, config));
    return config;
}

Result<std::optional<VornConfig>> peek_config_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<VornConfig>();
    std::string text = VORN_TRY(read_regular_text_file(path, kMaxConfigBytes));
    return std::optional<VornConfig>(VORN_TRY(parse_config_at(path, text)));
}

Status write_config_at(const std::filesystem::path& path, const VornConfig& config) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(io_error_at("create the folder of", path, ec));
        // A link at the file is kept, and used only while it stays in its folder.
        VORN_TRY(check_config_writable(path));
    }
    return write_file_atomically(path, render_config(config), LinkAtTarget::follow);
}

Result<VornConfig> read_config(const std::filesystem::path& dir) { return read_config_at(project_config(dir)); }

Result<VornConfig> check_config(const std::filesystem::path& dir) { return check_config_at(project_config(dir)); }

Status write_config(const std::filesystem::path& dir, const VornConfig& config) {
    return write_config_at(project_config(dir), config);
}

Result<VornConfig> read_global_config(const std::filesystem::path& home) { return read_config_at(user_config(home)); }

Status write_global_config(const std::filesystem::path& home, const VornConfig& config) {
    return write_config_at(user_config(home), config);
}

}  // namespace vorn
