"""The worker method audit.run: the automated checks of one audit kind over a backtest's results.json.

A failed critical check makes the automated verdict `invalid` for data integrity and `fail` for the other
kinds; a failed major or minor check gives `pass_with_warnings`; otherwise `pass`.
"""

import json
from pathlib import Path

import numpy as np
import pandas as pd

from . import datasets
from .errors import WorkerError

JUMP = 0.35  # a close-to-close move of more than 35 % in either direction
SPLIT_RATIOS = (1 / 4, 1 / 3, 1 / 2, 2 / 3, 3 / 2, 2.0, 3.0, 4.0)
FLAT_DAYS = 3  # this many days in a row without volume and without a price change
GAP_DAYS = 3  # this many business days in a row missing

KINDS = ("data_integrity", "statistical", "execution")


def _check(id_, title, severity, passed, detail, metrics=None):
    return {"id": id_, "title": title, "severity": severity, "passed": bool(passed), "detail": detail,
            "metrics": metrics}


def data_checks(doc, spec, context):
    period = doc.get("period", {})
    holdout = period.get("holdoutStart")
    trades = doc.get("trades", [])
    late = [t["id"] for t in trades if holdout and doc.get("mode") != "final_holdout" and t["exitDate"] >= holdout]
    ahead = [t["id"] for t in trades if not t["signalDate"] < t["entryDate"] <= t["exitDate"]]
    bad_prices = [t["id"] for t in trades if not (t["entryPrice"] > 0 and t["exitPrice"] > 0)]
    found = bar_findings(doc)
    return [
        _check("holdout_untouched", "No research trade reaches into the holdout", "critical", not late,
               f"{len(late)} trades reach the holdout." if late else "No trade reaches the holdout.",
               {"trades": len(late)}),
        _check("no_lookahead", "Every trade enters after its signal", "critical", not ahead,
               f"{len(ahead)} trades enter on or before their signal day." if ahead else "All entries follow signals."),
        _check("positive_prices", "Prices are positive", "major", not bad_prices,
               f"{len(bad_prices)} trades have a price of zero or below." if bad_prices else "All prices are positive."),
        _check("data_versions", "Every input has a data version", "minor", bool(doc.get("dataVersions")),
               "The run names its data versions." if doc.get("dataVersions") else "No data versions were recorded."),
        _check("split_left", "No split is left in the adjusted bars", "critical", not found["splits"],
               _listed(found["splits"], "No move looks like an unadjusted split."),
               {"days": len(found["splits"])}),
        _check("price_jumps", f"No close-to-close move beyond {JUMP:.0%}", "major", not found["jumps"],
               _listed(found["jumps"], f"No move beyond {JUMP:.0%}."), {"days": len(found["jumps"])}),
        _check("flat_volume", f"No {FLAT_DAYS} days in a row without volume or a price change", "major",
               not found["flat"], _listed(found["flat"], "No flat stretch without volume."),
               {"stretches": len(found["flat"])}),
        _check("missing_days", "No missing business days", "major", not found["missing"],
               _listed(found["missing"], "No business day is missing."), {"gaps": len(found["missing"])}),
    ]


def bar_findings(doc) -> dict:
    """What the run's bars show per symbol: unexplained jumps, flat days without volume, missing days. A jump
    is a split left in the bars when its size is within 3 % of a split ratio; business days count as missing
    when GAP_DAYS or more in a row are absent, or when the symbol lacks a day the other symbols traded."""
    period = doc.get("period", {})
    symbols = [k.rsplit("/", 1)[-1] for k in doc.get("dataVersions", {})]
    found = {"jumps": [], "splits": [], "flat": [], "missing": []}
    frames = {}
    for s in symbols:
        try:
            bars = datasets.load_bars(s, until=period.get("end"))
        except datasets.MissingData:
            continue
        frames[s] = bars[bars["date"] >= period.get("start", "")].reset_index(drop=True)
    traded = set().union(*[set(f["date"]) for f in frames.values()]) if frames else set()
    for s, bars in frames.items():
        close = bars["close"].to_numpy(float)
        ratio = close[1:] / close[:-1]
        for i in np.flatnonzero(np.abs(ratio - 1.0) > JUMP):
            near = any(abs(ratio[i] / r - 1.0) < 0.03 for r in SPLIT_RATIOS)
            found["splits" if near else "jumps"].append(f"{s} {bars['date'].iloc[i + 1]} ({ratio[i] - 1:+.0%})")
        still = (bars["volume"].to_numpy(float) == 0) & np.concatenate(([False], ratio == 1.0))
        run = 0
        for i, flat in enumerate(still):
            run = run + 1 if flat else 0
            if run == FLAT_DAYS:
                found["flat"].append(f"{s} from {bars['date'].iloc[i - FLAT_DAYS + 1]}")
        have = set(bars["date"])
        days = pd.bdate_range(bars["date"].iloc[0], bars["date"].iloc[-1]).strftime("%Y-%m-%d")
        absent = [d for d in days if d not in have]
        gaps, streak = [], []
        for d in days:
            if d in have:
                if len(streak) >= GAP_DAYS:
                    gaps.append(f"{s} {streak[0]} to {streak[-1]}")
                streak = []
            else:
                streak.append(d)
        others = [d for d in absent if d in traded]
        found["missing"] += gaps + [f"{s} {d}" for d in others if f"{s} {d}" not in gaps][:20]
    return found


