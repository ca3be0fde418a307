// An unbounded in-process channel of many senders and one receiver: sends never block, and the receiver
// sees the channel close once every sender is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvo::voice::capture {

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    Sender(Sender const& other) : core_(other.core_) { attach(); }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(Sender other) {
        detach();
        core_ = std::move(other.core_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone; the item is then dropped.
    bool send(T item) const {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->items.push_back(std::move(item));
        }
        core_->changed.notify_one();
        return true;
    }
    void reset() {
        detach();
        core_.reset();
    }

private:
    void attach() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            --core_->senders;
        }
        core_->changed.notify_all();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() { close(); }

    // The next item, or none once the channel is empty and every sender is gone.
    std::optional<T> recv() {
        std::unique_lock lock(core_->mutex);
        core_->changed.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
        return take(lock);
    }
    // The same, giving up at `deadline`.
    std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(core_->mutex);
        core_->changed.wait_until(lock, deadline, [&] { return !core_->items.empty() || core_->senders == 0; });
        return take(lock);
    }
    // Whether nothing is queued and every sender is gone.
    bool disconnected() const {
        std::lock_guard lock(core_->mutex);
        return core_->items.empty() && core_->senders == 0;
    }
    // Later sends are dropped.
    void close() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->items.clear();
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (core_->items.empty()) return std::nullopt;
        T item = std::move(core_->items.front());
        core_->items.pop_front();
        return item;
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace orvo::voice::capture
