// The text of an exception caught as a pointer (a task's completion, a callback's failure).
#pragma once

#include <exception>
#include <string>

namespace orvo {

// `what()` of a standard exception, else "unknown error".
std::string exception_text(std::exception_ptr const& error);

}  // namespace orvo
