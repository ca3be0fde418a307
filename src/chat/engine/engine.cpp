/*
 * Ties the chat sessions to the rest of the application. `init` builds one shared state, gives it
 * to the idle-session closer and to the managed engine, and sets the hooks through which a deleted
 * conversation, a settings save, a connection change or the exit sequence reaches the sessions.
 * The entry points that act on sessions look the engine up in the app state and do nothing when it
 * is absent. Separately, a user's text and attachments are turned here into the content blocks of
 * one turn.
 */
#include "chat/engine/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "chat/engine/options.h"
#include "chat/engine/session/state.h"
#include "chat/engine/session/stop.h"
#include "chat/store/store.h"
#include "claude/hooks.h"
#include "claude/run.h"
#include "claude/status.h"
#include "claude/connection.h"
#include "claude/protocol.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "common/log.h"
#include "core/runtime.h"
#include "core/exit_steps.h"
#include "common/unicode.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "storage/regular_file.h"

namespace orvo::chat::engine {
namespace {

using Json = nlohmann::json;

// Base64 takes four characters for every three bytes begun, so 4 bytes need 4 * ((4 + 2) / 3) = 8.
// `EVP_EncodeBlock` also writes a terminating NUL, which lands on the string's own terminator. The
// length is passed as an `int`, so callers must keep the input small.
std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    auto n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Reads at most `limit` + 1 bytes, so that a file that grew past the limit is seen as too large.
Result<std::string> read_limited(std::string const& path, std::uint64_t limit) {
    auto file = TRY(storage::open_regular(path, O_RDONLY));
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    // One `read` may return fewer bytes than asked for, so the loop goes on until the buffer is
    // full or a read of 0 marks the end of the file. A read interrupted by a signal is simply
    // repeated.
    while (got < bytes.size()) {
        auto n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AppError::io(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Cuts off the unused zero bytes, which would otherwise count towards the size and be encoded
    // with the image.
    bytes.resize(got);
    return bytes;
}

// Removes the session files an earlier run left in the temporary folder.
void clean_temp_folder(std::filesystem::path const& folder) {
    ::chmod(folder.c_str(), 0700);
    // With an error code instead of exceptions, a folder that is missing or cannot be opened just
    // ends the cleaning, so neither start-up nor exit fails over it.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        // Only plain files: never a folder, a link or a socket that happens to carry one of the names.
        auto status = it->symlink_status(ec);
        if (ec || status.type() != std::filesystem::file_type::regular)
            continue;
        auto const raw = it->path().filename().native();
        if (!unicode::is_valid_utf8(raw))
            continue;
        if (raw.starts_with("mivor-persona-") || raw.starts_with("mivor-mcp-") || raw.starts_with("ask-")) {
            // A file that cannot be removed is passed over and the walk goes on to the next one.
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// Marks every session for replacement, but takes out of the map only those whose slot is empty.
// The others stay, carrying the mark, so that a turn in progress is not cut off.
asio::awaitable<void> restart_sessions(std::shared_ptr<EngineShared> shared) {
    std::vector<SessionPtr> idle;
    {
        std::lock_guard lock(shared->sessions_mutex);
        for (auto it = shared->sessions.begin(); it != shared->sessions.end();) {
            auto& session = it->second;
            session->replace = true;
            bool empty;
            {
                // The lock order is `sessions_mutex` first, then the session's `state_mutex`. Code
                // that took both the other way round could deadlock with this.
                std::lock_guard state(session->state_mutex);
                empty = !session->slot;
            }
            if (empty) {
                // `session` refers into the map, so the pointer is moved out before `erase`
                // destroys the entry.
                idle.push_back(std::move(session));
                it = shared->sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The queues are closed only after `sessions_mutex` is released, so whatever closing sets off
    // does not run under that lock.
    for (auto const& session : idle)
        session->stdin_queue.close();
    // Nothing is awaited above; this `co_return` is what makes the function a coroutine that can
    // be spawned.
    co_return;
}

// Fills only what was left empty, so registered options may replace a single function and keep the
// real ones for the rest. `after_launch` is left as it is and may stay empty.
void fill_defaults(EngineOptions& options) {
    auto defaults = default_options();
    if (!options.clock)
        options.clock = defaults.clock;
    auto& c = options.claude;
    if (!c.ensure_ready)
        c.ensure_ready = defaults.claude.ensure_ready;
    if (!c.cli_path)
        c.cli_path = defaults.claude.cli_path;
    if (!c.child_env)
        c.child_env = defaults.claude.child_env;
    if (!c.explain_failure)
        c.explain_failure = defaults.claude.explain_failure;
}

// Stops every session and then tells the waiting caller, whether the stop ended or failed.
asio::awaitable<void> stop_then_signal(std::shared_ptr<EngineShared> shared, std::shared_ptr<std::promise<void>> done) {
    try {
        auto stopping = session::stop_all(std::move(shared));
        co_await std::move(stopping);
    } catch (...) {
        // The caller blocks on this promise, so it is signalled before the exception travels on.
        // Otherwise a failed stop would cost the caller its full wait.
        done->set_value();
        throw;
    }
    done->set_value();
}

}  // namespace

EngineOptions default_options() {
    EngineOptions options;
    options.clock = core::make_system_clock();
    options.claude.ensure_ready = [](App& app) -> asio::awaitable<Result<void>> {
        auto checking = claude::ensure_ready(app);
        auto status = co_await std::move(checking);
        // The engine needs only success or the error, so the status value itself is dropped.
        if (!status)
            co_return status.error();
        co_return ok();
    };
    options.claude.cli_path = [](App& app) { return claude::cli_path(app); };
    options.claude.child_env = [](App& app, ClaudeMode mode) { return claude::child_env(app, mode); };
    options.claude.explain_failure = [](std::string_view text, std::optional<std::string_view> code) {
        return claude::explain_failure(text, code);
    };
    return options;
}

void init(App& app) {
    auto given = app.state().try_get<EngineOptions>();
    // Works on a copy, so filling in defaults does not alter the registered options. They must be
    // registered before `init` runs, since nothing reads them from the app state later on here.
    auto options = given ? *given : default_options();
    fill_defaults(options);
    auto shared = std::make_shared<EngineShared>(app, std::move(options));
    auto engine = std::make_shared<ChatEngine>(shared);
    core::async::spawn(app, session::close_idle_sessions(shared), "idle-session closer");
    app.state().manage(engine);

    if (auto paths = app.state().try_get<storage::AppPaths>())
        clean_temp_folder(paths->temp_dir);

    chat::store::set_removed_hook(app, [](App& app, std::string const& id) { forget_conversation(app, id); });
    settings::set_apply_hook(app, settings::ApplyStep::ChatSessions,
                             [](App& app, Settings const& before, Settings const& after) {
                                 restart_sessions_if_changed(app, before, after);
                             });
    if (auto hooks = app.state().try_get<claude::ConnectionHooks>())
        hooks->set_stop_all_sessions([](App& app) { return stop_all_sessions_async(app); });
    auto steps = app.state().try_get<core::ExitSteps>();
    // Other code may have registered the exit steps already. Those are reused, so that steps set
    // elsewhere are kept.
    if (!steps) {
        app.state().manage(std::make_shared<core::ExitSteps>());
        steps = app.state().try_get<core::ExitSteps>();
    }
    // Holds `app` by reference, so the app must outlive the exit steps.
    steps->stop_chat_sessions = [&app] { stop_all_sessions(app); };
    // A session the stop did not end in time (or a quit that already waited for them) still leaves no file
    // holding the tool server's token behind.
    if (auto paths = app.state().try_get<storage::AppPaths>())
        steps->remove_temp_files = [folder = paths->temp_dir] { clean_temp_folder(folder); };
}

asio::awaitable<void> stop_all_sessions_async(App& app) {
    auto engine = app.state().try_get<ChatEngine>();
    if (!engine)
        co_return;
    auto stopping = session::stop_all(engine->shared);
    co_await std::move(stopping);
}

void stop_all_sessions(App& app) {
    auto engine = app.state().try_get<ChatEngine>();
    if (!engine)
        return;
    // Shared with the spawned task, because the wait below can time out and return while the task
    // still has to set the promise.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    core::async::spawn(app, stop_then_signal(engine->shared, done), "chat session stop");
    // Bounded even if the runtime no longer runs tasks.
    auto const& t = engine->shared->options.timings;
    // With the default time spans this is 2 s + 5 s + 1 s = 8 s at most.
    finished.wait_for(t.close_wait + t.kill_wait + std::chrono::seconds(1));
}

void forget_conversation(App& app, std::string const& conversation_id) {
    auto engine = app.state().try_get<ChatEngine>();
    if (!engine)
        return;
    session::close_session(*engine->shared, conversation_id);
}

void interrupt_all_sessions(App& app) {
    if (auto engine = app.state().try_get<ChatEngine>())
        session::interrupt_all(*engine->shared);
}

// A change to a setting outside these fields leaves running sessions alone. A setting that
// sessions start to read at launch must be added here, or they keep its old value.
Json session_fingerprint(Settings const& settings) {
    auto whole = Settings::to_value(settings);
    Json fingerprint = Json::object();
    // A missing server list counts as an empty one, so going from one to the other restarts
    // nothing.
    fingerprint["mcpServers"] = whole.contains("mcpServers") ? whole["mcpServers"] : Json::array();
    fingerprint["model"] = settings.claude.model;
    fingerprint["permissions"] = PermissionSettings::to_value(settings.permissions);
    fingerprint["personality"] = PersonalitySettings::prompt_fields_to_value(settings.personality);
    fingerprint["profile"] = Json{{"name", settings.profile.name}};
    return fingerprint;
}

void restart_sessions_if_changed(App& app, Settings const& before, Settings const& after) {
    if (session_fingerprint(before) == session_fingerprint(after))
        return;
    auto engine = app.state().try_get<ChatEngine>();
    if (!engine)
        return;
    // Spawned, so that the settings save does not wait for the session locks.
    core::async::spawn(app, restart_sessions(engine->shared), "session restart");
}

// Inline images come first, in attachment order, and exactly one text block comes last. An image
// that cannot go inline falls back to the path list, so no attachment is dropped.
std::vector<Json> build_user_content(std::string_view text, std::vector<store::Attachment> const& attachments) {
    std::vector<Json> blocks;
    std::vector<std::string> listed;
    for (auto const& a : attachments) {
        // Judged by the recorded size: an image of 5,242,880 bytes may go inline, while one byte
        // more, a size of 0 or an empty media type sends it to the list.
        bool inline_image = a.kind == store::AttachmentKind::Image && a.size >= 1 && a.size <= limits::max_inline_image_bytes &&
                            !a.mime.empty();
        if (!inline_image) {
            listed.push_back(a.path);
            continue;
        }
        auto bytes = read_limited(a.path, limits::max_inline_image_bytes);
        if (!bytes) {
            log::warn(log_target, "could not read attachment {}: {}", a.path, bytes.error().text());
            listed.push_back(a.path);
            continue;
        }
        // The file can have grown since its size was recorded, so the bytes really read are
        // checked again.
        if (bytes->size() > limits::max_inline_image_bytes) {
            listed.push_back(a.path);
            continue;
        }
        blocks.push_back(Json{{"source", {{"data", base64(*bytes)}, {"media_type", a.mime}, {"type", "base64"}}},
                              {"type", "image"}});
    }
    std::string body(text);
    if (!listed.empty()) {
        std::string list;
        for (auto const& path : listed)
            list += (list.empty() ? "- " : "\n- ") + path;
        // The blank line only separates the list from real text. "Hi" with one file gives "Hi", an
        // empty line, the heading and "- " with the path; blank text gets no separator.
        if (!unicode::trim_view(body).empty())
            body += "\n\n";
        body += "Attached files (use Read to open them):\n" + list;
    }
    // Reached with blank text and nothing listed, for instance when only inline images were sent,
    // so that the text block is not blank.
    if (unicode::trim_view(body).empty())
        body = "(no text)";
    blocks.push_back(Json{{"text", std::move(body)}, {"type", "text"}});
    return blocks;
}

}  // namespace orvo::chat::engine
