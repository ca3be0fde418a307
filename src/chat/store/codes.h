// Error codes and sentences of the conversation store, its commands and the attachments.
#pragma once

#include "common/app_error.h"

namespace orvo::chat::store::codes {

// The shared codes (not_ready, not_found, invalid_input, …) are spelled the same here.
using namespace ::orvo::codes;

inline constexpr char const* invalid_id = "invalid_id";
inline constexpr char const* delete_failed = "delete_failed";
inline constexpr char const* workspace_unavailable = "workspace_unavailable";
inline constexpr char const* file_not_found = "file_not_found";
inline constexpr char const* file_unreadable = "file_unreadable";
inline constexpr char const* not_a_file = "not_a_file";
inline constexpr char const* file_too_large = "file_too_large";
inline constexpr char const* copy_failed = "copy_failed";
inline constexpr char const* attachment_outside = "invalid_attachment";

inline constexpr char const* not_ready_text = "Conversations are still loading. Try again in a moment.";
inline constexpr char const* invalid_id_text = "That conversation id is not valid.";
inline constexpr char const* gone_text = "This conversation doesn't exist anymore.";
inline constexpr char const* deleted_text = "This conversation was deleted.";
inline constexpr char const* empty_title_text = "The conversation title can't be empty.";

}  // namespace orvo::chat::store::codes
