/*
 * Draws the tray icon and its GTK menu through the Ayatana indicator library. show() clears any
 * earlier icon, copies the ids and the callback into Impl and builds one menu item per entry; a
 * chosen item finds its id by index and passes it to the callback. remove() also runs from the
 * destructor, so the items, whose handlers hold a raw pointer to Impl, are destroyed before Impl
 * goes.
 */
#include "platform/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "common/shared_library.h"

namespace orvo::platform {
namespace {

// The indicator library and its menu-export libraries are opened when the icon is first shown, after the
// main window has started loading, rather than by the program's start.
#define ORVO_INDICATOR_FUNCTIONS(X) \
    X(app_indicator_new) \
    X(app_indicator_set_title) \
    X(app_indicator_set_menu) \
    X(app_indicator_set_secondary_activate_target) \
    X(app_indicator_set_status)

struct Indicator {
    ORVO_INDICATOR_FUNCTIONS(ORVO_LIBRARY_FIELD)
    std::string error;  // why the library is unavailable; empty once every function is found
};

// Later calls return the same table, so a library that could not be loaded stays unavailable until
// the program ends.
Indicator const& indicator_library() {
    static Indicator const loaded = [] {
        static SharedLibrary library("libayatana-appindicator3.so.1");
        Indicator table;
        (void)(true ORVO_INDICATOR_FUNCTIONS(ORVO_LIBRARY_BIND));
        return table;
    }();
    return loaded;
}

}  // namespace

struct AppIndicatorTray::Impl {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(std::string_view)> activated;
    std::vector<std::string> ids;
};

AppIndicatorTray::AppIndicatorTray() : impl_(std::make_unique<Impl>()) {}
AppIndicatorTray::~AppIndicatorTray() { remove(); }

Result<void> AppIndicatorTray::show(std::vector<TrayEntry> const& entries, std::function<void(std::string_view)> activated) {
    // Makes show() repeatable: without this a second call would overwrite the pointers and leave
    // the old icon and menu with no owner.
    remove();
    impl_->activated = std::move(activated);
    impl_->ids.clear();
    for (auto const& e : entries)
        impl_->ids.push_back(e.id);
    auto const& api = indicator_library();
    if (!api.error.empty())
        return AppError::shell("the tray icon is unavailable: " + api.error);
    impl_->indicator = api.app_indicator_new("app.orvo.desktop", "user-available", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!impl_->indicator)
        return AppError::shell("the indicator could not be created");
    impl_->menu = gtk_menu_new();
    // A new menu has a floating reference. Sinking it makes this class an owner, with one
    // reference for remove() to drop.
    g_object_ref_sink(impl_->menu);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* item = gtk_menu_item_new_with_label(entries[i].label.c_str());
        // The index is packed into the pointer value itself, so nothing needs freeing. Index 0 is
        // stored as a null pointer and reads back as 0.
        g_object_set_data(G_OBJECT(item), "orvo-index", GSIZE_TO_POINTER(i));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                             auto* impl = static_cast<Impl*>(data);
                             auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(it), "orvo-index"));
                             if (impl->activated && index < impl->ids.size())
                                 impl->activated(impl->ids[index]);
                         }),
                         impl_.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), item);
    }
    gtk_widget_show_all(impl_->menu);
    api.app_indicator_set_title(impl_->indicator, "Orvo");
    api.app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
    // A middle click on the icon opens the window, as the first entry does.
    if (GList* items = gtk_container_get_children(GTK_CONTAINER(impl_->menu))) {
        api.app_indicator_set_secondary_activate_target(impl_->indicator, GTK_WIDGET(items->data));
        // Frees only the list cells; the items belong to the menu.
        g_list_free(items);
    }
    api.app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return ok();
}

void AppIndicatorTray::remove() {
    if (impl_->indicator) {
        indicator_library().app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(impl_->indicator);
        impl_->indicator = nullptr;
    }
    if (impl_->menu) {
        // Destroying takes the menu apart along with its items, but the object's memory can go
        // only once the reference taken in show() is dropped too.
        gtk_widget_destroy(impl_->menu);
        g_object_unref(impl_->menu);
        impl_->menu = nullptr;
    }
}

}  // namespace orvo::platform
