"""The figures built from the trades: the marked equity, position sizing under the exposure cap, the metric
definitions against a reference library, PBO, the benchmark and the studies, on small generated bars."""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from unittest import mock
from pathlib import Path

import numpy as np
import pandas as pd
from scipy import stats as sps

SRC = Path(__file__).resolve().parents[1] / "src"
sys.path.insert(0, str(SRC))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import empyrical  # noqa: E402  (test-only reference: requirements-test.txt)

from mivor_lab.data import datasets  # noqa: E402
from mivor_lab.engine import backtest, report, simulate, strategy, studies  # noqa: E402
from mivor_lab.protocol.errors import WorkerError  # noqa: E402
from test_research import LabHome  # noqa: E402


def bars_from(close, spread=0.01, start="2010-01-04", opens=None):
    """Business-day bars around a close path: the open is the previous close unless given."""
    close = np.asarray(close, float)
    open_ = np.concatenate(([close[0]], close[:-1])) if opens is None else np.asarray(opens, float)
    dates = pd.bdate_range(start=start, periods=len(close)).strftime("%Y-%m-%d")
    return pd.DataFrame({"date": dates, "open": open_, "high": np.maximum(open_, close) * (1 + spread),
                         "low": np.minimum(open_, close) * (1 - spread), "close": close,
                         "volume": np.full(len(close), 1e6)})


def spec_of(**change):
    base = {"schema": "mivor.strategy/1", "name": "t", "universe": {"symbols": ["AAA"]},
            "entry": {"feature": "close", "op": ">", "value": {"feature": "high_20"}},
            "exit": {"maxBars": 10, "targetR": None}}
    base.update(change)
    checked = strategy.validate(base)
    assert checked["ok"], checked["errors"]
    return checked["normalized"]


def run_portfolio(frames: dict, spec, mult=1.0):
    dates = np.array(sorted(set().union(*[set(f["date"]) for f in frames.values()])))
    closes = backtest.marks_of(backtest.close_matrix(frames, dates))
    prepared = [simulate.prepare(s, f, spec) for s, f in frames.items()]
    trades, refused = simulate.portfolio(prepared, spec, mult, dates, closes)
    return dates, closes, trades, refused


class MarkedEquity(unittest.TestCase):
    def test_an_open_position_is_marked_at_every_close_and_costs_land_on_their_days(self):
        # 25 quiet days, a breakout, then a slow climb that the 10-bar time exit closes.
        close = [100.0] * 25 + [103.0 + 0.5 * i for i in range(15)]
        frames = {"AAA": bars_from(close)}
        dates, closes, trades, _ = run_portfolio(frames, spec_of(), 1.0)
        self.assertEqual(len(trades), 1)
        t = trades[0]
        curve = report.equity_curve(dates, trades, closes)
        a, b = list(dates).index(t["entryDate"]), list(dates).index(t["exitDate"])
        entry_cost = t["_entryCost"]
        self.assertAlmostEqual(entry_cost + (t["costs"] - entry_cost), t["costs"])
        for k in range(len(dates)):
            if k < a:
                want = simulate.CAPITAL
            elif k < b:
                want = simulate.CAPITAL - entry_cost + t["shares"] * (closes["AAA"][k] - t["entryPrice"])
            else:
                want = simulate.CAPITAL + t["netPnl"]
            self.assertAlmostEqual(curve["equity"].iloc[k], want, places=6, msg=dates[k])
        inside = curve["equity"].diff().iloc[a + 1:b]
        self.assertTrue((inside.abs() > 0).all(), "every in-trade day moves the equity")
        self.assertAlmostEqual(curve["exposure"].iloc[a],
                               t["shares"] * closes["AAA"][a] / curve["equity"].iloc[a], places=12)
        self.assertEqual(curve["exposure"].iloc[b], 0.0)
        gross = report.equity_curve(dates, trades, closes, gross=True)
        self.assertAlmostEqual(gross["equity"].iloc[-1], simulate.CAPITAL + t["grossPnl"], places=6)

    def test_a_short_gains_as_the_close_falls_and_drawdown_sees_the_open_loss(self):
        # A breakdown short that first runs against the position, then falls to a time exit.
        close = [100.0] * 25 + [97.0, 98.5, 99.0, 98.0, 96.0, 94.0, 92.0, 91.0, 90.0, 89.0, 88.0, 88.0]
        spec = spec_of(bias="short", entry={"feature": "close", "op": "<", "value": {"feature": "low_20"}},
                       risk={"stopAtr": 20})
        dates, closes, trades, _ = run_portfolio({"AAA": bars_from(close)}, spec)
        t = trades[0]
        curve = report.equity_curve(dates, trades, closes)
        a = list(dates).index(t["entryDate"])
        worst = curve["equity"].iloc[a:].min()
        self.assertLess(worst, simulate.CAPITAL - t["_entryCost"] - 1.0, "the rise against the short is seen")
        self.assertGreater(t["netPnl"], 0)
        metrics = report.metric_set(curve["equity"], curve["exposure"], trades, simulate.CAPITAL)
        self.assertAlmostEqual(metrics["maxDrawdown"], worst / simulate.CAPITAL - 1.0, places=12)


