#include "platform/opener.h"

#include <sys/stat.h>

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

// In the started program, between fork and exec: the owner's own file mode mask rather than Orvo's private one,
// so what they save in it is made as they would make it themselves.
void owners_file_mask(gpointer) {
    if (int mask = owner_file_mask(); mask >= 0)
        ::umask(static_cast<mode_t>(mask));
}

// Starts `app` for the owner, with `uris` (none for an application alone). A desktop entry is spawned here with
// the owner's mask; GLib starts one that asks for D-Bus activation through the session bus, which gives it the
// session's own.
Result<void> launch(GAppInfo* app, GList* uris, char const* failure) {
    GError* raw = nullptr;
    auto context = launch_context();
    bool started = G_IS_DESKTOP_APP_INFO(app)
                       ? g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), uris, context.get(),
                                                                   G_SPAWN_SEARCH_PATH, owners_file_mask, nullptr,
                                                                   nullptr, nullptr, &raw)
                       : g_app_info_launch_uris(app, uris, context.get(), &raw);
    if (!started) {
        std::unique_ptr<GError, GErrorFree> error(raw);
        return AppError::shell(error ? error->message : failure);
    }
    return ok();
}

}  // namespace

Result<void> GioOpener::open_uri(std::string_view uri) {
    std::string text(uri);
    // The handler GLib's default launch would pick: the scheme's own, else the one for the file's type.
    GAppInfo* app = nullptr;
    if (std::unique_ptr<char, GFree> scheme(g_uri_parse_scheme(text.c_str())); scheme && *scheme)
        app = g_app_info_get_default_for_uri_scheme(scheme.get());
    if (!app) {
        std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_uri(text.c_str()), &g_object_unref);
        GError* raw = nullptr;
        app = g_file_query_default_handler(file.get(), nullptr, &raw);
        if (!app) {
            std::unique_ptr<GError, GErrorFree> error(raw);
            return AppError::shell(error ? error->message : "no handler for the address");
        }
    }
    std::unique_ptr<GAppInfo, decltype(&g_object_unref)> owned(app, &g_object_unref);
    GList uris{.data = text.data(), .next = nullptr, .prev = nullptr};
    return launch(app, &uris, "no handler for the address");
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
    // GLib splits the entry's Exec line into an argument vector itself; no shell sees it.
    return launch(G_APP_INFO(info.get()), nullptr, "the application did not start");
}

Result<void> GioOpener::run_program(std::filesystem::path const& program) {
    std::string file = program.string();
    char* argv[] = {file.data(), nullptr};
    auto entries = environment_for_children();
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    GError* error_raw = nullptr;
    if (!g_spawn_async(nullptr, argv, envp.data(), G_SPAWN_DEFAULT, owners_file_mask, nullptr, nullptr, &error_raw)) {
        std::unique_ptr<GError, GErrorFree> error(error_raw);
        return AppError::shell(error ? error->message : "the program did not start");
    }
    return ok();
}

}  // namespace orvo::platform
