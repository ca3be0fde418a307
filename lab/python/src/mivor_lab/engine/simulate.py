"""The backtest engine: one normalised `mivor.strategy/1` spec over stored daily bars.

A signal is judged on a day's close; the trade enters at the next day's open with its stop `stopAtr` ATRs away
and sizes its position so that the stop loses `riskPerTrade` of the equity at the signal's close (net of the
financing charged by then), within the cap on gross notional (`portfolio`). Each following bar is
checked in this order: a gap through the stop at the open (gap_stop), the stop inside the bar (stop, and
`ambiguous` when the target was touched in the same bar), a gap through the target (target at the open), the
target inside the bar; after `maxBars` bars the trade leaves at the close (time), and at the last bar
(end_of_data). One position per symbol at a time. Each trade carries the zone it defends (`trade_zone`), which
the backtest keeps beside its results for the trade chart.

`candidate_arrays` finds the exits of all signal days at once with array operations over their windows;
`simulate_symbol` keeps those that start after the previous exit, sized from the starting capital, and
`portfolio` walks all symbols' candidates in date order with the sizing and the cap (`_walk`, compiled with numba
where it is installed); `simulate_symbol_loop` walks bar by bar and is kept as the plain reference the tests and
the benchmark compare against.
"""

import heapq
import math
from dataclasses import dataclass
from typing import Any, cast

import numpy as np
import pandas as pd

from . import features

_numba: Any
try:
    import numba as _numba
except ImportError:  # the walk then runs as plain Python, to the same results
    _numba = None

CAPITAL = 100_000.0
DEFAULT_MAX_GROSS = 1.0
# The least notional (in the capital's currency) of an order, cut by the cap or not; below it the order is refused as
# one without room. Sizes stay fractional otherwise.
MIN_NOTIONAL = 1.0


@dataclass
class Arrays:
    symbol: str
    dates: np.ndarray
    open: np.ndarray
    high: np.ndarray
    low: np.ndarray
    close: np.ndarray
    feats: dict


def prepare(symbol: str, bars: pd.DataFrame, spec: dict, cache: dict | None = None) -> Arrays:
    """The symbol's bars as arrays with the spec's features; `cache` keeps features by (symbol, name) for the
    variants of one run, which share most of them."""
    from .strategy import feature_names
    names = set(feature_names(spec)) | {"sma_200"}
    feats = {}
    for n in names:
        if cache is None:
            feats[n] = features.compute(bars, n)
        else:
            key = (symbol, n)
            if key not in cache:
                cache[key] = features.compute(bars, n)
            feats[n] = cache[key]
    return Arrays(symbol, bars["date"].to_numpy(), bars["open"].to_numpy(float), bars["high"].to_numpy(float),
                  bars["low"].to_numpy(float), bars["close"].to_numpy(float), feats)


def _side(values: np.ndarray, cond: dict, feats: dict, invert: bool) -> np.ndarray:
    a = feats[cond["feature"]]
    b = feats[cond["value"]["feature"]] if isinstance(cond["value"], dict) else np.full_like(a, cond["value"])
    op = cond["op"]
    if invert:
        op = {">": "<=", ">=": "<", "<": ">=", "<=": ">", "crosses_above": "crosses_below",
              "crosses_below": "crosses_above"}[op]
    with np.errstate(invalid="ignore"):
        if op == ">":
            out = a > b
        elif op == ">=":
            out = a >= b
        elif op == "<":
            out = a < b
        elif op == "<=":
            out = a <= b
        else:
            prev_a = np.concatenate(([np.nan], a[:-1]))
            prev_b = np.concatenate(([np.nan], b[:-1]))
            out = (a > b) & (prev_a <= prev_b) if op == "crosses_above" else (a < b) & (prev_a >= prev_b)
    return out & ~np.isnan(a) & ~np.isnan(b)