class Sizing(unittest.TestCase):
    def quiet_then_breakout(self):
        # A very quiet stretch gives a tiny ATR, so risk cash over the stop distance would buy many times the
        # capital.
        close = [100.0 + 0.001 * (i % 2) for i in range(30)] + [101.0 + 0.2 * i for i in range(12)]
        return bars_from(close, spread=0.0001)

    def test_a_tight_stop_cannot_buy_more_than_the_cap_and_the_reason_says_so(self):
        for cap, want in ((None, 1.0), (0.5, 0.5), (2.0, 2.0)):
            risk = {"riskPerTrade": 0.05} if cap is None else {"riskPerTrade": 0.05, "maxGross": cap}
            spec = spec_of(risk=risk)
            dates, closes, trades, _ = run_portfolio({"AAA": self.quiet_then_breakout()}, spec)
            t = trades[0]
            # The fill and its entry cost fill the cap.
            self.assertAlmostEqual(t["shares"] * t["entryPrice"] + t["_entryCost"], want * simulate.CAPITAL, places=6)
            self.assertIn(f"gross exposure cap of {want:g}x equity", t["reason"])
            # R is measured against the risk actually taken.
            self.assertAlmostEqual(t["r"], t["netPnl"] / (t["shares"] * abs(t["entryPrice"] - t["stop"])))
            curve = report.equity_curve(dates, trades, closes)
            self.assertLessEqual(curve["exposure"].max(), want * 1.05)

    def test_sizes_from_current_equity_and_refuses_orders_beyond_the_cap(self):
        frames = {s: datasets.synthetic_bars(s, years=6, seed=i + 3) for i, s in enumerate(("AAA", "BBB", "CCC"))}
        spec = spec_of(universe={"symbols": list(frames)}, risk={"riskPerTrade": 0.02, "stopAtr": 2},
                       exit={"maxBars": 40, "targetR": None})
        dates, closes, trades, refused = run_portfolio(frames, spec)
        self.assertGreater(refused, 0)
        curve = report.equity_curve(dates, trades, closes)
        day = {d: i for i, d in enumerate(dates)}
        uncut = [t for t in trades if "cap" not in t["reason"]]
        self.assertGreater(len(uncut), 10)
        for t in uncut:
            signal = day[t["signalDate"]]
            self.assertAlmostEqual(t["shares"] * abs(t["entryPrice"] - t["stop"]),
                                   0.02 * curve["equity"].iloc[signal], places=5, msg=t["id"])
        # Gross notional at each close never passes the equity by more than a day's move.
        self.assertLess(curve["exposure"].max(), 1.15)
        self.assertGreater(curve["exposure"].mean(), 0.2)

    def test_an_order_the_cap_cuts_below_the_least_notional_is_refused_as_one_without_room(self):
        # Fifty symbols under the default cap: the orders of one day fill it, and the rounding of the sums leaves
        # the next ones room for a fraction of a cent.
        names = [f"S{k:02d}" for k in range(50)]
        frames = {s: datasets.synthetic_bars(s, start="2010-01-04", years=4, seed=100 + k)
                  for k, s in enumerate(names)}
        spec = spec_of(universe={"symbols": names}, risk={"riskPerTrade": 0.01, "stopAtr": 2},
                       exit={"maxBars": 20, "targetR": None})
        with mock.patch.object(simulate, "MIN_NOTIONAL", 0.0):  # any room at all fills: the walk without the floor
            _, _, old, old_refused = run_portfolio(frames, spec)
        _, _, trades, refused = run_portfolio(frames, spec)
        phantoms = [t for t in old if t["shares"] * t["entryPrice"] < 1.0]
        self.assertGreater(len(phantoms), 20)
        self.assertLess(max(t["shares"] * t["entryPrice"] for t in phantoms), 1e-6)
        # None is taken now, each is refused and counted as an order without room ...
        self.assertGreaterEqual(min(t["shares"] * t["entryPrice"] for t in trades), simulate.MIN_NOTIONAL)
        self.assertGreater(refused, old_refused)
        first = min(t["signalDate"] for t in phantoms)
        self.assertNotIn((phantoms[0]["symbol"], phantoms[0]["signalDate"]),
                         {(t["symbol"], t["signalDate"]) for t in trades})
        # ... and until the first of them the walk is the same, to the share.
        key = ("symbol", "signalDate", "entryDate", "exitDate", "shares", "netPnl", "r", "reason")
        self.assertEqual([[t[k] for k in key] for t in trades if t["signalDate"] < first],
                         [[t[k] for k in key] for t in old if t["signalDate"] < first])

    def test_a_leveraged_run_that_ruins_itself_makes_no_trade_below_the_least_notional(self):
        # Twenty symbols under a cap of 4 with 1000 bps of financing and dear fills: the equity falls towards
        # nothing, and the orders sized from what is left fall below a dollar with the cap far from cutting them.
        names = [f"S{k:02d}" for k in range(20)]
        frames = {s: datasets.synthetic_bars(s, start="2010-01-04", years=8, seed=300 + k)
                  for k, s in enumerate(names)}
        spec = spec_of(universe={"symbols": names}, bias="both",
                       entry={"feature": "close", "op": "crosses_above", "value": {"feature": "sma_20"}},
                       risk={"riskPerTrade": 0.05, "stopAtr": 0.5, "maxGross": 4.0},
                       costs={"commissionBps": 50, "slippageBps": 50, "financingBps": 1000},
                       exit={"maxBars": 3, "targetR": None})
        with mock.patch.object(simulate, "MIN_NOTIONAL", 0.0):
            _, _, old, old_refused = run_portfolio(frames, spec)
        _, _, trades, refused = run_portfolio(frames, spec)
        small = [t for t in old if t["shares"] * t["entryPrice"] < 1.0]
        self.assertGreater(sum("cap" not in t["reason"] for t in small), 20)  # sized so, not cut so
        self.assertGreater(len(trades), 100)
        self.assertGreaterEqual(min(t["shares"] * t["entryPrice"] for t in trades), simulate.MIN_NOTIONAL)
        # Each is refused and counted as an order without room is.
        self.assertGreater(refused, old_refused)
        # Until the first of them the walk is the same, to the share.
        first = min(t["signalDate"] for t in small)
        key = ("symbol", "signalDate", "entryDate", "exitDate", "shares", "netPnl", "r", "reason")
        self.assertEqual([[t[k] for k in key] for t in trades if t["signalDate"] < first],
                         [[t[k] for k in key] for t in old if t["signalDate"] < first])


    def test_each_order_is_sized_from_every_position_open_at_its_signal_as_summed_afresh(self):
        # Eight symbols, two of them missing days (an order there waits past the next day to enter), under a
        # cap with and without leverage: the walk keeps its sums from one signal of a day to the next, and each
        # order must still see every earlier one as a sum over all of them at its signal's close does.
        frames = {s: datasets.synthetic_bars(s, start="2010-01-04", years=3, seed=20 + k)
                  for k, s in enumerate(("AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG", "HHH"))}
        for s, gap in (("BBB", 7), ("EEE", 11)):
            frames[s] = frames[s][frames[s].index % gap != 3].reset_index(drop=True)
        for cap in (1.0, 1.5):
            spec = spec_of(universe={"symbols": list(frames)}, bias="both",
                           entry={"feature": "close", "op": "crosses_above", "value": {"feature": "sma_20"}},
                           risk={"riskPerTrade": 0.04, "stopAtr": 1.0, "maxGross": cap},
                           exit={"maxBars": 25, "targetR": 3})
            dates = np.array(sorted(set().union(*[set(f["date"]) for f in frames.values()])))
            closes = backtest.marks_of(backtest.close_matrix(frames, dates))
            prepared = [simulate.prepare(s, f, spec) for s, f in frames.items()]
            where = [np.searchsorted(dates, x.dates.astype(str)) for x in prepared]
            rows, _ = simulate.portfolio(prepared, spec, 1.0, dates, closes, rows=True)
            rate = simulate._cost_rate(spec, 1.0)
            taken = []  # (signal day, entry day, exit day, signed shares, entry, entry cost, net, closes)
            same_day = cut = 0
            for i, t, d, e, price, _, _, stop, _, shares, wanted, _, cost in rows:
                x = prepared[i]
                g, entry = int(where[i][t]), float(x.open[t + 1])
                held = [p for p in taken if p[2] > g]
                equity = simulate.CAPITAL + sum(p[6] for p in taken if p[2] <= g) \
                    + sum(p[3] * (p[7][g] - p[4]) - p[5] for p in held if p[1] <= g)
                cash = simulate.CAPITAL + sum(p[6] for p in taken if p[2] <= g) - sum(p[3] * p[4] + p[5] for p in held)
                notional = sum(abs(p[3]) * (p[7][g] if p[1] <= g else p[4]) for p in held)
                room = cap * equity - notional
                if cap <= 1.0 and d > 0:
                    room = min(room, cash)
                room /= 1.0 + rate
                want = equity * 0.04 / abs(entry - stop)
                with self.subTest(cap=cap, symbol=x.symbol, day=str(dates[g])):
                    # To the rounding of sums of the equity's size.
                    self.assertAlmostEqual(shares * entry, min(want * entry, room), delta=1e-9 * equity)
                same_day += any(p[0] == g for p in taken)
                cut += wanted is not None
                taken.append((g, int(where[i][t + 1]), int(where[i][e]), d * shares, entry, cost,
                              d * (price - entry) * shares - rate * shares * (entry + price), closes[x.symbol]))
            # The fixture reaches what the sums must get right: orders of one day after another, and the cap.
            self.assertGreater(same_day, 20)
            self.assertGreater(cut, 10)


