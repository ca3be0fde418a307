/*
 * Creates strategies and stores new versions of them for tool calls. Both tools take the same
 * path: the arguments are parsed without the store, a first visit to the store lane checks them,
 * the spec is validated off the lane, and a second visit checks again and writes. The second check
 * is needed because the store can change while the validation is awaited. Refusals travel back as
 * values, and the first one ends the call. The run event and the change notices follow the write,
 * so they speak of a version that is already stored.
 */
#include "lab/agents/tools/work/strategy_tools.h"

#include <fmt/format.h>

#include "lab/home/events.h"
#include "lab/home/with_store.h"
#include "lab/store/ids.h"

namespace orvo::lab::tools::rules {

using nlohmann::json;

namespace {

constexpr std::size_t max_provenance = 40;

// The fields are read in a fixed order, and the first bad one gives the refusal: an entry lacking
// both `rule` and `limitations` is refused for `rule`.
Checked<store::ComponentProvenance> provenance_entry(json const& entry) {
    struct Field {
        std::string_view key;
        std::size_t limit;
        std::string store::ComponentProvenance::*slot;
    };
    using P = store::ComponentProvenance;
    // Ties each JSON key to its length limit and to the member that receives the text, so another
    // required text field needs one more row and no new code. `evidence` is a list and does not
    // fit the table.
    static constexpr Field fields[] = {{"component", 80, &P::component},     {"rule", 4000, &P::rule},
                                       {"source", 1000, &P::source},         {"why", 4000, &P::why},
                                       {"authorAgent", 64, &P::author_agent}};
    P out;
    for (auto const& field : fields) {
        auto text = required_str_arg(entry, field.key, field.limit);
        if (!text)
            return std::move(text).release_error();
        out.*field.slot = std::move(text).release_value();
    }
    auto evidence = string_list_arg(entry, provenance_evidence.name, provenance_evidence.max_items, provenance_evidence.max_chars);
    if (!evidence)
        return std::move(evidence).release_error();
    out.evidence = std::move(evidence).release_value();
    auto limitations = required_str_arg(entry, "limitations", 4000);
    if (!limitations)
        return std::move(limitations).release_error();
    out.limitations = std::move(limitations).release_value();
    return out;
}

}  // namespace

// None and an empty list are different answers: none means that the call gave no provenance, which
// a create refuses and a revision fills from the current version, while an empty list counts as
// given.
Checked<std::optional<std::vector<store::ComponentProvenance>>> provenance_arg(json const& args) {
    auto const* value = present_member(args, "provenance");
    if (!value)
        return std::optional<std::vector<store::ComponentProvenance>>();
    // The count is tested before an entry is parsed, so an overlong list costs no parsing; exactly
    // 40 entries pass.
    if (value->is_array() && value->size() > max_provenance)
        return Refusal{fmt::format("\u201cprovenance\u201d has more than {} entries.", max_provenance)};
    if (!value->is_array())
        return Refusal{"\u201cprovenance\u201d must be a list of component entries."};
    std::vector<store::ComponentProvenance> entries;
    for (auto const& item : *value) {
        auto entry = provenance_entry(item);
        if (!entry)
            return std::move(entry).release_error();
        entries.push_back(std::move(entry).release_value());
    }
    return std::optional(std::move(entries));
}

// None when the argument is not given, as with the provenance. For a revision the difference
// matters: none keeps the current version's hypotheses, an empty list replaces them with no
// hypotheses.
Checked<std::optional<std::vector<std::string>>> hypothesis_ids_arg(json const& args) {
    if (!present_member(args, strategy_hypotheses.name))
        return std::optional<std::vector<std::string>>();
    auto ids = string_list_arg(args, strategy_hypotheses.name, strategy_hypotheses.max_items,
                               strategy_hypotheses.max_chars);
    if (!ids)
        return std::move(ids).release_error();
    // Tests the id alone, without the store, and stops at the first wrong one. What needs the
    // store is left to `check_strategy_hypotheses`.
    for (auto const& id : *ids)
        if (auto refused = store::check_id_kind(id, "HYP", "a hypothesis"))
            return Refusal{*refused};
    return std::optional(std::move(ids).release_value());
}

}  // namespace orvo::lab::tools::rules

