// Test builds only (ORVO_TEST_HOOKS): lets a WebDriver session drive the program's own windows when
// the program is started with --automation, and swaps system authentication for a scripted stand-in.
// Nothing of it is compiled into a build without the option.
#pragma once

#if !ORVO_TEST_HOOKS
#error "the automation hooks exist only in builds with ORVO_TEST_HOOKS"
#endif

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace orvo::lib::shell {

// The switch that lets a WebDriver session in; without it (and without the variables below) a test
// build behaves as any other.
inline constexpr char const* automation_switch = "--automation";

bool automation_requested(std::vector<std::string> const& argv);

// Under automation a test tool's synthetic keys stand for the keyboard: the shortcut hook passes only
// its own replays untouched.
bool automation_narrows_injected_keys(std::vector<std::string> const& argv);

// Environment variable naming the stand-in verifier's answer: "allow" or "cancel".
inline constexpr char const* test_verifier_variable = "ORVO_TEST_VERIFIER";

// Registers the stand-in verifier as the program's verifier when the variable asks for one, so the
// vault's start-up finds it in place of system authentication. A value it does not know ends the
// program: a test that meant to script the prompt must not fall back to a real one.
void install_test_verifier(App& app);

// Environment variables that put remote control on loopback for a test of two programs on one machine:
// the address this program's agent and discovery listen on (for example 127.0.0.2) and the peer's
// address (127.0.0.3), probed directly with broadcast probes off.
inline constexpr char const* test_remote_address_variable = "ORVO_TEST_REMOTE_ADDRESS";
inline constexpr char const* test_remote_peer_variable = "ORVO_TEST_REMOTE_PEER";

// Registers those network options for remote control's start-up when both variables are set. Either
// one alone, or an address outside loopback, ends the program: such a test must never reach a real
// network.
void install_test_network(App& app);

// Environment variable naming the windows to open once start-up is done, by the paths the owner's
// shortcut and computer control take: "quick", "hud" or both ("quick,hud"). The benchmark of the
// program with all three windows open sets it; a name it does not know ends the program. "chat" opens a
// new conversation's page and "tray" hides the main window, each some seconds after start (the idle
// benchmark's views).
inline constexpr char const* test_open_windows_variable = "ORVO_TEST_OPEN_WINDOWS";

// Opens the windows the variable names; nothing without it. Runs on the main thread after start-up.
void open_test_windows(App& app);

class Automation {
public:
    // Allows automation on `context`. A session's request for a browsing context is answered with the
    // view `main_view` gives (the program's `main` window), as the program owns its windows itself.
    static std::unique_ptr<Automation> allow(WebKitWebContext* context, std::function<WebKitWebView*()> main_view);
    ~Automation();
    Automation(Automation const&) = delete;
    Automation& operator=(Automation const&) = delete;

private:
    Automation() = default;
    std::function<WebKitWebView*()> main_view_;
};

}  // namespace orvo::lib::shell
