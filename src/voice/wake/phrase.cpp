/*
 * Builds a lexicon from the configured phrase and matches transcripts against it. Lexicon words
 * and transcript words pass through the same folding, which is what lets them be compared as plain
 * strings. A match goes from splitting the transcript into tokens, through an optional greeting,
 * to scoring the next one or two tokens against the lexicon's targets, and ends by cutting out the
 * request. Tokens carry byte offsets into the received transcript, so the request keeps its
 * original spelling and punctuation. Nothing is kept between calls.
 */
#include "voice/wake/phrase.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "common/unicode.h"

namespace orvo::voice::wake::phrase {
namespace {

// What the recogniser writes for "orvo": the word itself and its four closest forms first (the targets
// without a greeting), then the rest.
constexpr std::array<std::string_view, 19> wake_forms = {
    "orvo", "arvo", "orbo", "orva", "orfo",                                                      //
    "orvu", "urvo", "ervo", "arva", "arbo", "arvu", "horvo", "korvo", "orivo", "oruvo", "orvoe", "alvo",
    "orvi", "urvu"};
constexpr std::size_t bare_forms = 5;

// Real words and names that sound like it: never the wake word.
constexpr std::array<std::string_view, 35> never_words = {
    "orba",  "orby",   "orbou",  "orbu",    "orbě",  "Ervín", "Ervína", "Ervínu", "Ervíne", "Ervínem", "Oslo",  "Otto",
    "orzo",  "Porto",  "turbo",  "Volvo",   "Orlo",  "Orwell", "Orville", "Orval", "Arvid",  "Marvin",  "Harvey", "Oreo",
    "Orlov", "Arno",   "alba",   "Alvar",   "urban", "orca",  "korba",  "horda",  "forma",  "norma",   "verva"};

// Short forms and everyday words too common to count without a greeting.
constexpr std::array<std::string_view, 8> greeting_only_words = {"orv", "rvo", "vo", "or", "oro", "ora", "ovo", "oho"};

// Several entries fold to the same text ("hey", "hej" and "hay" all become "hei"); the duplicates
// do no harm because the list is only searched.
constexpr std::array<std::string_view, 12> greetings = {"hey", "hej",  "hei", "hay",   "he",    "hi",
                                                         "ahoj", "hoj", "ok",  "okay", "hello", "halo"};
constexpr std::array<std::string_view, 16> lead_fillers = {"a",  "no", "tak", "so", "oh",  "o",   "ehm",  "em",
                                                            "hm", "hmm", "um", "uh", "eh", "and", "ale", "well"};
constexpr std::array<std::string_view, 3> polite_words = {"prosim", "please", "plis"};

// Added to both thresholds so that a distance equal to the limit is not lost to float rounding:
// "orvos" against "orvo" is 1/5, exactly the loosest bare threshold of 0.20.
constexpr float pass_margin = 0.0001f;

// One function over a span rather than one per list length: GCC 12 mixed up the lengths of the inlined
// copies and warned of reads outside the lists.
std::vector<std::string> normalized(std::span<std::string_view const> words) {
    // The lists are written in ordinary spelling, so an entry such as "Ervín" could not equal a
    // token until it is folded like one.
    std::vector<std::string> out;
    out.reserve(words.size());
    for (auto word : words) out.push_back(normalize(word));
    return out;
}

bool contains(std::vector<std::string> const& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Works from left to right without overlaps. `from` must not be empty, or the index would never
// advance.
std::string replace_all(std::string const& text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Expects normalised letters, which is why c, q, w and y have no pair here. The relation is
// symmetric but not transitive: v is close to b and b to p, yet v against p costs a full edit.
bool similar(char32_t a, char32_t b) {
    auto vowel = [](char32_t c) { return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u'; };
    if (vowel(a) && vowel(b)) return true;
    auto pair = [&](char32_t x, char32_t y) { return (a == x && b == y) || (a == y && b == x); };
    return pair(U'v', U'f') || pair(U'v', U'b') || pair(U'b', U'p') || pair(U'b', U'f') || pair(U'm', U'n') ||
           pair(U'd', U't') || pair(U'g', U'k') || pair(U's', U'z');
}

// Scores the wake word at token `b`: the number of tokens it covers, or 0 when no candidate passes.
std::size_t score_wake_word(WakeLexicon const& lexicon, std::vector<WakeToken> const& tokens, std::size_t b,
                            bool greeted) {
    auto const& targets = greeted ? lexicon.greeted_targets : lexicon.bare_targets;
    float limit = (greeted ? lexicon.threshold_greeted : lexicon.threshold_bare) + pass_margin;
    auto score = [&](std::string const& candidate) -> std::optional<float> {
        // Refused before any distance is taken, because these words can lie within the limit:
        // "orba" is only 0.5/4 = 0.125 from "orbo". Joined candidates pass through the same check.
        if (contains(lexicon.never_words, candidate)) return std::nullopt;
        if (!greeted && contains(lexicon.greeting_only_words, candidate)) return std::nullopt;
        float best = std::numeric_limits<float>::infinity();
        for (auto const& target : targets) best = std::min(best, distance(candidate, target));
        if (best > limit) return std::nullopt;
        return best;
    };
    // Reached when the greeting was the last token.
    if (b >= tokens.size()) return 0;
    auto single = score(tokens[b].text);
    std::optional<float> joined;
    // A recogniser may split the wake word, so two short neighbours are also tried as one: "or"
    // and "vo" give "orvo" at distance 0.
    if (b + 1 < tokens.size() && unicode::length(tokens[b].text) <= 4 && unicode::length(tokens[b + 1].text) <= 4)
        joined = score(tokens[b].text + tokens[b + 1].text);
    // The pair must be strictly better. On a tie the single token wins and the second word stays
    // part of the request.
    if (joined && (!single || *joined < *single)) return 2;
    return single ? 1 : 0;
}

}  // namespace

std::string phrase_label(std::string_view phrase) {
    auto tidy = unicode::collapse_white_space(phrase);
    auto words = unicode::split_white_space(tidy);
    bool greeting = words.size() == 2 && (unicode::ascii_iequal(words[0], "hey") || unicode::ascii_iequal(words[0], "hej"));
    if (tidy.empty() || (greeting && unicode::ascii_iequal(words[1], "mivor"))) return "Hey Orvo";
    std::size_t i = 0;
    auto first = unicode::next(tidy, i);
    // Upper-casing is applied to the first code point and may yield more than one, so the rest is
    // appended from byte `i` and not from byte 1. `tidy` is not empty here.
    return unicode::upper_full(first) + tidy.substr(i);
}

// The steps build on each other: y has to become i before "ai" becomes "ei", so "hay" goes through
// "hai" to "hei". Doubled letters are collapsed last, which also catches doubles made by the
// replacements, such as "ck" turning into "kk" and then "k". The result is empty when nothing
// alphanumeric remains.
std::string normalize(std::string_view word) {
    std::string kept;
    auto folded = unicode::fold(word, unicode::CaseContext::ignored);
    for (std::size_t i = 0; i < folded.size();) {
        auto c = unicode::next(folded, i);
        if (unicode::is_alphanumeric(c)) unicode::append_utf8(kept, c);
    }
    kept = replace_all(kept, "ph", "f");
    // Going byte by byte is fine for UTF-8, since the bytes of a multi-byte character never equal
    // an ASCII letter.
    for (auto& c : kept) {
        switch (c) {
        case 'c':
        case 'q': c = 'k'; break;
        case 'j':
        case 'y': c = 'i'; break;
        case 'w': c = 'v'; break;
        default: break;
        }
    }
    kept = replace_all(kept, "ai", "ei");
    std::string out;
    char32_t previous = 0;
    for (std::size_t i = 0; i < kept.size();) {
        auto c = unicode::next(kept, i);
        if (out.empty() || c != previous) unicode::append_utf8(out, c);
        previous = c;
    }
    return out;
}

std::vector<WakeToken> tokenize(std::string_view transcript) {
    std::vector<WakeToken> out;
    std::size_t i = 0;
    while (i < transcript.size()) {
        std::size_t start = i;
        auto c = unicode::next(transcript, i);
        if (!unicode::is_alphanumeric(c)) continue;
        std::size_t end = i;
        // `end` moves only past characters that belong to the word; the one that stops the loop is
        // read through `j` and left for the outer loop.
        while (end < transcript.size()) {
            std::size_t j = end;
            if (!unicode::is_alphanumeric(unicode::next(transcript, j))) break;
            end = j;
        }
        i = end;
        auto text = normalize(transcript.substr(start, end - start));
        if (!text.empty()) out.push_back({std::move(text), start});
    }
    return out;
}

// Keeps two rows of the edit table instead of the whole of it. "orfa" against "orvo" has two close
// substitutions, f/v and a/o, so it costs 1.0 and gives 1.0/4 = 0.25. Two empty strings give 0,
// which also avoids dividing by zero.
float distance(std::string_view candidate, std::string_view target) {
    auto a = unicode::decode(candidate);
    auto b = unicode::decode(target);
    auto longer = std::max(a.size(), b.size());
    if (longer == 0) return 0.0f;
    std::vector<float> previous(b.size() + 1);
    std::vector<float> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<float>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<float>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            float substitute = a[i - 1] == b[j - 1] ? 0.0f : similar(a[i - 1], b[j - 1]) ? 0.5f : 1.0f;
            current[j] = std::min({previous[j] + 1.0f, current[j - 1] + 1.0f, previous[j - 1] + substitute});
        }
        std::swap(previous, current);
    }
    // The swap after each row leaves the finished one in `previous`; with an empty candidate it is
    // still the initial row.
    return previous[b.size()] / static_cast<float>(longer);
}

WakeLexicon build_lexicon(std::string_view phrase, WakeSensitivity sensitivity) {
    WakeLexicon lexicon;
    lexicon.greetings = normalized(greetings);
    lexicon.lead_fillers = normalized(lead_fillers);
    lexicon.polite_words = normalized(polite_words);
    lexicon.never_words = normalized(never_words);
    lexicon.greeting_only_words = normalized(greeting_only_words);

    auto tokens = tokenize(phrase);
    // The greeting is matched separately, so "Hey Luna" leaves the key "luna". A phrase that
    // consists of a greeting alone keeps it, as the key would otherwise be empty.
    if (tokens.size() >= 2 && contains(lexicon.greetings, tokens[0].text)) tokens.erase(tokens.begin());
    std::string key;
    for (auto const& token : tokens) key += token.text;
    // The key is normalised while the forms are compared as written, so each entry of `wake_forms`
    // has to be spelled in its normalised form. An empty phrase also counts as built in, through
    // its label.
    bool built_in = phrase_label(phrase) == "Hey Orvo" ||
                    std::find(wake_forms.begin(), wake_forms.end(), key) != wake_forms.end();
    if (built_in) {
        lexicon.greeted_targets = normalized(wake_forms);
        lexicon.bare_targets = normalized(std::span<std::string_view const>(wake_forms).first(bare_forms));
    } else {
        lexicon.greeted_targets = {key};
        lexicon.bare_targets = {key};
    }

    // Indexed by the enum's value, which has to stay within 0 to 2. A greeting is evidence in
    // itself, so the limits after one are wider; the first bare limit of 0 in effect demands an
    // exact target.
    static constexpr float greeted[] = {0.12f, 0.22f, 0.32f};
    static constexpr float bare[] = {0.0f, 0.10f, 0.20f};
    lexicon.threshold_greeted = greeted[static_cast<int>(sensitivity)];
    lexicon.threshold_bare = bare[static_cast<int>(sensitivity)];
    return lexicon;
}

// Tries the first token and, when that one is a filler, the second. "So hey Orvo" matches, but "so
// Orvo" does not, because the wake word without a greeting counts only at the very start. No
// result means no wake phrase, whereas a match without a command means the phrase was said alone.
std::optional<WakeMatch> match_phrase(WakeLexicon const& lexicon, std::string_view transcript) {
    auto tokens = tokenize(transcript);
    if (tokens.empty()) return std::nullopt;
    for (std::size_t position = 0; position < std::min<std::size_t>(tokens.size(), 2); ++position) {
        if (position == 1 && !contains(lexicon.lead_fillers, tokens[0].text)) break;
        std::size_t covered = 0;
        std::size_t begin = position;
        if (contains(lexicon.greetings, tokens[position].text)) {
            begin = position + 1;
            covered = score_wake_word(lexicon, tokens, begin, true);
        } else if (position == 0) {
            covered = score_wake_word(lexicon, tokens, begin, false);
        }
        if (covered > 0)
            return WakeMatch{extract_command(lexicon.polite_words, transcript, tokens, begin + covered)};
    }
    return std::nullopt;
}

// `index` is the first token after the wake word and may equal the token count. For "Hey Orvo,
// please open the door" it is 2; "please" moves it to 3 and the result is "Open the door".
std::optional<std::string> extract_command(std::vector<std::string> const& polite_words, std::string_view transcript,
                                           std::vector<WakeToken> const& tokens, std::size_t index) {
    if (index < tokens.size() && !polite_words.empty() && contains(polite_words, tokens[index].text)) ++index;
    if (index >= tokens.size()) return std::nullopt;
    auto rest = unicode::trim_view(transcript.substr(tokens[index].start));
    bool any = false;
    for (std::size_t i = 0; i < rest.size() && !any;) any = unicode::is_alphanumeric(unicode::next(rest, i));
    if (!any) return std::nullopt;
    std::size_t i = 0;
    auto first = unicode::next(rest, i);
    return unicode::upper_full(first) + std::string(rest.substr(i));
}

}  // namespace orvo::voice::wake::phrase
