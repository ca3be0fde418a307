// Reading a 64 MiB results.json: our streaming reader into BacktestResults against nlohmann::json::parse of
// the same bytes into its tree. Also reports the reader's peak memory, the file included, as a multiple of the
// file size (ours runs first, so the high-water mark it leaves is its own).
#include <sys/resource.h>

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "lab/results/reader.h"
#include "summary.h"

namespace {

constexpr std::size_t target_bytes = 64u << 20;

long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string metric(int i) {
    return fmt::format(R"({{"netReturn":{:.6f},"cagr":0.0712,"sharpe":1.234,"sortino":1.9,"calmar":null,)"
                       R"("maxDrawdown":-0.183,"profitFactor":1.41,"winRate":0.47,"avgWin":812.5,"avgLoss":-401.25,)"
                       R"("expectancyR":0.12,"trades":{},"avgHoldingBars":7.5,"exposure":0.31,"turnover":4.2,)"
                       R"("costs":1234.5,"longReturn":0.2,"shortReturn":-0.01,"longTrades":{},"shortTrades":3,"days":5040}})",
                       0.1 * i, 100 + i, 97 + i);
}

// A document shaped like the worker's: daily equity over 20 years and as many trades as fill 64 MiB.
std::string const& document() {
    static std::string const text = [] {
        std::string out;
        out.reserve(target_bytes + (1u << 20));  // no doubling: the peak below is the reader's own
        out += R"({"id":"BT-0001","strategyVersionId":"STV-0001","mode":"research",)"
                          R"("createdAt":"2026-12-16T21:00:00Z","period":{"start":"2000-01-03","end":"2019-12-31",)"
                          R"("inSampleEnd":"2011-12-30","validationEnd":"2015-12-31","holdoutStart":"2020-01-02"},)"
                          R"("dataVersions":{"bars:AAA":"5f1c","bars:BBB":"9e2d"},"codeVersion":"0.1.0+abc",)"
                          R"("costModel":{"commissionBps":1,"slippageBps":2,"multiplier":1.0,"perSide":true},)"
                          R"("lowPowerWarning":null,"segments":{"full":)" +
                          metric(0) + R"(,"in_sample":)" + metric(1) + R"(},"gross":{"full":)" + metric(2) +
                          R"(},"equity":[)";
        for (int d = 0; d < 5040; ++d)
            out += fmt::format(R"({}{{"date":"20{:02}-{:02}-{:02}","equity":{:.4f},"grossEquity":{:.4f},)"
                               R"("benchmark":{:.4f},"drawdown":-0.0{},"exposure":0.{},"segment":"in_sample"}})",
                               d ? "," : "", d / 252, d % 12 + 1, d % 28 + 1, 100000.0 + d * 3.25,
                               100000.0 + d * 3.5, 100000.0 + d * 2.75, d % 97, d % 10);
        out += R"(],"monthly":[],"yearly":[],"trades":[)";
        std::string const tail =
            R"(],"distribution":{"r":[{"x0":-1,"x1":0,"count":5}],"pnl":[]},"bySymbol":[],"byRegime":[],)"
            R"("scoreVsR":[],"scoreBuckets":[],"walkForward":null,"sensitivity":null,"ablation":null,)"
            R"("monteCarlo":null,"control":null,"benchmark":[],"stats":{"tStatR":2.1,)"
            R"("expectancyCi95":[0.01,0.2],"deflatedSharpe":0.9,"nTrials":12,"pbo":null},"warnings":["a"]})";
        for (int t = 0; out.size() + tail.size() + 600 < target_bytes; ++t)
            out += fmt::format(
                R"({}{{"id":"AAA-{}","symbol":"AAA","direction":"{}","zoneId":null,"score":{:.6f},)"
                R"("signalDate":"2004-03-{:02}","entryDate":"2004-03-{:02}","entryPrice":{:.4f},"stop":{:.4f},)"
                R"("target":{:.4f},"exitDate":"2004-04-{:02}","exitPrice":{:.4f},"exitReason":"target",)"
                R"("shares":{:.6f},"grossPnl":{:.4f},"costs":{:.4f},"dividends":0.0,"netPnl":{:.4f},"r":{:.6f},)"
                R"("holdingBars":{},"mfeR":{:.6f},"maeR":{:.6f},"ambiguous":false,"segment":"in_sample",)"
                R"("reason":"close > high_20 on 2004-03-{:02}"}})",
                t ? "," : "", t, t % 3 ? "long" : "short", 0.001 * t, t % 28 + 1, t % 28 + 1, 50 + t * 0.01,
                48 + t * 0.01, 54 + t * 0.01, t % 28 + 1, 53.5 + t * 0.01, 500.0 / (1 + t % 7), 250.5 + t,
                1.25, 249.25 + t, 0.2491 + t * 1e-6, t % 20 + 1, 2.5, -0.75, t % 28 + 1);
        return out + tail;
    }();
    return text;
}

long rss_before_kib = 0;
long rss_after_ours_kib = 0;

void BM_ours(benchmark::State& state) {
    auto const& text = document();
    rss_before_kib = max_rss_kib();
    for (auto _ : state) {
        auto results = orvo::lab::results::read_backtest_results(text);
        if (!results) state.SkipWithError(results.error().text().c_str());
        benchmark::DoNotOptimize(results);
    }
    rss_after_ours_kib = max_rss_kib();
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
