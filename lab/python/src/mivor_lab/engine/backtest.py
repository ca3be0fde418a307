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
from scipy import stats as sps

from .. import code_version
from ..data import datasets, paths
from ..protocol.errors import WorkerError
from ..protocol.params import BacktestParams
from . import ledger, report, simulate, strategy, studies
from .chart import ZONES_FILE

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


def load_universe(spec: dict, plan: dict, until: str | None, progress, notes: list | None = None) -> dict:
    """Each symbol's bars in the tested period. A bar without a finite open, high, low and close is no bar: it is
    left out, and `notes` (when given) says how many of a symbol's were."""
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
        priced = np.isfinite(bars[["open", "high", "low", "close"]].to_numpy(float)).all(axis=1)
        if not priced.all():
            holes = bars["date"][~priced]
            if notes is not None:
                notes.append(f"{symbol}: {len(holes)} bars without a price were left out (from {holes.iloc[0]} to "
                             f"{holes.iloc[-1]}).")
            bars = bars[priced].reset_index(drop=True)
        if len(bars) < 2:
            raise WorkerError("bad_request", f"{symbol} has fewer than two bars in the tested period.")
        frames[symbol] = bars
        if progress:
            progress(f"loaded {symbol}", 10.0 * (i + 1) / len(symbols))
    return frames


def run(params: BacktestParams, progress=None) -> dict:
    backtest_id = params.get("backtestId")
    if not isinstance(backtest_id, str) or not backtest_id.startswith("BT"):
        raise WorkerError("bad_request", "backtest.run needs a backtestId.")
    checked = strategy.validate(params.get("spec"))
    if not checked["ok"]:
        raise WorkerError("bad_request", "The spec is not valid: " + "; ".join(checked["errors"]))
    spec = checked["normalized"]
    plan = params.get("plan")
    if not isinstance(plan, dict):
        plan = {}
    mode = plan.get("mode", "research")
    if mode not in MODES:
        raise WorkerError("bad_request", f"Unknown mode {mode}.")
    holdout = plan.get("holdoutStart") if isinstance(plan.get("holdoutStart"), str) else None
    if mode == "final_holdout" and holdout is None:
        raise WorkerError("bad_request", "A final_holdout run needs the mission's holdoutStart.")
    until = None if mode == "final_holdout" or holdout is None else day_before(holdout)
    costs = plan.get("costs")
    if not isinstance(costs, dict):
        costs = {}
    multiplier = _number(costs.get("multiplier"), 1.0)
    trials = params.get("trials")
    if not isinstance(trials, dict):
        trials = {}

    sections = {name: studies.section(plan, name)
                for name in ("walkForward", "sensitivity", "ablation", "monteCarlo", "control")}
    bench_symbol = benchmark_symbol(plan)
    notes: list[str] = []  # what the run could not use or compute, for its warnings
    frames = load_universe(spec, plan, until, progress, notes)
    own = {s: f["date"].to_numpy(str) for s, f in frames.items()}
    dates = union_days(frames, own)
    closes = close_matrix(frames, dates, own)
    bench = benchmark_series(bench_symbol, closes, plan, until, frames, own, notes)
    prepared = []
    feats: dict = {}  # the features by symbol and name, which the studies' variants share
    for i, (symbol, bars) in enumerate(frames.items()):
        prepared.append(simulate.prepare(symbol, bars, spec, feats))
        if progress:
            progress(f"prepared {symbol}", 10.0 + 20.0 * (i + 1) / len(frames))
    trades, refused = simulate.portfolio(prepared, spec, multiplier, dates, marks_of(closes),
                                         where=[places(dates, own[x.symbol]) for x in prepared])
    if progress:
        progress("simulated the portfolio", 40.0)
    doc = build_results(backtest_id, params.get("strategyVersionId", ""), mode, spec, plan, holdout, frames,
                        trades, trials, multiplier, closes, refused, bench, sections, progress, feats, notes)
    variants = doc.pop("_variants")
    folder = paths.artifacts_dir() / backtest_id
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    # The zones first: a folder with results.json always has the zones of its trades.
    datasets._write_atomic(folder / ZONES_FILE, json.dumps(zones_of(trades), separators=(",", ":"),
                                                           allow_nan=False).encode("utf-8"))
    datasets._write_atomic(folder / "results.json",
                           json.dumps(doc, separators=(",", ":"), allow_nan=False, check_circular=False)
                           .encode("utf-8"))
    if progress:
        progress("results written", 100.0)
    headline_segment = {"research": "full", "validation": "validation", "final_holdout": "holdout"}[mode]
    headline = doc["segments"].get(headline_segment) or doc["segments"]["full"]
    return {
        "backtestId": backtest_id,
        "headline": headline,
        "segments": doc["segments"],
        "warnings": doc["warnings"],
        "trialSharpe": trial_sharpe(doc),
        "variants": variants,
        "dataVersions": doc["dataVersions"],
        "codeVersion": doc["codeVersion"],
        "artifactDir": str(folder),
    }


