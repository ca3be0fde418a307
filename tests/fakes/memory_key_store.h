// An in-memory system keyring with failure switches and a record of what was stored.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/key_store.h"

namespace orvo::test {

// Keeps passwords in a map keyed by service and user, and lets a test decide how lookups and
// stores turn out. The code under test comes in through `load`, `store`, `remove` and
// `ask_unlock`, while the test works on the same map and switches from its own side. One mutex
// guards all of that state except the call delay, which is atomic. Switches stay as set until they
// are changed back, and the counters only grow.
class MemoryKeyStore final : public platform::KeyStore {
public:
    struct Item {
        std::string text;
        std::string label;
        bool not_text = false;  // the store reports the password as not valid text
    };

    platform::KeyLookup load(std::string_view service, std::string_view user) override {
        // Sleeps before taking the mutex, so a slow call does not hold up other threads' calls or
        // the test's own checks.
        take_time();
        std::unique_lock lock(mutex_);
        // Counted before the wait, so `loads` shows a lookup that is still hanging.
        ++loads_;
        // A hung keyring answers no lookup until `answer_again`.
        answered_.wait(lock, [&] { return !hung_; });
        platform::KeyLookup out;
        // The switches are read after the wait, so one changed during a hang decides the answer.
        // Locked wins over unavailable, and both win over what the map holds.
        if (locked_) {
            out.status = platform::KeyLookup::Status::Locked;
            return out;
        }
        if (unavailable_) {
            out.status = platform::KeyLookup::Status::Unavailable;
            out.error = *unavailable_;
            return out;
        }
        auto found = items_.find({std::string(service), std::string(user)});
        if (found == items_.end()) {
            out.status = platform::KeyLookup::Status::Missing;
        } else if (found->second.not_text) {
            // The item exists but its text is not handed over, which keeps this case apart from
            // Missing.
            out.status = platform::KeyLookup::Status::NotText;
        } else {
            out.status = platform::KeyLookup::Status::Found;
            out.text = platform::SecretText(found->second.text);
        }
        return out;
    }

    Result<void> store(std::string_view service, std::string_view user, std::string_view label,
                       std::string_view text) override {
        take_time();
        std::lock_guard lock(mutex_);
        // Refused attempts count too: after one failed and one good store, `stores` gives 2.
        ++stores_;
        if (fail_store_)
            return AppError::message(*fail_store_);
        // Replaces the whole item, label included. An item that was set as not text becomes
        // readable again, since `not_text` falls back to false.
        items_[{std::string(service), std::string(user)}] = Item{std::string(text), std::string(label)};
        return ok();
    }

    Result<void> remove(std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        if (unavailable_)
            return AppError::message(*unavailable_);
        // Removing an item that is not there succeeds as well.
        items_.erase({std::string(service), std::string(user)});
        return ok();
    }

    void ask_unlock() override {
        std::lock_guard lock(mutex_);
        // Just notes the request. The keyring stays locked until the test calls `unlock_keyring`,
        // so a test decides if and when the user gives in.
        ++asks_;
    }

    // Switches and inspection for tests.
    // Locked: every lookup answers Locked until `unlock`, which tells the watchers as the keyring's signal does.
    void lock_keyring() {
        std::lock_guard lock(mutex_);
        locked_ = true;
    }
    void unlock_keyring() {
        {
            std::lock_guard lock(mutex_);
            locked_ = false;
        }
        // Called after the mutex is let go, so that a watcher told here can call `load` at once
        // without blocking on it.
        tell_unlocked();
    }
    // Hung: every lookup waits, as one behind a prompt nobody answers does, until `answer_again`.
    void hang() {
        std::lock_guard lock(mutex_);
        // Affects `load` alone; stores and removals still go through, because a waiting lookup
        // does not keep the mutex.
        hung_ = true;
    }
    void answer_again() {
        {
            std::lock_guard lock(mutex_);
            hung_ = false;
        }
        // Wakes all waiting lookups, as several threads may be stuck at the same time.
        answered_.notify_all();
    }
    int asks() const {
        std::lock_guard lock(mutex_);
        return asks_;
    }
    // Puts an item in place behind the code's back: it ignores the failure switches and the delay,
    // and does not count as a store.
    void set(std::string_view user, std::string text, bool not_text = false) {
        std::lock_guard lock(mutex_);
        items_[{"MIVOR", std::string(user)}] = Item{std::move(text), "set by test", not_text};
    }
    void erase(std::string_view user) {
        std::lock_guard lock(mutex_);
        items_.erase({"MIVOR", std::string(user)});
    }
    // Returns a copy, looked up under the same fixed service name that `set` and `erase` use. An
    // item stored under another service shows up in `items` only.
    std::optional<Item> get(std::string_view user) const {
        std::lock_guard lock(mutex_);
        auto found = items_.find({"MIVOR", std::string(user)});
        if (found == items_.end())
            return std::nullopt;
        return found->second;
    }
    std::map<std::pair<std::string, std::string>, Item> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // Makes lookups and removals fail with this text; nullopt brings the keyring back. Stores have
    // a switch of their own in `fail_stores`.
    void make_unavailable(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        unavailable_ = std::move(error);
    }
    void fail_stores(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        fail_store_ = std::move(error);
    }
    // Each load and store takes this long, as a system keyring's round trip does.
    void take(std::chrono::milliseconds each) { each_call_.store(each); }
    int stores() const {
        std::lock_guard lock(mutex_);
        return stores_;
    }
    int loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }

private:
    void take_time() const {
        if (auto each = each_call_.load(); each.count() > 0) std::this_thread::sleep_for(each);
    }

    // Atomic because it is read before the mutex is taken; zero skips the sleep.
    std::atomic<std::chrono::milliseconds> each_call_{std::chrono::milliseconds(0)};
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Item> items_;
    std::optional<std::string> unavailable_;
    std::optional<std::string> fail_store_;
    int loads_ = 0;
    int stores_ = 0;
    int asks_ = 0;
    bool locked_ = false;
    bool hung_ = false;
    std::condition_variable answered_;
};

}  // namespace orvo::test
