// The lab runs that may call the lab tool route: each live run registers its bearer token with its context,
// and the route hands each message of an authorised request to that context. Empty until the lab runner
// registers runs, so the route then refuses every token. An ended run moves to a short list of recently
// ended runs, which the route never accepts but the runner can still look up.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace orvo::mcp {

// One live agent run as the lab tool route sees it: the route hands it the run's messages.
class LabRunRoute {
public:
    virtual ~LabRunRoute() = default;
    // One JSON-RPC message for this run, answered as the bytes to send; none when it gets no response. Runs
    // on the route's connection, so a tool that waits awaits its wait instead of blocking the thread.
    virtual boost::asio::awaitable<std::optional<std::string>> handle_request(nlohmann::json message) = 0;
};

class RunRegistry {
public:
    void register_run(std::string token, std::shared_ptr<LabRunRoute> context);
    void unregister_run(std::string const& token);
    // Moves a live run to the back of the recently ended runs (the oldest dropped beyond `recent_limit`);
    // true when the token was live.
    bool end_run(std::string const& token);
    // The live run of the token, else the newest recently ended one; the token is compared whole.
    std::shared_ptr<LabRunRoute> find(std::string const& token) const;

    static constexpr std::size_t recent_limit = 256;
    // The context whose "Bearer {token}" equals the trimmed header value. Every entry is compared in
    // constant time, also after a match; the last match wins.
    std::shared_ptr<LabRunRoute> authorize_run(std::string_view authorization) const;

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<LabRunRoute>> runs_;
    mutable std::mutex recent_mutex_;
    std::deque<std::pair<std::string, std::shared_ptr<LabRunRoute>>> recent_;
};

// Equal length, then every byte compared with no early exit.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace orvo::mcp
