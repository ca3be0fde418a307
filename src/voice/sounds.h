// The short sounds the core plays for the page, so that the web process never starts an audio stack of
// its own for them.
#pragma once

#include "platform/audio_host.h"

namespace orvo::voice::sounds {

// The intro's three soft ticks with its ripples: sines of 880, 1100 and 1320 Hz starting 0.35, 1.15 and
// 1.95 s after a 50 ms lead, each rising to 0.05 in 10 ms and falling to 0.0001 by 120 ms, cut at 140 ms.
platform::OutputClip intro_ticks();

}  // namespace orvo::voice::sounds
