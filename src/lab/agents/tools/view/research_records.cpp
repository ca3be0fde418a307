/*
 * Answers a lookup by record id with one JSON document, often joined from several store queries.
 * kb_get trims the id and routes by its prefix: backtests and experiments go to their own
 * handlers, an id without a lab prefix is tried as a mission, and the rest goes through
 * record_view. The store guard is held while a mission or record view is built, since the view
 * functions query the store as they go. The calling agent's id travels along because the audit and
 * task views depend on who asks.
 */
#include <algorithm>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/view/context.h"
#include "lab/agents/tools/view/records.h"
#include "lab/agents/tools/view/values.h"
#include "lab/agents/tools/view/views.h"
#include "lab/home/state.h"
#include "lab/store/audits.h"
#include "lab/store/backtests.h"
#include "lab/store/decisions.h"
#include "lab/store/ids.h"
#include "lab/store/kb.h"
#include "lab/store/missions.h"
#include "lab/store/strategies.h"

namespace orvo::lab::tools::view {

using nlohmann::json;
namespace record_fields = store::record_fields;

namespace {

constexpr std::size_t experiment_summary_chars = 2500;
constexpr std::size_t revision_note_chars = 3000;
constexpr std::size_t brief_chars = 8000;

json kb_entry_value(store::KbEntry const& e) { return sorted(record_fields::write(e, store::kb_entry_fields())); }

json decision_value(store::Decision const& d) { return sorted(record_fields::write(d, store::decision_fields())); }

json hypothesis_value(store::Hypothesis const& h) { return sorted(record_fields::write(h, store::hypothesis_fields())); }

// The short form of an experiment listed under a hypothesis; unset fields are dropped. The status
// name is looked up with the enum value as index, so experiment_status_names must keep the order
// of the enum.
json cited_experiment_value(store::Experiment const& e) {
    return json_object_skip_nulls({
        {"id", e.id},
        {"kind", e.kind},
        {"status", store::experiment_status_names[static_cast<int>(e.status)]},
        {"agentId", text_or_null(e.agent_id)},
        {"purpose", text_or_null(e.purpose)},
        {"summary", e.summary ? rules::cap_output(*e.summary, experiment_summary_chars) : json(nullptr)},
        {"isTrial", e.is_trial},
        {"nVariants", e.n_variants},
        {"createdAt", e.created_at},
    });
}

// A backtest without metrics gives null instead of an object of zeros, so a missing result can't
// be read as a result of nothing.
json headline_value(std::optional<store::MetricSet> const& m) {
    if (!m)
        return nullptr;
    json out{{"trades", m->trades}};
    put_optional_number(out, "expectancyR", m->expectancy_r);
    put_number(out, "netReturn", m->net_return);
    put_optional_number(out, "sharpe", m->sharpe);
    put_number(out, "maxDrawdown", m->max_drawdown);
    put_optional_number(out, "winRate", m->win_rate);
    return out;
}

// The fields shared by the strategy and the strategy version view; strategy_view adds the version
// details, as its list can span several versions.
json backtest_line(store::Backtest const& b) {
    return {{"id", b.id},
            {"mode", store::mode_text(b.mode)},
            {"status", store::status_text(b.status)},
            {"verdict", store::verdict_text(b.verdict)},
            {"verdictReason", text_or_null(b.verdict_reason)},
            {"headline", headline_value(b.headline)}};
}

json provenance_list(std::vector<store::ComponentProvenance> const& items) {
    json out = json::array();
    for (auto const& p : items)
        out.push_back({{"component", p.component},
                       {"rule", p.rule},
                       {"source", p.source},
                       {"why", p.why},
                       {"authorAgent", p.author_agent},
                       {"evidence", p.evidence},
                       {"limitations", p.limitations},
                       {"impact", text_or_null(p.impact)}});
    return out;
}

// Yields the value of a store call, or returns its error from the enclosing function after
// as_checked has converted it. It relies on the GNU statement expression, which GCC and Clang
// accept, and fits only functions whose return type can be built from that error.
#define VIEW_TRY(expr)                                                 \
    __extension__({                                                    \
        auto view_try_value = as_checked(expr);                           \
        if (!view_try_value)                                           \
            return std::move(view_try_value).release_error();          \
        std::move(view_try_value).release_value();                     \
    })

Checked<json> hypothesis_view(store::LabStore& store, std::string_view id) {
    auto detail = VIEW_TRY(store::hypothesis_detail(store, id));
    json reviews = json::array(), objections = json::array(), decisions = json::array(), experiments = json::array(),
         children = json::array(), notes = json::array();
    for (auto const& r : detail.reviews)
        reviews.push_back(sorted(store::review_value(r)));
    for (auto const& o : detail.objections)
        objections.push_back(sorted(store::objection_value(o)));
    // Stored oldest first; the view lists the newest first.
    for (auto it = detail.decisions.rbegin(); it != detail.decisions.rend(); ++it)
        decisions.push_back(decision_value(*it));
    for (auto const& e : detail.experiments)
        experiments.push_back(cited_experiment_value(e));
    for (auto const& c : detail.children)
        children.push_back({{"id", c.id}, {"status", store::status_text(c.status)}, {"title", c.title}});
    // The id serves as search text, so this also finds notes that merely mention the hypothesis.
    // The limit of 20 applies to that search, before the title check below.
    store::KbQuery notes_query{.kind = store::KbKind::Note, .search = std::string(id), .limit = 20};
    auto entries = VIEW_TRY(store::list_kb_entries(store, notes_query));
    auto prefix = fmt::format("{} · revision", id);
    // Walks the entries in the reverse of the order the store returned. A title must begin with
    // the id and the marker, as in "HYP-0007 · revision", to count as a revision note.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->title.starts_with(prefix))
            notes.push_back({{"id", it->id}, {"title", it->title}, {"body", rules::clip_text(it->body, revision_note_chars)}});
    return json{{"hypothesis", hypothesis_value(detail.hypothesis)},
                {"reviews", std::move(reviews)},
                {"objections", std::move(objections)},
                {"decisions", std::move(decisions)},
                {"experiments", std::move(experiments)},
                {"children", std::move(children)},
                {"authorStatement", text_or_null(detail.author_statement)},
                {"criticStatement", text_or_null(detail.critic_statement)},
                {"revisionNotes", std::move(notes)}};
}

Checked<json> strategy_view(store::LabStore& store, std::string_view id) {
    auto detail = VIEW_TRY(store::strategy_detail(store, id));
    auto const& s = detail.strategy;
    json versions = json::array(), backtests = json::array();
    for (auto const& v : detail.versions) {
        json line{{"id", v.id},           {"version", v.version},       {"specHash", v.spec_hash},
                  {"frozen", v.frozen},   {"changeNote", v.change_note}, {"hypotheses", v.hypotheses},
                  {"createdBy", v.created_by}, {"createdAt", v.created_at}};
        // The spec and its provenance are attached to the current version alone, which keeps the
        // list short: with three versions and the third current, the first two carry just their
        // hash, notes and other line fields. Without a current version no line has a spec.
        if (s.current_version_id && *s.current_version_id == v.id) {
            // A spec that is not an object becomes {}, so a reader of the current version finds an
            // object under this key in either case.
            line["spec"] = v.spec.is_object() ? v.spec : json::object();
            line["provenance"] = provenance_list(v.provenance);
        }
        versions.push_back(std::move(line));
    }
    for (auto const& b : detail.backtests) {
        auto line = backtest_line(b);
        line["version"] = b.version;
        line["strategyVersionId"] = b.strategy_version_id;
        line["createdAt"] = b.created_at;
        backtests.push_back(std::move(line));
    }
    return json{{"strategy", sorted(store::strategy_json(s))},
                {"versions", std::move(versions)},
                {"backtests", std::move(backtests)}};
}

Checked<json> strategy_version_view(store::LabStore& store, std::string_view id) {
    auto version = VIEW_TRY(store::find_strategy_version(store, id));
    // VIEW_TRY has already dealt with store failures; an empty optional here means that no such
    // version exists.
    if (!version)
        return Refusal{fmt::format("Strategy version {} was not found", id)};
    auto strategy = VIEW_TRY(store::find_strategy(store, version->strategy_id));
    if (!strategy)
        return Refusal{fmt::format("Strategy {} was not found", version->strategy_id)};
    json backtests = json::array(), hypotheses = json::array();
    for (auto const& b : VIEW_TRY(store::list_backtests_for_version(store, id)))
        backtests.push_back(backtest_line(b));
    for (auto const& hypothesis_id : version->hypotheses) {
        auto h = VIEW_TRY(store::find_hypothesis(store, hypothesis_id));
        // A cited hypothesis that no longer resolves is left out, so this list can be shorter than
        // the version's own list of ids. A missing strategy, by contrast, refuses the whole view.
        if (h)
            hypotheses.push_back({{"id", h->id},
                                  {"status", store::status_text(h->status)},
                                  {"title", h->title},
                                  {"openCritical", h->open_critical},
                                  {"openMajor", h->open_major}});
    }
    auto const& s = *strategy;
    return json{{"version", sorted(store::strategy_version_json(*version))},
                {"strategy",
                 {{"id", s.id},
                  {"name", s.name},
                  {"status", store::status_text(s.status)},
                  {"holdoutReady", s.holdout_ready},
                  {"currentVersionId", text_or_null(s.current_version_id)},
                  {"currentVersion", s.current_version}}},
                {"backtests", std::move(backtests)},
                {"hypotheses", std::move(hypotheses)}};
}

Checked<json> review_view(store::LabStore& store, std::string_view id) {
    auto review = VIEW_TRY(store::get_review(store, id));
    json objections = json::array();
    // The store call returns the objections of the whole hypothesis, which may have several
    // reviews, so those raised by other reviews are filtered out here.
    for (auto const& o : VIEW_TRY(store::objections_for_hypothesis(store, review.hypothesis_id)))
        if (o.review_id == review.id)
            objections.push_back(sorted(store::objection_value(o)));
    return json{{"review", sorted(store::review_value(review))}, {"objections", std::move(objections)}};
}

Checked<json> mission_view(store::LabStore& store, std::string_view id) {
    auto detail = store::get_mission(store, id);
    // An id without a lab prefix lands here whether or not it was meant as a mission id, so the
    // refusal names both readings.
    if (!detail)
        return Refusal{fmt::format("\"{}\" is neither a lab id (HYP-0007, EXP-0012, …) nor a mission id.", id)};
    auto const& m = detail->mission;
    // Stays null unless the definition is an object with a string under `initialBrief`; a mission
    // without a brief is still shown.
    json brief = nullptr;
    if (detail->definition.is_object())
        if (auto it = detail->definition.find("initialBrief"); it != detail->definition.end() && it->is_string())
            brief = rules::clip_text(it->get_ref<std::string const&>(), brief_chars);
    return json{{"mission", sorted(record_fields::write(m, store::mission_fields(), record_fields::View::Agents))},
                {"initialBrief", std::move(brief)}};
}

}  // namespace

// Dispatches on the id's prefix. An id without one becomes the empty string, matches no branch and
// gets the refusal at the end. BT and EXP ids would get it too, although the text lists them,
// because kb_get sends them elsewhere before calling this.
Checked<json> record_view(store::LabStore& store, std::string_view agent, std::string_view id) {
    auto prefix = store::lab_id_kind(id).value_or("");
    if (prefix == "HYP")
        return hypothesis_view(store, id);
    if (prefix == "KB") {
        auto entry = VIEW_TRY(store::find_kb_entry(store, id));
        if (!entry)
            return Refusal{fmt::format("Knowledge-base entry {} was not found", id)};
        return kb_entry_value(*entry);
    }
    if (prefix == "DEC")
        return decision_value(VIEW_TRY(store::get_decision(store, id)));
    if (prefix == "STR")
        return strategy_view(store, id);
    if (prefix == "STV")
        return strategy_version_view(store, id);
    if (prefix == "REV")
        return review_view(store, id);
    if (prefix == "OBJ")
        return sorted(store::objection_value(VIEW_TRY(store::get_objection(store, id))));
    if (prefix == "AUD")
        return audit_view(store, agent, id);
    if (prefix == "TSK")
        return task_view(store, agent, id);
    if (prefix == "SES")
        return session_view(store, id);
    if (prefix == "SYN")
        return data_sync_view(store, id);
    return Refusal{fmt::format("\"{}\" is not a record id lab_kb_get knows (HYP, KB, DEC, EXP, STR, STV, BT, AUD, REV, "
                               "OBJ, TSK, SES, SYN or a mission id).",
                               id)};
}

ToolAnswer kb_get(LabToolCall const& call) {
    std::string id;
    if (auto member = rules::present_member(call.args, "id"); member && member->is_string())
        id = unicode::trim(member->get<std::string>());
    // A missing, non-string or blank id is refused here alike, so the code below can count on a
    // non-empty, trimmed id.
    if (id.empty())
        return Refusal{"Missing required argument “id”."};
    auto prefix = store::lab_id_kind(id);
    // Forwarded before this function takes the store guard; experiment_get, the other such target,
    // takes that guard itself.
    if (prefix == "BT") {
        auto forwarded = call;
        forwarded.args = json{{"id", id}};
        return backtest_get(forwarded);
    }
    if (prefix == "EXP") {
        auto forwarded = call;
        // The arguments are replaced, not extended, so a `table` or row limit given to this tool
        // is dropped and experiment_get answers with its overview.
        forwarded.args = json{{"id", id}};
        return experiment_get(forwarded);
    }
    // The result is checked separately in the two branches below: without a prefix a lab that
    // can't be opened gives the same refusal as an unknown id, with a prefix it gives the lab's
    // own error.
    auto lab = lab_state(*call.app);
    if (!prefix) {
        if (!lab)
            return Refusal{fmt::format("\"{}\" is neither a lab id (HYP-0007, EXP-0012, …) nor a mission id.", id)};
        auto store = (*lab)->store();
        auto value = mission_view(*store, id);
        if (!value)
            return std::move(value).release_error();
        return LabToolReply{std::move(value).release_value(), id, {}};
    }
    if (!lab)
        return Refusal{lab.error().text()};
    // The guard has to live until record_view returns, because the view runs its queries through
    // it. call.run must be set, as its agent id decides what an auditor may see.
    auto store = (*lab)->store();
    auto value = record_view(*store, call.run->agent_id, id);
    if (!value)
        return std::move(value).release_error();
    return LabToolReply{std::move(value).release_value(), id, {}};
}

}  // namespace orvo::lab::tools::view
