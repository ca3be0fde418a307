// The UI's conversation and attachment commands.
#pragma once

#include <optional>
#include <string>

#include "chat/store/records.h"
#include "lib/result.h"

namespace orvo {
class App;
namespace lib {
class Dispatcher;
}
}  // namespace orvo

namespace orvo::chat::store {

// The whole of `conversation_create`: project lookup, working folder, title, then the store.
Result<ConversationMeta> create_conversation(App& app, std::optional<std::string> const& project_id,
                                             std::optional<std::string> const& title);

void register_commands(lib::Dispatcher& dispatcher);

}  // namespace orvo::chat::store
