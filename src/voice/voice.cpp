#include "voice/voice.h"

#include <fmt/format.h>

#include "common/verify.h"
#include "core/app.h"
#include "core/exit_steps.h"
#include "core/runtime.h"
#include "platform/audio_host_pulse.h"
#include "storage/paths.h"
#include "voice/codes.h"
#include "voice/runtime.h"
#include "voice/wake/state.h"

namespace orvo::voice {

Result<http::Response> VoiceHttp::send(http::Request request) const {
    if (request.user_agent.empty()) request.user_agent = user_agent;
    if (request.connect_limit.count() == 0) request.connect_limit = connect_limit;
    return http::send(request);
}

void init(App& app) {
    auto host = app.state().try_get<platform::AudioHost>();
    if (!host) {
        host = platform::make_pulse_audio_host();
        app.state().manage<platform::AudioHost>(host);
    }
    auto clock = core::clock(app);
    VoiceHttp client{std::string(user_agent), std::chrono::duration_cast<std::chrono::milliseconds>(connect_limit)};
    app.state().manage(std::make_shared<VoiceState>(std::move(client), std::move(host), std::move(clock)));
    // At exit the wake listener lets go of the microphone first.
    auto steps = app.state().try_get<core::ExitSteps>();
    if (!steps) {
        app.state().manage(std::make_shared<core::ExitSteps>());
        steps = app.state().try_get<core::ExitSteps>();
    }
    steps->stop_wake_listener = [&app] { wake::shutdown(app); };

    auto paths = app.state().try_get<storage::AppPaths>();
    if (!paths) return;
    auto started = std::filesystem::file_time_type::clock::now();
    app.runtime().post_blocking([copy = *paths, started] { runtime::cleanup_leftovers(copy, started); });
}

std::shared_ptr<VoiceState> voice_state(App& app) {
    auto state = app.state().try_get<VoiceState>();
    ORVO_VERIFY(state);
    return state;
}

AppError network_error(AppError const& failure, std::string_view service) {
    if (failure.is(http::codes::timed_out))
        return AppError::coded(
            codes::network_timeout,
            fmt::format("{} did not respond in time. Check your internet connection and try again.", service));
    if (failure.is(http::codes::connect_failed))
        return AppError::coded(codes::network,
                               fmt::format("Couldn't connect to {}. Check your internet connection and try again.", service));
    return AppError::coded(codes::network, fmt::format("Network error while talking to {}: {}", service, failure.text()));
}

}  // namespace orvo::voice
