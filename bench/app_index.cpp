// One cold build of the application index in this fresh process, by our scan or by GIO's list of every
// application, over the folders XDG_DATA_HOME and XDG_DATA_DIRS name. Prints {"entries": N, "seconds": S}.
#include <chrono>
#include <cstdio>
#include <cstring>

#include <gio/gio.h>

#include "system/apps/index.h"

int main(int argc, char** argv) {
    bool gio = argc > 1 && std::strcmp(argv[1], "--gio") == 0;
    auto start = std::chrono::steady_clock::now();
    std::size_t entries = 0;
    if (gio) {
        GList* all = g_app_info_get_all();
        for (GList* it = all; it; it = it->next)
            if (g_app_info_should_show(G_APP_INFO(it->data)))
                ++entries;
        g_list_free_full(all, g_object_unref);
    } else {
        entries = orvo::system::apps::scan_applications(orvo::system::apps::application_roots()).size();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"entries\": %zu, \"seconds\": %.6f}\n", entries, seconds);
    return 0;
}