def signals(x: Arrays, spec: dict) -> tuple[np.ndarray, np.ndarray]:
    """(long, short) signal flags per day."""
    n = len(x.close)
    base = ~np.isnan(x.feats["atr_14"])
    for f in spec.get("filters", []):
        base &= _side(x.close, f, x.feats, False)
    if spec.get("regime"):
        base &= _side(x.close, spec["regime"], x.feats, False)
    long_ = np.zeros(n, bool)
    short = np.zeros(n, bool)
    if spec["bias"] in ("long", "both"):
        long_ = base & _side(x.close, spec["entry"], x.feats, False)
    if spec["bias"] == "short":
        short = base & _side(x.close, spec["entry"], x.feats, False)
    elif spec["bias"] == "both":
        short = base & _side(x.close, spec["entry"], x.feats, True)
    return long_, short


def _score(x: Arrays, spec: dict, t: int):
    cond = spec["entry"]
    a = x.feats[cond["feature"]][t]
    b = x.feats[cond["value"]["feature"]][t] if isinstance(cond["value"], dict) else cond["value"]
    atr = x.feats["atr_14"][t]
    if not (math.isfinite(a) and math.isfinite(b) and atr > 0):
        return None
    return float((a - b) / atr) if cond["feature"] not in ("rsi_14",) else float(a - b)


def _trade(x: Arrays, spec: dict, t: int, d: int, e: int, exit_price: float, reason: str, ambiguous: bool,
           stop: float, target, costs_mult: float, number: int, shares: float | None = None,
           note: str = "", light: bool = False, hi: float | None = None, lo: float | None = None) -> dict:
    """A trade of `shares` (by default the risk share of CAPITAL over the stop distance); its R is measured
    against the cash its stop actually risked. A `light` trade holds only what the figures of a study need."""
    entry = float(x.open[t + 1])  # Python floats from here: the same arithmetic as numpy's, without its overhead
    risk = abs(entry - stop)
    if shares is None:
        shares = CAPITAL * spec["risk"]["riskPerTrade"] / risk
    risk_cash = shares * risk
    gross = d * (exit_price - entry) * shares
    costs = _cost_rate(spec, costs_mult) * shares * (entry + exit_price)
    net = gross - costs
    if light:
        return {"symbol": x.symbol, "direction": "long" if d > 0 else "short", "entryDate": str(x.dates[t + 1]),
                "exitDate": str(x.dates[e]), "entryPrice": float(entry), "exitPrice": float(exit_price),
                "shares": float(shares), "grossPnl": float(gross), "costs": float(costs), "netPnl": float(net),
                "r": float(net / risk_cash), "holdingBars": int(e - t), "_riskCash": risk_cash}
    if hi is None or lo is None:
        hi, lo = float(x.high[t + 1:e + 1].max()), float(x.low[t + 1:e + 1].min())
    mfe = (hi - entry) / risk if d > 0 else (entry - lo) / risk
    mae = (lo - entry) / risk if d > 0 else (entry - hi) / risk
    sma = float(x.feats["sma_200"][t])
    regime = "unknown" if not math.isfinite(sma) else ("up" if float(x.close[t]) > sma else "down")
    score = _score(x, spec, t)
    trade_id = f"{x.symbol}-{number}"
    # Only a strategy with a zone rule trades a zone; the others' trades carry none.
    zoned = isinstance(spec.get("zones"), dict)
    return {
        "id": trade_id, "symbol": x.symbol, "direction": "long" if d > 0 else "short",
        "zoneId": zone_id(trade_id) if zoned else None, "score": score, "signalDate": str(x.dates[t]),
        "entryDate": str(x.dates[t + 1]), "entryPrice": float(entry), "stop": float(stop),
        "target": None if target is None else float(target), "exitDate": str(x.dates[e]),
        "exitPrice": float(exit_price), "exitReason": reason, "shares": float(shares), "grossPnl": float(gross),
        "costs": float(costs), "dividends": 0.0, "netPnl": float(net), "r": float(net / risk_cash),
        "holdingBars": int(e - t), "mfeR": float(mfe), "maeR": float(mae), "ambiguous": bool(ambiguous),
        "segment": "full", "reason": f"{spec['entry']['feature']} {spec['entry']['op']} on {x.dates[t]}{note}",
        "_regime": regime, "_riskCash": risk_cash, "_entryIndex": t + 1, "_exitIndex": e,
        "_zone": trade_zone(x, t, d, float(entry), float(stop), score) if zoned else None,
    }


def zone_id(trade_id: str) -> str:
    return f"Z-{trade_id}"


