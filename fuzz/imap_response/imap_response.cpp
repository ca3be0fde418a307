// The bytes an IMAP server sends, as the connection reads them: the framer finds each response's end
// however the bytes arrive (the first byte sets the size of each arrival), and each response is read under
// what is left of one command's memory budget, which it may never exceed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "email/detail/imap_response.h"

namespace imap = orvo::email::imap;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t step = std::size_t(data[0]) + 1;
    std::string_view input(reinterpret_cast<char const*>(data) + 1, size - 1);
    // Small enough that the fuzzer's inputs reach it.
    std::size_t left = 1 << 14;
    imap::ResponseFramer framer;
    std::string buffer;
    std::size_t fed = 0;
    while (true) {
        auto status = framer.scan(buffer);
        if (status == imap::ResponseFramer::Status::TooLong) {
            (void)framer.failure();
            break;
        }
        if (status == imap::ResponseFramer::Status::Complete) {
            if (framer.end() == 0 || framer.end() > buffer.size()) __builtin_trap();
            std::size_t held = 0;
            auto response = imap::parse_response(std::string_view(buffer).substr(0, framer.end()), left, held);
            // The connection gives up on the command at the first response it cannot read.
            if (!response) break;
            if (held > left) __builtin_trap();
            left -= held;
            buffer.erase(0, framer.end());
            framer.reset();
            continue;
        }
        if (fed == input.size()) break;
        auto piece = input.substr(fed, step);
        buffer.append(piece);
        fed += piece.size();
    }
    (void)imap::parse_response(input);
    return 0;
}
