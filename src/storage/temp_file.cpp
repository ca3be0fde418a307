/*
 * Hands a file to be deleted from one guard to another and deletes it, an empty path marking a
 * guard that owns nothing.
 */
#include "storage/temp_file.h"

#include <system_error>

namespace orvo::storage {

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void TempFile::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
}

}  // namespace orvo::storage
