"""The vectorised peer of the backtest_engine benchmark, run in a venv of its own (it needs a newer numpy than
the lab pins). It answers each line "run" on its standard input with the seconds one whole run took, doing the
work backtest.run does: it reads the bars (the .npz the driver wrote), computes the indicators and signals, runs
the portfolio of all symbols with one pool of cash (entries at the next open, stops and targets from the ATR,
exits after the holding time), works out its figures and trade records and writes them with the daily values to
a JSON file, flushed to disk. "simulation" is the time without the reading and the writing. Each line "studies"
is answered the same way for the run and the variants the driver's studies show (the walk-forward grid, the
sensitivity grid and the ablation: 11 variants, each a pool of cash of its own, in one portfolio of groups) with
their Sharpe ratios, returns and trade counts, and a moving-block bootstrap of 1,000 paths of the run's daily
returns. The first run of each, which compiles, is not timed."""

import json
import os
import sys
import time

import numpy as np
import pandas as pd
import vectorbt as vbt

MAX_BARS, TARGET_R, STOP_ATR, RISK = 30, 3.0, 2.0, 0.01
# (maxBars, targetR or None, stopAtr) of the studies' variants: the walk-forward grid, the sensitivity grid and
# the ablation without the target.
VARIANTS = ([(m, TARGET_R, s) for m in (20, 30) for s in (1.5, 2.5)] + [(m, r, STOP_ATR) for r in (2.0, 3.0)
                                                                       for m in (20, 30, 40)]
            + [(MAX_BARS, None, STOP_ATR)])
PATHS, BLOCK = 1000, 20


def load(path):
    data = np.load(path, allow_pickle=False)
    symbols = [str(s) for s in data["symbols"]]
    index = pd.to_datetime(data["dates"])
    frame = {k: pd.DataFrame(data[k], index=index, columns=symbols) for k in ("open", "high", "low", "close")}
    return frame


def signals(bars):
    close, high, low = bars["close"], bars["high"], bars["low"]
    sma = close.rolling(50).mean()
    prev = close.shift(1)
    tr = np.maximum(high - low, np.maximum((high - prev).abs(), (low - prev).abs()))
    atr = tr.rolling(14).mean()
    above = close > sma
    long_signal = above & ~above.shift(1, fill_value=True) & atr.notna()
    short_signal = ~above & above.shift(1, fill_value=False) & sma.notna() & atr.notna()
    # Judged on the close, filled at the next open.
    return long_signal.shift(1, fill_value=False), short_signal.shift(1, fill_value=False), (atr / close).shift(1)


def orders(entries, short_entries, atr, max_bars, target_r, stop_atr):
    stop = stop_atr * atr
    return {"entries": entries, "exits": entries.shift(max_bars, fill_value=False), "short_entries": short_entries,
            "short_exits": short_entries.shift(max_bars, fill_value=False), "sl_stop": stop,
            "tp_stop": stop * target_r if target_r is not None else np.inf,
            "size": (RISK * 100_000.0 / stop).clip(upper=100_000.0)}


def portfolio(bars, group_by, **given):
    return vbt.Portfolio.from_signals(
        bars["close"], **given, price=bars["open"], open=bars["open"], high=bars["high"], low=bars["low"],
        size_type="value", upon_opposite_entry="ignore", fees=3e-4, init_cash=100_000.0, cash_sharing=True,
        group_by=group_by, freq="1D")


def run(bars):
    entries, short_entries, atr = signals(bars)
    pf = portfolio(bars, True, **orders(entries, short_entries, atr, MAX_BARS, TARGET_R, STOP_ATR))
    stats = pf.stats()
    records = pf.trades.records_readable
    return pf, stats, records


def variants(bars):
    """The studies' variants side by side, each a group of the symbols with its own pool of cash."""
    entries, short_entries, atr = signals(bars)
    given = [orders(entries, short_entries, atr, *v) for v in VARIANTS]
    keys = pd.Index(range(len(VARIANTS)), name="variant")
    tile = {k: pd.concat([g[k] if isinstance(g[k], pd.DataFrame) else pd.DataFrame(g[k], index=entries.index,
                                                                                   columns=entries.columns)
                          for g in given], axis=1, keys=keys) for k in given[0]}
    wide = {k: pd.concat([v] * len(VARIANTS), axis=1, keys=keys) for k, v in bars.items()}
    pf = portfolio(wide, "variant", **tile)
    return {"sharpe": pf.sharpe_ratio().tolist(), "netReturn": pf.total_return().tolist(),
            "trades": pf.trades.count().tolist()}


def bootstrap(value, seed=7):
    """PATHS moving-block paths of the daily returns: each path's final return and deepest drawdown."""
    rets = value.pct_change().fillna(0.0).to_numpy()
    days = len(rets)
    count = -(-days // BLOCK)
    starts = np.random.default_rng(seed).integers(0, days - BLOCK + 1, size=(PATHS, count))
    idx = (starts[:, :, None] + np.arange(BLOCK)[None, None, :]).reshape(PATHS, -1)[:, :days]
    curves = np.cumprod(1.0 + rets[idx], axis=1)
    dd = (curves / np.maximum.accumulate(np.maximum(curves, 1.0), axis=1) - 1.0).min(axis=1)
    final = curves[:, -1] - 1.0
    return {"finalReturn": np.percentile(final, [5, 50, 95]).tolist(),
            "maxDrawdown": np.percentile(dd, [5, 50, 95]).tolist(), "probLoss": float((final < 0).mean())}


def write(path, pf, stats, records, studies=None):
    value = pf.value()
    doc = {"stats": {k: (v if isinstance(v, (int, float)) else str(v)) for k, v in stats.items()},
           "equity": [{"date": str(d.date()), "value": float(v)} for d, v in value.items()],
           "trades": json.loads(records.to_json(orient="records", date_format="iso"))}
    if studies is not None:
        doc["studies"] = studies
    with open(path, "w", encoding="utf-8") as out:
        out.write(json.dumps(doc, separators=(",", ":")))
        out.flush()
        os.fsync(out.fileno())


def whole(bars, studied):
    pf, stats, records = run(bars)
    studies = {"variants": variants(bars), "monteCarlo": bootstrap(pf.value())} if studied else None
    return pf, stats, records, studies


def main():
    source, target = sys.argv[1], sys.argv[2]
    write(target, *whole(load(source), True))  # compiles
    for line in sys.stdin:
        if line.strip() not in ("run", "studies"):
            break
        start = time.perf_counter()
        bars = load(source)
        begin = time.perf_counter()
        pf, stats, records, studies = whole(bars, line.strip() == "studies")
        simulated = time.perf_counter() - begin
        write(target, pf, stats, records, studies)
        print(json.dumps({"seconds": time.perf_counter() - start, "simulation": simulated, "trades": len(records)}),
              flush=True)


if __name__ == "__main__":
    main()