def trade_zone(x: Arrays, t: int, d: int, entry: float, stop: float, score) -> dict:
    """The zone a trade defends: the band from its entry (the proximal line) to its stop (the distal line), a
    demand zone under a long and a supply zone over a short, born on the signal day and known on the entry day,
    whose open draws its proximal line."""
    return {"proximal": entry, "distal": stop, "originDate": str(x.dates[t]), "knownDate": str(x.dates[t + 1]),
            "direction": "demand" if d > 0 else "supply",
            "score": score if score is not None and math.isfinite(score) else None}


def _levels(x: Arrays, spec: dict, t: int, d: int):
    entry = x.open[t + 1]
    dist = spec["risk"]["stopAtr"] * x.feats["atr_14"][t]
    target_r = spec["exit"]["targetR"]
    stop = entry - d * dist
    target = None if target_r is None else entry + d * target_r * dist
    return stop, target


REASONS = ("gap_stop", "stop", "target", "time", "end_of_data")


def candidate_arrays(x: Arrays, spec: dict) -> dict:
    """The exit of every valid signal day, as if each were the only trade, as arrays in signal order: t, d, e,
    price, code (the reason's place in REASONS), amb, stop and target (NaN without one). Found with array
    operations over all the windows at once."""
    long_, short = signals(x, spec)
    n = len(x.close)
    direction = np.where(long_, 1, np.where(short, -1, 0))[:-1]
    t = np.flatnonzero(direction)
    if len(t) == 0:
        return {"t": t.astype(np.int64), "d": np.zeros(0, np.int64), "e": np.zeros(0, np.int64),
                "price": np.zeros(0), "code": np.zeros(0, np.int64), "amb": np.zeros(0, bool), "stop": np.zeros(0),
                "target": np.zeros(0)}
    d = direction[t].astype(float)
    s = t + 1
    entry = x.open[s]
    dist = spec["risk"]["stopAtr"] * x.feats["atr_14"][t]
    stop = entry - d * dist
    target_r = spec["exit"]["targetR"]
    target = entry + d * target_r * dist if target_r is not None else np.full(len(t), np.nan)
    with np.errstate(invalid="ignore"):
        valid = np.isfinite(stop) & (stop > 0) & (stop != entry)
    max_bars = spec["exit"]["maxBars"]
    offsets = np.arange(max_bars)
    idx = s[:, None] + offsets[None, :]
    inside = idx <= n - 1
    idx = np.minimum(idx, n - 1)
    o, h, lo = x.open[idx], x.high[idx], x.low[idx]
    up = (d > 0)[:, None]
    st, tg = stop[:, None], target[:, None]
    later = (offsets > 0)[None, :]
    with np.errstate(invalid="ignore"):
        gap_stop = later & np.where(up, o <= st, o >= st) & inside
        hit_stop = np.where(up, lo <= st, h >= st) & inside
        gap_target = later & np.where(up, o >= tg, o <= tg) & inside
        hit_target = np.where(up, h >= tg, lo <= tg) & inside
    event = gap_stop | hit_stop | gap_target | hit_target
    has_event = event.any(axis=1)
    k = event.argmax(axis=1)
    rows = np.arange(len(t))
    # Each window's first event in the order of the checks; without one, the time exit or the last bar.
    gs, hs, gt = gap_stop[rows, k], hit_stop[rows, k], gap_target[rows, k]
    at_event = s + k
    timed = np.minimum(s + max_bars - 1, n - 1)
    e = np.where(has_event, at_event, timed)
    o_k = o[rows, k]
    price = np.where(gs, o_k, np.where(hs, stop, np.where(gt, o_k, target)))
    price = np.where(has_event, price, x.close[e])
    amb = has_event & ~gs & hs & hit_target[rows, k]
    code = np.where(gs, 0, np.where(hs, 1, 2))
    code = np.where(has_event, code, np.where(e == s + max_bars - 1, 3, 4))
    keep = np.flatnonzero(valid)
    return {"t": t[keep].astype(np.int64), "d": d[keep].astype(np.int64), "e": e[keep].astype(np.int64),
            "price": price[keep], "code": code[keep].astype(np.int64), "amb": amb[keep], "stop": stop[keep],
            "target": target[keep]}


