// The one gate every computer-control operation passes, and the executor behind it.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "system/ops/op.h"
#include "system/ops/stop_token.h"

namespace orvo {
class App;
}

namespace orvo::system::ops {

// How long a UI Automation job may take before the operation gives up on it; a managed value replaces
// the 20 seconds (tests).
struct UiaTimeLimit {
    std::chrono::milliseconds limit{20000};
};

// Who asks: the owner's own assistant on this PC, or a paired controller PC.
enum class Origin { Local, Remote };

// Checks the permissions (or the Devices settings for a paired PC) and the pause after a stop, reports
// input operations to the control session and answers the executor's result unchanged.
boost::asio::awaitable<Result<nlohmann::json>> run_checked(App& app, SystemOp op, Origin origin);
// The same with the caller's token: setting its `cancel` stops the operation at its next key, move or
// step (a caller that gives up on it).
boost::asio::awaitable<Result<nlohmann::json>> run_checked(App& app, SystemOp op, Origin origin, OpStopToken token);

// Carries out an admitted operation; blocking work runs on the runtime's blocking pool.
boost::asio::awaitable<Result<nlohmann::json>> execute(App& app, SystemOp const& op, OpStopToken const& token);

// The permission checks alone (no state is touched): the refusal, if any.
Result<void> check_permissions(App& app, SystemOp const& op, Origin origin);

}  // namespace orvo::system::ops
