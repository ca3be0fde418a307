// What the lab foundation needs of the research runtime before that subsystem fills it in: the runtime's
// status record, the managed value holding the last one, and the worker-pool counts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// Managed value: the runtime's current status, none until the first one is stored.
struct RuntimeState {
    std::mutex mutex;
    std::optional<RuntimeStatus> status;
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
