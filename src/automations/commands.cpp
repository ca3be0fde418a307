#include "automations/commands.h"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "automations/briefings.h"
#include "automations/runlog.h"
#include "automations/runner.h"
#include "automations/scheduler.h"
#include "automations/store.h"
#include "automations/templates.h"
#include "core/app.h"
#include "core/args.h"
#include "core/clock.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"

namespace orvo::automations {
namespace {

using core::Args;
using ojson = nlohmann::ordered_json;

Result<Automation> automation_argument(Args const& args) {
    return args.required_with("automation", [](nlohmann::json const& value) { return read_automation(value); });
}

Result<ojson> automations_list(App& app, Args const&) { return to_json(TRY(list(app))); }
Result<ojson> automation_create(App& app, Args const& args) {
    return to_json(TRY(create(app, TRY(automation_argument(args)))));
}
Result<ojson> automation_update(App& app, Args const& args) {
    return to_json(TRY(update(app, TRY(automation_argument(args)))));
}
Result<ojson> automation_delete(App& app, Args const& args) {
    TRY(remove(app, TRY(args.required<std::string>("id"))));
    return ojson(nullptr);
}
Result<ojson> automation_set_enabled(App& app, Args const& args) {
    auto id = TRY(args.required<std::string>("id"));
    auto enabled = TRY(args.required<bool>("enabled"));
    return to_json(TRY(set_enabled(app, id, enabled)));
}
Result<ojson> automation_templates(App& app, Args const&) { return to_json(templates(core::clock(app)->wall())); }

Result<ojson> automation_logs(App& app, Args const& args) {
    auto limit = TRY(args.optional<std::uint32_t>("limit"));
    ojson out = ojson::array();
    for (auto const& entry : TRY(runlog::newest(app, limit))) out.push_back(runlog::to_json(entry));
    return out;
}

Result<ojson> briefings_list(App& app, Args const&) { return briefings::to_json(TRY(briefings::list(app))); }
Result<ojson> briefing_dismiss(App& app, Args const& args) {
    TRY(briefings::dismiss(app, TRY(args.required<std::string>("id"))));
    return ojson(nullptr);
}
Result<ojson> alarm_dismiss(App& app, Args const& args) {
    briefings::dismiss_alarm(app, TRY(args.required<std::string>("automationId")));
    return ojson(nullptr);
}

boost::asio::awaitable<Result<ojson>> automation_run_now(App& app, Args args) {
    CO_TRY_ASSIGN(auto id, args.required<std::string>("id"));
    auto ran = co_await run_automation(app, std::move(id), RunOrigin::Manual);
    if (!ran) co_return std::move(ran).release_error();
    co_return to_json(*ran);
}

boost::asio::awaitable<Result<ojson>> app_ready(App& app, Args) {
    CO_TRY(scheduler::app_ready(app));
    co_return ojson(nullptr);
}

}  // namespace

void register_commands(core::Dispatcher& dispatcher) {
    dispatcher.add_ordered("automations_list", automations_list);
    dispatcher.add_ordered("automation_create", automation_create);
    dispatcher.add_ordered("automation_update", automation_update);
    dispatcher.add_ordered("automation_delete", automation_delete);
    dispatcher.add_ordered("automation_set_enabled", automation_set_enabled);
    core::add_ordered_coroutine(dispatcher, "automation_run_now", automation_run_now);
    dispatcher.add_ordered("automation_logs", automation_logs);
    dispatcher.add_ordered("automation_templates", automation_templates);
    dispatcher.add_ordered("briefings_list", briefings_list);
    dispatcher.add_ordered("briefing_dismiss", briefing_dismiss);
    dispatcher.add_ordered("alarm_dismiss", alarm_dismiss);
    core::add_ordered_coroutine(dispatcher, "app_ready", app_ready);
}

}  // namespace orvo::automations
