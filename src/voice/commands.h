// The voice commands: the microphone list, the capture of a voice turn, speech to text and the system voices.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::voice {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::voice
