/*
 * Checks what the wake listener reports about itself and how suspending it changes that. One test
 * calls the status function directly on hand-built states to pin down which rule wins; the others
 * go through the wake_status and wake_set_suspended commands of a test app. The first test runs
 * with no state registered, while the last two register one, change its fields under its locks and
 * read back what the commands left there. Engine files written to the app's folders decide whether
 * the phrase is reported as ready.
 */
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "storage/paths.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "voice/runtime/catalogue.h"
#include "voice/wake/state.h"
#include "voice/wake/status.h"

namespace orvo::voice::wake {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class WakeStatusTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the app already exists when its paths are
    // looked up.
    WakeStatusTest() { paths = app.app().state().try_get<storage::AppPaths>(); }

    // Voice without its listener: the tests register the state themselves.
    static test::TestApp::Options options() {
        test::TestApp::Options out;
        out.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Voice};
        return out;
    }

    // The runtime's files with a manifest, and the Parakeet model.
    void install_engine() {
        auto folder = runtime::runtime_dir(paths->bin_dir);
        fs::create_directories(folder);
        for (auto name : runtime::runtime_files()) test::write_text(folder / std::string(name), "stand-in");
        // The manifest counts on its own: deleting just this file later turns phraseReady back to
        // false.
        test::write_text(folder / "mivor-runtime.json", R"({"tag": "b5454", "asset": "whisper-bin-x64.zip", "installedAt": "x"})");
        test::write_text(runtime::model_path(paths->models_dir, SttModel::ParakeetV3), "model");
    }

    // Reads and clears the flag under one lock, so each call reports only a wake-up requested
    // since the previous call.
    bool take_wake_up(WakeState& state) {
        std::lock_guard lock(state.thread_lock);
        return std::exchange(state.woken, false);
    }

    test::TestApp app{options()};
    std::shared_ptr<storage::AppPaths> paths;
};

TEST_F(WakeStatusTest, BeforeTheListenerStartsBothCommandsAnswerTheStartingStatus) {
    // With no state registered, the reported mode can only come from the saved settings, so it is
    // set here first.
    ASSERT_TRUE(settings::update(app.app(), [](Settings& s) { s.voice.wake.mode = WakeMode::Both; }));
    json starting = {{"mode", "both"}, {"listening", false}, {"suspended", false}, {"phraseReady", false},
                     {"message", "The wake listener is still starting."}};
    auto status = app.call("wake_status");
    ASSERT_TRUE(status.ok()) << status.value.dump();
    EXPECT_EQ(status.value, starting);
    EXPECT_EQ(status.value.dump(), starting.dump()) << "keys in their order";
    // Suspending has nothing to act on yet, so the answer still says suspended is false, and the
    // next check shows that neither command registered a state.
    EXPECT_EQ(app.call("wake_set_suspended", {{"suspended", true}}).value, starting);
    EXPECT_FALSE(state(app.app()));
    // A missing or non-boolean argument is refused even before the listener starts.
    EXPECT_FALSE(app.call("wake_set_suspended").ok());
    EXPECT_FALSE(app.call("wake_set_suspended", {{"suspended", "yes"}}).ok());
}

TEST_F(WakeStatusTest, TheRulesApplyInTheirOrder) {
    // The last two flags turn on the clap and the phrase, in that order.
    auto const clap = WakeConfig{"hey mivor", std::nullopt, true, false};
    auto const phrase = WakeConfig{"hey mivor", std::nullopt, false, true};
    auto const both = WakeConfig{"hey mivor", std::nullopt, true, true};
    // One reference time serves both directions: later is 60 s ahead and still pauses, while later
    // - 120s is 60 s in the past and no longer does.
    auto const later = std::chrono::steady_clock::now() + 60s;
    struct Case {
        char const* name;
        std::function<void(WakeState&)> set;
        bool listening;
        bool suspended;
        std::optional<std::string> message;
    };
    // Several cases meet two conditions at once to show which wins. "off" also disables voice yet
    // gives no message, so the mode is judged first; the phrase case is also suspended, yet its
    // message is about the model while suspended stays true.
    Case const cases[] = {
        {"off", [](WakeState& s) { s.mode = WakeMode::Off; s.voice_enabled = false; }, false, false, std::nullopt},
        {"voice off", [](WakeState& s) { s.voice_enabled = false; }, false, false,
         "Voice conversations are off, so Orvo isn't listening for its wake word."},
        {"no configuration", [](WakeState& s) { s.config.reset(); }, false, false, std::nullopt},
        {"phrase without its model", [&](WakeState& s) { s.config = phrase; s.suspended_until = later; }, false, true,
         "“Hey Orvo” needs the offline speech model. Download it in Settings → Voice."},
        {"push-to-talk", [&](WakeState& s) { s.push_to_talk_until = later; s.listening = true; }, false, true,
         "Paused while Orvo is listening or speaking."},
        {"an ended suspension", [&](WakeState& s) { s.suspended_until = later - 120s; s.listening = true; }, true, false,
         std::nullopt},
        {"listening with the model", [&](WakeState& s) { s.config = both; s.model_ready = true; s.model_note = "Heard: …"; s.listening = true; },
         true, false, "Heard: …"},
        {"claps while the phrase waits", [&](WakeState& s) { s.config = both; s.listening = true; }, true, false,
         "Listening for a double clap. “Hey Orvo” needs the offline speech model."},
        {"a microphone error", [&](WakeState& s) { s.error = "The microphone is busy."; }, false, false,
         "The microphone is busy. Retrying every few seconds…"},
        {"starting", [](WakeState&) {}, false, false, "Starting the microphone…"},
    };
    for (auto const& c : cases) {
        // Every case starts from a fresh clap-only state with voice on, so its setter states only
        // what differs and nothing leaks from the case before.
        WakeState state;
        state.mode = WakeMode::Both;
        state.voice_enabled = true;
        state.config = clap;
        c.set(state);
        auto out = status(state);
        EXPECT_EQ(out.listening, c.listening) << c.name;
        EXPECT_EQ(out.suspended, c.suspended) << c.name;
        EXPECT_EQ(out.message, c.message) << c.name;
        // The mode is passed through unchanged whichever rule decides the rest.
        EXPECT_EQ(out.mode, state.mode) << c.name;
    }
}

