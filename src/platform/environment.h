// The switches Orvo sets in its own environment for the libraries it runs on, and the environment the
// programs it starts get instead: Orvo's own without those switches, an owner's own values kept.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

struct EnvSwitch {
    char const* name;
    char const* value;
};

// GDK without OpenGL, WebKit's views without its DMA-BUF renderer, the C library's allocator in the web
// processes without its growing release thresholds, and the script engine's optimising tiers kept for code that
// stays hot: Orvo's views paint with the processor and hand over plain images, so a GL context would only load
// the software renderer (and LLVM with it) into each process.
std::span<EnvSwitch const> own_switches();

// Sets each switch the owner has not set already. Call once at start, before any thread runs: the web
// processes WebKit starts later inherit them.
void set_own_switches();

// Whether `name` is one of the switches that set_own_switches() set (an owner's own value is not).
bool is_own_switch(std::string_view name);

// This process's environment as "NAME=value" entries, without the switches Orvo set for itself.
std::vector<std::string> environment_for_children();

}  // namespace orvo::platform
