#include "core/async/executor.h"

#include <pthread.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace orvo::core::async {

namespace asio = boost::asio;

// One thread, where the system executor would start two per core for the rest of the process.
asio::any_io_executor fallback_executor() {
    struct Fallback {
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
        std::thread thread{[this] {
            pthread_setname_np(pthread_self(), "orvo-wakeup");
            io.run();
        }};
        ~Fallback() {
            guard.reset();
            io.stop();
            thread.join();
        }
    };
    static Fallback fallback;
    return fallback.io.get_executor();
}

}  // namespace orvo::core::async
