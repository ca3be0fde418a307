"""The robustness studies a suite plan can enable beside a backtest: walk-forward, sensitivity, ablation, control
and Monte Carlo, and the variants behind the PBO.

A variant is the strategy's normalised spec with values set at dotted paths ("exit.maxBars",
"filters.0.value", "entry.value.feature"); it must still be a valid spec. A window of days runs a variant on the
bars up to the window's last day only, taking signals from its first day on, from the starting capital: nothing
after the window can change what the window shows.
"""

import copy
import json
import math
from typing import Any, NoReturn

import numpy as np
import pandas as pd

from ..protocol.errors import WorkerError
from . import report, simulate, strategy

MC_BLOCK_DAYS = 20
WF_DEFAULTS = {"trainBars": 756, "testBars": 252, "minTrades": 10}


def refuse(text: str) -> NoReturn:
    raise WorkerError("bad_request", text)


def _whole(value, where: str, default, low=1, high=100_000) -> int:
    if value is None:
        return default
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        refuse(f"{where} must be a whole number from {low} to {high}.")
    return value


def section(plan: dict, name: str) -> dict | None:
    """The plan's study section when it is enabled; a section or `enabled` of the wrong type is refused."""
    value = plan.get(name)
    if value is None:
        return None
    if not isinstance(value, dict):
        refuse(f"plan.{name} must be an object.")
    enabled = value.get("enabled", False)
    if not isinstance(enabled, bool):
        refuse(f"plan.{name}.enabled must be true or false.")
    return value if enabled else None


def set_path(spec: dict, path, value) -> dict:
    """A copy of a normalised spec with `value` at the dotted `path`, validated again."""
    if not isinstance(path, str) or not path:
        refuse(f"{json.dumps(path)} is not a parameter path.")
    out = copy.deepcopy(spec)
    node: Any = out
    keys = path.split(".")
    for k in keys[:-1]:
        node = node[int(k)] if isinstance(node, list) and k.isdigit() and int(k) < len(node) else \
            node.get(k) if isinstance(node, dict) else None
        if not isinstance(node, (dict, list)):
            refuse(f"The parameter path {path} does not lead into the spec.")
    last = keys[-1]
    if isinstance(node, list):
        if not (last.isdigit() and int(last) < len(node)):
            refuse(f"The parameter path {path} does not lead into the spec.")
        node[int(last)] = value
    else:
        if last not in node:
            refuse(f"The parameter path {path} does not lead into the spec.")
        node[last] = value
    checked = strategy.validate(out)
    if not checked["ok"]:
        refuse(f"{path} = {json.dumps(value)} makes the spec invalid: " + "; ".join(checked["errors"]))
    return checked["normalized"]


