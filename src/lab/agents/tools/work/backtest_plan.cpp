/*
 * Works on the JSON of plans and specs and on lists of runs, without touching the store. The
 * walk-forward grid is read in one place, grid_axes: plan_variant_count multiplies the lengths of
 * its lists, while plan_variant_keys expands them into combinations, sets each one in a copy of
 * the spec and hashes the outcome with the days read. The limit on retries rests on a shared text:
 * run_failure_text puts a prefix on the engine's refusals, and count_failed_runs later recognises
 * them by it.
 */
#include "lab/agents/tools/work/backtest_plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/sha256.h"
#include "lab/store/cycle_queries.h"

namespace orvo::lab::tools::work {

std::optional<std::string> first_unknown_plan_key(nlohmann::json const& plan) {
    if (!plan.is_object()) return std::nullopt;
    // The object's keys iterate in sorted order, so the first unknown one met is the one that sorts first.
    for (auto const& [key, value] : plan.items()) {
        if (std::find(std::begin(plan_keys), std::end(plan_keys), key) != std::end(plan_keys)) continue;
        std::string allowed;
        for (auto name : plan_keys) allowed += (allowed.empty() ? "" : ", ") + std::string(name);
        return fmt::format("plan: unknown key \"{}\" (allowed: {}).", key, allowed);
    }
    return std::nullopt;
}

namespace {

using nlohmann::json;

// The walk-forward grid's lists of candidate values by parameter path, unless the section is turned off.
std::vector<std::pair<std::string, json const*>> grid_axes(json const& plan) {
    // The pointers refer into `plan`, so the axes may be used only while that plan lives
    // unchanged.
    std::vector<std::pair<std::string, json const*>> axes;
    if (!plan.is_object()) return axes;
    auto walk = plan.find("walkForward");
    if (walk == plan.end() || !walk->is_object()) return axes;
    auto enabled = walk->find("enabled");
    // Only an explicit false turns the grid off; a missing or non-boolean `enabled` leaves it on.
    if (enabled != walk->end() && enabled->is_boolean() && !enabled->get<bool>()) return axes;
    auto grid = walk->find("grid");
    if (grid == walk->end() || !grid->is_object()) return axes;
    // Empty lists are left out because a factor of 0 would bring the variant count down to 0.
    for (auto const& [path, values] : grid->items())
        if (values.is_array() && !values.empty()) axes.emplace_back(path, &values);
    return axes;
}

// `spec` with `value` at the dotted `path`, as the engine sets a variant's parameter; none when the path does
// not lead into the spec.
std::optional<json> with_parameter(json spec, std::string_view path, json const& value) {
    // The walk edits the function's own copy, one path segment per round: "exit.0.r" goes to
    // "exit", then to element 0, and there replaces "r".
    json* node = &spec;
    std::size_t from = 0;
    while (true) {
        auto dot = path.find('.', from);
        auto key = std::string(path.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        json* next = nullptr;
        // A segment has to exist already; nothing is added to the spec. The digit test and the
        // limit of nine digits come before stoul, which throws on text that is no number and on
        // one too large for its type.
        if (node->is_object()) {
            if (auto found = node->find(key); found != node->end()) next = &*found;
        } else if (node->is_array() && !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                   key.size() < 10 && std::stoul(key) < node->size()) {
            next = &(*node)[std::stoul(key)];
        }
        if (!next) return std::nullopt;
        if (dot == std::string_view::npos) {
            *next = value;
            return spec;
        }
        if (!next->is_structured()) return std::nullopt;
        node = next;
        from = dot + 1;
    }
}

json text_or_null(json const& plan, char const* key) {
    // A missing value and one that is not a string both become null, so they lead to the same
    // digest.
    auto found = plan.is_object() ? plan.find(key) : plan.end();
    return plan.is_object() && found != plan.end() && found->is_string() ? *found : json(nullptr);
}

}  // namespace

std::uint64_t plan_variant_count(nlohmann::json const& plan) {
    std::uint64_t count = 1;
    for (auto const& [path, values] : grid_axes(plan)) count *= values->size();
    return count;
}

std::optional<std::vector<std::string>> plan_variant_keys(nlohmann::json const& spec, nlohmann::json const& plan) {
    // The count needs just the list lengths, so a grid that is too large is turned away before any
    // combination is built.
    if (plan_variant_count(plan) > max_keyed_variants) return std::nullopt;
    // The days the run reads: from its start to its end, and before the holdout unless it is a final-holdout run.
    json window{{"start", text_or_null(plan, "start")},
                {"end", text_or_null(plan, "end")},
                {"until", text_or_null(plan, "mode") == "final_holdout" ? json(nullptr)
                                                                         : text_or_null(plan, "holdoutStart")}};
    // Starting from one empty combination, each axis multiplies the list: with two values for one
    // path and three for another it grows from 1 to 2 to 6. Without a grid the empty combination
    // remains, which stands for the spec alone.
    std::vector<json> combos{json::object()};
    for (auto const& [path, values] : grid_axes(plan)) {
        std::vector<json> more;
        for (auto const& combo : combos)
            for (auto const& value : *values) {
                auto next = combo;
                next[path] = value;
                more.push_back(std::move(next));
            }
        combos = std::move(more);
    }
    // The name labels the rules; it changes no trade.
    auto rules = spec;
    if (rules.is_object()) rules.erase("name");
    std::vector<std::string> keys;
    for (auto const& combo : combos) {
        // Once a path fails, `variant` stays empty and the rest of the combination is skipped.
        std::optional<json> variant = rules;
        for (auto const& [path, value] : combo.items())
            if (variant) variant = with_parameter(std::move(*variant), path, value);
        // A parameter the spec lacks (the engine refuses the run) is kept beside the spec as it is.
        json identity = variant ? json{{"spec", *variant}, {"window", window}}
                                : json{{"spec", rules}, {"params", combo}, {"window", window}};
        // dump() writes object keys in sorted order, so equal content gives an equal digest
        // however the spec was written. A value listed twice in an axis yields the same key twice;
        // the list is not reduced to distinct keys.
        keys.push_back(sha256_hex(identity.dump()));
    }
    return keys;
}

double scaled_cost_bps(nlohmann::json const& spec) {
    auto part = [&](char const* key, double otherwise) {
        // Each part falls back on its own: a spec without `costs` gives 1 + 2 = 3, one with just
        // commissionBps 0 gives 0 + 2 = 2.
        if (!spec.is_object() || !spec.contains("costs") || !spec["costs"].is_object()) return otherwise;
        auto const& costs = spec["costs"];
        auto found = costs.find(key);
        return found != costs.end() && found->is_number() ? found->get<double>() : otherwise;
    };
    return part("commissionBps", 1.0) + part("slippageBps", 2.0);
}

nlohmann::json plan_costs(nlohmann::json const& plan) {
    if (plan.is_object())
        if (auto costs = plan.find("costs"); costs != plan.end() && costs->is_object()) return *costs;
    return nlohmann::json::object();
}

std::vector<store::BacktestDetail> finished_runs(std::vector<store::BacktestDetail> const& runs) {
    std::vector<store::BacktestDetail> out;
    for (auto const& run : runs)
        if (run.backtest.status == store::BacktestStatus::Done) out.push_back(run);
    return out;
}

std::size_t count_failed_runs(std::vector<store::BacktestDetail> const& runs) {
    // A failed run with no stored error counts too. The engine's refusals are matched by the start
    // of their text, so the prefix written by run_failure_text must stay the same as the one
    // looked for here.
    return static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), [](store::BacktestDetail const& run) {
        return run.backtest.status == store::BacktestStatus::Failed &&
               !(run.error && (run.error->starts_with(refused_before_running) || *run.error == store::closed_by_restart));
    }));
}

std::vector<std::string> run_ids(std::vector<store::BacktestDetail> const& runs) {
    std::vector<std::string> out;
    for (auto const& run : runs) out.push_back(run.backtest.id);
    return out;
}

std::string run_failure_text(AppError const& error) {
    if (error.is("bad_request")) return std::string(refused_before_running) + error.text();
    return error.text();
}

}  // namespace orvo::lab::tools::work
