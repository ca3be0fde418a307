/*
 * Runs the program's windows on GTK, each holding one WebKit view, and links the pages to the
 * program. GtkShell::create prepares assets, saved window states, the invoker and the web context
 * before a window exists, since the windows rely on them. A page's call goes from the injected
 * bridge through on_message to the invoker and comes back as a JSON envelope; events go the other
 * way, to pages that subscribed. These paths share the map of windows in Impl, keyed by label.
 * Replies and events pass through run_on_main, because GTK and WebKit are used from the main
 * thread.
 */
#include "lib/shell/gtk_shell.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <future>
#include <map>
#include <mutex>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "common/base64.h"
#include "common/json_parse.h"
#include "common/wipe.h"
#include "common/log.h"
#include "lib/shell/acl.h"
#include "lib/shell/asset_scope.h"
#include "lib/shell/drop_paths.h"
#include "lib/shell/file_filters.h"
#include "lib/shell/invoke.h"
#include "lib/shell/listeners.h"
#include "lib/shell/log_target.h"
#include "lib/shell/window_icon.h"
#include "lib/shell/window_state.h"
#if ORVO_TEST_HOOKS
#include "lib/shell/automation.h"
#endif
#include "core/startup_hooks.h"
#include "platform/opener.h"
#include "system/quit.h"

namespace orvo::lib::shell {
namespace {

using nlohmann::json;


// Every window of the program carries the mark as its icon, at the sizes window managers ask for, drawn
// at build time.
void set_window_icon() {
    // Each pixbuf in the list carries a reference of its own, because the loader drops its one
    // when it is released. GTK takes its own references from the list, so g_list_free_full at the
    // end gives back just ours.
    GList* icons = nullptr;
    std::string failure;
    for (auto png : window_icon_pngs) {
        GError* error = nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
        if (!loader) {
            failure = error ? error->message : "GdkPixbuf has no PNG loader";
            g_clear_error(&error);
            // Without a PNG loader no later size can be decoded either, so the loop ends here; a
            // single bad image is merely skipped.
            break;
        }
        auto const* bytes = reinterpret_cast<guchar const*>(png.data());
        bool written = gdk_pixbuf_loader_write(loader, bytes, png.size(), &error);
        // A loader must be closed before it is released, even after a failed write. The error
        // pointer goes to close only when the write succeeded, because GLib does not allow an
        // error to be stored over one that is already set.
        bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
        if (GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
            icons = g_list_append(icons, g_object_ref(pixbuf));
        else if (failure.empty())
            failure = error ? error->message : "the icon could not be decoded";
        g_clear_error(&error);
        g_object_unref(loader);
    }
    // Without an icon the windows still open; the window manager shows its own.
    if (!failure.empty())
        log::warn(log_target, "failed to load the default window icon from the application icon resource: {}", failure);
    if (icons)
        gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// The slash at the end takes part in the test of is_our_page: without it, a longer host that
// merely begins with localhost would pass as one of our pages.
constexpr std::string_view ui_origin = "orvo://localhost/";

// The page side of the invoke channel, installed before any page script runs. It first freezes the
// object prototype, so that no script of the page can pollute what every object inherits. A frozen data
// property would also refuse `obj.toString = …` on every ordinary object (strict code throws), which
// libraries do when they copy methods onto their own objects; so each of the prototype's methods first
// becomes a getter with a setter that gives the assigning object a property of its own, and the prototype
// itself stays as it was. Replies come back as one JSON envelope so that both outcomes keep their JSON value.
constexpr char const* bridge_source = R"JS((() => {
  if (!Object.isFrozen(Object.prototype)) {
    const proto = Object.prototype;
    for (const key of Reflect.ownKeys(proto)) {
      const held = Reflect.getOwnPropertyDescriptor(proto, key);
      if (!("value" in held) || !held.writable || !held.configurable) continue;
      const value = held.value;
      Reflect.defineProperty(proto, key, {
        get() { return value; },
        set(next) {
          if (this === proto) throw new TypeError("the object prototype is frozen");
          Reflect.defineProperty(this, key, { value: next, writable: true, enumerable: true, configurable: true });
        },
        enumerable: held.enumerable,
        configurable: false,
      });
    }
    Object.freeze(proto);
  }
  if (window.__ORVO__) return;
  const label = __LABEL__;
  const channel = window.webkit.messageHandlers.orvo;
  const handlers = new Map();
  const invoke = (cmd, args) =>
    channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args ?? {} })).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok && typeof reply.bytes === "string") {
        const raw = atob(reply.bytes);
        const bytes = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
        return bytes.buffer;
      }
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  const listen = (event, handler) =>
    invoke("plugin:event|listen", { event }).then((id) => {
      handlers.set(id, { event, handler });
      return () => {
        handlers.delete(id);
        return invoke("plugin:event|unlisten", { event, eventId: id });
      };
    });
  Object.defineProperty(window, "__ORVO_RECEIVE__", {
    value: (event, payload) => {
      const value = JSON.parse(payload);
      for (const entry of handlers.values()) {
        if (entry.event !== event) continue;
        try { entry.handler(value); } catch (error) { console.error(error); }
      }
    },
  });
  const caret = Object.freeze(__CARET__);
  Object.defineProperty(window, "__ORVO__", { value: Object.freeze({ label, invoke, listen, caret }) });
})();)JS";

// The desktop's caret blinking: whether it blinks, the length of one on-and-off cycle, and how long after the last
// input it keeps blinking before it stays lit.
struct CaretBlink {
    // These values are the fallback when GTK has no settings object: a cycle of 1200 ms and rest
    // after 10 seconds.
    bool blinks = true;
    int cycle_ms = 1200;
    std::int64_t timeout_ms = 10'000;
};

// WebKit blinks a focused field's caret for as long as the field has the focus (it takes the desktop's blink time,
// not its timeout), and every blink draws the window again, so a window left with a field focused never rests;
// with the desktop's blinking off it draws the caret on every frame instead. So the desktop's settings are read
// once, before the first view, and handed to the pages, which blink the caret themselves and let it rest; WebKit
// is left a blink so slow that its own caret stays lit. Native GTK fields of this program keep a steady caret.
CaretBlink const& take_caret_blink() {
    // The static is built once, so the lambda reads the desktop's values before it overwrites
    // them. A second read would find the G_MAXINT set here instead of the desktop's blink time;
    // later calls therefore get the stored copy.
    static CaretBlink const desktop = [] {
        CaretBlink read;
        auto* settings = gtk_settings_get_default();
        if (!settings)
            return read;
        gboolean blinks = TRUE;
        gint cycle_ms = read.cycle_ms, timeout_s = 10;
        g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &cycle_ms,
                     "gtk-cursor-blink-timeout", &timeout_s, nullptr);
        // A timeout of zero or less counts as no blinking. It comes in seconds and is widened to
        // 64 bits before the multiplication, so 10 becomes 10000 ms and a very large setting does
        // not overflow an int.
        read.blinks = blinks && timeout_s > 0;
        read.cycle_ms = cycle_ms;
        read.timeout_ms = std::int64_t{timeout_s} * 1000;
        g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", G_MAXINT, nullptr);
        return read;
    }();
    return desktop;
}

// A deleter for std::unique_ptr over GObject types: it gives back the one reference the pointer
// owns. unique_ptr does not call it for null, which g_object_unref would complain about.
template <class T>
struct GUnref {
    void operator()(T* p) const { g_object_unref(p); }
};

