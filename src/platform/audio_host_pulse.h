// The audio host over a PulseAudio server: the default server, or the one at `server` (a socket address
// such as "unix:/run/…/native"). The server is never spawned.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio_host.h"

namespace orvo::platform {

std::shared_ptr<AudioHost> make_pulse_audio_host(std::optional<std::string> server = std::nullopt);

}  // namespace orvo::platform
