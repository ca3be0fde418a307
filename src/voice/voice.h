// The voice subsystem's state: its HTTP client, the running capture, the API-key caches, its clock and
// audio host; its start-up; and the one mapping of a failed HTTPS exchange to the voice error codes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/http.h"
#include "common/result.h"
#include "core/clock.h"
#include "platform/audio_host.h"
#include "voice/capture/turn.h"
#include "voice/fal/request.h"
#include "voice/wake/wake.h"

namespace orvo {
class App;
}

namespace orvo::voice {

// The client every cloud request of voice goes through: its user agent and a 20-second connection limit;
// each caller sets its request's own time limit.
struct VoiceHttp {
    std::string user_agent;
    std::chrono::milliseconds connect_limit{0};
    Result<http::Response> send(http::Request request) const;
};

inline constexpr std::string_view user_agent = "MIVOR/0.3.0 (Linux; voice)";
inline constexpr auto connect_limit = std::chrono::seconds(20);

struct ApiKeyCache {
    std::string entry_id;
    std::string updated_at;
    std::string key;
    std::chrono::steady_clock::time_point read_at;
};

class VoiceState {
public:
    VoiceState(VoiceHttp http, std::shared_ptr<platform::AudioHost> host, std::shared_ptr<core::Clock> clock)
        : http(std::move(http)), host(std::move(host)), clock(std::move(clock)) {}

    VoiceHttp const http;
    std::shared_ptr<platform::AudioHost> const host;
    std::shared_ptr<core::Clock> const clock;

    std::mutex capture_mutex;
    std::optional<std::pair<std::uint64_t, capture::ActiveCapture>> capture;
    std::atomic<std::uint64_t> capture_seq{0};
    std::mutex eleven_key_mutex;
    std::optional<ApiKeyCache> eleven_key;
    std::mutex fal_key_mutex;
    std::optional<ApiKeyCache> fal_key;
    // Serialises the three capture commands and the capture watchdog; taken before `capture_mutex`.
    std::mutex capture_lock;
    // Held by a speech runtime or model installation from start to end, so two never overlap.
    std::mutex install_lock;
    // Set while a sound for the page plays; a second one asked for meanwhile is dropped.
    std::atomic<bool> sound_playing{false};
};

// Registers the state (an `AudioHost` or `core::Clock` registered before is used) and starts the clean-up
// of earlier runs' leftovers; never fails.
void init(App& app);
// The registered state; start-up has registered it before any command arrives.
std::shared_ptr<VoiceState> voice_state(App& app);

// `network_timeout` or `network` with the service's name, from the error of an HTTP exchange.
AppError network_error(AppError const& failure, std::string_view service);

}  // namespace orvo::voice
