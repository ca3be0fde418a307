/*
 * Runs one agent attempt as a Claude Code child process, from its folder and run row to its
 * recorded end. attempt_task starts run_attempt, which puts attempt_on_lane on the store lane;
 * that coroutine writes the files, registers a token, spawns the child and then loops over its
 * output, the cancel handle and a timer. Output lines become actions that Attempt carries out as
 * events, replies or interrupts. An interrupt that brings no end within the grace is followed by a
 * kill. Once the token is registered, each way out passes through end_registered.
 */
#include "lab/agents/runner/attempt.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "chat/engine/mcp_endpoint.h"
#include "claude/activity.h"
#include "claude/protocol.h"
#include "claude/status.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "core/app.h"
#include "core/async/sleep.h"
#include "core/async/spawn.h"
#include "lab/home/events.h"
#include "lab/home/lookups.h"
#include "lab/agents/tools/registration.h"
#include "lab/home/paths.h"
#include "lab/home/state.h"
#include "lab/agents/runner/failure.h"
#include "lab/agents/runner/outcome.h"
#include "lab/agents/runner/stream_state.h"
#include "lab/store/ids.h"
#include "lab/store/runs.h"
#include "settings/settings.h"
#include "storage/temp_file.h"
#include "storage/write_atomic.h"

namespace orvo::lab::runner {
namespace {

namespace asio = boost::asio;
namespace protocol = claude::protocol;
using namespace asio::experimental::awaitable_operators;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr char const* mcp_log_target = "mivor_lib::lab::mcp";

// Gives the id of the new running row, or nothing when a step fails. A failure is logged and does
// not stop the attempt, so the code that receives the id has to cope with an empty one. The id is
// drawn and the row inserted under the same store guard.
std::optional<std::string> create_run_row(App& app, AttemptSpec const& spec, std::filesystem::path const& folder) {
    auto fail = [&](std::string error) {
        log::error(log_target, "could not record the run of {}: {}", spec.task.id, error);
        return std::nullopt;
    };
    auto lab = lab_state(app);
    if (!lab)
        return fail(lab.error().text());
    auto guard = (*lab)->store();
    auto id = store::next_id(*guard, "RUN");
    if (!id)
        return fail(id.error().fmt());
    std::optional<std::string> session;
    // An empty session id is stored as no session, not as an empty text.
    if (!spec.session_id.empty())
        session = spec.session_id;
    std::optional<std::string> resumed;
    if (spec.resume)
        resumed = spec.resume->first;
    auto now = guard->now_text();
    store::NewRun run{*id, spec.task.id, session, spec.agent.id, spec.attempt, spec.agent.model, spec.agent.effort,
                      resumed, folder.string()};
    if (auto inserted = store::insert_running_run(*guard, run, now); !inserted)
        return fail(inserted.error().fmt());
    if (auto row = store::get_run(*guard, *id); !row)
        return fail(row.error().fmt());
    return *id;
}

// Needs the spec's permission, the setting, and no matching server entry that is switched off. One
// disabled entry is enough to refuse; with no matching entry at all the loop finds nothing and the
// answer is yes.
bool massive_wanted(App& app, AttemptSpec const& spec) {
    if (!spec.massive_allowed || !settings::current(app).massiveMcpForAgents)
        return false;
    for (auto const& entry : orvo::settings::get(app).mcpServers)
        if (lookups::is_massive_entry(entry) && !entry.enabled)
            return false;
    return true;
}

// Everything one running attempt keeps and what each output line does to it.
class Attempt {
public:
    // Keeps references to the app, the spec and the child, so all three must outlive it.
    // attempt_on_lane holds the spec and the child in its own coroutine frame, next to the
    // Attempt.
    Attempt(App& app, AttemptSpec const& spec, std::optional<std::string> run_id, ClaudeChild& child,
            std::string label)
        : app_(app), spec_(spec), run_id_(std::move(run_id)), child_(child), label_(std::move(label)),
          state_(spec.usage_mode) {}

    StreamState& state() { return state_; }
    // When the first interrupt was sent; the grace before a kill is counted from here.
    std::optional<Steady::time_point> interrupt_sent;
    // The reason of a cancel through the handle. The watchdogs' own cause goes into stop_reason,
    // and the two are handed to classify_outcome separately.
    std::optional<std::string> interrupt_reason;
    std::optional<std::string> stop_reason;
    bool killed = false;

