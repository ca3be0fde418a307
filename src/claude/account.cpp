/*
 * Installs Claude Code through npm, opens its sign-in in a terminal window and signs it out again.
 * An install writes a manifest and a lock file, runs npm over them, links the program and then
 * looks for it; whether it is found, not npm's exit code, decides success. Blocking work in the
 * coroutines goes to the blocking pool. Install, sign-out and the background wait after a sign-in
 * finish with `refresh_status` once their own work has gone through.
 */
#include "claude/account.h"

#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "claude/detail/blocking.h"
#include "claude/log_target.h"
#include "common/lines.h"
#include "common/unicode.h"
#include "claude/mode.h"
#include "claude/program.h"
#include "claude/protocol.h"
#include "core/app.h"
#include "common/log.h"
#include "core/async/spawn.h"
#include "core/runtime.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"

namespace orvo::claude {
namespace {

namespace asio = boost::asio;
constexpr std::string_view install_folder = "orvo-claude-code";

AppError install_error(std::string message) { return AppError::coded(codes::install_failed, std::move(message)); }

// Default options apply while no `ClaudeState` is registered.
ClaudeOptions options_of(App& app) {
    auto state = app.state().try_get<ClaudeState>();
    return state ? state->options() : ClaudeOptions{};
}

std::string path_variable() {
    char const* path = std::getenv("PATH");
    return path ? path : "";
}

// An empty HOME counts as unset; otherwise the install prefix would become the relative path
// ".local".
std::optional<std::filesystem::path> home_folder() {
    char const* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home);
}

// Points `<prefix>/bin/claude` at the installed program. A file of the owner's own that is not a link is left alone.
void link_program(std::filesystem::path const& prefix, std::filesystem::path const& program) {
    // Each call below overwrites `ec`, so the warning reports the last step only. A folder that
    // could not be made or an old link that could not be removed shows up there as a failed
    // `create_symlink`.
    std::error_code ec;
    // When npm left no program behind, an existing link stays as it is.
    if (!std::filesystem::is_regular_file(program, ec)) return;
    auto bin = prefix / "bin";
    std::filesystem::create_directories(bin, ec);
    auto link = bin / cli_name;
    // `symlink_status` looks at the link itself, so a link whose target is gone still counts as a
    // link and is replaced.
    auto status = std::filesystem::symlink_status(link, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status)) return;
    // `create_symlink` fails on a name that is taken, so the old link has to go first.
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(program, link, ec);
    if (ec) log::warn(log_target, "could not link {} to {}: {}", link.string(), program.string(), ec.message());
}

// Runs npm over our pinned manifest; answers npm's standard error for the failure message.
Result<std::string> run_installer(ClaudeOptions const& options) {
    auto package = install_manifest::for_this_machine();
    if (!package)
        return install_error(fmt::format("Claude Code couldn't be installed. Orvo has no Claude Code release for this "
                                         "computer's processor — install it yourself from {}.",
                                         install_manifest::product_page));
    // A configured npm wins over the search of PATH.
    auto npm = options.npm.empty() ? find_on_path("npm", path_variable()) : std::optional(options.npm);
    if (!npm)
        return install_error(fmt::format("Couldn't start the Claude Code installer: npm was not found. Install Node.js "
                                         "and npm (for example with `sudo apt install npm`) and try again, or install "
                                         "Claude Code yourself from {}.",
                                         install_manifest::product_page));
    auto prefix = options.install_prefix;
    if (prefix.empty()) {
        auto home = home_folder();
        if (!home) return install_error("Couldn't start the Claude Code installer: the home folder is not known.");
        prefix = *home / ".local";
    }
    // npm works in this folder of its own, so the `node_modules` it replaces on each `npm ci`
    // holds nothing but this install.
    auto folder = prefix / "lib" / install_folder;
    if (auto made = storage::create_private_folders(folder); !made)
        return install_error(fmt::format("Couldn't start the Claude Code installer: {}", made.error().text()));
    auto files = install_files(*package);
    // Both files must be in place before npm starts: `npm ci` needs a lock file and refuses one
    // that does not agree with package.json.
    if (auto w = storage::write_atomic(folder / "package.json", files.package_json); !w)
        return install_error(fmt::format("Couldn't start the Claude Code installer: {}", w.error().text()));
    if (auto w = storage::write_atomic(folder / "package-lock.json", files.package_lock); !w)
        return install_error(fmt::format("Couldn't start the Claude Code installer: {}", w.error().text()));

    // `npm ci` installs exactly the locked package and refuses an archive whose integrity differs. Its install
    // scripts stay off: the program ships ready to run inside the package. One quick retry only: npm's own
    // retries keep an owner without a network waiting over a minute for the same answer.
    process::RunSpec spec;
    spec.spawn.program = *npm;
    spec.spawn.args = {"ci", "--ignore-scripts", "--no-audit", "--no-fund", "--fetch-retries=1",
                       "--fetch-retry-mintimeout=2000", "--fetch-retry-maxtimeout=4000"};
    spec.spawn.env = base_child_env();
    spec.spawn.workdir = folder;
    spec.time_limit = options.install_limit;
    auto ran = process::run(std::move(spec));
    // An error here means npm could not be run to its end, and only the time limit gets a message
    // of its own. An npm that ran and failed comes back as a result with a failing status.
    if (!ran) {
        if (ran.error().is(process::codes::timed_out))
            return install_error("Installing Claude Code took too long. Check your connection and try again.");
        return install_error(fmt::format("Couldn't start the Claude Code installer: {}", ran.error().text()));
    }
    // A failing exit is logged but not returned as an error: `install_program` looks for the
    // program next and turns the standard error into a reason when it is not there.
    if (!ran->status.success())
        log::warn(log_target, "npm ci ended with {}", ran->status.describe());
    link_program(prefix, folder / "node_modules" / package->name / package->program);
    return unicode::to_utf8_lossy(ran->stderr_bytes);
}

