// A lock with one holder that coroutines wait for without holding a thread; waiters get it in arrival order.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvo::claude::detail {

class AsyncLock {
public:
    // Releases the lock when it goes away, handing it to the next waiter.
    class Guard {
    public:
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_) lock_->release();
        }

    private:
        AsyncLock* lock_;
    };

    boost::asio::awaitable<Guard> lock() {
        namespace asio = boost::asio;
        auto initiation = [this](auto handler) {
            auto ex = asio::get_associated_executor(handler);
            auto resume = [ex, h = std::make_shared<decltype(handler)>(std::move(handler))]() mutable {
                asio::post(ex, std::move(*h));
            };
            std::unique_lock guard(mutex_);
            if (!held_) {
                held_ = true;
                guard.unlock();
                resume();
            } else {
                waiters_.push_back(std::move(resume));
            }
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
        co_return Guard(this);
    }

    bool held() const {
        std::lock_guard guard(mutex_);
        return held_;
    }

private:
    void release() {
        std::function<void()> next;
        {
            std::lock_guard guard(mutex_);
            if (waiters_.empty()) {
                held_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();  // the lock passes to the waiter without being freed in between
    }

    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace orvo::claude::detail
