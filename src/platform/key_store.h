// The system keyring: small secrets (keys as text) stored under a service and a user name.
// The Linux implementation talks to the Secret Service through libsecret; tests use an in-memory store.
#pragma once

#include <memory>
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

// What a lookup found.
struct KeyLookup {
    enum class Status { Found, Missing, NotText, Unavailable };
    Status status = Status::Missing;
    SecretText text;    // Found: the stored text
    std::string error;  // Unavailable: the store's error text
};

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The text stored for (service, user).
    virtual KeyLookup load(std::string_view service, std::string_view user) = 0;
    // Creates or replaces the item for (service, user); failures carry the store's error text.
    virtual Result<void> store(std::string_view service, std::string_view user, std::string_view label,
                               std::string_view text) = 0;
    // Deletes the item for (service, user); an item that is not there is no error.
    virtual Result<void> remove(std::string_view service, std::string_view user) = 0;
};

// The Secret Service store (libsecret). Without a D-Bus session bus every call answers unavailable
// rather than autolaunching one.
std::shared_ptr<KeyStore> make_libsecret_key_store();

}  // namespace orvo::platform
