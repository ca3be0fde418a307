// One decrypted message body, as the agent reads a request and the controller reads a response. What
// either reader accepts must read back the same way once written again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/wire/messages.h"

namespace wire = orvo::remote::wire;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view body(reinterpret_cast<char const*>(data), size);
    if (auto request = wire::parse_request(body)) {
        if (!wire::parse_request(wire::render_request(*request))) __builtin_trap();
    }
    if (auto response = wire::parse_response(body)) {
        if (!wire::parse_response(wire::render_response(*response))) __builtin_trap();
    }
    (void)wire::parse_ready(body);
    return 0;
}
