// The executor that holds the pending waits of a toolkit piece made without one.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace orvo::core::async {

// One idle thread of its own, started on first use and joined at process exit. Waits complete on the waiting
// task's executor, so this one only has to exist.
boost::asio::any_io_executor fallback_executor();

}  // namespace orvo::core::async
