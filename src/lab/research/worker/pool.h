// The two pools of research workers (data and compute): leasing a worker for one request, starting one with
// its command line, environment and ready-line wait, logging its standard error, and retiring or closing the
// pools. Workers are started on demand, reused most recent first, and killed with their process group.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "common/result.h"
#include "core/async/event.h"
#include "core/clock.h"
#include "lab/home/research_runtime.h"
#include "lab/research/worker/codes.h"
#include "lab/research/worker/stream.h"

namespace orvo {
class App;
}
namespace orvo::process {
class Child;
}

namespace orvo::lab::worker {

// The waits of the pools; tests shorten them.
struct Timings {
    std::chrono::milliseconds ready_wait{60'000};
    std::chrono::milliseconds idle_limit{1'200'000};
    std::chrono::milliseconds startup_pause{300};  // lets the stderr logger catch a dying worker's last words
    std::chrono::milliseconds end_pause{200};
    std::chrono::milliseconds terminate_wait{5'000};
};

// The newest lines a worker wrote on standard error, shared with its stderr logger.
struct StderrTail {
    static constexpr std::size_t max_lines = 12;
    static constexpr std::size_t max_chars = 300;
    std::mutex mutex;
    std::deque<std::string> lines;
    void push(std::string line);
    std::optional<std::string> newest();
};

// One running worker; letting it go kills its process group.
class WorkerProcess {
public:
    WorkerProcess(PoolKind pool, std::unique_ptr<process::Child> child);
    ~WorkerProcess();
    WorkerProcess(WorkerProcess const&) = delete;
    WorkerProcess& operator=(WorkerProcess const&) = delete;

    bool exited();
    int pid() const;
    // " (last output: {})" with the newest stderr line, or empty.
    std::string tail_text();

    PoolKind pool;
    std::unique_ptr<process::Child> child;
    std::unique_ptr<boost::asio::posix::stream_descriptor> stdin_pipe;
    std::unique_ptr<PipeReader> stdout_reader;
    std::shared_ptr<std::vector<std::string> const> keys = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<StderrTail> tail = std::make_shared<StderrTail>();
    std::chrono::steady_clock::time_point last_use{};
    std::uint64_t generation = 0;
    std::uint64_t request_counter = 1;
    std::chrono::milliseconds end_pause{200};
};

struct WorkerPool {
    explicit WorkerPool(PoolKind kind) : kind(kind) {}
    PoolKind kind;
    std::mutex mutex;
    std::vector<std::unique_ptr<WorkerProcess>> idle;
    std::size_t busy = 0;
    std::size_t starting = 0;
    std::uint64_t generation = 0;
    bool closing = false;
    // Set, and replaced by a fresh one, whenever a worker may have come free or the pool changed. A caller
    // waiting for a worker takes it under `mutex` in the same look that found none free, so a change after that
    // look is never missed; every waiter wakes and looks again.
    std::shared_ptr<core::async::Event> changed = std::make_shared<core::async::Event>();

    // Takes `mutex`: never call it with the lock held.
    void wake_waiters() {
        std::shared_ptr<core::async::Event> woken;
        {
            std::lock_guard lock(mutex);
            woken = std::exchange(changed, std::make_shared<core::async::Event>());
        }
        woken->set();
    }
};

class WorkerState;

// A worker handed to one caller for one request. Dropping it unfinished ends it without reuse.
class WorkerLease {
public:
    WorkerLease(std::shared_ptr<WorkerState> state, WorkerPool* pool, std::unique_ptr<WorkerProcess> process)
        : state_(std::move(state)), pool_(pool), process_(std::move(process)) {}
    WorkerLease(WorkerLease&& other) noexcept
        : state_(std::move(other.state_)), pool_(std::exchange(other.pool_, nullptr)), process_(std::move(other.process_)),
          finished_(other.finished_) {}
    WorkerLease& operator=(WorkerLease&&) = delete;
    ~WorkerLease();

    WorkerProcess* process() { return process_.get(); }
    // Reuse: the worker answered properly and may serve again.
    void finish(bool reuse);

private:
    std::shared_ptr<WorkerState> state_;
    WorkerPool* pool_;
    std::unique_ptr<WorkerProcess> process_;
    bool finished_ = false;
};

// Both pools, compute first; registered once per application as the source of the worker counts.
class WorkerState final : public runtime::WorkerPools {
public:
    WorkerState(Timings timings, std::shared_ptr<core::Clock> clock) : timings(timings), clock(std::move(clock)) {}
    std::vector<runtime::WorkerCount> counts() override;
    WorkerPool& pool(PoolKind kind) { return kind == PoolKind::Compute ? compute : data; }

    WorkerPool compute{PoolKind::Compute};
    WorkerPool data{PoolKind::Data};
    Timings const timings;
    std::shared_ptr<core::Clock> const clock;
};

// The application's pools, created on first use on the application's clock.
std::shared_ptr<WorkerState> worker_state(App& app);
// Creates them with other waits and clock (tests); false when they exist already.
bool install_worker_state(App& app, Timings timings, std::shared_ptr<core::Clock> clock);

// The compute pool's size for a `maxParallelCompute` setting: 1 to 8.
std::size_t compute_pool_size(std::int64_t setting);

// What a new worker starts with.
struct WorkerSpawn {
    std::filesystem::path interpreter;
    std::filesystem::path python_src;
    std::filesystem::path home;
    std::vector<std::pair<std::string, std::string>> env;  // the complete environment
    std::vector<std::string> keys;                          // secret values to redact from its output
};
// The environment of a worker of `kind`: a few of Orvo's own variables, the Python settings and, for the data
// pool, the proxy settings, the data providers' settings and keys.
WorkerSpawn worker_spawn_for(App& app, PoolKind kind, std::filesystem::path interpreter, std::filesystem::path python_src,
                             std::filesystem::path home);

// A lease of a worker of `kind`, waiting for a free one until `deadline`.
boost::asio::awaitable<Result<WorkerLease>> checkout_worker(std::chrono::steady_clock::time_point deadline, App& app,
                                                            PoolKind kind);
// Retires the idle workers of a pool; busy ones are killed when their lease ends.
void drain_pool(App& app, PoolKind kind);
// At exit: both pools refuse new work from now on, and every idle worker is killed.
void close_pools(App& app);

// Reads a worker's standard error until its end: each line redacted, logged and kept in the tail.
boost::asio::awaitable<void> log_stderr(std::string label, std::unique_ptr<PipeReader> reader,
                                        std::shared_ptr<std::vector<std::string> const> keys,
                                        std::shared_ptr<StderrTail> tail);

}  // namespace orvo::lab::worker
