// Requests to a warm research worker: 1,000 small requests and one 16 MiB reply through lab::worker::call (lease,
// request line, bounded line reads, reply parse, release), awaited one after another in one coroutine on the
// runtime as the lab's callers await them, against a bare loop on the same stand-in worker that writes the
// request line to its pipe and parses each reply line with nlohmann::json.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/runtime.h"
#include "lab/research/runtime/status.h"
#include "lab/home/state.h"
#include "lab/store/store.h"
#include "lab/research/worker/call.h"
#include "platform/process.h"
#include "summary.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using orvo::lab::worker::PoolKind;

// Both sides use the same counts and parameters, so a change here keeps them comparable. The
// summary also takes its calls per round from this number.
constexpr int small_requests = 1000;
constexpr std::size_t big_reply = 16 * 1024 * 1024;
// Each round is the small requests plus the big one.
constexpr int calls_per_round = small_requests + 1;

json small_params() { return {{"symbol", "SPY"}, {"start", "2020-01-01"}, {"end", "2024-12-31"}, {"maxRows", 120}}; }
json big_params() { return {{"bytes", big_reply}}; }

// The method and params are taken by value, so the coroutine frame owns them while it is
// suspended. The app is only referenced and must outlive the call.
boost::asio::awaitable<orvo::Result<json>> call(orvo::App& app, std::string method, json params) {
    co_return co_await orvo::lab::worker::call(app, PoolKind::Compute, std::move(method), std::move(params),
                                               std::chrono::seconds(60));
}

// One round: the failure's text, or none.
boost::asio::awaitable<std::optional<std::string>> round(orvo::App& app) {
    // Each answer is awaited before the next request is made, so the loop measures latency one
    // call at a time and no parallel throughput. The first failure ends the round with its text.
    for (int i = 0; i < small_requests; ++i) {
        auto answer = co_await call(app, std::string("echo"), small_params());
        if (!answer) co_return answer.error().text();
        benchmark::DoNotOptimize(answer);
    }
    auto big = co_await call(app, std::string("big"), big_params());
    if (!big) co_return big.error().text();
    benchmark::DoNotOptimize(big);
    co_return std::nullopt;
}

// The worker started before the timing.
boost::asio::awaitable<std::optional<std::string>> warm(orvo::App& app) {
    // An empty echo is enough to have a worker up, so its start-up cost falls before the timed
    // loop.
    auto answer = co_await call(app, std::string("echo"), json::object());
    if (!answer) co_return answer.error().text();
    co_return std::nullopt;
}

struct Lab {
    // The process id in the folder name keeps two benchmark processes from sharing one lab.db.
    Lab() : dir(fs::temp_directory_path() / fmt::format("orvo-bench-worker-{}", ::getpid())), app(runtime, {"bench"}) {
        fs::create_directories(dir);
        orvo::lab::LabPaths paths;
        paths.home = dir;
        paths.db = dir / "lab.db";
        auto store = orvo::lab::store::open(paths.db);
        if (!store) std::abort();
        app.state().manage(std::make_shared<orvo::lab::LabState>(paths, std::move(store).release_value(),
                                                                 orvo::lab::LabSettings::defaults(),
                                                                 orvo::lab::store_lane(app)));
        // These are the same interpreter and source folder that the baseline spawns, so the two
        // sides differ only in the calling code.
        orvo::lab::runtime::set_ready_runtime(app, orvo::lab::runtime::ReadyRuntime{ORVO_PYTHON3, ORVO_STAND_IN_SRC});
    }
    // The order matters: the pools close while the runtime still runs, and the folder goes last.
    // The error code overload keeps a failed removal from throwing out of the destructor.
    ~Lab() {
        orvo::lab::worker::close_pools(app);
        runtime.stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Blocks the calling thread until the coroutine finishes on the runtime, so it must not be
    // called from a thread the runtime needs for that work. An exception from the task is rethrown
    // by get().
    std::optional<std::string> run(boost::asio::awaitable<std::optional<std::string>> task) {
        return boost::asio::co_spawn(runtime.io(), std::move(task), boost::asio::use_future).get();
    }

    fs::path dir;
    // Declared before app, which is constructed from it and so must also be destroyed before it.
    orvo::Runtime runtime;
    orvo::App app;
};

void BM_ours(benchmark::State& state) {
    Lab lab;
    if (auto failed = lab.run(warm(lab.app))) {
        state.SkipWithError(("the worker did not start: " + *failed).c_str());
        return;
    }
    for (auto _ : state) {
        if (auto failed = lab.run(round(lab.app))) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError(failed->c_str());
            break;
        }
    }
}

