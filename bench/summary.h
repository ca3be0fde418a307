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

// Runs the benchmarks named on the command line (all by default) and reports them through `reporter`.
inline void run_benchmarks(int argc, char** argv, SummaryReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

}  // namespace orvo::bench
