// The rules that settle an audited backtest, top to bottom, the first one met deciding: each rule's name (kept
// with the verdict it gave), the verdict, the modes it applies to and the texts the page shows for it.
#pragma once

#include <string_view>


namespace orvo::lab::store {

enum class VerdictRule { Invalid, Failed, WeakStatistics, ResearchMode, NoCostStress, Passed, HoldoutPassed, HoldoutFailed };
inline constexpr std::string_view verdict_rule_names[] = {"invalid",        "failed",        "weak_statistics",
                                                          "research_mode",  "no_cost_stress", "passed",
                                                          "holdout_passed", "holdout_failed"};

inline std::string_view rule_text(VerdictRule r) { return verdict_rule_names[static_cast<int>(r)]; }

struct VerdictRuleEntry {
    VerdictRule rule;
    // The verdict it gives, by name.
    std::string_view verdict;
    // The modes the rule is weighed for, by name and comma-separated.
    std::string_view modes;
    // The rule as the verdict explanation lists it.
    std::string_view text;
    // What the Dashboard says of a run this rule settled.
    std::string_view statement;
    // What a strategy's status says when this rule set it; empty: the status's own hint.
    std::string_view hint;
};

inline constexpr std::string_view all_modes = "research,validation,final_holdout";

inline constexpr VerdictRuleEntry verdict_rule_table[] = {
    {VerdictRule::Invalid, "invalid", all_modes, "Any auditor rules the backtest INVALID → Invalid",
     "Invalid: the test itself is unsound (for example look-ahead or broken data), so its numbers carry no "
     "information. Shown for inspection only.",
     ""},
    {VerdictRule::Failed, "failed", all_modes,
     "Any auditor FAILS it (including a failed critical automated check) → Failed validation",
     "Failed validation: at least one independent auditor found a disqualifying problem. Shown for inspection only.",
     ""},
    {VerdictRule::WeakStatistics, "inconclusive", all_modes,
     "All audits pass but the statistics are too weak (trades < 30, OOS trades < 10, 95 % CI includes 0, deflated "
     "Sharpe < 0.95) → Inconclusive",
     "Inconclusive: the auditors found no disqualifying flaw, but the evidence is too weak to call it an edge.",
     "The audits passed, but the statistics are not conclusive (too few trades, a confidence interval that includes "
     "zero, or a low deflated Sharpe)."},
    {VerdictRule::ResearchMode, "inconclusive", "research",
     "Otherwise, a research run is exploratory and cannot pass validation → Inconclusive",
     "Inconclusive: a research run is exploratory — its audits passed and its statistics hold, but only a "
     "validation backtest can pass validation.",
     ""},
    {VerdictRule::NoCostStress, "inconclusive", "validation",
     "Otherwise, when the spec charges costs and no cost-stress run (the same plan at costs ×2 or more) ran beside "
     "it → Inconclusive",
     "Inconclusive: the auditors found no disqualifying flaw and the statistics hold, but no cost-stress run was "
     "run beside it, so the edge was never shown to survive higher costs.",
     "The audits passed and the statistics hold, but its validation had no cost-stress run beside it, so the edge "
     "was never shown to survive higher costs."},
    {VerdictRule::Passed, "passed", "validation",
     "Otherwise → Passed (the strategy becomes holdout-ready; the holdout itself is still untouched)",
     "Passed validation on historical data. The strategy is now holdout-ready, but the untouched holdout has not "
     "been evaluated yet — this is not a final result.",
     ""},
    {VerdictRule::HoldoutPassed, "passed", "final_holdout",
     "Otherwise, with a positive net expectancy on the untouched holdout → Passed historical validation (never "
     "“forward validated”)",
     "Passed historical validation, including the untouched holdout. This is a historical result only: there are "
     "no paper or forward results, so it is not forward validated.",
     ""},
    {VerdictRule::HoldoutFailed, "failed", "final_holdout",
     "Otherwise, with a net expectancy on the holdout of 0 or less → Failed validation",
     "Failed on the final holdout: the audits passed, but the net expectancy on the untouched holdout is not "
     "positive. Shown for inspection only.",
     "Its audits passed, but the net expectancy on the untouched holdout was not positive. No agent can overturn "
     "that verdict."},
};

}  // namespace orvo::lab::store
