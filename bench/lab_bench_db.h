// A throw-away lab.db for the lab benchmarks: opened in a fresh folder (memory-backed where /dev/shm exists),
// filled once, and removed with its folder at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include <fmt/core.h>

#include "lab/store/store.h"

namespace orvo::bench {

inline std::filesystem::path fresh_bench_dir(std::string_view name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    auto dir = base / fmt::format("orvo-bench-{}-{}", name, ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

struct LabBenchDb {
    LabBenchDb(std::string_view name, void (*fill)(lab::store::LabStore&))
        : dir(fresh_bench_dir(name)), store([this] {
              auto opened = lab::store::open(dir / "lab.db");
              if (!opened) std::abort();
              return std::move(opened).release_value();
          }()) {
        fill(store);
    }
    LabBenchDb(LabBenchDb const&) = delete;
    LabBenchDb& operator=(LabBenchDb const&) = delete;
    ~LabBenchDb() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
    lab::store::LabStore store;
};

}  // namespace orvo::bench
