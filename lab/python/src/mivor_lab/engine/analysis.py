"""The worker methods analysis.run (built-in study kinds) and analysis.custom (the agent's own code).

Study kinds of analysis.run:
  feature_summary  {symbols, features}: per symbol and feature the count, mean, deviation and range.
  forward_returns  {symbols, condition, horizon (default 5)}: the mean forward return of the days on which a
                   condition {feature, op, value} holds against all days; a trial of one variant.

Both read bars up to `until` and never one from `holdoutStart` on, whether or not `until` is given. The experiment's tables and
warnings also go to artifacts/{experimentId}/results.json.
"""

import json
import math

import numpy as np
import pandas as pd

from .. import code_version, sandbox
from ..data import datasets, paths
from ..protocol.errors import WorkerError
from ..protocol.params import AnalysisParams, CustomParams
from . import features, strategy
from .backtest import day_before
from .simulate import _side


STUDIES = [
    {"kind": "feature_summary", "params": {"symbols": "tickers", "features": "feature names"},
     "description": "Count, mean, deviation and range of each feature per symbol."},
    {"kind": "forward_returns", "params": {"symbols": "tickers", "condition": "{feature, op, value}",
                                            "horizon": "days, 1 to 250 (default 5)"},
     "description": "Mean forward return on the days a condition holds against all days; a trial of one variant."},
]


def _symbols(value, limit=50) -> list[str]:
    if not isinstance(value, list) or not value:
        raise WorkerError("bad_request", "params.symbols must list at least one ticker.")
    out = []
    for s in value[:limit]:
        t = s.strip().upper() if isinstance(s, str) else ""
        if not strategy.TICKER.match(t or "-"):
            raise WorkerError("bad_request", f"{json.dumps(s)} is not a ticker.")
        if t not in out:
            out.append(t)
    return out


def _feature_names(value) -> list[str]:
    names = value if isinstance(value, list) else []
    for name in names:
        if not isinstance(name, str) or features.parse(name) is None:
            raise WorkerError("bad_request", f"{json.dumps(name)} is not a feature (see features.list).")
    return list(dict.fromkeys(names))


def _bars(symbol: str, until):
    try:
        return datasets.load_bars(symbol, until=until)
    except datasets.MissingData as error:
        raise WorkerError("bad_request", str(error)) from None


def _finish(experiment_id, summary, tables, warnings, symbols, is_trial=False, n_variants=0, trial_sharpe=None):
    folder = paths.artifacts_dir() / experiment_id
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    datasets._write_atomic(folder / "results.json", json.dumps({"tables": tables, "warnings": warnings},
                                                               allow_nan=False).encode("utf-8"))
    return {"summary": summary, "tables": tables, "warnings": warnings,
            "dataVersions": {datasets.bars_key(s): datasets.data_version(s) for s in symbols},
            "codeVersion": code_version(), "isTrial": is_trial, "nVariants": n_variants,
            "trialSharpe": trial_sharpe, "artifactDir": str(folder)}


def _until(params: AnalysisParams | CustomParams) -> str | None:
    """The last day a study may read: `until`, and never a day from `holdoutStart` on when that is given."""
    until = params.get("until") if isinstance(params.get("until"), str) else None
    holdout = params.get("holdoutStart") if isinstance(params.get("holdoutStart"), str) else None
    if holdout is not None:
        try:
            last = day_before(holdout)
        except ValueError:
            raise WorkerError("bad_request", "holdoutStart must be a date YYYY-MM-DD.") from None
        until = last if until is None or until > last else until
    return until


def _clean(v):
    return None if v is None or (isinstance(v, float) and not math.isfinite(v)) else v


