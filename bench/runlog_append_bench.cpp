// Appending run-log entries: 2,000 `automations::runlog::append` calls (each appends a line, reads the file back
// to count its lines and trims it past 1,100) against, in the same run, a plain loop that appends the same lines
// and reads the whole file back after each. Prints, last, one JSON line; ratio = the loop's time / ours, and the
// median of our single appends in milliseconds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "automations/runlog.h"
#include "automations/store.h"
#include "core/app.h"
#include "core/runtime.h"
#include "fakes/recording.h"
#include "lib/setup.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int appends = 2000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    namespace fs = std::filesystem;
    auto root = fs::temp_directory_path() / fmt::format("orvo-runlog-bench-{}", ::getpid());
    fs::create_directories(root);
    orvo::Runtime runtime(orvo::Runtime::Options{.async_threads = 1, .blocking_threads = 1});
    orvo::App app(runtime, {"orvo"});
    app.state().manage<orvo::platform::KnownFolders>(std::make_shared<orvo::test::FakeFolders>(root));
    if (!orvo::lib::setup_paths(app)) return 1;
    auto data = app.state().try_get<orvo::storage::AppPaths>()->data_dir;
    if (!orvo::storage::write_atomic(data / "automations.json", "[]") || !orvo::automations::init(app)) return 1;

    std::vector<double> ours_each;
    ours_each.reserve(appends);
    std::vector<std::string> lines;
    auto ours_start = Clock::now();
    for (int i = 0; i < appends; ++i) {
        auto entry = orvo::automations::runlog::make_entry(app, "bench", "Bench", "success",
                                                           fmt::format("Run {}", i), "Ran on schedule.");
        lines.push_back(orvo::automations::runlog::to_json(entry).dump() + "\n");
        auto one = Clock::now();
        orvo::automations::runlog::append(app, std::move(entry));
        ours_each.push_back(ms(Clock::now() - one));
    }
    double ours = ms(Clock::now() - ours_start);

    auto plain = root / "plain.jsonl";
    std::size_t seen = 0;
    auto loop_start = Clock::now();
    for (auto const& line : lines) {
        int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
        ::close(fd);
        std::ifstream in(plain, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        seen += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    double loop = ms(Clock::now() - loop_start);

    std::nth_element(ours_each.begin(), ours_each.begin() + appends / 2, ours_each.end());
    auto median = ours_each[appends / 2];
    runtime.stop();
    fs::remove_all(root);
    if (seen == 0) return 1;
    std::cout << fmt::format(
                     R"({{"bench": "runlog_append", "ours": {:.1f}, "baseline": {:.1f}, "unit": "ms", "ratio": {:.3f}, "median_append_ms": {:.3f}}})",
                     ours, loop, loop / ours, median)
              << std::endl;
    return 0;
}