class Windows(unittest.TestCase):
    def test_a_window_of_days_trades_as_the_bars_cut_to_it_would(self):
        # Four symbols, one missing days, one listing late and one ending early; windows that end on a day the
        # gappy symbol has no bar, cut trades still open at their end and drop signals without a next bar there.
        # Each must accept the same orders as the walk over bars cut at its last day, taking signals from its
        # first, and give the same figures.
        frames = {s: datasets.synthetic_bars(s, start="2010-01-04", years=3, seed=40 + k)
                  for k, s in enumerate(("AAA", "BBB", "CCC", "DDD"))}
        frames["BBB"] = frames["BBB"][frames["BBB"].index % 5 != 2].reset_index(drop=True)
        frames["CCC"] = frames["CCC"].iloc[120:].reset_index(drop=True)
        frames["DDD"] = frames["DDD"].iloc[:600].reset_index(drop=True)
        spec = spec_of(universe={"symbols": list(frames)}, bias="both",
                       entry={"feature": "close", "op": "crosses_above", "value": {"feature": "sma_20"}},
                       risk={"riskPerTrade": 0.03, "stopAtr": 1.5, "maxGross": 1.5},
                       costs={"commissionBps": 1, "slippageBps": 2, "financingBps": 300},
                       exit={"maxBars": 40, "targetR": 3})
        dates = np.array(sorted(set().union(*[set(f["date"]) for f in frames.values()])))
        marks = backtest.marks_of(backtest.close_matrix(frames, dates))
        runner = studies.Runner(frames, dates, marks, 1.0)
        key = runner.key(spec)
        gap = [g for g in range(len(dates)) if dates[g] not in set(frames["BBB"]["date"])]
        windows = [(0, len(dates) - 1), (0, 400), (130, gap[40]), (250, gap[60] - 1), (500, 700), (610, 740)]
        for first, last in windows:
            with self.subTest(first=first, last=last):
                cut = {s: f[f["date"] <= dates[last]].reset_index(drop=True) for s, f in frames.items()}
                cut = {s: f for s, f in cut.items() if len(f) >= 2}
                prepared = [simulate.prepare(s, f, spec) for s, f in cut.items()]
                alone, _ = simulate.portfolio(prepared, spec, 1.0, dates[:last + 1],
                                              {s: m[:last + 1] for s, m in marks.items()},
                                              first_signal=str(dates[first]), rows=True)
                window, _ = simulate.portfolio(runner.prepared(spec), spec, 1.0, dates, runner.marks,
                                               events=runner.events(spec, key, first, last), where=runner._where,
                                               rows=True)
                names = list(frames)
                self.assertEqual([(names[r[0]],) + r[1:] for r in window],
                                 [(prepared[r[0]].symbol,) + r[1:] for r in alone])
                self.assertGreater(len(alone), 5)
                # The figures the studies take from the window, against those of the trades made on the cut bars.
                trades, _ = simulate.portfolio(prepared, spec, 1.0, dates[:last + 1],
                                               {s: m[:last + 1] for s, m in marks.items()},
                                               first_signal=str(dates[first]), light=True)
                curve = report.equity_curve(dates[first:last + 1], trades,
                                            {s: m[first:last + 1] for s, m in marks.items()}, financing=0.03)
                got = runner.figures(spec, first, last)
                np.testing.assert_array_equal(got["equity"], curve["equity"].to_numpy())
                self.assertEqual(got["trades"], len(trades))


