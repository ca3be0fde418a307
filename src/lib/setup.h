// The start-up routine: program folders, settings, vault, then every subsystem in its fixed order.
#pragma once

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::lib {

// Runs once on the main thread when the event loop is ready. The first fatal error is logged as
// "backend init failed: {}" and returned; the caller ends the process.
Result<void> setup(App& app);

// Builds and registers AppPaths from the registered known folders and creates its folders.
Result<void> setup_paths(App& app);

}  // namespace orvo::lib
