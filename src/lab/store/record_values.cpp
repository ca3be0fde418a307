/*
 * Turns store records into ordered JSON by handing each one to record_fields::write together with
 * the field list of its type, so keys are chosen by those lists and not here. The serialize
 * functions append one compact object to the caller's string, the list writers pass the matching
 * value function to write_list, and the two field writers put an array into an object that the
 * caller is building.
 */
#include "lab/store/record_values.h"

namespace orvo::lab::store {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

ojson task_value(LabTask const& t) { return record_fields::write(t, task_fields()); }

ojson hypothesis_value(Hypothesis const& h) { return record_fields::write(h, hypothesis_fields()); }

ojson decision_value(Decision const& d) { return record_fields::write(d, decision_fields()); }

ojson kb_entry_value(KbEntry const& e) { return record_fields::write(e, kb_entry_fields()); }

ojson experiment_value(Experiment const& x) { return record_fields::write(x, experiment_fields()); }

ojson mission_value(Mission const& m) { return record_fields::write(m, mission_fields()); }

// Appends without clearing out, so text already there stays in front; an empty vector adds [].
void write_tasks(std::vector<LabTask> const& tasks, std::string& out) { write_list(tasks, task_value, out); }
void serialize_hypothesis(Hypothesis const& hypothesis, std::string& out) { out += hypothesis_value(hypothesis).dump(); }
void write_hypotheses(std::vector<Hypothesis> const& list, std::string& out) { write_list(list, hypothesis_value, out); }
void serialize_kb_entry(KbEntry const& entry, std::string& out) { out += kb_entry_value(entry).dump(); }
void write_kb_entries(std::vector<KbEntry> const& entries, std::string& out) { write_list(entries, kb_entry_value, out); }
void serialize_experiment(Experiment const& experiment, std::string& out) { out += experiment_value(experiment).dump(); }
void write_experiments(std::vector<Experiment> const& list, std::string& out) { write_list(list, experiment_value, out); }
void serialize_backtest(Backtest const& backtest, std::string& out) { out += backtest_value(backtest).dump(); }
void write_backtests(std::vector<Backtest> const& list, std::string& out) { write_list(list, backtest_value, out); }

// With no reviews the key is still set, to [], because the array is created before the loop.
void write_reviews_field(std::vector<Review> const& reviews, ojson& object) {
    auto list = ojson::array();
    for (auto const& r : reviews) list.push_back(review_value(r));
    object["reviews"] = std::move(list);
}

// Assigning by key replaces a value already stored under it, while a new key goes to the end of
// the object.
void write_decisions_field(std::string_view key, std::vector<Decision> const& decisions, ojson& object) {
    auto list = ojson::array();
    for (auto const& d : decisions) list.push_back(decision_value(d));
    object[std::string(key)] = std::move(list);
}

}  // namespace orvo::lab::store
