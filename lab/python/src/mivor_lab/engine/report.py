"""From simulated trades to the figures of results.json: the daily equity, the metric sets of each segment,
the breakdowns and the statistics. Everything here is a pure function of the trades and the bars' dates.
"""

import functools
import itertools
import math
from typing import Any

import numpy as np
import pandas as pd
from scipy import stats as sps

from .simulate import CAPITAL

METRIC_KEYS = ("netReturn", "cagr", "sharpe", "sortino", "calmar", "maxDrawdown", "profitFactor", "winRate",
               "avgWin", "avgLoss", "expectancyR", "trades", "avgHoldingBars", "exposure", "turnover", "costs",
               "longReturn", "shortReturn", "longTrades", "shortTrades", "days")


def finite(v):
    return None if v is None or not math.isfinite(v) else float(v)


# A spread this small beside the values' size is their rounding, not a variation: no ratio is taken over it.
ROUNDING = 1e-12


def deviation(values) -> float:
    """The sample deviation of `values`, zero with fewer than two or when they differ only by rounding."""
    values = np.asarray(values, float)
    if len(values) < 2:
        return 0.0
    sd = float(values.std(ddof=1))
    return sd if sd > ROUNDING * max(1.0, float(np.abs(values).max())) else 0.0


def equity_curve(dates: np.ndarray, trades: list[dict], closes: dict, gross: bool = False,
                 financing: float = 0.0) -> pd.DataFrame:
    """Equity per day, every open position marked at that day's close: the capital, plus the closed trades'
    profit, plus each open position's shares times (close - entry), less each side's costs from the day it is
    paid (none on the gross curve). `closes` holds each symbol's close on `dates`. Exposure is the gross notional
    of the positions held at the close over that day's equity. With a yearly `financing` rate, each day's close
    charges a 252nd of it on the cash borrowed then (the cash below zero: equity less the longs' value plus the
    shorts')."""
    return equity_curves(dates, trades, closes, financing, (gross,))[0]


def equity_curves(dates: np.ndarray, trades: list[dict], closes: dict, financing: float = 0.0,
                  kinds: tuple = (False, True)) -> list[pd.DataFrame]:
    """`equity_curve` of the same trades for each of `kinds` (gross or not), the positions marked once for all."""
    n = len(dates)
    if not trades:
        return [pd.DataFrame({"equity": np.full(n, CAPITAL), "exposure": np.zeros(n)}, index=pd.Index(dates))
                for _ in kinds]
    days = np.asarray(dates).astype(str)
    a = np.searchsorted(days, [t["entryDate"] for t in trades])
    b = np.searchsorted(days, [t["exitDate"] for t in trades])
    held = np.array([t["shares"] if t["direction"] == "long" else -t["shares"] for t in trades])
    entry = np.array([t["entryPrice"] for t in trades])
    pnl = np.array([t["grossPnl"] for t in trades])
    entry_cost = np.array([t["_entryCost"] for t in trades])
    costs = np.array([t["costs"] for t in trades])
    by_symbol: dict = {}
    for k, t in enumerate(trades):
        by_symbol.setdefault(t["symbol"], []).append(k)
    groups = [(closes[symbol], np.array(ks)) for symbol, ks in by_symbol.items()]
    marked = _marked(n, groups, a, b, held, entry)
    out = []
    for gross in kinds:
        equity, notional = curve_arrays(n, groups, a, b, held, entry, pnl, entry_cost, costs, gross, financing,
                                        marked)
        out.append(pd.DataFrame({"equity": equity, "exposure": notional / equity}, index=pd.Index(dates)))
    return out


def _marked(n: int, groups: list, a, b, held, entry) -> tuple:
    """The marks (value less cost), the gross notional and the signed value of the positions at each close."""
    column = np.empty(len(a), np.int64)
    for j, (_, ks) in enumerate(groups):
        column[ks] = j
    close = np.column_stack([np.asarray(c[:n], float) for c, _ in groups])
    return marked_columns(n, column, close, a, b, held, entry)


