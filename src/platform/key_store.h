// The system keyring: small secrets (keys as text) stored under a service and a user name.
// The Linux implementation talks to the Secret Service through libsecret; tests use an in-memory store.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/wipe.h"

namespace orvo::platform {

// Overwrites the whole buffer of `text` with zeros and empties it.
using orvo::wipe;

// A text that is wiped when it is released.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe(text_);
            text_ = std::move(other.text_);
            wipe(other.text_);
        }
        return *this;
    }
    SecretText(SecretText const&) = delete;
    SecretText& operator=(SecretText const&) = delete;
    ~SecretText() { wipe(text_); }

    std::string const& str() const { return text_; }
    std::string& str() { return text_; }

private:
    std::string text_;
};

// What a lookup found. Locked: the item is there, but the keyring holding it is locked and the lookup
// asked no one to unlock it.
struct KeyLookup {
    enum class Status { Found, Missing, NotText, Unavailable, Locked };
    Status status = Status::Missing;
    SecretText text;    // Found: the stored text
    std::string error;  // Unavailable: the store's error text
};

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The text stored for (service, user). Never prompts: a locked keyring answers Locked.
    virtual KeyLookup load(std::string_view service, std::string_view user) = 0;
    // Creates or replaces the item for (service, user); failures carry the store's error text.
    virtual Result<void> store(std::string_view service, std::string_view user, std::string_view label,
                               std::string_view text) = 0;
    // Deletes the item for (service, user); an item that is not there is no error.
    virtual Result<void> remove(std::string_view service, std::string_view user) = 0;

    // Asks the owner to unlock the keyring, on a thread of the store's own and never more than once at a
    // time: a call while a prompt is open joins it. Returns at once. A store that cannot be locked does
    // nothing.
    virtual void ask_unlock() {}
    // `unlocked` runs, on a thread of the store's own, each time the keyring is unlocked (by the prompt
    // asked for above, or by the owner elsewhere) while the returned handle is held. It must not wait.
    using Watch = std::shared_ptr<void>;
    virtual Watch watch_unlocks(std::function<void()> unlocked);

protected:
    // Runs every watcher's `unlocked`.
    void tell_unlocked();

private:
    std::mutex watchers_mutex_;
    std::vector<std::weak_ptr<std::function<void()>>> watchers_;
};

inline KeyStore::Watch KeyStore::watch_unlocks(std::function<void()> unlocked) {
    auto held = std::make_shared<std::function<void()>>(std::move(unlocked));
    std::lock_guard lock(watchers_mutex_);
    std::erase_if(watchers_, [](auto const& w) { return w.expired(); });
    watchers_.push_back(held);
    return held;
}

inline void KeyStore::tell_unlocked() {
    std::vector<std::shared_ptr<std::function<void()>>> live;
    {
        std::lock_guard lock(watchers_mutex_);
        for (auto const& w : watchers_)
            if (auto held = w.lock()) live.push_back(std::move(held));
    }
    for (auto const& unlocked : live) (*unlocked)();
}

// The Secret Service store (libsecret). Without a D-Bus session bus every call answers unavailable
// rather than autolaunching one.
std::shared_ptr<KeyStore> make_libsecret_key_store();

}  // namespace orvo::platform
