// Remote control's one shared record, `RemoteState`: this installation's identity and name, the paired
// PCs and the controllers, the agent's pairing window and sessions, and the host handles. Start-up
// builds it once (`init`); everything else finds it through `remote_state`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/wakeup.h"
#include "platform/key_store.h"
#include "remote/host.h"
#include "remote/records.h"

namespace orvo {
class App;
}

namespace orvo::remote {

struct AgentConfig {
    std::uint16_t agent_port = 0;
    bool agent_enabled = false;
    bool allow_screen = false;
    bool allow_control = false;
};

// Where the agent listens and where the LAN scan looks. Only a test build started for automation
// changes them (loopback addresses, broadcast off, the peer as an extra target).
struct NetworkOptions {
    std::vector<std::string> extra_probe_targets;
    std::uint16_t discovery_port = 47820;
    std::uint16_t probe_port = 47820;
    std::string bind_address = "0.0.0.0";
    bool broadcast_probes = true;
};

// The waits of remote control, in one record so tests can shorten them.
struct Timings {
    std::chrono::milliseconds bind_retry{100};
    int bind_retries = 10;
    std::chrono::milliseconds handshake_limit{10'000};
    // A controller sends its first hello as soon as it is connected; a connection that has sent none by
    // then is dropped, so idle connections cannot hold the handshake places for long.
    std::chrono::milliseconds first_hello_limit{3'000};
    std::chrono::milliseconds accept_pause{200};
    std::chrono::milliseconds receive_pause{500};
    std::chrono::milliseconds session_idle{150'000};
    // How long each of the LAN scan's callers listens: the command, the presence refresh and the
    // search for a PC that is not at its stored address.
    std::chrono::milliseconds discover_listen{1'500};
    std::chrono::milliseconds presence_listen{1'200};
    std::chrono::milliseconds search_listen{1'500};
    // The presence refresh: its period and the limit of a ping's answer.
    std::chrono::milliseconds presence_period{20'000};
    std::chrono::milliseconds ping_limit{3'000};
    // In place of every operation's own limit on the client's exchange, when set.
    std::optional<std::chrono::milliseconds> exchange_limit;
    // The whole pairing exchange, after the connection is made.
    std::chrono::milliseconds pair_limit{20'000};
};

// One IPv4 address of an interface that is up, with its broadcast address when it has one.
struct LanInterface {
    std::string address;
    std::optional<std::string> broadcast;
};
using InterfaceLister = std::function<std::vector<LanInterface>()>;

struct ConnectionSlot;

struct AgentHandle {
    std::function<void()> stop;
    std::uint16_t port = 0;
};

struct PairingWindow {
    platform::SecretText code;  // six digits
    std::string expires_at;     // as the status shows it
    std::chrono::steady_clock::time_point expires;
    std::uint64_t number = 0;
    std::uint32_t attempts = 0;
    std::vector<std::string> failed_from;  // the address of each failed attempt, each once, in order
};

// One accepted connection still in its handshake, in the order they were accepted.
struct PendingHandshake {
    std::uint64_t number = 0;
    std::string address;
    bool heard = false;           // its first hello has arrived
    std::function<void()> drop;   // ends the connection's task
};

struct SessionEntry {
    std::string controller_id;
    std::string controller_name;
    std::function<void()> cancel;
};

enum class Notify { No, Yes };

class RemoteState {
public:
    struct Handles {
        std::shared_ptr<KeyStore> keys;
        std::shared_ptr<RemoteHooks> hooks;
        std::shared_ptr<RemoteExecutor> executor;
    };

    RemoteState(std::filesystem::path data_dir, std::string identity_id, std::string display_name, Handles handles,
                NetworkOptions network = {});
    RemoteState(RemoteState const&) = delete;
    static std::shared_ptr<core::Wakeup> make_async_lock();
    RemoteState& operator=(RemoteState const&) = delete;

    // Writes the paired PCs to "devices.json"; failures are logged. With Notify::Yes the UI is told.
    void save_devices(Notify notify);
    // Writes the controllers to "controllers.json"; the caller logs a failure.
    Result<void> save_controllers();

    std::string display_name() const;

    std::filesystem::path const data_dir_;
    std::string const identity_id_;
    NetworkOptions const network_;
    Timings timings_;
    // The interfaces the agent's addresses come from; tests give a fixed list.
    InterfaceLister interfaces_;
    std::shared_ptr<KeyStore> const key_store_;
    std::shared_ptr<RemoteHooks> const hooks_;
    std::shared_ptr<RemoteExecutor> const executor_;

    std::shared_ptr<std::atomic<std::uint32_t>> open_connections_ = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::mutex handshakes_mutex_;
    std::map<std::string, std::uint32_t> handshakes_by_address_;
    // The same handshakes one by one, oldest first: when every place is taken, the oldest one that has
    // not sent its first hello gives its place to the new connection. Under the same mutex.
    std::vector<PendingHandshake> pending_handshakes_;
    std::uint64_t next_handshake_ = 0;

    // Held across a whole start or stop of the agent service, waits included: one permit, taken and given back.
    std::shared_ptr<core::Wakeup> agent_lock_ = make_async_lock();
    mutable std::shared_mutex agent_config_mutex_;
    AgentConfig agent_config_;
    std::mutex agent_mutex_;
    std::optional<AgentHandle> agent_;
    std::mutex pairing_mutex_;
    std::optional<PairingWindow> pairing_;

    mutable std::shared_mutex controllers_mutex_;
    std::vector<ControllerRecord> controller_list_;

    std::mutex sessions_mutex_;
    std::map<std::uint64_t, SessionEntry> session_registry_;
    std::mutex messages_mutex_;
    std::optional<std::string> last_error_;
    std::optional<std::string> pairing_notice_;
    std::atomic<std::uint64_t> next_session_id_{1};
    std::atomic<std::uint64_t> pairing_generation_{0};

    mutable std::shared_mutex display_name_mutex_;
    std::string display_name_;

    mutable std::shared_mutex devices_mutex_;
    std::vector<PairedDevice> device_list_;

    // One slot per paired PC the client has talked to; never removed.
    std::mutex connection_slots_mutex_;
    std::map<std::string, std::shared_ptr<ConnectionSlot>> connection_slots_;

    std::mutex devices_save_mutex_;
    std::mutex controllers_save_mutex_;
    std::chrono::steady_clock::time_point last_devices_save_;
    // A file that could not be read at load time: it is set aside before a save replaces it, so the
    // owner's only copy of the list is never silently overwritten. Guarded by the file's save lock.
    bool devices_file_damaged_ = false;
    bool controllers_file_damaged_ = false;
};

// Start-up: builds and registers the state. Never fails; a failed load leaves remote control off.
void init(App& app);
// The same with the handles given, so tests choose the keyring, the hooks and the executor.
void init(App& app, RemoteState::Handles handles);

Result<std::shared_ptr<RemoteState>> remote_state(App& app);
// Runs one start-or-stop of the agent service on the runtime, after start-up or a settings change.
void start_apply(App& app, std::shared_ptr<RemoteState> state);
std::vector<PairedDevice> paired_devices(RemoteState const& state);
// The trimmed configured name, else the computer name, else "This PC"; cleaned like any display name.
std::string device_name(std::string_view configured);
// The same with the computer's own name given (null: it has none).
std::string device_name(std::string_view configured, char const* computer_name);

namespace agent {
// Copies the agent settings and this PC's name into the state; true when anything changed.
bool update_config(RemoteState& state, AgentConfig config, std::string display_name);
}  // namespace agent

}  // namespace orvo::remote
