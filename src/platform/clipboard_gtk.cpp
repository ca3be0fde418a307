/*
 * Reads, sets and clears the desktop clipboard with GTK calls made on the main thread. Each public
 * method packs its calls into a lambda and hands it to on_main(), which returns only once the work
 * has run, so a busy main thread holds up a caller on another thread.
 */
#include "platform/clipboard_gtk.h"

#include <functional>
#include <future>

#include <gtk/gtk.h>

namespace orvo::platform {
namespace {

// GTK's clipboard belongs to the main thread; from elsewhere the call waits for it there.
template <class T>
T on_main(std::function<T()> work) {
    if (g_main_context_is_owner(g_main_context_default()))
        return work();
    // The callback gets only the address of this local task, so the function must not return
    // before the task has run.
    std::packaged_task<T()> task(std::move(work));
    auto result = task.get_future();
    g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
        (*static_cast<std::packaged_task<T()>*>(data))();
        return G_SOURCE_REMOVE;
    }, &task);
    return result.get();
}

::GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

Result<std::optional<std::string>> GtkClipboard::read_text() {
    return on_main<Result<std::optional<std::string>>>([]() -> Result<std::optional<std::string>> {
        gchar* text = gtk_clipboard_wait_for_text(board());
        // Null is the ordinary answer for a clipboard without text, not an error.
        if (!text)
            return std::optional<std::string>{};
        std::string out(text);
        g_free(text);
        return std::optional<std::string>(std::move(out));
    });
}

Result<void> GtkClipboard::write_text(std::string_view text) {
    std::string copy(text);
    return on_main<Result<void>>([copy]() -> Result<void> {
        gtk_clipboard_set_text(board(), copy.c_str(), static_cast<gint>(copy.size()));
        // Offers the text to a clipboard manager, so that it can outlast this process.
        gtk_clipboard_store(board());
        return ok();
    });
}

Result<void> GtkClipboard::clear() {
    return on_main<Result<void>>([]() -> Result<void> {
        gtk_clipboard_clear(board());
        return ok();
    });
}

}  // namespace orvo::platform