class Runner:
    """Runs variants of a strategy over the backtest's bars. Each variant's candidate trades are found once on
    the whole bars; a window of days takes those it would see (features and exits only look back, so bars cut
    after the window give the same ones). Features, candidates and finished runs are kept."""

    def __init__(self, frames: dict, dates: np.ndarray, marks: dict, multiplier: float, feats: dict | None = None):
        """`feats`: features of these same bars already computed (by symbol and name), which the variants share."""
        self.frames, self.dates, self.marks, self.multiplier = frames, dates, marks, multiplier
        self._features: dict = {} if feats is None else feats
        self._prepared: dict = {}
        self._found: dict = {}
        self._runs: dict = {}
        self._figures: dict = {}
        self._timelines: dict = {}
        index = pd.Index(dates)
        self._where = [index.get_indexer(f["date"].to_numpy()) for f in frames.values()]
        # The closes of the symbols in a column each.
        self._closes = np.column_stack([np.asarray(marks[s], float) for s in frames]) if frames else np.zeros((0, 0))
        self._hashes: dict = {}  # id of a variant -> (the variant, kept so that its id stays its own; its hash)

    def key(self, spec: dict) -> str:
        """The variant's spec hash, worked out once for each variant object."""
        known = self._hashes.get(id(spec))
        if known is None or known[0] is not spec:
            known = self._hashes[id(spec)] = (spec, strategy.spec_hash(spec))
        return known[1]

    def prepared(self, spec: dict, key: str | None = None) -> list:
        key = key or self.key(spec)
        if key not in self._prepared:
            self._prepared[key] = [simulate.prepare(s, f, spec, self._features) for s, f in self.frames.items()]
        return self._prepared[key]

    def found(self, spec: dict, key: str | None = None) -> list:
        key = key or self.key(spec)
        if key not in self._found:
            found = [simulate.candidate_arrays(x, spec) for x in self.prepared(spec, key)]
            self._found[key] = found
            self._timelines[key] = simulate.Timeline(self.prepared(spec, key), found, self._where)
        return self._found[key]

    def events(self, spec: dict, key: str, first: int, last: int) -> simulate.Events:
        self.found(spec, key)
        return self._timelines[key].window(first, last)

    def keep(self, spec: dict, result: dict) -> None:
        """Takes a finished run of the whole days (the backtest's own, when it has no other days) as this
        variant's."""
        self._runs[(self.key(spec), 0, len(self.dates) - 1)] = result

    def figures(self, spec: dict, first: int, last: int) -> dict:
        """The Sharpe ratio, net return and trade count of the variant on the days first..last, as `run` has them,
        from the walk's accepted orders without making trades of them (what a walk-forward window needs)."""
        name = self.key(spec)
        done = self._runs.get((name, first, last))
        if done is not None:
            m = done["metrics"]
            return {"sharpe": m["sharpe"], "netReturn": m["netReturn"], "trades": m["trades"],
                    "equity": np.asarray(done["equity"], float)}
        if (name, first, last) in self._figures:
            return self._figures[(name, first, last)]
        out = self._figures[(name, first, last)] = self._window_figures(spec, name, first, last)
        return out

    def _window_figures(self, spec: dict, name: str, first: int, last: int) -> dict:
        done = simulate.walk(spec, self.multiplier, self._closes, self.events(spec, name, first, last))
        n = last - first + 1
        if not len(done.shares):
            return {"sharpe": None, "netReturn": 0.0, "trades": 0, "equity": np.full(n, simulate.CAPITAL)}
        rate = simulate._cost_rate(spec, self.multiplier)
        taken = done.events
        i, d, price, entry = taken.symbol, taken.d, taken.price, taken.entry
        shares, entry_cost = done.shares, done.entry_cost
        # The places of the entry and exit days in the window.
        a = taken.entry_g - first
        b = taken.exit_g - first
        # A column for each symbol traded, in the universe's order.
        symbols = np.unique(i)
        marked = report.marked_columns(n, np.searchsorted(symbols, i), self._closes[first:last + 1][:, symbols], a, b,
                                       d * shares, entry)
        # The sums of the trades' own: the same operations in the same order.
        pnl = d * (price - entry) * shares
        costs = rate * shares * (entry + price)
        equity, _ = report.curve_arrays(n, [], a, b, d * shares, entry, pnl, entry_cost, costs,
                                        financing=simulate.financing_rate(spec), marked=marked)
        base = report.curve_metrics(equity, simulate.CAPITAL)
        return {"sharpe": base["sharpe"], "netReturn": base["netReturn"], "trades": len(shares), "equity": equity}

    def run(self, spec: dict, first: int = 0, last: int | None = None) -> dict:
        """The variant on the days first..last (indexes into the run's days): trades, equity and metrics."""
        last = len(self.dates) - 1 if last is None else last
        name = self.key(spec)
        key = (name, first, last)
        if key in self._runs:
            return self._runs[key]
        prepared = self.prepared(spec, name)
        events = self.events(spec, name, first, last)
        trades, _ = simulate.portfolio(prepared, spec, self.multiplier, self.dates, self.marks, events=events,
                                     light=True, where=self._where, marks=self._closes)
        # Nothing is held before the window's first day: its curve starts there from the capital.
        curve = report.equity_curve(self.dates[first:last + 1], trades,
                                    {s: m[first:last + 1] for s, m in self.marks.items()},
                                    financing=simulate.financing_rate(spec))
        equity = curve["equity"]
        out = {"trades": trades, "equity": equity,
               "metrics": report.metric_set(equity, curve["exposure"], trades, simulate.CAPITAL)}
        self._runs[key] = out
        return out


