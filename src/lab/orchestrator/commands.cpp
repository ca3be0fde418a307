/*
 * Turns the owner's session commands into requests to the orchestrator and its answers into JSON.
 * A start passes a chain of checks, on its input, the mission, active sessions, the way Claude is
 * connected, the research runtime and Claude itself, and the first one that fails ends it with its
 * error. Pause, resume and stop need only an id and are handed on directly. Store reads go through
 * `with_store`, so the coroutines await them instead of blocking a thread.
 */
#include "lab/orchestrator/commands.h"

#include <fmt/core.h>

#include "claude/status.h"
#include "common/json_read.h"
#include "core/args.h"
#include "core/dispatcher_async.h"
#include "lab/research/research.h"
#include "lab/home/settings.h"
#include "lab/home/state.h"
#include "lab/home/with_store.h"
#include "lab/store/error.h"
#include "lab/store/missions.h"
#include "lab/orchestrator/orchestrator.h"
#include "lab/store/session_record.h"
#include "settings/settings.h"

namespace orvo::lab::orchestrator {

namespace asio = boost::asio;

namespace {

constexpr char const* api_consent_text =
    "Orvo is connected with an Anthropic API key, so a research session would be billed per token. Confirm API "
    "billing to start it, or switch Claude to your subscription.";

// Seconds for 1, 5, 10, 25 hours and 5 days, indexed by the value of SessionLength, so the order
// must follow the enum. The test length has no entry and must be turned away before the lookup.
constexpr std::int64_t length_secs[] = {3600, 18000, 36000, 90000, 432000};

AppError invalid(std::string text) { return AppError::coded(store::codes::invalid_input, std::move(text)); }

Result<store::SessionLength> read_length(nlohmann::json const& value) {
    if (value.is_string()) {
        auto text = value.get<std::string>();
        // The index of the matching name becomes the enum value, so the names must stand in the
        // enum's order. Only an exact match counts: "1H" is refused.
        for (std::size_t i = 0; i < std::size(store::session_length_names); ++i)
            if (store::session_length_names[i] == text) return static_cast<store::SessionLength>(i);
        return AppError::plain(fmt::format("unknown variant `{}`, expected one of `1h`, `5h`, `10h`, `25h`, `5d`, `test`", text));
    }
    return AppError::plain(fmt::format("invalid type: {}, expected a session length", value.type_name()));
}

// Reads an optional field: absent and null both give an empty optional, a value of the wrong type
// an error. A `T` other than bool or string is read as a whole number, and 60.0 is refused there
// because the JSON library stores it as a floating-point value.
template <class T>
Result<std::optional<T>> optional_of(nlohmann::json const* value, char const* key, char const* expected) {
    if (!value || value->is_null()) return std::optional<T>{};
    if constexpr (std::is_same_v<T, bool>) {
        if (value->is_boolean()) return std::optional<T>(value->get<bool>());
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value->is_string()) return std::optional<T>(value->get<std::string>());
    } else if (value->is_number_integer()) {
        // A whole number past the signed 64-bit range is refused, not wrapped.
        return std::optional<T>(TRY(json_read::Reader<std::int64_t>::read(*value)));
    }
    return AppError::plain(fmt::format("invalid type for `{}`: {}, expected {}", key, value->type_name(), expected));
}

// The mission exists and no session is active, read in one step on the store lane.
Result<void> check_mission_and_active(store::LabStore& store, std::string const& mission_id) {
    // Two levels: the outer result fails when the read fails, the inner one is empty when no
    // mission has this id.
    auto mission = store::find_mission(store.db(), mission_id);
    if (!mission) return store::into_app_error(mission.error());
    if (!*mission) return AppError::coded(orvo::codes::not_found, fmt::format("Mission {} was not found", mission_id));
    // Comes after the mission check, so an unknown mission is reported as such even while another
    // session is active.
    auto active = store::list_active_sessions(store);
    if (!active) return store::into_app_error(active.error());
    if (!active->empty())
        return AppError::coded(store::codes::session_active,
                               fmt::format("Session {} is still {} — only one research session can run at a time.",
                                           active->front().id, store::status_text(active->front().status)));
    return ok();
}

// An error passes through unchanged; only a session is written as JSON.
Result<nlohmann::ordered_json> answer_json(SessionAnswer answer) {
    if (!answer) return std::move(answer).release_error();
    return store::write_session(*answer);
}

// One handler for pause, resume and stop. `Request{*id}` relies on the session id being the first
// field of each request type.
template <class Request>
void add_control(::orvo::core::Dispatcher& dispatcher, std::string_view name) {
    ::orvo::core::add_ordered_coroutine(dispatcher, name,
                                [](App& app, ::orvo::core::Args args) -> asio::awaitable<Result<nlohmann::ordered_json>> {
                                    auto id = args.required<std::string>("id");
                                    if (!id) co_return id.error();
                                    auto asking = request(app, Request{*id});
                                    auto answer = co_await std::move(asking);
                                    co_return answer_json(std::move(answer));
                                });
}

}  // namespace

