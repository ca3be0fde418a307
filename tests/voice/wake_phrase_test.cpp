// The wake phrase matcher: folding, distances, the built-in lexicon for "orvo" and custom phrases, where the
// wake word may stand and what request is cut after it.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voice/wake/phrase.h"

namespace orvo::voice::wake::phrase {
namespace {

// Each pair pins a folding rule: "ay" and "ey" both end up as "ei", y and j become i, w becomes v,
// "ph" becomes f, doubled letters collapse, and case, accents and punctuation go. A word made only
// of punctuation folds to the empty string.
TEST(WakePhrase, FoldsWordsTheWayARecogniserMisspellsThem) {
    struct Case {
        std::string word, folded;
    };
    for (auto const& [word, folded] : std::vector<Case>{{"Hey", "hei"},
                                                        {"hay", "hei"},
                                                        {"okay", "okei"},
                                                        {"ahoj", "ahoi"},
                                                        {"well", "vel"},
                                                        {"Phillip", "filip"},
                                                        {"Světlo", "svetlo"},
                                                        {"ORVO!", "orvo"},
                                                        {"Ervínem", "ervinem"},
                                                        {"...", ""}}) {
        EXPECT_EQ(normalize(word), folded) << word;
    }
    // The lone dash folds to nothing and gives no token, so four remain. A token carries folded
    // text but a start in the original string: "Hey, " takes positions 0 to 4, so "Orvo" starts at
    // 5. That start lets a request be cut out in its original spelling.
    auto tokens = tokenize("Hey, Orvo — zapni světlo");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[1].text, "orvo");
    EXPECT_EQ(tokens[1].start, 5u);
    EXPECT_EQ(tokens[3].text, "svetlo");
}

// The expected values are edit costs divided by the longer word's length. "mevur" against "mivor"
// has two similar pairs, e/i and u/o, so 2 × 0.5 / 5 = 0.2. The pair p/v counts as a full change,
// 1 / 4 = 0.25, and "orv" lacks one letter of four, again 0.25. Two empty words must give 0 rather
// than divide by zero.
TEST(WakePhrase, DistanceChargesHalfForSimilarLetters) {
    struct Case {
        std::string a, b;
        float expected;
    };
    for (auto const& [a, b, expected] : std::vector<Case>{{"mivor", "mivor", 0.0f},
                                                           {"mifor", "mivor", 0.1f},
                                                           {"mevur", "mivor", 0.2f},
                                                           {"orfo", "orvo", 0.125f},
                                                           {"orpo", "orvo", 0.25f},
                                                           {"orv", "orvo", 0.25f},
                                                           {"", "", 0.0f}}) {
        EXPECT_FLOAT_EQ(distance(a, b), expected) << a << " / " << b;
    }
}

TEST(WakePhrase, BuiltInLexiconIsChosenForTheDefaultPhraseInAnySpelling) {
    for (std::string phrase : {"", "hey mivor", "  HEJ   Mivor ", "hey orvo", "Hello, Orvo!", "orvo"}) {
        auto lexicon = build_lexicon(phrase, WakeSensitivity::Medium);
        EXPECT_EQ(lexicon.greeted_targets.size(), 19u) << phrase;
        EXPECT_EQ(lexicon.bare_targets.size(), 5u) << phrase;
        EXPECT_EQ(lexicon.bare_targets[0], "orvo");
    }
    // These sizes pin the built-in word lists, so adding or removing a word there means changing
    // the count here too.
    auto lexicon = build_lexicon("", WakeSensitivity::Medium);
    EXPECT_EQ(lexicon.greetings.size(), 12u);
    EXPECT_EQ(lexicon.lead_fillers.size(), 16u);
    EXPECT_EQ(lexicon.polite_words.size(), 3u);
    EXPECT_EQ(lexicon.never_words.size(), 35u);
    EXPECT_EQ(lexicon.greeting_only_words.size(), 8u);
    // Every stored word is already folded, and no list repeats a word or shares one with the targets.
    for (auto const* list : {&lexicon.greeted_targets, &lexicon.never_words, &lexicon.greeting_only_words}) {
        // Transcript words are folded before they are compared, so an entry stored unfolded could
        // never equal one of them.
        for (auto const& word : *list) {
            EXPECT_EQ(normalize(word), word);
            EXPECT_EQ(std::count(list->begin(), list->end(), word), 1) << word;
        }
    }
    // A never-word is refused even when it is also a target, so a word in both lists would be a
    // target that cannot match.
    for (auto const& word : lexicon.never_words)
        EXPECT_EQ(std::count(lexicon.greeted_targets.begin(), lexicon.greeted_targets.end(), word), 0) << word;

    // Without a greeting in the custom phrase, its folded key serves both lists. With one, as in
    // "hey big brother", the greeting is taken off and the remaining words are joined into a
    // single key.
    auto computer = build_lexicon("computer", WakeSensitivity::Medium);
    EXPECT_EQ(computer.greeted_targets, std::vector<std::string>{"komputer"});
    EXPECT_EQ(computer.bare_targets, std::vector<std::string>{"komputer"});
    EXPECT_EQ(build_lexicon("hey big brother", WakeSensitivity::Medium).bare_targets,
              std::vector<std::string>{"bigbrother"});
    // A threshold of 0 leaves only exact forms for a word spoken without a greeting. "Orvo what
    // time is it" must still match at Low, so a distance equal to the threshold has to pass.
    EXPECT_FLOAT_EQ(build_lexicon("", WakeSensitivity::Low).threshold_bare, 0.0f);
    EXPECT_FLOAT_EQ(build_lexicon("", WakeSensitivity::High).threshold_greeted, 0.32f);

    // The stored default phrase and an empty one share a fixed label. A custom phrase keeps its
    // own spelling, unfolded: spaces are trimmed and collapsed, and just the first letter is
    // raised.
    EXPECT_EQ(phrase_label("hey mivor"), "Hey Orvo");
    EXPECT_EQ(phrase_label(""), "Hey Orvo");
    EXPECT_EQ(phrase_label("  ok   computer "), "Ok computer");
}

TEST(WakePhrase, MatchesOnlyAtTheStartAndCutsTheRequest) {
    struct Case {
        std::string transcript;
        WakeSensitivity sensitivity;
        bool matches;
        std::optional<std::string> command;
    };
    using enum WakeSensitivity;
    // In the first case the greeting and "Orvo" are consumed, "please" is skipped as polite, and
    // the rest is cut from the original text with its first letter raised: "Open the calendar." If
    // nothing is left after that, the phrase still matches but carries no request. "orvu" is half
    // a change in four letters from "orvo", 0.125, so Medium's bare threshold must lie below that.
    std::vector<Case> cases = {
        {"Hey Orvo, please open the calendar.", Medium, true, "Open the calendar."},
        {"Hey Orvo.", Medium, true, std::nullopt},
        {"Hey Orvo, please.", Medium, true, std::nullopt},
        {"hey orvo zapni světlo", Medium, true, "Zapni světlo"},
        {"Um, hey Orvo, lights off", Medium, true, "Lights off"},
        {"Orvo what time is it", Low, true, "What time is it"},
        {"Arvo, what time is it", Low, true, "What time is it"},
        {"Hey Or vo, lights off", Medium, true, "Lights off"},  // split by the recogniser, joined
        {"hey orvu", Low, true, std::nullopt},                  // a further form counts after a greeting
        {"orvu lights off", High, true, "Lights off"},          // and alone only within the bare threshold
        {"orvu lights off", Medium, false, std::nullopt},
        {"ahoj orpho", Medium, true, std::nullopt},             // "orfo" after folding
        {"Well well hey Orvo", Medium, false, std::nullopt},
        {"Okay so hey Orvo", Medium, false, std::nullopt},
        {"I said hey Orvo", High, false, std::nullopt},
        {"Hey.", High, false, std::nullopt},
        {"", High, false, std::nullopt},
        {"?!", High, false, std::nullopt},
        {"Oslo is nice", High, false, std::nullopt},            // a real word that sounds like it
        {"hey Volvo", High, false, std::nullopt},
        {"orv lights off", High, false, std::nullopt},          // a short form needs a greeting
        {"hey orv", High, true, std::nullopt},                  // after one it is scored like any word
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.transcript);
        // Sensitivity sets the thresholds stored in the lexicon, so each case builds its own.
        auto found = match_phrase(build_lexicon("hey mivor", c.sensitivity), c.transcript);
        ASSERT_EQ(found.has_value(), c.matches);
        // The assertion above has already settled whether there is a match, so the command of a
        // refused case is not compared.
        if (found) {
            EXPECT_EQ(found->command, c.command);
        }
    }
}