// `locate`, when set in the options, replaces the usual search altogether.
std::optional<std::filesystem::path> find_program(ClaudeOptions const& options) {
    return options.locate ? options.locate() : locate_cli();
}

// npm's error lines carry a prefix ("npm error ", or "npm ERR! " before npm 10); the text after it, or none
// for a line that is not one.
std::optional<std::string_view> npm_error_text(std::string_view line) {
    // "npm error code E404" gives "code E404". A bare "npm error" gives an empty text rather than
    // none, and the caller skips it as blank.
    for (std::string_view prefix : {"npm error", "npm ERR!"})
        if (line.starts_with(prefix)) return unicode::trim_view(line.substr(prefix.size()));
    return std::nullopt;
}

// Codes are compared whole; one that is not in this list falls through to the other checks in
// `install_failure_reason`.
bool is_network_code(std::string_view code) {
    for (std::string_view known : {"EAI_AGAIN", "ENOTFOUND", "ECONNREFUSED", "ECONNRESET", "ENETUNREACH",
                                   "EHOSTUNREACH", "ETIMEDOUT", "ECONNABORTED", "ESOCKETTIMEDOUT", "EAI_FAIL"})
        if (code == known) return true;
    return false;
}

// The first element is the program and the rest are its own arguments, so an answer is never an
// empty list. `start_sign_in` relies on that when it takes the front.
std::optional<std::vector<std::string>> terminal_argv(ClaudeOptions const& options) {
    if (!options.terminal.empty()) return options.terminal;
    for (auto name : {"x-terminal-emulator", "xterm"})
        if (auto found = find_on_path(name, path_variable())) return std::vector<std::string>{found->string()};
    return std::nullopt;
}

// Takes its share of the child by value, so the process object lives as long as the wait does.
// `app` is held by reference and must outlive the coroutine.
asio::awaitable<void> after_sign_in(App& app, std::shared_ptr<process::Child> child, std::chrono::milliseconds wait) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    // The steady clock keeps the limit right when the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + wait;
    // The child is asked every 200 ms, so the refresh follows the closing of the window by about
    // that long at most. It runs after a timeout as well, since the owner may have signed in
    // without closing the window.
    while (!child->try_wait() && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(std::chrono::milliseconds(200));
        boost::system::error_code ec;
        // With the error redirected, a cancelled timer does not throw; the loop just checks the
        // child and the deadline again.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // A window still open at the limit is closed with its group rather than left behind unwatched.
    child.reset();
    auto refreshing = refresh_status(app, true);
    auto refreshed = co_await std::move(refreshing);
    if (!refreshed) log::warn(log_target, "Claude status refresh after sign-in failed: {}", refreshed.error().text());
}

}  // namespace