def run(params: AnalysisParams) -> dict:
    experiment_id = params.get("experimentId")
    if not isinstance(experiment_id, str) or not experiment_id:
        raise WorkerError("bad_request", "analysis.run needs an experimentId.")
    kind = params.get("kind")
    p = params.get("params")
    if not isinstance(p, dict):
        p = {}
    until = _until(params)
    symbols = _symbols(p.get("symbols"))
    if kind == "feature_summary":
        names = _feature_names(p.get("features")) or ["close"]
        rows = []
        for s in symbols:
            bars = _bars(s, until)
            for name in names:
                v = features.compute(bars, name)
                v = v[np.isfinite(v)]
                rows.append({"symbol": s, "feature": name, "count": int(len(v)),
                             "mean": _clean(float(v.mean())) if len(v) else None,
                             "std": _clean(float(v.std(ddof=1))) if len(v) > 1 else None,
                             "min": _clean(float(v.min())) if len(v) else None,
                             "max": _clean(float(v.max())) if len(v) else None,
                             "last": bars["date"].iloc[-1] if len(bars) else None})
        return _finish(experiment_id, {"symbols": len(symbols), "features": names}, {"features": rows}, [], symbols)
    if kind == "forward_returns":
        cond_errors: list[str] = []
        cond = strategy._condition(p.get("condition"), "params.condition", cond_errors)
        if cond_errors:
            raise WorkerError("bad_request", "; ".join(cond_errors))
        horizon = p.get("horizon", 5)
        if not isinstance(horizon, int) or isinstance(horizon, bool) or not 1 <= horizon <= 250:
            raise WorkerError("bad_request", "params.horizon must be a whole number of days from 1 to 250.")
        rows, hits_all, base_all = [], [], []
        for s in symbols:
            bars = _bars(s, until)
            read = {cond["feature"]} | ({cond["value"]["feature"]} if isinstance(cond["value"], dict) else set())
            feats = {n: features.compute(bars, n) for n in read}
            close = bars["close"].to_numpy(float)
            fwd = np.full(len(close), np.nan)
            if len(close) > horizon:
                fwd[:-horizon] = close[horizon:] / close[:-horizon] - 1.0
            mask = _side(close, cond, feats, False) & np.isfinite(fwd)
            valid = np.isfinite(fwd)
            hits, base = fwd[mask], fwd[valid]
            hits_all.append(hits)
            base_all.append(base)
            rows.append({"symbol": s, "days": int(valid.sum()), "signals": int(mask.sum()),
                         "meanForward": _clean(float(hits.mean())) if len(hits) else None,
                         "baseForward": _clean(float(base.mean())) if len(base) else None})
        hits = np.concatenate(hits_all) if hits_all else np.array([])
        base = np.concatenate(base_all) if base_all else np.array([])
        sharpe = None
        if len(hits) > 1 and hits.std(ddof=1) > 0:
            sharpe = _clean(float(hits.mean() / hits.std(ddof=1) * math.sqrt(252 / horizon)))
        warnings = [] if len(hits) >= 30 else [f"Only {len(hits)} signal days: too few to judge."]
        summary = {"signals": int(len(hits)), "meanForward": _clean(float(hits.mean())) if len(hits) else None,
                   "baseForward": _clean(float(base.mean())) if len(base) else None, "horizon": horizon}
        return _finish(experiment_id, summary, {"bySymbol": rows}, warnings, symbols, True, 1, sharpe)
    raise WorkerError("bad_request", f"Unknown study kind {kind} (feature_summary, forward_returns).")


def custom(params: CustomParams) -> dict:
    experiment_id = params.get("experimentId")
    code = params.get("code")
    if not isinstance(experiment_id, str) or not experiment_id or not isinstance(code, str):
        raise WorkerError("bad_request", "analysis.custom needs an experimentId and code.")
    try:
        sandbox.check(code)
    except sandbox.GateRefusal as refusal:
        raise WorkerError("bad_request", f"The code was refused before it ran: {refusal}") from None
    inputs = params.get("inputs")
    if not isinstance(inputs, dict):
        inputs = {}
    symbols = _symbols(inputs.get("symbols"), limit=8)
    names = _feature_names(inputs.get("features"))
    until = _until(params)
    bars = {s: _bars(s, until) for s in symbols}
    feats = {s: features.frame(bars[s], names) for s in symbols}
    report: dict = {}
    result = sandbox.run(code, {"symbols": symbols, "bars": bars, "features": feats, "zones": inputs.get("zones"),
                                "until": until}, report=report)
    summary = result if isinstance(result, dict) else {"result": result}
    tables = summary.get("tables")
    if not isinstance(tables, dict):
        tables = {}
    # How the sandbox held the code's memory cap: by the kernel's count in a control group, or without one.
    return {**_finish(experiment_id, summary, tables, [], symbols), "memoryCap": report.get("memoryCap")}
