// The exit sequence, run once on the main thread when the event loop ends: release the microphone,
// stop the lab's runs and workers, checkpoint the research session and lab.db, stop the chat sessions.
// Each subsystem fills its own step when it starts; a step left empty is skipped.
#pragma once

#include <chrono>

#include "core/exit_steps.h"

namespace orvo {
class App;
}

namespace orvo::lib {

// Runs the sequence with the steps registered as managed state (`ExitSteps`); never fails.
void on_exit(App& app);

// Bounds the exit, step by step: each `exit_step` names the step that starts and how long it may take. Past that
// the process ends anyway, with `code` as `arm` gave it, after a log line (and one on standard error) that names
// the step that overran. Lasts to the process's end, through the destructors that run once `run` has returned.
void arm_exit_deadline(int code);
void exit_step(char const* name, std::chrono::milliseconds limit);

}  // namespace orvo::lib
