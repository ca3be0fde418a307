// The run loop without a desktop shell: start-up, then wait for a quit request or a termination signal.
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>

#include <fmt/core.h>

#include "lib/app.h"
#include "lib/commands.h"
#include "lib/dispatcher.h"
#include "lib/log.h"
#include "lib/run.h"
#include "lib/runtime.h"
#include "lib/setup.h"
#include "platform/folders.h"
#include "platform/opener.h"
#include "storage/paths.h"

namespace orvo::lib {
namespace {

class HeadlessShell final : public ShellControl {
public:
    // The first exit code wins. A promise takes one value and a second set_value would throw, so a
    // signal that arrives after a quit request must go through the same once_ guard and is
    // ignored.
    void exit(int code) override {
        std::call_once(once_, [&] { exit_code_.set_value(code); });
    }
    void run_on_main(std::function<void()> work) override { work(); }
    // Blocks until exit has stored a code. Call it once only, since a promise hands out its future
    // a single time.
    int wait() { return exit_code_.get_future().get(); }

private:
    std::once_flag once_;
    std::promise<int> exit_code_;
};

}  // namespace

int run(int argc, char** argv) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // New threads inherit the mask, so this comes before Runtime and every thread started below;
    // otherwise a signal could end the process by its default action instead of waiting for
    // sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Runtime runtime;
    App app(runtime, std::vector<std::string>(argv, argv + argc));
    HeadlessShell shell;
    app.set_shell(shell);
    // setup_paths verifies that the known folders are registered, so this must precede setup.
    app.state().manage<platform::KnownFolders>(std::make_shared<platform::XdgFolders>());
    app.state().manage<platform::Opener>(std::make_shared<platform::GioOpener>());

    Dispatcher dispatcher(app);
    register_all_commands(dispatcher);

    if (auto paths = storage::AppPaths::resolve(platform::XdgFolders{}, App::identifier))
        log::init({.dir = paths->log_dir});
    if (auto started = setup(app); !started) {
        std::fprintf(stderr, "Failed to setup app: %s\n", started.error().text().c_str());
        return 1;
    }
    std::thread([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        shell.exit(0);
    }).detach();
    int code = shell.wait();
    log::shutdown();
    return code;
}

}  // namespace orvo::lib
