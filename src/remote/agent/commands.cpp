/*
 * Opens and closes the pairing window, removes paired controllers and registers the four agent
 * commands for this. Opening draws a six-digit code, puts it in the AgentBook as a numbered window
 * and starts a coroutine that closes the window once its life is over. The number ties that
 * coroutine to its own window, so a later one is left alone. Removal changes the controller list
 * first, then the saved file, the keys and the running sessions.
 */
#include "remote/agent/commands.h"

#include <set>

#include <boost/asio/io_context.hpp>
#include <fmt/core.h>
#include <sodium.h>

#include "common/log.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "remote/agent/pairing.h"
#include "core/async/event.h"
#include "core/async/sleep.h"
#include "core/async/spawn.h"
#include "remote/codes.h"
#include "remote/host.h"
#include "remote/store/store.h"
#include "system/system.h"

namespace orvo::remote::agent {
namespace {

namespace asio = boost::asio;

std::string draw_code() {
    for (;;)
        if (auto code = code_from_random(randombytes_random())) return *code;
}

// state is taken by value: the coroutine frame shares ownership, which keeps the reference passed
// on below valid after the sleep.
asio::awaitable<void> close_after_expiry(std::shared_ptr<RemoteState> state, std::uint64_t number) {
    // The extra 250 ms make the wake-up fall after the window's own expiry time.
    auto sleeping = core::async::sleep_for(pairing_window_life + std::chrono::milliseconds(250));
    co_await std::move(sleeping);
    auto closing = close_pairing_if_current(*state, number);
    // Announces a change only if this call closed the window; one already closed or replaced gives
    // false.
    if (co_await std::move(closing)) emit_status(*state);
}

// Reads the status once, so the hook and the command's reply carry the same snapshot.
Result<nlohmann::ordered_json> answer(RemoteState& state, bool notify) {
    auto now = status(state);
    if (notify) state.hooks_->agent_status(now);
    return agent_status_json(now);
}

}  // namespace

std::optional<std::string> code_from_random(std::uint32_t value) {
    auto product = std::uint64_t(value) * 1'000'000u;
    // Keeps exactly 4096 inputs for each code: products are multiples of 1,000,000, and a low half
    // is accepted below 4,096,000,000. The high half is the code. Input 4295 gives 4,295,000,000,
    // whose high half is 1, so "000001"; input 4096 gives a low half of 4,096,000,000 and is
    // refused. Without the refusal some codes would come up more often than others.
    if ((product & 0xFFFF'FFFFu) > 0xF423'FFFFu) return std::nullopt;
    return fmt::format("{:06}", product >> 32);
}

Result<std::uint64_t> open_pairing(RemoteState& state) {
    // This text comes from the wall clock; the window's expires uses the steady clock, which
    // changes to the system time do not move.
    auto expires_at = time_text::format_rfc3339_ms(std::chrono::system_clock::now() + pairing_window_life);
    return state.call_blocking([&](AgentBook& book) -> Result<std::uint64_t> {
        if (!book.agent) return AppError::coded("agent_off", "Turn on “Let another Orvo control this PC” first.");
        // Comes after the agent check, so a refused call uses up no number and leaves the book as
        // it is.
        auto number = ++book.pairing_generation;
        drop_window(book.pairing);
        book.pairing = PairingWindow{.code = platform::SecretText(draw_code()),
                                     .expires_at = std::move(expires_at),
                                     .expires = std::chrono::steady_clock::now() + pairing_window_life,
                                     .number = number,
                                     .attempts = 0};
        book.pairing_notice.reset();
        return number;
    });
}

asio::awaitable<bool> close_pairing_if_current(RemoteState& state, std::uint64_t number) {
    auto closing = state.call([number](AgentBook& book) {
        if (!book.pairing || book.pairing->number != number) return false;
        drop_window(book.pairing);
        return true;
    });
    co_return co_await std::move(closing);
}

void close_pairing(RemoteState& state) {
    state.call_blocking([](AgentBook& book) { drop_window(book.pairing); });
}

std::size_t remove_controllers(RemoteState& state, std::function<bool(ControllerRecord const&)> const& matches) {
    std::vector<ControllerRecord> removed;
    state.change_controllers([&](auto& list) {
        std::vector<ControllerRecord> kept;
        // std::move is only a cast, so matches still sees the whole record before push_back moves
        // it.
        for (auto& c : list) (matches(c) ? removed : kept).push_back(std::move(c));
        list = std::move(kept);
    });
    if (removed.empty()) return 0;
    // A failed save does not stop the removal: keys and sessions are still dealt with.
    if (auto saved = state.save_controllers(); !saved)
        log::warn(agent_log_target, "couldn't save controllers.json: {}", saved.error().text());
    std::vector<std::string> gone;
    for (auto const& record : removed) gone.push_back(record.id);
    drop_controller_keys(state, gone);
    std::set<std::string> ids;
    for (auto const& record : removed) {
        if (auto deleted = store::delete_key(state, controller_key_name(record.id)); !deleted)
            log::warn(agent_log_target, "couldn't delete the key of controller {}: {}", record.name,
                      deleted.error().text());
        ids.insert(record.id);
    }
    // Nothing waits for the sessions to end. A session registered after this runs finds its controller gone
    // from the list, which changed above, and ends itself.
    state.post([ids = std::move(ids)](AgentBook& book) {
        for (auto& [_, entry] : book.sessions)
            if (ids.contains(entry.controller_id) && entry.cancel) entry.cancel();
    });
    return removed.size();
}

Result<void> forget_controller(RemoteState& state, std::string_view name) {
    auto trimmed = unicode::trim(name);
    auto folded = system::apps::fold_text(trimmed);
    // The id has to match exactly, the name only after folding; controllers that share the folded
    // name are all removed.
    auto matches = [&](ControllerRecord const& c) { return c.id == trimmed || system::apps::fold_text(c.name) == folded; };
    if (remove_controllers(state, matches) == 0)
        return AppError::coded(orvo::codes::not_found, fmt::format("A controller called “{}” was not found", trimmed));
    return {};
}

void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add_ordered("agent_status", [](App& app, core::Args&) -> Result<nlohmann::ordered_json> {
        auto state = TRY(remote_state(app));
        return answer(*state, false);
    });
    dispatcher.add_ordered("agent_open_pairing", [](App& app, core::Args&) -> Result<nlohmann::ordered_json> {
        auto state = TRY(remote_state(app));
        auto number = TRY(open_pairing(*state));
        auto closer = close_after_expiry(state, number);
        core::async::spawn(app, std::move(closer), "remote pairing window closer");
        return answer(*state, true);
    });
    dispatcher.add_ordered("agent_close_pairing", [](App& app, core::Args&) -> Result<nlohmann::ordered_json> {
        auto state = TRY(remote_state(app));
        close_pairing(*state);
        return answer(*state, true);
    });
    dispatcher.add_ordered("agent_forget_controller", [](App& app, core::Args& args) -> Result<nlohmann::ordered_json> {
        auto name = TRY(args.required<std::string>("name"));
        auto state = TRY(remote_state(app));
        TRY(forget_controller(*state, name));
        // emit_status takes care of the change here, so answer is told not to call the hook as
        // well.
        emit_status(*state);
        return answer(*state, false);
    });
}

}  // namespace orvo::remote::agent
