#include "remote/agent/standing.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/log.h"
#include "common/time_text.h"
#include "core/async/sleep.h"
#include "core/blocking.h"
#include "remote/codes.h"
#include "remote/limits.h"
#include "remote/store/store.h"

namespace orvo::remote::agent {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Table = std::map<std::string, ProvenSource>;

// A proof moved on by this much since the last one from the same address is written to the file again;
// a closer one only changes the time kept in memory, so a controller's reconnects cost no write each.
constexpr auto proof_written_again_after = std::chrono::minutes(1);

// The oldest address `holder` holds, and how many it holds.
std::pair<Table::iterator, std::size_t> oldest_of(Table& table, std::string const& holder) {
    auto oldest = table.end();
    std::size_t held = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second.controller != holder) continue;
        ++held;
        if (oldest == table.end() || it->second.at < oldest->second.at) oldest = it;
    }
    return {oldest, held};
}

// The holder with the most addresses; of several, the one whose oldest address is oldest.
std::string largest_holder(Table const& table) {
    std::map<std::string, std::pair<std::size_t, Clock::time_point>> holders;
    for (auto const& [_, source] : table) {
        auto [entry, added] = holders.try_emplace(source.controller, 0, source.at);
        ++entry->second.first;
        if (!added) entry->second.second = std::min(entry->second.second, source.at);
    }
    auto most = std::max_element(holders.begin(), holders.end(), [](auto const& a, auto const& b) {
        return a.second.first != b.second.first ? a.second.first < b.second.first : a.second.second > b.second.second;
    });
    return most == holders.end() ? std::string() : most->first;
}

// Takes the table when it changed since a writer last took it. On the strand.
std::optional<std::pair<std::uint64_t, std::vector<ProvenAddress>>> take_table(AgentBook& book) {
    if (book.standing_changes == book.standing_taken) return std::nullopt;
    book.standing_taken = book.standing_changes;
    book.standing_taken_at = Clock::now();
    return std::pair(book.standing_changes, standing_records(book));
}

asio::awaitable<void> save(std::shared_ptr<RemoteState> state, std::uint64_t generation,
                           std::vector<ProvenAddress> records) {
    auto writing = [state, generation, records = std::move(records)] {
        return state->save_standing(generation, records);
    };
    auto saving = core::run_on(state->disk_, std::move(writing));
    if (auto written = co_await std::move(saving); !written)
        log::warn(agent_log_target, "couldn't save {}: {}", store::standing_file, written.error().text());
}

}  // namespace

void note_proven_address(AgentBook& book, std::string const& address, std::string const& controller,
                         Clock::time_point now) {
    auto& table = book.proven_sources;
    auto found = table.find(address);
    // An address read from a file that named no controller becomes the prover's; one a controller holds stays
    // its own, so another's proofs from it never count it against the first one's bound.
    bool claimed = found != table.end() && found->second.controller.empty() && !controller.empty();
    if (found == table.end() || claimed) {
        // Addresses read from a file that named no controller are bounded by the table alone.
        if (!controller.empty()) {
            if (auto [oldest, held] = oldest_of(table, controller); held >= limits::proven_addresses_per_controller)
                table.erase(oldest);
        }
        if (found == table.end() && table.size() >= limits::sources_on_record)
            table.erase(oldest_of(table, largest_holder(table)).first);
    }
    bool added = found == table.end();
    if (added) found = table.emplace(address, ProvenSource{now, controller}).first;
    if (added || claimed || now - found->second.at >= proof_written_again_after) ++book.standing_changes;
    found->second.at = std::max(found->second.at, now);
    if (claimed) found->second.controller = controller;
}

std::vector<ProvenAddress> standing_records(AgentBook const& book) {
    auto now = Clock::now();
    auto now_ms = time_text::now_unix_ms();
    std::vector<ProvenAddress> out;
    out.reserve(book.proven_sources.size());
    for (auto const& [address, source] : book.proven_sources)
        out.push_back({address,
                       now_ms - std::chrono::duration_cast<std::chrono::milliseconds>(now - source.at).count(),
                       source.controller});
    return out;
}

asio::awaitable<void> write_standing_soon(std::shared_ptr<RemoteState> state,
                                          std::shared_ptr<core::async::Event> stop) {
    auto claiming = state->call([every = state->timings_.standing_write_every](AgentBook& book) -> std::optional<Clock::time_point> {
        if (book.standing_writer || book.standing_changes == book.standing_taken) return std::nullopt;
        book.standing_writer = true;
        return book.standing_taken_at + every;
    });
    auto due = co_await std::move(claiming);
    if (!due) co_return;
    if (Clock::now() < *due && !stop->is_set()) {
        auto pause = core::async::sleep_until(*due);
        auto paused = std::move(pause) || stop->wait();
        co_await std::move(paused);
    }
    auto taking = state->call([](AgentBook& book) {
        book.standing_writer = false;
        return take_table(book);
    });
    auto taken = co_await std::move(taking);
    if (!taken) co_return;
    auto saving = save(std::move(state), taken->first, std::move(taken->second));
    co_await std::move(saving);
}

asio::awaitable<void> write_standing_now(std::shared_ptr<RemoteState> state) {
    auto taking = state->call(&take_table);
    auto taken = co_await std::move(taking);
    if (!taken) co_return;
    auto saving = save(std::move(state), taken->first, std::move(taken->second));
    co_await std::move(saving);
}

}  // namespace orvo::remote::agent