def candidates(x: Arrays, spec: dict) -> list[tuple]:
    """`candidate_arrays` as tuples (t, d, e, price, reason, ambiguous, stop, target), target None without one."""
    found = candidate_arrays(x, spec)
    targets = [None] * len(found["t"]) if spec["exit"]["targetR"] is None else _listed(found["target"])
    return list(zip(_listed(found["t"]), _listed(found["d"]), _listed(found["e"]), _listed(found["price"]),
                    [REASONS[c] for c in _listed(found["code"])], _listed(found["amb"]), _listed(found["stop"]),
                    targets))


def _listed(values: np.ndarray) -> list:
    """A one-dimensional array as a list of Python values."""
    return cast(list, values.tolist())


def simulate_symbol(x: Arrays, spec: dict, costs_mult: float = 1.0) -> list[dict]:
    """One symbol alone at a constant capital: each signal after the last exit trades, sized from CAPITAL."""
    trades: list[dict] = []
    free_from = 0
    for t, d, e, price, reason, amb, stop, target in candidates(x, spec):
        if t < free_from:
            continue
        trades.append(_trade(x, spec, t, d, e, price, reason, amb, stop, target, costs_mult, len(trades) + 1))
        free_from = e + 1
    return trades


def simulate_symbol_loop(x: Arrays, spec: dict, costs_mult: float = 1.0) -> list[dict]:
    long_, short = signals(x, spec)
    n = len(x.close)
    max_bars = spec["exit"]["maxBars"]
    trades: list[dict] = []
    t = 0
    while t < n - 1:
        d = 1 if long_[t] else (-1 if short[t] else 0)
        if d == 0:
            t += 1
            continue
        stop, target = _levels(x, spec, t, d)
        if not (math.isfinite(stop) and stop > 0 and stop != x.open[t + 1]):
            t += 1
            continue
        s = t + 1
        result = None
        j = s
        while j < n and j < s + max_bars:
            o, h, lo = x.open[j], x.high[j], x.low[j]
            worse_open = o <= stop if d > 0 else o >= stop
            touch_stop = lo <= stop if d > 0 else h >= stop
            touch_target = target is not None and (h >= target if d > 0 else lo <= target)
            better_open = target is not None and (o >= target if d > 0 else o <= target)
            if j > s and worse_open:
                result = (j, o, "gap_stop", False)
            elif touch_stop:
                result = (j, stop, "stop", touch_target)
            elif j > s and better_open:
                result = (j, o, "target", False)
            elif touch_target:
                result = (j, target, "target", False)
            if result:
                break
            j += 1
        if result is None:
            e = min(s + max_bars - 1, n - 1)
            result = (e, x.close[e], "time" if e == s + max_bars - 1 else "end_of_data", False)
        e, price, reason, amb = result
        trades.append(_trade(x, spec, t, d, e, float(price), reason, bool(amb), stop, target, costs_mult,
                             len(trades) + 1))
        t = e + 1
    return trades


def max_gross(spec: dict) -> float:
    """The cap on gross notional as a multiple of equity: the spec's risk.maxGross, else 1 (no leverage)."""
    return float(spec["risk"].get("maxGross", DEFAULT_MAX_GROSS))


def financing_rate(spec: dict) -> float:
    """The yearly rate charged on borrowed cash: the spec's costs.financingBps, else the cash rate (zero)."""
    return float(spec["costs"].get("financingBps", 0.0)) / 1e4


def _cost_rate(spec: dict, costs_mult: float) -> float:
    return (spec["costs"]["commissionBps"] + spec["costs"]["slippageBps"]) * costs_mult / 1e4


def _ranges(prepared: list[Arrays], accepted: list[tuple]) -> list[tuple]:
    """The highest high and lowest low of each accepted trade's bars, entry to exit, a symbol at a time: its
    trades follow each other, so one pass over its bars finds them all."""
    out: list = [None] * len(accepted)
    by_symbol: dict = {}
    for k, row in enumerate(accepted):
        by_symbol.setdefault(row[0], []).append(k)
    for i, ks in by_symbol.items():
        x = prepared[i]
        bounds = np.empty(2 * len(ks), dtype=np.int64)
        bounds[0::2] = [accepted[k][1] + 1 for k in ks]
        bounds[1::2] = [accepted[k][3] + 1 for k in ks]
        high = np.maximum.reduceat(np.append(x.high, x.high[-1]), bounds)[0::2].tolist()
        low = np.minimum.reduceat(np.append(x.low, x.low[-1]), bounds)[0::2].tolist()
        for k, h, lo in zip(ks, high, low):
            out[k] = (h, lo)
    return out


