// The e-mail command: `email_test`, the connection test of a vault account.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::email {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::email