def _grid(section_: dict) -> list[dict]:
    grid = section_.get("grid", {})
    if not isinstance(grid, dict):
        refuse("plan.walkForward.grid must be an object of lists of candidate values.")
    for path, values in grid.items():
        if not isinstance(values, list) or not values:
            refuse(f"plan.walkForward.grid.{path} must be a list of candidate values.")
    combos: list[dict] = [{}]
    for path, values in grid.items():
        combos = [{**c, path: v} for c in combos for v in values]
    return combos


def variant(spec: dict, params: dict) -> dict:
    for path, value in params.items():
        spec = set_path(spec, path, value)
    return spec


def walk_forward(runner: Runner, spec: dict, sec: dict) -> tuple[list[dict], list[dict]]:
    """Folds of trainBars days and the testBars days after them, stepping stepBars days: on each train window
    the grid's combination with the best Sharpe ratio among those with minTrades trades is chosen, then run on
    the test window alone. Returns the folds and the grid's variants."""
    train = _whole(sec.get("trainBars"), "plan.walkForward.trainBars", WF_DEFAULTS["trainBars"])
    test = _whole(sec.get("testBars"), "plan.walkForward.testBars", WF_DEFAULTS["testBars"])
    step = _whole(sec.get("stepBars"), "plan.walkForward.stepBars", test)
    min_trades = _whole(sec.get("minTrades"), "plan.walkForward.minTrades", WF_DEFAULTS["minTrades"], low=0)
    combos = _grid(sec)
    variants = [(c, variant(spec, c)) for c in combos]
    folds: list[dict] = []
    start = 0
    n = len(runner.dates)
    while start + train + test <= n:
        best = None
        for params, v in variants:
            got = runner.figures(v, start, start + train - 1)
            sharpe = got["sharpe"]
            if got["trades"] < min_trades or sharpe is None:
                continue
            if best is None or sharpe > best[2]:
                best = (params, v, sharpe)
        if best is None:
            best = (combos[0], variants[0][1], None)
        params, v, is_sharpe = best
        oos = {"metrics": runner.figures(v, start + train, start + train + test - 1)}
        folds.append({"fold": len(folds) + 1, "trainStart": str(runner.dates[start]),
                      "trainEnd": str(runner.dates[start + train - 1]),
                      "testStart": str(runner.dates[start + train]),
                      "testEnd": str(runner.dates[start + train + test - 1]), "params": params,
                      "isSharpe": report.finite(is_sharpe) if is_sharpe is not None else None,
                      "oosSharpe": oos["metrics"]["sharpe"], "oosReturn": oos["metrics"]["netReturn"],
                      "oosTrades": oos["metrics"]["trades"]})
        start += step
    return folds, [v for _, v in variants]


def _axis(sec: dict, name: str) -> tuple[str, list]:
    axis = sec.get(name)
    if not isinstance(axis, dict) or not isinstance(axis.get("path"), str):
        refuse(f"plan.sensitivity.{name} must be an object {{path, values}}.")
    values = axis.get("values")
    if not isinstance(values, list) or not values or not all(
            isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) for v in values):
        refuse(f"plan.sensitivity.{name}.values must be a list of numbers.")
    return axis["path"], values


def _at_path(spec: dict, path: str):
    node: Any = spec
    for k in path.split("."):
        node = node[int(k)] if isinstance(node, list) else node.get(k)
    return node


def sensitivity(runner: Runner, spec: dict, sec: dict) -> tuple[dict, list[dict]]:
    """The metric over every pair of x and y values; grid[i][j] is y value i with x value j."""
    x_path, xs = _axis(sec, "x")
    y_path, ys = _axis(sec, "y")
    metric = sec.get("metric", "sharpe")
    if metric not in report.METRIC_KEYS:
        refuse(f"plan.sensitivity.metric must be one of {', '.join(report.METRIC_KEYS)}.")
    grid, variants = [], []
    for y in ys:
        row = []
        for x in xs:
            v = set_path(set_path(spec, x_path, x), y_path, y)
            variants.append(v)
            # These three need no trades; the other metrics come from the whole run.
            value = runner.figures(v, 0, len(runner.dates) - 1)[metric] if metric in ("sharpe", "netReturn", "trades") \
                else runner.run(v)["metrics"][metric]
            row.append(report.finite(float(value)) if value is not None else None)
        grid.append(row)
    bx, by = _at_path(spec, x_path), _at_path(spec, y_path)
    chosen = {"x": float(bx), "y": float(by)} if bx in xs and by in ys else None
    return {"xParam": x_path, "yParam": y_path, "xValues": [float(v) for v in xs], "yValues": [float(v) for v in ys],
            "metric": metric, "grid": grid, "chosen": chosen}, variants


