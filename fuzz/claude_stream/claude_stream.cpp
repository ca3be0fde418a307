// Claude Code's stream-JSON output, line by line as the chat session and the lab's agent runner read it:
// the framing, the event of each line and the texts shown from it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "claude/protocol.h"

namespace protocol = orvo::claude::protocol;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view output(reinterpret_cast<char const*>(data), size);
    while (!output.empty()) {
        auto end = output.find('\n');
        auto line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        auto value = protocol::parse_frame(line);
        if (!value) continue;
        auto event = protocol::parse_line(std::move(*value));
        std::visit(
            [](auto const& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, protocol::Assistant> || std::is_same_v<E, protocol::User>) {
                    if (e.message.is_object() && e.message.contains("content")) {
                        (void)protocol::content_text(e.message["content"], 200);
                        (void)protocol::text_blocks(e.message["content"]);
                    }
                } else if constexpr (std::is_same_v<E, protocol::Result>) {
                    (void)protocol::result_error_text(e);
                    if (e.terminal_reason) (void)protocol::terminal_reason_text(*e.terminal_reason);
                }
            },
            event);
    }
    return 0;
}