    void interrupt() { send_interrupt(*child_.stdin_queue, interrupt_sent); }
    // Signals the kill and returns at once. The main loop goes on until the output has ended, so
    // lines already written are still handled.
    void kill() {
        killed = true;
        child_.kill->set();
    }

    // One line can give several actions, carried out in order. The overloads below also read what
    // the stream state holds by then, such as the session id and the rate limit.
    void line(std::string_view text) {
        for (auto& action : line_actions(state_, text))
            std::visit([this](auto& a) { carry_out(a); }, action);
        // A wrong billing source does not get the grace of an ordinary interrupt. The test comes
        // after the actions, so the mismatch is logged and recorded before the kill.
        if (state_.api_key_mismatch && !killed)
            kill();
    }

private:
    // The result is dropped on purpose: an event that cannot be recorded must not end the attempt.
    void record(events::NewEvent event) { (void)events::record(app_, std::move(event)); }
    events::NewEvent event(std::string kind, std::string title, events::EventLevel level = events::EventLevel::Info) {
        auto made = attempt_event(spec_, std::move(kind), std::move(title));
        made.level = level;
        return made;
    }
    void send(std::string line) { (void)child_.send_line(std::move(line)); }

    // Notes what the child reported at its start on the run's row, if there is one. A failure is
    // logged as a warning and the attempt goes on, but a failed run update returns before the task
    // is touched.
    void carry_out(action::InitRecorded const&) {
        auto fail = [&](std::string error) {
            log::warn(log_target, "could not record system/init of {}: {}", spec_.task.id, error);
        };
        auto lab = lab_state(app_);
        if (!lab) {
            fail(lab.error().text());
            return;
        }
        auto guard = (*lab)->store();
        if (run_id_) {
            store::RunPatch patch;
            patch.claude_session_id = Nullable<std::string>(state_.session_id);
            patch.api_key_source = Nullable<std::string>(state_.api_key_source);
            patch.mcp_servers = Nullable<Json>(state_.mcp_servers);
            if (auto updated = store::update_run(*guard, *run_id_, patch); !updated) {
                fail(updated.error().fmt());
                return;
            }
        }
        if (!state_.api_key_mismatch && state_.session_id) {
            store::TaskPatch patch;
            patch.claude_session_id = Nullable<std::string>(state_.session_id);
            if (auto updated = store::update_task(*guard, spec_.task.id, patch); !updated)
                fail(updated.error().fmt());
        }
    }
    void carry_out(action::ApiKeyMismatch const& a) {
        log::error(log_target, "lab run {} reported apiKeySource={} in subscription mode; stopping it", spec_.task.id,
                   a.source);
        auto e = event("billing_mismatch",
                       fmt::format("Stopped {}: Claude Code tried to use an API key ({}) instead of the subscription",
                                   spec_.agent.id, a.source),
                       events::EventLevel::Error);
        record(events::with_detail(std::move(e), {{"apiKeySource", a.source}}));
        interrupt();
    }
    void carry_out(action::RunError const& a) {
        record(event("run_error", a.text, events::EventLevel::Error));
        interrupt();
    }
    // The title holds up to 280 characters of the text and the detail up to 4000, so a long
    // message is still cut in the detail.
    void carry_out(action::AgentText const& a) {
        record(events::with_detail(event("agent_message", unicode::clip(a.text, 280)),
                                   {{"text", unicode::clip(a.text, 4000)}}));
    }
    // Calls of tools under the lab prefix get no event here, and neither do their results below.
    void carry_out(action::ToolCall const& a) {
        if (a.name.starts_with(lab_prefix))
            return;
        // With its default handler dump throws on ill-formed UTF-8; the replace handler writes
        // U+FFFD instead, so odd tool input cannot break the attempt.
        auto args = a.input.dump(-1, ' ', false, Json::error_handler_t::replace);
        record(events::with_detail(event("tool_call", protocol::describe_tool_use(a.name, a.input)),
                                   {{"tool", a.name}, {"toolUseId", a.id}, {"args", unicode::clip(args, 1000)}}));
    }
    void carry_out(action::ToolResult const& a) {
        if (a.name.empty() || a.name.starts_with(lab_prefix))
            return;
        auto title = fmt::format("{} {}", a.name, a.is_error ? "failed" : "returned");
        record(events::with_detail(
            event("tool_result", title, a.is_error ? events::EventLevel::Warning : events::EventLevel::Info),
            {{"tool", a.name}, {"isError", a.is_error}, {"preview", a.preview}}));
    }
    // Each request gets an answer, allow or deny, and it is queued before the event is recorded.
    // The child receives the full reason of a denial, while the event's title cuts it to 160
    // characters.
    void carry_out(action::PermissionRequest const& a) {
        auto decision = permission_decision(a.tool_name, spec_.agent.profiles, spec_.web_allowed);
        if (decision.allow)
            send(protocol::permission_allow_line(a.request_id, a.input));
        else
            send(protocol::permission_deny_line(a.request_id, decision.reason));
        auto title = decision.allow ? fmt::format("Allowed {}", a.tool_name)
                                    : fmt::format("Denied {}: {}", a.tool_name, unicode::clip(decision.reason, 160));
        record(events::with_detail(
            event("permission", std::move(title),
                  decision.allow ? events::EventLevel::Info : events::EventLevel::Warning),
            {{"tool", a.tool_name}, {"decision", decision.allow ? "allow" : "deny"}}));
    }
    // Answered with an error instead of ignored, so the request does not stay open on the child's
    // side.
    void carry_out(action::UnsupportedControl const& a) { send(protocol::control_error_line(a.request_id)); }
    // Interrupts even when the state holds no message to record.
    void carry_out(action::RateLimited const&) {
        if (state_.rate_limit)
            record(event("rate_limit", state_.rate_limit->message, events::EventLevel::Warning));
        interrupt();
    }
    void carry_out(action::RateLimitWarning const& a) {
        record(event("rate_limit_warning", a.text, events::EventLevel::Warning));
    }
    void carry_out(action::ApiRetry const& a) { record(event("api_retry", a.text)); }
    // Nothing to do here, but std::visit needs the overload. The main loop sees the result in the
    // stream state and closes the child's input.
    void carry_out(action::ResultReceived const&) {}

