/*
 * Runs one orchestrator cycle: it gathers the environment, takes one step under the store guard,
 * and then carries out the effects that step asked for. run_cycle reads settings, runtime status,
 * paths and agent files first, then hands them to locked_step, which builds a CycleContext and
 * lets run_step dispatch on the message. The step only collects its outputs, and carry_out emits,
 * cancels, launches and probes once the guard is gone. Finished runs come back through the
 * handle's channel as messages. The handle also holds the state shared between cycles, with
 * separate mutexes for the sources text, the running attempts and the last published roster.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "common/log.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "lab/home/lookups.h"
#include "lab/orchestrator/digest/digest.h"
#include "lab/orchestrator/orchestrator.h"
#include "lab/orchestrator/plan.h"
#include "lab/orchestrator/recovery.h"
#include "lab/orchestrator/session/control.h"
#include "lab/store/session_record.h"
#include "lab/orchestrator/workflow/outcome.h"
#include "lab/orchestrator/workflow/workflow.h"
#include "lab/home/paths.h"
#include "lab/home/prompt.h"
#include "lab/research/research.h"
#include "lab/home/secrets.h"
#include "lab/home/state.h"
#include "lab/store/error.h"
#include "settings/settings.h"
#include "system/notify.h"

namespace orvo::lab::orchestrator {

namespace asio = boost::asio;

namespace {

// An age of 59 seconds still reuses the cached sources text; at exactly 60 seconds it is rebuilt.
constexpr std::chrono::seconds sources_lifetime{60};

// Checks the vault first and the environment second. Only the presence of a key leaves this
// function, so the key itself does not reach the text built for the agents.
bool key_present(App& app, secrets::DataProvider provider) {
    if (secrets::vault_api_key(app, provider)) return true;
    return secrets::env_api_key(provider).has_value();
}

// A file that cannot be opened and one that fails while being read both give nullopt, so callers
// see either the whole text or nothing.
std::optional<std::string> read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::string cached_sources(App& app, OrchestratorHandle& handle, LabSettings const& settings,
                           runtime::RuntimeStatus const& status, std::optional<LabPaths> const& paths) {
    auto now = orvo::core::clock(app)->now();
    // The lock stays held while the text is built, so a second caller waits and then finds the
    // fresh copy instead of building its own. The age counts from before the lock was taken.
    std::lock_guard lock(handle.sources_mutex);
    if (handle.sources && now - handle.sources->first < sources_lifetime) return handle.sources->second;
    auto text = build_sources_text(app, settings, status, paths);
    handle.sources = std::make_pair(now, text);
    return text;
}

AppError shutting_down() { return AppError::coded("shutting_down", std::string(shutting_down_text)); }

// Runs the step of the message; the answer of a session command when there is one.
std::optional<SessionAnswer> run_step(CycleContext& cx, OrchestratorMsg* message) {
    auto failed = [](store::LabStoreError const& error) {
        log::error(log_target, "lab orchestrator step failed: {}", error.fmt());
    };
    // Planning follows only a handler that succeeded; after a failure the error is logged and
    // planning is left to a later step. Both kinds of failure end here, because these messages
    // have nobody waiting for an answer.
    auto then_plan = [&](store::StoreResult<void> done) {
        if (!done) return failed(done.error());
        if (auto planned = plan_session_steps(cx); !planned) failed(planned.error());
    };
    // No message means a plain planning pass, so it starts from a result that is already
    // successful.
    if (!message) {
        then_plan(store::done());
        return std::nullopt;
    }
    if (auto* signal = std::get_if<Signal>(message)) {
        then_plan(workflow::on_signal(cx, *signal));
    } else if (auto* finished = std::get_if<runner::RunFinished>(message)) {
        then_plan(workflow::on_run_finished(cx, *finished));
    } else if (auto* control = std::get_if<Control>(message)) {
        // A command has a caller waiting, so its errors are returned as the answer instead of
        // being logged. It also skips then_plan, because replan_and_load takes over with the
        // result of the command and supplies the session for the reply.
        auto done = session::run_command(cx, control->command);
        if (!done) return SessionAnswer(store::into_app_error(done.error()));
        auto loaded = session::replan_and_load(cx, *done);
        if (!loaded) return SessionAnswer(store::into_app_error(loaded.error()));
        return SessionAnswer(std::move(*loaded));
    } else if (auto* probe = std::get_if<ProbeResult>(message)) {
        // Unlike the signal, finished-run and recovery branches, this one does not start a
        // planning pass itself; it only reports a failure.
        if (auto done = workflow::on_probe_result(cx, probe->kind, probe->available, probe->detail); !done)
            failed(done.error());
    } else {
        then_plan(recovery::recover(cx));
    }
    return std::nullopt;
}

// Keeps the three fields that decide whether a roster counts as changed: agent id, status and
// current task. carry_out compares this list with the one it published last.
std::vector<AgentSignature> signatures_of(std::vector<registry::AgentInfo> const& roster) {
    std::vector<AgentSignature> out;
    out.reserve(roster.size());
    for (auto const& info : roster) out.push_back({info.agent.id, info.status, info.current_task_id});
    return out;
}

// Must run without the store guard held, because publishing a session asks the lab for the store
// again. Failures to emit an event, load a session or read the agent directory are logged and do
// not stop the remaining effects.
void carry_out(App& app, OrchestratorHandle& handle, Services const* services, CycleOutputs out) {
    // Services can replace the sink, the launcher and the probe one by one; whatever is left unset
    // falls back to the real one.
    auto sink = services && services->sink ? services->sink : real_sink();
    for (auto const& event : out.events)
        if (auto sent = sink->event(app, event); !sent) log::warn(log_target, "failed to emit a lab event: {}", sent.error().text());
    for (auto const& [kind, id] : out.changes) sink->changed(app, kind, id);
    for (auto const& id : out.changed_sessions) {
        // The guard lives inside this lambda, so it is released before the session goes to the
        // sink. A failed query and a missing session both become an error, which the loop logs
        // before it moves to the next id.
        auto loaded = [&]() -> Result<store::LabSession> {
            auto lab = TRY(lab_state(app));
            auto guard = lab->store();
            auto session = store::get_session(*guard, id);
            if (!session) return store::into_app_error(session.error());
            if (!*session) return store::into_app_error(store::LabStoreError::not_found(fmt::format("Session {}", id)));
            return std::move(**session);
        }();
        if (!loaded) {
            log::warn(events::log_target, "could not publish session {}: {}", id, loaded.error().text());
            continue;
        }
        // A failed emit is logged by the emitter ("failed to emit lab://session: …").
        (void)sink->session(app, *loaded);
    }
    // Interrupts come before launches. If one step interrupts a task and launches it again, the
    // cancel reaches the old attempt and not the new one, since both use the same task id as key.
    if (!out.interrupts.empty()) {
        std::lock_guard lock(handle.running_mutex);
        for (auto const& [task_id, reason] : out.interrupts) {
            // An attempt may have finished and been removed before its interrupt is carried out,
            // so a missing entry is only worth a debug line.
            if (auto found = handle.running.find(task_id); found != handle.running.end())
                found->second->cancel(reason);
            else
                log::debug(log_target, "no running attempt for {} to interrupt", task_id);
        }
    }
    if (!out.launches.empty()) {
        auto launcher = services && services->launcher ? services->launcher : real_launcher();
        for (auto& spec : out.launches) {
            auto paths = paths::current(app);
            auto charter = registry::read_charter(paths ? paths->prompts : std::nullopt);
            auto agents = registry::load(app);
            if (!agents) log::warn(log_target, "agent directory unavailable for the role rules: {}", agents.error().text());
            // The role prompt is filled in just before the launch from the current charter and
            // agent directory. Without a directory an empty registry is used, so the run still
            // starts. The budget and tool flags come from the spec, which keeps the prompt in line
            // with what the run is allowed.
            spec.system_prompt = registry::role_prompt(
                *charter, spec.agent, agents ? *agents : registry::AgentRegistry{},
                {.tool_budget = spec.tool_budget, .web_tools = spec.web_allowed, .massive_mcp = spec.massive_allowed});
            auto run = std::make_shared<RunHandle>(app.runtime().io().get_executor());
            {
                std::lock_guard lock(handle.running_mutex);
                // Registered before the launch, so an interrupt can find the attempt from its
                // start and a quick finish cannot be handled before the entry exists.
                // insert_or_assign replaces the handle of an earlier attempt at the same task.
                handle.running.insert_or_assign(spec.task.id, run);
            }
            // The callback captures its own copy of the channel pointer, not a reference to the
            // handle. It only pushes a message, so the result is processed by a later cycle and
            // not on the launcher's call path.
            auto channel = handle.channel;
            launcher->launch(app, std::move(spec), run,
                             [channel](runner::RunFinished finished) { return channel->push(std::move(finished)); });
        }
    }
    for (auto kind : out.probes) {
        if (services && services->probe) {
            services->probe(app, kind);
            continue;
        }
        orvo::core::async::spawn(app, probe_task(app, handle.channel, kind), "lab availability probe");
    }
    for (auto const& [title, body] : out.notices) sink->notify(app, title, body);
    if (out.roster_changed) {
        auto roster = registry::agent_roster(app);
        if (!roster) {
            log::warn(log_target, "could not rebuild the lab agents: {}", roster.error().text());
            return;
        }
        auto signature = signatures_of(*roster);
        {
            std::lock_guard lock(handle.roster_mutex);
            // A roster with the same signature as the last one is not sent again. The comparison
            // and the update share one lock, so two callers cannot both take the same roster for
            // new.
            if (handle.published_roster == signature) return;
            handle.published_roster = std::move(signature);
        }
        sink->agents(app, *roster);
    }
}

class RealSink : public Sink {
public:
    Result<void> event(App& app, events::LabEvent const& event) override { return events::emit_event(app, event); }
    void changed(App& app, events::ChangeKind kind, std::optional<std::string> const& id) override {
        events::emit_changed(app, kind, id);
    }
    Result<void> session(App& app, store::LabSession const& session) override {
        return events::emit_payload(app, session_event, store::write_session(session));
    }
    void agents(App& app, std::vector<registry::AgentInfo> const& roster) override { events::emit_agents(app, roster); }
    void notify(App& app, std::string const& title, std::string const& body) override {
        // The notification setting is read on each call, so a change applies from the next notice
        // on.
        system::notify(app, orvo::settings::get(app).notifications.enabled, title, body);
    }
};

}  // namespace

std::shared_ptr<Sink> real_sink() { return std::make_shared<RealSink>(); }

namespace {

// A count written by whatever filled the manifest: the fraction is dropped and a figure past the 64-bit range
// is held at its end rather than converted out of range.
std::int64_t whole_rows(nlohmann::ordered_json const& value) {
    // Integers avoid the route through double, which would lose digits above 2^53. An unsigned
    // value above INT64_MAX is held there, because reading it as signed would not keep its value.
    if (value.is_number_integer())
        return value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                   ? INT64_MAX
                   : value.get<std::int64_t>();
    auto number = std::trunc(value.get<double>());
    // This literal rounds to 2^63 as a double, one more than INT64_MAX, so the test has to be >=
    // for the cast below to stay in range. Ordinary figures just lose their fraction: 12.9 gives
    // 12 and -12.9 gives -12.
    if (number >= 9223372036854775807.0) return INT64_MAX;
    if (number <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(number);
}

}  // namespace

// A manifest that is absent, malformed, not an object or empty gives the same "none synced yet"
// line, so a damaged file does not stop the sources text.
std::string datasets_line(std::optional<std::string> const& manifest) {
    std::string const none = "- Local datasets: none synced yet\n";
    if (!manifest) return none;
    auto value = json_parse::parse_or_discard<nlohmann::ordered_json>(*manifest);
    if (value.is_discarded() || !value.is_object() || value.empty()) return none;
    constexpr std::string_view split_prefix = "prices/split/";
    std::vector<std::string> items;
    std::size_t others = 0;
    // A key such as prices/split/ABC with first 2020-01-02, last 2020-12-31 and 253 rows becomes
    // "ABC 2020-01-02…2020-12-31 (253 rows)". Other keys are only counted, while the leading total
    // covers both groups.
    for (auto const& [key, entry] : value.items()) {
        if (key.size() <= 12 || !key.starts_with(split_prefix)) {
            ++others;
            continue;
        }
        // A missing or non-text field shows as "?", and rows that are missing or not a number show
        // as 0, so one odd entry does not hide the rest.
        auto text_of = [&](char const* field) -> std::string {
            if (entry.is_object() && entry.contains(field) && entry[field].is_string()) return entry[field].get<std::string>();
            return "?";
        };
        std::int64_t rows = 0;
        if (entry.is_object() && entry.contains("rows") && entry["rows"].is_number())
            rows = whole_rows(entry["rows"]);
        items.push_back(fmt::format("{} {}…{} ({} rows)", key.substr(split_prefix.size()), text_of("first"),
                                    text_of("last"), rows));
    }
    std::string list = items.empty() ? std::string("none") : fmt::format("{}", fmt::join(items, ", "));
    return fmt::format("- Local datasets: {} (split-adjusted prices: {}; {} other datasets)\n", value.size(), list, others);
}

std::string build_sources_text(App& app, LabSettings const& settings, std::optional<runtime::RuntimeStatus> const& status,
                               std::optional<LabPaths> const& paths) {
    std::string text;
    text += key_present(app, secrets::DataProvider::Massive)
                ? "- Massive API key: present (price syncs possible, about 5 requests per minute)\n"
                : "- Massive API key: MISSING — no prices can be downloaded; the owner must add it in Data Sources\n";
    text += key_present(app, secrets::DataProvider::Fred) ? "- FRED: key present (ALFRED vintages, point-in-time)\n"
                                                 : "- FRED: no key — keyless latest vintage only (not point-in-time)\n";
    text += settings.secUserAgent.empty() ? "- SEC EDGAR: no contact set (needs_contact)\n" : "- SEC EDGAR: contact set\n";
    // Without a status the runtime line is still written, with an empty state and no Python
    // version.
    auto state = status ? status->state : std::string();
    auto python = status && status->pythonVersion ? fmt::format(" (Python {})", *status->pythonVersion) : std::string();
    text += fmt::format("- Research runtime: {}{}\n", state, python);
    if (paths) {
        // The error_code overload does not throw; a path that cannot be checked counts as not
        // provided.
        std::error_code ec;
        text += std::filesystem::exists(paths->indicators / "zuv_v3.pine", ec)
                    ? "- ZUV v3 Pine source: provided (lab_indicator_source)\n"
                    : "- ZUV v3 Pine source: not provided — use Orvo S&D v1, never invent its code\n";
        text += datasets_line(read_file(paths->data / "manifest.json"));
    } else {
        text += datasets_line(std::nullopt);
    }
    return text;
}

// Needs env.paths to be set already, since the definitions are looked up in its agents folder.
// Without paths the loader gets nullopt.
void read_agent_files(CycleEnv& env) {
    env.definitions = registry::load_definitions(env.paths ? env.paths->agents : std::nullopt);
    env.brief_templates = digest::brief_templates(env);
}

void run_cycle(App& app, std::optional<OrchestratorMsg> message) {
    auto handle = app.state().try_get<OrchestratorHandle>();
    if (!handle) return;
    auto* control = message ? std::get_if<Control>(&*message) : nullptr;
    // Only a session command carries a reply slot, so for other messages this does nothing and an
    // early return ends the cycle quietly.
    auto answer = [&](SessionAnswer reply) {
        if (control) control->reply.send(std::move(reply));
    };
    if (handle->closing.load()) return answer(shutting_down());
    if (auto* finished = message ? std::get_if<runner::RunFinished>(&*message) : nullptr) {
        std::lock_guard lock(handle->running_mutex);
        // The attempt is over, so its handle goes before the step runs. If planning relaunches the
        // task, carry_out then registers a fresh entry that this erase cannot touch.
        handle->running.erase(finished->task_id);
    }
    auto services = app.state().try_get<Services>();
    auto settings = settings::current(app);
    auto status = runtime::status(app);
    auto found_paths = paths::current(app);
    std::optional<LabPaths> paths = found_paths ? std::optional<LabPaths>(std::move(*found_paths)) : std::nullopt;
    // Everything that reads files, keys or runtime status is collected here, before the store
    // guard is taken, so that the store is not held during that work.
    CycleEnv env;
    env.runtime_detail = status.detail;
    env.runtime_readiness = status.state == "ready"      ? RuntimeReadiness::Ready
                            : status.state == "checking" ? RuntimeReadiness::Checking
                                                         : RuntimeReadiness::Other;
    env.sources = cached_sources(app, *handle, settings, status, paths);
    env.paths = paths;
    if (services) env.brief = services->brief;
    read_agent_files(env);

    auto lab = lab_state(app);
    if (!lab) return answer(lab.error());
    StepResult step;
    {
        // The guard ends with this block. carry_out takes the store again to load changed
        // sessions, so moving it inside would ask for the store while it is still held.
        auto guard = (*lab)->store();
        step = locked_step(*guard, settings, paths, std::move(env), message ? &*message : nullptr);
    }
    carry_out(app, *handle, services.get(), std::move(step.out));
    // Sent last, so the events and session updates of a command have gone to the sink before its
    // caller gets the answer.
    if (control && step.reply) control->reply.send(std::move(*step.reply));
}

StepResult locked_step(store::LabStore& store, LabSettings const& settings, std::optional<LabPaths> const& paths,
                       CycleEnv env, OrchestratorMsg* message) {
    auto verification = lookups::load_mcp_verification(store);
    // Three things must hold: the lookup succeeded, a record exists and its status is "connected".
    // A failed lookup therefore counts as not verified and does not stop the step.
    env.massive_mcp_verified = verification && *verification && (*verification)->status == "connected";
    // Definitions already read by read_agent_files are reused; otherwise the registry is built
    // from the agents folder while the store is held.
    auto agents = env.definitions ? registry::build(store.db(), settings, env.definitions)
                                  : registry::build(store.db(), settings, paths ? paths->agents : std::nullopt);
    // Without a directory no step runs and the outputs stay empty. The error is returned as an
    // answer, which run_cycle passes on only when the message was a command.
    if (!agents) {
        log::error(log_target, "lab orchestrator: the agent directory is unavailable: {}", agents.error().fmt());
        return {SessionAnswer(store::into_app_error(agents.error())), {}};
    }
    CycleContext cx{store, settings, std::move(*agents), std::move(env), {}};
    auto reply = run_step(cx, message);
    // The outputs are moved out only after run_step has returned, because its handlers fill them
    // through cx.
    return {std::move(reply), std::move(cx.out)};
}

}  // namespace orvo::lab::orchestrator
