/*
 * Turns the URIs of a drag into file paths with GLib's own converter.
 */
#include "lib/shell/drop_paths.h"

#include <glib.h>

namespace orvo::lib::shell {

std::vector<std::string> local_paths_from_uris(std::vector<std::string> const& uris) {
    std::vector<std::string> paths;
    for (auto const& uri : uris) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0) && g_path_is_absolute(path);
        if (local)
            paths.emplace_back(path);
        // GLib allocates both strings and g_free accepts null, so a refused URI is released the
        // same way.
        g_free(path);
        g_free(host);
    }
    return paths;
}

}  // namespace orvo::lib::shell
