// Plain text out of an HTML mail body, and the one-line snippet a message summary shows.
#pragma once

#include <string>
#include <string_view>

namespace orvo::email {

// Every tag, and every style, script and head element whole, becomes one space; the seven common entities
// are decoded in one left-to-right pass. White space is left as it is.
std::string html_to_text(std::string_view html);

// The body as one line: invisible format characters dropped, white-space runs made one space, trimmed and
// cut at 300 characters with an ellipsis. Ill-formed bytes read as U+FFFD.
std::string snippet_of(std::string_view body);

}  // namespace orvo::email
