// The wake phrase matcher: whether a transcript opens with the wake phrase and which request follows it in
// the same utterance. Words are folded (accents, case, letters a recogniser confuses), compared by an edit
// distance in which acoustically close letters cost half, and a fixed set of real words that merely sound
// like the wake word is refused. Pure text processing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/types.h"

namespace orvo::voice::wake::phrase {

struct WakeToken {
    std::string text;   // normalised, never empty
    std::size_t start;  // byte offset of the word in the transcript as received
};

struct WakeLexicon {
    std::vector<std::string> greeted_targets;
    std::vector<std::string> bare_targets;
    std::vector<std::string> greetings;
    std::vector<std::string> lead_fillers;
    std::vector<std::string> polite_words;
    std::vector<std::string> never_words;
    std::vector<std::string> greeting_only_words;
    float threshold_greeted = 0.22f;
    float threshold_bare = 0.10f;
};

struct WakeMatch {
    std::optional<std::string> command;
};

// The wake phrase as the voice settings show it: the default in any spelling reads "Hey Orvo", any other
// phrase with its white space collapsed and its first letter upper-cased.
std::string phrase_label(std::string_view phrase);

std::string normalize(std::string_view word);
std::vector<WakeToken> tokenize(std::string_view transcript);
// The weighted edit distance divided by the longer length, in characters.
float distance(std::string_view candidate, std::string_view target);
WakeLexicon build_lexicon(std::string_view phrase, WakeSensitivity sensitivity);
std::optional<WakeMatch> match_phrase(WakeLexicon const& lexicon, std::string_view transcript);
// The transcript from token `index` on (one polite word skipped), trimmed, first letter upper-cased; none
// when nothing alphanumeric is left.
std::optional<std::string> extract_command(std::vector<std::string> const& polite_words, std::string_view transcript,
                                           std::vector<WakeToken> const& tokens, std::size_t index);

}  // namespace orvo::voice::wake::phrase
