// A guard over a file that has already been written: the file is deleted when the guard ends, and a
// failure to delete it is ignored.
#pragma once

#include <filesystem>

namespace orvo::storage {

class TempFile {
public:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(TempFile const&) = delete;
    TempFile& operator=(TempFile const&) = delete;
    ~TempFile() { remove(); }

    std::filesystem::path const& path() const { return path_; }

private:
    void remove() noexcept;
    std::filesystem::path path_;
};

}  // namespace orvo::storage
