/*
 * Answers the feature catalogue and the two ways to run a study, by named kind or by custom code.
 * Both study tools follow one order: check the arguments, record the experiment on the store lane,
 * build the worker request from the new row's id and dates, then hand everything to
 * await_analysis. Refusals made during the argument checks therefore leave no experiment behind.
 * The catalogue call records nothing and only passes the worker's reply on, whole or cut to one
 * section.
 */
#include "lab/agents/tools/work/analysis_tools.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/sha256.h"
#include "common/unicode.h"
#include "lab/agents/tools/choice_args.h"
#include "lab/agents/tools/work/analysis_job.h"
#include "lab/home/state.h"
#include "lab/home/with_store.h"
#include "lab/research/research.h"

namespace orvo::lab::tools::work {

// An absent, non-string or blank section means the whole catalogue; only a non-blank word outside
// the known list is refused.
Checked<std::optional<std::string>> section_arg(nlohmann::json const& args) {
    auto found = args.is_object() ? args.find("section") : args.end();
    if (!args.is_object() || found == args.end() || !found->is_string())
        return std::optional<std::string>{};
    auto text = unicode::trim(found->get_ref<std::string const&>());
    if (text.empty())
        return std::optional<std::string>{};
    if (std::find(std::begin(feature_sections), std::end(feature_sections), text) == std::end(feature_sections))
        return Refusal{fmt::format("\u201csection\u201d must be {}.", rules::words_or(feature_sections))};
    return std::optional<std::string>(std::move(text));
}

LabToolReply features_answer(nlohmann::json const& worker_result, std::optional<std::string> const& section) {
    if (!section)
        return {worker_result, "all", {}};
    // A section the worker did not send is answered as null under its own name, so the caller sees
    // it was asked for and not found.
    nlohmann::json part = nullptr;
    if (worker_result.is_object())
        if (auto found = worker_result.find(*section); found != worker_result.end()) part = *found;
    return {nlohmann::json::object({{*section, part}}), *section, {}};
}

boost::asio::awaitable<ToolAnswer> features_list(LabToolCall const& call) {
    auto section = section_arg(call.args);
    if (!section)
        co_return section.error();
    auto asked = worker::call(*call.app, worker::methods::features_list, nlohmann::json::object());
    auto reply = co_await std::move(asked);
    if (!reply)
        co_return Refusal{fmt::format("The research runtime could not complete features.list: {}", reply.error().text())};
    co_return features_answer(*reply, *section);
}

namespace {

constexpr std::size_t kind_limit = 60;
constexpr std::size_t params_limit = 20000;
constexpr std::size_t purpose_limit = 2000;

nlohmann::json date_or_null(std::optional<std::string> const& date) {
    return date ? nlohmann::json(*date) : nlohmann::json(nullptr);
}

}  // namespace

boost::asio::awaitable<ToolAnswer> analysis_run(LabToolCall const& call) {
    auto const& args = call.args;
    auto kind = rules::required_str_arg(args, "kind", kind_limit);
    if (!kind)
        co_return std::move(kind).release_error();
    // Checked byte by byte: sd_zone_outcomes passes, while SD-zones stops at its first letter. Any
    // non-ASCII text fails as well.
    for (char c : *kind)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            co_return Refusal{fmt::format("\"{}\" is not a study kind (lowercase, e.g. sd_zone_outcomes).", *kind)};
    // "custom" would pass the character check, but it is the kind analysis_custom records;
    // refusing it keeps custom code behind that tool's setting.
    if (*kind == "custom")
        co_return Refusal{"Custom code runs through lab_analysis_custom."};
    auto params = rules::optional_object_arg(args, "params");
    if (!params)
        co_return std::move(params).release_error();
    // Missing params become {}, and this one object is what gets measured, stored and sent, so the
    // row shows what the worker received.
    auto study = params->value_or(nlohmann::json::object());
    if (rules::compact(study).size() > params_limit)
        co_return Refusal{"\u201cparams\u201d is too large (at most 20000 characters of JSON)."};
    auto purpose = rules::optional_text_arg(args, "purpose", purpose_limit);
    if (!purpose)
        co_return std::move(purpose).release_error();

    // Captures by reference; the named lambda and the locals it reads stay in the coroutine frame
    // until the lane has run it.
    auto prepare = [&] { return prepare_analysis_run(call, *kind, *purpose, study); };
    auto preparing = on_store_lane(*call.app, prepare);
    auto setup = co_await std::move(preparing);
    if (!setup)
        co_return std::move(setup).release_error();
    // Points into `setup`, so the request must be complete before `setup` is moved into
    // await_analysis.
    auto const& id = setup->experiment.id;
    nlohmann::json request{{"experimentId", id},
                           {"kind", *kind},
                           {"params", study},
                           {"seed", experiment_seed(id)},
                           {"until", date_or_null(setup->until)},
                           {"holdoutStart", date_or_null(setup->holdout_start)}};
    auto waiting = await_analysis(call, std::move(setup).release_value(), std::move(request),
                                  worker::methods::analysis_run);
    co_return co_await std::move(waiting);
}

// Rebuilds the inputs from the members it knows, so any other member is dropped and reaches
// neither the stored params nor the worker.
Checked<nlohmann::json> custom_inputs_arg(nlohmann::json const& args) {
    auto found = rules::present_member(args, "inputs");
    if (!found || !found->is_object())
        return Refusal{"\u201cinputs\u201d must be an object {symbols, features?, zones?}."};
    auto const& inputs = *found;
    auto symbols = rules::ticker_list_arg(inputs, custom_symbols.name, custom_symbols.max_items);
    if (!symbols)
        return std::move(symbols).release_error();
    if (symbols->empty())
        return Refusal{"inputs.symbols needs at least one ticker."};
    auto features = rules::string_list_arg(inputs, custom_features.name, custom_features.max_items, custom_features.max_chars);
    if (!features)
        return std::move(features).release_error();
    // Only the form of the names is checked here; nothing is compared with the worker's catalogue.
    if (auto bad = rules::first_bad_name(*features))
        return Refusal{fmt::format("\"{}\" is not a feature name (see lab_features_list).", *bad)};
    nlohmann::json normalised{{"symbols", *symbols}, {"features", *features}};
    // Zones are copied only when present, so leaving them out stays distinct from sending false.
    if (auto zones = rules::present_member(inputs, "zones")) {
        if (!zones->is_boolean() && !zones->is_object())
            return Refusal{"inputs.zones must be true / false or an object of SDParams overrides."};
        normalised["zones"] = *zones;
    }
    return normalised;
}

boost::asio::awaitable<ToolAnswer> analysis_custom(LabToolCall const& call) {
    // Read on each call and before anything else, so with the setting off no argument is looked at
    // and no row is written.
    if (!settings::current(*call.app).allowCustomCode)
        co_return Refusal{"Custom analysis code is turned off in the lab settings (allowCustomCode). Use "
                          "lab_analysis_run."};
    auto const& args = call.args;
    auto code = rules::required_str_arg(args, custom_code.name, custom_code.max);
    if (!code)
        co_return std::move(code).release_error();
    auto purpose = rules::required_str_arg(args, "purpose", purpose_limit);
    if (!purpose)
        co_return std::move(purpose).release_error();
    auto inputs = custom_inputs_arg(args);
    if (!inputs)
        co_return std::move(inputs).release_error();

    // These stored params feed the variant hash of a one-variant trial: changing one character of
    // the code counts as a new variant, while rewording the purpose does not.
    nlohmann::json params{{"inputs", *inputs}, {"code", *code}, {"codeSha256", sha256_hex(*code)}};
    // The params are moved out when the lambda runs, so it can run only once; the request below is
    // built from `code` and `inputs` instead.
    auto prepare = [&] { return prepare_analysis_run(call, "custom", *purpose, std::move(params)); };
    auto preparing = on_store_lane(*call.app, prepare);
    auto setup = co_await std::move(preparing);
    if (!setup)
        co_return std::move(setup).release_error();
    // Unlike the request of analysis_run, this one carries the purpose and no seed.
    nlohmann::json request{{"experimentId", setup->experiment.id},
                           {"code", *code},
                           {"inputs", *inputs},
                           {"purpose", *purpose},
                           {"until", date_or_null(setup->until)},
                           {"holdoutStart", date_or_null(setup->holdout_start)}};
    auto waiting = await_analysis(call, std::move(setup).release_value(), std::move(request),
                                  worker::methods::analysis_custom);
    co_return co_await std::move(waiting);
}

}  // namespace orvo::lab::tools::work
