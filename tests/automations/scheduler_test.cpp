#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "automations/runlog.h"
#include "automations/scheduler.h"
#include "automations/store.h"
#include "email/text/summary.h"
#include "fakes/shell_fakes.h"
#include "fixture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace orvo::automations {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::system_clock;
using test::utc;

// What happens to the desktop in a zone history, in order.
struct Step {
    enum Kind {
        Until,   // Orvo runs, ticking every five minutes, until `at`
        Zone,    // the owner's zone becomes `zone` while Orvo runs
        Off,     // Orvo stops; the zone becomes `zone`; Orvo starts again at `at`
        Edit,    // each automation is saved from the editor with only its description changed
        Toggle,  // each automation is switched off and on again
    } kind;
    system_clock::time_point at{};
    char const* zone = nullptr;
};
Step until(system_clock::time_point at) { return {Step::Until, at}; }
Step zone(char const* name) { return {Step::Zone, {}, name}; }
Step off(char const* name, system_clock::time_point at) { return {Step::Off, at, name}; }
Step const edit{Step::Edit};
Step const toggle{Step::Toggle};

// A run the history must bring: its instant, whether the weekly one (Mondays and Wednesdays) has it too, and
// whether it is told as missed (at the tick that finds its slot passed beyond the run window) instead of run.
struct Expected {
    system_clock::time_point at;
    bool weekly;
    bool missed = false;
};