def tested_returns(equity: np.ndarray) -> np.ndarray:
    """The daily returns of the net equity from the capital on: the returns the deflated Sharpe ratio tests."""
    before = np.concatenate(([simulate.CAPITAL], equity[:-1]))
    return equity / before - 1.0


def trial_sharpe(doc: dict) -> float | None:
    """The run's Sharpe ratio for the lab's trial ledger: that of the returns its deflated Sharpe ratio tests,
    annualised, so that every backtest's entry is the same kind of number in the same unit."""
    sr = report.daily_sharpe(tested_returns(np.array([row["equity"] for row in doc["equity"]], float)))
    return report.finite(sr * math.sqrt(252)) if sr is not None else None


def union_days(frames: dict, own: dict | None = None) -> np.ndarray:
    """Every day on which one of the symbols has a bar, in order (`own`: each symbol's days as text, when known)."""
    days = [f["date"].to_numpy(str) for f in frames.values()] if own is None else list(own.values())
    if all(len(d) == len(days[0]) and np.array_equal(d, days[0]) for d in days[1:]):
        return days[0]
    return np.unique(np.concatenate(days))


def places(days: np.ndarray, own: np.ndarray) -> np.ndarray:
    """Where a symbol's days fall among the run's (both in order; the symbol's are among them)."""
    if len(own) == len(days) and np.array_equal(own, days):
        return np.arange(len(days))
    return np.searchsorted(days, own)


def close_matrix(frames: dict, dates: np.ndarray, own: dict | None = None) -> pd.DataFrame:
    """Each symbol's close on every day of the run, carried over days it has no bar (none before its first)."""
    days = np.asarray(dates).astype(str)
    out = {}
    for s, f in frames.items():
        at = places(days, f["date"].to_numpy(str) if own is None else own[s])
        last: np.ndarray = np.full(len(days), -1)
        last[at] = np.arange(len(at))
        last = np.maximum.accumulate(last)
        close = f["close"].to_numpy(float)
        out[s] = np.where(last >= 0, close[np.maximum(last, 0)], np.nan)
    return pd.DataFrame(out, index=pd.Index(dates))


def text_list(value) -> list[str]:
    return [v for v in value if isinstance(v, str)] if isinstance(value, list) else []


def benchmark_symbol(plan: dict):
    """False when the plan turns the benchmark off, the named symbol, or None for the universe's equal weight."""
    value = plan.get("benchmark")
    if value is None:
        return None
    if not isinstance(value, dict):
        raise WorkerError("bad_request", "plan.benchmark must be an object {symbol, enabled}.")
    enabled = value.get("enabled", True)
    if not isinstance(enabled, bool):
        raise WorkerError("bad_request", "plan.benchmark.enabled must be true or false.")
    if not enabled:
        return False
    symbol = value.get("symbol")
    if symbol is None:
        return None
    t = symbol.strip().upper() if isinstance(symbol, str) else ""
    if not strategy.TICKER.match(t or "-"):
        raise WorkerError("bad_request", "plan.benchmark.symbol must be a ticker.")
    return t


def equal_weight(frames: dict, dates, own: dict | None = None, closes: pd.DataFrame | None = None) -> pd.Series:
    """The universe in equal weights from the capital, rebalanced every day: each day compounds the mean return of
    the symbols listed by the day before, a symbol without a bar that day held at its last close (a halted one
    earns nothing while halted and its catch-up at its weight when it trades again), so a symbol that lists later
    joins without moving it. A symbol whose bars have ended (delisted: no bar after its last one up to the run's
    last day) leaves the book after its last bar. `closes`: the symbols' carried closes on `dates`
    (`close_matrix`), when known."""
    carried = close_matrix(frames, dates, own) if closes is None else closes
    values = carried.to_numpy(float)
    out = np.ones(len(values))
    if len(values) > 1:
        before, after = values[:-1], values[1:]
        days = np.asarray(dates).astype(str)
        own_days = [frames[s]["date"].to_numpy(str) if own is None else np.asarray(own[s]) for s in carried.columns]
        last = np.array([places(days, d)[-1] if len(d) else -1 for d in own_days], np.int64)
        listed = np.isfinite(before) & (np.arange(1, len(values))[:, None] <= last[None, :])
        with np.errstate(invalid="ignore", divide="ignore"):
            rets = np.where(listed, after / before - 1.0, 0.0)
        count = listed.sum(axis=1)
        mean = np.divide(rets.sum(axis=1), count, out=np.zeros(len(count)), where=count > 0)
        out[1:] = np.cumprod(1.0 + mean)
    return pd.Series(simulate.CAPITAL * out, index=pd.Index(dates))


