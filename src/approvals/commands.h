// The approval commands: `approvals_pending` and `approval_respond`.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::approvals {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::approvals
