// The system voices over libespeak-ng.
#pragma once

#include <memory>

#include "platform/speech_synth.h"

namespace orvo::platform {

// The library keeps one global synthesiser, so calls run one at a time.
std::shared_ptr<SpeechSynth> make_espeak_synth();

}  // namespace orvo::platform
