// Command-name matching: our length-bucketed exact match against a plain hash map of the same names.
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/dispatcher.h"
#include "summary.h"

namespace {

// Both benchmarks call this, so they look up the same names in the same order.
std::vector<std::string> probe_names() {
    std::vector<std::string> names;
    for (auto const& spec : orvo::core::command_table())
        names.emplace_back(spec.name);
    names.push_back("Project_get");
    names.push_back("no_such_command_here");
    return names;
}

// One iteration looks up the whole list, so its time covers names.size() lookups. DoNotOptimize
// keeps each result in use, or the compiler could drop the call.
void BM_ours(benchmark::State& state) {
    auto names = probe_names();
    for (auto _ : state)
        for (auto const& n : names)
            benchmark::DoNotOptimize(orvo::core::find_command(n));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(names.size()));
}

void BM_baseline(benchmark::State& state) {
    auto names = probe_names();
    // The keys are views that don't own their characters, so the names behind them must outlive
    // the map. It is filled before the timed loop, which leaves building it out of the result.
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

// Reports ns per lookup of each side and their ratio.
class Summary : public orvo::bench::SummaryReporter {
public:
    Summary() : SummaryReporter("dispatch", "ns/lookup", 2) {}

private:
    // The conditional picks which member is assigned, so a later run of the same side replaces the
    // earlier figure.
    void collect(Run const& run) override {
        double per_item = run.GetAdjustedRealTime() / 127.0;
        (is_ours(run) ? ours_ : baseline_) = per_item;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Summary reporter;
    orvo::bench::run_benchmarks(argc, argv, reporter);
}