EVENT_COLUMNS = ("g", "symbol", "exit_g", "t", "d", "e", "price", "code", "amb", "stop", "target", "entry",
                 "entry_g", "risk")
_INT_COLUMNS = ("g", "symbol", "exit_g", "t", "d", "e", "code", "entry_g")


class Events:
    """Candidates in the walk's order as columns (EVENT_COLUMNS): the signal day, the symbol's place and the exit
    day; the candidate's own fields (its bars as places among its symbol's days, the reason as its place in
    REASONS, the target NaN without one); the entry price, the entry day and the distance from the entry to the
    stop. Days are places among the run's days."""

    def __init__(self, columns: dict):
        self.columns = columns
        self.g, self.symbol, self.exit_g = columns["g"], columns["symbol"], columns["exit_g"]
        self.t, self.d, self.e, self.price = columns["t"], columns["d"], columns["e"], columns["price"]
        self.code, self.amb = columns["code"], columns["amb"]
        self.stop, self.target = columns["stop"], columns["target"]
        self.entry, self.entry_g, self.risk = columns["entry"], columns["entry_g"], columns["risk"]

    def __len__(self) -> int:
        return len(self.g)

    def take(self, rows) -> "Events":
        return Events({name: column[rows] for name, column in self.columns.items()})


def _no_events() -> Events:
    return Events({name: np.zeros(0, np.int64 if name in _INT_COLUMNS else bool if name == "amb" else float)
                   for name in EVENT_COLUMNS})


class Timeline:
    """Every symbol's candidates (`found`, `candidate_arrays` of its whole arrays; `where` its days' places among
    the run's days) in the walk's order, by signal day and then universe order, so that a window of days is one
    stretch of them."""

    def __init__(self, prepared: list[Arrays], found: list[dict], where: list[np.ndarray]):
        self.prepared = prepared
        self.where = where
        parts = [(i, c) for i, c in enumerate(found) if len(c["t"])]
        if not parts:
            self.events = _no_events()
            return
        columns = {name: np.concatenate([c[name] for _, c in parts])
                   for name in ("t", "d", "e", "price", "code", "amb", "stop", "target")}
        columns["symbol"] = np.concatenate([np.full(len(c["t"]), i, np.int64) for i, c in parts])
        columns["g"] = np.concatenate([where[i][c["t"]] for i, c in parts]).astype(np.int64)
        columns["entry_g"] = np.concatenate([where[i][c["t"] + 1] for i, c in parts]).astype(np.int64)
        columns["exit_g"] = np.concatenate([where[i][c["e"]] for i, c in parts]).astype(np.int64)
        columns["entry"] = np.concatenate([prepared[i].open[c["t"] + 1] for i, c in parts])
        columns["risk"] = np.abs(columns["entry"] - columns["stop"])  # the distance to the stop
        order = np.lexsort((columns["symbol"], columns["g"]))  # a symbol has one candidate a day
        self.events = Events({name: column[order] for name, column in columns.items()})

    def window(self, first: int, last: int | None) -> Events:
        """The events as the window of days first..last would see them: signals from `first` on with a next bar by
        `last`, and a trade still open at `last` leaving at that close (end_of_data), as it does on bars cut
        there."""
        g = self.events.g
        lo = int(np.searchsorted(g, first, "left"))
        if last is None:
            return self.events.take(slice(lo, None))
        out = self.events.take(slice(lo, int(np.searchsorted(g, last, "right"))))
        if not (out.exit_g > last).any():
            return out
        out = out.take(np.flatnonzero((out.exit_g <= last) | (out.entry_g <= last)))  # a next bar in the window
        late = np.flatnonzero(out.exit_g > last)
        symbols = out.symbol[late]
        for i in np.unique(symbols).tolist():
            rows = late[symbols == i]
            n = int(np.searchsorted(self.where[i], last, "right"))
            out.e[rows] = n - 1
            out.exit_g[rows] = self.where[i][n - 1]
            out.price[rows] = self.prepared[i].close[n - 1]
            out.code[rows] = REASONS.index("end_of_data")
            out.amb[rows] = False
        return out


