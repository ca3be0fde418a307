/*
 * Runs automations from start to finish against fakes for the desktop, the mail reader, the key
 * store and the clock. A run goes through run_automation or through a scheduler tick, and the
 * tests then compare its result with the run log, the stored automation, the events and the
 * notifications shown. The scheduler tests move the wall clock apart from the steady clock to
 * imitate a resume, a zone change or a corrected clock. The last part runs many automations at
 * once and checks that notifications are shown from one thread only. Fakes must be registered
 * before lib::setup, since the first registration wins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/redirect_error.hpp>

#include "automations/runlog.h"
#include "automations/runner.h"
#include "automations/scheduler.h"
#include "automations/services.h"
#include "automations/store.h"
#include "automations/templates.h"
#include "common/time_text.h"
#include "email/text/summary.h"
#include "fakes/memory_key_store.h"
#include "fakes/scripted_verifier.h"
#include "fakes/shell_fakes.h"
#include "fixture.h"
#include "platform/process.h"
#include "support/await.h"
#include "support/harness.h"
#include "support/manual_clock.h"
#include "support/processes.h"

namespace orvo::automations {
namespace {

using nlohmann::json;
using test::sample;
using test::utc;

// The core with the vault, the settings and the automations, a manual clock, a recording notifier and the
// services a run may use, all fakes.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        t.app().state().manage<platform::KeyStore>(std::make_shared<test::MemoryKeyStore>());
        t.app().state().manage<platform::Verifier>(std::make_shared<test::ScriptedVerifier>());
        t.app().state().manage<core::Clock>(clock);
        t.app().state().manage<platform::Notifier>(notifier);
        clock->set_wall(utc(2026, 3, 16, 12, 0));
        // First registered wins: the fake reader stands in for the one the set-up registers.
        t.app().state().manage<email::MailReader>(std::make_shared<email::MailReader>(email::MailReader{
            [this](App&, email::MailRequest request) -> boost::asio::awaitable<Result<std::vector<email::EmailSummary>>> {
                {
                    // `mutex` guards `fetched` and `opened` while a run adds to them. The tests
                    // read both lists once the run is over.
                    std::lock_guard lock(mutex);
                    fetched.push_back(request);
                }
                co_return std::vector<email::EmailSummary>{};
            }}));
        auto done = lib::setup(t.app(), {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Automations});
        ASSERT_TRUE(done) << done.error().text();
        services(t.app()).edit([this](Services& s) {
            s.open_target = [this](App&, std::string const& url) -> Result<void> {
                std::lock_guard lock(mutex);
                opened.push_back(url);
                // Any address that contains "broken" fails, so a test picks the failing action by
                // its URL.
                if (url.find("broken") != std::string::npos) return AppError::coded("launch_failed", "no browser");
                return ok();
            };
        });
    }

    // Goes through create like any new automation. Callers must go on with the returned copy,
    // since the sample has an empty id and the store's checks may change values.
    Automation stored(Automation a) {
        auto made = create(t.app(), std::move(a));
        EXPECT_TRUE(made) << made.error().text();
        return *made;
    }
    // Blocks the test until the run has ended. The origin matters: it decides whether an "ask"
    // entry may be read and whether a failure is notified.
    Result<AutomationRun> run(std::string const& id, RunOrigin origin = RunOrigin::Manual) {
        return test::await(t.app(), run_automation(t.app(), id, origin));
    }
    Automation find(std::string const& id) {
        for (auto const& a : *list(t.app()))
            if (a.id == id) return a;
        ADD_FAILURE() << "no automation " << id;
        return {};
    }
    std::vector<runlog::AutomationLogEntry> logs() { return *runlog::newest(t.app(), std::nullopt); }
    // An e-mail account in the vault, on its default "ask" rule.
    auto work_mail() {
        return t.call("vault_create", {{"input",
                                        {{"kind", "email"},
                                         {"title", "Work mail"},
                                         {"secret", "pw"},
                                         {"email", {{"address", "me@example.org"}, {"imapHost", "imap.example.org"},
                                                    {"imapPort", 993}, {"username", "me"}}}}}});
    }

    // Set-up and the built-in fake keyring are switched off, which leaves SetUp free to register
    // its own key store, verifier and clock first.
    test::TestApp t{{.run_setup = false, .fake_keyring = false}};
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<email::MailRequest> fetched;
};

TEST_F(Runner, AFailedActionDoesNotStopTheNextOne) {
    auto a = stored(sample("Three", IntervalTrigger{60},
                           {OpenUrlAction{"https://one.example"}, OpenUrlAction{"https://broken.example"},
                            OpenUrlAction{"https://three.example"}}));
    // Forgets the events of the creation, so that the count below belongs to the run alone.
    t.events().clear();
    auto result = run(a.id);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->status, "error");
    // With a failure among the outcomes, the message is the failure's text, and the two links that
    // opened show only in the details.
    EXPECT_EQ(result->message, "no browser");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://one.example", "https://broken.example", "https://three.example"}));
    auto entry = logs().front();
    EXPECT_EQ(entry.details, "Ran manually.\nOpen link: ok \u2014 Opened https://one.example\nOpen link: failed \u2014 no "
                             "browser\nOpen link: ok \u2014 Opened https://three.example");
    auto kept = find(a.id);
    ASSERT_TRUE(kept.last_run);
    EXPECT_EQ(kept.last_run->status, "error");
    // One event for the whole run, not one per action.
    EXPECT_EQ(t.events().named(fired_event).size(), 1u);
    EXPECT_EQ(t.events().named(fired_event)[0].payload["automation"]["id"], a.id);
    // A manual run that failed never notifies; a scheduled one does when automation results notify.
    EXPECT_TRUE(notifier->all().empty());
    // Same automation, same failure: only the origin differs, and now the owner is told, since
    // nobody was watching the run.
    ASSERT_TRUE(run(a.id, RunOrigin::Scheduled));
    ASSERT_EQ(notifier->all().size(), 1u);
    EXPECT_EQ(notifier->all()[0].first, "Three didn't finish");
}

TEST_F(Runner, RefusalsBeforeAnyAction) {
    // An unknown id is refused before the run begins, so no fired event is sent either.
    auto unknown = run("nope");
    EXPECT_EQ(unknown.error().code(), "not_found");
    EXPECT_EQ(unknown.error().text(), "That automation was not found");
    EXPECT_TRUE(t.events().named(fired_event).empty());

    // `entered` tells the test that the first run is inside its action, and `released` holds it
    // there. Without this pair the first run could be over before the second begins, and the
    // refusal would depend on timing.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    services(t.app()).edit([&](Services& s) {
        s.launch_app = [&, released](App&, std::string const& name) -> Result<std::string> {
            entered.set_value();
            released.wait();
            return name;
        };
    });
    auto slow = stored(sample("Slow", IntervalTrigger{60}, {LaunchAppAction{"editor"}}));
    auto first = test::spawn(t.app(), run_automation(t.app(), slow.id, RunOrigin::Manual));
    // Must come before the second run: from here on the first one surely holds the automation.
    entered.get_future().wait();
    auto second = run(slow.id);
    EXPECT_EQ(second.error().code(), already_running);
    EXPECT_EQ(second.error().text(), "\"Slow\" is already running.");
    // Has to precede first.get(), which would otherwise wait for an action that waits for this
    // promise.
    release.set_value();
    auto finished = first.get();
    ASSERT_TRUE(finished && *finished);
    EXPECT_EQ((*finished)->message, "Opened editor");
    EXPECT_TRUE(run(slow.id));
}

TEST_F(Runner, ActionsWhoseServiceIsMissingFailClearly) {
    // Replaces the whole set with an empty one, so none of the three actions finds its service.
    // Links and apps then count as failed, the question only as skipped, and the failures make the
    // run an error.
    services(t.app()).edit([](Services& s) { s = Services{}; });
    auto a = stored(sample("Bare", IntervalTrigger{60},
                           {OpenUrlAction{"https://x.example"}, LaunchAppAction{"editor"}, AskAction{"Hi", false}}));
    auto result = run(a.id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, "error");
    auto details = *logs().front().details;
    EXPECT_NE(details.find("Open link: failed \u2014 Opening links isn't available in this version of Orvo yet."),
              std::string::npos) << details;
    EXPECT_NE(details.find("Launch app: failed \u2014 Starting apps isn't available"), std::string::npos);
    EXPECT_NE(details.find("Ask Orvo: skipped \u2014 The assistant isn't available"), std::string::npos);
}

TEST_F(Runner, NotificationsAndAlarmFollowTheSettings) {
    // An alarm without a label and a notification without a title both fall back to the
    // automation's name, which is why "Wake" heads the two notifications below.
    auto a = stored(sample("Wake", IntervalTrigger{60}, {AlarmAction{""}, NotifyAction{"", "Body"}}));
    auto on = run(a.id);
    EXPECT_EQ(on->status, "success");
    EXPECT_EQ(on->message, "Showed the alarm \u00B7 Notification sent");
    auto shown = notifier->all();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "Wake");
    EXPECT_EQ(shown[0].second, "Wake \u00B7 12:00");
    EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{"Wake", "Body"}));
    ASSERT_TRUE(t.call("settings_set", {{"settings", {{"notifications", {{"enabled", false}}}}}}).ok());
    // With notifications off the alarm still succeeds, because it is shown inside the application.
    // The notification is skipped, and a skipped action drops out of the message as soon as
    // another one succeeds.
    auto off = run(a.id);
    EXPECT_EQ(off->status, "success");
    EXPECT_EQ(off->message, "Showed the alarm in Orvo (desktop notifications are off)");
    // The same skipped notification on its own: with no success beside it, the whole run is
    // "skipped" and gives the reason.
    auto notify_only = stored(sample("Quiet", IntervalTrigger{60}, {NotifyAction{"t", ""}}));
    auto skipped = run(notify_only.id);
    EXPECT_EQ(skipped->status, "skipped");
    EXPECT_EQ(skipped->message, "Notifications are turned off in Settings");
}

// An action reads the clock when it runs, not when the run began: an earlier action may take minutes. The
// alarm shows the time it rang; an e-mail briefing looks back from the moment it reads.
TEST_F(Runner, ActionsReadTheClockWhenTheyRun) {
    // Captured by reference, so the later change to two hours reaches the same fake launcher. Each
    // launch moves the wall clock by this much, as if the action had taken that long.
    std::chrono::minutes delay{7};
    services(t.app()).edit([this, &delay](Services& s) {
        s.launch_app = [this, &delay](App&, std::string const& name) -> Result<std::string> {
            clock->set_wall(clock->wall() + delay);
            return name;
        };
    });
    auto alarm = stored(sample("Late", IntervalTrigger{60}, {LaunchAppAction{"editor"}, AlarmAction{"Up"}}));
    auto rang = run(alarm.id);
    ASSERT_TRUE(rang) << rang.error().text();
    // The run is dated at its start, 12:00, while the alarm that follows the seven-minute launch
    // shows 12:07.
    EXPECT_EQ(rang->at, "2026-03-16T12:00:00.000Z");
    auto shown = notifier->all();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Up", "Late \u00B7 12:07"}));

    auto entry = work_mail();
    ASSERT_TRUE(entry.ok()) << entry.value.dump();
    auto mail = stored(sample("Mail", IntervalTrigger{60}, {LaunchAppAction{"editor"}, EmailBriefingAction{std::nullopt, 0}}));
    ASSERT_EQ(run(mail.id)->status, "success");
    // The launch moved the clock by `delay` during the run, so taking it off again gives the
    // moment that run began.
    auto first_at = clock->wall() - delay;
    // Three days after that run, with two hours of work before the briefing reads: it looks back 74 hours.
    clock->set_wall(first_at + std::chrono::hours(72));
    delay = std::chrono::hours(2);
    ASSERT_EQ(run(mail.id)->status, "success");
    ASSERT_EQ(fetched.size(), 2u);
    // The first briefing has no earlier run to look back to and reads 24 hours. The second begins
    // 72 hours after the start of the first and reads two hours later, so it must cover 74;
    // counting from its own start would miss two hours of mail.
    EXPECT_EQ(fetched[0].since_hours, 24u);
    EXPECT_EQ(fetched[1].since_hours, 74u);
}

// Without a notification service nothing is shown: the action failed, and the run log says why.
TEST_F(Runner, ANotificationThatCouldNotBeShownIsAFailedAction) {
    constexpr auto unknown = "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
                             "org.freedesktop.Notifications was not provided by any .service files";
    // From here on the notifier refuses with this text, as a desktop without a notification
    // service would.
    notifier->fail_with(unknown);
    auto a = stored(sample("Ping", IntervalTrigger{60}, {NotifyAction{"Ping", "pong"}, OpenUrlAction{"https://x.example"}}));
    auto result = run(a.id);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->status, "error");
    auto details = *logs().front().details;
    // The reason given by the notifier is carried into the details word for word, so the log alone
    // explains the failure.
    EXPECT_NE(details.find(fmt::format("Notification: failed \u2014 Couldn't show the notification: {}", unknown)),
              std::string::npos) << details;
    EXPECT_EQ(details.find("Notification sent"), std::string::npos) << details;
    EXPECT_TRUE(notifier->all().empty());
}

// A vault entry set to "ask" wants the owner's OK each time: only the owner's own run is that OK.
TEST_F(Runner, AskEntriesAreReadOnlyWhenTheOwnerRunsTheAutomation) {
    auto entry = work_mail();
    ASSERT_TRUE(entry.ok()) << entry.value.dump();
    EXPECT_EQ(entry.value["aiAccess"], "ask");
    auto mail = stored(sample("Mail", IntervalTrigger{60}, {EmailBriefingAction{std::nullopt, 0}}));
    // The tool counts among the origins without the owner's OK, although its runs are logged as
    // manual. The right to read therefore has to come from the origin and not from the log text.
    for (auto origin : {RunOrigin::Scheduled, RunOrigin::Startup, RunOrigin::Tool}) {
        auto result = run(mail.id, origin);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, "skipped");
        EXPECT_NE(result->message.find("\"Work mail\" asks for your OK each time"), std::string::npos) << result->message;
        EXPECT_NE(result->message.find("Choose \"Always\""), std::string::npos);
    }
    EXPECT_NE(logs().front().details->find("Ran manually."), std::string::npos) << "the tool's runs read as manual";
    // The refusal comes before the mail reader is asked, so nothing has been fetched.
    EXPECT_TRUE(fetched.empty());
    auto manual = run(mail.id, RunOrigin::Manual);
    EXPECT_EQ(manual->status, "success");
    EXPECT_EQ(manual->message, "No new email in me@example.org");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].since_hours, 24u);
    // The automation was stored with 0 for the number of e-mails, and the reader is asked for 15.
    EXPECT_EQ(fetched[0].max_emails, 15u);

    // The shipped start-up briefing, switched on, skips the new entry at start-up.
    auto shipped = templates(clock->wall())[1];
    shipped.enabled = true;
    auto startup = stored(shipped);
    ASSERT_TRUE(t.call("app_ready").ok());
    // app_ready returns without waiting for the run, so the test polls until the last automation
    // in the list, the one just stored, has a last run.
    ASSERT_TRUE(orvo::test::eventually([&] { return list(t.app())->back().last_run.has_value(); }));
    auto last = list(t.app())->back().last_run;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, "skipped");
    // Still the one fetch from the manual run: starting up does not count as the owner's OK.
    EXPECT_EQ(fetched.size(), 1u);
    ASSERT_TRUE(t.call("app_ready").ok());
}

TEST_F(Runner, EmailBriefingAccountChecks) {
    auto note = t.call("vault_create", {{"input", {{"kind", "note"}, {"title", "Recipe"}}}});
    auto never = t.call("vault_create", {{"input",
                                          {{"kind", "email"},
                                           {"title", "Private"},
                                           {"aiAccess", "never"},
                                           {"email", {{"address", "p@example.org"}, {"imapHost", "h"}, {"imapPort", 993}, {"username", "u"}}}}}});
    ASSERT_TRUE(never.ok()) << never.value.dump();
    struct Case {
        std::optional<std::string> entry;
        std::string message;
    };
    // Three accounts a briefing cannot use: an id that is not in the vault, an entry of another
    // kind, and an e-mail entry whose owner ruled out any use. Each has its own message, so the
    // owner knows what to change.
    Case const cases[] = {
        {"gone", "The email account chosen for this automation is no longer in the Vault. Pick another one."},
        {note.value["id"].get<std::string>(), "\"Recipe\" isn't an email account with IMAP settings."},
        {never.value["id"].get<std::string>(), "\"Private\" is set to never be used by Orvo (change it in the Vault)"},
    };
    for (auto const& c : cases) {
        auto a = stored(sample("Mail", IntervalTrigger{60}, {EmailBriefingAction{c.entry, 5}}));
        EXPECT_EQ(run(a.id)->message, c.message);
    }
}

TEST_F(Runner, SchedulerRunsLateDailiesAndLogsMissedAlarms) {
    // Set up an hour before; the scheduler then finds one slot five minutes back, one eleven.
    auto now = clock->wall();
    // The automations are created at 11:00, so that their slots at 11:55 and 11:49 are still
    // planned for today. Created at noon, they would be planned for tomorrow and nothing would be
    // late.
    clock->set_wall(now - std::chrono::hours(1));
    auto daily = [&](std::string name, std::string time, std::vector<Action> actions) {
        auto a = stored(sample(name, DailyTrigger{time, {}}, std::move(actions)));
        return a.id;
    };
    auto five = daily("Five", "11:55", {NotifyAction{"Five", ""}});
    auto eleven = daily("Eleven", "11:49", {AlarmAction{"Up"}});
    clock->set_wall(now - std::chrono::seconds(15));
    // Taken at 11:59:45. The wall clock and the steady clock then move on by the same fifteen
    // seconds, so this tick sees late slots but no clock jump.
    auto previous = scheduler::read_clock(t.app());
    clock->advance(std::chrono::seconds(15));
    scheduler::tick(t.app(), previous);
    // The tick only starts the late run, so its log entry may come after the tick returns.
    orvo::test::eventually([&] { return logs().size() >= 2; });
    auto entries = logs();
    ASSERT_EQ(entries.size(), 2u);
    // The two entries may be logged in either order, so they are looked up by id.
    auto missed = std::find_if(entries.begin(), entries.end(), [&](auto const& e) { return e.automation_id == eleven; });
    ASSERT_NE(missed, entries.end());
    // Eleven minutes is too late to ring, so the alarm is logged as skipped, with its slot in the
    // message. The five-minute-old notification still runs.
    EXPECT_EQ(missed->status, "skipped");
    EXPECT_EQ(missed->message, "Missed the 03/16 11:49 run: Orvo wasn't running or the PC was asleep.");
    auto ran = std::find_if(entries.begin(), entries.end(), [&](auto const& e) { return e.automation_id == five; });
    ASSERT_NE(ran, entries.end());
    EXPECT_EQ(ran->status, "success");
    bool told = false;
    // A missed alarm is also notified under its own title, because the owner relied on it.
    for (auto const& [title, body] : notifier->all()) told = told || title == "Missed alarm: Eleven";
    EXPECT_TRUE(told);
    EXPECT_EQ(find(five).next_run, "2026-03-17T11:55:00.000Z");
    // The missed slot moves on to the next day just like the one that ran; otherwise it would be
    // found late again at the next tick.
    EXPECT_EQ(find(eleven).next_run, "2026-03-17T11:49:00.000Z");
}

TEST_F(Runner, SchedulerReplansDailyRunsAfterAClockJump) {
    clock->set_zone("Europe/Prague");
    auto a = stored(sample("Evening", DailyTrigger{"18:00", {}}));
    // In March Prague is one hour ahead of UTC, so 18:00 there is 17:00Z.
    EXPECT_EQ(a.next_run, "2026-03-16T17:00:00.000Z");
    // Must be read before the clock moves, because the tick finds a jump by comparing this reading
    // with the present one.
    auto previous = scheduler::read_clock(t.app());
    // The wall clock moves two hours on its own while fifteen seconds pass (a resume); the owner's zone
    // changes with it.
    clock->set_zone("America/New_York");
    clock->advance(std::chrono::seconds(15));
    // Moves the wall clock alone. It is now two hours ahead of what the steady clock accounts for,
    // and that difference is the jump.
    clock->set_wall(clock->wall() + std::chrono::hours(2));
    test::LogCapture captured;
    scheduler::tick(t.app(), previous);
    EXPECT_TRUE(captured.contains("wall clock changed (resume, DST or time zone); rescheduling daily automations"));
    // 18:00 in New York, four hours behind UTC on that date, is 22:00Z. The plan follows the new
    // zone and not the one it was made in.
    EXPECT_EQ(find(a.id).next_run, "2026-03-16T22:00:00.000Z");
}

// A notification and an alarm a minute apart, on a clock that jumps once: each runs once on a date, whichever
// way the clock went. The scheduler ticks on its own timer every fifteen seconds; a run it starts ends before
// the next tick.
TEST_F(Runner, ADailyRunHappensOncePerDateWhateverTheClockDoes) {
    using std::chrono::hours;
    using std::chrono::minutes;
    struct Case {
        char const* name;
        char const* notify_at;
        char const* alarm_at;
        std::chrono::system_clock::time_point start;
        minutes before;  // of ticking before the jump
        minutes jump;
        minutes after;
        int runs;  // of each
        char const* notify_next;
        char const* alarm_next;
        char const* zone = "UTC";
        char const* zone_after_jump = nullptr;  // none: the zone stays
    };
    // Take "back one hour": ticking from 21:17 to 21:20 runs both, the clock falls back to about
    // 20:20, and 70 minutes of ticks pass 21:18 and 21:19 once more without a second run. "Back
    // across midnight" goes from 00:10 to about 23:10 of the day before and then reaches 00:05 of
    // the same date again.
    Case const cases[] = {
        {"back one hour", "21:18", "21:19", utc(2026, 3, 16, 21, 17), minutes(3), -hours(1), minutes(70), 1,
         "2026-03-17T21:18:00.000Z", "2026-03-17T21:19:00.000Z"},
        {"back across midnight", "00:05", "00:06", utc(2026, 3, 17, 0, 4), minutes(6), -hours(1), minutes(70), 1,
         "2026-03-18T00:05:00.000Z", "2026-03-18T00:06:00.000Z"},
        // The next day's runs come two minutes late, inside the window, and happen.
        {"forward a day", "21:18", "21:19", utc(2026, 3, 16, 21, 17), minutes(3), hours(24), minutes(5), 2,
         "2026-03-18T21:18:00.000Z", "2026-03-18T21:19:00.000Z"},
        // A week later, three and four minutes after that day's slots: they run, the stored week-old run aside.
        {"forward a week", "21:18", "21:19", utc(2026, 3, 16, 21, 17), minutes(3), hours(24 * 7) + minutes(2),
         minutes(5), 2, "2026-03-24T21:18:00.000Z", "2026-03-24T21:19:00.000Z"},
        // 13:00 in Berlin ran; the zone then moves west to UTC, where 13:00 of the same date is a later instant.
        {"zone west", "13:00", "13:01", utc(2026, 3, 16, 11, 58), minutes(4), minutes(0), minutes(70), 1,
         "2026-03-17T13:00:00.000Z", "2026-03-17T13:01:00.000Z", "Europe/Berlin", "UTC"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        clock->set_zone(c.zone);
        clock->set_wall(c.start);
        auto notify = stored(sample("Evening note", DailyTrigger{c.notify_at, {}}, {NotifyAction{"Note", ""}}));
        auto alarm = stored(sample("Evening alarm", DailyTrigger{c.alarm_at, {}}, {AlarmAction{"Up"}}));
        // Counts by id, since the log keeps the entries of the earlier cases.
        auto runs = [&](std::string const& id) {
            auto all = logs();
            return std::count_if(all.begin(), all.end(), [&](auto const& e) { return e.automation_id == id; });
        };
        auto ran = [&] { return logs().size(); };
        // Starts at what the log already holds, for the same reason, and grows by each run the
        // ticks should start.
        std::size_t expected = ran();
        // Fifteen seconds on the steady clock, which brings the scheduler's next tick; the wall clock moves by
        // `wall_moves` meanwhile. Waits for the runs the tick starts (an automation due by then) to be logged.
        auto tick = [&](std::chrono::seconds wall_moves) {
            auto at = clock->wall() + wall_moves;
            auto at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
            // Works out the runs before the clock moves: an automation whose next run is due by
            // the new time should add one entry.
            for (auto const& id : {notify.id, alarm.id})
                if (auto next = find(id).next_run; next && time_text::parse_rfc3339_ms(*next) <= at_ms) ++expected;
            // The wall clock is first set fifteen seconds short of the target, and the advance
            // then moves both clocks. The scheduler's timer fires on the advance, so the jump has
            // to be in place by then; set afterwards, the tick could still read the old time.
            clock->set_wall(at - std::chrono::seconds(15));
            clock->advance(std::chrono::seconds(15));
            // Waiting after each tick keeps a run from being still under way at the next one,
            // where it would be refused as already running.
            ASSERT_TRUE(orvo::test::eventually([&] { return ran() == expected; }))
                << ran() << " runs logged, " << expected << " expected, at " << time_text::format_rfc3339_ms(at);
        };
        for (std::chrono::seconds left = c.before; left > minutes(0); left -= std::chrono::seconds(15)) tick(std::chrono::seconds(15));
        // The zone changes between two ticks, so the next tick is the first to see it.
        if (c.zone_after_jump) clock->set_zone(c.zone_after_jump);
        tick(std::chrono::seconds(15) + c.jump);
        for (std::chrono::seconds left = c.after; left > minutes(0); left -= std::chrono::seconds(15)) tick(std::chrono::seconds(15));
        EXPECT_EQ(runs(notify.id), c.runs);
        EXPECT_EQ(runs(alarm.id), c.runs);
        // The entry count alone would also accept a run logged as missed, so each entry must be a
        // success.
        for (auto const& e : logs()) {
            if (e.automation_id == notify.id || e.automation_id == alarm.id) {
                EXPECT_EQ(e.status, "success") << e.automation_name << ": " << e.message;
            }
        }
        EXPECT_EQ(find(notify.id).next_run, c.notify_next);
        EXPECT_EQ(find(alarm.id).next_run, c.alarm_next);
        // Otherwise the pair would still be planned in the next case and add runs that its count
        // does not expect.
        ASSERT_TRUE(remove(t.app(), notify.id));
        ASSERT_TRUE(remove(t.app(), alarm.id));
    }
}

TEST_F(Runner, AClockSetBackReplansIntervalRunsMoreThanOneIntervalAhead) {
    // At 12:00 the next run is set; the clock is then set back while fifteen seconds pass.
    struct Case {
        char const* name;
        std::uint32_t minutes;
        char const* stored;
        std::chrono::minutes back;
        char const* next_run;
    };
    // In the first case the clock goes from 12:00:15 back to 11:00:15. The stored 12:01 is then an
    // hour away for a one-minute interval, so the run moves to 11:01:15. In the second, 13:00 is
    // 64 minutes and 45 seconds from 11:55:15, just over the hour, and is replanned. In the third,
    // 12:30 is under 35 minutes away and stays.
    Case const cases[] = {
        {"a minute's interval, an hour back", 1, "2026-03-16T12:01:00.000Z", std::chrono::minutes(60),
         "2026-03-16T11:01:15.000Z"},
        {"an hour's interval, just past it", 60, "2026-03-16T13:00:00.000Z", std::chrono::minutes(5),
         "2026-03-16T12:55:15.000Z"},
        {"an hour's interval, still within it", 60, "2026-03-16T12:30:00.000Z", std::chrono::minutes(5),
         "2026-03-16T12:30:00.000Z"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        clock->set_wall(utc(2026, 3, 16, 12, 0));
        auto a = stored(sample(c.name, IntervalTrigger{c.minutes}));
        {
            // Writes the next run straight into the stored list, under the lock that guards it, so
            // each case starts from a known plan, such as 12:30, that the interval alone would not
            // give.
            auto st = *state(t.app());
            std::lock_guard lock(st->mutex);
            for (auto& x : st->automations)
                if (x.id == a.id) x.next_run = c.stored;
        }
        auto previous = scheduler::read_clock(t.app());
        clock->advance(std::chrono::seconds(15));
        clock->set_wall(clock->wall() - c.back);
        scheduler::tick(t.app(), previous);
        EXPECT_EQ(find(a.id).next_run, c.next_run);
        ASSERT_TRUE(remove(t.app(), a.id));
    }
}

TEST_F(Runner, AQuestionPastItsLimitIsAbandoned) {
    // The question ends only when it is stopped; the answer waits for that end.
    struct Seen {
        std::atomic<bool> stopped{false};
        std::atomic<bool> ended{false};
    };
    auto seen = std::make_shared<Seen>();
    services(t.app()).edit([seen](Services& s) {
        s.ask_once = [seen](App&, std::string, std::string,
                            std::shared_ptr<process::CancelSignal> cancel) -> boost::asio::awaitable<Result<std::string>> {
            // The fake ends only once the cancel signal has fired; the five minutes merely bound
            // the wait if it never does.
            auto stopped = orvo::test::await_eventually([cancel] { return cancel->fired(); }, std::chrono::minutes(5));
            co_await std::move(stopped);
            seen->stopped = cancel->fired();
            seen->ended = true;
            co_return std::string("too late");
        };
    });
    // The limit is 50 milliseconds, to keep the test short. The message still speaks of 5 minutes,
    // since its text does not follow the limit passed in.
    auto late = test::await(t.app(), ask_claude(t.app(), "Hi", "sys", std::chrono::milliseconds(50)));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "Claude didn't answer within 5 minutes");
    EXPECT_TRUE(seen->stopped);
    // Already true when ask_claude returns: after the cancel it waits for the question to end, so
    // nothing goes on in the background. The late answer is dropped.
    EXPECT_TRUE(seen->ended);
}

}  // namespace
}  // namespace orvo::automations

namespace orvo::automations {
namespace {

// A main thread of the test's own, as the desktop shell has one: work handed over runs there one piece at a
// time, in order.
class MainThreadShell final : public ShellControl {
public:
    MainThreadShell() : thread_([this] { loop(); }) {}
    // The flag is set under the lock, so the loop cannot miss it between its check and its wait.
    // The join then waits until work still in the queue has run.
    ~MainThreadShell() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void exit(int) override {}
    // Only queues the work and returns; the caller does not wait for it to run.
    void run_on_main(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        changed_.notify_all();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // The wait ends with an empty queue only when stopping, so the thread leaves after the
            // last piece of work.
            if (queue_.empty()) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            // Work runs without the lock, so it may hand over more work itself, and other threads
            // can queue meanwhile.
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    // Declared last, so that the mutex, the condition variable, the queue and the flag exist
    // before the thread starts to use them.
    std::thread thread_;
};

// A notifier that, like the desktop's notification library, must never be entered from two threads at
// once: it counts the calls in flight together and notes which threads called it.
class SingleThreadedNotifier final : public platform::Notifier {
public:
    Result<void> notify(std::string_view, std::string_view) override {
        int now = ++inside_;
        int seen = most_.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into
        // `seen`, so the loop ends once this thread's count is stored or another has stored one at
        // least as high.
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {}
        // Stays a moment, until another call overlaps or a short limit passes, so that overlapping calls meet.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (inside_.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        {
            std::lock_guard lock(mutex_);
            threads_.insert(std::this_thread::get_id());
            ++shown_;
        }
        --inside_;
        return ok();
    }
    int most_at_once() const { return most_.load(); }
    // The count and the thread set change under one lock, so both readers take it as well and hand
    // out copies.
    std::size_t shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::set<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::atomic<int> inside_{0};
    std::atomic<int> most_{0};
    std::mutex mutex_;
    std::set<std::thread::id> threads_;
    std::size_t shown_ = 0;
};

// Many automations with a notification run at once: every notification is shown from the main thread, one
// after another, never from the runtime's threads side by side.
TEST(RunnerNotifications, ConcurrentRunsShowTheirNotificationsFromTheMainThreadOnly) {
    MainThreadShell main_thread;  // outlives the application below
    auto notifier = std::make_shared<SingleThreadedNotifier>();
    test::TestApp t{{.run_setup = false, .fake_keyring = false}};
    t.app().state().manage<platform::KeyStore>(std::make_shared<test::MemoryKeyStore>());
    t.app().state().manage<platform::Verifier>(std::make_shared<test::ScriptedVerifier>());
    t.app().state().manage<platform::Notifier>(notifier);
    auto done = lib::setup(t.app(), {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Automations});
    ASSERT_TRUE(done) << done.error().text();
    // From here on, work for the main thread goes to this shell, whose thread id the checks below
    // compare with.
    t.app().set_shell(main_thread);
    constexpr int callers = 12, runs_each = 10;
    std::vector<std::string> ids;  // one automation per caller: an automation runs once at a time
    for (int c = 0; c < callers; ++c) {
        auto made = create(t.app(), sample(fmt::format("Ping {}", c), IntervalTrigger{60}, {NotifyAction{"Ping", "pong"}}));
        ASSERT_TRUE(made) << made.error().text();
        ids.push_back(made->id);
    }

    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    // Each thread gets its own copy of the id, because `c` goes on changing while the threads
    // start.
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, id = ids[c]] {
            for (int r = 0; r < runs_each; ++r) {
                auto ran = test::await(t.app(), run_automation(t.app(), id, RunOrigin::Manual));
                if (ran && ran->status == "success") ++succeeded;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), callers * runs_each);
    // Polled, so the check does not depend on a run waiting until its notification is shown. 12
    // callers with 10 runs each make 120.
    EXPECT_TRUE(test::eventually([&] { return notifier->shown() == std::size_t{callers * runs_each}; }))
        << notifier->shown();
    EXPECT_EQ(notifier->most_at_once(), 1);
    // Exactly one id, that of the shell's thread. A call made directly from one of the runtime's
    // threads would add a second, even if no two calls ever overlapped.
    EXPECT_EQ(notifier->threads(), std::set<std::thread::id>{main_thread.id()});
    // Gives the application its own shell back before it is torn down.
    t.app().set_shell(t.shell());
}

}  // namespace
}  // namespace orvo::automations
