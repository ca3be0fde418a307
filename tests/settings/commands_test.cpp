#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/startup_hooks.h"
#include "settings/settings.h"
#include "storage/write_atomic.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using settings::ApplyStep;
using test::LogCapture;
using test::TestApp;

// The tree of the record now in force. Tests change a key or two in it and send it back whole, so
// the other settings keep their values.
json current_value(TestApp& t) { return Settings::to_value(settings::get(t.app())); }

TEST(SettingsCommands, BeforeStartUpGetAnswersDefaultsAndSetIsNotReady) {
    TestApp t({.run_setup = false});
    LogCapture log;
    auto got = t.call("settings_get");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value, Settings::to_value(Settings::defaults()));
    // Asked twice on purpose: the count of 2 below shows that the warning is logged again and not
    // just for the first early read.
    t.call("settings_get");
    EXPECT_EQ(log.count(settings::log_target, log::Level::Warn, "settings::get called before settings::init; returning defaults"), 2u);

    auto set = t.call("settings_set", {{"settings", json::object()}});
    EXPECT_EQ(set.code(), "not_ready");
    EXPECT_EQ(set.message(), "Settings are still loading. Try again in a moment.");
}

TEST(SettingsCommands, SetAnswersAndBroadcastsTheNormalisedRecord) {
    TestApp t({.subsystems = {lib::Subsystem::Settings}});
    auto wanted = current_value(t);
    // Both edits need normalising: 3 lies above the upper limit of 1.2 and is clamped, and the
    // blanks around the name are trimmed.
    wanted["appearance"]["avatarScale"] = 3;
    wanted["profile"]["name"] = "  Dana  ";
    auto answer = t.call("settings_set", {{"settings", wanted}});
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    // The literal is a double, so the tree must hold the short decimal 1.2. The float 1.2f simply
    // widened would be about 1.2000000477 and fail here.
    EXPECT_EQ(answer.value["appearance"]["avatarScale"], 1.2);
    EXPECT_EQ(answer.value["profile"]["name"], "Dana");

    auto events = t.events().named("settings://changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].window.empty());  // to every window
    EXPECT_EQ(events[0].payload, answer.value);
    auto got = t.call("settings_get");
    EXPECT_EQ(got.value, answer.value);

    // The page receives the keys in their written order (version first, devices last), not sorted.
    auto written = Settings::to_json(*Settings::from_value(answer.value));
    EXPECT_TRUE(written.starts_with(R"({"version":1,"profile":{)")) << written;
    // Equal json values prove nothing about key order, because nlohmann::json keeps object keys
    // sorted. That is why the raw texts are compared here as well.
    for (auto const& [what, text] : {std::pair{"settings_set", answer.text}, {"settings_get", got.text},
                                     {"settings://changed", events[0].text}})
        EXPECT_EQ(text, written) << what;

    auto file = storage::read_all(t.data_dir() / "settings.json");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, Settings::to_pretty_json(*Settings::from_value(answer.value)));
}

