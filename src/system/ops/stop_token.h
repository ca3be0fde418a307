// The stop token of one computer-control operation and the process-wide stop counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/result.h"

namespace orvo::system::ops {

// Every control stop increments it; a token taken before a stop reads as stopped from then on.
std::atomic<std::uint64_t>& stop_generation();

struct OpStopToken {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t generation = stop_generation().load();

    bool stopped() const { return stop_generation().load() != generation || cancel->load(); }
};

inline constexpr char const* control_stopped_text =
    "Computer control was stopped (the Stop button or the stop shortcut). Input is paused for a moment — wait, "
    "then the owner can ask again.";

AppError control_stopped();

// Fails with control_stopped when a stop came after the token was made or its operation ended.
Result<void> check_stop(OpStopToken const& token);

}  // namespace orvo::system::ops
