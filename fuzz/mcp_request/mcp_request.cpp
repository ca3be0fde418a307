// The body of a request to the local tool server: the quick reader of plain tools/call requests, and the
// full parse with the id echoed as the answers write it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "mcp/jsonrpc.h"

namespace mcp = orvo::mcp;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view body(reinterpret_cast<char const*>(data), size);
    auto quick = mcp::read_quick_call(body);
    auto message = orvo::json_parse::parse_or_discard(body);
    // A body the quick reader takes is one the full reader takes too, with the same id and name.
    if (quick) {
        if (!message.is_object() || message.value("id", nlohmann::json()) != quick->id) __builtin_trap();
        auto const& params = message["params"];
        if (!params.is_object() || params.value("name", nlohmann::json()) != quick->name) __builtin_trap();
        (void)mcp::tool_answer(quick->id, mcp::text_result("answer"));
    }
    if (message.is_object()) {
        auto id = message.value("id", nlohmann::json());
        (void)mcp::error_answer(id, mcp::method_not_found_code, "Method not found");
        (void)mcp::answer_text(message);
    }
    return 0;
}
