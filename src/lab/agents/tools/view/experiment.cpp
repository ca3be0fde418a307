/*
 * Joins an experiment's stored row with the tables and warnings of its results file and answers a
 * tool call from the result. The handler checks the id, then the loader reads the row under the
 * store guard, releases the guard, reads and parses the file, and hands both to the merging step.
 * The `table` argument picks the reply: without it the caller gets the record with a short preview
 * of each table, with it the rows of that one table. Load errors reach the caller as a refusal
 * with their text.
 */
#include <algorithm>

#include <fmt/format.h>

#include "common/json_parse.h"
#include "common/unicode.h"
#include "lab/agents/tools/view/values.h"
#include "lab/agents/tools/view/views.h"
#include "lab/agents/tools/work/results_file.h"
#include "lab/home/state.h"

namespace orvo::lab::tools::view {

using nlohmann::json;

ExperimentResults collect_result_tables(store::Experiment experiment, std::vector<std::string> warnings,
                                        std::optional<json> const& file) {
    ExperimentResults out{std::move(experiment), std::move(warnings), {}};
    // No file, or a root that is not an object, is not an error: the result then carries the row's
    // own warnings and no tables.
    if (!file || !file->is_object())
        return out;
    if (auto tables = file->find("tables"); tables != file->end() && tables->is_object()) {
        for (auto const& [name, rows] : tables->items()) {
            if (!rows.is_array())
                continue;
            // The entry is created before any row is looked at, so an empty array still gives a
            // table with zero rows that can be asked for by name.
            auto& kept = out.tables[name];
            for (auto const& row : rows) {
                // The cap counts kept rows, so entries that are not objects use up none of it. Row
                // counts reported later are counts of kept rows, not of the file's entries.
                if (kept.size() >= result_table_rows)
                    break;
                if (row.is_object())
                    kept.push_back(row);
            }
        }
    }
    if (auto more = file->find("warnings"); more != file->end() && more->is_array()) {
        for (auto const& warning : *more) {
            if (!warning.is_string())
                continue;
            auto const& text = warning.get_ref<std::string const&>();
            // Checks both the row's warnings and those added so far, keeping first-seen order: a
            // row with [a] and a file with [a, b, b] give [a, b].
            if (std::find(out.warnings.begin(), out.warnings.end(), text) == out.warnings.end())
                out.warnings.push_back(text);
        }
    }
    return out;
}

Result<ExperimentResults> load_experiment_results(App& app, std::string_view id) {
    TRY(check_record_id(id, "EXP", "experiment"));
    auto lab = TRY(lab_state(app));
    // Declared outside the block so that the row outlives the store guard, which is released
    // before the file is read and parsed.
    std::optional<store::Experiment> row;
    {
        auto guard = lab->store();
        auto found = store::find_experiment(*guard, id);
        if (!found)
            return store::into_app_error(found.error());
        row = std::move(found).release_value();
    }
    if (!row)
        return AppError::coded(orvo::codes::not_found, fmt::format("Experiment {} was not found", id));
    auto folder = lab->paths.artifacts / std::string(id);
    auto text = TRY(work::read_results_file(folder));
    std::optional<json> file;
    if (text) {
        try {
            file = json_parse::parse(*text);
        } catch (json::exception const& e) {
            // A file that does not parse fails the whole load although the row was found, unlike
            // an absent file, which leaves `file` empty.
            return AppError::coded(work::codes::bad_results,
                                   fmt::format("{} is not valid JSON: {}",
                                               unicode::to_utf8_lossy((folder / "results.json").native()),
                                               unicode::to_utf8_lossy(e.what())));
        }
    }
    // Copied in its own statement because function arguments have no fixed evaluation order:
    // beside std::move(*row), the warnings could be read after the row was moved from.
    auto warnings = row->warnings;
    return collect_result_tables(std::move(*row), std::move(warnings), file);
}

namespace {

constexpr std::size_t preview_rows = 5;
constexpr std::size_t code_chars = 4000;

// The first row's keys stand for the whole table; a key that appears only in later rows is not
// listed here. An empty table gives an empty array.
json columns_of(std::vector<json> const& rows) {
    json out = json::array();
    if (!rows.empty())
        for (auto const& [key, _] : rows.front().items())
            out.push_back(key);
    return out;
}

json rows_of(std::vector<json> const& rows, std::size_t count) {
    json out = json::array();
    for (std::size_t i = 0; i < std::min(count, rows.size()); ++i)
        out.push_back(rows[i]);
    return out;
}

// The agents' form of the record, without its unset values and with its code clipped.
json experiment_value(store::Experiment const& e) {
    auto out = sorted(store::record_fields::write(e, store::experiment_fields(), store::record_fields::View::Agents));
    // erase returns the iterator after the removed element, so the loop steps forward itself only
    // when it keeps a value.
    for (auto it = out.begin(); it != out.end();)
        it = it->is_null() ? out.erase(it) : std::next(it);
    auto& params = out["params"];
    if (auto code = params.find("code"); code != params.end() && code->is_string())
        *code = rules::clip_text(code->get_ref<std::string const&>(), code_chars);
    return out;
}

// `first` is a preview while `rows` is the full kept count: a table of 12 rows shows 5 and reports
// 12.
json overview(ExperimentResults const& results) {
    json tables = json::object();
    for (auto const& [name, rows] : results.tables)
        tables[name] = {{"columns", columns_of(rows)}, {"first", rows_of(rows, preview_rows)}, {"rows", rows.size()}};
    auto const& e = results.experiment;
    return {{"experiment", experiment_value(e)},
            {"note", results.tables.empty() ? "No result tables were stored for this experiment."
                                            : "Read a whole table with the `table` argument."},
            {"summary", e.summary ? *e.summary : json(nullptr)},
            {"tables", std::move(tables)},
            {"warnings", results.warnings}};
}

}  // namespace

ToolAnswer experiment_get(LabToolCall const& call) {
    auto const& args = call.args;
    auto id = rules::required_id_arg(args, "id", "EXP", "an experiment");
    if (!id)
        return std::move(id).release_error();
    auto loaded = load_experiment_results(*call.app, *id);
    if (!loaded)
        return Refusal{loaded.error().text()};
    Refs refs;
    refs.experiment_id = *id;
    std::string table;
    if (auto member = rules::present_member(args, "table"); member && member->is_string())
        table = unicode::trim(member->get<std::string>());
    // A missing, non-string or blank `table` ends up empty here and selects the overview.
    if (table.empty())
        return LabToolReply{overview(*loaded), *id, refs};
    auto found = loaded->tables.find(table);
    if (found == loaded->tables.end()) {
        std::string names;
        for (auto const& [name, _] : loaded->tables)
            names += (names.empty() ? "" : ", ") + name;
        return Refusal{fmt::format("{} has no table \"{}\"; its tables: {}.", *id, table, names.empty() ? "none" : names)};
    }
    auto const& rows = found->second;
    auto max_rows = static_cast<std::size_t>(rules::max_rows_arg(args, *experiment_rows.fallback, experiment_rows.max));
    // rows_of applies the same minimum, so `shown` equals the length of `data`: 30 rows with a
    // limit of 10 give shown 10 and rows 30.
    auto shown = std::min(max_rows, rows.size());
    return LabToolReply{json{{"columns", columns_of(rows)},
                             {"data", rows_of(rows, max_rows)},
                             {"experimentId", *id},
                             {"rows", rows.size()},
                             {"shown", shown},
                             {"table", table}},
                        fmt::format("{}:{}", *id, table),
                        refs};
}

}  // namespace orvo::lab::tools::view