def marked_columns(n: int, column, close: np.ndarray, a, b, held, entry) -> tuple:
    """`_marked` of trades whose symbols' closes are the columns of `close` (n rows), each trade's in `column`."""
    basis = held * entry
    # Per symbol (a column each), the shares held and their cost at each close: what is added on the entry day is
    # taken off again on the exit day. The symbols' marks are then summed one column after the other.
    pos: np.ndarray = np.zeros((n + 1, close.shape[1]))
    cost: np.ndarray = np.zeros((n + 1, close.shape[1]))
    np.add.at(pos, (a, column), held)
    np.add.at(pos, (b, column), -held)
    np.add.at(cost, (a, column), basis)
    np.add.at(cost, (b, column), -basis)
    pos, cost = np.cumsum(pos, axis=0)[:n], np.cumsum(cost, axis=0)[:n]
    with np.errstate(invalid="ignore"):  # no close before a symbol's first bar, and nothing held then
        value = np.where(pos != 0.0, pos * close, 0.0)
    marks = np.cumsum(value - cost, axis=1)[:, -1]
    notional = np.cumsum(np.abs(value), axis=1)[:, -1]
    signed = np.cumsum(value, axis=1)[:, -1]
    return marks, notional, signed


def curve_arrays(n: int, groups: list, a, b, held, entry, pnl, entry_cost, costs, gross: bool = False,
                 financing: float = 0.0, marked: tuple | None = None) -> tuple[np.ndarray, np.ndarray]:
    """The equity and the gross notional at each of `n` closes of trades given as arrays: entry and exit day,
    signed shares, entry price, gross profit, entry cost and all costs; `groups` holds each symbol's closes with
    the places of its trades (`marked`: what `_marked` gives for them, when known)."""
    steps = np.zeros(n + 1)
    np.add.at(steps, b, pnl)
    if not gross:
        np.add.at(steps, a, -entry_cost)
        np.add.at(steps, b, entry_cost - costs)
    marks, notional, signed = _marked(n, groups, a, b, held, entry) if marked is None else marked
    equity = CAPITAL + np.cumsum(steps)[:n] + marks
    if financing > 0 and not gross:
        equity = _financed(equity, equity - signed, financing / 252.0)
    return equity, notional


def _financed(equity: np.ndarray, cash: np.ndarray, daily: float) -> np.ndarray:
    """The equity less the interest on borrowed cash, each day's charge also lowering the later cash."""
    if not (cash < 0).any():
        return equity
    out = equity.copy()
    charged = 0.0
    for k in range(len(out)):
        borrowed = max(0.0, -(cash[k] - charged))
        charged += borrowed * daily
        out[k] -= charged
    return out


def volatility(rets: np.ndarray) -> float | None:
    """Annualised volatility of daily returns (sample deviation times the root of 252)."""
    return finite(float(rets.std(ddof=1) * math.sqrt(252))) if len(rets) > 1 else None


def metric_set(equity, exposure, trades: list[dict], before: float, gross: bool = False) -> dict:
    """The figures of one segment: `equity` (a series or an array) holds its days, `before` the equity on the day
    before it."""
    days = len(equity)
    key = "grossPnl" if gross else "netPnl"
    values = np.asarray(equity, float)
    exposure = np.asarray(exposure, float)
    prior = np.concatenate(([before], values[:-1])) if days else np.array([])
    rets = (values - prior) / prior if days else np.array([])
    base: dict[str, Any] = curve_metrics(values, before) if days else {"netReturn": 0.0, "cagr": None, "sharpe": None,
                                                       "maxDrawdown": 0.0}
    net_return, cagr, sharpe, max_dd = base["netReturn"], base["cagr"], base["sharpe"], base["maxDrawdown"]
    years = days / 252.0
    # Downside deviation over every day, a gain counting as zero; the target return is zero.
    dstd = math.sqrt((np.minimum(rets, 0.0) ** 2).mean()) if len(rets) else 0.0
    sortino = rets.mean() / dstd * math.sqrt(252) if dstd > ROUNDING else None
    calmar = cagr / abs(max_dd) if cagr is not None and max_dd < 0 else None
    pnl = np.array([t[key] for t in trades], float)
    r = np.array([t["grossPnl"] / t["_riskCash"] if gross else t["r"] for t in trades], float)
    wins = pnl[pnl > 0]
    losses = pnl[pnl <= 0]
    win_r, loss_r = r[pnl > 0], r[pnl <= 0]
    longs = [t for t in trades if t["direction"] == "long"]
    shorts = [t for t in trades if t["direction"] == "short"]
    mean_equity = float(values.mean()) if days else CAPITAL
    traded = sum(t["shares"] * (t["entryPrice"] + t["exitPrice"]) for t in trades)
    out = {
        "netReturn": net_return,
        "cagr": finite(cagr),
        "sharpe": finite(sharpe),
        "sortino": finite(sortino),
        "calmar": finite(calmar),
        "maxDrawdown": max_dd,
        "profitFactor": finite(wins.sum() / -losses.sum()) if len(losses) and losses.sum() < 0 else None,
        "winRate": float(len(wins) / len(pnl)) if len(pnl) else None,
        "avgWin": float(win_r.mean()) if len(win_r) else None,
        "avgLoss": float(loss_r.mean()) if len(loss_r) else None,
        "expectancyR": float(r.mean()) if len(r) else None,
        "trades": len(trades),
        "avgHoldingBars": float(np.mean([t["holdingBars"] for t in trades])) if trades else None,
        "exposure": float(exposure.mean()) if days else 0.0,
        "turnover": float(traded / mean_equity / years) if years > 0 else 0.0,
        "costs": 0.0 if gross else float(sum(t["costs"] for t in trades)),
        "longReturn": float(sum(t[key] for t in longs) / before),
        "shortReturn": float(sum(t[key] for t in shorts) / before),
        "longTrades": len(longs),
        "shortTrades": len(shorts),
        "days": days,
    }
    return out


