// The agent's side of pairing bookkeeping: admitting attempts against the open window, ending failed
// ones, storing a new controller, finding a controller's key, and the status record the owner sees.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_store.h"
#include "remote/remote.h"
#include "remote/transport/crypto.h"

namespace orvo::remote::agent {

struct Refusal {
    std::string code;
    std::string message;
};

struct Attempt {
    platform::SecretText code;
    std::uint64_t window = 0;
};

// Wipes the code and drops the window; on the state's strand.
void drop_window(std::optional<PairingWindow>& window);
// Present, fewer than five attempts started and not yet expired; on the state's strand.
bool accepts_codes(std::optional<PairingWindow> const& window);

// A copy of the code and the window number, counting the attempt; or the refusal to send back.
boost::asio::awaitable<Result<Attempt, Refusal>> begin_pairing_attempt(RemoteState& state);
// Runs once for every admitted attempt that did not succeed, with the address it came from; closes the
// window after the fifth and tells the owner where the wrong codes came from.
boost::asio::awaitable<void> end_failed_pairing_attempt(RemoteState& state, std::string from);
// Runs instead for an admitted attempt that ended before its code could be tested, or whose right code
// could not be stored: the attempt no longer counts against the window, and its address is not among those
// the wrong codes came from.
boost::asio::awaitable<void> give_back_pairing_attempt(RemoteState& state, std::uint64_t window);
// Takes the window, stores the key and the controller record, then tells the owner.
boost::asio::awaitable<Result<void, Refusal>> finish_pairing(RemoteState& state, std::uint64_t window,
                                                             std::string controller_id, std::string controller_name,
                                                             transport::Key32 key);
// A known controller's long-term key as the agent keeps it in memory: the key; none with `unreadable` when
// the keyring could not give it (locked, or not read yet); none at all when there is no record or no key.
// Never reaches the keyring.
struct ControllerKey {
    std::optional<transport::Key32> key;
    bool unreadable = false;
};
ControllerKey controller_key(RemoteState& state, std::string_view controller_id);
// Reads every paired controller's key into memory on a thread of its own and returns at once; `when_read`
// runs there once a read has finished. Asked for while a read runs, one more follows it. From the first
// call until the keys are wiped, every unlock the keyring reports reads them again.
void read_controller_keys(std::shared_ptr<RemoteState> const& state, std::function<void()> when_read = {});
// The keys kept in memory: one just paired kept, those of controllers no longer paired dropped, or all
// wiped (the agent stopped).
void keep_controller_key(RemoteState& state, std::string const& controller_id, transport::Key32 const& key);
void drop_controller_keys(RemoteState& state, std::vector<std::string> const& controller_ids);
void wipe_controller_keys(RemoteState& state);

RemoteAgentStatus status(RemoteState& state);
void emit_status(RemoteState& state);

}  // namespace orvo::remote::agent
