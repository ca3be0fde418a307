// Attachments: files copied, or pasted content saved, into a folder of their own named by the
// attachment's id, and the check that a record handed back by the UI really names such a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/store/records.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::chat::store {

// 30 MiB; exactly this many bytes is accepted.
inline constexpr std::uint64_t max_attachment_bytes = 31'457'280;

struct MimeKind {
    std::string_view mime;
    AttachmentKind kind;
};

// The lower-cased text after the last dot of the last component, when there is one.
std::optional<std::string> file_extension(std::string_view name);
MimeKind mime_for_extension(std::optional<std::string> const& extension);

// Checks every path first, then copies each file into its own folder; all or nothing.
Result<std::vector<Attachment>> import_files(App& app, std::vector<std::string> const& paths);
// Decodes base64 (or a whole data URL), cleans the name and stores the bytes.
Result<Attachment> import_pasted(App& app, std::string_view name, std::string_view mime, std::string_view data_base64);

// The attachment's own folder, when its id is a valid folder name and its path resolves (links
// followed) to a file directly inside `<attachments folder>/<id>/`; any other record is refused.
Result<std::filesystem::path> attachment_folder(std::filesystem::path const& attachments_dir,
                                                Attachment const& attachment);

// Strict standard base64 with optional padding; none when the text is not valid.
std::optional<std::string> decode_base64(std::string_view text);
// The name a pasted file is stored under (before the extension that its type may add).
std::string clean_pasted_name(std::string_view name);

}  // namespace orvo::chat::store
