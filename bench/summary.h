// What every Google Benchmark program here prints: the usual table without colour codes, then, last, one
// JSON line {"bench": NAME, "ours": …, "baseline": …, "unit": …, "ratio": ours / baseline, …} (the "…"
// being any further figures a benchmark reports).
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

namespace orvo::bench {

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // `precision`: the decimals of "ours" and "baseline".
    SummaryReporter(std::string name, std::string unit, int precision)
        : ConsoleReporter(OO_Tabular), name_(std::move(name)), unit_(std::move(unit)), precision_(precision) {}

    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs)
            collect(run);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::string more;
        for (auto const& [key, value] : extra_)
            more += fmt::format(R"(, "{}": {})", key, value);
        GetOutputStream() << fmt::format(
                                 R"({{"bench": "{}", "ours": {:.{}f}, "baseline": {:.{}f}, "unit": "{}", "ratio": {:.3f}{}}})",
                                 name_, ours_, precision_, baseline_, precision_, unit_,
                                 baseline_ > 0 ? ours_ / baseline_ : 0.0, more)
                          << std::endl;
    }

protected:
    // Takes each run's figures into ours_ and baseline_.
    virtual void collect(Run const& run) = 0;
    static bool is_ours(Run const& run) { return run.benchmark_name().find("ours") != std::string::npos; }

    double ours_ = 0;
    double baseline_ = 0;
    // Further figures for the JSON line, in this order.
    std::vector<std::pair<std::string, double>> extra_;

private:
    std::string name_;
    std::string unit_;
    int precision_;
};

// A summary of paired benchmarks "BM_ours_{part}" and "BM_raw_{part}" (ours before its baseline): every
// part's time summed on each side, and each part's own ratio as a further figure "{part}_ratio".
class PairedSummary : public SummaryReporter {
public:
    using SummaryReporter::SummaryReporter;

private:
    void collect(Run const& run) override {
        if (run.run_type != Run::RT_Iteration) return;
        auto time = run.GetAdjustedRealTime();
        (is_ours(run) ? ours_ : baseline_) += time;
        auto name = run.benchmark_name();
        name = name.substr(0, name.find('/'));
        auto part = name.substr(name.rfind('_') + 1);
        if (is_ours(run)) {
            ours_by_part_.emplace_back(part, time);
            return;
        }
        for (auto const& [ours_part, ours_time] : ours_by_part_)
            if (ours_part == part && time > 0) extra_.emplace_back(part + "_ratio", ours_time / time);
    }
    std::vector<std::pair<std::string, double>> ours_by_part_;
};

// Runs the benchmarks named on the command line (all by default) and reports them through `reporter`.
inline void run_benchmarks(int argc, char** argv, SummaryReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

}  // namespace orvo::bench
