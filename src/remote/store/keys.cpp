#include "remote/host.h"

#include <fmt/core.h>

#include "platform/key_store.h"
#include "remote/codes.h"
#include "remote/wire/messages.h"

namespace orvo::remote {

std::string device_key_name(std::string_view device_id) { return fmt::format("device:{}", device_id); }
std::string controller_key_name(std::string_view controller_id) {
    return fmt::format("agent-controller:{}", controller_id);
}

Result<std::optional<transport::Key32>> PairingKeys::load(std::string_view name) {
    auto found = store_->load(key_service, name);
    switch (found.status) {
    case platform::KeyLookup::Status::Missing: return std::optional<transport::Key32>{};
    case platform::KeyLookup::Status::Unavailable: return AppError::message(found.error);
    case platform::KeyLookup::Status::Locked: return AppError::message(locked_text);
    case platform::KeyLookup::Status::NotText: return AppError::message("stored key is not valid");
    case platform::KeyLookup::Status::Found: break;
    }
    auto decoded = wire::decode_base64(found.text.str());
    if (!decoded) return AppError::message("stored key is not valid");
    if (decoded->str().size() != transport::key_bytes) return AppError::message("stored key has the wrong length");
    return std::optional<transport::Key32>(transport::Key32::from(decoded->str()));
}

Result<void> PairingKeys::save(std::string_view name, transport::Key32 const& key) {
    platform::SecretText text{wire::encode_base64(key.view())};
    TRY(store_->store(key_service, name, fmt::format("Orvo remote key {}", name), text.str()));
    auto back = load(name);
    if (!back || !*back || !(**back == key))
        return AppError::message("the key could not be read back from the keyring");
    return ok();
}

Result<void> PairingKeys::remove(std::string_view name) { return store_->remove(key_service, name); }

void PairingKeys::ask_unlock() { store_->ask_unlock(); }

std::shared_ptr<void> PairingKeys::watch_unlocks(std::function<void()> unlocked) {
    return store_->watch_unlocks(std::move(unlocked));
}

}  // namespace orvo::remote