    App& app_;
    AttemptSpec const& spec_;
    std::optional<std::string> run_id_;
    ClaudeChild& child_;
    std::string label_;
    StreamState state_;
};

// Prefers the figures of the child's result. Without a result the duration is measured from
// `started`, and cost and tokens keep their defaults. A result that lacks a duration leaves it
// empty; the measured time does not stand in for it.
RunUsage usage_of(StreamState const& state, Steady::time_point started) {
    RunUsage usage;
    if (state.result) {
        auto const& result = *state.result;
        usage.duration_ms = result.duration_ms ? std::optional<std::int64_t>(static_cast<std::int64_t>(*result.duration_ms))
                                               : std::optional<std::int64_t>{};
        // A missing cost counts as 0 and a negative one is raised to 0: -0.02 is recorded as 0,
        // 0.35 stays 0.35.
        usage.cost_usd = std::max(0.0, result.total_cost_usd.value_or(0.0));
        usage.input_tokens = static_cast<std::int64_t>(result.input_tokens);
        usage.output_tokens = static_cast<std::int64_t>(result.output_tokens);
    } else {
        usage.duration_ms =
            std::optional<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started).count());
    }
    return usage;
}

// Ends a registered run before or after its child: the token leaves the route, the end is recorded.
AttemptResult end_registered(App& app, AttemptSpec const& spec, std::optional<std::string> const& run_id,
                             std::string const& token, RunOutcome outcome, RunUsage usage,
                             Nullable<std::int64_t> exit_code) {
    // Read before end_run, because the run is looked up by the token that end_run retires. The
    // count stays 0 when the run is not found.
    std::uint32_t calls = 0;
    if (auto run = tools::find_run(app, token))
        calls = run->tool_calls.load();
    tools::end_run(app, token);
    // Records the outcome before the return moves it into the result.
    record_run_end(app, spec, run_id, outcome, usage, calls, exit_code);
    return {run_id, std::move(outcome)};
}

}  // namespace

// Acts on the first call and ignores later ones. The main loop repeats the call on each pass while
// a cancel stands; a fresh time there would push the kill back for ever.
void send_interrupt(core::async::Queue<StdinItem>& stdin_queue, std::optional<Steady::time_point>& interrupt_sent) {
    if (interrupt_sent)
        return;
    auto request_id = "int-" + uuid_v4();
    (void)stdin_queue.push(StdinLine{protocol::interrupt_line(request_id)});
    // Set whether or not the queue took the line, so the grace still runs out, and the kill still
    // comes, when the input is already closed.
    interrupt_sent = Steady::now();
}