class CompiledWalk(unittest.TestCase):
    def test_the_compiled_walk_accepts_the_same_orders_to_the_last_bit_as_the_same_walk_run_as_python(self):
        # Symbols missing days, listing late and ending early; long only without leverage, both sides under a
        # cap of 1.5 with financing charged and a cap that leaves room for few orders; the whole days and windows
        # that cut trades. The machine code must round every sum as Python does, the financing's powers included.
        if simulate._numba is None:
            self.skipTest("numba is not installed: the walk runs as Python")
        frames = {s: datasets.synthetic_bars(s, start="2010-01-04", years=3, seed=60 + k)
                  for k, s in enumerate(("AAA", "BBB", "CCC", "DDD", "EEE", "FFF"))}
        frames["BBB"] = frames["BBB"][frames["BBB"].index % 5 != 2].reset_index(drop=True)
        frames["CCC"] = frames["CCC"].iloc[120:].reset_index(drop=True)
        frames["DDD"] = frames["DDD"].iloc[:600].reset_index(drop=True)
        dates = np.array(sorted(set().union(*[set(f["date"]) for f in frames.values()])))
        runner = studies.Runner(frames, dates, backtest.marks_of(backtest.close_matrix(frames, dates)), 1.5)
        # (bias, cap, risk per trade, financing bps, fill costs bps, stop ATRs, most bars held)
        cases = {"long, no leverage": ("long", 1.0, 0.02, 0, 1, 1.5, 40),
                 "both, financed": ("both", 1.5, 0.03, 300, 1, 1.5, 40),
                 "both, tight cap, financed": ("both", 0.3, 0.05, 900, 1, 1.5, 40),
                 "both, leveraged to ruin": ("both", 4.0, 0.05, 1000, 50, 0.5, 3)}
        for case, (bias, cap, risk, financing, fills, stop, bars) in cases.items():
            spec = spec_of(universe={"symbols": list(frames)}, bias=bias,
                           entry={"feature": "close", "op": "crosses_above", "value": {"feature": "sma_20"}},
                           risk={"riskPerTrade": risk, "stopAtr": stop, "maxGross": cap},
                           costs={"commissionBps": fills, "slippageBps": fills, "financingBps": financing},
                           exit={"maxBars": bars, "targetR": 3})
            key = runner.key(spec)
            for first, last in ((0, len(dates) - 1), (0, 400), (130, 500), (610, 740)):
                events = runner.events(spec, key, first, last)
                given = (events.g, events.symbol, events.exit_g, events.t, events.d, events.e, events.price,
                         events.entry, events.entry_g, events.risk, runner._closes, len(frames), cap,
                         simulate._cost_rate(spec, 1.5), risk, financing / 1e4 / 252.0, simulate.MIN_NOTIONAL)
                with self.subTest(case=case, first=first, last=last):
                    compiled, plain = simulate._walk(*given), simulate._walk.py_func(*given)
                    for a, b in zip(compiled[:-1], plain[:-1]):
                        np.testing.assert_array_equal(a, b)
                    self.assertEqual(compiled[-1], plain[-1])
                    self.assertGreater(len(compiled[0]), 10)
                    if cap < 1.0:
                        self.assertGreater(compiled[-1], 0)  # orders refused
                        self.assertTrue(np.isfinite(compiled[2]).any())  # and orders cut
                    if case == "both, leveraged to ruin" and first == 0:
                        # Orders sized below the least notional, refused alike by both.
                        floorless = simulate._walk(*given[:-1], 0.0)
                        self.assertLess(float((floorless[1] * events.entry[floorless[0]]).min()), simulate.MIN_NOTIONAL)
                        self.assertGreaterEqual(float((compiled[1] * events.entry[compiled[0]]).min()),
                                                simulate.MIN_NOTIONAL)

    def test_the_walk_compiled_ahead_of_the_first_backtest_is_the_one_it_loads(self):
        # The set-up's step in one process, then a backtest with every study in a fresh one (a new worker): the
        # backtest finds each walk it takes in the cache and compiles none.
        if simulate._numba is None:
            self.skipTest("numba is not installed: the walk runs as Python")
        cache, home = tempfile.mkdtemp(prefix="mivor-numba-"), tempfile.mkdtemp(prefix="mivor-lab-home-")
        self.addCleanup(shutil.rmtree, cache, True)
        self.addCleanup(shutil.rmtree, home, True)
        env = {**os.environ, "NUMBA_CACHE_DIR": cache, "MIVOR_LAB_HOME": home, "PYTHONPATH": str(SRC)}

        def warm():
            ran = subprocess.run([sys.executable, "-m", "mivor_lab.engine.warm"], env=env, capture_output=True,
                                 text=True, check=True)
            return json.loads(ran.stdout)

        self.assertEqual(warm()["walk"], "compiled")
        backtest_script = textwrap.dedent("""
            import json
            from mivor_lab.data import datasets
            from mivor_lab.engine import backtest, simulate
            for i, s in enumerate(("AAA", "BBB", "CCC")):
                datasets.write_bars(s, datasets.synthetic_bars(s, years=6, seed=i + 1), "synthetic")
            spec = {"schema": "mivor.strategy/1", "name": "t", "universe": {"symbols": ["AAA", "BBB", "CCC"]},
                    "entry": {"feature": "close", "op": ">", "value": {"feature": "high_20"}},
                    "exit": {"maxBars": 10, "targetR": 2}}
            plan = {"mode": "research", "holdoutStart": "2005-01-03",
                    "walkForward": {"enabled": True, "trainBars": 300, "testBars": 120,
                                    "grid": {"exit.maxBars": [10, 20]}},
                    "sensitivity": {"enabled": True, "x": {"path": "exit.maxBars", "values": [10, 20]},
                                    "y": {"path": "exit.targetR", "values": [1, 2]}},
                    "ablation": {"enabled": True}, "control": {"enabled": True, "n": 20}}
            backtest.run({"backtestId": "BT-0001", "spec": spec, "plan": plan})
            stats = simulate._walk.stats
            print(json.dumps([sum(stats.cache_hits.values()), sum(stats.cache_misses.values())]))
            """)
        ran = subprocess.run([sys.executable, "-c", backtest_script], env=env, capture_output=True, text=True,
                             check=True)
        hits, misses = json.loads(ran.stdout.splitlines()[-1])
        self.assertEqual(misses, 0)
        self.assertGreater(hits, 0)
        # The set-up run again finds it there.
        self.assertEqual(warm()["walk"], "loaded")


