/*
 * Checks how text and settings become a request to the system voice, and what the caller gets
 * back. The first two tests call the language, rate and sorting functions directly. The fixture's
 * tests send commands through an app with a recording fake, then compare the stored requests with
 * the arguments. The last test registers no fake and expects espeak-ng's Czech voice on the
 * machine.
 */
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/setup.h"
#include "platform/speech_synth.h"
#include "support/harness.h"
#include "voice/codes.h"
#include "voice/tts/language.h"
#include "voice/tts/system.h"

namespace orvo::voice::tts {
namespace {

// The letter check ignores the setting: the last case is Czech text and still gets "en". Under
// "auto", text without Czech letters gets no code at all rather than "en".
TEST(SpeechLanguage, CzechLettersAndTheReplyLanguageSetting) {
    struct Case {
        char const* setting;
        char const* text;
        bool czech;
        std::optional<std::string> code;
    };
    for (auto const& c : {
             Case{"auto", "Dobrý den", true, "cs"},
             Case{"auto", "Ahoj, jak se máte?", false, std::nullopt},  // á is not one of them
             Case{"auto", "Ahoj, jak se máš?", true, "cs"},
             Case{"auto", "ŘEKNI", true, "cs"},
             Case{"auto", "", false, std::nullopt},
             Case{"cs", "", false, "cs"},
             Case{"auto", "c\xcc\x8c", false, std::nullopt},  // c and a combining caron
             Case{"en", "Dobrý den", true, "en"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looks_czech(c.text), c.czech);
        EXPECT_EQ(language_code(c.setting, c.text), c.code);
    }
}

TEST(SystemVoices, RateAndOrder) {
    // Absent, zero, negative and non-finite rates fall back to 1; the others are clamped to 0.5 to
    // 3. The last two are finite doubles that don't survive as floats: 1e39 overflows and 1e-50
    // becomes 0, so both give 1 and not 3 or 0.5.
    for (auto [asked, want] : std::vector<std::pair<std::optional<double>, float>>{
             {0.0, 1.0f}, {-1.0, 1.0f}, {std::nullopt, 1.0f}, {0.3, 0.5f}, {2.5, 2.5f}, {7.0, 3.0f},
             {std::numeric_limits<double>::infinity(), 1.0f}, {std::numeric_limits<double>::quiet_NaN(), 1.0f}, {1e39, 1.0f}, {1e-50, 1.0f}}) {
        EXPECT_EQ(speaking_rate(asked), want);
    }
    // Czech comes first, then English, then the rest. Within English the tag outranks the name, so
    // British (en-GB) precedes alpha (en-US), and names compare without case, so alpha precedes
    // Beta. The tag "e" doesn't count as English and lands after de-DE.
    std::vector<platform::SystemVoiceInfo> voices{
        {"a", "Beta", "en-US", std::nullopt}, {"b", "Czech", "cs-CZ", "male"}, {"c", "German", "de-DE", std::nullopt},
        {"d", "British", "en-GB", "female"},  {"e", "alpha", "en-US", std::nullopt}, {"f", "X", "e", std::nullopt}};
    sort_voices(voices);
    std::vector<std::string> ids;
    for (auto const& v : voices) ids.push_back(v.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "e", "a", "c", "f"}));
}

// Notes what reaches the synthesiser and answers a small WAV.
class RecordingSynth final : public platform::SpeechSynth {
public:
    Result<std::vector<platform::SystemVoiceInfo>> voices() override {
        // English stands first here, so the list test fails unless the command sorts.
        return std::vector<platform::SystemVoiceInfo>{{"gmw/en", "English", "en", "male"}, {"zlw/cs", "Czech", "cs", std::nullopt}};
    }
    Result<std::vector<std::uint8_t>> synthesize(platform::SpeechRequest const& request, bool& missing) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        missing = request.voice_id == "nobody";
        std::vector<std::uint8_t> wav(48, 0);
        std::copy_n("RIFF", 4, wav.begin());
        // Both answers begin with RIFF. The short one has 10 bytes, less than a 44-byte WAV
        // header, so a check of the first four letters alone would let it through.
        return answer_short ? std::vector<std::uint8_t>(wav.begin(), wav.begin() + 10) : wav;
    }
    std::mutex mutex;
    std::vector<platform::SpeechRequest> requests;
    bool answer_short = false;
};