namespace {

// Takes the spec and the handle by value, so they live in the coroutine frame across each
// suspension; the app is a reference and must outlive the attempt. Failures before the token
// exists return directly or through finish_early, later ones through early_end.
asio::awaitable<AttemptResult> attempt_on_lane(App& app, AttemptSpec spec, std::shared_ptr<RunHandle> handle) {
    auto limits = timings(app);
    auto paths = lab::paths::current(app);
    if (!paths)
        co_return AttemptResult{std::nullopt,
                                outcome::NotStarted{fmt::format("The lab folders are unavailable: {}", paths.error().text())}};
    // One folder per attempt: attempt 2 of a task "T-7" gets "T-7-2", so a retry does not
    // overwrite the files of the attempt before it.
    auto folder = paths->runs / fmt::format("{}-{}", spec.task.id, spec.attempt);
    {
        // The error_code overload reports a failure instead of throwing, and a folder that already
        // exists is no error.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            co_return AttemptResult{std::nullopt, outcome::NotStarted{fmt::format("Could not create {}: {}",
                                                                                   folder.string(), ec.message())}};
        // The run folder holds the run's bearer token: only the owner may enter it.
        ::chmod(paths->runs.c_str(), 0700);
        ::chmod(folder.c_str(), 0700);
    }
    // May be empty when the row could not be written; the attempt then runs without one.
    auto run_id = create_run_row(app, spec, folder);

    // Catches a cancel that came before the start, while there is neither a token nor a child to
    // clean up.
    if (auto reason = handle->cancel_reason())
        co_return finish_early(app, spec, run_id, outcome::Interrupted{*reason});
    // Tests the definition's own prompt, not spec.system_prompt, which is the text written to the
    // file below. A prompt of blanks alone counts as missing.
    if (unicode::trim_view(spec.agent.system_prompt).empty())
        co_return finish_early(
            app, spec, run_id,
            outcome::Failed{fmt::format("The definition of {} has no system prompt (its file is missing or invalid).",
                                        spec.agent.id),
                            false});
    auto system_file = folder / "system.md";
    if (auto written = storage::write_atomic(system_file, spec.system_prompt); !written)
        co_return finish_early(app, spec, run_id,
                               outcome::NotStarted{fmt::format("Could not write the system prompt: {}",
                                                               written.error().text())});
    auto program = claude::cli_path(app);
    if (!program)
        co_return finish_early(app, spec, run_id,
                               outcome::Auth{fmt::format("Claude Code is not installed \u2014 install it from {} and sign in.",
                                                         claude_code_page)});
    auto env = agent_env(app, spec.usage_mode);
    if (!env)
        co_return finish_early(app, spec, run_id, outcome::Auth{env.error().text()});

    auto context = std::make_shared<LabRunContext>();
    context->session_id = spec.session_id;
    context->task_id = spec.task.id;
    context->agent_id = spec.agent.id;
    context->role = spec.agent.role;
    context->profiles = run_profiles(spec.agent.profiles, spec.web_allowed);
    context->budget = spec.tool_budget;
    // From here on the token is live, so a return must go through early_end or end_registered; a
    // plain return would leave the run registered.
    auto token = tools::register_run(app, context);
    // For failures between registering the run and having a child: duration and exit code are
    // passed as explicitly empty, since no process ran.
    auto early_end = [&](RunOutcome outcome) {
        RunUsage usage;
        usage.duration_ms = std::optional<std::int64_t>{};
        return end_registered(app, spec, run_id, token, std::move(outcome), usage, std::optional<std::int64_t>{});
    };

    std::optional<std::uint16_t> port;
    if (auto holder = app.state().try_get<chat::engine::McpEndpointHolder>())
        if (auto endpoint = holder->get())
            port = endpoint->port;
    // A missing port does not end the attempt by itself; the test for the "lab" entry below
    // decides that.
    if (!port)
        log::error(mcp_log_target, "lab MCP: Orvo's local MCP server is not running; this run gets no lab tools");
    std::optional<Json> massive;
    if (massive_wanted(app, spec))
        massive = lookups::massive_entry(lookups::massive_mcp_server(app));
    auto config = tools::run_mcp_config(port, token, std::move(massive));
    auto lab_entry = config["mcpServers"].find("lab");
    // Has to come before the two assignments, which write through the iterator and need an object
    // behind it.
    if (lab_entry == config["mcpServers"].end() || !lab_entry->is_object())
        co_return early_end(outcome::NotStarted{"The lab tool server is not available yet (Orvo's local MCP server is starting)."});
    (*lab_entry)["alwaysLoad"] = true;
    (*lab_entry)["timeout"] = 900000;

    auto mcp_file = folder / "mcp.json";
    if (auto written = storage::write_json_pretty(mcp_file, config); !written)
        co_return early_end(outcome::NotStarted{fmt::format("Could not write the run's MCP config: {}", written.error().text())});
    // The configuration holds the bearer token: it lives only as long as the attempt.
    storage::TempFile config_guard(mcp_file);
    auto again = lab::paths::current(app);
    if (!again)
        co_return early_end(outcome::NotStarted{again.error().text()});
    std::optional<std::string> resume_id;
    if (spec.resume)
        resume_id = spec.resume->first;
    auto args = build_claude_args(mcp_file, system_file, spec.agent.model, spec.agent.effort, spec.web_allowed, resume_id);
    auto label = fmt::format("{}#{}", spec.task.id, spec.attempt);
    auto spawned = spawn_claude(app, *program, std::move(args), std::move(*env), again->workspace, label);
    if (!spawned)
        co_return early_end(outcome::Auth{spawned.error().text()});
    auto child = std::move(spawned).release_value();

    // A resumed attempt sends the resume text in place of the prompt, not in addition to it.
    auto first_text = spec.resume ? spec.resume->second : spec.prompt;
    // nlohmann::json reads a list of pairs that start with a string as an object, so this is one
    // content block with the keys "type" and "text".
    std::vector<Json> content{Json{{"type", "text"}, {"text", first_text}}};
    (void)child.send_line(protocol::user_message_line(uuid_v4(), std::move(content)));

    Attempt attempt(app, spec, run_id, child, label);
    auto started = Steady::now();
    auto deadline = started + spec.wall_time_limit;
    // Starts at the launch, so a child that never prints anything runs into the silence limit too.
    auto last_output = started;
    auto next_tick = started + limits.tick;
    auto no_output_minutes = std::chrono::duration_cast<std::chrono::minutes>(limits.no_output).count();

    // Runs on each pass while the handle is closing or cancelled, so its steps must bear
    // repeating. Closing kills at once without a grace; a cancel interrupts and leaves the kill to
    // the tick. The first cancel reason is kept.
    auto handle_wake = [&] {
        if (handle->closing.load() && !attempt.killed)
            attempt.kill();
        if (auto reason = handle->cancel_reason()) {
            if (!attempt.interrupt_reason)
                attempt.interrupt_reason = *reason;
            attempt.interrupt();
        }
    };
    // The watchdogs choose at most one cause, and none once a cancel, an earlier cause or a result
    // is there. The kill check below stands apart from that condition, so it applies to cancels
    // and stream errors as well.
    auto tick = [&] {
        auto now = Steady::now();
        auto& state = attempt.state();
        if (!attempt.stop_reason && !attempt.interrupt_reason && !state.result) {
            if (now >= deadline) {
                // The limit's count is divided as seconds and the remainder dropped: 5400 reads as
                // 90 minutes, 90 as 1.
                attempt.stop_reason = fmt::format("The task reached its wall-time limit of {} minutes.",
                                                  spec.wall_time_limit.count() / 60);
            } else if (state.pending_tool_uses.empty() && now - last_output >= limits.no_output) {
                // Silence counts only while no tool use is pending, because a long tool call may
                // print nothing for its whole length.
                attempt.stop_reason = fmt::format("Claude Code produced no output for {} minutes.", no_output_minutes);
            }
            if (attempt.stop_reason)
                attempt.interrupt();
        }
        if (attempt.interrupt_sent && !attempt.killed && now - *attempt.interrupt_sent >= limits.interrupt_grace) {
            log::warn(log_target, "[lab run {}] did not stop after the interrupt; killing it", label);
            attempt.kill();
        }
    };

    // Each pass looks at the cancel and the watchdogs as well as the output, so a child that never stops
    // writing can still be stopped.
    for (;;) {
        bool read_a_line = false;
        // Takes one item per pass, so the checks below also run between the lines of a busy child.
        if (auto item = child.stdout_queue->try_pop()) {
            read_a_line = true;
            // An oversized line that is skipped still counts as a sign of life.
            last_output = Steady::now();
            std::visit(Overload{[&](StdoutTooLong const& t) {
                                    log::warn(log_target, "[lab run {}] skipped an oversized output line ({} bytes)",
                                              label, t.bytes);
                                },
                                [&](StdoutLine const& l) { attempt.line(l.text); }},
                       *item);
        } else if (child.stdout_queue->ended()) {
            // The loop's only way out. After an interrupt or a kill it keeps reading too, until
            // the output has ended and the queued lines are used up.
            child.close_input();
            break;
        }
        if (handle->closing.load() || handle->cancel_reason())
            handle_wake();
        if (Steady::now() >= next_tick) {
            tick();
            auto now = Steady::now();
            // Skips missed ticks instead of making up for them, and keeps the rhythm: with a tick
            // of 5 seconds, a next tick at 10 and the clock at 23, it moves to 15, 20 and then 25.
            // The tick must be greater than zero or this never ends.
            while (next_tick <= now)
                next_tick += limits.tick;
        }
        // After the result there is nothing more to send, and closing the input lets the child
        // finish. This is reached again on later passes, so close_input has to bear repeated
        // calls.
        if (attempt.state().result)
            child.close_input();
        // Goes straight to the next item, so the loop waits only once the queue was found empty.
        if (read_a_line)
            continue;
        auto output = child.stdout_queue->ready();
        auto woken = handle->wait();
        auto ticked = core::async::sleep_until(next_tick);
        // Resumes on whichever comes first and cancels the other two. Which one it was is not
        // looked at, because the next pass checks the queue, the handle and the clock itself.
        co_await (std::move(output) || std::move(woken) || std::move(ticked));
    }

    auto exited = child.wait_exit(limits.exit_wait);
    co_await std::move(exited);
    // Set even after a normal end, so a child that closed its output but outlasted the wait does
    // not stay behind.
    child.kill->set();
    // Stays explicitly empty when the child has not ended by now or ended without a code.
    Nullable<std::int64_t> exit_code = std::optional<std::int64_t>{};
    auto final_exit = child.exit->value();
    if (auto const* end = std::get_if<Ended>(&final_exit); end && end->code)
        exit_code = std::optional<std::int64_t>(*end->code);

    OutcomeInputs inputs;
    // The finish report hangs on the registered run, so it must be fetched before end_registered
    // retires the token.
    if (auto run = tools::find_run(app, token))
        inputs.finish = run->finish_report();
    // Points into the local attempt, so the inputs must not be used after this coroutine ends.
    inputs.stream = &attempt.state();
    inputs.interrupt_reason = attempt.interrupt_reason;
    inputs.stop_reason = attempt.stop_reason;
    inputs.last_stderr = child.last_stderr->get();
    inputs.model = spec.agent.model;
    auto outcome = classify_outcome(inputs);

    // Writes the session id to the task once more after the end, which makes up for a write that
    // failed during the run. A failure here is ignored. The store guard is released with this
    // block, before end_registered records the end.
    if (auto const& session = attempt.state().session_id) {
        if (auto lab = lab_state(app)) {
            auto guard = (*lab)->store();
            store::TaskPatch patch;
            patch.claude_session_id = Nullable<std::string>(*session);
            (void)store::update_task(*guard, spec.task.id, patch);
        }
    }
    auto usage = usage_of(attempt.state(), started);
    co_return end_registered(app, spec, run_id, token, std::move(outcome), usage, exit_code);
}

}  // namespace

