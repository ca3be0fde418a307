// How remote control reaches the rest of the program: what it tells the owner (`RemoteHooks`), how the
// agent has an operation carried out on this PC (`RemoteExecutor`), and the keyring that keeps the
// long-term pairing keys (`PairingKeys`).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "remote/records.h"
#include "remote/transport/crypto.h"
#include "system/ops/op.h"
#include "system/ops/stop_token.h"

namespace orvo {
class App;
namespace platform {
class KeyStore;
}
}  // namespace orvo

namespace orvo::remote {

// None of these reports a failure to its caller; each logs its own.
class RemoteHooks {
public:
    virtual ~RemoteHooks() = default;
    virtual void devices_changed(std::vector<PairedDevice> const& devices) = 0;
    virtual void agent_status(RemoteAgentStatus const& status) = 0;
    virtual void notify(std::string_view title, std::string_view body) = 0;
};

class RemoteExecutor {
public:
    virtual ~RemoteExecutor() = default;
    // Nothing runs until the agent awaits the result. The agent sets the token's `cancel` when it gives
    // up on the operation (its limit passed, or its session ended): the operation stops at its next step.
    virtual boost::asio::awaitable<Result<nlohmann::json>> run(system::ops::SystemOp op,
                                                               system::ops::OpStopToken token) = 0;
};

// Long-term keys under the service "MIVOR", one entry per name ("device:{id}", "agent-controller:{id}"),
// each kept as the standard Base64 text of its 32 bytes.
class PairingKeys {
public:
    explicit PairingKeys(std::shared_ptr<platform::KeyStore> store) : store_(std::move(store)) {}
    PairingKeys(PairingKeys const&) = delete;
    PairingKeys& operator=(PairingKeys const&) = delete;

    // The key, none when there is no entry, or an error text (`locked_text` when the keyring is locked).
    // Never prompts.
    Result<std::optional<transport::Key32>> load(std::string_view name);
    static constexpr char const* locked_text = "the keyring is locked";
    // Stores the key and reads it back to make sure the keyring kept it.
    Result<void> save(std::string_view name, transport::Key32 const& key);
    Result<void> remove(std::string_view name);
    // The keyring's own: one prompt at a time, and the unlocks it reports (see `platform::KeyStore`).
    void ask_unlock();
    std::shared_ptr<void> watch_unlocks(std::function<void()> unlocked);

private:
    std::shared_ptr<platform::KeyStore> store_;
};

std::string device_key_name(std::string_view device_id);
std::string controller_key_name(std::string_view controller_id);

namespace host {
// The hooks and the executor over the application: events to every window, a desktop notification
// when the settings allow it, and operations through the desktop-control gate as a remote caller.
std::shared_ptr<RemoteHooks> app_hooks(App& app);
std::shared_ptr<RemoteExecutor> app_executor(App& app);
}  // namespace host

}  // namespace orvo::remote

namespace orvo::remote {
// The status record, members in their fixed order.
nlohmann::ordered_json agent_status_json(RemoteAgentStatus const& status);
}  // namespace orvo::remote
