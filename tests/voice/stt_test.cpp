/*
 * Runs speech recognition and speech synthesis mostly through the app's commands, as the interface
 * would call them, with loopback servers in place of the online services. The fixtures build an
 * app, point its endpoints at those servers and save keys in the vault; the servers log every
 * request as a JSON line, which the tests read back to check paths, keys and bodies. Recordings
 * are real files in the app's temp folder, so the tests can also see which outcomes delete them.
 * The second half does the same for fal.ai, reached directly or through the cloud proxy.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_runtime.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "support/harness.h"
#include "support/loopback_server.h"
#include "vault/access_log.h"
#include "vault/entries.h"
#include "vault/services.h"
#include "voice/audio.h"
#include "voice/codes.h"
#include "voice/eleven/api.h"
#include "voice/endpoints.h"
#include "voice/runtime/catalogue.h"
#include "voice/stt/transcribe.h"
#include "voice/tts/eleven.h"
#include "voice/voice.h"

namespace orvo::voice::stt {
namespace {
namespace fs = std::filesystem;

// The word is matched whole and without regard to case or accents, which is why `orwell` stays
// although it starts like a misheard form.
TEST(ProductWord, MisheardFormsBecomeOrvoAndSpacingStays) {
    struct Case {
        char const* heard;
        char const* want;
    };
    for (auto const& c : {
             Case{"orwo", "Orvo"},
             Case{"Orvoh, what time is it?", "Orvo, what time is it?"},
             Case{"hey ARVO?", "hey Orvo?"},
             Case{"\"órvo\"", "\"Orvo\""},
             Case{"Horvo  turn   it off", "Orvo  turn   it off"},
             Case{"orvou.", "Orvo."},
             Case{"orbo orvó", "Orvo Orvo"},
             Case{"Orvo is fine, orwell too", "Orvo is fine, orwell too"},
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.heard);
        // Compares the whole text, so quotes, punctuation and runs of spaces around the word must
        // survive too.
        EXPECT_EQ(fix_product_word(c.heard), c.want);
    }
}

TEST(ElevenUpload, SpeechWavGoesAsRawPcmAndOtherAudioAsItIs) {
    test::TempDir dir;
    ASSERT_TRUE(audio::write_wav(dir / "a.wav", std::vector<float>(1'000, 0.5f)));
    auto pcm = read_upload(dir / "a.wav");
    ASSERT_TRUE(pcm);
    // 1,000 samples of two bytes each: the WAV header is not part of the upload.
    EXPECT_EQ(pcm->bytes.size(), 2'000u);
    EXPECT_EQ(pcm->file_name, "audio.pcm");
    EXPECT_EQ(pcm->file_format, "pcm_s16le_16");
    EXPECT_EQ(pcm->mime, "application/octet-stream");
    EXPECT_EQ(static_cast<unsigned char>(pcm->bytes[0]), 0x00);  // 0.5 → 16384, little-endian
    EXPECT_EQ(static_cast<unsigned char>(pcm->bytes[1]), 0x40);

    // The same samples at 44.1 kHz are sent unchanged.
    auto wav = audio::wav_bytes(std::vector<float>(1'000, 0.5f));
    // Bytes 24 to 27 of the header hold the sample rate, lowest byte first: 0x0000AC44 is 44,100.
    // The samples are not resampled, just labelled with another rate.
    wav[24] = 0x44, wav[25] = 0xac, wav[26] = 0, wav[27] = 0;
    test::write_text(dir / "b.WAV", std::string(wav.begin(), wav.end()));
    auto other = read_upload(dir / "b.WAV");
    ASSERT_TRUE(other);
    // The full file size, header included, unlike the raw PCM case above. The capital suffix is
    // still taken as WAV.
    EXPECT_EQ(other->bytes.size(), wav.size());
    EXPECT_EQ(other->file_name, "audio.wav");
    EXPECT_EQ(other->file_format, "other");
    EXPECT_EQ(other->mime, "audio/wav");
    test::write_text(dir / "c.opus", "opus bytes");
    EXPECT_EQ(read_upload(dir / "c.opus")->mime, "audio/ogg");
    // A file that can't be read gives an error, not an empty upload.
    EXPECT_FALSE(read_upload(dir / "missing.wav"));
}

// An app with its temp folder in place, plus helpers that write a recording and choose the
// provider. The paths come from the app's own state, so files written here are where the commands
// look for them.
class SttCommand : public ::testing::Test {
protected:
    SttCommand() {
        paths = app.app().state().try_get<storage::AppPaths>();
        fs::create_directories(paths->temp_dir);
    }

    // A recording the capture would have written.
    fs::path recording(std::size_t samples = 16'000) {
        auto path = paths->temp_dir / audio::capture_file_name();
        EXPECT_TRUE(audio::write_wav(path, std::vector<float>(samples, 0.25f)));
        return path;
    }

    // Saves through the real settings, so the next command sees the choice. A failed assertion
    // leaves just this helper and the calling test goes on.
    void choose(SttProvider provider, Language language = Language::Auto, SttModel model = SttModel::Base) {
        auto saved = settings::update(app.app(), [&](Settings& s) {
            s.voice.stt.provider = provider;
            s.voice.stt.language = language;
            s.voice.stt.whisperModel = model;
        });
        ASSERT_TRUE(saved) << saved.error().text();
    }

    // The fake engine with the files of a runtime and its manifest, and a model file.
    void install_runtime(std::string const& script) { test::install_fake_runtime(*paths, script); }

    test::TestApp app;
    std::shared_ptr<storage::AppPaths> paths;
};

TEST_F(SttCommand, OnlyOwnRecordingsAreTakenAndNothingElseIsDeleted) {
    // The right kind of name in the wrong folder; the three refused paths each miss a different
    // part of the check.
    auto outside = app.root() / "elsewhere" / audio::capture_file_name();
    test::write_text(outside, "RIFF");
    auto own = recording();
    // Right folder and right prefix are not enough: the name is checked strictly, while the upload
    // reader tested above accepts a capital `.WAV`.
    auto capitals = paths->temp_dir / "mivor-capture-0123456789abcdef0123456789abcdef.WAV";
    test::write_text(capitals, "RIFF");
    for (auto const& path : {outside, capitals, paths->temp_dir / "notes.wav"}) {
        auto answer = app.call("stt_transcribe", {{"path", path.string()}});
        EXPECT_EQ(answer.code(), codes::stt_file_missing) << path;
        EXPECT_EQ(answer.message(), "Only Orvo's own recordings can be transcribed. Please record again.");
    }
    // A fresh name with no file behind it. It passes the check for own recordings and fails at the
    // next step, hence the other message.
    auto gone = paths->temp_dir / audio::capture_file_name();
    auto missing = app.call("stt_transcribe", {{"path", gone.string()}});
    EXPECT_EQ(missing.message(), "The recording could not be found. Please record again.");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(capitals));
    EXPECT_TRUE(fs::exists(own));
}

TEST_F(SttCommand, WithoutARuntimeTheRecordingIsStillDeleted) {
    choose(SttProvider::Whisper);
    auto own = recording();
    // The path is trimmed first; otherwise the spaces and the newline would make it miss the file,
    // and the recording would not be deleted.
    auto answer = app.call("stt_transcribe", {{"path", "  " + own.string() + "\n"}});
    EXPECT_EQ(answer.code(), codes::stt_not_installed);
    EXPECT_EQ(answer.message(), "Download the speech model in Settings → Voice");
    // A missing engine can't be cured by keeping the take, so the file goes even though nothing
    // was transcribed.
    EXPECT_FALSE(fs::exists(own));
}

TEST_F(SttCommand, TheLocalEngineTranscribesAndTheProductWordIsMended) {
    choose(SttProvider::Whisper, Language::Cs);
    // The engine's line carries a time range and extra spaces; the answer below has neither.
    install_runtime("out [00:00:00.000 --> 00:00:02.000]  Orwo, what's on today?\n");
    auto own = recording();
    auto answer = app.call("stt_transcribe", {{"path", own.string()}}, "main", std::chrono::seconds(30));
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value, "Orvo, what's on today?");
    EXPECT_FALSE(fs::exists(own));
    // The fake engine logs its arguments in a file next to the model, named after it with `.log`
    // added.
    std::ifstream log(runtime::model_path(paths->models_dir, SttModel::Base).string() + ".log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // One argument per line, so this also proves that `cs` directly follows `-l`.
    EXPECT_NE(all.find("arg -l\narg cs\n"), std::string::npos) << all;
}

TEST_F(SttCommand, ElevenLabsGetsRawPcmAndTheLanguageOnlyWhenChosen) {
    test::TempDir logs;
    // The fake service gets the key, its log file and the transcript to return, which is misheard
    // so that the mending of the product word is covered for this provider too.
    test::LoopbackServer server(ORVO_FAKE_ELEVEN, {"sk-test", (logs / "eleven.jsonl").string(), "orbo turn it off"});
    auto endpoints = std::make_shared<Endpoints>();
    endpoints->eleven_api = server.base();
    // Has to be in the app's state before the first call, or the request would not go to the
    // loopback server.
    app.app().state().manage<Endpoints>(endpoints);
    // The key is saved with blanks around it; the log below shows it sent without them.
    ASSERT_TRUE(vault::save_service_key(app.app(), "elevenlabs", "key", "  sk-test\n"));

    choose(SttProvider::Elevenlabs);
    auto answer = app.call("stt_transcribe", {{"path", recording(8'000).string()}});
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value, "Orvo turn it off");
    choose(SttProvider::Elevenlabs, Language::Cs);
    auto second = recording(8'000);
    ASSERT_TRUE(app.call("stt_transcribe", {{"path", second.string()}}).ok());
    EXPECT_FALSE(fs::exists(second));

    auto sent = test::read_json_lines(logs / "eleven.jsonl");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/v1/speech-to-text");
    EXPECT_EQ(sent[0]["key"], "sk-test");
    std::vector<std::string> names;
    for (auto const& part : sent[0]["parts"]) names.push_back(part["name"]);
    // With the language on automatic no `language_code` part is sent at all, rather than an empty
    // one.
    EXPECT_EQ(names, (std::vector<std::string>{"model_id", "file_format", "tag_audio_events", "file"}));
    EXPECT_EQ(sent[0]["parts"][0]["value"], "scribe_v2");
    EXPECT_EQ(sent[0]["parts"][1]["value"], "pcm_s16le_16");
    EXPECT_EQ(sent[0]["parts"][3]["filename"], "audio.pcm");
    // 8,000 samples of two bytes each, again without a header.
    EXPECT_EQ(sent[0]["parts"][3]["size"], 16'000);
    // The language takes index 3, where the first request had its file.
    EXPECT_EQ(sent[1]["parts"][3]["name"], "language_code");
    EXPECT_EQ(sent[1]["parts"][3]["value"], "cs");

    // Both calls came within ten minutes of the first read: one trace in the access log.
    auto log = vault::read_access_log(app.app());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->size(), 1u);
}

TEST_F(SttCommand, ElevenLabsFailuresAreCoded) {
    choose(SttProvider::Elevenlabs);
    auto own = recording();
    auto missing = app.call("stt_transcribe", {{"path", own.string()}});
    EXPECT_EQ(missing.code(), codes::eleven_key_missing);
    // Without a key the take is deleted, in contrast to the refused connection below.
    EXPECT_FALSE(fs::exists(own));

    // A refused loopback port: nothing listens on port 9.
    auto endpoints = std::make_shared<Endpoints>();
    endpoints->eleven_api = "http://127.0.0.1:9";
    app.app().state().manage<Endpoints>(endpoints);
    ASSERT_TRUE(vault::save_service_key(app.app(), "elevenlabs", "key", "sk-test"));
    auto unsent = recording();
    auto refused = app.call("stt_transcribe", {{"path", unsent.string()}});
    EXPECT_EQ(refused.code(), codes::network);
    EXPECT_EQ(refused.message(), "Couldn't connect to ElevenLabs. Check your internet connection and try again.");
    // The take the service never got stays for a retry.
    EXPECT_TRUE(fs::exists(unsent));

    // The hex escape ends at `t`, which is no hex digit, so the key holds the byte 1 followed by
    // `test`. Saving takes such a key, and the call has to end in a coded error.
    ASSERT_TRUE(vault::save_service_key(app.app(), "elevenlabs", "key", "sk-\x01test"));
    auto control = app.call("stt_transcribe", {{"path", recording().string()}});
    EXPECT_EQ(control.code(), codes::network);
}

TEST_F(SttCommand, RefusedRequestsAreClassified) {
    auto state = voice_state(app.app());
    // `start` is compared with the beginning of the message, so a row can leave out a long tail.
    struct Case {
        std::uint16_t status;
        char const* body;
        char const* code;
        char const* start;
    };
    // The status named in the body outranks the HTTP status: 503 with `quota_exceeded` is a quota
    // error, not an outage. With no such name the HTTP status decides, so a bare 429 counts as a
    // usage limit while one naming too many concurrent requests is a rate limit. When `detail` is
    // a list, its first message is shown.
    for (auto const& c : {
             Case{429, R"({"detail":{"status":"QUOTA_exceeded"}})", codes::eleven_quota, "Your ElevenLabs character quota"},
             Case{503, R"({"detail":{"status":"quota_exceeded"}})", codes::eleven_quota, "Your ElevenLabs character quota"},
             Case{422, R"({"detail":[{"msg":"first"},{"msg":"second"}]})", codes::eleven_bad_request,
                  "ElevenLabs could not process the text to speech request: first"},
             Case{400, "nope", codes::eleven_bad_request, "ElevenLabs could not process the text to speech request (HTTP 400)."},
             Case{401, R"({"detail":{"status":"missing_permissions"}})", codes::eleven_key_permission,
                  "This ElevenLabs API key isn't allowed to use text to speech."},
             Case{401, "{}", codes::eleven_key_invalid, "ElevenLabs rejected the API key."},
             Case{403, "", codes::eleven_key_invalid, "ElevenLabs rejected the API key."},
             Case{404, R"({"detail":"Voice abc was not found"})", codes::eleven_voice_not_found, "The selected ElevenLabs voice"},
             Case{404, "<html>", codes::eleven_error, "ElevenLabs text to speech failed (HTTP 404)."},
             Case{429, R"({"detail":{"status":"too_many_concurrent_requests"}})", codes::eleven_rate_limited,
                  "ElevenLabs is busy"},
             Case{429, "{}", codes::eleven_quota, "ElevenLabs refused the request because a usage limit"},
             Case{503, R"({"detail":{"message":"down"}})", codes::eleven_unavailable,
                  "ElevenLabs is temporarily unavailable (HTTP 503)."},
             Case{402, R"({"detail":{"message":"pay"}})", codes::eleven_error, "ElevenLabs text to speech failed (HTTP 402): pay"},
         }) {
        SCOPED_TRACE(c.body);
        // Filled anew for each row, because a rejected key empties the cache and would leave the
        // next row nothing to check.
        state->eleven_key = ApiKeyCache{"e", "u", "k", std::chrono::steady_clock::now()};
        auto error = eleven::classify_api_error(*state, app.app(), c.status, c.body, "text to speech");
        EXPECT_EQ(error.code(), c.code);
        // A search from the end limited to position 0 finds the text only at the very start, so 0
        // means it begins with `start`.
        EXPECT_EQ(error.text().rfind(c.start, 0), 0u) << error.text();
        // Only a rejected key is dropped. A 401 for missing permissions keeps it, since the key
        // itself is valid. The code is wrapped in a string so that contents are compared, not
        // pointers.
        EXPECT_EQ(state->eleven_key.has_value(), std::string(c.code) != codes::eleven_key_invalid);
    }
}

// Adds a fake ElevenLabs that serves voice pages from a file. As members of the derived class, the
// server and then its log folder are destroyed before the app.
class ElevenVoices : public SttCommand {
protected:
    // The pages are written before the server starts, and the endpoints are set after it, because
    // its address is known only then.
    void serve(nlohmann::json const& pages) {
        test::write_text(logs / "pages.json", pages.dump());
        server = std::make_unique<test::LoopbackServer>(
            ORVO_FAKE_ELEVEN, std::vector<std::string>{"sk-test", (logs / "eleven.jsonl").string(), "", (logs / "pages.json").string()});
        auto endpoints = std::make_shared<Endpoints>();
        endpoints->eleven_api = server->base();
        app.app().state().manage<Endpoints>(endpoints);
    }
    // Reads the whole log each time, so the count grows through a test and is not reset between
    // calls.
    std::vector<nlohmann::json> sent() { return test::read_json_lines(logs / "eleven.jsonl"); }

    test::TempDir logs;
    std::unique_ptr<test::LoopbackServer> server;
};

TEST_F(ElevenVoices, PagesAreJoinedOnceEachAndOthersComeBeforePremade) {
    using nlohmann::json;
    // The second page repeats `adamId` under another name, and one voice on the first page has
    // neither name nor category.
    serve(json::array({
        {{"voices", json::array({{{"voice_id", "adamId"}, {"name", "Adam"}, {"category", "premade"}},
                                 {{"voice_id", "noName1"}, {"labels", {{"accent", "british"}, {"gone", nullptr}, {"n", 5}}}}})},
         {"has_more", true},
         {"next_page_token", "p1"}},
        {{"voices", json::array({{{"voice_id", "adamId"}, {"name", "Adam again"}, {"category", "premade"}},
                                 {{"voice_id", "zedId"}, {"name", "zed"}, {"category", "cloned"}, {"preview_url", "https://x/p.mp3"}}})},
         {"has_more", false}},
    }));
    ASSERT_TRUE(vault::save_service_key(app.app(), "elevenlabs", "key", "sk-test"));
    auto listed = app.call("eleven_voices");
    ASSERT_TRUE(listed.ok()) << listed.value.dump();
    std::vector<std::string> ids;
    for (auto const& v : listed.value) ids.push_back(v["voiceId"]);
    // Adam is first on the first page but last here, because premade voices are moved behind all
    // others; a voice without a category counts among the others. The rest keep the order of the
    // pages.
    EXPECT_EQ(ids, (std::vector<std::string>{"noName1", "zedId", "adamId"}));
    // Without a name the id stands in for it.
    EXPECT_EQ(listed.value[0]["name"], "noName1");
    // Label values become text, so 5 turns into "5", and a null label is left out.
    EXPECT_EQ(listed.value[0]["labels"], json({{"accent", "british"}, {"n", "5"}}));
    // For a repeated id the first page wins.
    EXPECT_EQ(listed.value[2]["name"], "Adam");
    EXPECT_EQ(listed.value[1]["previewUrl"], "https://x/p.mp3");
    auto requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/v2/voices?page_size=100&include_total_count=false");
    // The token of the first page is passed on; `has_more` being false on the second ends the
    // loop.
    EXPECT_EQ(requests[1]["path"], "/v2/voices?page_size=100&include_total_count=false&next_page_token=p1");
}

TEST_F(ElevenVoices, APageWithAMemberOfTheWrongTypeIsUnreadable) {
    using nlohmann::json;
    ASSERT_TRUE(vault::save_service_key(app.app(), "elevenlabs", "key", "sk-test"));
    auto voice = json::array({{{"voice_id", "a"}, {"name", "A"}}});
    // Each page has one member of the wrong type: `has_more` as text, the token as a number, the
    // voices as text.
    for (auto const& page : {json{{"voices", voice}, {"has_more", "yes"}, {"next_page_token", "p1"}},
                             json{{"voices", voice}, {"has_more", true}, {"next_page_token", 5}},
                             json{{"voices", "none"}}}) {
        SCOPED_TRACE(page.dump());
        // One server, which reads its pages at each request.
        if (!server) serve(json::array({page}));
        else test::write_text(logs / "pages.json", json::array({page}).dump());
        // The log is shared by all rounds of the loop, so requests are counted from here.
        auto const before = sent().size();
        auto listed = app.call("eleven_voices");
        ASSERT_FALSE(listed.ok());
        auto text = listed.value.dump();
        EXPECT_NE(text.find("ElevenLabs"), std::string::npos) << text;
        // The parser's own wording must not reach the user; the error names the service instead.
        EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
        EXPECT_EQ(sent().size(), before + 1) << "no second page is asked for";
    }
}

TEST_F(ElevenVoices, SpeechPicksVoiceAndModelAndAnswersBytes) {
    serve(nlohmann::json::array());
    // No key is saved yet, so this answer also shows the order of checks: a malformed voice id,
    // and blank text below, are refused before the key is looked up.
    auto refused = app.call("tts_eleven", {{"text", "Hi"}, {"voiceId", "not-a-voice"}});
    EXPECT_EQ(refused.code(), codes::eleven_voice_not_found);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(app.call("tts_eleven", {{"text", "   "}}).code(), codes::tts_empty);

    ASSERT_TRUE(vault::save_service_key(app.app(), "elevenlabs", "key", "sk-test"));
    // A blank voice id means the default voice, whose id appears in the path checked below, and
    // the text is trimmed.
    auto spoken = app.call("tts_eleven", {{"text", " Dobrý den, Petře "}, {"voiceId", "  "}});
    ASSERT_TRUE(spoken.ok()) << spoken.value.dump();
    ASSERT_TRUE(spoken.is_bytes);
    EXPECT_EQ(spoken.bytes, "ID3fake-mp3-bytes");
    ASSERT_TRUE(app.call("tts_eleven", {{"text", "Hello"}, {"voiceId", "abc123"}, {"model", "eleven_v3"}}).ok());
    // This voice makes the fake send no audio. A reply that succeeds but is empty must still
    // become an error, not empty bytes to play.
    auto empty = app.call("tts_eleven", {{"text", "Hello"}, {"voiceId", "emptyVoice"}});
    EXPECT_EQ(empty.code(), codes::eleven_error);
    EXPECT_EQ(empty.message(), "ElevenLabs returned no audio.");

    auto requests = sent();
    // Five calls but three requests: the bad voice id and the blank text never left the app.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["path"], "/v1/text-to-speech/JBFqnCBsd6RMkjVDRZzb?output_format=mp3_44100_128");
    EXPECT_EQ(requests[0]["accept"], "audio/mpeg");
    // The Czech text brings a `language_code`; the second request, with another text and model,
    // has none.
    EXPECT_EQ(requests[0]["body"], nlohmann::json({{"language_code", "cs"}, {"model_id", "eleven_flash_v2_5"}, {"text", "Dobrý den, Petře"}}));
    EXPECT_EQ(requests[1]["body"], nlohmann::json({{"model_id", "eleven_v3"}, {"text", "Hello"}}));
}

}  // namespace
}  // namespace orvo::voice::stt

namespace orvo::voice::fal {
namespace {
namespace fs = std::filesystem;

// fal.ai directly with a vault key, else Orvo Cloud's proxy (registering first).
class FalRoutes : public ::testing::Test {
protected:
    FalRoutes()
        : fal(ORVO_FAKE_FAL, {"fal-key", (logs / "fal.jsonl").string()}),
          cloud(ORVO_CLOUD_SERVICE, {"--log", (logs / "cloud.jsonl").string()}),
          app(options()) {
        auto where = std::make_shared<Endpoints>();
        where->fal_api = fal.base();
        app.app().state().manage<Endpoints>(where);
    }
    // Runs while `app` is being initialised, so it may use just the members declared before it.
    test::TestApp::Options options() {
        test::TestApp::Options o;
        o.cloud.base_url = cloud.base();
        return o;
    }

    // The title matters: it is how the command finds a fal.ai key among the vault's entries.
    // Returns false when the entry could not be created.
    bool add_api_key(std::string title, std::string secret) {
        vault::VaultEntryInput entry;
        entry.kind = vault::VaultKind::ApiKey;
        entry.title = std::move(title);
        entry.secret = platform::SecretText(std::move(secret));
        return static_cast<bool>(vault::create_entry(app.app(), std::move(entry)));
    }

    // The order of these members matters. The servers take their log paths from `logs`, and the
    // app's options need the address of `cloud`, so each must exist before the next is built.
    test::TempDir logs;
    test::LoopbackServer fal;
    test::LoopbackServer cloud;
    test::TestApp app;
};

TEST_F(FalRoutes, WithoutAKeyTheCloudSpeaksAfterRegistering) {
    // A blank voice is replaced by the default, `Rachel`, as the body below shows.
    auto spoken = app.call("tts_fal", {{"text", "Hello"}, {"voice", "  "}});
    ASSERT_TRUE(spoken.ok()) << spoken.value.dump();
    ASSERT_TRUE(spoken.is_bytes);
    EXPECT_EQ(spoken.bytes, "ID3cloud-audio");
    auto calls = test::read_json_lines(logs / "cloud.jsonl");
    // A lower bound, as the cloud may log further calls; the first two are the ones with a fixed
    // order. Registration comes first because the speech call sends the token it yields.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0]["path"], "/v1/register");
    EXPECT_EQ(calls[1]["path"], "/fal/tts?model=turbo-v2.5");
    EXPECT_EQ(calls[1]["headers"]["authorization"], "Bearer orvo_test_1");
    // The log holds the body as text. Parsed, it is compared by content, whatever the order of its
    // members.
    EXPECT_EQ(nlohmann::json::parse(calls[1]["body"].get<std::string>()), nlohmann::json({{"text", "Hello"}, {"voice", "Rachel"}}));
    // No log file means the direct server was never asked.
    EXPECT_FALSE(fs::exists(logs / "fal.jsonl"));
}

TEST_F(FalRoutes, ATitledKeyGoesDirectAndFailuresAreMapped) {
    // The title is matched without regard to case and may hold more words; the blanks around the
    // secret are gone in the header checked below.
    ASSERT_TRUE(add_api_key("Fal.AI prod", "  fal-key "));
    auto spoken = app.call("tts_fal", {{"text", "Dobrý den"}});
    ASSERT_TRUE(spoken.ok()) << spoken.value.dump();
    EXPECT_EQ(spoken.bytes, "ID3fal-audio");
    // This text makes the fake answer with status 500; both the status and the detail end up in
    // the message.
    auto failed = app.call("tts_fal", {{"text", "fail"}});
    EXPECT_EQ(failed.code(), codes::fal_error);
    EXPECT_EQ(failed.message(), "fal.ai text to speech failed (500). \"broken\"");
    EXPECT_EQ(app.call("tts_fal", {{"text", " "}}).message(), "There is nothing to read aloud.");
    auto calls = test::read_json_lines(logs / "fal.jsonl");
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0]["authorization"], "Key fal-key");
    EXPECT_EQ(calls[0]["body"], nlohmann::json({{"language_code", "cs"}, {"text", "Dobrý den"}, {"voice", "Rachel"}}));
    // Two calls within ten minutes: the vault was read once.
    auto log = vault::read_access_log(app.app());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->size(), 1u);
}

TEST_F(FalRoutes, AnAnswerOfAnyOtherShapeIsNoAudio) {
    ASSERT_TRUE(add_api_key("fal.ai", "fal-key"));
    // The text picks the shape of the fake's reply. The wrong type appears at the top level, in
    // `audio` and in its `url`, and every one must give the same coded error instead of an
    // exception.
    for (auto shape : {"shape:array", "shape:string", "shape:null", "shape:empty", "shape:audio-array", "shape:audio-string",
                       "shape:url-number"}) {
        auto spoken = app.call("tts_fal", {{"text", shape}});
        EXPECT_EQ(spoken.code(), codes::fal_error) << shape;
        EXPECT_EQ(spoken.message(), "fal.ai returned no audio.") << shape;
    }
}

TEST_F(FalRoutes, SpeechRecognitionSendsTheRecordingInline) {
    // No vault key is saved in this test, so choosing fal.ai as provider leads to the cloud proxy.
    auto saved = settings::update(app.app(), [](Settings& s) {
        s.voice.stt.provider = SttProvider::Fal;
        s.voice.stt.language = Language::En;
    });
    ASSERT_TRUE(saved);
    auto temp = app.app().state().try_get<storage::AppPaths>()->temp_dir;
    fs::create_directories(temp);
    auto own = temp / audio::capture_file_name();
    ASSERT_TRUE(audio::write_wav(own, std::vector<float>(1'600, 0.1f)));
    auto heard = app.call("stt_transcribe", {{"path", own.string()}});
    ASSERT_TRUE(heard.ok()) << heard.value.dump();
    EXPECT_EQ(heard.value, "from the cloud");
    EXPECT_FALSE(fs::exists(own));
    auto calls = test::read_json_lines(logs / "cloud.jsonl");
    // The last call is the transcription; a registration, if needed, is logged before it.
    auto body = nlohmann::json::parse(calls.back()["body"].get<std::string>());
    EXPECT_EQ(calls.back()["path"], "/fal/wizper");
    EXPECT_EQ(body["language"], "en");
    EXPECT_EQ(body["task"], "transcribe");
    // The recording travels inside the request as a data URL, so no separate upload is made; its
    // beginning is enough to compare here.
    EXPECT_EQ(body["audio_url"].get<std::string>().rfind("data:audio/wav;base64,UklGR", 0), 0u);
}

}  // namespace
}  // namespace orvo::voice::fal