def histogram(values, bins: int = 20) -> list[dict]:
    """`bins` equal bins from the lowest finite value to the highest; one bin when they differ only by rounding
    (too little range to cut), none without a finite value."""
    values = np.asarray(values, float)
    values = values[np.isfinite(values)]
    if len(values) == 0:
        return []
    try:
        counts, edges = np.histogram(values, bins=bins)
    except ValueError:  # numpy cannot cut a range of a few units of rounding into `bins` distinct edges
        return [{"x0": float(values.min()), "x1": float(values.max()), "count": len(values)}]
    return [{"x0": float(edges[i]), "x1": float(edges[i + 1]), "count": int(counts[i])} for i in range(len(counts))]


def breakdown(trades: list[dict], key: str) -> list[dict]:
    groups: dict = {}
    for t in trades:
        groups.setdefault(t[key], []).append(t)
    out = []
    for name in sorted(groups):
        ts = groups[name]
        pnl = np.array([t["netPnl"] for t in ts])
        r = np.array([t["r"] for t in ts])
        losses = pnl[pnl <= 0].sum()
        row = {key.lstrip("_"): name, "trades": len(ts), "netPnl": float(pnl.sum()), "expectancyR": float(r.mean()),
               "winRate": float((pnl > 0).mean())}
        if key == "symbol":
            row["profitFactor"] = finite(pnl[pnl > 0].sum() / -losses) if losses < 0 else None
        out.append(row)
    return out


def score_buckets(trades: list[dict], n: int = 5) -> list[dict]:
    scored = [t for t in trades if t["score"] is not None]
    if not scored:
        return []
    scores = np.array([t["score"] for t in scored])
    edges = np.unique(np.quantile(scores, np.linspace(0, 1, n + 1)))
    out = []
    for i in range(len(edges) - 1):
        lo, hi = edges[i], edges[i + 1]
        inside = [t for t in scored if lo <= t["score"] and (t["score"] < hi or (i == len(edges) - 2 and t["score"] <= hi))]
        r = np.array([t["r"] for t in inside])
        out.append({"lo": float(lo), "hi": float(hi), "trades": len(inside),
                    "expectancyR": float(r.mean()) if len(r) else None,
                    "winRate": float((r > 0).mean()) if len(r) else None})
    return out


def _period_returns(days: np.ndarray, values: np.ndarray, width: int, start_value: float) -> dict:
    """Each period's return from the end of the one before, under its key (the first `width` characters of its
    days: 7 for a month, 4 for a year); the first period's is from `start_value`, so a run that starts inside a
    month or a year still has that month or year. A period ends on its last day with a value."""
    have = np.isfinite(values)
    keys, values = days[have].astype(f"U{width}"), values[have]
    if not len(values):
        return {}
    last = np.flatnonzero(np.concatenate((keys[1:] != keys[:-1], [True])))
    ends = values[last]
    before = np.concatenate(([start_value], ends[:-1]))
    with np.errstate(invalid="ignore", divide="ignore"):
        rets = ends / before - 1.0
    return {k: r for k, r in zip(keys[last].tolist(), rets.tolist()) if not math.isnan(r)}


