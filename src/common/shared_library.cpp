/*
 * Opens the library under a once flag and looks symbols up in it; a failed open is not tried
 * again, and later calls return the stored message.
 */
#include "common/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace orvo {

Result<void*> SharedLibrary::symbol(char const* name) {
    std::call_once(opened_, [this] {
        handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            char const* why = ::dlerror();
            open_error_ = fmt::format("{} could not be loaded: {}", soname_, why ? why : "unknown error");
        }
    });
    if (!handle_)
        return AppError::message(open_error_);
    ::dlerror();
    // A null address is reported as a missing symbol.
    void* found = ::dlsym(handle_, name);
    if (!found)
        return AppError::message(fmt::format("{} has no {}", soname_, name));
    return found;
}

}  // namespace orvo