def _compiled(function):
    """`function` compiled to machine code by numba (kept in numba's cache between processes), or as it stands
    where numba is not installed: the same operations in the same order either way."""
    if _numba is None:
        return function
    try:
        return _numba.njit(cache=True, nogil=True)(function)
    except RuntimeError:  # no folder numba may keep it in: each process compiles it afresh
        return _numba.njit(nogil=True)(function)


_NO_DAY = 1 << 62  # later than every day


@_compiled
def _charge(charged: float, cash: float, daily: float, days: int) -> float:
    """The financing charged after `days` more closes at the cash `cash` (before any charge)."""
    over = charged - cash  # what is borrowed: it grows by the daily rate each day
    if over > 0 and days > 0:
        charged += over * ((1.0 + daily) ** float(days) - 1.0)
    return charged


@_compiled
def _walk(g, symbol, exit_g, t, d, e, price, entry, entry_g, risk, marks, symbols, cap, rate, risk_share, daily,
          least):
    """The portfolio's walk (see `portfolio`) over events given as columns (`Events`), with `marks` the symbols'
    closes on the run's days (a row a day, a column a symbol), `daily` the financing rate a day and `least` the
    least notional of an order, cut by the cap or not (MIN_NOTIONAL). Returns the
    events accepted (their places), each one's shares, the shares it wanted before the cap cut them (NaN when it
    was not cut), its number among its symbol's trades and its entry cost, and the number of orders refused."""
    n = len(g)
    taken = np.empty(n, np.int64)
    shares_of = np.empty(n)
    wanted_of = np.empty(n)
    number_of = np.empty(n, np.int64)
    cost_of = np.empty(n)
    count = 0
    free_from = np.zeros(symbols, np.int64)
    numbers = np.zeros(symbols, np.int64)
    last_refused = np.full(symbols, -2, np.int64)  # the symbol's bar of its last refused signal
    # The open positions in the order they were taken, one a symbol at most: the cash each took, its signed
    # shares, entry price, entry day, entry cost, shares, symbol, exit day and net.
    took_of = np.empty(symbols)
    signed_of = np.empty(symbols)
    entry_of = np.empty(symbols)
    entry_day_of = np.empty(symbols, np.int64)
    entry_cost_of = np.empty(symbols)
    size_of = np.empty(symbols)
    held = np.empty(symbols, np.int64)
    exit_of = np.empty(symbols, np.int64)
    net_of = np.empty(symbols)
    open_count = 0
    realized = 0.0
    refused = 0
    next_exit = _NO_DAY
    financed = daily > 0
    # The financing charged through each close, as the report's equity charges it (report._financed): the cash
    # borrowed at a close (below zero, after the charges so far) pays the daily rate that day. The cash changes
    # only on the days a trade enters or leaves, so the days between are charged at once; its changes wait in a
    # heap of (day, change of the cash at its close).
    changes = [(np.int64(0), 0.0)]
    changes.pop()
    charged_day = -1  # the last close charged
    charged_cash = CAPITAL  # the cash at that close before any charge
    charged = 0.0
    # The equity, cash and gross notional at the close of the signals' day: summed over the open positions once
    # a day (not once a signal, which grew with the square of the universe), then moved by each order accepted
    # that day, which enters at a later open and so counts at its entry price and marks nothing yet. The sums
    # take the positions in the order they were taken, as one sum over all of them for each signal would.
    day = -1
    equity = cash = notional = 0.0
    for k in range(n):
        i = symbol[k]
        if t[k] < free_from[i]:  # the symbol still holds the position of an earlier signal
            continue
        gk = g[k]
        if gk != day:
            day = gk
            if gk >= next_exit:  # those gone by this day return their nets, in the order they were taken
                kept = 0
                next_exit = _NO_DAY
                for j in range(open_count):
                    if exit_of[j] <= gk:
                        realized += net_of[j]
                        continue
                    took_of[kept], signed_of[kept], entry_of[kept] = took_of[j], signed_of[j], entry_of[j]
                    entry_day_of[kept], entry_cost_of[kept] = entry_day_of[j], entry_cost_of[j]
                    size_of[kept], held[kept], exit_of[kept], net_of[kept] = size_of[j], held[j], exit_of[j], net_of[j]
                    next_exit = min(next_exit, int(exit_of[j]))
                    kept += 1
                open_count = kept
            if financed:  # the financing charged through this close
                while len(changes) and changes[0][0] <= gk:
                    when = changes[0][0]
                    charged = _charge(charged, charged_cash, daily, when - charged_day - 1)
                    while len(changes) and changes[0][0] == when:
                        charged_cash += heapq.heappop(changes)[1]
                    charged = _charge(charged, charged_cash, daily, 1)
                    charged_day = int(when)
                charged = _charge(charged, charged_cash, daily, gk - charged_day)
                charged_day = max(charged_day, int(gk))
            equity = CAPITAL + realized - charged
            cash = CAPITAL + realized - charged
            notional = 0.0
            for j in range(open_count):
                cash -= took_of[j]
                if entry_day_of[j] <= gk:
                    c = marks[gk, held[j]]
                    equity += signed_of[j] * (c - entry_of[j]) - entry_cost_of[j]
                    notional += size_of[j] * c
                else:
                    notional += size_of[j] * entry_of[j]
        room = cap * equity - notional
        if cash < room and cap <= 1.0 and d[k] > 0:
            room = cash
        room /= 1.0 + rate  # what the entry's cost takes
        fill = entry[k]
        shares = equity * risk_share / risk[k]
        wanted = np.nan  # the shares before the cap cut them
        if shares * fill > room:
            wanted = shares
            shares = room / fill
        # No equity, no room, or an order below the least notional a broker fills, whether the cap cut it there
        # or the equity left sized it so.
        if equity <= 0 or room <= 0 or shares * fill < least:
            if last_refused[i] != t[k] - 1:
                refused += 1
            last_refused[i] = t[k]
            continue
        numbers[i] += 1
        entry_cost = rate * shares * fill
        # The same sums as the trade's own (_trade), for the cash it returns on its exit day.
        net = d[k] * (price[k] - fill) * shares - rate * shares * (fill + price[k])
        taken[count], shares_of[count], wanted_of[count] = k, shares, wanted
        number_of[count], cost_of[count] = numbers[i], entry_cost
        count += 1
        signed = d[k] * shares
        took = signed * fill + entry_cost  # the cash the position takes until its exit
        took_of[open_count], signed_of[open_count], entry_of[open_count] = took, signed, fill
        entry_day_of[open_count], entry_cost_of[open_count], size_of[open_count] = entry_g[k], entry_cost, abs(signed)
        held[open_count], exit_of[open_count], net_of[open_count] = i, exit_g[k], net
        open_count += 1
        cash -= took
        notional += abs(signed) * fill
        if financed:
            signed_entry = signed * fill
            heapq.heappush(changes, (entry_g[k], -signed_entry - entry_cost))
            heapq.heappush(changes, (exit_g[k], signed_entry + entry_cost + net))
        next_exit = min(next_exit, int(exit_g[k]))
        free_from[i] = e[k] + 1
    return taken[:count], shares_of[:count], wanted_of[:count], number_of[:count], cost_of[:count], refused