class MetricDefinitions(unittest.TestCase):
    def test_the_metric_set_matches_the_reference_library_on_the_same_equity(self):
        rng = np.random.default_rng(5)
        for case, rets in {"noise": rng.normal(0.0004, 0.01, 800),
                           "mostly flat": np.where(rng.random(600) < 0.7, 0.0, rng.normal(0.001, 0.02, 600)),
                           "losing": rng.normal(-0.0008, 0.012, 400)}.items():
            equity = pd.Series(simulate.CAPITAL * np.cumprod(1 + rets))
            m = report.metric_set(equity, pd.Series(np.zeros(len(rets))), [], simulate.CAPITAL)
            r = pd.Series(rets)
            with self.subTest(case=case):
                self.assertAlmostEqual(m["sharpe"], empyrical.sharpe_ratio(r), places=10)
                self.assertAlmostEqual(m["sortino"], empyrical.sortino_ratio(r), places=10)
                self.assertAlmostEqual(m["maxDrawdown"], empyrical.max_drawdown(r), places=10)
                self.assertAlmostEqual(m["cagr"], empyrical.cagr(r), places=10)
                self.assertAlmostEqual(m["calmar"], empyrical.calmar_ratio(r), places=10)
                self.assertAlmostEqual(m["netReturn"], empyrical.cum_returns_final(r), places=10)
                self.assertAlmostEqual(report.volatility(rets), empyrical.annual_volatility(r), places=12)

    def test_average_win_and_loss_are_in_r(self):
        trades = [{"netPnl": 300.0, "grossPnl": 310.0, "r": 3.0, "_riskCash": 100.0, "direction": "long",
                   "holdingBars": 4, "shares": 1.0, "entryPrice": 10.0, "exitPrice": 13.0, "costs": 10.0},
                  {"netPnl": -100.0, "grossPnl": -90.0, "r": -1.0, "_riskCash": 100.0, "direction": "short",
                   "holdingBars": 2, "shares": 1.0, "entryPrice": 10.0, "exitPrice": 11.0, "costs": 10.0},
                  {"netPnl": 100.0, "grossPnl": 110.0, "r": 1.0, "_riskCash": 100.0, "direction": "long",
                   "holdingBars": 3, "shares": 1.0, "entryPrice": 10.0, "exitPrice": 11.0, "costs": 10.0}]
        equity = pd.Series([simulate.CAPITAL, simulate.CAPITAL + 300.0])
        m = report.metric_set(equity, pd.Series([0.0, 0.0]), trades, simulate.CAPITAL)
        self.assertEqual((m["avgWin"], m["avgLoss"], m["expectancyR"]), (2.0, -1.0, 1.0))
        g = report.metric_set(equity, pd.Series([0.0, 0.0]), trades, simulate.CAPITAL, gross=True)
        self.assertAlmostEqual(g["avgLoss"], -0.9)
        self.assertAlmostEqual(g["avgWin"], 2.1)


def published_deflated_sharpe(best: np.ndarray, n: int, variance: np.ndarray) -> np.ndarray:
    """Bailey and López de Prado's deflated Sharpe ratio of each row of daily returns `best`, the best of `n`
    trials whose per-day Sharpe ratios have the sample variance `variance`: the probability that its Sharpe
    ratio is above the expected maximum of n draws, sqrt(V) ((1 - g) Z(1 - 1/n) + g Z(1 - 1/(n e))), with g the
    Euler-Mascheroni constant, over its standard error under the returns' skew and kurtosis."""
    days = best.shape[1]
    sr = best.mean(axis=1) / best.std(axis=1, ddof=1)
    z = (best - best.mean(axis=1, keepdims=True)) / best.std(axis=1, keepdims=True)
    skew, kurt = (z ** 3).mean(axis=1), (z ** 4).mean(axis=1)
    g = 0.5772156649015329
    sr0 = np.sqrt(variance) * ((1 - g) * sps.norm.ppf(1 - 1 / n) + g * sps.norm.ppf(1 - 1 / (n * math.e)))
    return sps.norm.cdf((sr - sr0) * math.sqrt(days - 1) / np.sqrt(1 - skew * sr + (kurt - 1) / 4 * sr ** 2))