namespace orvo::lab::tools {

using nlohmann::json;

namespace {

constexpr std::size_t name_limit = 120;
constexpr std::size_t change_note_limit = 4000;
// Applies to the event's title; the version itself keeps the whole note.
constexpr std::size_t titled_note = 160;
constexpr std::initializer_list<store::TaskKind> strategy_kinds = {store::TaskKind::Plan, store::TaskKind::ChiefReview};

// `missing` is the caller's wording for an absent spec, since the two tools ask for it
// differently. A `spec` that is given but refused by the parser keeps the parser's own text.
Checked<json> spec_arg(json const& args, char const* missing) {
    auto spec = rules::optional_object_arg(args, "spec");
    if (!spec)
        return std::move(spec).release_error();
    if (!*spec)
        return Refusal{missing};
    return std::move(**spec);
}

// The run's task, which must be a plan or chief review task of the CQRO.
Checked<store::LabTask> cqro_task(store::LabStore& store, CallerInLab const& who, LabRunContext const& run,
                                  std::string_view tool) {
    auto task = run_task(store, run);
    if (!task)
        return std::move(task).release_error();
    return require_cqro_task(who.caller.id, std::move(*task), tool, strategy_kinds);
}

// For callers that need to know whether the task qualifies and have no use for the task itself.
std::optional<std::string> refusal_of(Checked<store::LabTask> const& task) {
    if (!task)
        return task.error().text;
    return std::nullopt;
}

// A failed lookup and an unknown id both end as refusals, so a caller that gets past the error
// test holds a real row.
Checked<store::Strategy> existing_strategy(store::LabStore& store, std::string const& id) {
    auto found = store::find_strategy(store, id);
    if (!found)
        return Refusal{found.error().fmt()};
    if (!*found)
        return Refusal{fmt::format("Strategy {} was not found", id)};
    return std::move(**found);
}

}  // namespace

// Takes no store, so a malformed call is refused before it occupies the store lane.
Checked<StrategyCreateArgs> strategy_create_args(json const& args) {
    StrategyCreateArgs out;
    auto name = rules::required_str_arg(args, "name", name_limit);
    if (!name)
        return std::move(name).release_error();
    out.name = std::move(name).release_value();
    auto spec = spec_arg(args, "Missing required argument \u201cspec\u201d (a mivor.strategy/1 object).");
    if (!spec)
        return std::move(spec).release_error();
    out.spec = std::move(spec).release_value();
    auto provenance = rules::provenance_arg(args);
    if (!provenance)
        return std::move(provenance).release_error();
    // A first version has no predecessor to take its provenance from, so here the argument is
    // required.
    if (!*provenance)
        return Refusal{"Missing required argument \u201cprovenance\u201d."};
    out.provenance = std::move(**provenance);
    auto hypotheses = rules::hypothesis_ids_arg(args);
    if (!hypotheses)
        return std::move(hypotheses).release_error();
    // Not given and empty mean the same for a new strategy: it starts without hypotheses.
    out.hypotheses = (*hypotheses).value_or(std::vector<std::string>{});
    return out;
}

Checked<StrategyReviseArgs> strategy_revise_args(json const& args) {
    StrategyReviseArgs out;
    auto id = rules::required_id_arg(args, "strategyId", "STR", "a strategy");
    if (!id)
        return std::move(id).release_error();
    out.strategy_id = std::move(id).release_value();
    auto spec = spec_arg(args, "Missing required argument \u201cspec\u201d (the complete new mivor.strategy/1 spec).");
    if (!spec)
        return std::move(spec).release_error();
    out.spec = std::move(spec).release_value();
    auto note = rules::required_str_arg(args, "changeNote", change_note_limit);
    if (!note)
        return std::move(note).release_error();
    out.change_note = std::move(note).release_value();
    auto provenance = rules::provenance_arg(args);
    if (!provenance)
        return std::move(provenance).release_error();
    // Stays optional, like the hypotheses below: what none stands for depends on the current
    // version, which is read later in `store_strategy_revision`.
    out.provenance = std::move(provenance).release_value();
    auto hypotheses = rules::hypothesis_ids_arg(args);
    if (!hypotheses)
        return std::move(hypotheses).release_error();
    out.hypotheses = std::move(hypotheses).release_value();
    return out;
}

// Runs twice for one create: before the validation, so that a call bound to be refused does not
// wait for it, and again in `store_new_strategy` just before the insert.
std::optional<std::string> check_strategy_create(store::LabStore& store, CallerInLab const& who,
                                                 LabRunContext const& run, StrategyCreateArgs const& args) {
    if (auto refused = refusal_of(cqro_task(store, who, run, "lab_strategy_create")))
        return refused;
    if (auto refused = check_strategy_hypotheses(store, args.hypotheses))
        return refused;
    return check_provenance(store, who.roster, args.provenance);
}

// Covers what the call itself gave. The comparison of spec hashes has to wait for the validated
// spec, and inherited lists and the ids cited in the change note are checked in
// `store_strategy_revision`.
std::optional<std::string> check_strategy_revise(store::LabStore& store, CallerInLab const& who,
                                                 LabRunContext const& run, StrategyReviseArgs const& args) {
    if (auto refused = refusal_of(cqro_task(store, who, run, "lab_strategy_revise")))
        return refused;
    auto strategy = existing_strategy(store, args.strategy_id);
    if (!strategy)
        return strategy.error().text;
    if (args.hypotheses)
        if (auto refused = check_strategy_hypotheses(store, *args.hypotheses))
            return refused;
    if (args.provenance)
        if (auto refused = check_provenance(store, who.roster, *args.provenance))
            return refused;
    return std::nullopt;
}

Checked<store::CreatedStrategy> store_new_strategy(store::LabStore& store, CallerInLab const& who,
                                                   LabRunContext const& run, StrategyCreateArgs const& args,
                                                   work::ValidatedSpec const& spec) {
    // The earlier check may be out of date by now: the task, the hypotheses or the roster can have
    // changed during the validation.
    if (auto refused = check_strategy_create(store, who, run, args))
        return Refusal{*refused};
    store::NewStrategy strategy;
    strategy.name = args.name;
    strategy.created_by = who.caller.id;
    strategy.session_id = run_session(run);
    // Spec and hash are both taken from the validator's result and not from `args.spec`, so that
    // the stored pair belongs together.
    strategy.version.spec = spec.spec;
    strategy.version.spec_hash = spec.spec_hash;
    strategy.version.provenance = args.provenance;
    strategy.version.hypotheses = args.hypotheses;
    strategy.version.change_note = "Version 1";
    strategy.version.created_by = who.caller.id;
    return as_checked(store::insert_strategy(store, std::move(strategy)));
}

// Settles what the new version inherits, then checks and inserts it. It does not go through
// `check_strategy_revise`, because it needs the strategy row itself and has to check the lists
// that will be stored, whether given or inherited.
Checked<RevisedStrategy> store_strategy_revision(
    store::LabStore& store, CallerInLab const& who, LabRunContext const& run, StrategyReviseArgs const& args,
    work::ValidatedSpec const& spec) {
    if (auto refused = refusal_of(cqro_task(store, who, run, "lab_strategy_revise")))
        return Refusal{*refused};
    auto strategy = existing_strategy(store, args.strategy_id);
    if (!strategy)
        return std::move(strategy).release_error();
    std::optional<store::StrategyVersion> current;
    // A strategy without a current version skips the comparison and inherits nothing.
    if (strategy->current_version_id) {
        auto found = store::find_strategy_version(store, *strategy->current_version_id);
        if (!found)
            return Refusal{found.error().fmt()};
        if (!*found)
            return Refusal{fmt::format("Strategy version {} was not found", *strategy->current_version_id)};
        current = std::move(**found);
        // Compares with the current version alone. With hash A in v1 and B in v2, sending A again
        // passes this test, while sending B is refused even when the note or the provenance is
        // new.
        if (current->spec_hash == spec.spec_hash)
            return Refusal{fmt::format(
                "The spec is identical to {} (v{}, same spec hash); a new version needs a real change.", current->id,
                current->version)};
    }
    store::NewStrategyVersion version;
    // A given list wins even when it is empty; otherwise the current version's list carries over,
    // and without a current version it is empty.
    version.hypotheses = args.hypotheses ? *args.hypotheses
                         : current      ? current->hypotheses
                                        : std::vector<std::string>{};
    // Run on the list as settled above, so inherited hypotheses have to pass today's check too,
    // and not just the one made when they were first stored.
    if (auto refused = check_strategy_hypotheses(store, version.hypotheses))
        return Refusal{*refused};
    version.provenance = args.provenance ? *args.provenance
                         : current      ? current->provenance
                                        : std::vector<store::ComponentProvenance>{};
    // Inherited entries are held against the present roster in the same way.
    if (auto refused = check_provenance(store, who.roster, version.provenance))
        return Refusal{*refused};
    if (auto refused = store::check_cited_ids(store, {args.change_note}))
        return Refusal{*refused};
    version.spec = spec.spec;
    version.spec_hash = spec.spec_hash;
    version.change_note = args.change_note;
    version.created_by = who.caller.id;
    auto written = store::insert_strategy_version(store, args.strategy_id, std::move(version));
    if (!written)
        return Refusal{written.error().fmt()};
    // The row fetched above dates from before the insert, so it is read again for the answer to
    // show the strategy as it now stands.
    auto after = store::get_strategy(store, args.strategy_id);
    if (!after)
        return Refusal{after.error().fmt()};
    return RevisedStrategy{std::move(after).release_value(), std::move(written).release_value()};
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::work {

using nlohmann::json;

namespace {

json strategy_answer(store::Strategy const& strategy, store::StrategyVersion const& version, char const* note) {
    return {{"note", note},
            {"specHash", version.spec_hash},
            {"status", store::status_text(strategy.status)},
            {"strategyId", strategy.id},
            {"strategyVersionId", version.id},
            {"version", version.version}};
}

// The version carries its strategy's id, so it is enough to fill both references.
Refs strategy_refs(store::StrategyVersion const& version) {
    Refs refs;
    refs.strategy_id = version.strategy_id;
    refs.strategy_version_id = version.id;
    return refs;
}

// The two phases are plain function pointers: a tool plugs into `check_validate_store` by naming
// its check and its write, and whatever they need arrives as parameters.
template <class Args>
using CheckPhase = std::optional<std::string> (*)(store::LabStore&, CallerInLab const&, LabRunContext const&,
                                                  Args const&);
template <class Args, class Stored>
using StorePhase = Checked<Stored> (*)(store::LabStore&, CallerInLab const&, LabRunContext const&, Args const&,
                                       ValidatedSpec const&);

// The caller and the lab, fetched afresh for each phase on the store lane.
template <class Stored, class Phase>
Checked<Stored> in_lab(LabToolCall const& call, Phase phase) {
    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    // The handle lives until the phase returns, so a phase has to return values of its own and no
    // references into the store.
    auto store = who->lab->store();
    return phase(*store, *who);
}

// Check on the store lane, validate off it, then check again and write on it.
template <class Args, class Stored>
boost::asio::awaitable<Checked<Stored>> check_validate_store(LabToolCall const& call, Args const& args,
                                                             CheckPhase<Args> check, StorePhase<Args, Stored> write) {
    // The phases capture by reference across the awaits. That holds because they live in this
    // coroutine's frame, and because the calling tool keeps `call` and `args` alive while it
    // awaits the result.
    auto check_phase = [&] {
        // The bool carries nothing; success is the absence of a refusal.
        return in_lab<bool>(call, [&](store::LabStore& store, CallerInLab const& who) -> Checked<bool> {
            if (auto refused = check(store, who, *call.run, args))
                return Refusal{*refused};
            return true;
        });
    };
    auto checking = on_store_lane(*call.app, check_phase);
    auto checked = co_await std::move(checking);
    if (!checked)
        co_return std::move(checked).release_error();
    // The store handle of the check phase is already gone here, so the lane is free for other work
    // however long the validation takes.
    auto validating = validate_strategy_spec(call, args.spec);
    auto spec = co_await std::move(validating);
    if (!spec)
        co_return std::move(spec).release_error();
    // Fetches the caller and the store again through `in_lab`, since nothing from the first visit
    // is kept across the validation.
    auto write_phase = [&] {
        return in_lab<Stored>(call, [&](store::LabStore& store, CallerInLab const& who) {
            return write(store, who, *call.run, args, *spec);
        });
    };
    auto writing = on_store_lane(*call.app, write_phase);
    co_return co_await std::move(writing);
}

}  // namespace

boost::asio::awaitable<ToolAnswer> strategy_create(LabToolCall const& call) {
    auto args = strategy_create_args(call.args);
    if (!args)
        co_return std::move(args).release_error();
    auto storing = check_validate_store<StrategyCreateArgs, store::CreatedStrategy>(call, *args, check_strategy_create,
                                                                                   store_new_strategy);
    auto created = co_await std::move(storing);
    if (!created)
        co_return std::move(created).release_error();

    // The names refer into `created`, which therefore has to stay untouched until the reply is
    // built.
    auto const& [strategy, version] = *created;
    auto refs = strategy_refs(version);
    auto event = events::NewEvent::of("strategy_created",
                                      fmt::format("{} v1 created: {}", strategy.id, strategy.name));
    event.level = events::EventLevel::Success;
    // Copied and not moved, as the reply carries the same references.
    event.refs = refs;
    event = events::with_detail(std::move(event), json{{"hypotheses", version.hypotheses},
                                                       {"specHash", version.spec_hash},
                                                       {"strategyId", strategy.id},
                                                       {"strategyVersionId", version.id}});
    // The outcome is dropped on purpose: the strategy is stored by now, and an unrecorded event
    // must not turn the answer into a refusal.
    auto recording = record_run_event_on_lane(call, std::move(event));
    (void)co_await std::move(recording);
    // Sent after the write, so that a listener that reloads on the notice can find the new
    // strategy.
    events::emit_changed(*call.app, events::ChangeKind::Strategies, strategy.id);
    // Carries no id, since one strategy can link several hypotheses; it is sent even when the list
    // is empty.
    events::emit_changed(*call.app, events::ChangeKind::Hypotheses, std::nullopt);
    co_return LabToolReply{strategy_answer(strategy, version, "Request a backtest of this version with lab_backtest_request."),
                           version.id, refs};
}

boost::asio::awaitable<ToolAnswer> strategy_revise(LabToolCall const& call) {
    auto args = strategy_revise_args(call.args);
    if (!args)
        co_return std::move(args).release_error();
    // Goes through the same phases as a create, with the revision's own check and write. A refusal
    // from either, or from the validation, comes back through `revised`.
    auto storing = check_validate_store<StrategyReviseArgs, RevisedStrategy>(call, *args, check_strategy_revise,
                                                                             store_strategy_revision);
    auto revised = co_await std::move(storing);
    if (!revised)
        co_return std::move(revised).release_error();

    auto const& [strategy, version] = *revised;
    auto refs = strategy_refs(version);
    // The title holds the version number and the start of the note, such as "STR-4 v3 created: "
    // and then the clipped text.
    auto event = events::NewEvent::of("strategy_revised",
                                      fmt::format("{} v{} created: {}", strategy.id, version.version,
                                                  rules::clip_text(version.change_note, titled_note)));
    event.refs = refs;
    event = events::with_detail(std::move(event), json{{"specHash", version.spec_hash},
                                                       {"strategyId", strategy.id},
                                                       {"strategyVersionId", version.id},
                                                       {"version", version.version}});
    auto recording = record_run_event_on_lane(call, std::move(event));
    (void)co_await std::move(recording);
    events::emit_changed(*call.app, events::ChangeKind::Strategies, strategy.id);
    // The reply names the new version, not the strategy, as its main id, just as a create does;
    // the strategy's id is in the answer and in the references.
    co_return LabToolReply{
        strategy_answer(strategy, version, "A new version is a new trial; earlier verdicts stay with the earlier versions."),
        version.id, refs};
}

}  // namespace orvo::lab::tools::work