def monthly_yearly(equity: pd.Series, benchmark: pd.Series, trades: list[dict]):
    days = np.asarray(equity.index).astype(str)
    eq = equity.to_numpy(float)
    bm = benchmark.to_numpy(float)
    monthly = [{"year": int(k[:4]), "month": int(k[5:7]), "ret": float(v)}
               for k, v in _period_returns(days, eq, 7, CAPITAL).items()]
    bm_year = _period_returns(days, bm, 4, float(bm[0])) if len(days) else {}
    counts: dict = {}
    for t in trades:
        counts[int(t["entryDate"][:4])] = counts.get(int(t["entryDate"][:4]), 0) + 1
    yearly = []
    for k, v in _period_returns(days, eq, 4, CAPITAL).items():
        b = bm_year.get(k)
        yearly.append({"year": int(k), "ret": float(v), "benchmark": finite(b) if b is not None else None,
                       "trades": counts.get(int(k), 0)})
    return monthly, yearly


# The fewest distinct Sharpe ratios of trials the spread is measured from; with fewer, or with fewer than half the
# trials' known, the deflated Sharpe ratio takes the variance of one Sharpe estimate under no skill.
MIN_MEASURED_SHARPES = 10


def daily_sharpe(returns: np.ndarray) -> float | None:
    """The Sharpe ratio of daily returns, per day; None with fewer than three days or no variation."""
    sd = deviation(returns) if len(returns) >= 3 else 0.0
    if sd == 0:
        return None
    return float(returns.mean() / sd)


def trial_sharpe_variance(sharpes: list, n_trials: int, days: int) -> dict:
    """The variance of the Sharpe ratios, per day, of the trials that the best is expected from, how many distinct
    trials those are, and where the variance comes from: {"variance", "measured", "sharpes", "trials"}.

    `sharpes` are the annualised Sharpe ratios of the trials the ledger knows, one for each distinct variant (a
    rule run again is the same variant and not listed twice), of the `n_trials` it counts. Variants that trade
    alike have the same returns and so the same Sharpe ratio: they are one value, and one trial, so each repeat
    of a value leaves the count ("trials"), and the expected maximum is taken over the trials the spread is
    measured from. With at least MIN_MEASURED_SHARPES distinct values, and at least half of those trials, the
    variance is measured from them: their sample variance, as the deflated Sharpe ratio's derivation takes it.
    Otherwise it is 1 / days, the variance of one Sharpe estimate of that length under no skill."""
    given = [s / math.sqrt(252) for s in sharpes
             if isinstance(s, (int, float)) and not isinstance(s, bool) and math.isfinite(s)]
    values = np.unique(np.array(given))
    known = len(values)
    trials = max(int(n_trials) - (len(given) - known), known, 1)
    if known >= MIN_MEASURED_SHARPES and 2 * known >= trials:
        spread = float(values.var(ddof=1))
        if spread > 0:
            return {"variance": spread, "measured": True, "sharpes": known, "trials": trials}
    return {"variance": 1.0 / max(int(days), 1), "measured": False, "sharpes": known, "trials": trials}


def deflated_sharpe(returns: np.ndarray, n_trials: int, sharpes: list, variance: float | None = None) -> float | None:
    """The probability that the true Sharpe ratio is above the best one expected from the distinct trials among
    `n_trials` tries, whose Sharpe ratios spread as `trial_sharpe_variance` of the trials' `sharpes` (annualised
    Sharpe ratios of daily returns, as `returns` are), or with the per-day `variance` given."""
    sr = daily_sharpe(returns)
    if sr is None:
        return None
    spread = trial_sharpe_variance(sharpes, n_trials, len(returns))
    var = spread["variance"] if variance is None else variance
    n = spread["trials"]
    if n > 1:
        gamma = 0.5772156649
        sr0 = math.sqrt(var) * ((1 - gamma) * sps.norm.ppf(1 - 1 / n) + gamma * sps.norm.ppf(1 - 1 / (n * math.e)))
    else:
        sr0 = 0.0
    skew = float(sps.skew(returns))
    kurt = float(sps.kurtosis(returns, fisher=False))
    denom = 1 - skew * sr + (kurt - 1) / 4 * sr * sr
    if denom <= 0:
        return None
    return finite(float(sps.norm.cdf((sr - sr0) * math.sqrt(len(returns) - 1) / math.sqrt(denom))))


