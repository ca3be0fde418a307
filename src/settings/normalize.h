// Repairing a settings record so every value is in its working range, and the small text rules it
// shares with start-up (the 40-character clip, the owner's name from the account, fresh identifiers).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/types.h"

namespace orvo::platform {
class KnownFolders;
}

namespace orvo::settings {

// Trims texts, clamps numbers, fills empty required texts and gives list entries identifiers. Applying it
// to an already normalised record changes nothing.
void normalize(Settings& settings, std::filesystem::path const& default_workspace);

// The first 40 characters (code points) of `text`, white space then trimmed from the end.
std::string clip_chars(std::string_view text);

// The owner's name from one account-name candidate, or none when the candidate is generic or unusable.
std::optional<std::string> owner_name_from(std::string_view candidate);
// The first usable candidate: the account's user name, then the profile folder's last component.
std::optional<std::string> derive_owner_name(platform::KnownFolders const& folders);

// A random UUID version 4 in lower-case text.
std::string new_uuid();

}  // namespace orvo::settings