@dataclass
class Walked:
    """What the walk accepted: the events of the orders taken, with each one's shares, the shares it wanted
    before the cap cut them (NaN when it was not cut), its number among its symbol's trades and its entry cost;
    and the number of orders refused."""
    events: Events
    shares: np.ndarray
    wanted: np.ndarray
    number: np.ndarray
    entry_cost: np.ndarray
    refused: int


def mark_matrix(prepared: list[Arrays], closes: dict) -> np.ndarray:
    """The symbols' closes on the run's days (`closes`, by symbol) as a row a day and a column a symbol."""
    return np.column_stack([np.asarray(closes[x.symbol], float) for x in prepared])


def walk(spec: dict, costs_mult: float, marks: np.ndarray, events: Events) -> Walked:
    """The orders `portfolio` accepts among `events`, with `marks` as `mark_matrix` gives them."""
    taken, shares, wanted, number, entry_cost, refused = _walk(
        events.g, events.symbol, events.exit_g, events.t, events.d, events.e, events.price, events.entry,
        events.entry_g, events.risk, marks, marks.shape[1], max_gross(spec), _cost_rate(spec, costs_mult),
        float(spec["risk"]["riskPerTrade"]), financing_rate(spec) / 252.0, float(MIN_NOTIONAL))
    return Walked(events.take(taken), shares, wanted, number, entry_cost, int(refused))


