// The user's known folders: roaming data, local data (logs), profile and the user's name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace orvo::platform {

class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // Where per-user program data lives (files the owner keeps).
    virtual Result<std::filesystem::path> roaming_data() const = 0;
    // Where per-user state such as logs lives.
    virtual Result<std::filesystem::path> local_data() const = 0;
    virtual Result<std::filesystem::path> profile() const = 0;
    // The account's user name, when the environment tells it.
    virtual std::optional<std::string> user_name() const = 0;
};

// XDG base directories ($XDG_DATA_HOME, $XDG_STATE_HOME, falling back under $HOME) and $USER/$LOGNAME.
class XdgFolders final : public KnownFolders {
public:
    Result<std::filesystem::path> roaming_data() const override;
    Result<std::filesystem::path> local_data() const override;
    Result<std::filesystem::path> profile() const override;
    std::optional<std::string> user_name() const override;
};

}  // namespace orvo::platform
