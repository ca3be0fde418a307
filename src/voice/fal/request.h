// The one way Orvo calls fal.ai: directly with the owner's fal.ai key from the vault, or, without one,
// through Orvo Cloud's credits proxy; and fal.ai text to speech.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::voice::fal {

struct FalOperation {
    std::string reason;       // the vault access log's reason
    std::string direct_path;  // on the fal.ai API
    std::string cloud_path;   // on Orvo Cloud
    nlohmann::json body;
    std::string label;        // "text to speech", in messages
};

// Orvo Cloud's side of the cloud route, registered by the cloud subsystem at its start-up: POSTs the body to
// the path with the installation's token (registering it first) and answers the service's JSON or error.
struct CloudRelay {
    std::function<Result<nlohmann::json>(App&, std::string const& path, nlohmann::json const& body,
                                         std::chrono::milliseconds limit)>
        post;
};

// Blocking (a blocking-pool task): the answer's JSON unchanged, or the route's coded error.
Result<nlohmann::json> request(App& app, FalOperation const& operation);

// The audio file of `text` spoken by the fal.ai voice.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> speak_fal(App& app, std::string text,
                                                                    std::optional<std::string> voice);

}  // namespace orvo::voice::fal
