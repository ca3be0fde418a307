// Pressing key combinations and typing text, paced and guarded by the stop switch and the own-window rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/input.h"
#include "system/control/desktop.h"
#include "system/ops/stop_token.h"

namespace orvo::system::control {

inline constexpr std::size_t max_typed_characters = 20000;
inline constexpr std::size_t typed_piece = 24;

std::optional<platform::Key> parse_modifier(std::string_view name);

struct KeyCombo {
    std::vector<platform::Key> modifiers;  // first appearance, no repeats
    platform::Key main;
};
Result<KeyCombo> parse_combo(std::string_view combo);

struct TextSegment {
    enum class Kind { Piece, Enter, Tab };
    Kind kind = Kind::Piece;
    std::u32string piece;
    friend bool operator==(TextSegment const&, TextSegment const&) = default;
};
std::vector<TextSegment> segment_text(std::u32string_view text);

AppError input_failed_error(AppError const& simulator_error);

// Fails with control_stopped, or on_mivor when a window of this process is in front.
Result<void> check_input_target(Desktop const& desktop, ops::OpStopToken const& token);

enum class WindowSwitch { No, Yes };
Result<void> press_keys(Desktop const& desktop, std::string_view combo, ops::OpStopToken const& token,
                        WindowSwitch window_switch);
Result<void> type_text(Desktop const& desktop, std::string_view text, ops::OpStopToken const& token);

}  // namespace orvo::system::control