def _listed(items, none: str) -> str:
    if not items:
        return none
    return f"{len(items)}: " + ", ".join(items[:10]) + (" …" if len(items) > 10 else "")


def stats_checks(doc, spec, context):
    trades = doc.get("trades", [])
    stats = doc.get("stats", {})
    dsr = stats.get("deflatedSharpe")
    t = stats.get("tStatR")
    return [
        _check("enough_trades", "At least 30 trades", "major", len(trades) >= 30, f"{len(trades)} trades.",
               {"trades": len(trades)}),
        _check("deflated_sharpe", "Deflated Sharpe ratio of 0.95 or more", "major", dsr is not None and dsr >= 0.95,
               f"Deflated Sharpe ratio {dsr} over {stats.get('nTrials')} trials.", {"deflatedSharpe": dsr}),
        _check("t_stat", "t statistic of the trades' R above 2", "minor", t is not None and t > 2,
               f"t statistic {t}.", {"tStatR": t}),
        _check("trials_counted", "Earlier trials are counted", "critical",
               isinstance(stats.get("nTrials"), int) and stats["nTrials"] >= int(context.get("nTrials", 0) or 0),
               f"nTrials {stats.get('nTrials')} against {context.get('nTrials')} recorded."),
    ]


def exec_checks(doc, spec, context):
    trades = doc.get("trades", [])
    costs = sum(t.get("costs", 0) for t in trades)
    ambiguous = sum(1 for t in trades if t.get("ambiguous"))
    share = ambiguous / len(trades) if trades else 0.0
    holding = [t["id"] for t in trades if t.get("holdingBars", 0) < 0]
    return [
        _check("costs_applied", "Trading costs are charged", "critical", costs > 0 or not trades,
               f"Costs of {costs:.2f} over {len(trades)} trades.", {"costs": costs}),
        _check("ambiguous_bars", "Few trades hit stop and target in one bar", "major", share <= 0.1,
               f"{ambiguous} ambiguous trades ({share:.1%}).", {"share": share}),
        _check("holding_bars", "Holding times are not negative", "critical", not holding,
               f"{len(holding)} trades with negative holding times." if holding else "All holding times are sound."),
    ]


def verdict(kind: str, checks: list) -> str:
    failed = {c["severity"] for c in checks if not c["passed"]}
    if "critical" in failed:
        return "invalid" if kind == "data_integrity" else "fail"
    if failed & {"major", "minor"}:
        return "pass_with_warnings"
    return "pass"


def run(params: dict) -> dict:
    kind = params.get("kind")
    if kind not in KINDS:
        raise WorkerError("bad_request", f"Unknown audit kind {kind}.")
    folder = params.get("artifactDir")
    if not isinstance(folder, str):
        raise WorkerError("bad_request", "audit.run needs the backtest's artifactDir.")
    path = Path(folder) / "results.json"
    try:
        doc = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise WorkerError("bad_request", f"{path} does not exist; the backtest has no results to audit.") from None
    context = params.get("context") if isinstance(params.get("context"), dict) else {}
    spec = params.get("spec") if isinstance(params.get("spec"), dict) else {}
    checks = {"data_integrity": data_checks, "statistical": stats_checks, "execution": exec_checks}[kind](
        doc, spec, context)
    v = verdict(kind, checks)
    failed = [c["id"] for c in checks if not c["passed"]]
    summary = f"{len(checks) - len(failed)} of {len(checks)} checks passed" + (
        f"; failed: {', '.join(failed)}." if failed else ".")
    return {"checks": checks, "verdict": v, "summary": summary}
