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
    // Starts the application a desktop entry (".desktop" file) describes.
    virtual Result<void> launch_entry(std::filesystem::path const& desktop_file) = 0;
    // Starts a program file, with no arguments and no shell.
    virtual Result<void> run_program(std::filesystem::path const& program) = 0;
};

// GIO's default-handler lookup (the desktop's MIME associations).
class GioOpener final : public Opener {
public:
    Result<void> open_folder(std::filesystem::path const& folder) override;
    Result<void> open_uri(std::string_view uri) override;
    Result<void> launch_entry(std::filesystem::path const& desktop_file) override;
    Result<void> run_program(std::filesystem::path const& program) override;
};

}  // namespace orvo::platform
