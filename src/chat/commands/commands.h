// The UI's conversation and attachment commands.
#pragma once

#include <optional>
#include <string>

#include "chat/store/records.h"
#include "common/result.h"

namespace orvo {
class App;
namespace core {
class Dispatcher;
}
}  // namespace orvo

namespace orvo::chat::commands {

// The whole of `conversation_create`: project lookup, working folder, title, then the store.
Result<store::ConversationMeta> create_conversation(App& app, std::optional<std::string> const& project_id,
                                             std::optional<std::string> const& title);

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::chat::commands
