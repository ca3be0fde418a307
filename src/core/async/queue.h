// An unbounded queue with many senders and one receiver. Pushing never blocks; waiting for an item holds no
// thread. It is closed one of two ways: `close` refuses new items and the receiver still takes those queued
// before it sees the end; `close_and_clear` refuses new items and drops those queued.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/wakeup.h"

namespace orvo::core::async {

template <class T>
class Queue {
public:
    Queue() = default;
    // Its pending wait is kept by `executor`'s context (see `Event`).
    explicit Queue(boost::asio::any_io_executor executor) : ready_(std::move(executor)) {}
    Queue(Queue const&) = delete;
    Queue& operator=(Queue const&) = delete;

    // False once the queue is closed: the item is dropped.
    bool push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            items_.push_back(std::move(item));
        }
        ready_.notify();
        return true;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify();
    }
    void close_and_clear() {
        std::deque<T> dropped;  // destroyed outside the lock: an item's destructor may push elsewhere
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(items_);
        }
        ready_.notify();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Closed and drained: nothing more will come.
    bool ended() const {
        std::lock_guard lock(mutex_);
        return closed_ && items_.empty();
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        auto item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Returns once an item or the end may have come, taking nothing, so that it can race other waits without
    // losing an item; callers look with `try_pop` and `ended` before and after.
    boost::asio::awaitable<void> ready() {
        if (has_news())
            co_return;
        auto woken = ready_.wait();
        co_await std::move(woken);
    }

    // The next item, none once the queue is closed and drained.
    boost::asio::awaitable<std::optional<T>> pop() {
        for (;;) {
            if (auto item = try_pop())
                co_return item;
            if (ended())
                co_return std::nullopt;
            auto woken = ready_.wait();
            co_await std::move(woken);
        }
    }

    // The same, or none when `deadline` passed first.
    boost::asio::awaitable<std::optional<T>> receive_until(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (auto item = try_pop())
                co_return item;
            if (ended())
                co_return std::nullopt;
            auto woken = ready_.wait_until(deadline);
            if (!co_await std::move(woken))
                co_return try_pop();
        }
    }
    boost::asio::awaitable<std::optional<T>> receive_for(std::chrono::milliseconds limit) {
        return receive_until(std::chrono::steady_clock::now() + limit);
    }

private:
    bool has_news() const {
        std::lock_guard lock(mutex_);
        return closed_ || !items_.empty();
    }

    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    Wakeup ready_;
};

}  // namespace orvo::core::async
