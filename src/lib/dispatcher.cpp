/*
 * Routes a named command from the page to its handler and sees that the reply goes out once. The
 * command table fills the entries at construction, and add or add_raw then attach handlers to
 * them, so a name outside the table cannot be registered. invoke_handler picks the raw or plain
 * handler and runs it inline or on the runtime. The answer travels back through ReplyHandle, which
 * turns results and errors into JSON text for its sink.
 */
#include "lib/dispatcher.h"

#include <algorithm>
#include <atomic>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/args.h"
#include "lib/log.h"
#include "lib/runtime.h"
#include "lib/verify.h"

namespace orvo::lib {

namespace {
// Lookups reject names outside these lengths before hashing. A table entry with a shorter or
// longer name would exist but never be found, so widen the bounds along with the table;
// window_close_requested already has 22 characters.
constexpr std::size_t shortest_name = 6;
constexpr std::size_t longest_name = 23;

// An error reaches the page in one of two shapes: a bare string, or an object with code and
// message.
nlohmann::json rejection(AppError const& error) {
    if (error.rejects_as_text())
        return error.text();
    return nlohmann::json{{"code", std::string(error.code())}, {"message", error.text()}};
}

AppError not_built(std::string_view name) {
    return AppError::coded(codes::unavailable, fmt::format("`{}` is not available in this version of Orvo yet.", name));
}
}  // namespace

std::optional<CommandSpec> find_command(std::string_view name) {
    if (name.size() < shortest_name || name.size() > longest_name)
        return std::nullopt;
    // Built once, never changed: lookups allocate nothing.
    static auto const* by_name = [] {
        // Deliberately not freed, so lookups stay valid while statics are being destroyed.
        auto* map = new std::unordered_map<std::string_view, CommandSpec>();
        for (auto const& spec : command_table())
            map->emplace(spec.name, spec);
        return map;
    }();
    auto found = by_name->find(name);
    if (found == by_name->end())
        return std::nullopt;
    return found->second;
}

// Lives behind a shared pointer, so moving a handle leaves the old one empty and its destructor
// silent.
struct ReplyHandle::State {
    Sink sink;
    std::atomic<bool> done{false};
};

ReplyHandle::ReplyHandle(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }
ReplyHandle::ReplyHandle(ReplyHandle&&) noexcept = default;
ReplyHandle& ReplyHandle::operator=(ReplyHandle&&) noexcept = default;

ReplyHandle::~ReplyHandle() {
    // A handler that drops its reply would leave the page waiting for ever; answer for it.
    if (state_ && !state_->done.load() && state_.use_count() == 1)
        reject(nlohmann::json{{"code", "error"}, {"message", "The command ended without an answer."}});
}

void ReplyHandle::send(Outcome outcome, nlohmann::json const& value) {
    // The exchange claims the reply atomically: a second answer, or one through a moved-from
    // handle, breaks this check.
    ORVO_VERIFY(state_ && !state_->done.exchange(true));
    std::string text;
    try {
        // dump throws on strings that are not valid UTF-8. The reply then becomes a rejection
        // carrying the exception's text, with bad bytes replaced so that this second dump cannot
        // fail the same way.
        text = value.dump();
    } catch (nlohmann::json::exception const& e) {
        outcome = Outcome::Rejected;
        text = nlohmann::json(std::string(e.what())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    state_->sink(outcome, text);
}

void ReplyHandle::resolve(nlohmann::json const& value) { send(Outcome::Resolved, value); }
void ReplyHandle::reject(nlohmann::json const& value) { send(Outcome::Rejected, value); }

void ReplyHandle::finish(Result<nlohmann::json> result) {
    if (result)
        resolve(*result);
    else
        reject(rejection(result.error()));
}

Dispatcher::Dispatcher(App& app) : app_(app) {
    // Entries start with no handler, which lets invoke_handler tell a known but unbuilt command
    // from an unknown one.
    for (auto const& spec : command_table())
        entries_.emplace(spec.name, Entry{spec, {}, {}});
}

void Dispatcher::add(std::string_view name, CommandFn handler) {
    auto found = entries_.find(name);
    ORVO_VERIFY(found != entries_.end());
    found->second.plain = std::move(handler);
    // Clears the other kind, since invoke_handler tries raw first and would otherwise ignore the
    // new plain handler.
    found->second.raw = {};
}

void Dispatcher::add_raw(std::string_view name, RawCommandFn handler) {
    auto found = entries_.find(name);
    ORVO_VERIFY(found != entries_.end());
    ORVO_VERIFY(found->second.spec.kind == CommandKind::Async);
    found->second.raw = std::move(handler);
    found->second.plain = {};
}

std::string Dispatcher::not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// Returns false only for an unknown name, with the reply left unanswered by this function; a
// command without a handler is answered with a rejection and returns true.
bool Dispatcher::invoke_handler(Invocation&& invocation) {
    if (invocation.name.size() < shortest_name || invocation.name.size() > longest_name)
        return false;
    auto found = entries_.find(invocation.name);
    if (found == entries_.end())
        return false;
    auto const& entry = found->second;
    // The handler's Args dereferences this pointer, so absent arguments become an empty object.
    if (!invocation.args)
        invocation.args = std::make_shared<nlohmann::json const>(nlohmann::json::object());

    if (entry.raw) {
        entry.raw(app_, std::move(invocation));
        return true;
    }
    if (!entry.plain) {
        invocation.reply.finish(not_built(entry.spec.name));
        return true;
    }
    // Copies the handler, because a posted call runs after this function has returned.
    auto run = [handler = entry.plain, name = entry.spec.name, &app = app_](Invocation call) {
        Result<nlohmann::json> result = AppError::message("unreachable");
        try {
            result = handler(app, Args(name, *call.args));
        } catch (std::exception const& e) {
            log::error("mivor_lib", "command {} failed unexpectedly: {}", name, e.what());
            result = AppError::message(e.what());
        }
        // Stays outside the try, so an exception thrown while replying is not taken for a handler
        // failure and answered twice.
        call.reply.finish(std::move(result));
    };
    if (entry.spec.kind == CommandKind::Sync) {
        run(std::move(invocation));
    } else {
        // Invocation holds a move-only reply; the shared pointer keeps the posted lambda copyable.
        app_.runtime().post([run, call = std::make_shared<Invocation>(std::move(invocation))]() mutable {
            run(std::move(*call));
        });
    }
    return true;
}

}  // namespace orvo::lib