class Overfitting(unittest.TestCase):
    def test_pbo_of_known_cases(self):
        # Trials of independent noise: one sample's PBO swings widely, so the mean over many samples.
        samples = [report.pbo(np.random.default_rng(seed).normal(0.0, 0.01, (1000, 12))) for seed in range(30)]
        self.assertAlmostEqual(float(np.mean(samples)), 0.5, delta=0.08)
        noise = np.random.default_rng(11).normal(0.0, 0.01, (1600, 12))
        better = noise.copy()
        better[:, 3] += 0.004
        self.assertLess(report.pbo(better), 0.05)
        self.assertIsNone(report.pbo(noise[:, :1]))
        self.assertIsNone(report.pbo(noise[:6]))


    def test_the_spread_of_trial_sharpes_is_measured_where_enough_are_known(self):
        days = 2000
        prior = 1.0 / days
        # Per-day Sharpe ratios of ten distinct trials, the last a sound rule's far above the others: their sample
        # variance, the sound rule's share in it included, is what the deflated Sharpe ratio's derivation takes.
        per_day = [-0.05, -0.03, -0.02, -0.01, 0.0, 0.01, 0.02, 0.03, 0.05, 0.4]
        known = [x * math.sqrt(252) for x in per_day]
        got = report.trial_sharpe_variance(known, 20, days)
        self.assertEqual((got["measured"], got["sharpes"]), (True, 10))
        mean = sum(per_day) / 10
        self.assertAlmostEqual(got["variance"], sum((x - mean) ** 2 for x in per_day) / 9, places=15)
        # A variant that trades alike (the same Sharpe ratio) is one value; a value that is no number is none.
        self.assertEqual(got["trials"], 20)
        self.assertEqual(report.trial_sharpe_variance(known + [known[3], float("nan"), None, True], 21, days), got)
        # Too few known, or fewer than half of the trials: the no-skill variance of one estimate.
        for sharpes, trials in ((known[:9], 9), (known, 21), ([], 1)):
            with self.subTest(known=len(sharpes), trials=trials):
                self.assertEqual(report.trial_sharpe_variance(sharpes, trials, days),
                                 {"variance": prior, "measured": False, "sharpes": len(sharpes), "trials": trials})

    def test_noise_picked_from_a_grid_fails_and_a_sound_rule_passes_over_a_family_of_seeds(self):
        # Ten years of daily returns of 36 grid variants of one rule that share most of their moves, as the cells
        # of a sensitivity grid do; the best is picked. A sound rule's returns have a drift of an annual Sharpe
        # ratio of 1.2; the ledger holds it once beside the grid (its runs again are the same variant, one key).
        days, cells, seeds = 2520, 36, 20
        noise_passed = sound_passed = measured = 0
        for seed in range(seeds):
            rng = np.random.default_rng(seed)
            common = rng.normal(0.0, 1.0, (days, 1))
            grid = 0.01 * (math.sqrt(0.67) * common + math.sqrt(0.33) * rng.normal(0.0, 1.0, (days, cells)))
            sharpes = [float(c.mean() / c.std(ddof=1) * math.sqrt(252)) for c in grid.T]
            best = grid[:, int(np.argmax(sharpes))]
            noise_passed += report.deflated_sharpe(best, cells + 1, sharpes) >= 0.95
            sound = 0.01 * (1.2 / math.sqrt(252) + rng.normal(0.0, 1.0, days))
            own = float(sound.mean() / sound.std(ddof=1) * math.sqrt(252))
            ledger = sharpes + [own]
            sound_passed += report.deflated_sharpe(sound, cells + 1, ledger) >= 0.95
            measured += report.trial_sharpe_variance(ledger, cells + 1, days)["measured"]
        self.assertEqual(measured, seeds)
        self.assertLessEqual(noise_passed, 2)
        self.assertGreaterEqual(sound_passed, 14)

    def test_the_trials_variance_neither_shrinks_to_a_block_of_near_equal_trials_nor_grows_with_two_modes(self):
        # Tables of seeds, each row a family of trials and the best of a search tested against them, the pass
        # rate beside the one the published formula gives. Today's variance is the sample variance of the
        # distinct trials' Sharpe ratios: a block of almost equal trials does not shrink it to the block's spread
        # (so noise searched beside it passes), nor do two modes of sound trials inflate it above their spread
        # (so the best of a sound grid fails).
        def grid(rng, seeds, days, groups):
            """Daily returns (seed, day, trial) of groups of trials (count, annual Sharpe ratio, the share of the
            variance the group's trials have in common)."""
            cols = []
            for count, sharpe, shared in groups:
                common = rng.standard_normal((seeds, days, 1), np.float32)
                own = rng.standard_normal((seeds, days, count), np.float32)
                cols.append(0.01 * (sharpe / math.sqrt(252) + math.sqrt(shared) * common
                                    + math.sqrt(1 - shared) * own))
            return np.concatenate(cols, axis=2)

        def table(name, rng, seeds, days, groups, ledger=None):
            """(passes by the engine, by the published formula) over the seeds: the best trial of each seed's
            grid, against its trials and those the ledger holds before them (annualised Sharpe ratios)."""
            returns = grid(rng, seeds, days, groups)
            sharpes = (returns.mean(axis=1) / returns.std(axis=1, ddof=1) * math.sqrt(252)).astype(float)
            if ledger is not None:
                sharpes = np.concatenate([ledger, sharpes], axis=1)
            best = returns[np.arange(seeds), :, sharpes[:, -returns.shape[2]:].argmax(axis=1)].astype(float)
            n = sharpes.shape[1]
            engine = np.array([report.deflated_sharpe(best[k], n, list(sharpes[k])) for k in range(seeds)])
            paper = published_deflated_sharpe(best, n, np.var(sharpes / math.sqrt(252), axis=1, ddof=1))
            np.testing.assert_allclose(engine, paper, rtol=1e-9, atol=1e-12, err_msg=name)
            return int((engine >= 0.95).sum()), int((paper >= 0.95).sum())

        rng = np.random.default_rng(101)
        # A sizing study in 1 % steps: 36 almost equal Sharpe ratios near 0.9 in the ledger; then noise searched
        # over 12 or 24 cells of a grid whose cells share half their moves: 1 and 0 of 50 pass (the normal-scaled
        # median absolute deviation, which shrank to the block's spread, passed 8 and 7).
        block = 0.9 + 0.003 * np.arange(36) + 0.001 * rng.standard_normal((50, 36))
        for cells in (12, 24):
            engine, paper = table(f"block, {cells} cells", rng, 50, 1260, [(cells, 0.0, 0.5)], block)
            with self.subTest(f"noise after a block of 36 near-equal trials, {cells} cells"):
                self.assertEqual(engine, paper)
                self.assertLessEqual(engine, 3)
        # 30 near-duplicates (sharing all but a quarter of a per cent of their moves) and 6 independent trials
        # of noise: 6 of 400 pass (the median absolute deviation's: 99).
        engine, paper = table("near-duplicates", rng, 400, 1260, [(30, 0.0, 0.9975), (6, 0.0, 0.0)])
        with self.subTest("30 near-duplicates and 6 independent trials of noise"):
            self.assertEqual(engine, paper)
            self.assertLessEqual(engine, 12)
        # A sound grid of two modes, two rules of 18 cells each with annual Sharpe ratios of 1.2 and 2.4: 321 of
        # 400 pass (the median absolute deviation's, above the standard deviation of two modes: 202).
        engine, paper = table("two modes", rng, 400, 756, [(18, 1.2, 0.8), (18, 2.4, 0.8)])
        with self.subTest("a sound grid of two modes"):
            self.assertEqual(engine, paper)
            self.assertGreaterEqual(engine, 300)
        # One sound rule (an annual Sharpe ratio of 2.46) validated in a mission of two strategies whose 52
        # earlier trials sit near 1.2 and 2.4: it passes (0.987) as it does alone (the median absolute
        # deviation's: 0.86).
        z = np.random.default_rng(9).standard_normal(1260)
        sound = 0.01 * (2.46 / math.sqrt(252) + (z - z.mean()) / z.std(ddof=1))
        modes = np.random.default_rng(3).standard_normal(52)
        earlier = np.concatenate([1.2 + 0.15 * modes[:26], 2.4 + 0.15 * modes[26:]])
        own = float(sound.mean() / sound.std(ddof=1) * math.sqrt(252))
        trials = np.append(earlier, own)
        got = report.deflated_sharpe(sound, 53, list(trials))
        self.assertAlmostEqual(got, float(published_deflated_sharpe(sound[None, :], 53, np.var(
            trials / math.sqrt(252), ddof=1)[None])[0]), places=9)
        self.assertGreater(got, 0.95)
        self.assertGreater(report.deflated_sharpe(sound, 1, []), 0.9999)

    def test_trials_that_trade_alike_are_one_trial_for_the_count_as_for_the_spread(self):
        # Tables of seeds against the published formula over the distinct trials: a grid whose cells repeat one
        # return series counts each series once for the expected maximum, as it does for the variance.
        days, seeds = 2520, 400

        def passes(rng, sharpe, series, repeats, own_in_grid):
            """(passes by the engine, by the published formula over the distinct trials) over the seeds: a rule
            of the annual `sharpe` validated after a grid of `series` distinct return series, each the returns
            of `repeats` keys; the run's own key is one of the grid's or one more."""
            engine, paper = np.empty(seeds), np.empty(seeds)
            for k in range(seeds):
                returns = 0.01 * (sharpe / math.sqrt(252) + rng.standard_normal((days, series + 1)))
                own = returns[:, 0]
                grid = returns[:, :series] if own_in_grid else returns[:, 1:]
                cells = list(grid.mean(axis=0) / grid.std(axis=0, ddof=1) * math.sqrt(252))
                distinct = cells if own_in_grid else cells + [float(own.mean() / own.std(ddof=1) * math.sqrt(252))]
                ledger = cells * repeats + distinct[len(cells):]
                keys = series * repeats + len(distinct) - len(cells)
                engine[k] = report.deflated_sharpe(own, keys, ledger)
                n = len(distinct)
                per_day = np.array(distinct) / math.sqrt(252)
                variance = per_day.var(ddof=1) if n >= report.MIN_MEASURED_SHARPES else 1.0 / days
                # The best of one trial is expected at zero: the formula with no spread.
                paper[k] = published_deflated_sharpe(own[None, :], max(n, 2), np.array([variance if n > 1 else 0.0]))[0]
            np.testing.assert_allclose(engine, paper, rtol=1e-9, atol=1e-12)
            return int((engine >= 0.95).sum()), int((paper >= 0.95).sum())

        rng = np.random.default_rng(105)
        # A 6 x 6 grid of two settings that never bind: 36 keys and one return series, the rule's own or one
        # more beside the validation run's own days (the distinct trials too few to measure their spread).
        for own_in_grid in (True, False):
            engine, paper = passes(rng, 1.0, 1, 36, own_in_grid)
            with self.subTest("36 keys of one series", own_in_grid=own_in_grid):
                self.assertEqual(engine, paper)
                self.assertGreaterEqual(engine, 300)
        # Twelve distinct series of sound rules, each three keys: the spread is measured from the twelve, and the
        # expected maximum is over twelve.
        engine, paper = passes(rng, 1.0, 12, 3, True)
        with self.subTest("12 series, three keys each"):
            self.assertEqual(engine, paper)

    def test_a_sound_strategy_keeps_its_deflated_sharpe_beside_a_search_of_noise(self):
        z = np.random.default_rng(8).normal(0.0, 1.0, 2300)
        z = (z - z.mean()) / z.std(ddof=1)
        sound, noise = 0.0008 + 0.007 * z, 0.007 * z  # annualised Sharpe ratios of 1.81 and 0
        self.assertGreater(report.deflated_sharpe(sound, 92, [1.9, -0.6]), 0.95)
        self.assertLess(report.deflated_sharpe(noise, 92, [1.9, -0.6]), 0.5)


