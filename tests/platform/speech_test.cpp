// The system voices through libespeak-ng, opened on first use: the installed voices, and one text spoken
// into a RIFF/WAVE file, with a voice that is not installed falling back to the default.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/speech_synth_espeak.h"

namespace orvo::platform {
namespace {

TEST(EspeakSynth, ListsVoicesAndSpeaksAText) {
    auto synth = make_espeak_synth();
    auto voices = synth->voices();
    ASSERT_TRUE(voices) << voices.error().text();
    ASSERT_FALSE(voices->empty());
    EXPECT_TRUE(std::any_of(voices->begin(), voices->end(), [](SystemVoiceInfo const& v) { return v.language.starts_with("en"); }));

    for (auto voice : {std::optional<std::string>{}, std::optional<std::string>{"no/such-voice"}}) {
        bool missing = false;
        auto wav = synth->synthesize({.text = "Hello from Orvo.", .voice_id = voice}, missing);
        ASSERT_TRUE(wav) << wav.error().text();
        EXPECT_EQ(missing, voice.has_value());
        ASSERT_GT(wav->size(), 44u + 1000u);
        EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
        EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 12), "WAVE");
    }
}

}  // namespace
}  // namespace orvo::platform
