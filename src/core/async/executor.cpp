#include "core/async/executor.h"

#include <pthread.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace orvo::core::async {

namespace asio = boost::asio;

// One thread, where the system executor would start two per core for the rest of the process.
//
// Never torn down. A wait still pending at exit belongs to a task whose own executor (a strand of the runtime, of
// the remote worker) may be gone by then, or busy on a thread that never returns: destroying the context would
// hand each such task back to its executor to unwind, on the exiting thread. The process's end frees them.
asio::any_io_executor fallback_executor() {
    struct Fallback {
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
        std::thread thread{[this] {
            pthread_setname_np(pthread_self(), "orvo-wakeup");
            io.run();
        }};
    };
    static Fallback* const fallback = new Fallback;
    return fallback->io.get_executor();
}

asio::any_io_executor make_strand(asio::any_io_executor const& executor) {
    // A strand made from a task on a strand is a strand of its own on the same pool, not one nested in it.
    using IoStrand = asio::strand<asio::io_context::executor_type>;
    using AnyStrand = asio::strand<asio::any_io_executor>;
    if (auto const* io = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
    if (auto const* strand = executor.target<IoStrand>()) return asio::make_strand(strand->get_inner_executor());
    if (auto const* strand = executor.target<AnyStrand>()) return make_strand(strand->get_inner_executor());
    return asio::make_strand(executor);
}

}  // namespace orvo::core::async
