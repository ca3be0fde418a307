/*
 * Trims first and clips second, so surrounding blanks do not count towards the limit.
 */
#include "email/text/truncate.h"

#include "common/unicode.h"

namespace orvo::email {

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
    return unicode::clip(unicode::trim_view(text), limit);
}

}  // namespace orvo::email
