#include "lib/setup.h"

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "approvals/approvals.h"
#include "approvals/describe.h"
#include "approvals/devices.h"
#include "automations/scheduler.h"
#include "automations/services.h"
#include "automations/store.h"
#include "chat/engine/ask_once.h"
#include "chat/engine/engine.h"
#include "chat/store/store.h"
#include "claude/hooks.h"
#include "claude/startup.h"
#include "claude/status.h"
#include "cloud/client.h"
#include "cloud/commands.h"
#include "lab/lab.h"
#include "lib/shutdown.h"
#include "core/app.h"
#include "common/log.h"
#include "common/unicode.h"
#include "core/exit_steps.h"
#include "core/startup_hooks.h"
#include "email/reader.h"
#include "mcp/server.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "projects/store.h"
#include "remote/control.h"
#include "remote/remote.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"
#include "system/notify.h"
#include "system/system.h"
#include "shortcuts/shortcuts.h"
#include "system/quit.h"
#include "system/tray.h"
#include "updates/commands.h"
#include "updates/updater.h"
#include "vault/state.h"
#include "voice/voice.h"

namespace orvo::lib {
namespace {

// Every connection, file, pipe and child costs a descriptor, and the usual soft limit of 1,024 is far below
// the hard limit a process may raise itself to: running out makes sockets and files fail at random.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    auto soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        log::warn("mivor_lib", "could not raise the open-file limit above {}: {}", soft, std::strerror(errno));
}

// Device targeting of the desktop tools reads the paired PCs remote control keeps.
class RemotePairedDevices final : public approvals::PairedDevices {
public:
    explicit RemotePairedDevices(std::shared_ptr<remote::RemoteState> state) : state_(std::move(state)) {}

    std::vector<approvals::PairedDevice> snapshot() const override {
        std::vector<approvals::PairedDevice> devices;
        for (auto& device : remote::paired_devices(*state_))
            devices.push_back({.id = std::move(device.id),
                               .name = std::move(device.name),
                               .online = device.online,
                               .monitors = std::move(device.monitors),
                               .os = std::move(device.os)});
        return devices;
    }

    boost::asio::awaitable<Result<nlohmann::json>> run(approvals::PairedDevice device,
                                                       system::ops::SystemOp op) override {
        auto running = remote::client::request(state_, std::move(device.id), std::move(op));
        co_return co_await std::move(running);
    }

private:
    std::shared_ptr<remote::RemoteState> state_;
};

// Why the assistant cannot answer an automation now, or none when it can.
boost::asio::awaitable<std::optional<std::string>> assistant_unready(App& app) {
    if (auto cached = co_await claude::refresh_status(app, false); cached && cached->ready) co_return std::nullopt;
    auto fresh = co_await claude::refresh_status(app, true);
    if (!fresh) co_return "Couldn't check the Claude connection: " + fresh.error().text();
    if (fresh->ready) co_return std::nullopt;
    if (fresh->message && !unicode::is_blank(*fresh->message)) co_return *fresh->message;
    co_return std::string("Claude isn't connected yet. Connect it in Settings \u2192 Claude.");
}

}  // namespace

Result<void> setup_paths(App& app) {
    auto folders = app.state().try_get<platform::KnownFolders>();
    ORVO_VERIFY(folders);
    auto paths = TRY(storage::AppPaths::resolve(*folders, App::identifier));
    TRY(paths.create_folders());
    // Only one instance runs on these folders, so a temporary file of an earlier process is a write that a
    // kill cut short.
    for (auto const& folder : {paths.data_dir, paths.conversations_dir})
        if (auto removed = storage::remove_stale_temporaries(folder); removed > 0)
            log::info("mivor_lib", "removed {} unfinished temporary file(s) from {}", removed, folder.string());
    app.state().manage(std::make_shared<storage::AppPaths>(std::move(paths)));
    return ok();
}

RuntimeFolderNotice runtime_folder_notice(std::filesystem::path const& folder, std::string const& why) {
    return {folder, fmt::format("Files opened with Orvo and a second start of Orvo can't reach this window: {}", why)};
}

