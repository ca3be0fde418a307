// A one-shot value: its sender delivers at most one, and the receiver gets it or, when the sender was dropped
// without sending, none. Either way the slot is closed from then on.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/event.h"

namespace orvo::core::async {

template <class T>
class OneShot {
public:
    // The sending half; dropping it without sending closes the slot empty.
    class Sender {
    public:
        explicit Sender(std::shared_ptr<OneShot> slot) : slot_(std::move(slot)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                close();
                slot_ = std::move(other.slot_);
            }
            return *this;
        }
        Sender(Sender const&) = delete;
        Sender& operator=(Sender const&) = delete;
        ~Sender() { close(); }

        // Delivers the value; a receiver that stopped listening drops it.
        void send(T value) {
            if (auto slot = std::exchange(slot_, nullptr))
                slot->deliver(std::move(value));
        }
        void close() {
            if (auto slot = std::exchange(slot_, nullptr))
                slot->deliver(std::nullopt);
        }

    private:
        std::shared_ptr<OneShot> slot_;
    };

    OneShot() = default;
    // Its pending wait is kept by `executor`'s context (see `Event`).
    explicit OneShot(boost::asio::any_io_executor executor) : closed_(std::move(executor)) {}
    OneShot(OneShot const&) = delete;
    OneShot& operator=(OneShot const&) = delete;

    bool closed() const { return closed_.is_set(); }
    // The value once the slot closes, none when it closed without one. The value is taken: a second receive,
    // or one whose wait was cancelled, gets none.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto closing = closed_.wait();
        co_await std::move(closing);
        std::lock_guard lock(mutex_);
        co_return std::exchange(value_, std::nullopt);
    }

private:
    void deliver(std::optional<T> value) {
        {
            std::lock_guard lock(mutex_);
            if (delivered_)
                return;
            delivered_ = true;
            value_ = std::move(value);
        }
        closed_.set();
    }

    std::mutex mutex_;
    bool delivered_ = false;
    std::optional<T> value_;
    Event closed_;
};

}  // namespace orvo::core::async