// The attempt is a task on the store lane: the run's rows and the events of its output lines are written in its
// own steps there, between the lab's tool calls.
asio::awaitable<AttemptResult> run_attempt(App& app, AttemptSpec spec, std::shared_ptr<RunHandle> handle) {
    // Moves both arguments into the inner coroutine's frame, so the task on the lane does not
    // depend on this one's copies.
    auto attempt = attempt_on_lane(app, std::move(spec), std::move(handle));
    auto running = core::async::spawn_awaited(store_lane(app), std::move(attempt));
    co_return co_await std::move(running);
}

asio::awaitable<void> attempt_task(App& app, AttemptSpec spec, RunFinishedSender send,
                                   std::shared_ptr<RunHandle> handle) {
    // Copied first, because the spec is moved away on the next line and the message still needs
    // the id.
    auto task_id = spec.task.id;
    auto running = run_attempt(app, std::move(spec), std::move(handle));
    auto result = co_await std::move(running);
    // An empty sender and a refused message are treated alike. The test for the empty one comes
    // first, so it is never called. The outcome is then dropped with a warning.
    if (!send || !send(RunFinished{task_id, result.run_id, std::move(result.outcome)}))
        log::warn("mivor_lib::lab::orchestrator", "an agent attempt ended after the orchestrator stopped");
}

}  // namespace orvo::lab::runner
