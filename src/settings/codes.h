// The settings store's error codes and their fixed sentences.
#pragma once

namespace orvo::settings::codes {

inline constexpr char const* save_failed = "settings_save_failed";
inline constexpr char const* not_ready_message = "Settings are still loading. Try again in a moment.";

}  // namespace orvo::settings::codes