def benchmark_series(symbol, closes: pd.DataFrame, plan: dict, until, frames: dict, own: dict | None = None,
                     notes: list | None = None):
    """(name, value per day from the capital) of buy and hold of the named symbol, or of the universe in equal
    weights rebalanced daily; None when the plan turns it off."""
    if symbol is False:
        return None
    if symbol is None:
        return "equal weight, rebalanced daily", equal_weight(frames, closes.index, own, closes)
    bars = load_universe({"universe": {"symbols": [symbol]}}, plan, until, None, notes)[symbol]
    close = bars.set_index("date")["close"].astype(float).reindex(closes.index).ffill().bfill()
    return f"buy and hold {symbol}", close / close.iloc[0] * simulate.CAPITAL


def marks_of(closes: pd.DataFrame) -> dict:
    return {s: closes[s].to_numpy(float) for s in closes.columns}


def benchmark_rows(name, bench: pd.Series, equity: pd.Series) -> list[dict]:
    """The benchmark's row and the strategy's excess over it: the curve of the strategy's equity divided by the
    benchmark's value, both from the capital."""
    if name is None:
        return []
    rows = [{"name": name, **report.curve_metrics(bench.to_numpy(float), simulate.CAPITAL)}]
    relative = equity.to_numpy() / bench.to_numpy(float) * simulate.CAPITAL
    rows.append({"name": f"excess over {name}", **report.curve_metrics(relative, simulate.CAPITAL)})
    return rows


