#include "platform/environment.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

extern char** environ;

namespace orvo::platform {
namespace {

constexpr std::array<EnvSwitch, 7> switches{{
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    // The allocator raises its trim and mmap thresholds to the largest block freed so far; a web process
    // that once freed a large buffer then keeps megabytes it no longer uses. Fixed at their defaults.
    {"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072"},
    // The page's script runs in bursts (a screen's first render, a reply streaming in) and then waits, often for
    // hours. With the engine's default thresholds its optimising compiler takes nearly everything start-up ran a
    // few thousand times, and the page then holds that code and the compiler's data all day for work that does
    // not come back. Ten times the counts leaves that to the code that stays hot. The top tier is for long
    // computations, which the page leaves to the core; what it compiles during start-up is held the same way.
    {"JSC_thresholdForOptimizeAfterWarmUp", "10000"},
    {"JSC_thresholdForOptimizeAfterLongWarmUp", "10000"},
    {"JSC_thresholdForOptimizeSoon", "10000"},
    {"JSC_useFTLJIT", "0"},
}};

// Which of `switches` this process set; written once before any thread runs, read only after.
std::array<bool, switches.size()> set_here{};

std::atomic<int> owner_mask{-1};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

std::span<EnvSwitch const> own_switches() { return switches; }

void set_own_switches() {
    for (std::size_t i = 0; i < switches.size(); ++i) {
        if (std::getenv(switches[i].name))
            continue;  // the owner's, or set by an earlier call
        set_here[i] = ::setenv(switches[i].name, switches[i].value, 0) == 0;
    }
}

bool is_own_switch(std::string_view name) {
    for (std::size_t i = 0; i < switches.size(); ++i)
        if (set_here[i] && name == switches[i].name)
            return true;
    return false;
}

std::vector<std::string> environment_for_children() {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=', 1);
        if (eq != std::string_view::npos && is_own_switch(text.substr(0, eq)))
            continue;
        out.emplace_back(text);
    }
    return out;
}

void keep_owner_file_mask(unsigned mask) { owner_mask.store(static_cast<int>(mask & 0777)); }

void clear_owner_file_mask() { owner_mask.store(-1); }

int owner_file_mask() noexcept { return owner_mask.load(std::memory_order_relaxed); }

}  // namespace orvo::platform
