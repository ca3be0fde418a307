#include "automations/scheduler.h"

#include <boost/asio/io_context.hpp>

#include "automations/runner.h"
#include "automations/store.h"
#include "common/log.h"
#include "common/time_text.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "core/clock.h"
#include "core/local_time.h"
#include "core/runtime.h"

namespace orvo::automations::scheduler {
namespace {

using std::chrono::system_clock;
namespace asio = boost::asio;

constexpr auto late_limit = std::chrono::seconds(600);
constexpr auto jump_limit = std::chrono::seconds(90);

std::optional<system_clock::time_point> parse_time(std::optional<std::string> const& text) {
    return text ? read_time(*text) : std::nullopt;
}

// Writes and announces the list; the caller holds the list's lock, which this releases before the event.
void persist_and_announce(App& app, AutomationsState& st, std::unique_lock<std::mutex>& lock) {
    if (auto saved = save(st, st.automations); !saved)
        log::error(automations::log_target, "could not save automations: {}", saved.error().text());
    auto snapshot = st.automations;
    lock.unlock();
    emit_changed(app, snapshot);
}

asio::awaitable<void> run_scheduled(App& app, std::string id) {
    auto ran = co_await run_automation(app, id, RunOrigin::Scheduled);
    if (!ran) log::warn(automations::log_target, "scheduled automation {} did not run: {}", id, ran.error().text());
}

asio::awaitable<void> run_startup_automations(App& app, std::vector<std::string> ids) {
    for (auto const& id : ids) {
        auto ran = co_await run_automation(app, id, RunOrigin::Startup);
        if (!ran) log::warn(automations::log_target, "startup automation {} did not run: {}", id, ran.error().text());
    }
}

// The next tick on the grid that starts `first_tick` after `origin`.
std::chrono::milliseconds until_next_tick(std::chrono::steady_clock::time_point origin,
                                          std::chrono::steady_clock::time_point now) {
    auto grid_start = origin + first_tick;
    if (now < grid_start) return std::chrono::duration_cast<std::chrono::milliseconds>(grid_start - now);
    auto steps = (now - grid_start) / tick_every + 1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(grid_start + steps * tick_every - now);
}

void schedule_tick(App& app, std::shared_ptr<core::Clock> const& clock, std::chrono::steady_clock::time_point origin,
                   std::shared_ptr<Readings> previous) {
    // A clock may keep its timers itself, so the timer holds it only weakly: a clock that is gone stops the grid.
    std::weak_ptr<core::Clock> weak = clock;
    clock->after(app, until_next_tick(origin, clock->now()), [&app, weak, origin, previous] {
        auto clock = weak.lock();
        if (!clock) return;
        tick(app, *previous);
        schedule_tick(app, clock, origin, previous);
    });
}

}  // namespace

Readings read_clock(App& app) {
    auto clock = core::clock(app);
    auto wall = clock->wall();
    return {wall, clock->now(), core::local_time::offset_at(std::chrono::floor<std::chrono::seconds>(wall))};
}

void start(App& app) {
    auto clock = core::clock(app);
    auto origin = clock->now();
    schedule_tick(app, clock, origin, std::make_shared<Readings>(read_clock(app)));
}

void tick(App& app, Readings& previous) {
    auto now = read_clock(app);
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    auto steady = now.steady > previous.steady ? duration_cast<seconds>(now.steady - previous.steady) : seconds(0);
    auto wall = duration_cast<seconds>(now.wall - previous.wall);
    bool jumped = (steady - wall > jump_limit || wall - steady > jump_limit) || now.offset != previous.offset;
    previous = now;

    auto found = state(app);
    if (!found) return;
    auto& st = **found;
    if (jumped) log::info(log_target, "wall clock changed (resume, DST or time zone); rescheduling daily automations");

    std::set<std::string> running;
    {
        std::lock_guard lock(st.running_mutex);
        running = st.running;
    }
    std::vector<std::string> due_ids;
    std::vector<MissedRun> missed;
    {
        std::unique_lock lock(st.mutex);
        bool changed = false;
        auto replan = [&](Automation& a, std::optional<system_clock::time_point> at) {
            auto before = a.next_run_local;
            auto was = a.next_run;
            if (at) set_next_run(a, at);
            else plan_next_run(a, now.wall);
            changed = changed || a.next_run != was || a.next_run_local != before;
        };
        for (auto& a : st.automations) {
            if (!a.enabled || std::holds_alternative<StartupTrigger>(a.trigger) || running.contains(a.id)) continue;
            auto due = parse_time(a.next_run);
            if (std::holds_alternative<IntervalTrigger>(a.trigger)) {
                if (!due) {
                    replan(a, std::nullopt);
                } else if (*due > now.wall) {
                    // An interval keeps its rhythm unless the clock went back past it: a next run more than one
                    // interval ahead would otherwise wait out the whole time the clock was set back.
                    auto next = parse_time(compute_next_run(a, now.wall));
                    if (jumped && next && *next < *due) replan(a, next);
                } else {
                    replan(a, std::nullopt);
                    due_ids.push_back(a.id);
                }
                continue;
            }
            // A daily slot is owed or not by the record of the slot the last run answered, read in the zone
            // of now, at every tick. One owed further back than its window, however it got there (sleep, a stop,
            // a zone that stepped east past it), is answered as missed in that record, and so told once.
            auto latest = latest_slot(a, now.wall);
            if (latest && now.wall - *latest <= late_limit) {
                replan(a, latest);
                auto [started, first] = st.started_slots.try_emplace(a.id, *latest);
                if (first || started->second != *latest) {
                    started->second = *latest;
                    due_ids.push_back(a.id);
                }
                continue;
            }
            if (latest) {
                missed.push_back(miss_slot(a, *latest, "Missed the {} run: Orvo wasn't running or the PC was asleep."));
                changed = true;
            }
            replan(a, std::nullopt);
        }
        if (changed) persist_and_announce(app, st, lock);
    }

    for (auto const& m : missed) tell_missed(app, m);
    for (auto const& id : due_ids) core::async::spawn(app, run_scheduled(app, id), "scheduled automation");
}

Result<void> app_ready(App& app) {
    auto st = TRY(state(app));
    if (st->startup_ran.exchange(true)) return ok();
    std::vector<std::string> ids;
    {
        std::lock_guard lock(st->mutex);
        for (auto const& a : st->automations)
            if (a.enabled && std::holds_alternative<StartupTrigger>(a.trigger)) ids.push_back(a.id);
    }
    if (!ids.empty()) core::async::spawn(app, run_startup_automations(app, std::move(ids)), "startup automations");
    return ok();
}

}  // namespace orvo::automations::scheduler