TEST(SettingsCommands, SetRefusesAnInvalidTreeAndSavesNothing) {
    TestApp t({.subsystems = {lib::Subsystem::Settings}});
    // A file that can't be read counts as empty text, here and in the last check, so the
    // comparison needs no file to exist.
    auto before = storage::read_all(t.data_dir() / "settings.json").value_or("");
    struct Case {
        std::string_view name;
        json args;
        std::string_view message;
    };
    // The messages end without a line and column, because the arguments are a JSON value and not a
    // text with positions.
    Case const cases[] = {
        {"missing argument", json::object(), "invalid args `settings` for command `settings_set`: command settings_set missing required key settings"},
        {"wrong value deep inside", {{"settings", {{"claude", {{"mode", "ApiKey"}}}}}},
         "invalid args `settings` for command `settings_set`: unknown variant `ApiKey`, expected one of `none`, "
         "`subscription`, `apiKey`, `credits`"},
        {"not a record", {{"settings", "all"}},
         "invalid args `settings` for command `settings_set`: invalid type: string, expected struct Settings"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = t.call("settings_set", c.args);
        EXPECT_FALSE(answer.ok());
        EXPECT_EQ(answer.message(), c.message);
    }
    EXPECT_TRUE(t.events().named("settings://changed").empty());
    EXPECT_EQ(storage::read_all(t.data_dir() / "settings.json").value_or(""), before);
}

TEST(SettingsCommands, AFailedWriteKeepsTheOldTreeAndSendsNoEvent) {
    TestApp t({.subsystems = {lib::Subsystem::Settings}});
    auto before = current_value(t);
    auto file = t.data_dir() / "settings.json";
    // The file has to go first: create_directories can't make a folder where a regular file
    // stands.
    fs::remove(file);
    fs::create_directories(file / "blocker");  // the rename over a non-empty folder fails
    auto wanted = before;
    wanted["claude"]["workspaceDir"] = (t.root() / "new-ws").string();
    wanted["startup"]["closeToTray"] = true;
    auto answer = t.call("settings_set", {{"settings", wanted}});
    EXPECT_EQ(answer.code(), "settings_save_failed");
    // rfind with start 0 finds the text only at the very front, so this is a prefix test. The rest
    // of the message is left open, as it comes from the failed write.
    EXPECT_EQ(answer.message().rfind("Couldn't save settings: ", 0), 0u) << answer.message();
    // The record in memory must not run ahead of the disk: after a failed write, reads still give
    // the old tree.
    EXPECT_EQ(current_value(t), before);
    EXPECT_TRUE(t.events().named("settings://changed").empty());
    // The new workspace folder is made before the write and stays.
    EXPECT_TRUE(fs::is_directory(t.root() / "new-ws"));
}

TEST(SettingsUpdate, AnEditAppliesToTheCurrentRecordUnderTheSaveLock) {
    TestApp t({.subsystems = {lib::Subsystem::Settings}});
    auto wanted = current_value(t);
    wanted["appearance"]["theme"] = "light";
    ASSERT_TRUE(t.call("settings_set", {{"settings", wanted}}).ok());
    // The edit touches only the mode. The light theme saved just before must survive, which shows
    // that the edit starts from the current record and not from the defaults.
    auto saved = settings::update(t.app(), [](Settings& s) { s.claude.mode = ClaudeMode::ApiKey; });
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->appearance.theme, Theme::Light);
    EXPECT_EQ(settings::get(t.app()).claude.mode, ClaudeMode::ApiKey);

    // Concurrent edits each see the previous one's result: none is lost.
    ASSERT_TRUE(settings::update(t.app(), [](Settings& s) { s.sleepAfterMinutes = 0; }));
    // Eight threads add 1 five times each, starting from 0, so the sum is 40. If two edits started
    // from the same record, one step would be lost and the total would fall short.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                EXPECT_TRUE(settings::update(t.app(), [](Settings& s) { s.sleepAfterMinutes += 1; }));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(settings::get(t.app()).sleepAfterMinutes, 40u);
    // The last event must hold the final total too. If events could overtake each other, a
    // listener would be left with an older record.
    EXPECT_EQ(Settings::from_value(t.events().named("settings://changed").back().payload)->sleepAfterMinutes, 40u);
}

// Records which apply steps ran, in order.
struct StepLog {
    // Guards the fields below, since the global shortcuts step reports from a pool thread while
    // the test thread reads the list.
    std::mutex mutex;
    std::vector<ApplyStep> steps;
    std::promise<void> blocking_ran;
    // A promise may be fulfilled only once and throws the second time, so this flag lets just the
    // first run of the step set it.
    bool blocking_seen = false;

