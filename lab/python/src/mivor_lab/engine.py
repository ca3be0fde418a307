"""The backtest engine: one normalised `mivor.strategy/1` spec over stored daily bars.

A signal is judged on a day's close; the trade enters at the next day's open with its stop `stopAtr` ATRs away
and sizes its position so that the stop loses `riskPerTrade` of the starting capital. Each following bar is
checked in this order: a gap through the stop at the open (gap_stop), the stop inside the bar (stop, and
`ambiguous` when the target was touched in the same bar), a gap through the target (target at the open), the
target inside the bar; after `maxBars` bars the trade leaves at the close (time), and at the last bar
(end_of_data). One position per symbol at a time. Each trade carries the zone it defends (`trade_zone`), which
the backtest keeps beside its results for the trade chart.

`simulate_symbol` finds the exits of all signal days at once with array operations over their windows, then
keeps those that start after the previous exit; `simulate_symbol_loop` walks bar by bar and is kept as the
plain reference the tests and the benchmark compare against.
"""

import math
from dataclasses import dataclass

import numpy as np
import pandas as pd

from . import features

CAPITAL = 100_000.0


@dataclass
class Arrays:
    symbol: str
    dates: np.ndarray
    open: np.ndarray
    high: np.ndarray
    low: np.ndarray
    close: np.ndarray
    feats: dict


def prepare(symbol: str, bars: pd.DataFrame, spec: dict) -> Arrays:
    from .strategy import feature_names
    names = set(feature_names(spec)) | {"sma_200"}
    return Arrays(symbol, bars["date"].to_numpy(), bars["open"].to_numpy(float), bars["high"].to_numpy(float),
                  bars["low"].to_numpy(float), bars["close"].to_numpy(float),
                  {n: features.compute(bars, n) for n in names})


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
           stop: float, target, costs_mult: float, number: int) -> dict:
    entry = x.open[t + 1]
    risk = abs(entry - stop)
    risk_cash = CAPITAL * spec["risk"]["riskPerTrade"]
    shares = risk_cash / risk
    gross = d * (exit_price - entry) * shares
    bps = (spec["costs"]["commissionBps"] + spec["costs"]["slippageBps"]) * costs_mult
    costs = bps / 1e4 * shares * (entry + exit_price)
    net = gross - costs
    hi = x.high[t + 1:e + 1].max()
    lo = x.low[t + 1:e + 1].min()
    mfe = (hi - entry) / risk if d > 0 else (entry - lo) / risk
    mae = (lo - entry) / risk if d > 0 else (entry - hi) / risk
    sma = x.feats["sma_200"][t]
    regime = "unknown" if not math.isfinite(sma) else ("up" if x.close[t] > sma else "down")
    score = _score(x, spec, t)
    trade_id = f"{x.symbol}-{number}"
    return {
        "id": trade_id, "symbol": x.symbol, "direction": "long" if d > 0 else "short",
        "zoneId": zone_id(trade_id), "score": score, "signalDate": str(x.dates[t]),
        "entryDate": str(x.dates[t + 1]), "entryPrice": float(entry), "stop": float(stop),
        "target": None if target is None else float(target), "exitDate": str(x.dates[e]),
        "exitPrice": float(exit_price), "exitReason": reason, "shares": float(shares), "grossPnl": float(gross),
        "costs": float(costs), "dividends": 0.0, "netPnl": float(net), "r": float(net / risk_cash),
        "holdingBars": int(e - t), "mfeR": float(mfe), "maeR": float(mae), "ambiguous": bool(ambiguous),
        "segment": "full", "reason": f"{spec['entry']['feature']} {spec['entry']['op']} on {x.dates[t]}",
        "_regime": regime, "_riskCash": risk_cash, "_entryIndex": t + 1, "_exitIndex": e,
        "_zone": trade_zone(x, t, d, float(entry), float(stop), score),
    }


def zone_id(trade_id: str) -> str:
    return f"Z-{trade_id}"


def trade_zone(x: Arrays, t: int, d: int, entry: float, stop: float, score) -> dict:
    """The zone a trade defends: the band from its entry (the proximal line) to its stop (the distal line), a
    demand zone under a long and a supply zone over a short, born and known at the close of the signal day."""
    return {"proximal": entry, "distal": stop, "originDate": str(x.dates[t]), "knownDate": str(x.dates[t]),
            "direction": "demand" if d > 0 else "supply",
            "score": score if score is not None and math.isfinite(score) else None}


def _levels(x: Arrays, spec: dict, t: int, d: int):
    entry = x.open[t + 1]
    dist = spec["risk"]["stopAtr"] * x.feats["atr_14"][t]
    target_r = spec["exit"]["targetR"]
    stop = entry - d * dist
    target = None if target_r is None else entry + d * target_r * dist
    return stop, target


def simulate_symbol(x: Arrays, spec: dict, costs_mult: float = 1.0) -> list[dict]:
    long_, short = signals(x, spec)
    n = len(x.close)
    direction = np.where(long_, 1, np.where(short, -1, 0))[:-1]
    t = np.flatnonzero(direction)
    if len(t) == 0:
        return []
    d = direction[t].astype(float)
    s = t + 1
    entry = x.open[s]
    dist = spec["risk"]["stopAtr"] * x.feats["atr_14"][t]
    stop = entry - d * dist
    target_r = spec["exit"]["targetR"]
    target = entry + d * target_r * dist if target_r is not None else np.full(len(t), np.nan)
    with np.errstate(invalid="ignore"):
        valid = np.isfinite(stop) & (stop > 0) & (stop != entry)
    # Every candidate's window of bars at once; the walk below keeps those that start after the last exit.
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
    trades = []
    free_from = 0
    for i in range(len(t)):
        if t[i] < free_from or not valid[i]:
            continue
        if has_event[i]:
            j = k[i]
            e = int(s[i] + j)
            if gap_stop[i, j]:
                price, reason, amb = o[i, j], "gap_stop", False
            elif hit_stop[i, j]:
                price, reason, amb = stop[i], "stop", bool(hit_target[i, j])
            elif gap_target[i, j]:
                price, reason, amb = o[i, j], "target", False
            else:
                price, reason, amb = target[i], "target", False
        else:
            e = int(min(s[i] + max_bars - 1, n - 1))
            price, amb = x.close[e], False
            reason = "time" if e == s[i] + max_bars - 1 else "end_of_data"
        tgt = None if target_r is None else float(target[i])
        trades.append(_trade(x, spec, int(t[i]), int(d[i]), e, float(price), reason, amb, float(stop[i]), tgt,
                             costs_mult, len(trades) + 1))
        free_from = e + 1
    return trades


def simulate_symbol_loop(x: Arrays, spec: dict, costs_mult: float = 1.0) -> list[dict]:
    long_, short = signals(x, spec)
    n = len(x.close)
    max_bars = spec["exit"]["maxBars"]
    trades = []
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
