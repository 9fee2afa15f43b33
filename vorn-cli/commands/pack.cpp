#include "vorn-cli/commands/pack.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_add_pack(const std::filesystem::path& /*root*/, const std::filesystem::path& /*source*/,
                    std::span<const std::string> /*agent*/, const std::optional<std::string>& /*reference*/) {
    return fail(not_built("vorn add pack"));
}

Status cmd_pack_init(const std::filesystem::path& /*root*/, const PackInit& /*options*/) {
    return fail(not_built("vorn pack init"));
}

Status cmd_pack_check(const std::filesystem::path& /*root*/, const std::optional<std::filesystem::path>& /*path*/) {
    return fail(not_built("vorn pack check"));
}

Status cmd_pack_build(const std::filesystem::path& /*root*/, const PackBuild& /*options*/) {
    return fail(not_built("vorn pack build"));
}

Status cmd_pack_inspect(const std::filesystem::path& /*artifact*/, bool /*json*/) {
    return fail(not_built("vorn pack inspect"));
}

Status cmd_pack_verify(const std::filesystem::path& /*artifact*/) { return fail(not_built("vorn pack verify")); }

Status cmd_pack_push(const std::filesystem::path& /*artifact*/, std::string_view /*reference*/, bool /*force*/,
                     bool /*plain_http*/, std::span<const std::filesystem::path> /*ca_file*/, bool /*json*/) {
    return fail(not_built("vorn pack push"));
}

Status cmd_pack_pull(std::string_view /*reference*/, const std::filesystem::path& /*output*/, bool /*plain_http*/,
                     std::span<const std::filesystem::path> /*ca_file*/, bool /*json*/) {
    return fail(not_built("vorn pack pull"));
}

Status cmd_pack_extract(const std::filesystem::path& /*artifact*/, std::string_view /*agent*/,
                        const std::filesystem::path& /*output*/) {
    return fail(not_built("vorn pack extract"));
}

}  // namespace vorn::cli
