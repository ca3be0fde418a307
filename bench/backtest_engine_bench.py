"""One spec over 10 symbols x 20 years of synthetic bars: the worker's engine (array exits) against the plain
bar-by-bar loop kept beside it. Both must give the same trades and the same full-period MetricSet to 1e-9.
Prints one JSON line {"bench", "ours", "baseline", "unit", "ratio"} with ratio = baseline time / ours."""

import json
import math
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lab" / "python" / "src"))

import numpy as np  # noqa: E402

from mivor_lab import datasets, engine, report, strategy  # noqa: E402

SPEC = strategy.validate({"schema": "mivor.strategy/1", "name": "bench", "bias": "both",
                          "universe": {"symbols": [f"S{i}" for i in range(10)]},
                          "entry": {"feature": "close", "op": "crosses_above", "value": {"feature": "sma_50"}},
                          "exit": {"maxBars": 30, "targetR": 3}})["normalized"]


def metrics(trades, dates):
    curve = report.equity_curve(dates, trades, 10)
    return report.metric_set(curve["equity"], curve["exposure"], trades, engine.CAPITAL)


def timed(simulate, prepared):
    start = time.perf_counter()
    trades = [t for x in prepared for t in simulate(x, SPEC)]
    return time.perf_counter() - start, trades


def main():
    frames = {s: datasets.synthetic_bars(s, years=20, seed=i + 1) for i, s in enumerate(SPEC["universe"]["symbols"])}
    prepared = [engine.prepare(s, f, SPEC) for s, f in frames.items()]
    dates = np.unique(np.concatenate([f["date"].to_numpy() for f in frames.values()]))
    ours = min(timed(engine.simulate_symbol, prepared)[0] for _ in range(3))
    baseline = min(timed(engine.simulate_symbol_loop, prepared)[0] for _ in range(3))
    _, a = timed(engine.simulate_symbol, prepared)
    _, b = timed(engine.simulate_symbol_loop, prepared)
    if a != b:
        sys.exit("the two engines gave different trades")
    ma, mb = metrics(a, dates), metrics(b, dates)
    for key in report.METRIC_KEYS:
        x, y = ma[key], mb[key]
        if (x is None) != (y is None) or (x is not None and not math.isclose(x, y, rel_tol=0, abs_tol=1e-9)):
            sys.exit(f"MetricSet differs at {key}: {x} against {y}")
    print(f"trades: {len(a)}; ours {ours:.3f} s, baseline {baseline:.3f} s")
    print(json.dumps({"bench": "backtest_engine", "ours": round(ours, 4), "baseline": round(baseline, 4),
                      "unit": "s", "ratio": round(baseline / ours, 3)}))


if __name__ == "__main__":
    main()