class SystemVoiceCommands : public ::testing::Test {
protected:
    SystemVoiceCommands() : app(test::TestApp::Options{.run_setup = false}) {
        // The fake goes into the app's state before setup starts the voice subsystem, which is why
        // run_setup is off above.
        app.app().state().manage<platform::SpeechSynth>(synth);
        EXPECT_TRUE(lib::setup(app.app(), {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Voice}));
    }
    std::shared_ptr<RecordingSynth> synth = std::make_shared<RecordingSynth>();
    test::TestApp app;
};

TEST_F(SystemVoiceCommands, ArgumentsReachTheSynthesiserAndBytesComeBack) {
    // The padding is trimmed, a blank voiceId counts as none, and 7 is clamped to 3. With no voice
    // named, the š in the text gives "cs".
    auto spoken = app.call("tts_system", {{"text", "  Dobrý den, jak se máš?\n"}, {"voiceId", "   "}, {"rate", 7}});
    ASSERT_TRUE(spoken.ok()) << spoken.value.dump();
    ASSERT_TRUE(spoken.is_bytes);
    EXPECT_EQ(spoken.bytes.substr(0, 4), "RIFF");
    auto named = app.call("tts_system", {{"text", "Hello"}, {"voiceId", " gmw/en "}});
    ASSERT_TRUE(named.ok());
    ASSERT_EQ(synth->requests.size(), 2u);
    EXPECT_EQ(synth->requests[0].text, "Dobrý den, jak se máš?");
    EXPECT_EQ(synth->requests[0].voice_id, std::nullopt);
    EXPECT_EQ(synth->requests[0].language, "cs");
    EXPECT_EQ(synth->requests[0].rate, 3.0f);
    EXPECT_EQ(synth->requests[1].voice_id, "gmw/en");
    EXPECT_EQ(synth->requests[1].language, std::nullopt);
    EXPECT_EQ(synth->requests[1].rate, 1.0f);
}

TEST_F(SystemVoiceCommands, RefusesEmptyTextAndOddAudio) {
    auto empty = app.call("tts_system", {{"text", " \n\t "}});
    EXPECT_EQ(empty.code(), codes::tts_empty);
    EXPECT_EQ(empty.message(), "There is no text to speak.");
    // Blank text is refused before the synthesiser is reached.
    EXPECT_TRUE(synth->requests.empty());
    EXPECT_FALSE(app.call("tts_system", {{"text", "Hi"}, {"rate", "fast"}}).ok());
    synth->answer_short = true;
    auto odd = app.call("tts_system", {{"text", "Hi"}});
    EXPECT_EQ(odd.code(), codes::tts_system_failed);
}

TEST_F(SystemVoiceCommands, ListsVoicesCzechFirstAsRecords) {
    auto listed = app.call("tts_system_voices");
    ASSERT_TRUE(listed.ok()) << listed.value.dump();
    // Parsed JSON is compared, so key order is free but the order of the voices counts.
    EXPECT_EQ(listed.value, nlohmann::json::parse(R"([{"id":"zlw/cs","name":"Czech","language":"cs","gender":null},)"
                                                  R"({"id":"gmw/en","name":"English","language":"en","gender":"male"}])"));
}

// The real system voice: espeak-ng's own voices and audio.
TEST(EspeakVoices, SpeaksCzechAndEnglishIntoWaveFiles) {
    test::TestApp app(test::TestApp::Options{.run_setup = false});
    ASSERT_TRUE(lib::setup(app.app(), {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Voice}));
    auto listed = app.call("tts_system_voices");
    ASSERT_TRUE(listed.ok()) << listed.value.dump();
    ASSERT_FALSE(listed.value.empty());
    EXPECT_EQ(listed.value[0]["language"].get<std::string>().substr(0, 2), "cs");
    bool has_czech = false;
    for (auto const& v : listed.value) has_czech = has_czech || v["id"] == "zlw/cs";
    EXPECT_TRUE(has_czech) << listed.value.dump();
    // A null voice is accepted like an absent one, and an unknown id must still produce audio
    // instead of an error.
    for (auto const& [text, voice] : std::vector<std::pair<char const*, nlohmann::json>>{
             {"Dobrý den, jak se máš?", nullptr}, {"Good morning.", "gmw/en"}, {"Hello.", "no/such-voice"}}) {
        auto spoken = app.call("tts_system", {{"text", text}, {"voiceId", voice}, {"rate", 1.5}});
        ASSERT_TRUE(spoken.ok()) << text << ": " << spoken.value.dump();
        ASSERT_TRUE(spoken.is_bytes);
        EXPECT_EQ(spoken.bytes.substr(0, 4), "RIFF");
        EXPECT_GT(spoken.bytes.size(), 44u + 2000u);
    }
}

}  // namespace
}  // namespace orvo::voice::tts
