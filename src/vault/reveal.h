// Revealing and copying a secret for the owner, each behind system authentication; a copied secret
// leaves the clipboard after 30 seconds when the clipboard still holds it.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/key_store.h"

namespace orvo {
class App;
}

namespace orvo::vault {

inline constexpr auto clipboard_lifetime = std::chrono::seconds(30);

// {secret, notes}.
boost::asio::awaitable<Result<nlohmann::json>> reveal(App& app, std::string id);
// Null.
boost::asio::awaitable<Result<nlohmann::json>> copy(App& app, std::string id);
// Clears the clipboard after clipboard_lifetime if it still holds `secret`; nothing waits for it.
void clear_clipboard_later(App& app, platform::SecretText secret);

}  // namespace orvo::vault