// A daily notification, a weekly one, an alarm and an e-mail briefing, all at 13:00, through each history of
// the zone: each runs once on each local date, at 13:00 of that date's zone, wherever the last run left the
// stored next run, or is told missed once when the zone moved its slot past the run window. The scheduler
// ticks every five minutes here, inside a run's window.
TEST(Scheduler, EachAutomationRunsOncePerLocalDateAtItsLocalTimeWhateverTheZoneDoes) {
    test::TempDir scratch;
    // A zone file copied rather than linked, as /etc/localtime may be; TZ names it the way the C library reads
    // /etc/localtime when TZ is unset.
    auto copied = scratch.path() / "localtime";
    std::filesystem::copy_file("/usr/share/zoneinfo/America/New_York", copied);
    auto const copied_tz = ":" + copied.string();

    struct Case {
        char const* name;
        char const* zone;
        system_clock::time_point start;
        std::vector<Step> steps;
        std::vector<Expected> runs;
    };
    // 2026-03-16 is a Monday; New York keeps summer time from 8 March, Berlin from 29 March to 25 October.
    Case const cases[] = {
        {"off, west: Berlin to New York", "Europe/Berlin", utc(2026, 3, 16, 11, 50),
         {until(utc(2026, 3, 16, 12, 10)), off("America/New_York", utc(2026, 3, 16, 12, 30)),
          until(utc(2026, 3, 18, 17, 10))},
         {{utc(2026, 3, 16, 12, 0), true}, {utc(2026, 3, 17, 17, 0), false}, {utc(2026, 3, 18, 17, 0), true}}},
        {"off, east: UTC to Tokyo", "UTC", utc(2026, 3, 16, 12, 50),
         {until(utc(2026, 3, 16, 13, 10)), off("Asia/Tokyo", utc(2026, 3, 16, 14, 30)),
          until(utc(2026, 3, 18, 4, 10))},
         {{utc(2026, 3, 16, 13, 0), true}, {utc(2026, 3, 17, 4, 0), false}, {utc(2026, 3, 18, 4, 0), true}}},
        {"two steps west while running: Berlin, London, New York", "Europe/Berlin", utc(2026, 3, 16, 11, 50),
         {until(utc(2026, 3, 16, 12, 10)), zone("Europe/London"), until(utc(2026, 3, 16, 12, 20)),
          zone("America/New_York"), until(utc(2026, 3, 18, 17, 10))},
         {{utc(2026, 3, 16, 12, 0), true}, {utc(2026, 3, 17, 17, 0), false}, {utc(2026, 3, 18, 17, 0), true}}},
        {"a step east past the slot while running: Berlin to Dubai at 12:30", "Europe/Berlin",
         utc(2026, 3, 16, 8, 50),
         {until(utc(2026, 3, 16, 11, 30)), zone("Asia/Dubai"), until(utc(2026, 3, 18, 9, 10))},
         {{utc(2026, 3, 16, 11, 35), true, true}, {utc(2026, 3, 17, 9, 0), false}, {utc(2026, 3, 18, 9, 0), true}}},
        {"a step east past the slot, then back west before its time there", "Europe/Berlin", utc(2026, 3, 16, 8, 50),
         {until(utc(2026, 3, 16, 11, 30)), zone("Asia/Dubai"), until(utc(2026, 3, 16, 11, 40)),
          zone("Europe/Berlin"), until(utc(2026, 3, 17, 12, 10))},
         {{utc(2026, 3, 16, 11, 35), true, true}, {utc(2026, 3, 17, 12, 0), false}}},
        {"a step east past the slot, then off and on the same date", "Europe/Berlin", utc(2026, 3, 16, 8, 50),
         {until(utc(2026, 3, 16, 11, 30)), zone("Asia/Dubai"), until(utc(2026, 3, 16, 11, 40)),
          off("Asia/Dubai", utc(2026, 3, 16, 12, 30)), until(utc(2026, 3, 17, 9, 10))},
         {{utc(2026, 3, 16, 11, 35), true, true}, {utc(2026, 3, 17, 9, 0), false}}},
        {"a step east after the run", "Europe/Berlin", utc(2026, 3, 16, 11, 50),
         {until(utc(2026, 3, 16, 12, 30)), zone("Asia/Dubai"), until(utc(2026, 3, 17, 9, 10))},
         {{utc(2026, 3, 16, 12, 0), true}, {utc(2026, 3, 17, 9, 0), false}}},
        {"a step east that lands before the slot: UTC to Dubai at 11:00 there", "UTC", utc(2026, 3, 16, 6, 50),
         {until(utc(2026, 3, 16, 7, 0)), zone("Asia/Dubai"), until(utc(2026, 3, 17, 9, 10))},
         {{utc(2026, 3, 16, 9, 0), true}, {utc(2026, 3, 17, 9, 0), false}}},
        {"a step west, then an edit", "Europe/Berlin", utc(2026, 3, 16, 11, 50),
         {until(utc(2026, 3, 16, 12, 10)), zone("UTC"), until(utc(2026, 3, 16, 12, 30)), edit,
          until(utc(2026, 3, 17, 13, 10))},
         {{utc(2026, 3, 16, 12, 0), true}, {utc(2026, 3, 17, 13, 0), false}}},
        {"a step west, then off and on", "Europe/Berlin", utc(2026, 3, 16, 11, 50),
         {until(utc(2026, 3, 16, 12, 10)), zone("UTC"), until(utc(2026, 3, 16, 12, 30)), toggle,
          until(utc(2026, 3, 17, 13, 10))},
         {{utc(2026, 3, 16, 12, 0), true}, {utc(2026, 3, 17, 13, 0), false}}},
        {"summer time begins in Berlin", "Europe/Berlin", utc(2026, 3, 28, 11, 50), {until(utc(2026, 3, 30, 11, 10))},
         {{utc(2026, 3, 28, 12, 0), false}, {utc(2026, 3, 29, 11, 0), false}, {utc(2026, 3, 30, 11, 0), true}}},
        {"summer time ends in Berlin", "Europe/Berlin", utc(2026, 10, 24, 10, 50), {until(utc(2026, 10, 26, 12, 10))},
         {{utc(2026, 10, 24, 11, 0), false}, {utc(2026, 10, 25, 12, 0), false}, {utc(2026, 10, 26, 12, 0), true}}},
        {"a copied zone file", copied_tz.c_str(), utc(2026, 3, 16, 16, 50), {until(utc(2026, 3, 17, 17, 10))},
         {{utc(2026, 3, 16, 17, 0), true}, {utc(2026, 3, 17, 17, 0), false}}},
        {"TZ rules: US summer time begins", "EST5EDT,M3.2.0,M11.1.0", utc(2026, 3, 7, 17, 50),
         {until(utc(2026, 3, 9, 17, 10))},
         {{utc(2026, 3, 7, 18, 0), false}, {utc(2026, 3, 8, 17, 0), false}, {utc(2026, 3, 9, 17, 0), true}}},
        {"TZ rules: central European summer time begins", "CET-1CEST,M3.5.0,M10.5.0/3", utc(2026, 3, 28, 11, 50),
         {until(utc(2026, 3, 30, 11, 10))},
         {{utc(2026, 3, 28, 12, 0), false}, {utc(2026, 3, 29, 11, 0), false}, {utc(2026, 3, 30, 11, 0), true}}},
        {"TZ rules: half an hour", "IST-5:30", utc(2026, 3, 16, 7, 20), {until(utc(2026, 3, 17, 7, 40))},
         {{utc(2026, 3, 16, 7, 30), true}, {utc(2026, 3, 17, 7, 30), false}}},
    };

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::AutomationsCore core;
        core.clock().set_zone(c.zone);
        core.clock().set_wall(c.start);
        test::write_file(core.file("automations.json"), "[]");
        std::vector<std::shared_ptr<test::RecordingNotifier>> notifiers;  // one per start
        auto start = [&] {
            notifiers.push_back(std::make_shared<test::RecordingNotifier>());
            core.app().state().manage<platform::Notifier>(notifiers.back());
            core.app().state().manage<email::MailReader>(std::make_shared<email::MailReader>(email::MailReader{
                [](App&, email::MailRequest) -> boost::asio::awaitable<Result<std::vector<email::EmailSummary>>> {
                    co_return std::vector<email::EmailSummary>{};
                }}));
            auto started = init(core.app());
            ASSERT_TRUE(started) << started.error().text();
        };
        start();
        std::map<std::string, std::string> names;  // by id
        std::map<std::string, bool> weekly;
        for (auto [name, trigger, action] : {
                 std::tuple<char const*, DailyTrigger, Action>{"Daily", {"13:00", {}}, NotifyAction{"Daily", ""}},
                 {"Weekly", {"13:00", {1, 3}}, NotifyAction{"Weekly", ""}},
                 {"Alarm", {"13:00", {}}, AlarmAction{"Up"}},
                 {"Briefing", {"13:00", {}}, EmailBriefingAction{std::nullopt, 5}},
             }) {
            auto made = create(core.app(), test::sample(name, trigger, {action}));
            ASSERT_TRUE(made) << made.error().text();
            names[made->id] = name;
            weekly[made->id] = std::string_view(name) == "Weekly";
        }

        // The runs logged, or with `missed` the runs told missed.
        auto runs = [&](std::string const& id, bool missed = false) {
            auto all = *runlog::newest(core.app(), 1000);
            return std::count_if(all.begin(), all.end(), [&](auto const& e) {
                return e.automation_id == id && (e.status == "skipped" && e.message.starts_with("Missed ")) == missed;
            });
        };
        auto expected = [&](std::string const& id, bool missed = false) {
            auto now = core.clock().wall();
            return std::count_if(c.runs.begin(), c.runs.end(), [&](Expected const& e) {
                return e.at <= now && (e.weekly || !weekly[id]) && e.missed == missed;
            });
        };
        auto idle = [&] {
            auto st = *state(core.app());
            std::lock_guard lock(st->running_mutex);
            return st->running.empty();
        };
        // Every run due by now, and no other, has been logged (a missed run too would count).
        auto settled = [&] {
            bool done = test::eventually(
                [&] {
                    for (auto const& [id, w] : weekly)
                        if (runs(id) != expected(id) || runs(id, true) != expected(id, true)) return false;
                    return idle();
                },
                std::chrono::seconds(5));
            if (!done)
                for (auto const& [id, name] : names)
                    if (runs(id) != expected(id) || runs(id, true) != expected(id, true))
                        ADD_FAILURE() << name << ": " << runs(id) << " runs and " << runs(id, true)
                                      << " missed logged, " << expected(id) << " and " << expected(id, true)
                                      << " expected by " << format_time(core.clock().wall());
            return done;
        };

        auto previous = scheduler::read_clock(core.app());
        bool ok = settled();
        for (auto const& step : c.steps) {
            if (!ok) break;
            switch (step.kind) {
            case Step::Until:
                while (ok && core.clock().wall() < step.at) {
                    core.clock().advance(minutes(5));
                    scheduler::tick(core.app(), previous);
                    ok = settled();
                }
                break;
            case Step::Zone: core.clock().set_zone(step.zone); break;
            case Step::Off:
                core.restart();
                core.clock().set_zone(step.zone);
                core.clock().set_wall(step.at);
                start();
                previous = scheduler::read_clock(core.app());
                ok = settled();
                break;
            case Step::Edit:
                for (auto a : *list(core.app())) {
                    a.description = "Changed";
                    ASSERT_TRUE(update(core.app(), a));
                }
                break;
            case Step::Toggle:
                for (auto const& a : *list(core.app())) {
                    ASSERT_TRUE(set_enabled(core.app(), a.id, false));
                    ASSERT_TRUE(set_enabled(core.app(), a.id, true));
                }
                break;
            }
        }
        if (!ok) continue;
        // A missed alarm is told to the owner as well, once.
        std::string alarm_id;
        for (auto const& [id, name] : names)
            if (name == "Alarm") alarm_id = id;
        std::size_t told = 0;
        for (auto const& notifier : notifiers)
            for (auto const& [title, body] : notifier->all()) told += title == "Missed alarm: Alarm";
        EXPECT_EQ(told, std::size_t(expected(alarm_id, true)));
        // The page is shown the next run on the scheduler's own clock: 13:00.
        for (auto const& a : *list(core.app())) {
            ASSERT_TRUE(a.next_run_local) << a.name;
            EXPECT_TRUE(a.next_run_local->ends_with("T13:00:00")) << a.name << ": " << *a.next_run_local;
        }
    }
}

}  // namespace
}  // namespace orvo::automations