def _describe(cond: dict) -> str:
    value = cond["value"]["feature"] if isinstance(cond["value"], dict) else f"{cond['value']:g}"
    return f"{cond['feature']} {cond['op']} {value}"


def ablation(runner: Runner, spec: dict, base: dict) -> tuple[list[dict], list[dict]]:
    """The strategy without one of its components at a time: the regime, each filter and the target."""
    rows, variants = [], []
    dropped = []
    if spec.get("regime"):
        dropped.append((f"regime: {_describe(spec['regime'])}", {**spec, "regime": None}))
    for i, f in enumerate(spec.get("filters", [])):
        dropped.append((f"filter: {_describe(f)}",
                        {**spec, "filters": [g for j, g in enumerate(spec["filters"]) if j != i]}))
    if spec["exit"]["targetR"] is not None:
        dropped.append((f"target: {spec['exit']['targetR']:g} R", {**spec, "exit": {**spec["exit"], "targetR": None}}))
    for name, v in dropped:
        v = strategy.validate(v)["normalized"]
        variants.append(v)
        m = runner.run(v)["metrics"]

        def delta(key):
            return report.finite(m[key] - base[key]) if m[key] is not None and base[key] is not None else None

        rows.append({"component": name, "trades": m["trades"], "expectancyR": m["expectancyR"],
                     "sharpe": m["sharpe"], "netReturn": m["netReturn"],
                     "deltaExpectancyR": delta("expectancyR"), "deltaSharpe": delta("sharpe")})
    return rows, variants


def _percentiles(values) -> dict:
    return {"p5": float(np.percentile(values, 5)), "p50": float(np.percentile(values, 50)),
            "p95": float(np.percentile(values, 95))}


def control(runner: Runner, spec: dict, trades: list[dict], n: int, seed: int) -> dict:
    """n runs of random entries: as many as the real trades, each on a random day of a random symbol, with the
    direction and holding time of one real trade, its stop distance from that day's ATR and the same costs;
    it leaves at the close after the holding time. Compares the expectancy in R."""
    real = np.array([t["r"] for t in trades], float)
    out: dict[str, Any] = {"n": n, "realExpectancyR": float(real.mean()) if len(real) else None,
                           "controlExpectancyR": None, "percentile": None, "pValue": None}
    if not len(real):
        return out
    rng = np.random.default_rng(seed)
    arrays = runner.prepared(spec)
    rate = simulate._cost_rate(spec, runner.multiplier)
    held = np.array([t["holdingBars"] for t in trades])
    sign = np.array([1.0 if t["direction"] == "long" else -1.0 for t in trades])
    m = len(trades)
    pick = rng.integers(0, m, size=(n, m))
    which = rng.integers(0, len(arrays), size=(n, m))
    rs = np.full(n * m, np.nan)
    # Each symbol's draws in the order a mask of them would give: grouped by symbol, each group in draw order.
    # (The stable sort of keys this small is a radix sort when they are stored as small integers.)
    order = np.argsort(which.ravel().astype(np.int16 if len(arrays) < 1 << 15 else np.int64), kind="stable")
    bounds = np.searchsorted(which.ravel()[order], np.arange(len(arrays) + 1))
    picks = pick.ravel()
    for i, x in enumerate(arrays):
        atr = x.feats["atr_14"]
        valid = np.flatnonzero(np.isfinite(atr[:-1]) & (atr[:-1] > 0))
        here = order[bounds[i]:bounds[i + 1]]
        if not len(valid) or not len(here):
            continue
        h = held[picks[here]]
        t = valid[rng.integers(0, len(valid), len(here))]
        t = np.minimum(t, len(x.close) - 1 - np.maximum(h, 1))  # room for the holding time
        ok = t >= 0
        t, h = np.maximum(t, 0), np.maximum(h, 1)
        entry, exit_ = x.open[t + 1], x.close[np.minimum(t + h, len(x.close) - 1)]
        risk = spec["risk"]["stopAtr"] * atr[t]
        with np.errstate(invalid="ignore", divide="ignore"):
            r_ = (sign[picks[here]] * (exit_ - entry) - rate * (entry + exit_)) / risk
        rs[here] = np.where(ok & np.isfinite(r_), r_, np.nan)
    drawn = rs.reshape(n, m)
    counted = np.isfinite(drawn).any(axis=1)  # a run whose every entry found no room for its holding time is none
    if not counted.any():
        return out
    means = np.nanmean(drawn[counted], axis=1)
    n = len(means)
    r = float(real.mean())
    out.update({"controlExpectancyR": _percentiles(means), "percentile": float((means < r).mean()),
                "pValue": float((1 + (means >= r).sum()) / (n + 1))})
    return out


