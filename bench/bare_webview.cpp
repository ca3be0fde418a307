// The baseline of the shell_idle benchmark: one GTK window with a WebKit view and the same web-view
// settings as the shell, showing a static page, shown once the page has loaded. With "--three", also the
// two small windows of the shell (the quick chat and the control bar) with pages of their own, their views
// sharing the first one's web process as the shell's do. "--page FILE" and "--small-page FILE" show the
// pages in those files instead of the built-in static ones. "--print-title" writes the main page's title to
// standard output, a line each time it changes: how a page of the key_path benchmark reports. Runs until SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char const* page = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Orvo</title>
<style>
html,body{background:#08070c;margin:0;height:100%;color:#f4f2fa;font:15px/1.5 sans-serif}
main{display:flex;flex-direction:column;align-items:center;justify-content:center;height:100%;gap:12px}
.face{width:200px;height:200px;border-radius:40%;background:linear-gradient(#f3efff,#b9a5f5)}
h1{font-size:30px;margin:0}
</style></head>
<body><main><div class="face"></div><h1>Good evening</h1><p>A static page of the main window's size.</p></main></body>
</html>)HTML";

constexpr char const* small_page = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Orvo</title>
<style>
html,body{background:transparent;margin:0;height:100%;color:#f4f2fa;font:15px/1.5 sans-serif}
main{background:#08070c;border-radius:16px;height:100%;display:flex;align-items:center;justify-content:center}
</style></head>
<body><main><p>A static page of a small window's size.</p></main></body>
</html>)HTML";

// The page in `file`, or `fallback` without one; a file that cannot be read ends the program.
std::string page_from(char const* file, char const* fallback) {
    if (!file)
        return fallback;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "bench_bare_webview: cannot read %s\n", file);
        std::exit(2);
    }
    return text.str();
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    std::printf("%s\n", webkit_web_view_get_title(view) ? webkit_web_view_get_title(view) : "");
    std::fflush(stdout);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
    if (event == WEBKIT_LOAD_FINISHED)
        gtk_widget_show(GTK_WIDGET(window));
}

GtkWidget* make_window(char const* title, int width, int height, WebKitWebView* view, char const* html) {
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    webkit_web_view_load_html(view, html, "about:blank");
    return window;
}

// The small windows show only what their page paints, as the shell's do.
GtkWidget* make_small_window(char const* title, int width, int height, WebKitWebView* related,
                             WebKitSettings* settings, char const* html) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings, nullptr));
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    auto* window = make_window(title, width, height, view, html);
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv))
        return 1;
    bool three = false;
    bool print_title = false;
    char const* page_file = nullptr;
    char const* small_page_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--three") == 0)
            three = true;
        else if (std::strcmp(argv[i], "--print-title") == 0)
            print_title = true;
        else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc)
            page_file = argv[++i];
        else if (std::strcmp(argv[i], "--small-page") == 0 && i + 1 < argc)
            small_page_file = argv[++i];
        else {
            std::fprintf(stderr, "bench_bare_webview: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    auto main_html = page_from(page_file, page);
    auto small_html = page_from(small_page_file, small_page);
    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    auto* context = webkit_web_context_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    GdkRGBA background{8 / 255.0, 7 / 255.0, 12 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);

    if (print_title)
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), nullptr);
    auto* window = make_window("Bare", 1280, 820, view, main_html.c_str());
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* quick = nullptr;
    GtkWidget* hud = nullptr;
    if (three) {
        quick = make_small_window("Bare", 440, 700, view, settings, small_html.c_str());
        hud = make_small_window("Bare control", 420, 56, view, settings, small_html.c_str());
    }

    auto* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    for (auto* w : {hud, quick, window})
        if (w)
            gtk_widget_destroy(w);
    g_main_loop_unref(loop);
    g_object_unref(context);
    g_object_unref(settings);
    return 0;
}