// WebKit returns a null address for a view that has loaded nothing; such a view counts as not
// ours.
bool is_our_page(char const* uri) { return uri && std::string_view(uri).starts_with(ui_origin); }

std::string address_for(std::string_view address) {
    return std::string(ui_origin) + std::string(address.empty() ? "index.html" : address);
}

}  // namespace

// The static functions are C callbacks. GLib hands each of them the pointer given when it was
// connected: the Impl for scheme requests and navigation, the Window for signals that concern one
// window. Both must outlive the widgets that may still call back, which decides the order in
// destroy_windows and in the destructor.
struct GtkShell::Impl {
    // The address of this object is handed to GTK and WebKit as callback data, so it lives on the
    // heap behind a unique_ptr and stays put when the map changes. The reference to content is
    // owned here; the view belongs to its top-level window, which destroy_windows destroys.
    struct Window {
        std::string label;
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* content = nullptr;
        // In physical pixels. Starting from zero makes the first configure event report a size.
        std::pair<int, int> last_size{0, 0};
        GtkShell::Impl* impl = nullptr;
        // Files dragged in from outside: over the window, and dropped with their paths still to arrive.
        bool drag_inside = false;
        bool drag_dropping = false;
        // Moves and close requests, for the windows whose owner asked for them.
        std::function<void(core::WindowEvent const&)> events;
        // The smallest int stands for "not yet known". Zero would not do: a window may stand at 0,
        // 0, and its first position would then go unreported.
        std::pair<int, int> last_position{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
    };

    App* app = nullptr;
    core::Dispatcher* dispatcher = nullptr;
    GtkShell* self = nullptr;
    ShellOptions options;
    std::unique_ptr<AssetServer> assets;
    // Stays null when the options name no data directory; serve_local then refuses every request.
    std::unique_ptr<AssetScope> scope;
    // Records which window listens to which event. It is asked before an event is sent, and a
    // window's entries are dropped when its page starts to load again.
    Listeners listeners;
    std::unique_ptr<Invoker> invoker;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    std::string caret_json = "null";  // the desktop's caret blinking, as the bridge hands it to each page
    // std::less<> lets find look up a string_view without building a string first.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    // Read from the state file in create, refreshed by remember, used by make_window and written
    // back by save_window_states.
    WindowStates saved;
    GMainLoop* loop = nullptr;
    // Atomic, so a store by exit on another thread reaches run_loop without a lock.
    std::atomic<int> exit_code{0};
#if ORVO_TEST_HOOKS
    std::unique_ptr<Automation> automation;  // set while a WebDriver session may drive the windows
#endif

    // Gives null for an unknown label. The pointer stays valid until destroy_windows clears the
    // map.
    Window* find(std::string_view label) {
        auto found = windows.find(label);
        return found == windows.end() ? nullptr : found->second.get();
    }

    void setup_context() {
        WebKitWebsiteDataManager* data = nullptr;
        // With no directory given, data stays null and the context below is made with WebKit's own
        // defaults; otherwise the cache goes into a "cache" folder under the given one.
        if (!options.webview_data_dir.empty()) {
            auto base = options.webview_data_dir.string();
            auto cache = (options.webview_data_dir / "cache").string();
            data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
        }
        // The data manager can be given only while the context is constructed, hence g_object_new.
        // The context takes a reference of its own, so ours is released right after.
        context = data ? WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr))
                       : webkit_web_context_new();
        if (data)
            g_object_unref(data);
        auto* security = webkit_web_context_get_security_manager(context);
        // A page of the "orvo" scheme loads local files from "asset", which is another origin. The
        // first call keeps such content from counting as insecure, the second lets the scheme take
        // part in cross-origin requests.
        for (auto scheme : {"orvo", "asset"}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
        // Both handlers get this Impl as their data, without a destroy function, so the Impl has
        // to live until the context has made its last request.
        webkit_web_context_register_uri_scheme(context, "orvo", &Impl::serve_ui, this, nullptr);
        webkit_web_context_register_uri_scheme(context, "asset", &Impl::serve_local, this, nullptr);
        auto const& caret = take_caret_blink();
        // The text is pasted into the bridge as a JavaScript object. With the fallback values it
        // reads {"blinks":true,"cycleMs":1200,"timeoutMs":10000}.
        caret_json = json{{"blinks", caret.blinks}, {"cycleMs", caret.cycle_ms}, {"timeoutMs", caret.timeout_ms}}.dump();
        // One settings object serves every view make_window builds, so a change to it reaches all
        // windows.
        settings = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
        // The presence of the variable decides, whatever its value.
        if (g_getenv("ORVO_WEB_CONSOLE"))
            webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }

