// The program run: single instance first, then logging, the GTK shell with its `main` window, the
// start-up routine once the loop runs, and the exit sequence when it ends.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>
#include <pthread.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <fmt/core.h>

#include "claude/account.h"
#include "core/app.h"
#include "lib/commands.h"
#include "core/dispatcher.h"
#include "common/log.h"
#include "lib/run.h"
#include "core/runtime.h"
#include "lib/setup.h"
#include "lib/shell/acl.h"
#include "lib/shell/asset_scope.h"
#include "lib/shell/autostart.h"
#include "lib/shell/assets.h"
#include "lib/shell/gtk_shell.h"
#include "lib/shell/single_instance.h"
#include "lib/shell/window_state.h"
#if ORVO_TEST_HOOKS
#include "lib/shell/automation.h"
#endif
#include "lib/shutdown.h"
#include "platform/clipboard_gtk.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/global_keys.h"
#include "platform/keyboard_hook.h"
#include "platform/login_item.h"
#include "platform/notifier_libnotify.h"
#include "platform/opener.h"
#include "platform/tray_appindicator.h"
#include "shortcuts/shortcuts.h"
#include "storage/paths.h"
#include "system/quit.h"
#include "system/tray.h"

// Last: its macros (None, Status, True...) would reach the headers above.
#include <X11/Xlib.h>

namespace orvo::lib {
namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

struct Context {
    shell::AssetTable const* assets = nullptr;
};

// The fixed application context (permission table, asset table) is built on a thread of its own with
// a large stack, as the tables are deep.
Context build_context() {
    Context context;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_bytes);
    pthread_t thread;
    auto work = +[](void* out) -> void* {
        pthread_setname_np(pthread_self(), "context-build");
        (void)shell::Acl::program();
        static_cast<Context*>(out)->assets = &shell::embedded_assets();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, work, &context) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::_Exit(1);
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return context;
}

// A start from the desktop has no terminal to read: a start that fails says why in a window as well, until
// the owner closes it or the session ends the program (SIGTERM, SIGINT, SIGHUP).
void show_start_failure(std::string const& text) {
    auto* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                          "Orvo could not start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvo could not start");
    // The sources stay until the window is gone; removed there, once.
    auto close = +[](gpointer data) -> gboolean {
        gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_CLOSE);
        return G_SOURCE_CONTINUE;
    };
    std::vector<guint> on_signal;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        on_signal.push_back(g_unix_signal_add(signal, close, dialog));
    gtk_dialog_run(GTK_DIALOG(dialog));
    for (auto source : on_signal)
        g_source_remove(source);
    gtk_widget_destroy(dialog);
}

// `orvo --install-claude-code`, the set-up's step: Claude Code installed where Settings → Install puts it, and one
// line that says where it is or why it could not be installed. No window, no second instance in the way.
int install_claude_code(std::optional<std::filesystem::path> const& log_dir) {
    log::init({.dir = log_dir.value_or(std::filesystem::path{}), .to_stdout = false});
    auto installed = claude::install_program();
    if (!installed) {
        std::printf("%s\n", installed.error().text().c_str());
        return 1;
    }
    std::printf("Claude Code is ready: %s\n", installed->string().c_str());
    return 0;
}

// How long each step of the exit may take before the process ends without it. The exit sequence ends the lab's
// workers and checkpoints its databases; the runtime's stop leaves a thread still busy after its own limit.
constexpr std::chrono::milliseconds exit_step_limit = std::chrono::seconds(10);
constexpr std::chrono::milliseconds exit_sequence_limit = std::chrono::seconds(30);
constexpr std::chrono::milliseconds runtime_stop_limit = std::chrono::seconds(5);

// What the exit needs once the display is gone.
struct LostDisplay {
    std::atomic<App*> app{nullptr};  // none once the event loop has ended
    Runtime* runtime = nullptr;
    shell::SingleInstance* instance = nullptr;
};
LostDisplay lost_display;

std::string current_folder() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

