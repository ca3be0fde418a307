"""One spec over synthetic bars at two sizes, 10 symbols x 20 years and 50 symbols x 40 years. At each, first the
worker's engine (array exits) against the plain bar-by-bar loop kept beside it: both must give the same trades and
the same full-period MetricSet to 1e-9. Then, in turns, the whole backtest.run in a temporary lab home without
studies ("ours"), the same strategy in vectorbt in its own venv ($VECTORBT_PYTHON, backtest_engine_vectorbt.py;
"baseline", warm and compiled), backtest.run with every study of the plan and vectorbt running the studies'
variants beside its run (the walk-forward and sensitivity grids and the ablation, 11 variants, and a bootstrap of
1,000 paths); each time is the median of its turns. Both sides read their bars and write their results each turn.
Prints one JSON line per size and last one JSON line {"bench", "ours", "baseline", "unit", "ratio",
"baseline_simulation", "studies", "studies_ratio", "baseline_studies", "studies_baseline_ratio",
"first_after_install", "first_uncompiled", "first_python", "first_ratio", "sizes"} with the
figures of the larger size and "sizes" those of both: ratio = vectorbt's time / the plain run's (at least 1 is
the aim), baseline_simulation = vectorbt's time without its reading and writing, studies_ratio = the run with
every study / the plain run, and studies_baseline_ratio = vectorbt's time with the variants / the run with every
study (at least 1 is the aim).

Beside the warm figures, the first backtest after an install at each size: a new process (as a new worker is) that
runs backtest.run once without studies, timed from its start to its end, the median of FIRST_TURNS turns, each over
an empty cache of compiled code. "first_after_install": after the set-up's step that compiles the walk into the
cache (python -m mivor_lab.engine.warm, not timed: the set-up runs it); "first_uncompiled": without that step, so
the run compiles the walk itself; "first_python": with numba's compiler off (NUMBA_DISABLE_JIT), the walk run as
Python, as the engine ran before it was compiled; first_ratio = first_after_install / first_python (at most 1.2 is
the aim)."""

import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lab" / "python" / "src"))

import numpy as np  # noqa: E402

from mivor_lab.data import datasets  # noqa: E402
from mivor_lab.engine import backtest, report, simulate, strategy  # noqa: E402

SIZES = ((10, 20), (50, 40))  # symbols, years


def spec_of(symbols: int) -> dict:
    return strategy.validate({"schema": "mivor.strategy/1", "name": "bench", "bias": "both",
                              "universe": {"symbols": [f"S{i}" for i in range(symbols)]},
                              "entry": {"feature": "close", "op": "crosses_above", "value": {"feature": "sma_50"}},
                              "exit": {"maxBars": 30, "targetR": 3}})["normalized"]




ROUNDS = 7
FIRST_TURNS = 3
SRC = Path(__file__).resolve().parents[1] / "lab" / "python" / "src"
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
    return report.metric_set(curve["equity"], curve["exposure"], trades, simulate.CAPITAL, gross=True)


def whole_run(spec, plan):
    start = time.perf_counter()
    backtest.run({"backtestId": "BT-BENCH", "spec": spec, "plan": {"mode": "research", **plan}})
    return time.perf_counter() - start


def timed(simulate, prepared, spec):
    start = time.perf_counter()
    trades = [t for x in prepared for t in simulate(x, spec)]
    return time.perf_counter() - start, trades