    // Answers a scheme request with a body already in memory. A null policy sends no
    // Content-Security-Policy header, and a caller that names no cache rule gets "no-store". The
    // smart pointers release our references on return, while WebKit holds its own for as long as
    // it reads the stream.
    static void finish(WebKitURISchemeRequest* request, std::string body, std::string const& type,
                       std::string const* policy, std::string_view cache_control = "no-store") {
        auto size = static_cast<gint64>(body.size());
        // The bytes are copied because WebKit reads the stream after this function has returned
        // and body is gone. The copy is made with GLib's allocator, since the GBytes will release
        // it with g_free.
        auto* bytes = g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size());
        std::unique_ptr<GInputStream, GUnref<GInputStream>> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        std::unique_ptr<WebKitURISchemeResponse, GUnref<WebKitURISchemeResponse>> response(
            webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "Cache-Control", std::string(cache_control).c_str());
        if (policy)
            soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // The request does not take over the error, so it is freed here. The page sees a failed load
    // rather than a response with a status.
    static void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, std::string const& why) {
        GError* error = g_error_new_literal(G_IO_ERROR, code, why.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    // Serves the "orvo" scheme from the asset table. The host must be exactly localhost, with or
    // without a path after it. Pages carry the content security policy; other assets are sent
    // without that header.
    static void serve_ui(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        if (!uri.starts_with("orvo://localhost/") && uri != "orvo://localhost")
            return refuse(request, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
        auto served = impl->assets->serve(webkit_uri_scheme_request_get_path(request));
        if (!served)
            return refuse(request, G_IO_ERROR_NOT_FOUND, served.error().text());
        finish(request, std::move(served->body), served->content_type,
               served->is_page ? &impl->assets->content_security_policy() : nullptr, served->cache_control);
    }

    // Serves the "asset" scheme from the disk. The checks build on each other: the request must
    // come from a view that shows one of our pages at this moment, then the scope must admit the
    // path, and only then is a file read. What is opened is the path the scope returned, not the
    // one asked for.
    static void serve_local(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        auto* view = webkit_uri_scheme_request_get_web_view(request);
        if (!view || !is_our_page(webkit_web_view_get_uri(view)) || !impl->scope)
            return refuse(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
        // The path arrives percent-encoded, so "my%20file.png" has to become "my file.png" before
        // the scope looks at it. A malformed escape gives null, which turns into an empty path
        // instead of building a string from a null pointer.
        gchar* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
        std::filesystem::path requested = decoded ? decoded : "";
        g_free(decoded);
        auto file = impl->scope->admit(requested);
        if (!file) {
            log::warn(log_target, "asset request refused: {}", file.error().text());
            return refuse(request, G_IO_ERROR_PERMISSION_DENIED, file.error().text());
        }
        gchar* contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr))
            return refuse(request, G_IO_ERROR_NOT_FOUND, "unreadable");
        std::string body(contents, length);
        g_free(contents);
        gboolean uncertain = FALSE;
        // The type is guessed from the name and at most the first 4096 bytes: a file of 10000
        // bytes shows 4096 of them, one of 300 shows all. The result is GIO's own kind of type, so
        // it is translated to a MIME type, with a plain byte stream as the fallback.
        gchar* guessed = g_content_type_guess(file->c_str(), reinterpret_cast<guchar const*>(body.data()),
                                              std::min<gsize>(body.size(), 4096), &uncertain);
        gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
        std::string type = mime ? mime : "application/octet-stream";
        g_free(mime);
        g_free(guessed);
        finish(request, std::move(body), type, nullptr);
    }

    // Receives one call of the page's invoke. The text is parsed, command and arguments are taken
    // out, and the invoker gets a ReplyHandle to answer with, at once or later. Returning TRUE
    // tells WebKit that the reply is taken care of here, so each path must either settle the
    // handle or pass it on.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* window = static_cast<Window*>(data);
        auto* impl = window->impl;
        // Every copy of the message this side keeps is wiped: its arguments may carry a secret.
        std::string text;
        if (jsc_value_is_string(value)) {
            gchar* s = jsc_value_to_string(value);
            text = s;
            // g_free does not clear memory, so the wipe has to come before it.
            wipe(s, std::strlen(s));
            g_free(s);
        }
        auto message = json_parse::parse_or_discard(text);
        wipe(text);
        // The answer may come after this callback has returned, so the reply and the JavaScript
        // context each get an extra reference. The work queued by answer releases both, which
        // means answer must run exactly once for a message.
        auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        webkit_script_message_reply_ref(reply);
        auto answer = [impl, reply, context](core::ReplyHandle::Outcome outcome, std::string const& reply_json) {
            // Raw bytes (audio) travel as base64 inside the reply; the bridge hands the page an ArrayBuffer of
            // its own, since a buffer made on this side does not survive the trip into the page.
            auto envelope = outcome == core::ReplyHandle::Outcome::Bytes
                                ? "{\"ok\":true,\"bytes\":\"" + base64::encode(reply_json) + "\"}"
                            : outcome == core::ReplyHandle::Outcome::Resolved
                                ? "{\"ok\":true,\"value\":" + reply_json + "}"
                                : "{\"ok\":false,\"error\":" + reply_json + "}";
            // The JavaScript value is made on the main thread, whichever thread calls answer. The
            // envelope is joined as text, so reply_json has to be valid JSON itself: a resolved 5
            // arrives as {"ok":true,"value":5}.
            impl->self->run_on_main([reply, context, envelope] {
                auto* result = jsc_value_new_string(context, envelope.c_str());
                webkit_script_message_reply_return_value(reply, result);
                g_object_unref(result);
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        };
        core::ReplyHandle handle(answer);
        // The order of the tests matters, as indexing a JSON value that is not an object would
        // throw.
        if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
            wipe_json(message);
            handle.reject(json("malformed invoke message"));
            return TRUE;
        }
        // The origin comes from the address the view shows now, and the label from the window this
        // signal was connected for, so nothing written in the message can change either.
        Caller caller{window->label, window->label,
                      is_our_page(webkit_web_view_get_uri(window->view)) ? Origin::Local : Origin::Remote};
        // Copied out before wipe_json clears what is left of the message.
        auto cmd = message["cmd"].get<std::string>();
        // Moved, not copied: the invoker wipes the arguments once the command is done with them.
        json args = message.contains("args") ? std::move(message["args"]) : json::object();
        wipe_json(message);
        impl->invoker->invoke(caller, cmd, std::move(args), std::move(handle));
        return TRUE;
    }

    // Returning FALSE leaves the decision to WebKit, which is how response checks, our own pages
    // and about:blank go through. Returning TRUE says that it has been made here: other
    // navigations and all requests for a new window are ignored, so a view stays on the program's
    // pages.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // A link that asks for a new window goes to the desktop's handler when its scheme is allowed.
            if (webkit_navigation_action_is_user_gesture(action) && Acl::program().check_open_url(uri))
                if (auto opener = impl->app->state().try_get<platform::Opener>())
                    (void)opener->open_uri(uri);
            // Ignored whether or not the desktop was asked to open the link, since this program
            // opens no window of its own for it.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (is_our_page(uri.c_str()) || uri == "about:blank")
            return FALSE;
        log::warn(log_target, "navigation refused: {}", uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Files dragged in from another program are the page's to attach: the shell reads their paths and sends
    // "window://drag-drop" ({type, paths}); a drag inside the page stays the web view's own.
    static bool is_file_drag(GdkDragContext* context) {
        if (gtk_drag_get_source_widget(context))
            return false;
        // GDK keeps one atom for each name, so comparing pointers is enough to find the type in
        // the list.
        auto uri_list = gdk_atom_intern_static_string("text/uri-list");
        for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
            if (GDK_POINTER_TO_ATOM(t->data) == uri_list)
                return true;
        return false;
    }

    // Tells the page about one step of a drag. "enter" and "drop" carry the paths, even when the
    // list is empty; "leave" goes out as {"type":"leave"} alone.
    static void send_drag(Window& w, std::string_view type, std::vector<std::string> const& paths) {
        json payload{{"type", type}};
        if (type == "enter" || type == "drop")
            payload["paths"] = paths;
        w.impl->self->emit_to(w.label, "window://drag-drop", payload);
    }

    // Runs for every pointer movement of a drag over the view, while the page is to hear of it
    // once; drag_inside remembers that the data has been asked for. Returning TRUE ends the signal
    // before WebKit's own handler sees a file drag, and FALSE leaves any other drag to it.
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
        if (!is_file_drag(context))
            return FALSE;
        auto& w = *static_cast<Window*>(data);
        // The source expects an answer to every motion, so the copy is confirmed each time and not
        // just on the first.
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        if (!w.drag_inside) {
            w.drag_inside = true;
            w.drag_dropping = false;
            // The paths come with the data; "enter" is sent when it arrives.
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        }
        return TRUE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
        if (!is_file_drag(context))
            return;
        // This signal has no return value to end it with, so it is stopped by name to keep
        // WebKit's handler out.
        g_signal_stop_emission_by_name(widget, "drag-leave");
        auto& w = *static_cast<Window*>(data);
        // A drop is preceded by a leave as well; the page hides its overlay either way.
        if (w.drag_inside) {
            w.drag_inside = false;
            send_drag(w, "leave", {});
        }
    }

    // GTK sends the leave before the drop, so drag_inside is already false here, and drag_dropping
    // is what tells on_drag_data to treat the next data as the drop. Returning TRUE promises a
    // later gtk_drag_finish, which on_drag_data makes once the data has come.
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
        if (!is_file_drag(context))
            return FALSE;
        auto& w = *static_cast<Window*>(data);
        w.drag_dropping = true;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        return TRUE;
    }

    // The data for both requests ends up here, and the flags tell which one it answers. With
    // drag_dropping set, the paths go out as "drop" and the drag is finished. With just
    // drag_inside set they go out as "enter". With neither, the pointer left before the data came,
    // and the page is told nothing more.
    static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                             guint, guint time, gpointer data) {
        if (!is_file_drag(context))
            return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        auto& w = *static_cast<Window*>(data);
        std::vector<std::string> uris;
        if (gchar** list = gtk_selection_data_get_uris(selection)) {
            for (gchar** u = list; *u; ++u)
                uris.emplace_back(*u);
            g_strfreev(list);
        }
        auto paths = local_paths_from_uris(uris);
        if (w.drag_dropping) {
            w.drag_dropping = false;
            w.drag_inside = false;
            send_drag(w, "drop", paths);
            // A drop without a single local path is reported to the source as failed. The FALSE
            // tells the source not to delete its data, as this was a copy.
            gtk_drag_finish(context, !paths.empty(), FALSE, time);
        } else if (w.drag_inside) {
            send_drag(w, "enter", paths);
        }
    }

    // A new load throws away the old page's scripts and their handlers, so its subscriptions go
    // too. This happens when the load starts, before scripts of the new page can subscribe.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        if (event == WEBKIT_LOAD_STARTED)
            window->impl->listeners.forget(window->label);
    }

    // Handles a request to close, from the window manager or from the "close" operation of
    // window_op. For "main" the program decides, through its hook or as a request to quit; a
    // window with an events handler leaves it to its owner; any other is hidden. TRUE keeps GTK
    // from destroying the widget, which the map still points to.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        auto* impl = window->impl;
        if (window->label == "main") {
            auto hooks = impl->app->state().try_get<core::AppInfoSources>();
            if (hooks && hooks->close_requested)
                hooks->close_requested(*impl->app);
            else
                system::tray::request_quit(*impl->app);
        } else if (window->events) {
            // Called through a copy, because the handler may itself call on_window_event, and
            // assigning to a std::function while it runs would destroy the running one.
            auto handler = window->events;
            handler({core::WindowEvent::Kind::CloseRequested, 0, 0});
        } else {
            gtk_widget_hide(window->window);
        }
        return TRUE;
    }

    // GTK sends this event for moves and size changes alike, so each value is compared with the
    // last one and goes out when it differs. Both are turned into physical pixels: 640 by 480 at
    // scale 2 is reported as 1280 by 960. FALSE lets GTK's own handler go on and lay out the
    // window.
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        int scale = gtk_widget_get_scale_factor(widget);
        std::pair size{width * scale, height * scale};
        if (size != window->last_size) {
            window->last_size = size;
            window->impl->self->emit_to(window->label, "window://resized", json{{"width", size.first}, {"height", size.second}});
        }
        window->impl->remember(*window);
        // Nothing is reported for a hidden window, and last_position keeps its value, so a change
        // made meanwhile is noticed at the next event once it is visible.
        if (window->events && gtk_widget_get_visible(widget)) {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
            std::pair position{x * scale, y * scale};
            if (position != window->last_position) {
                window->last_position = position;
                // A copy for the same reason as in on_delete: the handler may replace itself while
                // it runs.
                auto handler = window->events;
                handler({core::WindowEvent::Kind::Moved, position.first, position.second});
            }
        }
        return FALSE;
    }

    // Takes the window's present state into saved without writing the file. Hidden windows are
    // passed over, which is why the hide operations call this before they hide the window.
    void remember(Window const& w) {
        if (!keeps_window_state(w.label) || !gtk_widget_get_visible(w.window))
            return;
        auto* gw = GTK_WINDOW(w.window);
        auto& s = saved[w.label];
        s.maximized = gtk_window_is_maximized(gw);
        auto* gdk = gtk_widget_get_window(w.window);
        // There is no GDK window before the widget is realised; the state then counts as not
        // full-screen.
        s.fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        s.decorated = gtk_window_get_decorated(gw);
        // While the window is maximised or full-screen, its position and size describe the
        // enlarged frame. Storing them would lose the normal frame, and a window restored from the
        // file would have nothing smaller to go back to.
        if (!s.maximized && !s.fullscreen) {
            int x = 0, y = 0, width = 0, height = 0;
            gtk_window_get_position(gw, &x, &y);
            gtk_window_get_size(gw, &width, &height);
            s.x = x;
            s.y = y;
            s.width = width;
            s.height = height;
            // Position and size are in GTK's logical units, so the scale they were measured at is
            // stored beside them; in_scale needs it to convert them for a display with another
            // one.
            s.scale = std::max(1, gtk_widget_get_scale_factor(w.window));
        } else {
            // The frame it comes back to keeps its size on the screen, in the units of the display now.
            s = in_scale(s, gtk_widget_get_scale_factor(w.window));
        }
    }

    // Builds a window in an order that matters: the bridge and the message handler are in place
    // before the view exists, and the address is loaded last, so the page's first script already
    // finds the channel. The top-level window itself is not shown here. The label must be new,
    // which create checks beforehand. The returned pointer belongs to the map.
    Result<Window*> make_window(std::string_view label, std::string_view address, int width, int height) {
        auto w = std::make_unique<Window>();
        w->label = std::string(label);
        w->impl = this;
        w->content = webkit_user_content_manager_new();
        std::string source = bridge_source;
        // Both placeholders are nine characters long. dump writes the label with quotes and
        // escapes, so it is a valid JavaScript string whatever it contains.
        source.replace(source.find("__LABEL__"), 9, json(w->label).dump());
        source.replace(source.find("__CARET__"), 9, caret_json);
        // The top frame alone gets the bridge. The two null lists set no limit by address, so the
        // script does not depend on which page is loaded; on_message tells our pages from others.
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content, script);
        webkit_user_script_unref(script);
        // Connected before the name is registered, so that no message can come in without a
        // receiver. The part after "::" must equal the registered name, under which the bridge
        // finds its channel in messageHandlers.
        g_signal_connect(w->content, "script-message-with-reply-received::orvo", G_CALLBACK(&Impl::on_message), w.get());
        webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "orvo", nullptr);

        // Later windows are related to the first, so that all of them share one web process.
        Window* first = find("main");
        // When there is no "main" window, any existing one can serve as the relation.
        if (!first && !windows.empty())
            first = windows.begin()->second.get();
