#include "support/temp_dir.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace orvo::test {

TempDir::TempDir() {
    auto pattern = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made)
        std::abort();
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first. Only real folders: chmod follows a
    // link, and a test venv links to the system's Python.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (std::error_code kind; it->symlink_status(kind).type() == std::filesystem::file_type::directory)
            ::chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace orvo::test