def portfolio(prepared: list[Arrays], spec: dict, costs_mult: float, dates: np.ndarray,
              closes: dict, first_signal: str | None = None, events: "Events | None" = None,
              light: bool = False, where: list | None = None, rows: bool = False,
              marks: np.ndarray | None = None) -> tuple[list, int]:
    """Every symbol together on the union of their days (`dates`; `closes` each symbol's close on those days,
    carried over days it has no bar). Signals are taken in date order, then universe order. A new position is
    sized from the equity at the signal's close (cash plus every open position marked at that close, less the
    financing charged through that close, as the report shows it), and its
    notional at the entry price may not take the gross notional of all positions past `max_gross` times that
    equity: an order that would is cut to the room left and says so in its reason, and one that finds no room, or
    whose notional, cut or not, is below MIN_NOTIONAL, is refused (the symbol stays free for its next signal). Positions entering
    the same day count at their entry price; positions still open count at the signal's close; the order's entry cost is set aside in the room.
    Without leverage (a cap of 1 or less) a buy must also be paid from the cash held at its fill, cost included:
    the marked equity may hold gains the cash does not. With `first_signal`, signals before that day are not
    taken. Returns the trades and the number of orders refused: a signal that holds on the symbol's next days
    while it finds no room is one order tried again, not a new one. `events` (a `Timeline`'s window) stands for
    the candidates found here; `light` trades carry only the figures' fields, and with `rows` the trades stay the
    tuples the walk accepted: (symbol's place, signal bar, direction, exit bar, exit price, reason, ambiguous,
    stop, target, shares, the shares wanted before the cap cut them (or None), number, entry cost)."""
    cap = max_gross(spec)
    if where is None:
        text = np.asarray(dates).astype(str)
        day = pd.Index(dates)
        where = [np.arange(len(text)) if len(x.dates) == len(text) and np.array_equal(x.dates.astype(str), text)
                 else day.get_indexer(x.dates) for x in prepared]
    if events is None:
        first = 0 if first_signal is None else int(np.searchsorted(np.asarray(dates, str), first_signal))
        events = Timeline(prepared, [candidate_arrays(x, spec) for x in prepared], where).window(first, None)
    done = walk(spec, costs_mult, mark_matrix(prepared, closes) if marks is None else marks, events)
    taken = done.events
    targets = [None] * len(taken) if spec["exit"]["targetR"] is None else _listed(taken.target)
    accepted = list(zip(_listed(taken.symbol), _listed(taken.t), _listed(taken.d), _listed(taken.e),
                        _listed(taken.price), [REASONS[c] for c in _listed(taken.code)], _listed(taken.amb),
                        _listed(taken.stop), targets, _listed(done.shares),
                        [None if w != w else w for w in _listed(done.wanted)], _listed(done.number),
                        _listed(done.entry_cost)))
    if rows:
        return accepted, done.refused
    trades: list[dict] = []
    ranges = None if light else _ranges(prepared, accepted)
    for k, (i, t, d, e, price, reason, amb, stop, target, shares, wanted, number, entry_cost) in enumerate(accepted):
        hi, lo = (None, None) if ranges is None else ranges[k]
        note = "" if wanted is None else (f"; cut from {wanted:.4g} to {shares:.4g} shares by the gross exposure "
                                          f"cap of {cap:g}x equity")
        trade = _trade(prepared[i], spec, t, d, e, price, reason, amb, stop, target, costs_mult, number, shares,
                       note, light, hi, lo)
        trade["_entryCost"] = entry_cost
        trades.append(trade)
    trades.sort(key=lambda tr: (tr["entryDate"], tr["symbol"]))
    return trades, done.refused
