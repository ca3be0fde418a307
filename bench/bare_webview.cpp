// The baseline of the shell_idle benchmark: one GTK window with a WebKit view and the same web-view
// settings as the shell, showing a static page, shown once the page has loaded. Runs until SIGTERM.
#include <csignal>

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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
    if (event == WEBKIT_LOAD_FINISHED)
        gtk_widget_show(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv))
        return 1;
    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    auto* context = webkit_web_context_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    GdkRGBA background{8 / 255.0, 7 / 255.0, 12 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    webkit_web_view_load_html(view, page, "about:blank");

    auto* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    gtk_widget_destroy(window);
    g_main_loop_unref(loop);
    g_object_unref(context);
    g_object_unref(settings);
    return 0;
}