// The same name and exact version go into the manifest, the lock's root entry and its package
// entry. A version written as a range or differing between them would break the pin or make `npm
// ci` refuse the pair.
InstallFiles install_files(install_manifest::Package const& package) {
    std::string version(install_manifest::version);
    std::string name(package.name);
    // `ordered_json` writes members in the order given here, where plain `json` would sort them by
    // name.
    nlohmann::ordered_json manifest = {
        {"name", install_folder},
        {"private", true},
        {"dependencies", {{name, version}}},
    };
    // `integrity` is the checksum npm holds the downloaded archive against; a mismatch ends in the
    // EINTEGRITY that `install_failure_reason` explains.
    nlohmann::ordered_json locked = {
        {"version", version},
        {"integrity", std::string(package.integrity)},
        {"cpu", {std::string(package.cpu)}},
        {"os", {"linux"}},
    };
    // Version 3 of the lock format lists packages by their folder: the empty key is the project
    // itself, and "node_modules/" with the name is where the program is installed. `run_installer`
    // builds the link target from that same folder.
    nlohmann::ordered_json lock = {
        {"name", install_folder},
        {"lockfileVersion", 3},
        {"requires", true},
        {"packages",
         {{"", {{"name", install_folder}, {"dependencies", {{name, version}}}}}, {"node_modules/" + name, locked}}},
    };
    return {manifest.dump(2) + "\n", lock.dump(2) + "\n"};
}

// Collects the first error code and the first line that says something, then lets a known code
// decide the answer and falls back to the line. With "npm error code E404" followed by "npm error
// 404 Not Found", `code` is "E404" and `first` is "404 Not Found"; the E404 answer is given and
// the line goes unused.
std::string install_failure_reason(std::string_view npm_stderr) {
    std::string code;
    std::optional<std::string_view> first;
    for (auto line : split_lines(npm_stderr)) {
        auto text = npm_error_text(line);
        if (!text) {
            // Lines of npm's own warnings say nothing of the failure; a line of anything else stands as it is.
            if (!first && !unicode::is_blank(line) && !line.starts_with("npm ")) first = line;
            continue;
        }
        if (text->starts_with("code ")) {
            // The first code is kept; later ones do not replace it. The 5 skips "code " itself.
            if (code.empty()) code = unicode::trim(text->substr(5));
            continue;
        }
        // These lines carry call details or the place of a log file, so they must not take the
        // place of the line that gives the reason.
        if (text->starts_with("errno ") || text->starts_with("syscall ") || text->starts_with("A complete log") ||
            text->starts_with("Log files were not written") || unicode::is_blank(*text))
            continue;
        if (!first) first = *text;
    }
    if (is_network_code(code))
        return fmt::format("There is no network: the npm registry could not be reached ({}). Connect to the internet "
                           "and try again.",
                           code);
    if (code == "EINTEGRITY")
        return fmt::format("The package the npm registry sent is not the Claude Code {} that Orvo pins (EINTEGRITY), "
                           "so nothing was installed.",
                           install_manifest::version);
    if (code == "E404" || code == "ETARGET")
        return fmt::format("The npm registry does not have Claude Code {} ({}).", install_manifest::version, code);
    // When no line qualified, the raw output is used, and either text is cut at 300. Empty output
    // gives an empty reason.
    return unicode::take(first ? *first : npm_stderr, 300);
}

// Looks for the program before and after the installer. The first look makes a repeated call cheap
// and leaves an existing install alone; the second is the test of success. An error from
// `run_installer` itself is passed on at once by `TRY`.
Result<std::filesystem::path> install_program(ClaudeOptions const& options) {
    if (auto found = find_program(options)) return *found;
    log::info(log_target, "installing Claude Code with the official installer");
    auto npm_stderr = TRY(run_installer(options));
    if (auto found = find_program(options)) {
        log::info(log_target, "Claude Code installed");
        return *found;
    }
    auto reason = install_failure_reason(npm_stderr);
    log::warn(log_target, "Claude Code install failed: {}", reason);
    return install_error(fmt::format("Claude Code couldn't be installed. {}", reason));
}

