#include "system/ops/stop_token.h"

namespace orvo::system::ops {

std::atomic<std::uint64_t>& stop_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

AppError control_stopped() { return AppError::coded("control_stopped", control_stopped_text); }

Result<void> check_stop(OpStopToken const& token) {
    if (token.stopped())
        return control_stopped();
    return ok();
}

}  // namespace orvo::system::ops
