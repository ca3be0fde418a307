// A fetched message through the MIME parser and into a summary: the raw message whole, and split into the
// header and body the fetch hands over, with an arrival time read from its first line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "email/detail/message.h"

namespace message = orvo::email::message;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<char const*>(data), size);
    (void)message::parse(raw);

    auto first_line = raw.substr(0, raw.find('\n'));
    (void)message::parse_internal_date(first_line);
    message::Fetched fetched;
    fetched.internal_date = std::string(first_line);
    auto split = raw.find("\r\n\r\n");
    fetched.header = std::string(raw.substr(0, split == std::string_view::npos ? raw.size() : split + 4));
    if (split != std::string_view::npos) fetched.body = std::string(raw.substr(split + 4));
    (void)message::summarise(fetched, 0);
    return 0;
}
