// An update package unpacked as the updater does it, into a fresh folder under small bounds; nothing may
// land outside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "updates/updater.h"

namespace fs = std::filesystem;

// Unpacks the input into one folder below a root named after the process, then traps if the root
// holds anything else. The root is made on the first input and kept; the folder is removed after
// each, so the next unpack starts without it.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static fs::path const root = [] {
        std::error_code ec;
        auto base = fs::exists("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto dir = base / ("orvo-fuzz-zip-" + std::to_string(::getpid()));
        // Process ids are reused, so a folder left under this one is cleared first.
        fs::remove_all(dir, ec);
        fs::create_directories(dir);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        });
        return dir;
    }();
    orvo::updates::UpdateOptions options;
    options.max_unpacked_bytes = 1 << 20;
    options.max_entries = 64;
    auto folder = root / "tree";
    (void)orvo::updates::unpack(std::string_view(reinterpret_cast<char const*>(data), size), folder, options);
    std::error_code ec;
    // An entry named ../x would turn up here, beside the folder.
    for (auto const& entry : fs::directory_iterator(root, ec))
        if (entry.path() != folder) __builtin_trap();
    fs::remove_all(folder, ec);
    return 0;
}
