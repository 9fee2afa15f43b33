#include "vorn-core/util/temp_folder.h"

#include <cerrno>
#include <string>

#include <stdlib.h>

namespace vorn {

Result<TempFolder> TempFolder::create(const std::filesystem::path& parent, std::string_view prefix) {
    std::filesystem::path dir = parent;
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec);
        if (ec) return fail(VornError::from_io(ec));
    }
    std::string tmpl = (dir / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        return fail(VornError::from_io(std::error_code(errno, std::system_category())));
    }
    return TempFolder(std::filesystem::path(tmpl));
}

TempFolder::~TempFolder() { remove(); }

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

std::filesystem::path TempFolder::release() {
    auto p = std::move(path_);
    path_.clear();
    return p;
}

void TempFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

}  // namespace vorn
