// The GTK desktop shell: windows with their web views, the embedded UI and local-file schemes, the
// invoke bridge, event delivery and the main loop. Only the shell and src/platform include GTK.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app.h"
#include "common/result.h"
#include "lib/shell/assets.h"
#include "lib/shell/fit.h"
#include "core/windows.h"
#include "platform/keyboard_hook.h"

namespace orvo::core {
class Dispatcher;
}

namespace orvo::lib::shell {

class AssetScope;

struct ShellOptions {
    AssetTable const* assets = nullptr;
    std::filesystem::path window_state_file;  // empty: frames are neither restored nor saved
    std::filesystem::path webview_data_dir;   // the web view's own storage
    std::optional<std::filesystem::path> data_dir, local_dir, temp_dir;  // the local-file scheme's folders
};

// Which synthetic keys the shortcut hook lets through: every program's, except in a test build started
// for automation, where a test tool's keys stand for the keyboard's and only our own replays pass.
platform::InjectedSource keyboard_injected_source(std::vector<std::string> const& argv);

class GtkShell final : public ShellControl, public EventEmitter, public core::Windows {
public:
    // Call after gtk_init; attaches itself to `app` as its shell, emitter and windows.
    static std::unique_ptr<GtkShell> create(App& app, core::Dispatcher& dispatcher, ShellOptions options);
    ~GtkShell() override;

    // The configured `main` window: hidden, 1280×820, at least 760×560, without decorations.
    Result<void> create_main();
    // Shrinks or re-centres `main` on its monitor unless it is maximised; failures are silent.
    void fit_main();
    // Runs the main loop until exit() and answers the exit code.
    int run_loop();
    // Saves the frames of the windows that keep them.
    void save_window_states();
    void destroy_windows();

    // ShellControl
    void exit(int code) override;
    void run_on_main(std::function<void()> work) override;
    // EventEmitter
    void emit(std::string_view event, nlohmann::json const& payload) override;
    void emit_to(std::string_view window, std::string_view event, nlohmann::json const& payload) override;
    void emit_ordered(std::string_view event, nlohmann::ordered_json const& payload) override;
    // Windows
    bool exists(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    Result<void> create(std::string_view label, std::string_view address) override;
    Result<core::WindowFlags> flags(std::string_view label) override;
    Result<void> set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
    Result<void> set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override;
    Result<void> set_always_on_top(std::string_view label, bool on) override;
    void on_window_event(std::string_view label, std::function<void(core::WindowEvent const&)> handler) override;
    bool confirm(core::ConfirmDialog const& dialog, std::function<void(bool)> answer) override;
    void window_op(std::string_view label, std::string_view op, nlohmann::json const& args, core::ReplyHandle reply) override;
    void dialog_open(std::string_view label, nlohmann::json const& args, core::ReplyHandle reply) override;

    // Runs `body` as an async function in the window's page and answers its result as JSON text (tests).
    void call_js(std::string_view label, std::string const& body, std::function<void(Result<std::string>)> done);
    // The window's outer frame in physical pixels.
    std::optional<Rect> frame(std::string_view label);
    // Replaces the table the UI scheme serves (tests of tampered assets).
    void set_assets(AssetTable table);

private:
    GtkShell();
    // Hands the payload text to every window that listens to `event`.
    void broadcast(std::string_view event, std::string text);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::lib::shell
