// Command-name matching: our length-bucketed exact match against a plain hash map of the same names.
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "core/dispatcher.h"

namespace {

std::vector<std::string> probe_names() {
    std::vector<std::string> names;
    for (auto const& spec : orvo::core::command_table())
        names.emplace_back(spec.name);
    names.push_back("Project_get");
    names.push_back("no_such_command_here");
    return names;
}

void BM_ours(benchmark::State& state) {
    auto names = probe_names();
    for (auto _ : state)
        for (auto const& n : names)
            benchmark::DoNotOptimize(orvo::core::find_command(n));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(names.size()));
}

void BM_baseline(benchmark::State& state) {
    auto names = probe_names();
    std::unordered_map<std::string_view, orvo::core::CommandSpec> map;
    for (auto const& spec : orvo::core::command_table())
        map.emplace(spec.name, spec);
    for (auto _ : state)
        for (auto const& n : names)
            benchmark::DoNotOptimize(map.find(n));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(names.size()));
}

BENCHMARK(BM_ours);
BENCHMARK(BM_baseline);

// Reports ns per lookup of each side and their ratio as the closing JSON line.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            double per_item = run.GetAdjustedRealTime() / 127.0;
            if (run.benchmark_name().find("ours") != std::string::npos) ours_ = per_item;
            else baseline_ = per_item;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        fmt::print("{{\"bench\": \"dispatch\", \"ours\": {:.2f}, \"baseline\": {:.2f}, \"unit\": \"ns/lookup\", \"ratio\": {:.3f}}}\n",
                   ours_, baseline_, baseline_ > 0 ? ours_ / baseline_ : 0.0);
    }

private:
    double ours_ = 0, baseline_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
