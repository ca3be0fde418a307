#include "platform/opener.h"

#include <memory>
#include <string>

#include <gio/gio.h>

namespace orvo::platform {
namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
    void operator()(char* p) const { g_free(p); }
};

}  // namespace

Result<void> GioOpener::open_uri(std::string_view uri) {
    GError* raw = nullptr;
    std::string text(uri);
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
        std::unique_ptr<GError, GErrorFree> error(raw);
        return AppError::shell(error ? error->message : "no handler for the address");
    }
    return ok();
}

Result<void> GioOpener::open_folder(std::filesystem::path const& folder) {
    std::unique_ptr<char, GFree> uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    if (!uri)
        return AppError::shell("the folder path cannot be turned into an address");
    return open_uri(uri.get());
}

}  // namespace orvo::platform