// The baseline: the same stand-in, a blocking pipe loop with the line read by hand and parsed by nlohmann.
class BarePipe {
public:
    BarePipe() {
        orvo::process::SpawnSpec spec;
        spec.program = ORVO_PYTHON3;
        spec.args = {"-X", "utf8", "-m", "mivor_lab.worker"};
        // Unbuffered output keeps a reply from waiting in Python's own buffer while this side
        // blocks on the read.
        spec.env = {{"PYTHONPATH", ORVO_STAND_IN_SRC}, {"PYTHONUNBUFFERED", "1"}, {"PATH", "/usr/bin:/bin"}};
        spec.stdin_mode = orvo::process::StdinMode::Pipe;
        spec.stderr_mode = orvo::process::OutputMode::Null;
        child_ = std::move(orvo::process::Child::spawn(spec)).release_value();
        out_ = child_->take_stdout();
        (void)read_line();  // the ready line
    }
    // The next line read is taken as the answer, which relies on one request being outstanding at
    // a time and on the constructor having consumed the ready line.
    json call(std::string const& method, json params) {
        auto line = json{{"id", fmt::format("r{}", next_++)}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
        if (!child_->write_stdin(line)) std::abort();
        return json::parse(read_line());
    }

private:
    // Bytes after the newline stay buffered for the next call. With "ab" held, scanned_ is 2;
    // after "c\nde" arrives the search starts at 2, finds the newline at 3, returns "abc" and
    // keeps "de".
    std::string read_line() {
        for (;;) {
            if (auto feed = buffer_.find('\n', scanned_); feed != std::string::npos) {
                auto line = buffer_.substr(0, feed);
                buffer_.erase(0, feed + 1);
                scanned_ = 0;
                return line;
            }
            // Without this mark, each chunk of the 16 MiB reply would cause a search of everything
            // received so far.
            scanned_ = buffer_.size();
            char chunk[65536];
            auto n = ::read(out_.get(), chunk, sizeof chunk);
            // End of stream and a read error both end the process, since no reply can follow.
            if (n <= 0) std::abort();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::unique_ptr<orvo::process::Child> child_;
    orvo::process::Fd out_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    int next_ = 1;
};

void BM_baseline(benchmark::State& state) {
    BarePipe pipe;
    for (auto _ : state) {
        for (int i = 0; i < small_requests; ++i) {
            auto answer = pipe.call("echo", small_params());
            benchmark::DoNotOptimize(answer);
        }
        auto big = pipe.call("big", {{"bytes", big_reply}});
        benchmark::DoNotOptimize(big);
    }
}

// Wall time is needed because the work happens on the runtime's threads and in the worker process,
// which the benchmark thread's CPU time would miss.
BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reports calls per second of each side and their ratio.
class Summary : public orvo::bench::SummaryReporter {
public:
    Summary() : SummaryReporter("worker_calls", "calls/s", 0) {}

private:
    void collect(Run const& run) override {
        // The accumulated time covers all iterations, each one a round. Ten iterations in 5 s give
        // 0.5 s a round, so 1001 / 0.5 = 2002 calls per second. A zero time yields 0 and avoids
        // the division.
        double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        (is_ours(run) ? ours_ : baseline_) = seconds > 0 ? calls_per_round / seconds : 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Summary reporter;
    orvo::bench::run_benchmarks(argc, argv, reporter);
}