def first_run(home: str, count: int, how: str) -> float:
    """Seconds from the start of a new process to the end of its first backtest.run over the bars in `home`, with
    the compiled walk as `how` leaves it: "after_install", "uncompiled" or "python"."""
    cache = tempfile.mkdtemp(prefix="orvo-bench-numba-")
    env = {**os.environ, "MIVOR_LAB_HOME": home, "NUMBA_CACHE_DIR": cache, "PYTHONPATH": str(SRC)}
    if how == "python":
        env["NUMBA_DISABLE_JIT"] = "1"
    try:
        if how == "after_install":
            subprocess.run([sys.executable, "-m", "mivor_lab.engine.warm"], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        start = time.perf_counter()
        subprocess.run([sys.executable, __file__, "--first-run", str(count)], env=env, check=True)
        return time.perf_counter() - start
    finally:
        shutil.rmtree(cache, ignore_errors=True)


def one_size(count: int, years: int) -> dict:
    spec = spec_of(count)
    frames = {s: datasets.synthetic_bars(s, years=years, seed=i + 1)
              for i, s in enumerate(spec["universe"]["symbols"])}
    prepared = [simulate.prepare(s, f, spec) for s, f in frames.items()]
    dates = np.unique(np.concatenate([f["date"].to_numpy() for f in frames.values()]))
    engine_time = min(timed(simulate.simulate_symbol, prepared, spec)[0] for _ in range(3))
    loop_time = min(timed(simulate.simulate_symbol_loop, prepared, spec)[0] for _ in range(3))
    _, a = timed(simulate.simulate_symbol, prepared, spec)
    _, b = timed(simulate.simulate_symbol_loop, prepared, spec)
    if a != b:
        sys.exit("the two engines gave different trades")
    ma, mb = metrics(a, dates, frames), metrics(b, dates, frames)
    for key in report.METRIC_KEYS:
        x, y = ma[key], mb[key]
        if (x is None) != (y is None) or (x is not None and not math.isclose(x, y, rel_tol=0, abs_tol=1e-9)):
            sys.exit(f"MetricSet differs at {key}: {x} against {y}")
    print(f"{count} symbols x {years} years: trades: {len(a)}; array exits {engine_time:.3f} s, bar-by-bar loop {loop_time:.3f} s")
    home = tempfile.mkdtemp(prefix="orvo-bench-lab-")
    os.environ["MIVOR_LAB_HOME"] = home
    for s, f in frames.items():
        datasets.write_bars(s, f, "synthetic")
    symbols = list(frames)
    bars = os.path.join(home, "bars.npz")
    np.savez(bars, symbols=np.array(symbols), dates=frames[symbols[0]]["date"].to_numpy(str),
             **{k: np.column_stack([frames[s][k].to_numpy(float) for s in symbols])
                for k in ("open", "high", "low", "close")})
    script = str(Path(__file__).with_name("backtest_engine_vectorbt.py"))
    peer = subprocess.Popen([os.environ["VECTORBT_PYTHON"], script, bars, os.path.join(home, "vectorbt.json")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    simulations = []

    def peer_run(what="run"):
        peer.stdin.write(what + "\n")
        peer.stdin.flush()
        answer = json.loads(peer.stdout.readline())
        if what == "run":
            simulations.append(answer["simulation"])
        return answer["seconds"]

    firsts: dict = {"after_install": [], "uncompiled": [], "python": []}
    for _ in range(FIRST_TURNS):
        for how in firsts:
            firsts[how].append(first_run(home, count, how))
    first = {k: statistics.median(v) for k, v in firsts.items()}
    print(f"first backtest.run in a new process: after the set-up compiled the walk {first['after_install']:.3f} s, "
          f"compiling it itself {first['uncompiled']:.3f} s, the walk as Python {first['python']:.3f} s "
          f"(medians of {FIRST_TURNS} turns)")
    whole_run(spec, {})
    whole_run(spec, STUDIES)
    times: dict = {"plain": [], "vectorbt": [], "studies": [], "vectorbt_studies": []}
    for _ in range(ROUNDS):
        times["plain"].append(whole_run(spec, {}))
        times["vectorbt"].append(peer_run())
        times["studies"].append(whole_run(spec, STUDIES))
        times["vectorbt_studies"].append(peer_run("studies"))
    peer.stdin.close()
    peer.wait()
    plain, vbt, studied, vbt_studied = (statistics.median(times[k])
                                        for k in ("plain", "vectorbt", "studies", "vectorbt_studies"))
    simulation = statistics.median(simulations)
    print(f"backtest.run without studies {plain:.3f} s, vectorbt {vbt:.3f} s ({simulation:.3f} s of it without "
          f"reading the bars and writing the results), backtest.run with every study {studied:.3f} s, vectorbt "
          f"with the studies' variants {vbt_studied:.3f} s (medians of {ROUNDS} turns)")
    figures = {"symbols": count, "years": years, "ours": round(plain, 4), "baseline": round(vbt, 4), "unit": "s",
               "ratio": round(vbt / plain, 3), "baseline_simulation": round(simulation, 4),
               "studies": round(studied, 4), "studies_ratio": round(studied / plain, 3),
               "baseline_studies": round(vbt_studied, 4), "studies_baseline_ratio": round(vbt_studied / studied, 3),
               "first_after_install": round(first["after_install"], 4), "first_uncompiled": round(first["uncompiled"], 4),
               "first_python": round(first["python"], 4),
               "first_ratio": round(first["after_install"] / first["python"], 3)}
    print(json.dumps(figures))
    return figures


def main():
    if sys.argv[1:2] == ["--first-run"]:  # one of first_run's new processes
        backtest.run({"backtestId": "BT-FIRST", "spec": spec_of(int(sys.argv[2])), "plan": {"mode": "research"}})
        return
    sizes = [one_size(symbols, years) for symbols, years in SIZES]
    last = {k: v for k, v in sizes[-1].items() if k not in ("symbols", "years")}
    print(json.dumps({"bench": "backtest_engine", **last, "sizes": sizes}))


if __name__ == "__main__":
    main()