TEST(WakePhrase, CustomPhrasesFollowTheirOwnKey) {
    auto computer = build_lexicon("computer", WakeSensitivity::Medium);
    EXPECT_EQ(match_phrase(computer, "Computer, lights on")->command, "Lights on");
    // A custom phrase replaces the built-in targets instead of adding to them.
    EXPECT_FALSE(match_phrase(computer, "hey orvo"));
    // A greeting as the whole phrase is read as a greeting at the start, so another one must precede it.
    auto hello = build_lexicon("hello", WakeSensitivity::Medium);
    EXPECT_FALSE(match_phrase(hello, "hello there"));
    EXPECT_TRUE(match_phrase(hello, "hey hello"));
    // Two long words are only found as one.
    auto brother = build_lexicon("hey big brother", WakeSensitivity::Medium);
    // The key is "bigbrother". After the greeting, "big" alone lacks 7 of its 10 letters, a
    // distance of 0.7, and the two words are not joined the way "Or vo" is.
    EXPECT_FALSE(match_phrase(brother, "hey big brother"));
    EXPECT_TRUE(match_phrase(brother, "hey bigbrother, hi"));
    // A never-word stays refused even when the owner picked it as the phrase.
    auto arvid = build_lexicon("hey Arvid", WakeSensitivity::High);
    // Building the lexicon accepts the word as a target; the refusal comes during matching, and at
    // High too, with or without a greeting.
    EXPECT_EQ(arvid.bare_targets, std::vector<std::string>{"arvid"});
    EXPECT_FALSE(match_phrase(arvid, "hey Arvid"));
    EXPECT_FALSE(match_phrase(arvid, "Arvid"));

    // The polite words are given already folded, since they are compared with folded tokens. The
    // last argument of the calls below is the token where the request begins, and the tokens must
    // come from the same text because their starts index into it.
    std::vector<std::string> polite = {"prosim", "please", "plis"};
    auto request = std::string("  please open my mail ");
    EXPECT_EQ(extract_command(polite, request, tokenize(request), 0), "Open my mail");
    EXPECT_EQ(extract_command(polite, "please", tokenize("please"), 0), std::nullopt);
    // With no polite words to skip, the same "please" becomes the request itself.
    EXPECT_EQ(extract_command({}, "please", tokenize("please"), 0), "Please");
    // The first letter takes two bytes in UTF-8, so raising it must handle the whole character,
    // not its first byte.
    EXPECT_EQ(extract_command(polite, "ěšč", tokenize("ěšč"), 0), "Ěšč");
}

}  // namespace
}  // namespace orvo::voice::wake::phrase