// Accepts an object with the names in `keys` or an array in the same order. Both forms fill
// `fields` with pointers into `value`, so the checks below are shared; an object's absent key
// leaves a null pointer, and its unknown keys are ignored.
Result<SessionStartInput> read_start_input(nlohmann::json const& value) {
    static char const* const keys[] = {"missionId", "duration", "name", "confirmApiBilling", "testDurationSecs"};
    nlohmann::json const* fields[5] = {};
    if (value.is_array()) {
        // The array form needs all five places, with null for an optional value left out:
        // ["selftest", "1h", null, null, 300].
        if (value.size() != 5) return AppError::plain(fmt::format("invalid length {}, expected 5 values", value.size()));
        for (std::size_t i = 0; i < 5; ++i) fields[i] = &value[i];
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < 5; ++i)
            if (auto found = value.find(keys[i]); found != value.end()) fields[i] = &*found;
    } else {
        return AppError::plain(fmt::format("invalid type: {}, expected a session start", value.type_name()));
    }
    // Only the first two fields are required. A null in an array counts as missing; in an object
    // it passes here and is refused below as the wrong type.
    for (std::size_t i = 0; i < 2; ++i)
        if (!fields[i] || (value.is_array() && fields[i]->is_null()))
            return AppError::plain(fmt::format("missing field `{}`", keys[i]));
    SessionStartInput input;
    if (!fields[0]->is_string())
        return AppError::plain(fmt::format("invalid type for `missionId`: {}, expected a string", fields[0]->type_name()));
    input.mission_id = fields[0]->get<std::string>();
    input.duration = TRY(read_length(*fields[1]));
    input.name = TRY(optional_of<std::string>(fields[2], keys[2], "a string"));
    input.confirm_api_billing = TRY(optional_of<bool>(fields[3], keys[3], "a boolean"));
    input.test_duration_secs = TRY(optional_of<std::int64_t>(fields[4], keys[4], "an i64"));
    return input;
}