#if ORVO_TEST_HOOKS
        gboolean automated = automation != nullptr;
        GObject* view = first ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first->view,
                                                                   "user-content-manager", w->content, "settings",
                                                                   settings, "is-controlled-by-automation",
                                                                   automated, nullptr))
                              : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                                   "user-content-manager", w->content, "settings",
                                                                   settings, "is-controlled-by-automation",
                                                                   automated, nullptr));
#else
        // A related view takes over the context of the other one, so the context is passed for the
        // first view alone. These properties are given at construction because WebKit does not let
        // the content manager, the context or the relation be set later.
        GObject* view = first ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first->view,
                                                                   "user-content-manager", w->content, "settings",
                                                                   settings, nullptr))
                              : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                                   "user-content-manager", w->content, "settings",
                                                                   settings, nullptr));
#endif
        w->view = WEBKIT_WEB_VIEW(view);
        // GDK counts colour channels from 0 to 1, hence the division by 255. The view shows this
        // colour wherever the page has not painted.
        GdkRGBA background{8 / 255.0, 7 / 255.0, 12 / 255.0, 1.0};
        webkit_web_view_set_background_color(w->view, &background);
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
        g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), w.get());
        g_signal_connect(w->view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), w.get());
        g_signal_connect(w->view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), w.get());
        g_signal_connect(w->view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), w.get());
        g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), w.get());

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        auto* gw = GTK_WINDOW(w->window);
        gtk_window_set_title(gw, "Orvo");
        gtk_window_set_default_size(gw, width, height);
        gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
        // The container takes over the view's floating reference, so destroying the top-level
        // window destroys the view with it.
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        g_signal_connect(w->window, "delete-event", G_CALLBACK(&Impl::on_delete), w.get());
        g_signal_connect(w->window, "configure-event", G_CALLBACK(&Impl::on_configure), w.get());
        // Comes after the defaults above, so that a remembered frame replaces the default size and
        // the centred position. Without a saved entry, or for a label whose state is not kept, the
        // defaults stand.
        if (auto found = saved.find(label); found != saved.end() && keeps_window_state(label)) {
            // Saved at another display scale, the frame keeps its size and place on the screen.
            auto const s = in_scale(found->second, gtk_widget_get_scale_factor(w->window));
            gtk_window_set_default_size(gw, static_cast<int>(s.width), static_cast<int>(s.height));
            gtk_window_move(gw, static_cast<int>(s.x), static_cast<int>(s.y));
            gtk_window_set_decorated(gw, s.decorated);
            // The normal frame is set before the window is maximised or made full-screen, so GTK
            // has a size to return to.
            if (s.maximized)
                gtk_window_maximize(gw);
            if (s.fullscreen)
                gtk_window_fullscreen(gw);
        }
        // This shows the view inside a window that is still hidden. The page starts loading now
        // and does not wait for the window to appear.
        gtk_widget_show(GTK_WIDGET(w->view));
        webkit_web_view_load_uri(w->view, address_for(address).c_str());
        // Taken before the unique_ptr moves into the map; the object itself stays where it is.
        auto* raw = w.get();
        windows.emplace(w->label, std::move(w));
        return raw;
    }
};

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {}

