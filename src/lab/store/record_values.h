// The JSON forms of the store's records that the list and detail commands answer with: tasks, hypotheses,
// decisions, knowledge-base entries, experiments, missions and backtests, alone and in lists. Keys come in the
// record's fixed order, an absent value is null, a number that is not finite is null, and free-form objects
// (parameters, summaries, stored documents) keep their keys in ascending byte order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/backtests.h"
#include "lab/store/debate.h"
#include "lab/store/decisions.h"
#include "lab/store/experiments.h"
#include "lab/store/hypotheses.h"
#include "lab/store/kb.h"
#include "lab/store/missions.h"
#include "lab/store/tasks.h"

namespace orvo::lab::store {

nlohmann::ordered_json task_value(LabTask const& task);
nlohmann::ordered_json hypothesis_value(Hypothesis const& hypothesis);
nlohmann::ordered_json decision_value(Decision const& decision);
nlohmann::ordered_json kb_entry_value(KbEntry const& entry);
nlohmann::ordered_json experiment_value(Experiment const& experiment);
nlohmann::ordered_json mission_value(Mission const& mission);

// "[", the items' compact JSON separated by ",", "]", appended to `out`.
template <class T, class F>
void write_list(std::vector<T> const& items, F&& value_of, std::string& out) {
    out += '[';
    bool first = true;
    for (auto const& item : items) {
        if (!first) out += ',';
        first = false;
        out += value_of(item).dump();
    }
    out += ']';
}

void write_tasks(std::vector<LabTask> const& tasks, std::string& out);
void serialize_hypothesis(Hypothesis const& hypothesis, std::string& out);
void write_hypotheses(std::vector<Hypothesis> const& hypotheses, std::string& out);
void serialize_kb_entry(KbEntry const& entry, std::string& out);
void write_kb_entries(std::vector<KbEntry> const& entries, std::string& out);
void serialize_experiment(Experiment const& experiment, std::string& out);
void write_experiments(std::vector<Experiment> const& experiments, std::string& out);
void serialize_backtest(Backtest const& backtest, std::string& out);
void write_backtests(std::vector<Backtest> const& backtests, std::string& out);

// Entries of a detail object, each an array of records.
void write_reviews_field(std::vector<Review> const& reviews, nlohmann::ordered_json& object);
void write_decisions_field(std::string_view key, std::vector<Decision> const& decisions, nlohmann::ordered_json& object);

}  // namespace orvo::lab::store
