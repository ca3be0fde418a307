// Which language a spoken reply is produced in: Czech by its letters, or the owner's reply-language setting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvo::voice::tts {

// True when the text holds one of the letters ěščřžýůťďň (either case), written as one code point each.
bool looks_czech(std::string_view text);

// The language code a cloud voice receives for `text`: "cs" or "en" when the setting names one, else "cs"
// for a text that looks Czech under "auto", else none.
std::optional<std::string> language_code(std::string_view setting, std::string_view text);

}  // namespace orvo::voice::tts
