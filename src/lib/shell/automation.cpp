// The test-build automation hooks: WebKit's automation for the WebDriver client of the end-to-end
// tests, the stand-in verifier they script and remote control's loopback network.
#include "lib/shell/automation.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "chat/commands/commands.h"
#include "common/log.h"
#include "core/app.h"
#include "core/windows.h"
#include "lib/shell/log_target.h"
#include "platform/verifier_stand_in.h"
#include "remote/remote.h"
#include "system/system.h"
#include "system/ops/op.h"
#include "system/quick.h"

namespace orvo::lib::shell {
namespace {

// The session asks for a new browsing context when it starts; the program's windows are its own, so
// the session is handed the `main` window's view (created with is-controlled-by-automation).
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* main_view = static_cast<std::function<WebKitWebView*()>*>(data);
    // The driver connects as soon as the main loop runs, which can be before the loop's first callback
    // has made the window and run the start-up routine (both in that one callback). Running the loop
    // until the window exists lets that callback finish first, so the session never sees a page whose
    // commands would find the core not yet started.
    WebKitWebView* view = (*main_view)();
    if (!view)
        log::info(log_target, "the automation session waits for the main window");
    while (!view) {
        g_main_context_iteration(nullptr, TRUE);
        view = (*main_view)();
    }
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    log::warn(log_target, "a WebDriver session now controls the windows (test build)");
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Orvo");
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(App::version).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), data);
}

}  // namespace

bool automation_requested(std::vector<std::string> const& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (argv[i] == automation_switch)
            return true;
    return false;
}

bool automation_narrows_injected_keys(std::vector<std::string> const& argv) { return automation_requested(argv); }

void install_test_verifier(App& app) {
    char const* script = std::getenv(test_verifier_variable);
    if (!script)
        return;
    auto verifier = platform::make_stand_in_verifier(script);
    if (!verifier) {
        std::fprintf(stderr, "%s: %s\n", test_verifier_variable, verifier.error().text().c_str());
        std::_Exit(2);
    }
    log::warn(log_target, "system authentication is replaced by the stand-in verifier (test build)");
    app.state().manage<platform::Verifier>(*verifier);
}

void install_test_network(App& app) {
    char const* address = std::getenv(test_remote_address_variable);
    char const* peer = std::getenv(test_remote_peer_variable);
    if (!address && !peer)
        return;
    auto loopback = [](char const* text) {
        boost::system::error_code ec;
        auto parsed = boost::asio::ip::make_address(text ? text : "", ec);
        return !ec && parsed.is_loopback();
    };
    if (!loopback(address) || !loopback(peer)) {
        std::fprintf(stderr, "%s and %s must both be loopback addresses\n", test_remote_address_variable,
                     test_remote_peer_variable);
        std::_Exit(2);
    }
    log::warn(log_target, "remote control listens on {} with broadcast probes off (test build)", address);
    app.state().manage(std::make_shared<remote::NetworkOptions>(remote::NetworkOptions{
        .extra_probe_targets = {peer}, .bind_address = address, .broadcast_probes = false}));
}

namespace {

// The page's views once its window has been shown and home has settled: the chat page of a new
// conversation, or the main window hidden as closing it to the tray does.
constexpr guint later_ms = 6000;

gboolean open_chat_later(gpointer data) {
    auto& app = *static_cast<App*>(data);
    auto made = chat::commands::create_conversation(app, std::nullopt, std::string("Idle"));
    if (!made) {
        std::fprintf(stderr, "%s: no conversation: %s\n", test_open_windows_variable, made.error().text().c_str());
        std::_Exit(2);
    }
    app.events().emit("app://open-chat", nlohmann::json{{"conversationId", made->id}});
    return G_SOURCE_REMOVE;
}

gboolean hide_main_later(gpointer data) {
    auto& app = *static_cast<App*>(data);
    auto windows = app.state().try_get<core::Windows>();
    if (!windows || !windows->hide("main")) {
        std::fprintf(stderr, "%s: the main window could not be hidden\n", test_open_windows_variable);
        std::_Exit(2);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void open_test_windows(App& app) {
    char const* names = std::getenv(test_open_windows_variable);
    if (!names)
        return;
    std::string_view rest = names;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto name = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (name == system::quick::label) {
            // What the quick-chat shortcut does.
            system::quick::toggle(app);
        } else if (name == "hud") {
            // What an input operation of the assistant does when it starts; with no operation to end,
            // the indicator stays.
            auto session = system::control::session_state(app);
            if (!session) {
                std::fprintf(stderr, "%s: computer control did not start\n", test_open_windows_variable);
                std::_Exit(2);
            }
            session->replace_activity({std::string(system::ops::activity_label(system::ops::Op::MouseMove)), {}});
            system::control::show_indicator(app);
        } else if (name == "chat") {
            g_timeout_add(later_ms, &open_chat_later, &app);
        } else if (name == "tray") {
            g_timeout_add(later_ms, &hide_main_later, &app);
        } else {
            std::fprintf(stderr, "%s: no window named \"%.*s\"\n", test_open_windows_variable, int(name.size()),
                         name.data());
            std::_Exit(2);
        }
    }
    log::warn(log_target, "opened the windows {} at start (test build)", names);
}

std::unique_ptr<Automation> Automation::allow(WebKitWebContext* context, std::function<WebKitWebView*()> main_view) {
    std::unique_ptr<Automation> automation(new Automation());
    automation->main_view_ = std::move(main_view);
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The sessions' handlers borrow `main_view_`: the shell keeps this object until its context goes.
    g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), &automation->main_view_);
    return automation;
}

Automation::~Automation() = default;

}  // namespace orvo::lib::shell
