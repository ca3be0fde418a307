// The chat commands: `chat_send`, `chat_retry` (the last turn once more, its message not sent twice) and `chat_stop`.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::chat::engine {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::chat::engine