def build_results(backtest_id, version_id, mode, spec, plan, holdout, frames, trades, trials, multiplier,
                  closes, refused=0, bench=None, sections=None, progress=None, feats=None, notes=None) -> dict:
    all_dates = list(closes.index)
    research_dates = [d for d in all_dates if holdout is None or d < holdout]
    in_sample_end, validation_end = _split_dates(research_dates, plan.get("splits"))

    def segment_of(date: str) -> str:
        if holdout is not None and date >= holdout:
            return "holdout"
        if in_sample_end is None or validation_end is None or date <= in_sample_end:
            return "in_sample"
        return "validation" if date <= validation_end else "out_of_sample"

    for t in trades:
        t["segment"] = segment_of(t["entryDate"])
    marks = marks_of(closes)
    day_text = np.asarray(closes.index).astype(str)
    net, gross = report.equity_curves(day_text, trades, marks, simulate.financing_rate(spec))
    bench_name, bench = bench if bench is not None else (None, pd.Series(np.nan, index=closes.index))
    seg_of_day = pd.Series([segment_of(d) for d in all_dates], index=all_dates)
    day_segments = seg_of_day.to_numpy(str)
    masks = {name: np.ones(len(all_dates), bool) if name == "full" else day_segments == name
             for name in SEGMENT_ORDER}
    trades_of = {name: trades if name == "full" else [t for t in trades if t["segment"] == name]
                 for name in SEGMENT_ORDER}

    def segment_sets(curve, use_gross):
        out = {}
        values, exposure = curve["equity"].to_numpy(float), curve["exposure"].to_numpy(float)
        for name in SEGMENT_ORDER:
            mask = masks[name]
            if not mask.any():
                continue
            first = int(np.argmax(mask))
            before = simulate.CAPITAL if first == 0 else float(values[first - 1])
            out[name] = report.metric_set(values[mask], exposure[mask], trades_of[name], before, use_gross)
        return out

    segments = segment_sets(net, False)
    gross_sets = segment_sets(gross, True)
    dd = net["equity"] / net["equity"].cummax().clip(lower=simulate.CAPITAL) - 1.0
    # Plain lists: a row read per day from the frames would cost more than the whole simulation.
    bench_values = [v if math.isfinite(v) else None for v in bench.to_numpy(float).tolist()]
    equity = [{"date": d, "equity": e, "grossEquity": g, "benchmark": b, "drawdown": x, "exposure": y, "segment": z}
              for d, e, g, b, x, y, z in zip(all_dates, net["equity"].to_numpy(float).tolist(),
                                             gross["equity"].to_numpy(float).tolist(), bench_values,
                                             dd.to_numpy(float).tolist(), net["exposure"].to_numpy(float).tolist(),
                                             seg_of_day.tolist())]
    monthly, yearly = report.monthly_yearly(net["equity"], bench, trades)
    sections = sections or {}
    r = np.array([t["r"] for t in trades], float)
    warnings = list(notes or [])
    if refused:
        warnings.append(f"{refused} orders were refused: the gross exposure was already at its cap of "
                        f"{simulate.max_gross(spec):g}x equity, or the order, cut to the room left or sized from "
                        f"the equity, came to less than ${simulate.MIN_NOTIONAL:g} of notional.")
    low_power = None
    if len(trades) < 30:
        low_power = f"Only {len(trades)} trades: too few for the statistics to say much."
        warnings.append(low_power)
    rets = tested_returns(net["equity"].to_numpy(float))
    # No t test over R that differ only by rounding: their spread is no variation to divide by.
    se = report.deviation(r) / math.sqrt(len(r)) if len(r) > 1 else None
    # The t distribution's quantile for the trades' degrees of freedom: 1.96 holds only for many trades.
    half = float(sps.t.ppf(0.975, len(r) - 1)) * se if se else None
    stats = {
        "tStatR": report.finite(r.mean() / se) if se else None,
        "expectancyCi95": [float(r.mean() - half), float(r.mean() + half)] if se else None,
        "deflatedSharpe": None,
        "nTrials": 0,
        "pbo": None,
    }
    if se is None or not se:
        warnings.append("No t statistic or confidence interval of the expectancy: " + (
            f"{len(r)} trades, and two are needed." if len(r) < 2 else "every trade's R is the same."))
    own_sharpe = report.daily_sharpe(rets)
    shown = ledger.Shown()  # every variant whose figures the run shows, its own first
    shown.add(spec, all_dates[0], all_dates[-1], own_sharpe * math.sqrt(252) if own_sharpe is not None else None)
    # The studies run on the research days only, never on the holdout: their bars, trades and equity stop before it.
    research = np.array(research_dates)
    seed = seed_of(backtest_id)
    runner = None
    if any(sections.get(k) for k in ("walkForward", "sensitivity", "ablation", "control")):
        research_frames = frames
        if len(research_dates) < len(all_dates):
            last_research = research_dates[-1] if research_dates else ""
            research_frames = {s: f[f["date"] <= last_research].reset_index(drop=True) for s, f in frames.items()}
            research_frames = {s: f for s, f in research_frames.items() if len(f)}
            feats = None  # features of the whole bars: the studies compute their own on the research bars
        runner = studies.Runner(research_frames, research, {s: m[:len(research)] for s, m in marks.items()},
                                multiplier, feats)
        if len(research_dates) == len(all_dates):
            # Without holdout days the backtest itself is the strategy's run over the studies' days.
            runner.keep(spec, {"trades": trades, "equity": net["equity"], "metrics": segments["full"]})

    def studied() -> studies.Runner:
        # Every study's section is among those the runner was made for above.
        assert runner is not None
        return runner

    variants = [spec]
    shown_by_studies: list[dict] = []  # the variants of the studies that show each one's figures
    folds = sens = abl = monte = control = None
    if sections.get("walkForward"):
        folds, more = studies.walk_forward(studied(), spec, sections["walkForward"])
        variants += more
        shown_by_studies += more
        if not folds:
            warnings.append("The walk-forward study found no fold: the history is shorter than one train and "
                            "test window.")
        unpicked = [f["fold"] for f in folds if f["isSharpe"] is None]
        if unpicked:
            warnings.append(f"In {len(unpicked)} of the {len(folds)} walk-forward folds no combination of the grid "
                            "had a Sharpe ratio with its minimum of trades in the train window (folds "
                            f"{', '.join(map(str, unpicked[:10]))}{' …' if len(unpicked) > 10 else ''}); each "
                            "ran the grid's first combination.")
    if progress:
        progress("walk-forward done", 60.0)
    if sections.get("sensitivity"):
        sens, more = studies.sensitivity(studied(), spec, sections["sensitivity"])
        variants += more
        empty = sum(v is None for row in sens["grid"] for v in row)
        if empty:
            warnings.append(f"{empty} of the {len(more)} sensitivity cells have no {sens['metric']}: their "
                            "variant took too few trades or its returns did not vary.")
        shown_by_studies += more
    base = None  # the strategy on the research days alone, as the studies see it

    def research_run():
        nonlocal base
        if base is None:
            base = studied().run(spec)
        return base

    if sections.get("ablation"):
        abl, more = studies.ablation(studied(), spec, research_run()["metrics"])
        shown_by_studies += more
    if progress:
        progress("sensitivity and ablation done", 75.0)
    if sections.get("monteCarlo"):
        mc_n = studies._whole(sections["monteCarlo"].get("n"), "plan.monteCarlo.n", 1000, high=100_000)
        if len(research):
            monte = studies.monte_carlo(net["equity"].iloc[:len(research)], mc_n, seed)
        else:
            warnings.append("Monte Carlo was not run: the run has no research day before the holdout.")
    if sections.get("control"):
        c_n = studies._whole(sections["control"].get("n"), "plan.control.n", 200, high=100_000)
        # Without holdout days the run's own trades are the research run's.
        own = trades if len(research_dates) == len(all_dates) else research_run()["trades"]
        control = studies.control(studied(), spec, own, c_n, seed)
        if control["controlExpectancyR"] is None:
            warnings.append("The control study drew no random entries: the strategy took no trade on the "
                            "research days to match.")
    unique = {studied().key(v): v for v in variants} if len(variants) > 1 else {}
    if len(unique) > 1:
        whole = len(research) - 1
        matrix = np.column_stack([studies.daily_returns(studied().figures(v, 0, whole)["equity"])
                                  for v in unique.values()])
        distinct = report.distinct_columns(matrix)
        stats["pbo"] = report.pbo(distinct)
    if stats["pbo"] is None and len(variants) > 1:
        count = len({studied().key(v) for v in variants})
        warnings.append("No probability of backtest overfitting: " + (
            f"the studies' {count} variants trade alike, and two different return series are needed."
            if len(unique) < 2 or distinct.shape[1] < 2 else
            f"{len(research)} research days are too few to cut into blocks."))
    # Each variant a study shows counts once as a trial, over the research days the studies read; the random
    # entries of the control group show only their spread, which is no rule to choose.
    for v in shown_by_studies if research_dates else []:
        shown.add(v, research_dates[0], research_dates[-1], studied().figures(v, 0, len(research) - 1)["sharpe"])
    n_new, new_sharpes = shown.new(text_list(trials.get("tried")))
    n_trials = int(_number(trials.get("n"), 0)) + n_new
    sharpes = [v for v in (trials.get("sharpes") or [])
               if isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)] + new_sharpes
    spread = report.trial_sharpe_variance(sharpes, n_trials, len(rets))
    if spread["trials"] < n_trials:
        warnings.append(f"{n_trials - spread['trials']} of the {n_trials} trials trade as another trial does (the "
                        "same Sharpe ratio) and count with it as one: the deflated Sharpe ratio is taken over "
                        f"{spread['trials']} distinct trials.")
    if not spread["measured"]:
        warnings.append(f"The ledger holds the Sharpe ratios of {spread['sharpes']} of the {spread['trials']} "
                        "distinct trials, too "
                        "few to measure their spread, so the variance of the trials' Sharpe ratios that the deflated "
                        "Sharpe ratio takes is 1 / the number of days (the variance of one Sharpe estimate under no "
                        "skill).")
    stats["deflatedSharpe"] = report.deflated_sharpe(rets, n_trials, sharpes, spread["variance"])
    stats["nTrials"] = n_trials
    if stats["deflatedSharpe"] is None:
        warnings.append("No deflated Sharpe ratio: " + (
            f"the daily returns cover {len(rets)} days, and three are needed." if len(rets) < 3 else
            "the daily returns do not vary." if report.daily_sharpe(rets) is None else
            "the skew and kurtosis of the daily returns leave its standard error undefined."))
    variants_shown = shown.entries()
    # Annualised, as the ledger's Sharpe ratios are.
    stats["trialSharpeVariance"] = {"value": report.finite(spread["variance"] * 252),
                                    "from": "measured" if spread["measured"] else "no skill",
                                    "sharpes": spread["sharpes"], "trials": spread["trials"]}
    keys = [k for k in trades[0] if not k.startswith("_")] if trades else []
    public = [{k: t[k] for k in keys} for t in trades]
    for t in public:
        t["score"] = report.finite(t["score"])
    return {
        "id": backtest_id,
        "strategyVersionId": version_id,
        "mode": mode,
        "createdAt": _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "period": {"start": all_dates[0], "end": all_dates[-1], "inSampleEnd": in_sample_end,
                   "validationEnd": validation_end, "holdoutStart": holdout},
        "dataVersions": datasets.data_versions(frames),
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
        "walkForward": folds,
        "sensitivity": sens,
        "ablation": abl,
        "monteCarlo": monte,
        "control": control,
        "benchmark": benchmark_rows(bench_name, bench, net["equity"]),
        "stats": stats,
        "warnings": warnings,
        "_variants": variants_shown,
    }
