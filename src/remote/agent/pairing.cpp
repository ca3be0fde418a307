/*
 * Counts pairing attempts against the open window, turns a right code into a stored controller,
 * and answers key lookups from memory so that a handshake never waits for the keyring. An attempt
 * is counted by `begin_pairing_attempt` before its code is tested, then ends in `finish_pairing`,
 * `end_failed_pairing_attempt` or `give_back_pairing_attempt`. The window lives in the
 * `AgentBook`, reached through `state.call`, and its number ties an attempt to the window that
 * admitted it. The keys live in `controller_keys_`, filled by a detached reading thread whose
 * results are merged with whatever changed meanwhile.
 */
#include "remote/agent/pairing.h"

#include <algorithm>
#include <thread>

#include <fmt/core.h>

#include "common/log.h"
#include "remote/agent/service.h"
#include "remote/codes.h"
#include "remote/limits.h"
#include "remote/store/store.h"

namespace orvo::remote::agent {
namespace {

namespace asio = boost::asio;

// The 5 is written out here and in the notification below, so both texts must follow
// `limits::max_pairing_attempts`.
constexpr char const* closed_after_wrong_codes = "Pairing closed after 5 wrong codes. Start again when you're ready.";

// Puts a taken window back after a failed store, unless a newer one was opened meanwhile.
asio::awaitable<void> restore_window(RemoteState& state, PairingWindow taken) {
    auto restoring = state.call([&](AgentBook& book) {
        // The window comes back with its old number and attempt count, so
        // `give_back_pairing_attempt` can still find it.
        if (!book.pairing) book.pairing = std::move(taken);
        else platform::wipe(taken.code.str());
    });
    co_await std::move(restoring);
}

// "a", "a and b", "a, b and c".
std::string listed(std::vector<std::string> const& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

// The wipe comes first because after the reset the code can no longer be reached. An empty window
// stays empty.
void drop_window(std::optional<PairingWindow>& window) {
    if (window) platform::wipe(window->code.str());
    window.reset();
}

// The moment of expiry itself is already too late, as in `begin_pairing_attempt`.
bool accepts_codes(std::optional<PairingWindow> const& window) {
    return window && window->attempts < limits::max_pairing_attempts && std::chrono::steady_clock::now() < window->expires;
}

asio::awaitable<Result<Attempt, Refusal>> begin_pairing_attempt(RemoteState& state) {
    auto name = state.display_name();
    auto admitting = state.call([&](AgentBook& book) -> Result<Attempt, Refusal> {
        auto& window = book.pairing;
        if (!window)
            return Refusal{codes::pairing_closed,
                           fmt::format("Pairing isn't open on {}. On that PC, open Orvo → Settings → Devices and "
                                       "click “Pair a new controller”.",
                                       name)};
        if (std::chrono::steady_clock::now() >= window->expires) {
            // Only the first attempt after expiry hears `pairing_expired`; with the window gone,
            // the next one hears `pairing_closed`.
            drop_window(window);
            return Refusal{codes::pairing_expired,
                           fmt::format("The code on {} expired. Start pairing again there.", name)};
        }
        // The window is refused but not dropped, since an attempt already admitted may hold the
        // right code and needs the window to finish. With a limit of 5 and five under way, a sixth
        // is refused here; if one of the five is given back, the count falls to 4 and a new
        // attempt is admitted.
        if (window->attempts >= limits::max_pairing_attempts)
            return Refusal{codes::pairing_locked,
                           fmt::format("Too many wrong codes — pairing on {} closed. Start pairing again there.", name)};
        // Checked and counted in the same call, before the code is tested, so attempts running
        // side by side cannot together pass the limit.
        ++window->attempts;
        return Attempt{platform::SecretText(window->code.str()), window->number};
    });
    co_return co_await std::move(admitting);
}

asio::awaitable<void> end_failed_pairing_attempt(RemoteState& state, std::string from) {
    auto closing = state.call([&](AgentBook& book) {
        std::vector<std::string> closed;
        if (auto& window = book.pairing) {
            auto& seen = window->failed_from;
            // Each address is listed once, in the order its first failure came; an empty one is
            // left out.
            if (!from.empty() && std::find(seen.begin(), seen.end(), from) == seen.end()) seen.emplace_back(from);
            if (window->attempts >= limits::max_pairing_attempts) {
                // `seen` refers into the window, so the list must be moved out before
                // `drop_window` destroys it.
                closed = std::move(seen);
                drop_window(window);
                book.pairing_notice = closed_after_wrong_codes;
            }
        }
        return closed;
    });
    auto closed_by = co_await std::move(closing);
    emit_status(state);
    // Empty while the window stays open, and also when it closed without any address on record;
    // `pairing_notice` is set in that case all the same.
    if (!closed_by.empty())
        state.hooks_->notify("Pairing closed",
                             fmt::format("5 wrong codes came from {}. Start pairing again when you're ready.",
                                         listed(closed_by)));
}

asio::awaitable<void> give_back_pairing_attempt(RemoteState& state, std::uint64_t window) {
    auto giving_back = state.call([&](AgentBook& book) {
        // The number keeps a late attempt from lowering the count of a window opened since, and
        // the last test keeps the count from going below zero.
        if (book.pairing && book.pairing->number == window && book.pairing->attempts > 0) --book.pairing->attempts;
    });
    co_await std::move(giving_back);
    emit_status(state);
}

asio::awaitable<Result<void, Refusal>> finish_pairing(RemoteState& state, std::uint64_t window,
                                                      std::string controller_id, std::string controller_name,
                                                      transport::Key32 key) {
    auto name = state.display_name();
    auto taking = state.call([&](AgentBook& book) -> std::optional<PairingWindow> {
        if (!book.pairing || book.pairing->number != window) return std::nullopt;
        // The exchange leaves the book without a window, where a plain move would leave an emptied
        // one in place. From here a second attempt with the same right code gets `pairing_closed`,
        // so one window pairs one controller.
        return std::exchange(book.pairing, std::nullopt);
    });
    auto taken = co_await std::move(taking);
    if (!taken)
        co_return Refusal{codes::pairing_closed,
                       fmt::format("Pairing was closed on {} before it finished. Start pairing again there.", name)};
    auto key_name = controller_key_name(controller_id);
    // The key is written before the record, so a failure here leaves no record without a key and
    // only the window has to be put back.
    if (auto stored = store::write_key(state, key_name, key); !stored) {
        auto restoring = restore_window(state, std::move(*taken));
        // Awaited before the refusal goes out, so the window is in place again when the caller
        // gives its attempt back.
        co_await std::move(restoring);
        co_return Refusal{codes::store_failed,
                          fmt::format("{} couldn't save the pairing: {}", name, stored.error().text())};
    }
    auto now = store::now_text();
    auto same = [&](ControllerRecord const& c) { return c.id == controller_id; };
    state.change_controllers([&](auto& list) {
        // A controller pairing again under the same id replaces its record instead of appearing
        // twice.
        std::erase_if(list, same);
        list.push_back({std::string(controller_id), std::string(controller_name), now, std::optional<std::string>(now)});
    });
    // `controller_key` looks in memory only, so without this the new controller's key would not be
    // found until the next keyring read.
    keep_controller_key(state, controller_id, key);
    // On failure the new record, the key in memory and the key in the keyring are taken out before
    // the window returns. A keyring removal that fails is only logged; the refusal still tells of
    // the failed save.
    if (auto saved = state.save_controllers(); !saved) {
        state.change_controllers([&](auto& list) { std::erase_if(list, same); });
        drop_controller_keys(state, {controller_id});
        if (auto removed = store::delete_key(state, key_name); !removed)
            log::warn(log_target, "couldn't remove a controller key after a failed save: {}", removed.error().text());
        auto restoring = restore_window(state, std::move(*taken));
        co_await std::move(restoring);
        co_return Refusal{codes::store_failed,
                          fmt::format("{} couldn't save the pairing: {}", name, saved.error().text())};
    }
    auto clearing = state.call([](AgentBook& book) { book.pairing_notice.reset(); });
    co_await std::move(clearing);
    emit_status(state);
    state.hooks_->notify("New controller paired", fmt::format("{} can now control this PC.", controller_name));
    // Wiped only now, because the failure paths above still needed the code to restore the window.
    platform::wipe(taken->code.str());
    co_return Result<void, Refusal>{};
}

namespace {

using Kept = ControllerKeys::Kept;
using KeptKeys = ControllerKeys::KeptKeys;

std::vector<std::string> controller_ids(RemoteState const& state) {
    return state.read_controllers([](auto const& list) {
        std::vector<std::string> out;
        for (auto const& c : list) out.push_back(c.id);
        return out;
    });
}

// Reads every paired controller's key, again while one more read was asked for meanwhile, and keeps what
// it found unless the keys were wiped since it began. On the reads' own thread: the keyring may take any
// time, so the state is held only between keyring calls.
void run_reads(std::weak_ptr<RemoteState> weak, std::shared_ptr<PairingKeys> keys) {
    for (;;) {
        auto state = weak.lock();
        if (!state) return;
        auto ids = controller_ids(*state);
        auto begun = state->controller_keys_.with_reads([](KeptKeys&, bool&, ControllerKeys::Reads& reads) {
            // Cleared before the ids are read from the keyring, so a request arriving during this
            // round sets it again and gets a round of its own.
            reads.again = false;
            return std::pair(reads.epoch, reads.changes);
        });
        // Plain names, not a structured binding: the lambdas below capture them.
        auto const epoch = begun.first;
        auto const since = begun.second;
        // Let go before the keyring calls, so a slow keyring does not keep the state alive; `keys`
        // holds the key store on its own.
        state.reset();
        std::vector<std::pair<std::string, Kept>> found;
        bool locked = false;
        for (auto const& id : ids) {
            auto key = keys->load(controller_key_name(id));
            if (!key) {
                log::warn(log_target, "couldn't read a controller key from the keyring: {}", key.error().text());
                // A locked keyring is recognised by its error text alone, so `locked_text` has to
                // stay exactly what `load` reports.
                locked = locked || key.error().text() == PairingKeys::locked_text;
                found.emplace_back(id, Kept{std::nullopt, true, 0});
            } else {
                found.emplace_back(id, Kept{std::move(*key), false, 0});
            }
        }
        // One prompt for all of them, and none while one is open.
        if (locked) keys->ask_unlock();
        state = weak.lock();
        if (!state) return;
        // The list is read a second time so that a controller removed during the read does not get
        // its key back in memory.
        auto paired = controller_ids(*state);
        std::vector<std::function<void()>> told;
        bool done = state->controller_keys_.with_reads([&](KeptKeys& kept, bool& loaded, ControllerKeys::Reads& reads) {
            // A different epoch means the keys were wiped since this round began, so its findings
            // are discarded; the bookkeeping below still runs.
            if (reads.epoch == epoch) {
                KeptKeys fresh;
                for (auto& [id, read] : found) {
                    if (std::find(paired.begin(), paired.end(), id) == paired.end()) continue;
                    // A key kept while the read ran (a pairing) is newer than what the read found.
                    if (auto it = kept.find(id); it != kept.end() && it->second.kept_at > since) read = it->second;
                    fresh.insert_or_assign(id, std::move(read));
                }
                // Carries over keys paired during the read whose ids were not yet in the list when
                // it began.
                for (auto& [id, held] : kept)
                    if (held.kept_at > since && !fresh.contains(id) &&
                        std::find(paired.begin(), paired.end(), id) != paired.end())
                        fresh.insert_or_assign(id, std::move(held));
                kept = std::move(fresh);
                loaded = true;
            }
            // `running` stays true and the callbacks stay queued, so they run after the last
            // round. This also serves an agent restarted during a read: the wiped round is
            // discarded and the next one loads the keys.
            if (reads.again) return false;
            reads.running = false;
            told = std::exchange(reads.when_read, {});
            return true;
        });
        // Called after `with_reads` has returned, so a callback may itself use the kept keys.
        for (auto const& tell : told) tell();
        if (done) return;
    }
}

}  // namespace

ControllerKey controller_key(RemoteState& state, std::string_view controller_id) {
    if (!is_controller(state, controller_id)) return {};
    return state.controller_keys_.with([&](KeptKeys& kept, bool& loaded) -> ControllerKey {
        auto it = kept.find(controller_id);
        // Before the first read has finished a missing entry counts as unreadable; afterwards it
        // means there is no key.
        if (it == kept.end()) return {std::nullopt, !loaded};
        return {it->second.key, it->second.unreadable};
    });
}

void read_controller_keys(std::shared_ptr<RemoteState> const& state, std::function<void()> when_read) {
    bool start = state->controller_keys_.with_reads([&](KeptKeys&, bool&, ControllerKeys::Reads& reads) {
        if (when_read) reads.when_read.push_back(std::move(when_read));
        // Watched once until a wipe resets it. The weak pointer keeps the watch, which the state
        // itself holds, from keeping that state alive.
        if (!reads.unlock_watch)
            reads.unlock_watch = state->key_store_->watch_unlocks([weak = std::weak_ptr(state)] {
                if (auto held = weak.lock()) read_controller_keys(held);
            });
        if (reads.running) {
            reads.again = true;
            return false;
        }
        reads.running = true;
        return true;
    });
    if (start) std::thread(run_reads, std::weak_ptr(state), state->key_store_).detach();
}

void keep_controller_key(RemoteState& state, std::string const& controller_id, transport::Key32 const& key) {
    state.controller_keys_.with_reads([&](KeptKeys& kept, bool&, ControllerKeys::Reads& reads) {
        // The stamp is at least 1 and entries from a read carry 0, so a read under way can tell
        // that this key is newer.
        kept.insert_or_assign(controller_id, Kept{key, false, ++reads.changes});
    });
}

// Remove the records first: a read under way is kept from restoring these keys only by the list of
// paired controllers.
void drop_controller_keys(RemoteState& state, std::vector<std::string> const& controller_ids) {
    state.controller_keys_.with([&](KeptKeys& kept, bool&) {
        for (auto const& id : controller_ids) kept.erase(id);
    });
}

void wipe_controller_keys(RemoteState& state) {
    state.controller_keys_.with_reads([](KeptKeys& kept, bool& loaded, ControllerKeys::Reads& reads) {
        kept.clear();
        loaded = false;
        // Makes a read under way discard its findings. `running` and `when_read` are left alone,
        // as that thread still has to finish and call back.
        ++reads.epoch;
        reads.unlock_watch.reset();
    });
}

RemoteAgentStatus status(RemoteState& state) {
    RemoteAgentStatus out;
    auto config = state.agent_config();
    out.enabled = config.agent_enabled;
    out.port = config.agent_port;
    out.name = state.display_name();
    auto agent = state.published_agent();
    if (agent.running_port) {
        out.running = true;
        // The bound port replaces the configured one, which may be 0 to let the system choose.
        out.port = *agent.running_port;
    }
    if (out.running) out.addresses = agent_addresses(state, out.port);
    // An expired window stays in the book until something drops it, so its code is held back here
    // by time.
    if (agent.pairing_code && std::chrono::steady_clock::now() < agent.pairing_expires) {
        out.pairing_code = agent.pairing_code->str();
        out.pairing_expires_at = agent.pairing_expires_at;
    }
    // This copy is wiped even when the code had expired and was not shown.
    if (agent.pairing_code) platform::wipe(agent.pairing_code->str());
    state.read_controllers([&](auto const& list) {
        for (auto const& c : list) out.controllers.push_back(c.name);
    });
    out.connected = std::move(agent.connected);
    out.message = std::move(agent.message);
    return out;
}

// The status is built afresh at each call, so callers first await the change it should show.
void emit_status(RemoteState& state) { state.hooks_->agent_status(status(state)); }

}  // namespace orvo::remote::agent