// The windows go first, as their views use the settings and the context, and their callbacks use
// the Impl, which is freed after this body.
GtkShell::~GtkShell() {
    destroy_windows();
    if (impl_->settings)
        g_object_unref(impl_->settings);
    if (impl_->context)
        g_object_unref(impl_->context);
    if (impl_->loop)
        g_main_loop_unref(impl_->loop);
}

// Sets everything up without opening a window; create_main does that. The options are moved into
// the Impl first and are read from there afterwards. The App learns of the shell at the very end,
// when all parts it may call upon are in place.
std::unique_ptr<GtkShell> GtkShell::create(App& app, core::Dispatcher& dispatcher, ShellOptions options) {
    std::unique_ptr<GtkShell> shell(new GtkShell());
    auto& impl = *shell->impl_;
    impl.app = &app;
    impl.dispatcher = &dispatcher;
    impl.self = shell.get();
    impl.options = std::move(options);
    // The table is dereferenced on the next line, so its presence is a precondition and not a case
    // to recover from.
    ORVO_VERIFY(impl.options.assets);
    impl.assets = std::make_unique<AssetServer>(*impl.options.assets);
    if (impl.options.data_dir) {
        impl.scope = std::make_unique<AssetScope>(
            std::vector<std::filesystem::path>{*impl.options.data_dir, impl.options.local_dir.value_or(""),
                                               impl.options.temp_dir.value_or("")},
            std::vector<std::filesystem::path>{impl.options.webview_data_dir});
    }
    if (!impl.options.window_state_file.empty()) {
        // A state file that cannot be read does not stop the start: saved stays empty, and windows
        // open with their default size and place.
        if (auto states = read_window_states(impl.options.window_state_file))
            impl.saved = std::move(*states);
        else
            log::warn(log_target, "could not read the window state: {}", states.error().text());
    }
    impl.invoker = std::make_unique<Invoker>(app, dispatcher, Acl::program(), *shell, impl.listeners);
    impl.loop = g_main_loop_new(nullptr, FALSE);
    set_window_icon();
    impl.setup_context();
#if ORVO_TEST_HOOKS
    if (automation_requested(app.argv())) {
        // The lambda refers to the Impl, which lives on the heap behind impl_, so the reference
        // stays good after create has handed the shell to its caller.
        impl.automation = Automation::allow(impl.context, [&impl]() -> WebKitWebView* {
            auto* main = impl.find("main");
            return main ? main->view : nullptr;
        });
        install_test_verifier(app);
        install_test_network(app);
    }
#endif
    app.set_shell(*shell);
    app.set_emitter(*shell);
    return shell;
}

// Makes the "main" window without showing it. Decorations are switched off after make_window has
// restored the saved state, so the saved flag has no effect on this window. Realising it creates
// the GDK window, which the search for its monitor needs.
Result<void> GtkShell::create_main() {
    auto window = TRY(impl_->make_window("main", "index.html", 1280, 820));
    gtk_window_set_decorated(GTK_WINDOW(window->window), FALSE);
    gtk_widget_realize(window->window);
    // The layout's minimum, but never more than fits in the monitor's work area: on a small or scaled screen
    // (1440 x 900 at scale 2 is 720 x 450) a larger minimum would keep the composer and the close button off-screen.
    GdkGeometry hints{};
    hints.min_width = 760;
    hints.min_height = 560;
    auto* display = gtk_widget_get_display(window->window);
    auto* gdk_window = gtk_widget_get_window(window->window);
    // The monitor is looked for in three steps: the one the window is on, the primary one, then
    // the first in the list. If none is found, the fixed minimum stands.
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        // No larger than what fitting an oversized window to the monitor leaves it, so that it fits whole.
        if (area.width > 0 && area.height > 0) {
            // A work area 720 wide gives 720 * 0.94 = 676.8, cut to 676, which replaces 760. One
            // 1920 wide gives 1804, so 760 stays.
            hints.min_width = std::min(hints.min_width, static_cast<int>(area.width * fit_ratio));
            hints.min_height = std::min(hints.min_height, static_cast<int>(area.height * fit_ratio));
        }
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    return ok();
}

// Answers in physical pixels, which fit_to_monitor works in, while GTK counts in logical ones: a
// window at 100, 50 on a display of scale 2 is at 200, 100. An unknown label gives no value.
std::optional<Rect> GtkShell::frame(std::string_view label) {
    auto* w = impl_->find(label);
    if (!w)
        return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    int scale = gtk_widget_get_scale_factor(w->window);
    return Rect{x * scale, y * scale, width * scale, height * scale};
}

