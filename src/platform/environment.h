// The switches Orvo sets in its own environment for the libraries it runs on, and the environment the
// programs it starts get instead: Orvo's own without those switches, an owner's own values kept; and the file
// mode mask the owner started Orvo with, for the programs opened for them.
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

// The mask the owner started Orvo with, kept before Orvo narrows its own. The programs opened for the owner (an
// application, a link's or a file's handler) start with it; Orvo's own children keep Orvo's. Until it is set, or
// after clear_owner_file_mask(), those programs keep Orvo's too.
void keep_owner_file_mask(unsigned mask);
void clear_owner_file_mask();
// -1 when none is kept. Safe to call in a child between fork and exec.
int owner_file_mask() noexcept;

}  // namespace orvo::platform
