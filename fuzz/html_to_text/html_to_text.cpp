// The HTML of a mail body made into plain text, and a body made into a summary's one-line snippet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "email/text/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view html(reinterpret_cast<char const*>(data), size);
    (void)orvo::email::snippet_of(orvo::email::html_to_text(html));
    (void)orvo::email::snippet_of(html);
    return 0;
}