    // Returns void because ASSERT_TRUE leaves the function with a plain return.
    void install(App& app) {
        for (auto step : {ApplyStep::GlobalShortcuts, ApplyStep::ShortcutBindings, ApplyStep::Wake, ApplyStep::Devices,
                          ApplyStep::ApprovalGrants, ApplyStep::ChatSessions}) {
            ASSERT_TRUE(settings::set_apply_hook(app, step, [this, step](App&, Settings const&, Settings const&) {
                std::lock_guard lock(mutex);
                // The step is stored before the promise is set and under the same lock, so a test
                // woken by the future finds it in taken().
                steps.push_back(step);
                if (step == ApplyStep::GlobalShortcuts && !blocking_seen) {
                    blocking_seen = true;
                    blocking_ran.set_value();
                }
            }));
        }
    }
    // Empties the list as it hands it out, so each check sees only the steps since the last call.
    std::vector<ApplyStep> taken() {
        std::lock_guard lock(mutex);
        auto out = steps;
        steps.clear();
        return out;
    }
};

TEST(SettingsUpdate, ApplyStepsRunInOrderAndOnlyWhenTheirPartChanged) {
    TestApp t;
    StepLog log;
    log.install(t.app());

    // An unchanged tree is still written and announced; only the steps that compare for themselves run.
    auto same = current_value(t);
    ASSERT_TRUE(t.call("settings_set", {{"settings", same}}).ok());
    EXPECT_EQ(t.events().named("settings://changed").size(), 1u);
    EXPECT_EQ(log.taken(), (std::vector{ApplyStep::Wake, ApplyStep::Devices, ApplyStep::ChatSessions}));

    auto changed = same;
    // A new shortcut name adds the ShortcutBindings step and a new folder list adds
    // ApprovalGrants. GlobalShortcuts stays out, as neither edit calls for it.
    changed["shortcuts"][0]["name"] = "Renamed";
    changed["permissions"]["allowedDirs"] = {"/srv"};
    ASSERT_TRUE(t.call("settings_set", {{"settings", changed}}).ok());
    EXPECT_EQ(log.taken(), (std::vector{ApplyStep::ShortcutBindings, ApplyStep::Wake, ApplyStep::Devices,
                                        ApplyStep::ApprovalGrants, ApplyStep::ChatSessions}));

    // The global shortcuts run on the blocking pool, after the save has answered.
    changed["startup"]["launchAtLogin"] = true;
    ASSERT_TRUE(t.call("settings_set", {{"settings", changed}}).ok());
    // The time limit turns a step that never runs into a failure instead of a hang.
    ASSERT_EQ(log.blocking_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto steps = log.taken();
    // Counts are used here rather than a full list, because the pool step has no fixed place among
    // the others. The two zeros hold because shortcuts and permissions equal those of the previous
    // save.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), ApplyStep::GlobalShortcuts), 1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), ApplyStep::ShortcutBindings), 0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), ApplyStep::ApprovalGrants), 0);
}

TEST(SettingsUpdate, TheStepsSeeTheOldAndTheSavedTree) {
    TestApp t;
    std::optional<std::pair<Settings, Settings>> seen;
    settings::set_apply_hook(t.app(), ApplyStep::ChatSessions,
                             [&](App&, Settings const& a, Settings const& b) { seen.emplace(a, b); });
    ASSERT_TRUE(settings::update(t.app(), [](Settings& s) { s.claude.model = "  opus "; }));
    // Read without waiting: this step has already run when update returns. The new record it got
    // is the trimmed one, "opus".
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->first.claude.model, "default");
    EXPECT_EQ(seen->second.claude.model, "opus");
}

TEST(SettingsStartupHooks, CloseToTrayReadsTheSetting) {
    TestApp t;
    auto sources = t.app().state().try_get<core::AppInfoSources>();
    ASSERT_TRUE(sources && sources->close_to_tray);
    EXPECT_FALSE(sources->close_to_tray(t.app()));
    ASSERT_TRUE(settings::update(t.app(), [](Settings& s) { s.startup.closeToTray = true; }));
    // The same function object is asked again after the save, so it has to look up the setting at
    // each call and not keep the first answer.
    EXPECT_TRUE(sources->close_to_tray(t.app()));
}

}  // namespace
}  // namespace orvo
