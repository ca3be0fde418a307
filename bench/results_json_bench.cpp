// Reading a 64 MiB results.json: our streaming reader into BacktestResults against nlohmann::json::parse of
// the same bytes into its tree. Also reports the reader's peak memory, the file included, as a multiple of the
// file size (ours runs first, so the high-water mark it leaves is its own).
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "lab/research/results/reader.h"
#include "results_document.h"
#include "summary.h"

namespace {

constexpr std::size_t target_bytes = 64u << 20;

// A document shaped like the worker's: daily equity over 20 years and as many trades as fill 64 MiB.
std::string const& document() {
    static std::string const text = [] {
        std::string out;
        out.reserve(target_bytes + (1u << 20));  // no doubling: the peak below is the reader's own
        orvo::bench::write_results_document("BT-0001", target_bytes, [&](std::string_view piece) { out += piece; });
        return out;
    }();
    return text;
}

long rss_before_kib = 0;
long rss_after_ours_kib = 0;

void BM_ours(benchmark::State& state) {
    auto const& text = document();
    if (rss_before_kib == 0) rss_before_kib = orvo::bench::max_rss_kib();  // the first run: later ones start above its peak
    for (auto _ : state) {
        auto results = orvo::lab::results::read_backtest_results(text);
        if (!results) state.SkipWithError(results.error().text().c_str());
        benchmark::DoNotOptimize(results);
    }
    rss_after_ours_kib = orvo::bench::max_rss_kib();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_baseline(benchmark::State& state) {
    auto const& text = document();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_baseline)->Unit(benchmark::kMillisecond);

// MB/s of each side, their ratio, and the peak memory of our read (the file included) over the file size.
class Summary : public orvo::bench::SummaryReporter {
public:
    Summary() : SummaryReporter("results_json", "MB/s", 1) {}

private:
    void collect(Run const& run) override {
        double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        double mb = static_cast<double>(document().size()) / 1e6;
        (is_ours(run) ? ours_ : baseline_) = seconds > 0 ? mb / seconds : 0;
        if (is_ours(run)) {
            // The file's bytes plus what reading them added to the high-water mark.
            double size = static_cast<double>(document().size());
            double added = static_cast<double>(rss_after_ours_kib - rss_before_kib) * 1024.0;
            extra_ = {{"peakOverFile", (size + added) / size}};
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    Summary reporter;
    orvo::bench::run_benchmarks(argc, argv, reporter);
}
