// Checking the signature of a 100 MB update package: ours (libsodium, BLAKE2b-512 prehash) against
// `minisign -V` on the same file in the same run. Ours checks the package where the install holds it, in memory
// after its download; minisign reads it from the file. Prints, last, one JSON line; ratio = minisign's time /
// ours; "oursWithRead" and "ratioWithRead" count reading the file into memory as ours too.
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include <fmt/core.h>

#include "updates/updater.h"

namespace {

// The whole file in one read, as the package is held after its download.
std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

template <class F>
double best_ms(int rounds, F&& work) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("orvo-update-verify-{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto package = dir / "package.zip";
    {
        std::mt19937_64 random(42);
        std::string block(1 << 20, '\0');
        std::ofstream out(package, std::ios::binary);
        for (int mb = 0; mb < 100; ++mb) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                auto v = random();
                std::memcpy(block.data() + i, &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    auto pub = dir / "key.pub", key = dir / "key.sec";
    auto quiet = " </dev/null >/dev/null 2>&1";
    if (std::system(fmt::format("minisign -G -W -p '{}' -s '{}'{}", pub.string(), key.string(), quiet).c_str()) != 0 ||
        std::system(fmt::format("minisign -S -s '{}' -m '{}' -t version:2.0.0{}", key.string(), package.string(), quiet).c_str()) != 0) {
        std::cerr << "minisign is needed for this benchmark\n";
        return 1;
    }
    orvo::updates::Update update{"2.0.0", std::nullopt, "", read_file(package.string() + ".minisig")};
    auto public_key = read_file(pub);
    bool good = true;
    double with_read = best_ms(5, [&] {
        auto bytes = read_file(package);
        good = good && orvo::updates::verify_package(public_key, update, "1.0.0", bytes).has_value();
    });
    auto held = read_file(package);
    double ours = best_ms(5, [&] { good = good && orvo::updates::verify_package(public_key, update, "1.0.0", held).has_value(); });
    double baseline = best_ms(5, [&] {
        good = good && std::system(fmt::format("minisign -V -q -p '{}' -m '{}'", pub.string(), package.string()).c_str()) == 0;
    });
    std::filesystem::remove_all(dir);
    if (!good) {
        std::cerr << "a signature did not verify\n";
        return 1;
    }
    std::cout << fmt::format(R"({{"bench": "update_verify", "ours": {:.1f}, "baseline": {:.1f}, "unit": "ms", "ratio": {:.3f}, )"
                             R"("oursWithRead": {:.1f}, "ratioWithRead": {:.3f}}})",
                             ours, baseline, baseline / ours, with_read, baseline / with_read)
              << std::endl;
    return 0;
}
