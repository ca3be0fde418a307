#include "platform/opener.h"

#include <memory>
#include <string>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/environment.h"

namespace orvo::platform {
namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
    void operator()(char* p) const { g_free(p); }
};

// A launch context that keeps Orvo's own switches out of the started application's environment.
std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)> launch_context() {
    std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)> context(g_app_launch_context_new(),
                                                                          &g_object_unref);
    for (auto const& own : own_switches())
        if (is_own_switch(own.name))
            g_app_launch_context_unsetenv(context.get(), own.name);
    return context;
}

}  // namespace

Result<void> GioOpener::open_uri(std::string_view uri) {
    GError* raw = nullptr;
    std::string text(uri);
    if (!g_app_info_launch_default_for_uri(text.c_str(), launch_context().get(), &raw)) {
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

Result<void> GioOpener::launch_entry(std::filesystem::path const& desktop_file) {
    GDesktopAppInfo* raw = g_desktop_app_info_new_from_filename(desktop_file.c_str());
    if (!raw)
        return AppError::shell("the desktop entry cannot be read");
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(raw, &g_object_unref);
    GError* error_raw = nullptr;
    // GLib splits the entry's Exec line into an argument vector itself; no shell sees it.
    if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, launch_context().get(), &error_raw)) {
        std::unique_ptr<GError, GErrorFree> error(error_raw);
        return AppError::shell(error ? error->message : "the application did not start");
    }
    return ok();
}

Result<void> GioOpener::run_program(std::filesystem::path const& program) {
    std::string file = program.string();
    char* argv[] = {file.data(), nullptr};
    auto entries = environment_for_children();
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    GError* error_raw = nullptr;
    if (!g_spawn_async(nullptr, argv, envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error_raw)) {
        std::unique_ptr<GError, GErrorFree> error(error_raw);
        return AppError::shell(error ? error->message : "the program did not start");
    }
    return ok();
}

}  // namespace orvo::platform
