"""One spec over 10 symbols x 20 years of synthetic bars. First the worker's engine (array exits) against the
plain bar-by-bar loop kept beside it: both must give the same trades and the same full-period MetricSet to 1e-9.
Then the whole backtest.run in a temporary lab home, with every study of the plan enabled ("ours") beside the
plain run without studies ("baseline"), in the same process. Prints one JSON line
{"bench", "ours", "baseline", "unit", "ratio", "plain"} with ratio = baseline time / ours."""

import json
import math
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lab" / "python" / "src"))

import numpy as np  # noqa: E402

from mivor_lab import backtest, datasets, engine, report, strategy  # noqa: E402

SPEC = strategy.validate({"schema": "mivor.strategy/1", "name": "bench", "bias": "both",
                          "universe": {"symbols": [f"S{i}" for i in range(10)]},
                          "entry": {"feature": "close", "op": "crosses_above", "value": {"feature": "sma_50"}},
                          "exit": {"maxBars": 30, "targetR": 3}})["normalized"]


STUDIES = {"walkForward": {"enabled": True, "trainBars": 756, "testBars": 252,
                           "grid": {"exit.maxBars": [20, 30], "risk.stopAtr": [1.5, 2.5]}},
           "sensitivity": {"enabled": True, "x": {"path": "exit.maxBars", "values": [20, 30, 40]},
                           "y": {"path": "exit.targetR", "values": [2, 3]}},
           "ablation": {"enabled": True}, "monteCarlo": {"enabled": True, "n": 1000},
           "control": {"enabled": True, "n": 200}}


def metrics(trades, dates, frames):
    closes = backtest.marks_of(backtest.close_matrix(frames, dates))
    for t in trades:
        t["_entryCost"] = 0.0
    curve = report.equity_curve(dates, trades, closes, gross=True)
    return report.metric_set(curve["equity"], curve["exposure"], trades, engine.CAPITAL, gross=True)


def whole_run(plan):
    start = time.perf_counter()
    backtest.run({"backtestId": "BT-BENCH", "spec": SPEC, "plan": {"mode": "research", **plan}})
    return time.perf_counter() - start


def timed(simulate, prepared):
    start = time.perf_counter()
    trades = [t for x in prepared for t in simulate(x, SPEC)]
    return time.perf_counter() - start, trades


def main():
    frames = {s: datasets.synthetic_bars(s, years=20, seed=i + 1) for i, s in enumerate(SPEC["universe"]["symbols"])}
    prepared = [engine.prepare(s, f, SPEC) for s, f in frames.items()]
    dates = np.unique(np.concatenate([f["date"].to_numpy() for f in frames.values()]))
    engine_time = min(timed(engine.simulate_symbol, prepared)[0] for _ in range(3))
    loop_time = min(timed(engine.simulate_symbol_loop, prepared)[0] for _ in range(3))
    _, a = timed(engine.simulate_symbol, prepared)
    _, b = timed(engine.simulate_symbol_loop, prepared)
    if a != b:
        sys.exit("the two engines gave different trades")
    ma, mb = metrics(a, dates, frames), metrics(b, dates, frames)
    for key in report.METRIC_KEYS:
        x, y = ma[key], mb[key]
        if (x is None) != (y is None) or (x is not None and not math.isclose(x, y, rel_tol=0, abs_tol=1e-9)):
            sys.exit(f"MetricSet differs at {key}: {x} against {y}")
    print(f"trades: {len(a)}; array exits {engine_time:.3f} s, bar-by-bar loop {loop_time:.3f} s")
    os.environ["MIVOR_LAB_HOME"] = tempfile.mkdtemp(prefix="orvo-bench-lab-")
    for s, f in frames.items():
        datasets.write_bars(s, f, "synthetic")
    plain = min(whole_run({}) for _ in range(3))
    ours = whole_run(STUDIES)
    print(f"backtest.run: every study {ours:.3f} s, without studies {plain:.3f} s")
    print(json.dumps({"bench": "backtest_engine", "ours": round(ours, 4), "baseline": round(plain, 4),
                      "unit": "s", "ratio": round(plain / ours, 3), "plain": round(plain, 4)}))


if __name__ == "__main__":
    main()