// `input` is taken by value and so lives in the coroutine's frame, where it stays valid across
// every await below.
asio::awaitable<SessionAnswer> start_session(App& app, SessionStartInput input) {
    auto lab = lab_state(app);
    if (!lab) co_return lab.error();
    auto length = input.duration;
    std::int64_t secs = 0;
    // A test duration overrides the chosen length: "1h" with 300 for the self-test mission becomes
    // the test length with 300 seconds. Both bounds are allowed, so 60 and 3600 pass and 59 does
    // not.
    if (input.test_duration_secs) {
        if (input.mission_id != "selftest")
            co_return invalid("testDurationSecs is only accepted for the infrastructure self-test mission.");
        if (*input.test_duration_secs < 60 || *input.test_duration_secs > 3600)
            co_return invalid("testDurationSecs must be between 60 and 3600 seconds.");
        length = store::SessionLength::Test;
        secs = *input.test_duration_secs;
    } else {
        // Also guards the lookup below, since `length_secs` has no entry for the test length.
        if (length == store::SessionLength::Test)
            co_return invalid("Pick a session length: 1 hour, 5 hours, 10 hours, 25 hours or 5 days.");
        // The third length, for example, reads index 2 and gives 36000 seconds, ten hours.
        secs = length_secs[static_cast<int>(length)];
    }
    // The reference to the mission id is good for as long as the check runs, because this
    // coroutine awaits the check before going on.
    auto check = [&mission_id = input.mission_id](store::LabStore& store) {
        return check_mission_and_active(store, mission_id);
    };
    auto checking = with_store(*lab, check);
    if (auto checked = co_await std::move(checking); !checked) co_return checked.error();

    bool api_mode = false;
    // Only a subscription or an API key gets past this switch, and `api_mode` tells the
    // orchestrator which one it was.
    switch (orvo::settings::get(app).claude.mode) {
    case ClaudeMode::None:
        co_return AppError::coded("not_connected", "Claude is not connected — open Settings → Claude and sign in with your subscription.");
    case ClaudeMode::Subscription: break;
    case ClaudeMode::ApiKey:
        // Consent comes from the lab setting or from this request. An empty optional is unequal to
        // true, so a missing confirmation counts as a refusal, just like false.
        if (!settings::current(app).allowApiMode && input.confirm_api_billing != true)
            co_return AppError::coded("api_mode_requires_consent", api_consent_text);
        api_mode = true;
        break;
    case ClaudeMode::Credits:
        co_return AppError::coded("credits_not_supported",
                                  "Research sessions run for hours and can't use Orvo credits. Switch Claude to your "
                                  "subscription or an API key.");
    }
    auto ensuring = runtime::ensure_ready(app);
    auto runtime = co_await std::move(ensuring);
    // A failed call is one case, a runtime that answers with a state other than "ready" the next;
    // the latter shows the runtime's own detail if it has one.
    if (!runtime) co_return runtime.error();
    if (runtime->state != "ready")
        co_return AppError::coded("runtime_not_ready",
                                  runtime->detail.value_or(
                                      "The Python research runtime is not ready — set it up in Trading → Data Sources."));
    auto connecting = claude::ensure_ready(app);
    auto claude = co_await std::move(connecting);
    if (!claude) co_return claude.error();
    // The fields are filled by position, so this list must keep the order of StartRequest. The
    // answer is whatever the orchestrator replies.
    auto asking = request(app, StartRequest{input.mission_id, input.name, length, secs, api_mode});
    co_return co_await std::move(asking);
}

void register_commands(::orvo::core::Dispatcher& dispatcher) {
    ::orvo::core::add_ordered_coroutine(
        dispatcher, "lab_session_start", [](App& app, ::orvo::core::Args args) -> asio::awaitable<Result<nlohmann::ordered_json>> {
            auto input = args.required_with("input", read_start_input);
            if (!input) co_return input.error();
            // Refuses the "test" length by name, even with a test duration beside it. A self-test
            // therefore sends an ordinary length together with `testDurationSecs`.
            if (input->duration == store::SessionLength::Test)
                co_return invalid("Pick a session length: 1 hour, 5 hours, 10 hours, 25 hours or 5 days.");
            auto lab = lab_state(app);
            if (!lab) co_return lab.error();
            // Looks the mission up ahead of the consent check, so an unknown mission is reported
            // first. `start_session` reads it again, together with the active sessions.
            auto find = [&mission_id = input->mission_id](store::LabStore& store) -> Result<void> {
                auto mission = store::find_mission(store.db(), mission_id);
                if (!mission) return store::into_app_error(mission.error());
                if (!*mission)
                    return AppError::coded(orvo::codes::not_found, fmt::format("Mission {} was not found", mission_id));
                return ok();
            };
            auto finding = with_store(*lab, find);
            if (auto found = co_await std::move(finding); !found) co_return found.error();
            // The same rule as in `start_session`, applied before it: a request lacking consent
            // gets this answer even when another session is active.
            if (orvo::settings::get(app).claude.mode == ClaudeMode::ApiKey && !settings::current(app).allowApiMode &&
                input->confirm_api_billing != true)
                co_return AppError::coded("api_mode_requires_consent", api_consent_text);
            // `input` is moved away here and must not be read afterwards; the lookup that referred
            // to it has finished by now.
            auto starting = start_session(app, std::move(*input));
            auto answer = co_await std::move(starting);
            co_return answer_json(std::move(answer));
        });
    add_control<PauseRequest>(dispatcher, "lab_session_pause");
    add_control<ResumeRequest>(dispatcher, "lab_session_resume");
    add_control<StopRequest>(dispatcher, "lab_session_stop");
}

}  // namespace orvo::lab::orchestrator
