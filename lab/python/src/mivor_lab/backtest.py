"""The worker method backtest.run: simulate a strategy version under a suite plan and write results.json, with
the zone of every trade beside it in zones.json.

Research and validation runs read bars up to the day before the mission's holdout start and never a later
one; only a final_holdout run reads the holdout, which is then its own segment.
"""

import datetime as _dt
import hashlib
import json
import math

import numpy as np
import pandas as pd

from . import __version__, code_version, datasets, engine, paths, report, strategy
from .chart import ZONES_FILE
from .errors import WorkerError

MODES = ("research", "validation", "final_holdout")
SEGMENT_ORDER = ("full", "in_sample", "validation", "out_of_sample", "holdout")
def zones_of(trades: list[dict]) -> dict:
    """What zones.json holds beside results.json: each trade's zone with its id, under the trade's id."""
    return {"schema": "mivor.zones/1",
            "zones": {t["id"]: {"zoneId": t["zoneId"], **t["_zone"]} for t in trades if t.get("_zone")}}


def day_before(date: str) -> str:
    return (_dt.date.fromisoformat(date) - _dt.timedelta(days=1)).isoformat()


def seed_of(text: str) -> int:
    return int.from_bytes(hashlib.sha256(text.encode("utf-8")).digest()[:8], "big") & ((1 << 63) - 1)


def _number(value, default):
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value) \
        else default


def _split_dates(dates: list[str], splits) -> tuple[str | None, str | None]:
    splits = splits if isinstance(splits, dict) else {}
    train = _number(splits.get("train"), 0.6)
    validation = _number(splits.get("validation"), 0.2)
    test = _number(splits.get("test"), 0.2)
    total = train + validation + test
    if not dates or total <= 0:
        return None, None
    n = len(dates)
    a = max(1, min(n, int(round(n * train / total))))
    b = max(a, min(n, int(round(n * (train + validation) / total))))
    return dates[a - 1], dates[b - 1]


def load_universe(spec: dict, plan: dict, until: str | None, progress) -> dict:
    start = plan.get("start") if isinstance(plan.get("start"), str) else None
    end = plan.get("end") if isinstance(plan.get("end"), str) else None
    if until is not None and (end is None or end > until):
        end = until
    frames = {}
    symbols = spec["universe"]["symbols"]
    for i, symbol in enumerate(symbols):
        try:
            bars = datasets.load_bars(symbol, until=end)
        except datasets.MissingData as error:
            raise WorkerError("bad_request", str(error)) from None
        if start is not None:
            bars = bars[bars["date"] >= start].reset_index(drop=True)
        if len(bars) < 2:
            raise WorkerError("bad_request", f"{symbol} has fewer than two bars in the tested period.")
        frames[symbol] = bars
        if progress:
            progress(f"loaded {symbol}", 10.0 * (i + 1) / len(symbols))
    return frames


def run(params: dict, progress=None) -> dict:
    backtest_id = params.get("backtestId")
    if not isinstance(backtest_id, str) or not backtest_id.startswith("BT"):
        raise WorkerError("bad_request", "backtest.run needs a backtestId.")
    checked = strategy.validate(params.get("spec"))
    if not checked["ok"]:
        raise WorkerError("bad_request", "The spec is not valid: " + "; ".join(checked["errors"]))
    spec = checked["normalized"]
    plan = params.get("plan") if isinstance(params.get("plan"), dict) else {}
    mode = plan.get("mode", "research")
    if mode not in MODES:
        raise WorkerError("bad_request", f"Unknown mode {mode}.")
    holdout = plan.get("holdoutStart") if isinstance(plan.get("holdoutStart"), str) else None
    if mode == "final_holdout" and holdout is None:
        raise WorkerError("bad_request", "A final_holdout run needs the mission's holdoutStart.")
    until = None if mode == "final_holdout" or holdout is None else day_before(holdout)
    costs = plan.get("costs") if isinstance(plan.get("costs"), dict) else {}
    multiplier = _number(costs.get("multiplier"), 1.0)
    trials = params.get("trials") if isinstance(params.get("trials"), dict) else {}

    frames = load_universe(spec, plan, until, progress)
    trades = []
    for i, (symbol, bars) in enumerate(frames.items()):
        trades.extend(engine.simulate_symbol(engine.prepare(symbol, bars, spec), spec, multiplier))
        if progress:
            progress(f"simulated {symbol}", 10.0 + 70.0 * (i + 1) / len(frames))
    trades.sort(key=lambda t: (t["entryDate"], t["symbol"]))
    doc = build_results(backtest_id, params.get("strategyVersionId", ""), mode, spec, plan, holdout, frames,
                        trades, trials, multiplier)
    folder = paths.artifacts_dir() / backtest_id
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    # The zones first: a folder with results.json always has the zones of its trades.
    datasets._write_atomic(folder / ZONES_FILE, json.dumps(zones_of(trades), separators=(",", ":"),
                                                           allow_nan=False).encode("utf-8"))
    datasets._write_atomic(folder / "results.json",
                           json.dumps(doc, separators=(",", ":"), allow_nan=False).encode("utf-8"))
    if progress:
        progress("results written", 100.0)
    headline_segment = {"research": "full", "validation": "validation", "final_holdout": "holdout"}[mode]
    headline = doc["segments"].get(headline_segment) or doc["segments"]["full"]
    return {
        "backtestId": backtest_id,
        "headline": headline,
        "segments": doc["segments"],
        "warnings": doc["warnings"],
        "trialSharpe": headline.get("sharpe"),
        "dataVersions": doc["dataVersions"],
        "codeVersion": doc["codeVersion"],
        "artifactDir": str(folder),
    }


