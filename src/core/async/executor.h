// The executor that holds the pending waits of a toolkit piece made without one.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace orvo::core::async {

// One idle thread of its own, started on first use and left to the end of the process. Waits complete on the waiting
// task's executor, so this one only has to exist.
boost::asio::any_io_executor fallback_executor();

// A new strand on `executor`. On an io_context's own executor the strand wraps that executor rather than
// the type-erased one, so it fits in an `any_io_executor` and copying it (as every wait and completion
// does) allocates nothing. Made from a strand, it is a new strand on the strand's pool, not one inside it.
boost::asio::any_io_executor make_strand(boost::asio::any_io_executor const& executor);

}  // namespace orvo::core::async