class Studies(LabHome):
    PLAN = {"mode": "research", "holdoutStart": "2006-01-02",
            "walkForward": {"enabled": True, "trainBars": 300, "testBars": 120,
                            "grid": {"exit.maxBars": [10, 20], "risk.stopAtr": [1.5, 3]}, "minTrades": 3},
            "sensitivity": {"enabled": True, "x": {"path": "exit.maxBars", "values": [10, 15, 20]},
                            "y": {"path": "exit.targetR", "values": [1, 2]}, "metric": "expectancyR"},
            "ablation": {"enabled": True}, "monteCarlo": {"enabled": True, "n": 200},
            "control": {"enabled": True, "n": 50}, "benchmark": {"symbol": "CCC"}}

    def run_doc(self, plan, spec=None, backtest_id="BT-0010"):
        from test_research import SPEC
        reply = backtest.run({"backtestId": backtest_id, "spec": spec or SPEC, "plan": plan,
                              "trials": {"n": 3, "sharpes": [0.5]}})
        return reply, json.loads((self.home / "artifacts" / backtest_id / "results.json").read_text())

    def test_every_enabled_study_fills_its_record(self):
        reply, doc = self.run_doc(self.PLAN)
        folds = doc["walkForward"]
        self.assertGreater(len(folds), 5)
        for a, b in zip(folds, folds[1:]):
            self.assertLess(a["trainEnd"], a["testStart"])
            self.assertLess(a["testStart"], b["testStart"])
        self.assertTrue(all(set(f["params"]) == {"exit.maxBars", "risk.stopAtr"} for f in folds))
        sens = doc["sensitivity"]
        self.assertEqual((len(sens["grid"]), len(sens["grid"][0])), (2, 3))
        self.assertEqual(sens["chosen"], {"x": 15.0, "y": 2.0})
        self.assertEqual([r["component"] for r in doc["ablation"]], ["filter: rsi_14 < 80", "target: 2 R"])
        self.assertEqual(doc["monteCarlo"]["n"], 200)
        mc = doc["monteCarlo"]["finalReturn"]
        self.assertLessEqual(mc["p5"], mc["p50"])
        self.assertLessEqual(mc["p50"], mc["p95"])
        control = doc["control"]
        self.assertEqual(control["n"], 50)
        self.assertTrue(0 < control["pValue"] <= 1)
        self.assertIsNotNone(doc["stats"]["pbo"])
        # The spec, four walk-forward combinations, the six sensitivity cells but the spec's own and two ablation
        # variants: enough known Sharpe ratios to measure their spread.
        self.assertEqual(doc["stats"]["nTrials"], 3 + 1 + 4 + 5 + 2)
        self.assertEqual(doc["stats"]["trialSharpeVariance"]["from"], "measured")
        self.assertFalse(any("deflated Sharpe ratio takes" in w for w in doc["warnings"]))
        # The named benchmark, with its figures held to the reference library, and the excess over it.
        bench, excess = doc["benchmark"]
        self.assertEqual(bench["name"], "buy and hold CCC")
        close = datasets.load_bars("CCC").set_index("date")["close"]
        close = close[(close.index >= doc["period"]["start"]) & (close.index <= doc["period"]["end"])]
        r = close.pct_change().fillna(0.0)
        self.assertAlmostEqual(bench["sharpe"], empyrical.sharpe_ratio(r), places=9)
        self.assertAlmostEqual(bench["cagr"], empyrical.cagr(r), places=9)
        self.assertAlmostEqual(bench["netReturn"], close.iloc[-1] / close.iloc[0] - 1, places=9)
        strategy_return = doc["segments"]["full"]["netReturn"]
        self.assertAlmostEqual(excess["netReturn"], (1 + strategy_return) / (1 + bench["netReturn"]) - 1, places=9)
        self.assertEqual(doc["equity"][0]["benchmark"], simulate.CAPITAL)

    def test_a_walk_forward_fold_never_sees_a_later_bar(self):
        plan = {"mode": "research", "walkForward": self.PLAN["walkForward"]}
        _, before = self.run_doc(plan)
        folds = before["walkForward"]
        cut = folds[len(folds) // 2]["testEnd"]
        for s in ("AAA", "BBB", "CCC"):
            bars = datasets.load_bars(s)
            later = bars["date"] > cut
            bars.loc[later, ["open", "high", "low", "close"]] *= np.linspace(0.5, 1.5, later.sum())[:, None]
            datasets.write_bars(s, bars, "synthetic")
        _, after = self.run_doc(plan, backtest_id="BT-0011")
        kept = [f for f in folds if f["testEnd"] <= cut]
        self.assertEqual(after["walkForward"][:len(kept)], kept)
        self.assertNotEqual(after["walkForward"][len(kept):], folds[len(kept):])

    def test_plan_fields_of_the_wrong_type_are_refused_by_name(self):
        cases = [({"walkForward": {"enabled": "yes"}}, "plan.walkForward.enabled"),
                 ({"ablation": []}, "plan.ablation must be an object"),
                 ({"walkForward": {"enabled": True, "trainBars": "300"}}, "plan.walkForward.trainBars"),
                 ({"walkForward": {"enabled": True, "grid": {"exit.maxBars": 5}}}, "plan.walkForward.grid.exit"),
                 ({"walkForward": {"enabled": True, "grid": {"exit.nothing": [1]}}}, "exit.nothing"),
                 ({"sensitivity": {"enabled": True, "x": {"path": "exit.maxBars", "values": ["a"]},
                                   "y": {"path": "exit.targetR", "values": [1]}}}, "plan.sensitivity.x.values"),
                 ({"monteCarlo": {"enabled": True, "n": 0}}, "plan.monteCarlo.n"),
                 ({"benchmark": {"symbol": 5}}, "plan.benchmark.symbol")]
        for change, text in cases:
            with self.subTest(change=change), self.assertRaises(WorkerError) as caught:
                self.run_doc({"mode": "research", **change})
            self.assertEqual(caught.exception.code, "bad_request")
            self.assertIn(text, caught.exception.message)

    def test_the_benchmark_can_be_turned_off(self):
        _, doc = self.run_doc({"mode": "research", "benchmark": {"enabled": False}})
        self.assertEqual(doc["benchmark"], [])
        self.assertIsNone(doc["equity"][0]["benchmark"])
        self.assertIsNone(doc["stats"]["pbo"])


class DataAudit(LabHome):
    def test_bars_with_a_split_left_in_them_fail_the_audit(self):
        from mivor_lab.engine import analysis, audit
        from test_research import SPEC
        bars = datasets.load_bars("BBB")
        bars.loc[1000:, ["open", "high", "low", "close"]] /= 2.0  # a 2:1 split the adjustment missed
        bars.loc[1000:, "volume"] *= 2.0
        bars.loc[1500:1503, "volume"] = 0.0
        bars.loc[1500:1503, ["open", "high", "low", "close"]] = bars.loc[1499, "close"]
        datasets.write_bars("BBB", bars.drop(index=range(1700, 1705)).reset_index(drop=True), "synthetic")
        backtest.run({"backtestId": "BT-0020", "spec": SPEC, "plan": {"mode": "research"}})
        got = audit.run({"kind": "data_integrity", "artifactDir": str(self.home / "artifacts" / "BT-0020")})
        failed = {c["id"]: c for c in got["checks"] if not c["passed"]}
        self.assertEqual(set(failed), {"split_left", "flat_volume", "missing_days"})
        self.assertIn(f"BBB {bars['date'].iloc[1000]} (-50%)", failed["split_left"]["detail"])
        self.assertEqual(got["verdict"], "invalid")
        # Analyses read no bar from the holdout start on, also without `until`.
        out = analysis.run({"experimentId": "EXP-1", "kind": "feature_summary", "holdoutStart": "2004-01-02",
                            "params": {"symbols": ["AAA"], "features": ["close"]}})
        self.assertEqual(out["tables"]["features"][0]["last"], "2004-01-01")


if __name__ == "__main__":
    unittest.main()
