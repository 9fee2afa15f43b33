// A uniquely named folder that is removed with everything in it when its
// owner lets go of it.
#pragma once

#include <filesystem>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn {

class TempFolder {
public:
    // Creates `parent`/`prefix`XXXXXX (six random letters or digits). An empty
    // `parent` means the system's temporary folder (TMPDIR, else /tmp).
    static Result<TempFolder> create(const std::filesystem::path& parent = {}, std::string_view prefix = "vorn-");

    TempFolder() = default;
    ~TempFolder();
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Gives up ownership: the folder is no longer removed.
    std::filesystem::path release();
    // Removes the folder now (errors ignored).
    void remove();

private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace vorn
