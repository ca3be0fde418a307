// The exit sequence, run once on the main thread when the event loop ends: release the microphone,
// stop the lab's runs and workers, checkpoint the research session and lab.db, stop the chat sessions.
// Each subsystem fills its own step when it starts; a step left empty is skipped.
#pragma once

#include "core/exit_steps.h"

namespace orvo {
class App;
}

namespace orvo::lib {

// Runs the sequence with the steps registered as managed state (`ExitSteps`); never fails.
void on_exit(App& app);

}  // namespace orvo::lib