// Brings the main window back onto its monitor when fit_to_monitor asks for it. Window and monitor
// are both turned into physical pixels for the comparison, and the result is divided by the scale
// again for GTK. A missing window, a missing monitor or a maximised window ends it without a
// change.
void GtkShell::fit_main() {
    auto* w = impl_->find("main");
    if (!w)
        return;
    auto* gw = GTK_WINDOW(w->window);
    if (gtk_window_is_maximized(gw))
        return;
    auto* display = gtk_widget_get_display(w->window);
    auto* gdk_window = gtk_widget_get_window(w->window);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    auto current = frame("main");
    if (!current)
        return;
    Rect screen{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
    auto fit = fit_to_monitor(*current, screen);
    if (fit.action == Fit::Action::Keep)
        return;
    // The centred position was worked out for the reduced size, so the resize and the move that
    // follows belong together.
    if (fit.action == Fit::Action::ResizeAndCentre)
        gtk_window_resize(gw, static_cast<int>(fit.frame.width / scale), static_cast<int>(fit.frame.height / scale));
    gtk_window_move(gw, static_cast<int>(fit.frame.x / scale), static_cast<int>(fit.frame.y / scale));
}

// Blocks until exit ends the loop, then returns the code stored there.
int GtkShell::run_loop() {
    g_main_loop_run(impl_->loop);
    return impl_->exit_code.load();
}

// The code is stored before the loop is told to quit, so run_loop finds the new value when it
// returns.
void GtkShell::exit(int code) {
    impl_->exit_code.store(code);
    g_main_loop_quit(impl_->loop);
}

// Runs work on the thread that serves the default main context. GLib calls it at once when the
// caller is already that thread and queues it otherwise, so code after this call must not rely on
// work still being pending or already done. A C callback carries one pointer, so the function
// moves to the heap; the destroy function frees it in both cases.
void GtkShell::run_on_main(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Visible windows are refreshed first, while hidden ones keep what was stored before they were
// hidden. A failed write is logged and otherwise ignored, so it does not hold up the caller.
void GtkShell::save_window_states() {
    if (impl_->options.window_state_file.empty())
        return;
    for (auto const& [label, w] : impl_->windows)
        impl_->remember(*w);
    if (auto saved = write_window_states(impl_->options.window_state_file, impl_->saved); !saved)
        log::warn(log_target, "could not save the window state: {}", saved.error().text());
}

// Destroying a widget can still emit signals whose data is the Window, so the map is cleared after
// all widgets are gone. The reference that make_window got with the content manager is given back
// here. A second call finds the map empty and does nothing, so the destructor may follow an
// earlier call.
void GtkShell::destroy_windows() {
    for (auto& [label, w] : impl_->windows) {
        gtk_widget_destroy(w->window);
        g_object_unref(w->content);
    }
    impl_->windows.clear();
}

// serve_ui looks at the current server for each request, so the new table applies from the next
// request on; pages already loaded stay as they are until they load again.
void GtkShell::set_assets(AssetTable table) { impl_->assets = std::make_unique<AssetServer>(std::move(table)); }

// The payload becomes text here, before anything is queued, so the caller may change or drop it as
// soon as the call returns.
void GtkShell::emit(std::string_view event, json const& payload) { broadcast(event, payload.dump()); }

// ordered_json keeps its keys in the order they were inserted, where json sorts them by name.
// Turning it into text before broadcast is what lets that order reach the page.
void GtkShell::emit_ordered(std::string_view event, nlohmann::ordered_json const& payload) { broadcast(event, payload.dump()); }

// Sends one text to each window that listens to the event. Listeners and windows are looked up
// inside the queued work, so what counts is the state at delivery and not at the call. A label
// that no longer has a window is skipped.
void GtkShell::broadcast(std::string_view event, std::string text) {
    run_on_main([this, event = std::string(event), text = std::move(text)] {
        for (auto const& label : impl_->listeners.windows_for(event))
            if (auto* w = impl_->find(label)) {
                // Event and payload travel as arguments of the script and not inside its source,
                // so their text needs no escaping and cannot run as code. The call takes over the
                // variant's floating reference. The test in the script covers a page where the
                // bridge is not installed.
                GVariantBuilder args;
                g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
                g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
                webkit_web_view_call_async_javascript_function(
                    w->view, "window.__ORVO_RECEIVE__ && window.__ORVO_RECEIVE__(event, payload);", -1,
                    g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
            }
    });
}

// Works like broadcast but for one named window. If that window is missing or does not listen, the
// event is dropped without an error. The views are copied into strings because the work may run
// after the caller's text is gone.
void GtkShell::emit_to(std::string_view window, std::string_view event, json const& payload) {
    run_on_main([this, window = std::string(window), event = std::string(event), text = payload.dump()] {
        auto* w = impl_->find(window);
        if (!w || !impl_->listeners.listens(window, event))
            return;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
        webkit_web_view_call_async_javascript_function(
            w->view, "window.__ORVO_RECEIVE__ && window.__ORVO_RECEIVE__(event, payload);", -1,
            g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

bool GtkShell::exists(std::string_view label) { return impl_->find(label) != nullptr; }

namespace {
AppError no_window(std::string_view label) { return AppError::shell(fmt::format("window {} not found", label)); }
}  // namespace

Result<void> GtkShell::show(std::string_view label) {
    auto* w = impl_->find(label);
    if (!w)
        return no_window(label);
    gtk_widget_show(w->window);
    return ok();
}

Result<void> GtkShell::hide(std::string_view label) {
    auto* w = impl_->find(label);
    if (!w)
        return no_window(label);
    // Stored first, because remember passes over a window that is no longer visible.
    impl_->remember(*w);
    gtk_widget_hide(w->window);
    return ok();
}

Result<void> GtkShell::unminimize(std::string_view label) {
    auto* w = impl_->find(label);
    if (!w)
        return no_window(label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return ok();
}

Result<void> GtkShell::set_focus(std::string_view label) {
    auto* w = impl_->find(label);
    if (!w)
        return no_window(label);
    // Presenting also shows a hidden window and raises it. There is no input event at hand to take
    // a time stamp from, so GDK_CURRENT_TIME is passed.
    gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
    return ok();
}

namespace {

// Only what the page paints shows: an RGBA visual where the screen has one, nothing painted behind it.
void make_transparent(GtkWidget* window, WebKitWebView* view) {
    // The visual is fixed when the X window is created, so this has to happen before the window is
    // realised; both callers realise it afterwards. On a screen without an RGBA visual the window
    // keeps its ordinary one.
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, visual);
    // Without this GTK would paint the theme's background behind the page.
    gtk_widget_set_app_paintable(window, TRUE);
    // Replaces the solid colour that make_window gave the view.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
}

// The control indicator: a small bar over every other window that must never take the focus from the window
// being controlled, show in the taskbar or pager, or offer the window manager's buttons. X11 has no content
// protection; the screen capture blacks out our own windows instead.
void dress_indicator(GtkWidget* window, WebKitWebView* view) {
    auto* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, "Orvo control");
    // A window that is not resizable gets the size of its request, so the request carries the size.
    gtk_widget_set_size_request(window, 420, 56);
    gtk_window_set_resizable(gw, FALSE);
    // Frameless and without client-side decorations, so neither GTK nor the window manager draws a shadow.
    gtk_window_set_decorated(gw, FALSE);
    gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_above(gw, TRUE);
    // The window refuses the focus altogether, and the next line also asks the window manager not
    // to give it the focus when it appears.
    gtk_window_set_accept_focus(gw, FALSE);
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
    // Only the page's rounded bar shows.
    make_transparent(window, view);
    // Moving is all the window manager may do with it; the functions need the X window, which realising
    // makes without showing it.
    gtk_widget_realize(window);
    // The mask lists what is allowed, so resizing, minimising, maximising and closing are all left
    // out.
    if (auto* gdk = gtk_widget_get_window(window))
        gdk_window_set_functions(gdk, GDK_FUNC_MOVE);
}

// The quick chat: a small frameless window over the others, resizable down to its minimum and never
// maximised; it stays hidden until its owner places and shows it.
void dress_quick(GtkWidget* window, WebKitWebView* view) {
    auto* gw = GTK_WINDOW(window);
    // Replaces the 640 by 480 that create passes for windows other than "hud".
    gtk_window_set_default_size(gw, 440, 700);
    GdkGeometry geometry{};
    geometry.min_width = 340;
    geometry.min_height = 420;
    gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(gw, FALSE);
    gtk_window_set_keep_above(gw, TRUE);
    // Takes back the centring from make_window, so that the position its owner sets decides where
    // the window opens.
    gtk_window_set_position(gw, GTK_WIN_POS_NONE);
    make_transparent(window, view);
    // Realised after the visual has been chosen and before the functions are set, as these need
    // the GDK window.
    gtk_widget_realize(window);
    if (auto* gdk = gtk_widget_get_window(window))
        gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_MINIMIZE |
                                                                  GDK_FUNC_CLOSE));
}

}  // namespace

// Asking again for an existing label succeeds without touching the window, and the address is then
// ignored, so a caller need not check first. A new window starts loading its page but stays hidden
// until it is shown.
Result<void> GtkShell::create(std::string_view label, std::string_view address) {
    if (impl_->find(label))
        return ok();
    auto* window = TRY(impl_->make_window(label, address, label == "hud" ? 420 : 640, label == "hud" ? 56 : 480));
    if (label == "hud")
        dress_indicator(window->window, window->view);
    if (label == "quick")
        dress_quick(window->window, window->view);
    return ok();
}

// In a build without the test hooks the arguments are not looked at and the answer does not
// change. With the hooks, the arguments can narrow it to the program's own replays.
platform::InjectedSource keyboard_injected_source(std::vector<std::string> const& argv) {
#if ORVO_TEST_HOOKS
    if (automation_narrows_injected_keys(argv))
        return platform::InjectedSource::OwnReplaysOnly;
#else
    (void)argv;
#endif
    return platform::InjectedSource::AnySyntheticDevice;
}

// Takes physical pixels and gives GTK logical ones. The division cuts towards zero: at scale 2,
// 301 becomes 150 and -5 becomes -2.
Result<void> GtkShell::set_position(std::string_view label, std::int32_t x, std::int32_t y) {
    auto* w = impl_->find(label);
    if (!w)
        return no_window(label);
    int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
    return ok();
}

// Each side is divided by the scale and kept at 1 or more, since GTK refuses a size of zero: at
// scale 2, 901 becomes 450, and 1 stays 1 where the division alone would give 0.
Result<void> GtkShell::set_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
    auto* w = impl_->find(label);
    if (!w)
        return no_window(label);
    int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    auto logical = [scale](std::uint32_t v) { return std::max(1, static_cast<int>(v / static_cast<std::uint32_t>(scale))); };
    gtk_window_resize(GTK_WINDOW(w->window), logical(width), logical(height));
    return ok();
}

Result<void> GtkShell::set_always_on_top(std::string_view label, bool on) {
    auto* w = impl_->find(label);
    if (!w)
        return no_window(label);
    gtk_window_set_keep_above(GTK_WINDOW(w->window), on ? TRUE : FALSE);
    return ok();
}

// A window has one handler, so a new one replaces the old. An unknown label is ignored, which
// means the window must be created first. Once a handler is set, on_delete asks it instead of
// hiding the window, except for "main", and on_configure reports moves to it.
void GtkShell::on_window_event(std::string_view label, std::function<void(core::WindowEvent const&)> handler) {
    if (auto* w = impl_->find(label))
        w->events = std::move(handler);
}

// Shows the question and returns at once; answer is called later, when the user responds. Just the
// accepting responses give true, so closing the dialog by other means counts as a no.
bool GtkShell::confirm(core::ConfirmDialog const& spec, std::function<void(bool)> answer) {
    auto* parent = impl_->find("main");
    // Title and message are passed as arguments to "%s", so a percent sign in them is shown and
    // not read as a format.
    auto* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent->window) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", spec.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.confirm.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // The signal connection owns this copy: its destroy function frees it when the handler goes
    // away with the dialog.
    auto* held = new std::function<void(bool)>(std::move(answer));
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto* answer = static_cast<std::function<void(bool)>*>(data);
                              bool confirmed = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK ||
                                               response == GTK_RESPONSE_YES;
                              // The dialog is gone before answer runs, so answer may open another
                              // one. Destroying it disconnects this handler, but GLib holds the
                              // closure until the call ends, so the function behind data is still
                              // there for the next line.
                              gtk_widget_destroy(GTK_WIDGET(d));
                              if (*answer) (*answer)(confirmed);
                          }),
                          held, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
                          GConnectFlags(0));
    gtk_widget_show_all(dialog);
    return true;
}