PBO_BLOCKS = 16


def distinct_columns(returns: np.ndarray) -> np.ndarray:
    """The columns of `returns` with each return series once (the first of those that are equal): variants that
    trade alike are one trial, not several."""
    returns = np.asarray(returns, float)
    seen, keep = set(), []
    for j in range(returns.shape[1]):
        key = returns[:, j].tobytes()
        if key not in seen:
            seen.add(key)
            keep.append(j)
    return returns[:, keep]


@functools.lru_cache(maxsize=8)
def _halves(blocks: int) -> np.ndarray:
    """Every choice of half the blocks, one row each (True where a block is chosen)."""
    picks = np.array(list(itertools.combinations(range(blocks), blocks // 2)))
    chosen = np.zeros((len(picks), blocks), bool)
    chosen[np.arange(len(picks))[:, None], picks] = True
    chosen.flags.writeable = False
    return chosen


def pbo(returns: np.ndarray, blocks: int = PBO_BLOCKS) -> float | None:
    """Probability of backtest overfitting by combinatorially symmetric cross-validation. `returns` holds one
    column of daily returns per trial. The days are cut into `blocks` equal blocks (16, fewer when there are too
    few days: at least 4 days a block, an even count); every half of the blocks is an in-sample set once, the
    other half its out-of-sample set. The share of those splits in which the trial with the best in-sample Sharpe
    ratio ranks at or below the median out of sample is the PBO. None with fewer than two trials."""
    returns = np.asarray(returns, float)
    if returns.ndim != 2 or returns.shape[1] < 2:
        return None
    blocks = min(blocks, returns.shape[0] // 4)
    blocks -= blocks % 2
    if blocks < 2:
        return None
    usable = returns[: returns.shape[0] // blocks * blocks]
    parts = usable.reshape(blocks, -1, usable.shape[1])
    count = parts.shape[1]
    sums, squares = parts.sum(axis=1), (parts ** 2).sum(axis=1)
    chosen = _halves(blocks)

    def sharpe(mask):
        n = mask.sum(axis=1, keepdims=True) * count
        # A plain sum over the blocks: a threaded matrix product costs more than it saves on matrices this thin.
        mean = np.einsum("ij,jk->ik", mask, sums) / n
        var = (np.einsum("ij,jk->ik", mask, squares) - n * mean ** 2) / (n - 1)
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where(var > 0, mean / np.sqrt(np.maximum(var, 0.0)), 0.0)

    is_sr, oos_sr = sharpe(chosen.astype(float)), sharpe((~chosen).astype(float))
    best = is_sr.argmax(axis=1)
    oos_best = oos_sr[np.arange(len(best)), best]
    n = returns.shape[1]
    rank = (oos_sr < oos_best[:, None]).sum(axis=1) + 0.5 * ((oos_sr == oos_best[:, None]).sum(axis=1) - 1) + 1
    omega = rank / (n + 1)
    return float((np.log(omega / (1 - omega)) <= 0).mean())


def curve_metrics(values: np.ndarray, start: float) -> dict:
    """netReturn, cagr, sharpe and maxDrawdown of one value series that starts from `start`."""
    prior = np.concatenate(([start], values[:-1]))
    rets = (values - prior) / prior
    net = float(values[-1] / start - 1.0)
    years = len(values) / 252.0
    std = deviation(rets)
    peak = np.maximum.accumulate(np.concatenate(([start], values)))[1:]
    return {"netReturn": net,
            "cagr": finite((1 + net) ** (1 / years) - 1) if years > 0 and net > -1 else None,
            "sharpe": finite(rets.mean() / std * math.sqrt(252)) if std > 0 else None,
            "maxDrawdown": float((values / peak - 1.0).min())}