def build_results(backtest_id, version_id, mode, spec, plan, holdout, frames, trades, trials, multiplier) -> dict:
    all_dates = sorted(set().union(*[set(f["date"]) for f in frames.values()]))
    research_dates = [d for d in all_dates if holdout is None or d < holdout]
    in_sample_end, validation_end = _split_dates(research_dates, plan.get("splits"))

    def segment_of(date: str) -> str:
        if holdout is not None and date >= holdout:
            return "holdout"
        if in_sample_end is None or date <= in_sample_end:
            return "in_sample"
        return "validation" if date <= validation_end else "out_of_sample"

    for t in trades:
        t["segment"] = segment_of(t["entryDate"])
    n_symbols = len(frames)
    net = report.equity_curve(np.array(all_dates), trades, n_symbols)
    gross = report.equity_curve(np.array(all_dates), trades, n_symbols, gross=True)
    closes = pd.DataFrame({s: f.set_index("date")["close"] for s, f in frames.items()}).reindex(all_dates).ffill()
    bench = (closes / closes.bfill().iloc[0]).mean(axis=1) * engine.CAPITAL
    seg_of_day = pd.Series([segment_of(d) for d in all_dates], index=all_dates)

    def segment_sets(curve, use_gross):
        out = {}
        for name in SEGMENT_ORDER:
            mask = np.ones(len(all_dates), bool) if name == "full" else (seg_of_day == name).to_numpy()
            if not mask.any():
                continue
            first = int(np.argmax(mask))
            before = engine.CAPITAL if first == 0 else float(curve["equity"].iloc[first - 1])
            ts = trades if name == "full" else [t for t in trades if t["segment"] == name]
            out[name] = report.metric_set(curve["equity"][mask], curve["exposure"][mask], ts, before, use_gross)
        return out

    segments = segment_sets(net, False)
    gross_sets = segment_sets(gross, True)
    dd = net["equity"] / net["equity"].cummax().clip(lower=engine.CAPITAL) - 1.0
    equity = [{"date": d, "equity": float(net["equity"].iloc[i]), "grossEquity": float(gross["equity"].iloc[i]),
               "benchmark": report.finite(float(bench.iloc[i])), "drawdown": float(dd.iloc[i]),
               "exposure": float(net["exposure"].iloc[i]), "segment": seg_of_day.iloc[i]}
              for i, d in enumerate(all_dates)]
    monthly, yearly = report.monthly_yearly(net["equity"], bench, trades)
    r = np.array([t["r"] for t in trades], float)
    warnings = []
    low_power = None
    if len(trades) < 30:
        low_power = f"Only {len(trades)} trades: too few for the statistics to say much."
        warnings.append(low_power)
    n_trials = int(_number(trials.get("n"), 0)) + 1
    rets = net["equity"].pct_change().fillna(net["equity"].iloc[0] / engine.CAPITAL - 1.0).to_numpy()
    se = r.std(ddof=1) / math.sqrt(len(r)) if len(r) > 1 else None
    stats = {
        "tStatR": report.finite(r.mean() / se) if se else None,
        "expectancyCi95": [float(r.mean() - 1.96 * se), float(r.mean() + 1.96 * se)] if se else None,
        "deflatedSharpe": report.deflated_sharpe(rets, n_trials, trials.get("sharpes") or []),
        "nTrials": n_trials,
        "pbo": None,
    }
    monte = None
    mc_plan = plan.get("monteCarlo") if isinstance(plan.get("monteCarlo"), dict) else {}
    if mc_plan.get("enabled") is True:
        monte = report.monte_carlo(trades, int(_number(mc_plan.get("n"), 1000)), seed_of(backtest_id))
    for study in ("walkForward", "sensitivity", "ablation", "control"):
        section = plan.get(study)
        if isinstance(section, dict) and section.get("enabled") is True:
            warnings.append(f"The {study} study is not available in research package {__version__}; it was skipped.")
    public = [{k: v for k, v in t.items() if not k.startswith("_")} for t in trades]
    for t in public:
        t["score"] = report.finite(t["score"])
    return {
        "id": backtest_id,
        "strategyVersionId": version_id,
        "mode": mode,
        "createdAt": _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "period": {"start": all_dates[0], "end": all_dates[-1], "inSampleEnd": in_sample_end,
                   "validationEnd": validation_end, "holdoutStart": holdout},
        "dataVersions": {datasets.bars_key(s): datasets.data_version(s) for s in frames},
        "codeVersion": code_version(),
        "costModel": {**spec["costs"], "multiplier": multiplier, "perSide": True},
        "lowPowerWarning": low_power,
        "segments": segments,
        "gross": gross_sets,
        "equity": equity,
        "monthly": monthly,
        "yearly": yearly,
        "trades": public,
        "distribution": {"r": report.histogram(r), "pnl": report.histogram([t["netPnl"] for t in trades])},
        "bySymbol": report.breakdown(trades, "symbol"),
        "byRegime": report.breakdown(trades, "_regime"),
        "scoreVsR": [{"score": t["score"], "r": t["r"], "symbol": t["symbol"], "tradeId": t["id"]}
                     for t in public if t["score"] is not None],
        "scoreBuckets": report.score_buckets(trades),
        "walkForward": None,
        "sensitivity": None,
        "ablation": None,
        "monteCarlo": monte,
        "control": None,
        "benchmark": [{"name": "equal-weight buy and hold", "netReturn": float(bench.iloc[-1] / engine.CAPITAL - 1),
                       "cagr": None, "sharpe": None,
                       "maxDrawdown": float((bench / bench.cummax() - 1).min())}],
        "stats": stats,
        "warnings": warnings,
    }