namespace {

// Whether the X input focus is on `toplevel` or inside it. GDK hands the focus to a small child window of its own
// when the window manager asks a toplevel to take it, so the focused window is often not the toplevel itself.
bool holds_x_focus(GdkWindow* toplevel) {
    auto* display = GDK_WINDOW_XDISPLAY(toplevel);
    // Window is Xlib's window id here and not the struct inside Impl.
    Window const top = GDK_WINDOW_XID(toplevel);
    Window at = None;
    int revert = 0;
    XGetInputFocus(display, &at, &revert);
    // A window may go between the calls; its error is trapped rather than ending the program.
    auto* gdk_display = gdk_window_get_display(toplevel);
    gdk_x11_display_error_trap_push(gdk_display);
    bool inside = false;
    // Climbs from the focused window through its parents until it meets top, or a window directly
    // below the root. With the focus on a helper child, the first round looks at the child and the
    // second finds top. The limit of 32 levels ends the climb in any case.
    for (int depth = 0; depth < 32 && at != None && at != PointerRoot; ++depth) {
        if (at == top) {
            inside = true;
            break;
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        // A zero result means the query failed, as it does when the window has gone; the answer is
        // then no.
        if (!XQueryTree(display, at, &root, &parent, &children, &count))
            break;
        // XQueryTree allocates the list of children even though just the parent is of use here, so
        // it is freed in each round.
        if (children)
            XFree(children);
        if (parent == root)
            break;
        at = parent;
    }
    // Each push needs its pop. The breaks above leave the loop and not the function, so this line
    // is reached on every way out.
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return inside;
}

// What the web view cannot draw in the page's colours follows GTK's theme: an open drop-down list is a GTK popup.
// "dark" asks for the theme's dark variant, "light" for its light one, and no value gives back the desktop's own
// preference, as it was before the first page asked. The setting is the whole program's; every window's page
// asks for the same scheme.
void prefer_theme(json const& args) {
    auto* settings = gtk_settings_get_default();
    if (!settings)
        return;
    // Must be read before the first change below, because afterwards the setting holds what a page
    // asked for and no longer tells the desktop's choice.
    static std::optional<gboolean> desktop_preference;
    if (!desktop_preference) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        desktop_preference = dark;
    }
    auto const value = args.is_object() ? args.value("value", json()) : json();
    // A string other than "dark" gives the light variant. With no value, or one that is not a
    // string, the stored preference is set again.
    gboolean const dark = value.is_string() ? value.get_ref<std::string const&>() == "dark" : *desktop_preference;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace

Result<core::WindowFlags> GtkShell::flags(std::string_view label) {
    // The lambda has a string of its own for the label, because after a timeout the queued read
    // still runs, at a time when the caller's text may be gone.
    auto read = [this, label = std::string(label)]() -> Result<core::WindowFlags> {
        auto* w = impl_->find(label);
        if (!w)
            return no_window(label);
        auto* gdk = gtk_widget_get_window(w->window);
        bool iconified = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        // While a keyboard grab is held (ours, while a shortcut's key is down) GTK reports the window as
        // inactive though it keeps the input focus, so the X server's focus counts as well.
        bool focused = gtk_window_is_active(GTK_WINDOW(w->window));
        // The X server is asked when GTK says the window is inactive, and then only for an X11
        // window, as holds_x_focus uses Xlib calls.
        if (!focused && gdk && GDK_IS_X11_WINDOW(gdk))
            focused = holds_x_focus(gdk);
        return core::WindowFlags{static_cast<bool>(gtk_widget_get_visible(w->window)), focused, iconified};
    };
    // On the main thread the answer is read directly; waiting there for work queued on the same
    // thread would only run into the timeout.
    if (g_main_context_is_owner(g_main_context_default()))
        return read();
    // GTK answers only on the main thread; a main loop that does not get to it in time counts as a failure.
    auto answer = std::make_shared<std::promise<Result<core::WindowFlags>>>();
    // The promise is shared with the queued work, which may run after the wait has been given up.
    // A promise on this stack would be gone by then.
    auto future = answer->get_future();
    run_on_main([answer, read] { answer->set_value(read()); });
    if (future.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready)
        return AppError::shell(fmt::format("window {} did not answer in time", label));
    return future.get();
}

// Carries out one window operation that is asked for by name. Operations that change something run
// on to the null reply at the end, while those that ask for a value reply and return at once, so
// the reply is settled once either way. An unknown name is refused.
void GtkShell::window_op(std::string_view label, std::string_view op, json const& args, core::ReplyHandle reply) {
    auto* w = impl_->find(label);
    if (!w)
        return reply.reject(json(no_window(label).text()));
    auto* gw = GTK_WINDOW(w->window);
    auto* gdk = gtk_widget_get_window(w->window);
    // A window that is not realised has no GDK window; its state is then empty, and the questions
    // about full screen and minimising are answered with false.
    auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    if (op == "show") {
        gtk_widget_show(w->window);
    } else if (op == "set_focus") {
        gtk_window_present_with_time(gw, GDK_CURRENT_TIME);
    } else if (op == "hide") {
        impl_->remember(*w);
        gtk_widget_hide(w->window);
    } else if (op == "close") {
        // Goes through the delete event, so on_delete decides what closing means for this window.
        gtk_window_close(gw);
    } else if (op == "minimize") {
        gtk_window_iconify(gw);
    } else if (op == "unminimize") {
        gtk_window_deiconify(gw);
    } else if (op == "maximize") {
        gtk_window_maximize(gw);
    } else if (op == "unmaximize") {
        gtk_window_unmaximize(gw);
    } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
        gtk_window_is_maximized(gw) ? gtk_window_unmaximize(gw) : gtk_window_maximize(gw);
    } else if (op == "set_fullscreen") {
        // The window manager makes the window cover its monitor, above panels and docks.
        bool const on = args.is_object() && args.value("fullscreen", false);
        // Without a "fullscreen" argument the flag is false, so the window leaves full screen.
        on ? gtk_window_fullscreen(gw) : gtk_window_unfullscreen(gw);
    } else if (op == "set_theme") {
        prefer_theme(args);
    } else if (op == "is_fullscreen") {
        return reply.resolve(json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0));
    } else if (op == "is_maximized") {
        return reply.resolve(json(static_cast<bool>(gtk_window_is_maximized(gw))));
    } else if (op == "is_minimized") {
        return reply.resolve(json((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
    } else if (op == "is_visible") {
        return reply.resolve(json(static_cast<bool>(gtk_widget_get_visible(w->window))));
    } else if (op == "is_focused") {
        return reply.resolve(json(static_cast<bool>(gtk_window_is_active(gw))));
    } else if (op == "start_dragging") {
        // The window manager takes over the move, as if button 1 had been pressed at the pointer's
        // present place. That place has to be asked for, since no mouse event reaches this
        // function; without a pointer device it stays at 0, 0.
        auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
        int x = 0, y = 0;
        if (auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
    } else if (op == "inner_size" || op == "outer_size") {
        // The label was found above, so frame has a value and may be dereferenced.
        auto f = frame(label);
        return reply.resolve(json{{"width", f->width}, {"height", f->height}});
    } else if (op == "inner_position" || op == "outer_position") {
        auto f = frame(label);
        return reply.resolve(json{{"x", f->x}, {"y", f->y}});
    } else if (op == "scale_factor") {
        return reply.resolve(json(gtk_widget_get_scale_factor(w->window)));
    } else if (op == "title") {
        // GTK returns null for a window without a title, which would not make a JSON string.
        return reply.resolve(json(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : ""));
    } else {
        return reply.reject(json(fmt::format("plugin:window|{} is not available in this shell", op)));
    }
    reply.resolve(nullptr);
}

// The filters are checked before anything is shown, even for a folder dialog, which then makes no
// use of them. The dialog does not block: the response handler settles the reply later, with null
// after a cancel, one path, or a list of paths when "multiple" was asked for.
void GtkShell::dialog_open(std::string_view label, json const& args, core::ReplyHandle reply) {
    auto* w = impl_->find(label);
    auto filters = read_file_filters(args);
    if (!filters)
        return reply.reject(json(filters.error().text()));
    bool directory = args.value("directory", false);
    bool multiple = args.value("multiple", false);
    std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>()
                                                                            : (directory ? "Choose a folder" : "Open");
    auto* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), w ? GTK_WINDOW(w->window) : nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    if (!directory) {
        for (auto const& filter : *filters) {
            auto* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            // A file passes the filter when its name fits at least one of these patterns.
            for (auto const& extension : filter.extensions)
                gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
            // The chooser takes over the filter's floating reference, so nothing is released here.
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
        }
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The signal carries a single data pointer, and the reply takes it; the response handler
    // deletes it after use. The "multiple" flag therefore travels as data on the dialog itself.
    auto* pending = new core::ReplyHandle(std::move(reply));
    g_object_set_data_full(G_OBJECT(dialog), "orvo-multiple", GINT_TO_POINTER(multiple ? 1 : 0), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* handle = static_cast<core::ReplyHandle*>(data);
                         bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "orvo-multiple")) != 0;
                         json answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // Both the list and the names in it belong to the caller. Each name
                             // is copied into the JSON list before it is freed.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             json list = json::array();
                             for (GSList* f = files; f; f = f->next) {
                                 list.push_back(static_cast<char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                             // An accepted dialog that yields no name leaves the answer null, as
                             // after a cancel, and list[0] is not read on an empty list.
                             if (!list.empty())
                                 answer = many ? list : list[0];
                         }
                         handle->resolve(answer);
                         delete handle;
                         // The click that answered is still being delivered to the dialog's button: destroying
                         // the dialog inside it hands the rest of that event to an unrealized widget. Hide it now
                         // and destroy it once the event is done.
                         gtk_widget_hide(GTK_WIDGET(d));
                         g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer widget) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(widget));
                             return G_SOURCE_REMOVE;
                         }, d, nullptr);
                     }),
                     pending);
    gtk_widget_show(dialog);
}

// Runs body as a function in the page and passes its result on as JSON text. An unknown window is
// reported at once, from inside this call; otherwise done is called later, from the main loop,
// with the text or the error.
void GtkShell::call_js(std::string_view label, std::string const& body, std::function<void(Result<std::string>)> done) {
    auto* w = impl_->find(label);
    if (!w)
        return done(no_window(label));
    auto* heap = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the function back from the heap, so it is freed on both ways out of this
            // callback.
            std::unique_ptr<std::function<void(Result<std::string>)>> callback(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // Without a value the script failed, and the error, if there is one, has to be freed
            // here once its message is copied.
            if (!value) {
                std::string text = error ? error->message : "script failed";
                if (error)
                    g_error_free(error);
                return (*callback)(AppError::shell(text));
            }
            // A result that has no JSON form, such as undefined, may give no text at all; the
            // caller then gets "null", which still parses.
            gchar* text = jsc_value_to_json(value, 0);
            std::string out = text ? text : "null";
            g_free(text);
            g_object_unref(value);
            (*callback)(out);
        },
        heap);
}

}  // namespace orvo::lib::shell