std::optional<std::filesystem::path> tell_unwritable_folder(App& app) {
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    std::optional<std::filesystem::path> first;
    std::string why;
    for (auto const* folder : paths->own_folders()) {
        auto checked = storage::check_writable(*folder);
        if (checked)
            continue;
        log::error("mivor_lib", "the folder {} cannot be written: {}", folder->string(), checked.error().text());
        if (!first) {
            first = *folder;
            why = std::generic_category().message(checked.error().os_error());
        }
    }
    // Every save there fails, each only into the log: without this the program looks as if all were well.
    if (first) {
        auto message = fmt::format("The folder {} can't be written ({}). Nothing Orvo keeps there is saved until it "
                                   "can: make it writable, then restart Orvo.",
                                   first->string(), why);
        app.state().manage(std::make_shared<UnwritableFolderNotice>(UnwritableFolderNotice{*first, message}));
        system::notify(app, settings::get(app).notifications.enabled, "Orvo can't save your changes", message);
    }
    return first;
}

Result<void> setup(App& app, Subsystems only) {
    auto fatal = [](AppError error) -> Result<void> {
        log::error("mivor_lib", "backend init failed: {}", error.text());
        return error;
    };
    using enum Subsystem;
    // A write to a peer that went away (a child's pipe, a socket, the X server) must fail with EPIPE
    // rather than end the process.
    std::signal(SIGPIPE, SIG_IGN);
    raise_open_file_limit();
    app.state().manage(std::make_shared<core::AppInfoSources>());
    if (auto paths = setup_paths(app); !paths)
        return fatal(std::move(paths).release_error());

    // Settings, then the vault; neither can fail start-up.
    if (only.has(Settings))
        settings::init(app, *app.state().try_get<storage::AppPaths>());
    // Told once the settings say whether notifications are on.
    tell_unwritable_folder(app);
    if (only.has(Vault)) {
        vault::init(app);
        // The mail reader, which reads its accounts from the vault.
        email::init(app);
    }

    // The other subsystems, strictly in this order; each returns its error, and the first one ends start-up
    // (the shortcuts and the lab only log theirs).
    if (only.has(Projects))
        if (auto projects = projects::init(app); !projects)
            return fatal(std::move(projects).release_error());
    if (only.has(Conversations))
        if (auto conversations = chat::store::init(app); !conversations)
            return fatal(std::move(conversations).release_error());
    // The approvals state, empty, before anything can ask the owner.
    if (only.has(Approvals))
        approvals::init(app);
    // The cloud account client; the Claude connection reads its token for credits mode from its first check on.
    if (only.has(Cloud))
        cloud::init(app);
    // The Claude connection: its state, then the first status check in the background.
    if (only.has(Claude)) {
        app.state().manage(std::make_shared<claude::ConnectionHooks>());
        if (only.has(Cloud))
            app.state().try_get<claude::ConnectionHooks>()->set_cloud(
                [](App& a) { return cloud::load_account(a); }, [](App& a) { return cloud::options(a).base_url; },
                [](App& a) { return cloud::ensure_account(a); });
        claude::init(app);
    }
    // The chat engine with its idle-session closer.
    if (only.has(ChatEngine))
        chat::engine::init(app);
    // Changing the connection mode and signing out stop the chat sessions through the engine.
    if (only.has(Claude) && only.has(ChatEngine))
        app.state().try_get<claude::ConnectionHooks>()->set_stop_all_sessions(chat::engine::stop_all_sessions_async);
    // The automations: their file, the missed runs and the scheduler; a file that cannot be written ends start-up.
    if (only.has(Automations)) {
        if (auto automations = automations::init(app); !automations)
            return fatal(std::move(automations).release_error());
        automations::scheduler::start(app);
    }
    // The approvals name the automation a confirmed deletion would remove.
    if (only.has(Automations))
        app.state().manage(std::make_shared<approvals::AutomationNames>(
            approvals::AutomationNames{[&app](std::string const& id) -> std::optional<std::string> {
                auto listed = automations::list(app);
                if (!listed) return std::nullopt;
                for (auto const& automation : *listed)
                    if (automation.id == id) return automation.name;
                return std::nullopt;
            }}));
    // The automations ask the assistant through the chat engine's one-shot run.
    if (only.has(Automations) && only.has(ChatEngine))
        automations::services(app).edit([](automations::Services& services) {
            services.ask_once = chat::engine::ask_once;
            services.assistant_unready = assistant_unready;
        });
    // Voice: its state and the clean-up of earlier runs, then the wake listener; neither can fail start-up.
    if (only.has(Voice)) {
        voice::init(app);
        if (only.has(Wake))
            voice::wake::init(app);
    }
    if (only.has(Tray))
        if (auto tray = system::tray::install(app); !tray)
            return fatal(std::move(tray).release_error());
    if (only.has(Desktop))
        system::desktop::init(app);
    // Quitting ends every one-shot child run at once, which the exit would otherwise wait out.
    if (only.has(Tray))
        system::tray::quit_state(app)->stop_child_runs = [] { process::stop_every_run(); };
    // Quitting gives the chat sessions their bounded stop; the exit then does not wait for them again.
    if (only.has(Tray) && only.has(ChatEngine)) {
        auto quit = system::tray::quit_state(app);
        quit->stop_chat_sessions = [&app] { chat::engine::stop_all_sessions(app); };
        if (auto steps = app.state().try_get<core::ExitSteps>(); steps && steps->stop_chat_sessions)
            steps->stop_chat_sessions = [quit, stop = steps->stop_chat_sessions] {
                if (!quit->sessions_waited.load())
                    stop();
            };
    }
    // Automations open links and start applications through the same safe opener and launcher.
    if (only.has(Automations) && only.has(Desktop))
        automations::services(app).edit([](automations::Services& services) {
            services.open_target = [](App& a, std::string const& target) { return system::apps::open_target(a, target); };
            services.launch_app = [](App& a, std::string const& name) { return system::apps::open_app(a, name); };
        });
    // The owner's own shortcuts; they cannot fail start-up.
    if (only.has(Desktop))
        shortcuts::init(app);
    // The owner's stop of computer control also interrupts every running chat turn.
    if (auto control = app.state().try_get<system::control::ControlSession>()) {
        auto hooks = control->hooks();
        hooks.interrupt_all_turns = [&app] { chat::engine::interrupt_all_sessions(app); };
        hooks.revoke_computer_control_grants = [&app] { approvals::revoke_group_grants(app, "computer-control"); };
        control->set_hooks(std::move(hooks));
    }
    // Remote control: its state and files; a failed load leaves it off and start-up goes on.
    if (only.has(Remote)) {
        remote::init(app);
        if (auto remote = remote::remote_state(app))
            app.state().manage<approvals::PairedDevices>(std::make_shared<RemotePairedDevices>(std::move(*remote)));
    }
    // The lab: a failure is logged and leaves only the lab out.
    if (only.has(Lab)) {
        if (auto lab_started = lab::start(app); !lab_started)
            log::error("mivor_lib", "Trading lab unavailable: {}", lab_started.error().text());
    }

    // Background tasks: the update check, the price prefetch and the local MCP server.
    if (only.has(Updates)) {
        updates::init(app);
        // An install runs the orderly shutdown before the new version takes this process over.
        app.state().try_get<updates::UpdateState>()->set_shutdown([&app] { on_exit(app); });
        updates::check_at_startup(app);
    }
    if (only.has(Cloud))
        cloud::prefetch_prices(app);
    if (only.has(Mcp))
        mcp::start(app);  // last: it serves tools of every subsystem started above; a failure is only logged
    // The lab's runs need the server's port: its sessions resume only now.
    if (only.has(Lab))
        lab::start_tasks(app);
    // Started: the version an update replaced is no longer needed.
    if (only.has(Updates))
        updates::finish_startup(app);
    return ok();
}

}  // namespace orvo::lib