def _block_summaries(log_rets: np.ndarray, length: int):
    """For a block of `length` days starting at each possible day: its total log return, its highest and lowest
    running total and the deepest fall inside it (all in log terms)."""
    starts = len(log_rets) - length + 1
    window = np.lib.stride_tricks.sliding_window_view(log_rets, length)[:starts]
    run = np.cumsum(window, axis=1)
    high = np.maximum.accumulate(np.maximum(run, 0.0), axis=1)
    return run[:, -1], high[:, -1], run.min(axis=1), (high - run).max(axis=1)


def monte_carlo(equity: pd.Series, n: int, seed: int, block: int = MC_BLOCK_DAYS) -> dict:
    """n paths of the run's daily returns resampled in blocks of `block` days (a moving-block bootstrap), so
    positions held together and the returns' serial dependence stay inside each block. A path is walked a block
    at a time from each block's summary (its total, high, low and deepest fall), not a day at a time."""
    values = equity.to_numpy()
    rets = values / np.concatenate(([simulate.CAPITAL], values[:-1])) - 1.0
    days = len(rets)
    block = max(1, min(block, days))
    count = -(-days // block)
    rng = np.random.default_rng(seed)
    starts = rng.integers(0, days - block + 1, size=(n, count))
    if (rets <= -1.0).any():
        return _monte_carlo_days(rets, starts, n, block, days)
    log_rets = np.log1p(rets)
    full = _block_summaries(log_rets, block)
    tail = days - (count - 1) * block  # the last block is cut to the days left
    cut = _block_summaries(log_rets, tail) if tail != block else full
    level: np.ndarray = np.zeros(n)
    peak: np.ndarray = np.zeros(n)  # the starting capital is the first peak
    fall: np.ndarray = np.zeros(n)
    for k in range(count):
        total, high, low, inner = cut if k == count - 1 else full
        at = starts[:, k]
        fall = np.maximum(fall, np.maximum(peak - (level + low[at]), inner[at]))
        peak = np.maximum(peak, level + high[at])
        level = level + total[at]
    final = np.expm1(level)
    dd = np.expm1(-fall)
    return {"n": n, "maxDrawdown": _percentiles(dd), "finalReturn": _percentiles(final),
            "probLoss": float((final < 0).mean())}


def _monte_carlo_days(rets, starts, n, block, days) -> dict:
    """The paths a day at a time, for returns with a total loss that has no logarithm."""
    idx = (starts[:, :, None] + np.arange(block)[None, None, :]).reshape(n, -1)[:, :days]
    curves = simulate.CAPITAL * np.cumprod(1.0 + rets[idx], axis=1)
    peaks = np.maximum.accumulate(np.concatenate((np.full((n, 1), simulate.CAPITAL), curves), axis=1), axis=1)[:, 1:]
    dd = (curves / peaks - 1.0).min(axis=1)
    final = curves[:, -1] / simulate.CAPITAL - 1.0
    return {"n": n, "maxDrawdown": _percentiles(dd), "finalReturn": _percentiles(final),
            "probLoss": float((final < 0).mean())}


def daily_returns(equity) -> np.ndarray:
    values = np.asarray(equity, float)
    return values / np.concatenate(([simulate.CAPITAL], values[:-1])) - 1.0
