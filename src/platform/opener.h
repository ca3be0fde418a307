// Opening folders, files and links with the desktop's default handler.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace orvo::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Shows a folder in the file manager.
    virtual Result<void> open_folder(std::filesystem::path const& folder) = 0;
    // Opens a URI (http, https, mailto, file) with its default handler.
    virtual Result<void> open_uri(std::string_view uri) = 0;
};

// GIO's default-handler lookup (the desktop's MIME associations).
class GioOpener final : public Opener {
public:
    Result<void> open_folder(std::filesystem::path const& folder) override;
    Result<void> open_uri(std::string_view uri) override;
};

}  // namespace orvo::platform
