#include "core/args.h"

namespace orvo::core {

nlohmann::json const* Args::find(std::string_view key) const {
    if (!record_.is_object())
        return nullptr;
    auto found = record_.find(key);
    return found == record_.end() ? nullptr : &*found;
}

AppError Args::refuse(std::string_view key, std::string_view reason) const {
    return AppError::plain(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

AppError Args::missing(std::string_view key) const {
    return refuse(key, fmt::format("command {} missing required key {}", command_, key));
}

}  // namespace orvo::core