TEST_F(WakeStatusTest, TheModelStatusFollowsWhatIsInstalledAndSpeaksOnlyOnAChange) {
    auto wake = register_state(app.app());
    test::LogCapture logs;
    // Nothing is installed and nothing was reported before, so this is no change: no log line and
    // no wake-up.
    auto first = app.call("wake_status");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value["phraseReady"], false);
    EXPECT_FALSE(logs.has("wake: offline speech engine not installed"));
    EXPECT_FALSE(take_wake_up(*wake));

    // No configuration: the Parakeet model counts, and a clap-only listener still reports it.
    {
        // The block releases the lock before the next command, which has to read the same state.
        std::lock_guard lock(wake->config_lock);
        wake->model_note = "an old note";
        wake->mode = WakeMode::Clap;
    }
    install_engine();
    auto second = app.call("wake_status");
    EXPECT_EQ(second.value["phraseReady"], true);
    EXPECT_EQ(second.value["mode"], "clap");
    EXPECT_TRUE(logs.has("wake: offline speech engine available"));
    EXPECT_TRUE(take_wake_up(*wake));
    // The change to available also discards the old note.
    EXPECT_FALSE(wake->model_note.has_value());

    // Same files, same answer: the flag was cleared above, so a repeat that counted as a change
    // would show here.
    app.call("wake_status");
    EXPECT_FALSE(take_wake_up(*wake));
    fs::remove(runtime::runtime_dir(paths->bin_dir) / "mivor-runtime.json");
    EXPECT_EQ(app.call("wake_status").value["phraseReady"], false);
    // This line was absent after the first call, so it can only come from the engine's removal.
    EXPECT_TRUE(logs.has("wake: offline speech engine not installed"));
}

TEST_F(WakeStatusTest, ASuspensionPausesUntilItIsReleasedAndDropsWhatWasHeardBefore) {
    auto wake = register_state(app.app());
    {
        std::lock_guard lock(wake->config_lock);
        wake->mode = WakeMode::Clap;
        wake->voice_enabled = true;
        // Mode, voice and configuration are all filled in so that no earlier rule hides the pause.
        wake->config = WakeConfig{"hey mivor", std::nullopt, true, false};
    }
    {
        // The listening flag is guarded by its own lock, apart from the configuration.
        std::lock_guard lock(wake->status_lock);
        wake->listening = true;
    }
    // Taken before the command, so a last_accept at or after it must have been set by the
    // suspension.
    auto before = std::chrono::steady_clock::now();
    auto paused = app.call("wake_set_suspended", {{"suspended", true}});
    ASSERT_TRUE(paused.ok()) << paused.value.dump();
    EXPECT_EQ(paused.value["suspended"], true);
    EXPECT_EQ(paused.value["message"], "Paused while Orvo is listening or speaking.");
    EXPECT_TRUE(take_wake_up(*wake));
    {
        std::lock_guard lock(wake->config_lock);
        // Stops the test if either time is empty, since the lines below dereference both.
        ASSERT_TRUE(wake->suspended_until && wake->last_accept);
        EXPECT_GE(*wake->last_accept, before);
        // The pause has an end even if nobody releases it: with last_accept at 10 s,
        // suspended_until must be 189 s or later.
        EXPECT_GE(*wake->suspended_until - *wake->last_accept, 179s);
    }
    auto resumed = app.call("wake_set_suspended", {{"suspended", false}});
    EXPECT_EQ(resumed.value["suspended"], false);
    // Nothing set the flag again, so the pause only hid it from the status.
    EXPECT_EQ(resumed.value["listening"], true);
    std::lock_guard lock(wake->config_lock);
    // Releasing keeps last_accept, so sound from before the pause stays dropped after it.
    EXPECT_TRUE(wake->last_accept.has_value());
}

}  // namespace
}  // namespace orvo::voice::wake
