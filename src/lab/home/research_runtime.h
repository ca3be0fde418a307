// The research runtime's shared records: its status as the owner sees it, the interpreter the workers may use,
// the managed value holding both with the set-up lock, and the worker-pool counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace orvo {
class App;
}

namespace orvo::lab::runtime {

struct WorkerCount {
    std::string pool;
    std::int64_t running = 0;
    std::int64_t busy = 0;
};

struct RuntimeStatus {
    std::string state;
    std::optional<std::string> pythonPath;
    std::optional<std::string> pythonVersion;
    std::optional<std::string> codeVersion;
    std::optional<std::string> method;
    std::optional<std::string> detail;
    std::vector<WorkerCount> workers;

    nlohmann::ordered_json serialize() const;
};

// The interpreter a check found ready and the lab's Python source folder.
struct ReadyRuntime {
    std::filesystem::path interpreter;
    std::filesystem::path python_src;
};

// One holder at a time; it can be tried without waiting and waited for with a limit, holding no thread.
class SetupLock {
public:
    SetupLock();
    ~SetupLock();
    SetupLock(SetupLock const&) = delete;
    SetupLock& operator=(SetupLock const&) = delete;

    // Releases the lock when it goes away, also when the task holding it is abandoned.
    class Guard {
    public:
        explicit Guard(SetupLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_) lock_->release();
        }

    private:
        SetupLock* lock_;
    };

    std::optional<Guard> try_lock();
    // None when `limit` passed first.
    boost::asio::awaitable<std::optional<Guard>> lock_for(std::chrono::milliseconds limit);

private:
    void release();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Managed value: the runtime's last published status (none until the first), the ready interpreter and the
// set-up lock, which is held for a whole check or set-up.
struct RuntimeState {
    std::mutex mutex;
    // How long a caller that finds a check running waits for its result; set before the first call.
    std::chrono::milliseconds other_check_wait = std::chrono::seconds(90);
    std::optional<RuntimeStatus> status;
    std::mutex ready_mutex;
    std::optional<ReadyRuntime> ready;
    SetupLock setup_lock;
};

// Managed value registered by the worker pools; without it both pools count as empty.
class WorkerPools {
public:
    virtual ~WorkerPools() = default;
    virtual std::vector<WorkerCount> counts() = 0;
};

}  // namespace orvo::lab::runtime

namespace orvo::lab::worker {
// The counts of the "data" and "compute" pools.
std::vector<runtime::WorkerCount> pool_counts(App& app);
}  // namespace orvo::lab::worker
