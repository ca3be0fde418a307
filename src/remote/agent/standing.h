// The addresses that proved a paired key: each controller's newest few on record, and their file written at
// most once in `Timings::standing_write_every`, off the threads that serve connections.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/event.h"
#include "remote/remote.h"

namespace orvo::remote::agent {

// A connection from `address` proved `controller`'s key (or its right pairing code) at `now`. A new address
// is the prover's: a controller at its bound gives up its own oldest for it, and a full table the oldest
// address of the holder with the most (those read from a file that named no controller count as one). An
// address another controller holds stays that one's, with the later time. On the strand.
void note_proven_address(AgentBook& book, std::string const& address, std::string const& controller,
                         std::chrono::steady_clock::time_point now);

// The table as its file keeps it, times as UTC milliseconds. On the strand (or with the state alone).
std::vector<ProvenAddress> standing_records(AgentBook const& book);

// After a proof: writes the table unless a writer waits already, once the span since the last write has
// passed or `stop` is set, with the table as it is then.
boost::asio::awaitable<void> write_standing_soon(std::shared_ptr<RemoteState> state,
                                                 std::shared_ptr<core::async::Event> stop);
// Writes what is not yet written, at once; the agent's stop awaits it.
boost::asio::awaitable<void> write_standing_now(std::shared_ptr<RemoteState> state);

}  // namespace orvo::remote::agent