int run(int argc, char** argv) {
    // Before any thread: the display, WebKit and the web processes it starts read them from here on.
    platform::set_own_switches();
    std::vector<std::string> args(argv, argv + argc);
    platform::XdgFolders folders;
    auto early_paths = storage::AppPaths::resolve(folders, App::identifier);
    if (args.size() == 2 && args[1] == "--install-claude-code")
        return install_claude_code(early_paths ? std::optional(early_paths->log_dir) : std::nullopt);
    // The lock lives with the data it guards: two starts on one data folder never both run, whatever
    // runtime folder each was given; the runtime folder's lock for that data holds where the data folder is
    // read-only.
    auto runtime_folder = shell::SingleInstance::default_folder();
    auto instance = shell::SingleInstance::acquire(early_paths ? early_paths->data_dir : runtime_folder,
                                                   std::string(App::identifier), runtime_folder);
    if (instance && (*instance)->role() == shell::SingleInstance::Role::Secondary) {
        // Whoever started this one (a file manager, a script) learns that what it asked for was dropped.
        if (auto sent = (*instance)->hand_over({args, current_folder()}); !sent) {
            std::fprintf(stderr, "Orvo is already running, but this start could not be handed to it: %s\n",
                         sent.error().text().c_str());
            return 1;
        }
        return 0;
    }
    // Kept until the log has started, so that it reaches the log file.
    std::vector<std::string> instance_warnings;
    if (!instance)
        instance_warnings.push_back("single instance unavailable: " + instance.error().text());
    else
        for (auto const& why : {(*instance)->lock_error(), (*instance)->listen_error()})
            if (why) instance_warnings.push_back("single instance: " + *why);

    log::init({.dir = early_paths ? early_paths->log_dir : std::filesystem::path{}});
    for (auto const& warning : instance_warnings)
        log::warn("mivor_lib", "{}", warning);

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while building Orvo: cannot open the display\n");
        return 1;
    }
    auto context = build_context();

    Runtime runtime;
    App app(runtime, args);
    if (instance && (*instance)->refused_folder())
        app.state().manage(std::make_shared<RuntimeFolderNotice>(
            runtime_folder_notice(runtime_folder, *(*instance)->refused_folder())));
    // A session's logout (SIGTERM, SIGHUP) and Ctrl+C stop the program the way quitting does. Caught from before
    // the first window exists, so that a signal during start-up waits for the main loop instead of killing the
    // program halfway through building it.
    std::vector<guint> quit_on_signal;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        quit_on_signal.push_back(g_unix_signal_add(signal, +[](gpointer data) -> gboolean {
            system::tray::request_quit(*static_cast<App*>(data));
            return G_SOURCE_CONTINUE;
        }, &app));
    app.state().manage<platform::KnownFolders>(std::make_shared<platform::XdgFolders>());
    app.state().manage<platform::Opener>(std::make_shared<platform::GioOpener>());
    app.state().manage<platform::Clipboard>(std::make_shared<platform::GtkClipboard>());
    app.state().manage<platform::Notifier>(std::make_shared<platform::LibnotifyNotifier>());
    auto tray = std::make_shared<platform::AppIndicatorTray>();
    app.state().manage<platform::TrayIcon>(tray);
    if (std::shared_ptr<platform::GlobalKeys> keys = platform::open_x11_global_keys())
        app.state().manage<platform::GlobalKeys>(keys);
    app.state().manage<platform::LoginItem>(shell::login_item(shell::Autostart::from_environment()));
    shortcuts::hook::set_keyboard(platform::open_x11_keyboard_hook(shell::keyboard_injected_source(args)));

    core::Dispatcher dispatcher(app);
    register_all_commands(dispatcher);

    shell::ShellOptions options{.assets = context.assets};
    if (early_paths) {
        options.window_state_file = early_paths->data_dir / shell::window_state_file;
        options.webview_data_dir = shell::webview_data_dir(*early_paths);
        options.data_dir = early_paths->data_dir;
        options.local_dir = early_paths->log_dir.parent_path();
        options.temp_dir = early_paths->temp_dir;
    }
    auto gtk = shell::GtkShell::create(app, dispatcher, options);
    app.state().manage<core::Windows>(std::shared_ptr<core::Windows>(gtk.get(), [](core::Windows*) {}));

    // Hand-overs are read off the main loop; only the summoning runs on it. The second start's arguments
    // are read and then ignored.
    if (instance)
        (*instance)->serve([shell = gtk.get(), app = &app](shell::HandOver) {
            shell->run_on_main([app] { system::summon(*app, system::Listen::No); });
        });

    struct Ready {
        App* app;
        shell::GtkShell* gtk;
        core::Dispatcher* dispatcher;
        shell::SingleInstance* instance;
        std::vector<guint> const* quit_on_signal;
    } ready{&app, gtk.get(), &dispatcher, instance ? (*instance).get() : nullptr, &quit_on_signal};
    g_idle_add(+[](gpointer data) -> gboolean {
        auto* r = static_cast<Ready*>(data);
        auto fail = [r](std::string const& text) {
            std::fprintf(stderr, "Failed to setup app: %s\n", text.c_str());
            std::fflush(stderr);
            // The window below runs the main loop: nothing that loop could start (the page's commands, a
            // hand-over, the quit on a signal) may reach state that was never set up.
            r->dispatcher->refuse_all();
            if (r->instance)
                r->instance->stop_serving();
            for (auto source : *r->quit_on_signal)
                g_source_remove(source);
            r->gtk->destroy_windows();
            log::shutdown();
            show_start_failure(text);
            std::_Exit(1);
        };
        if (auto made = r->gtk->create_main(); !made)
            fail(made.error().text());
        r->gtk->fit_main();
        if (auto started = setup(*r->app); !started)
            fail(started.error().text());
#if ORVO_TEST_HOOKS
        shell::open_test_windows(*r->app);
#endif
        return G_SOURCE_REMOVE;
    }, &ready);

    // The display going away (the session's end) leaves no event loop to return to: the quit's stops and the
    // exit steps run where the connection failed, and the program ends as a quit does.
    lost_display.runtime = &runtime;
    lost_display.instance = instance ? (*instance).get() : nullptr;
    lost_display.app = &app;
    XSetIOErrorHandler(+[](::Display*) -> int {
        static std::atomic<bool> first{true};
        if (!first.exchange(false))
            for (;;) ::pause();  // another thread's connection failed first and is ending the program
        auto& lost = lost_display;
        auto* app = lost.app.load();
        if (!app)
            std::_Exit(0);  // the event loop has ended and the exit steps are under way on the main thread
        arm_exit_deadline(0);
        exit_step("the quit's stops", exit_step_limit);
        system::tray::quit_without_loop(*app, "the display went away");
        exit_step("the hand-over listener's stop", exit_step_limit);
        if (lost.instance)
            lost.instance->close_socket();  // the exit skips its destructor
        exit_step("the exit sequence", exit_sequence_limit);
        on_exit(*app);
        exit_step("the runtime's stop", exit_step_limit);
        lost.runtime->stop(runtime_stop_limit);
        log::shutdown();
        std::_Exit(0);
    });

    int code = gtk->run_loop();
    lost_display.app = nullptr;
    // From here each step has a time of its own; one that overruns it (a call into a service that never answers)
    // is named in the log and the process ends without the rest.
    arm_exit_deadline(code);
    exit_step("the hand-over listener's stop", exit_step_limit);
    if (instance)
        (*instance)->stop_serving();
    exit_step("the exit sequence", exit_sequence_limit);
    on_exit(app);
    exit_step("the windows' close", exit_step_limit);
    gtk->save_window_states();
    tray->remove();
    gtk->destroy_windows();
    exit_step("the runtime's stop", exit_step_limit);
    runtime.stop(runtime_stop_limit);
    // The rest: the program's state, the runtime's pools and the process's statics are freed on the way out.
    exit_step("the teardown", exit_step_limit);
    log::shutdown();
    return code;
}

}  // namespace orvo::lib
