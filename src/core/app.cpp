/*
 * Binds the runtime by reference, so it must outlive the handle.
 */
#include "core/app.h"

namespace orvo {

App::App(Runtime& runtime, std::vector<std::string> argv) : runtime_(runtime), argv_(std::move(argv)) {}

}  // namespace orvo
