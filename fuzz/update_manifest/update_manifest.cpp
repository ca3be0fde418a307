// The update manifest as the update server sends it, read for this platform against a running version.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updates/updater.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view body(reinterpret_cast<char const*>(data), size);
    (void)orvo::updates::read_manifest(body, "linux-x86_64", "0.3.0");
    return 0;
}
