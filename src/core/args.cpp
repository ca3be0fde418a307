#include "core/args.h"

namespace orvo::core {

nlohmann::json const* Args::find(std::string_view key) const {
    if (!record_.is_object())
        return nullptr;
    auto found = record_.find(key);
    return found == record_.end() ? nullptr : &*found;
}

nlohmann::json Args::take(std::string_view key) {
    auto found = record_.find(key);
    auto taken = std::move(*found);
    record_.erase(found);
    return taken;
}

Result<std::string> Args::take_secret(std::string_view key) {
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
    return refuse(key, fmt::format("command {} missing required key {}", command_, key));
}

}  // namespace orvo::core
