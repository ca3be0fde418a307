// Random identifiers: UUID version 4 in lower-case hyphenated form, from the kernel's random source.
#pragma once

#include <string>

namespace orvo {

// 36 characters, e.g. "3f0c2a9e-1b7d-4c52-9e8f-0a1b2c3d4e5f". A failing random source aborts the process.
std::string uuid_v4();

}  // namespace orvo
