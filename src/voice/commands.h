// The voice commands: the microphone list and the capture of a voice turn.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::voice {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::voice
