/*
 * Routes a named call to its registered handler and turns the outcome into a single answer for the
 * page. The constructor makes an entry for each table command, the `add` methods fill in its
 * runner, and `invoke_handler` runs that in place or posts it to the runtime. Ordinary handlers
 * are wrapped so that their result, or the exception they threw, reaches `ReplyHandle::finish`;
 * raw handlers take the reply along and answer it themselves. `entries_` has no lock, so
 * registration must not overlap with calls on other threads.
 */
#include "core/dispatcher.h"

#include <algorithm>
#include <atomic>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/args.h"
#include "common/log.h"
#include "core/runtime.h"
#include "common/verify.h"

namespace orvo::core {

namespace {
// Both lookups refuse a name outside these lengths before hashing it, so a table name shorter or
// longer than this is never found; the bounds must follow the table.
constexpr std::size_t shortest_name = 6;
constexpr std::size_t longest_name = 23;

nlohmann::json rejection(AppError const& error) {
    if (error.rejects_as_text())
        return error.text();
    return nlohmann::json{{"code", std::string(error.code())}, {"message", error.text()}};
}

template <class Json>
std::string lenient_dump(Json const& value) {
    // The `replace` handler substitutes invalid UTF-8 instead of throwing, which the default of
    // `dump` does.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The result's text, or, when it holds bytes that aren't UTF-8, the rejection record saying so (and
// `outcome` turned to a rejection).
template <class Json>
std::string strict_dump(Json const& value, ReplyHandle::Outcome& outcome) {
    // `outcome` is the caller's variable: changing it here makes the sink receive this text as a
    // rejection.
    try {
        return value.dump();
    } catch (nlohmann::json::exception const& e) {
        outcome = ReplyHandle::Outcome::Rejected;
        return lenient_dump(nlohmann::json{
            {"code", "error"}, {"message", fmt::format("The answer couldn't be sent: {}", e.what())}});
    }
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
        // The keys are views of the table's own names, so that text must last as long as the map,
        // which is never freed. Of two specs with one name, `emplace` keeps the first.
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

// Held by pointer so that a moved handle carries its sink and `done` flag along, leaving the old
// handle with none.
struct ReplyHandle::State {
    Sink sink;
    std::atomic<bool> done{false};
};

ReplyHandle::ReplyHandle(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }
ReplyHandle::ReplyHandle(ReplyHandle&&) noexcept = default;
ReplyHandle& ReplyHandle::operator=(ReplyHandle&&) noexcept = default;

// A moved-from handle has a null `state_` and answers nothing here.
ReplyHandle::~ReplyHandle() {
    // A handler that drops its reply would leave the page waiting for ever; answer for it.
    if (state_ && !state_->done.load() && state_.use_count() == 1)
        reject(nlohmann::json{{"code", "error"}, {"message", "The command ended without an answer."}});
}

void ReplyHandle::send(Outcome outcome, nlohmann::json const& value) {
    // The flag is set before the sink runs, and `exchange` lets just one caller see it unset, so a
    // second answer fails the check even from another thread.
    ORVO_VERIFY(state_ && !state_->done.exchange(true));
    // A rejection is written whole whatever its message holds (a library's exception text or a file's
    // bytes may copy invalid UTF-8): such bytes are replaced. A result is sent only as it stands.
    if (outcome == Outcome::Rejected) {
        state_->sink(outcome, lenient_dump(value));
        return;
    }
    // Encoded in a statement of its own, because `strict_dump` may change `outcome` before the
    // sink reads it.
    auto text = strict_dump(value, outcome);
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

void ReplyHandle::finish(Result<nlohmann::ordered_json> result) {
    if (!result) {
        reject(rejection(result.error()));
        return;
    }
    // `send` takes the unordered `json`, and converting to that would lose the member order, so
    // its steps are repeated here for the ordered type.
    ORVO_VERIFY(state_ && !state_->done.exchange(true));
    auto outcome = Outcome::Resolved;
    auto text = strict_dump(*result, outcome);
    state_->sink(outcome, text);
}

void ReplyHandle::finish(Result<std::vector<std::uint8_t>> result) {
    if (!result) {
        reject(rejection(result.error()));
        return;
    }
    ORVO_VERIFY(state_ && !state_->done.exchange(true));
    // The string is only a byte container here: it may hold zeros and need not be UTF-8.
    state_->sink(Outcome::Bytes, std::string(result->begin(), result->end()));
}

void ReplyHandle::finish(Result<JsonText> result) {
    if (!result) {
        reject(rejection(result.error()));
        return;
    }
    ORVO_VERIFY(state_ && !state_->done.exchange(true));
    // Nothing parses or encodes this text on the way, so the handler must have written valid JSON.
    state_->sink(Outcome::Resolved, result->text);
}

Dispatcher::Dispatcher(App& app) : app_(app) {
    for (auto const& spec : command_table())
        entries_.emplace(spec.name, Entry{spec, {}, false});
}

Dispatcher::Entry& Dispatcher::entry(std::string_view name) {
    auto found = entries_.find(name);
    ORVO_VERIFY(found != entries_.end());
    return found->second;
}

namespace {

// Runs a handler and replies; a handler that throws is answered with its text and logged.
template <class Fn>
RawCommandFn make_runner(std::string_view name, Fn handler) {
    // The runner keeps `name` as a view, which is why the `add` methods pass the table's
    // `e.spec.name` and not their own parameter, whose text may be gone by the time of a call.
    return [handler = std::move(handler), name](App& app, Invocation call) {
        using R = decltype(handler(app, std::declval<Args&>()));
        // Filled either by the handler or by the catch below. `R` is the handler's own result
        // type, and it selects the matching `finish` overload.
        std::optional<R> result;
        try {
            Args args(name, *call.args);
            result.emplace(handler(app, args));
        } catch (std::exception const& e) {
            log::error("mivor_lib", "command {} failed unexpectedly: {}", name, e.what());
            result.emplace(AppError::message(e.what()));
        }
        // Replies outside the `try`, so an exception raised while answering is not mistaken for a
        // handler's failure and answered a second time.
        call.reply.finish(std::move(*result));
    };
}

}  // namespace

void Dispatcher::add(std::string_view name, CommandFn handler) {
    auto& e = entry(name);
    e.run = make_runner(e.spec.name, std::move(handler));
    e.owns_scheduling = false;
}

void Dispatcher::add_ordered(std::string_view name, OrderedCommandFn handler) {
    auto& e = entry(name);
    e.run = make_runner(e.spec.name, std::move(handler));
    e.owns_scheduling = false;
}

void Dispatcher::add_text(std::string_view name, TextCommandFn handler) {
    auto& e = entry(name);
    e.run = make_runner(e.spec.name, std::move(handler));
    e.owns_scheduling = false;
}

void Dispatcher::add_raw(std::string_view name, RawCommandFn handler) {
    auto& e = entry(name);
    // A raw handler may reply after it returns, whereas a Sync command must have replied by then,
    // so only Async entries are accepted.
    ORVO_VERIFY(e.spec.kind == CommandKind::Async);
    e.run = std::move(handler);
    e.owns_scheduling = true;
}

void Dispatcher::refuse_all() { refusing_.store(true); }

std::string Dispatcher::not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool Dispatcher::invoke_handler(Invocation&& invocation) {
    // Both early returns come before anything is moved out of `invocation`, so the caller still
    // holds the reply and can reject it.
    if (invocation.name.size() < shortest_name || invocation.name.size() > longest_name)
        return false;
    auto found = entries_.find(invocation.name);
    if (found == entries_.end())
        return false;
    auto const& entry = found->second;
    // The runner dereferences `args` unchecked, so a call without a record gets an empty object.
    if (!invocation.args)
        invocation.args = std::make_shared<nlohmann::json>(nlohmann::json::object());

    // Tested ahead of the missing runner, so while refusing, a command without a handler is
    // answered `not_ready` too.
    if (refusing_.load()) {
        invocation.reply.finish(Result<nlohmann::json>(
            AppError::coded(codes::not_ready, "Orvo could not start, so it cannot do this.")));
        return true;
    }
    if (!entry.run) {
        invocation.reply.finish(Result<nlohmann::json>(not_built(entry.spec.name)));
        return true;
    }
    // These run on the calling thread, before this method returns.
    if (entry.owns_scheduling || entry.spec.kind == CommandKind::Sync) {
        entry.run(app_, std::move(invocation));
        return true;
    }
    // An `Invocation` can't be copied, because its reply can't; behind a `shared_ptr` it leaves
    // the closure copyable. If the closure is destroyed without running, the reply's destructor
    // still answers the page.
    app_.runtime().post([run = entry.run, &app = app_, call = std::make_shared<Invocation>(std::move(invocation))]() mutable {
        run(app, std::move(*call));
    });
    return true;
}

}  // namespace orvo::core