asio::awaitable<Result<ClaudeStatus>> install(App& app) {
    auto options = options_of(app);
    // The options are copied into the closure, so the pool's thread reads its own copy and not the
    // shared state.
    auto installer = [options]() { return install_program(options); };
    auto installer_task = detail::on_blocking_pool(app, std::move(installer));
    auto installed = co_await std::move(installer_task);
    if (!installed) co_return installed.error();
    auto refreshing = refresh_status(app, true);
    co_return co_await std::move(refreshing);
}

// Returns as soon as the terminal is started, so success here does not mean that the owner has
// signed in; `after_sign_in` finds that out later.
Result<void> start_sign_in(App& app) {
    auto path = locate(app);
    if (!path)
        return AppError::coded(codes::not_installed, fmt::format("Claude Code is not installed — install it from {} first.",
                                                                 install_manifest::product_page));
    if (path->string().find('"') != std::string::npos)
        return AppError::coded(codes::cli_failed, "The Claude Code path contains a quote character and can't be launched.");
    auto options = options_of(app);
    auto terminal = terminal_argv(options);
    if (!terminal)
        return AppError::coded(codes::cli_failed, "Could not open the Claude sign-in window: no terminal program was "
                                                  "found (x-terminal-emulator or xterm)");
    // The terminal gets the program and its arguments one by one; nothing passes through a shell.
    process::SpawnSpec spec;
    spec.program = terminal->front();
    // A configured terminal's own arguments stay in front of the ones added below.
    spec.args.assign(terminal->begin() + 1, terminal->end());
    // "-e" makes the terminal run everything after it as the command, so it comes after the title
    // and the program path follows directly. With xterm this gives: xterm -T "Claude sign-in" -e
    // <path> auth login --claudeai.
    for (auto const& arg : {std::string("-T"), std::string("Claude sign-in"), std::string("-e"), path->string(),
                            std::string("auth"), std::string("login"), std::string("--claudeai")})
        spec.args.push_back(arg);
    spec.env = base_child_env();
    spec.workdir = cli_workdir(app);
    // The sign-in talks to the owner inside the terminal window, so the terminal process itself
    // needs none of the three streams.
    spec.stdin_mode = process::StdinMode::Null;
    spec.stdout_mode = process::OutputMode::Null;
    spec.stderr_mode = process::OutputMode::Null;
    auto child = process::Child::spawn(spec);
    if (!child)
        return AppError::coded(codes::cli_failed, fmt::format("Could not open the Claude sign-in window: {}", child.error().text()));
    // Ownership goes to the background coroutine, which closes the window by dropping the child;
    // nothing here keeps a share.
    std::shared_ptr<process::Child> running(std::move(*child));
    core::async::spawn(app, after_sign_in(app, std::move(running), options.sign_in_wait),
                       "Claude status refresh after sign-in");
    return ok();
}

asio::awaitable<Result<ClaudeStatus>> sign_out(App& app) {
    auto find = [&app]() -> Result<std::optional<std::filesystem::path>> { return locate(app); };
    auto find_task = detail::on_blocking_pool(app, std::move(find));
    auto found = co_await std::move(find_task);
    // A failed search and a search that found nothing give the same answer.
    if (!found || !*found) co_return AppError::coded(codes::not_installed, "Claude Code is not installed.");
    // Sessions end before the logout command runs, and they stay ended when it fails.
    auto stopping = stop_all_sessions(app);
    co_await std::move(stopping);

    auto options = options_of(app);
    CliRequest request{options.logout_limit, **found, {"auth", "logout"}, base_child_env(), cli_workdir(app), std::nullopt};
    auto running = run_cli(app, std::move(request));
    auto ran = co_await std::move(running);
    if (!ran) co_return ran.error();
    // A failing exit with nothing on standard error is only logged: there is no reason to show, so
    // the refreshed status below tells whether the sign-out worked.
    if (ran->code != 0) {
        log::warn(log_target, "`claude auth logout` exited with {}", exit_code_text(ran->code));
        auto err = unicode::trim_view(ran->stderr_text);
        if (!err.empty())
            co_return AppError::coded(codes::logout_failed,
                                      fmt::format("Claude Code couldn't sign out: {}", unicode::clip(err, 300)));
    }
    auto refreshing = refresh_status(app, true);
    co_return co_await std::move(refreshing);
}

}  // namespace orvo::claude
