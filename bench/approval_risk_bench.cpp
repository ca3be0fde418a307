// The two text checks behind a high risk on inputs of 1, 2, 4 and 8 MB, with and without a match near the
// end; "per_MB" is the time per megabyte, which stays flat when the cost is linear in the length.
#include <algorithm>
#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "approvals/risk.h"
#include "summary.h"

namespace {

constexpr std::size_t megabyte = 1u << 20;

// `piece` repeated up to `size` bytes, ending in the 16-byte `tail`.
std::string filled(std::string_view piece, std::size_t size, std::string_view tail) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size) text += piece;
    text.resize(size - tail.size());
    return text += tail;
}

// Tokens of every kind the token passes look at, between separators of every kind.
std::string command_text(std::size_t size, bool with_match) {
    return filled("git status && echo \"hello world\"; ls -la | grep 'x y' (cd src) `pwd` {a} dd if=in del a.txt\t"
                  "format disk\n",
                  size, with_match ? " rm -r old_dir  " : " rm -f old.txt  ");
}

std::string path_text(std::size_t size, bool with_match) {
    return filled("C:/Users/Me/Projects/Ünïcode folder\\.git-stuff/", size,
                  with_match ? "/.ssh/id_rsa.pub" : "/notes/todo.txt.");
}

void report(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["per_MB"] = benchmark::Counter(static_cast<double>(size) / megabyte,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

template <bool (*Check)(std::string_view), std::string (*Make)(std::size_t, bool)>
void run(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0)) * megabyte;
    bool with_match = state.range(1) != 0;
    auto text = Make(size, with_match);
    for (auto _ : state) {
        bool found = Check(text);
        if (found != with_match) state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(found);
    }
    report(state, size);
}

void dangerous_command(benchmark::State& state) { run<orvo::approvals::is_dangerous_command, command_text>(state); }
void sensitive_path(benchmark::State& state) { run<orvo::approvals::is_sensitive_path, path_text>(state); }

}  // namespace

BENCHMARK(dangerous_command)
    ->ArgNames({"MB", "match"})
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(sensitive_path)
    ->ArgNames({"MB", "match"})
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

namespace {

// Reports the slowest check's time per megabyte at 8 MB against the same at 1 MB: a ratio near 1 says the
// checks stay linear.
class Summary : public orvo::bench::SummaryReporter {
public:
    Summary() : SummaryReporter("approval_risk", "ms/MB", 3) {}

private:
    void collect(Run const& run) override {
        auto name = run.benchmark_name();
        auto per_mb = run.counters.at("per_MB").value * 1000;
        if (name.find("/MB:8/") != std::string::npos) ours_ = std::max(ours_, per_mb);
        if (name.find("/MB:1/") != std::string::npos) baseline_ = std::max(baseline_, per_mb);
    }
};

}  // namespace

int main(int argc, char** argv) {
    Summary reporter;
    orvo::bench::run_benchmarks(argc, argv, reporter);
}
