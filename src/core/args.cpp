/*
 * Looks up a command's arguments in its JSON record and words the refusals. A read is first
 * compared with the command's table entry, then the key is found and its value converted. The
 * record is held by reference, so taking a secret out changes the caller's own object.
 */
#include "core/args.h"

#include "common/log.h"
#include "common/verify.h"

namespace orvo::core {

Args::Args(std::string_view command, nlohmann::json& record)
    : command_(command), spec_(find_command(command)), record_(record) {}

void Args::check_declared(std::string_view key, ArgRead read) const {
    if (!spec_) return;
    auto fault = declared_read_fault(*spec_, key, read);
    if (!fault) return;
    log::error("mivor_lib", "command table: {}", *fault);
#ifndef NDEBUG
    detail::verify_failed(fault->c_str(), __FILE__, __LINE__);
#endif
}

nlohmann::json const* Args::find(std::string_view key) const {
    // A record that is not an object has no keys, so a required argument is reported as missing.
    if (!record_.is_object())
        return nullptr;
    auto found = record_.find(key);
    return found == record_.end() ? nullptr : &*found;
}

// The key must be present, since the iterator is used unchecked: callers go through `find` first.
nlohmann::json Args::take(std::string_view key) {
    auto found = record_.find(key);
    auto taken = std::move(*found);
    record_.erase(found);
    return taken;
}

Result<std::string> Args::take_secret(std::string_view key) {
    check_declared(key, ArgRead::String);
    auto const* value = find(key);
    if (!value)
        return missing(key);
    auto read = json_read::Reader<std::string>::read(*value);
    if (!read)
        return refuse(key, read.error().text());
    // The read is a copy; the record's string is wiped before the member goes.
    auto taken = take(key);
    wipe_json(taken);
    return read;
}

AppError Args::refuse(std::string_view key, std::string_view reason) const {
    return AppError::plain(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

AppError Args::missing(std::string_view key) const {
    // The reason is wrapped by `refuse`, so the final text names command and key twice.
    return refuse(key, fmt::format("command {} missing required key {}", command_, key));
}

}  // namespace orvo::core
