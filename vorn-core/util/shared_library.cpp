/*
 * Loads a library with dlopen and looks up its symbols, turning failures into io errors. A failed
 * lookup is only recorded by find; bound reports it once the bindings have been tried.
 */
#include "vorn-core/util/shared_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace vorn {

Result<SharedLibrary> SharedLibrary::open(const char* soname, std::string_view what) {
    // RTLD_NOW makes undefined symbols fail here rather than at a later call.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* why = ::dlerror();
        return fail(VornError::make(
            ErrorKind::io,
            fmt::format("could not load {}: {}", what, why != nullptr ? why : std::string(soname) + " not found")));
    }
    return SharedLibrary(handle, what);
}

void* SharedLibrary::find(const char* name) {
    void* symbol = ::dlsym(handle_, name);
    if (symbol == nullptr && missing_.empty()) missing_ = name;
    return symbol;
}

Status SharedLibrary::bound() const {
    if (missing_.empty()) return {};
    return fail(failure(fmt::format("{} has no {}", what_, missing_)));
}

VornError SharedLibrary::failure(std::string_view why) const {
    return VornError::make(ErrorKind::io, fmt::format("could not load {}: {}", what_, why));
}

}  // namespace vorn
