// The backtest results view on a 64 MiB results.json: the command's body, `backtest_results_answer` (the backtest
// row, the size-capped read, the streaming reader into BacktestResults and the writer of the answer's text),
// against reading the same file, nlohmann::json::parse and dump, in the same run. Reported as throughput, so
// ours over baseline is the baseline's time over ours. Also reports our peak memory over the file size: the file
// is written piece by piece, so before ours runs (first) the process holds next to nothing and the high-water
// mark it leaves is its own.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/runtime.h"
#include "lab/commands/checks.h"
#include "lab/home/state.h"
#include "lab/store/backtests.h"
#include "lab/store/strategies.h"
#include "lab_bench_db.h"
#include "results_document.h"
#include "summary.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo;

constexpr std::size_t target_bytes = 64u << 20;

// A lab with one backtest whose folder holds the generated results.json.
struct ViewLab {
    ViewLab() : dir(bench::fresh_bench_dir("results-view")), runtime(Runtime::Options{1, 1}), app(runtime, {"orvo"}) {
        auto opened = lab::store::open(dir / "lab.db");
        if (!opened) std::abort();
        lab::LabPaths paths;
        paths.home = dir;
        paths.db = dir / "lab.db";
        paths.artifacts = dir / "artifacts";
        state = std::make_shared<lab::LabState>(paths, std::move(opened).release_value(), lab::LabSettings::defaults(),
                                                lab::store_lane(app));
        app.state().manage(state);
        {
            lab::LabState::LaneHold guard(*state, runtime);
            lab::store::NewStrategyVersion v;
            v.spec = {{"schema", "mivor.strategy/1"}};
            v.spec_hash = "abc";
            v.created_by = "cqro";
            auto made = lab::store::insert_strategy(*guard, {.name = "Breakout", .created_by = "cqro", .version = v});
            if (!made) std::abort();
            auto bt = lab::store::insert_backtest(*guard, {.strategy_version_id = made->version.id, .task_id = "TSK-000001"});
            if (!bt) std::abort();
            id = bt->id;
        }
        fs::create_directories(paths.artifacts / id);
        file = paths.artifacts / id / "results.json";
        std::ofstream out(file, std::ios::binary);
        bench::write_results_document(id, target_bytes, [&](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        });
        out.close();
        size = fs::file_size(file);
    }
    ~ViewLab() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    Runtime runtime;
    App app;
    std::shared_ptr<lab::LabState> state;
    std::string id;
    fs::path file;
    std::uintmax_t size = 0;
};

ViewLab& view_lab() {
    static ViewLab lab;
    return lab;
}

long rss_before_kib = 0;
long rss_after_ours_kib = 0;

void BM_ours(benchmark::State& state) {
    auto& lab = view_lab();
    if (rss_before_kib == 0) rss_before_kib = bench::max_rss_kib();  // the first run: later ones start above its peak
    // The answer is made where the command makes it, with the store lane held.
    lab::LabState::LaneHold held(*lab.state, lab.runtime);
    for (auto _ : state) {
        auto answer = lab::commands::backtest_results_answer(lab.app, lab.id);
        if (!answer) {
            state.SkipWithError(answer.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    rss_after_ours_kib = bench::max_rss_kib();
}

void BM_baseline(benchmark::State& state) {
    auto& lab = view_lab();
    for (auto _ : state) {
        std::ifstream in(lab.file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto answer = nlohmann::json::parse(text).dump();
        benchmark::DoNotOptimize(answer);
    }
}

BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_baseline)->Unit(benchmark::kMillisecond);

// MB of file answered per second on each side (so ours / baseline is the baseline's time over ours), and our
// peak memory over the file size.
class Summary : public bench::SummaryReporter {
public:
    Summary() : SummaryReporter("backtest_results_view", "MB/s", 1) {}

private:
    void collect(Run const& run) override {
        double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        double size = static_cast<double>(view_lab().size);
        (is_ours(run) ? ours_ : baseline_) = seconds > 0 ? size / 1e6 / seconds : 0;
        if (is_ours(run)) {
            double added = static_cast<double>(rss_after_ours_kib - rss_before_kib) * 1024.0;
            extra_ = {{"fileBytes", size}, {"peakOverFile", added / size}};
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    Summary reporter;
    bench::run_benchmarks(argc, argv, reporter);
}
