/*
 * Delivers signals to the orchestrator loop through the handle found in the app's managed state,
 * and renders them as text for the log. send_signal reports a missing orchestrator or a refused
 * send as a value, so a caller needs no error handling of its own; debug_text picks the overload
 * for the signal's kind and with_fields builds the line.
 */
#include <fmt/format.h>

#include "core/app.h"
#include "common/log.h"
#include "lab/agents/inbox.h"
#include "lab/store/error.h"

namespace orvo::lab::inbox {

namespace {

constexpr std::string_view log_target = "mivor_lib::lab::orchestrator";

// Borrows the signal's string, so a Field must not be kept beyond the with_fields call it is built
// for.
struct Field {
    std::string_view name;
    std::string const& value;
};

// An empty list would still give "Kind { }", which is why Wake returns its bare name instead of
// coming through here.
std::string with_fields(std::string_view kind, std::initializer_list<Field> fields) {
    std::string out(kind);
    out += " {";
    bool first = true;
    for (auto const& field : fields) {
        out += first ? " " : ", ";
        first = false;
        out += fmt::format("{}: {}", field.name, store::debug_quoted(field.value));
    }
    return out + " }";
}

// std::visit needs an overload for each alternative of Signal, so a new kind does not compile
// until it has one here.
struct DebugText {
    std::string operator()(HypothesisSubmitted const& s) const {
        return with_fields("HypothesisSubmitted", {{"hypothesis_id", s.hypothesis_id}});
    }
    std::string operator()(ReviewSubmitted const& s) const {
        return with_fields("ReviewSubmitted", {{"hypothesis_id", s.hypothesis_id}, {"review_id", s.review_id}});
    }
    std::string operator()(HypothesisRevised const& s) const {
        return with_fields("HypothesisRevised", {{"hypothesis_id", s.hypothesis_id}});
    }
    std::string operator()(HypothesisDecided const& s) const {
        return with_fields("HypothesisDecided",
                           {{"hypothesis_id", s.hypothesis_id}, {"by_agent", s.by_agent}, {"decision", s.decision}});
    }
    std::string operator()(TaskDelegated const& s) const { return with_fields("TaskDelegated", {{"task_id", s.task_id}}); }
    std::string operator()(BacktestRequested const& s) const {
        return with_fields("BacktestRequested", {{"task_id", s.task_id}});
    }
    std::string operator()(BacktestReported const& s) const {
        return with_fields("BacktestReported", {{"backtest_id", s.backtest_id}});
    }
    std::string operator()(AuditSubmitted const& s) const {
        return with_fields("AuditSubmitted", {{"backtest_id", s.backtest_id}, {"audit_id", s.audit_id}});
    }
    std::string operator()(EndEarly const& s) const {
        return with_fields("EndEarly", {{"session_id", s.session_id}, {"reason", s.reason}});
    }
    std::string operator()(Wake const&) const { return "Wake"; }
};

}  // namespace

std::string debug_text(Signal const& signal) { return std::visit(DebugText{}, signal); }

Delivery send_signal(App& app, Signal signal) {
    auto handle = app.state().try_get<OrchestratorHandle>();
    // A handle without a channel counts as no orchestrator, because send would dereference the
    // null pointer.
    if (!handle || !handle->channel) {
        log::debug(log_target, "lab signal before the orchestrator started: {}", debug_text(signal));
        return Delivery::NoOrchestrator;
    }
    // The signal is moved into the message here, so the warning below cannot name it the way the
    // debug line above does.
    if (!handle->send(std::move(signal))) {
        log::warn(log_target, "lab orchestrator loop is gone; a signal was dropped");
        return Delivery::LoopGone;
    }
    return Delivery::Queued;
}

}  // namespace orvo::lab::inbox
