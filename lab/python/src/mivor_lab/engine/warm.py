"""Compiles the portfolio walk into numba's cache before any backtest needs it. The lab's set-up runs
`python -m mivor_lab.engine.warm` once the packages are installed, with the cache folder its workers use
(NUMBA_CACHE_DIR), so the first backtest after an install loads the machine code instead of compiling it.

The walk is compiled by walking a small portfolio of synthetic bars through `simulate.portfolio`, the path every
backtest and study takes, so the cached machine code is for the argument types a backtest hands it. Nothing is
written to the lab's home. Prints one JSON line: {"walk": "compiled" (and kept in the cache), "loaded" (the cache
held it already) or "python" (numba is not installed or its compiler is off), "cache": the folder that holds it}."""

import json
import sys

import numpy as np

from ..data import datasets
from . import backtest, simulate, strategy


def compile_walk() -> dict:
    spec = strategy.validate({"schema": "mivor.strategy/1", "name": "compile the walk", "bias": "both",
                              "universe": {"symbols": ["A", "B"]},
                              "entry": {"feature": "close", "op": "crosses_above", "value": {"feature": "sma_20"}},
                              "risk": {"maxGross": 1.5},
                              "costs": {"commissionBps": 1, "slippageBps": 1, "financingBps": 300},
                              "exit": {"maxBars": 10, "targetR": 2}})["normalized"]
    frames = {s: datasets.synthetic_bars(s, start="2020-01-02", years=1, seed=k + 1) for k, s in enumerate("AB")}
    dates = np.array(sorted(set().union(*[set(f["date"]) for f in frames.values()])))
    closes = backtest.marks_of(backtest.close_matrix(frames, dates))
    prepared = [simulate.prepare(s, f, spec) for s, f in frames.items()]
    simulate.portfolio(prepared, spec, 1.0, dates, closes)
    stats = getattr(simulate._walk, "stats", None)
    if stats is None:  # numba is not installed, or its compiler is off
        return {"walk": "python", "cache": None}
    return {"walk": "loaded" if sum(stats.cache_hits.values()) else "compiled", "cache": stats.cache_path}


def main() -> int:
    print(json.dumps(compile_walk()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
