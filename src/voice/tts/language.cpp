#include "voice/tts/language.h"

#include "common/unicode.h"

namespace orvo::voice::tts {

bool looks_czech(std::string_view text) {
    static constexpr std::u32string_view letters = U"ěščřžýůťďňĚŠČŘŽÝŮŤĎŇ";
    for (std::size_t i = 0; i < text.size();) {
        if (letters.find(unicode::next(text, i)) != std::u32string_view::npos) return true;
    }
    return false;
}

std::optional<std::string> language_code(std::string_view setting, std::string_view text) {
    if (setting == "cs") return "cs";
    if (setting == "en") return "en";
    if (looks_czech(text)) return "cs";
    return std::nullopt;
}

}  // namespace orvo::voice::tts
