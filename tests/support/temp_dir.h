// A private temporary folder removed with the object.
#pragma once

#include <filesystem>

namespace orvo::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::filesystem::path const& path() const { return path_; }
    std::filesystem::path operator/(std::filesystem::path const& rest) const { return path_ / rest; }

private:
    std::filesystem::path path_;
};

}  // namespace orvo::test
