"""The vectorised peer of the backtest_engine benchmark, run in a venv of its own (it needs a newer numpy than
the lab pins). It answers each line "run" on its standard input with the seconds one whole run took, doing the
work backtest.run does: it reads the bars (the .npz the driver wrote), computes the indicators and signals, runs
the portfolio of all symbols with one pool of cash (entries at the next open, stops and targets from the ATR,
exits after the holding time), works out its figures and trade records and writes them with the daily values to
a JSON file, flushed to disk. "simulation" is the time without the reading and the writing. The first run, which
compiles, is not timed."""

import json
import os
import sys
import time

import numpy as np
import pandas as pd
import vectorbt as vbt

MAX_BARS, TARGET_R, STOP_ATR, RISK = 30, 3.0, 2.0, 0.01


def load(path):
    data = np.load(path, allow_pickle=False)
    symbols = [str(s) for s in data["symbols"]]
    index = pd.to_datetime(data["dates"])
    frame = {k: pd.DataFrame(data[k], index=index, columns=symbols) for k in ("open", "high", "low", "close")}
    return frame


def run(bars):
    close, high, low, open_ = bars["close"], bars["high"], bars["low"], bars["open"]
    sma = close.rolling(50).mean()
    prev = close.shift(1)
    tr = np.maximum(high - low, np.maximum((high - prev).abs(), (low - prev).abs()))
    atr = tr.rolling(14).mean()
    above = close > sma
    long_signal = above & ~above.shift(1, fill_value=True) & atr.notna()
    short_signal = ~above & above.shift(1, fill_value=False) & sma.notna() & atr.notna()
    # Judged on the close, filled at the next open.
    entries, short_entries = long_signal.shift(1, fill_value=False), short_signal.shift(1, fill_value=False)
    stop = (STOP_ATR * atr / close).shift(1)
    exits = entries.shift(MAX_BARS, fill_value=False)
    short_exits = short_entries.shift(MAX_BARS, fill_value=False)
    pf = vbt.Portfolio.from_signals(
        close, entries, exits, short_entries=short_entries, short_exits=short_exits, price=open_, open=open_,
        high=high, low=low, sl_stop=stop, tp_stop=stop * TARGET_R, size=(RISK * 100_000.0 / stop).clip(upper=100_000.0),
        size_type="value", upon_opposite_entry="ignore", fees=3e-4, init_cash=100_000.0, cash_sharing=True,
        group_by=True, freq="1D")
    stats = pf.stats()
    records = pf.trades.records_readable
    return pf, stats, records


def write(path, pf, stats, records):
    value = pf.value()
    doc = {"stats": {k: (v if isinstance(v, (int, float)) else str(v)) for k, v in stats.items()},
           "equity": [{"date": str(d.date()), "value": float(v)} for d, v in value.items()],
           "trades": json.loads(records.to_json(orient="records", date_format="iso"))}
    with open(path, "w", encoding="utf-8") as out:
        out.write(json.dumps(doc, separators=(",", ":")))
        out.flush()
        os.fsync(out.fileno())


def main():
    source, target = sys.argv[1], sys.argv[2]
    write(target, *run(load(source)))  # compiles
    for line in sys.stdin:
        if line.strip() != "run":
            break
        start = time.perf_counter()
        bars = load(source)
        begin = time.perf_counter()
        pf, stats, records = run(bars)
        simulated = time.perf_counter() - begin
        write(target, pf, stats, records)
        print(json.dumps({"seconds": time.perf_counter() - start, "simulation": simulated, "trades": len(records)}),
              flush=True)


if __name__ == "__main__":
    main()
