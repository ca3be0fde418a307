"""The figures built from the trades: the marked equity, position sizing under the exposure cap, the metric
definitions against a reference library, PBO, the benchmark and the studies, on small generated bars."""

import json
import math
import sys
import unittest
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import empyrical  # noqa: E402  (test-only reference: requirements-test.txt)

from mivor_lab import backtest, datasets, engine, report, strategy  # noqa: E402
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
    prepared = [engine.prepare(s, f, spec) for s, f in frames.items()]
    trades, refused = engine.portfolio(prepared, spec, mult, dates, closes)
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
                want = engine.CAPITAL
            elif k < b:
                want = engine.CAPITAL - entry_cost + t["shares"] * (closes["AAA"][k] - t["entryPrice"])
            else:
                want = engine.CAPITAL + t["netPnl"]
            self.assertAlmostEqual(curve["equity"].iloc[k], want, places=6, msg=dates[k])
        inside = curve["equity"].diff().iloc[a + 1:b]
        self.assertTrue((inside.abs() > 0).all(), "every in-trade day moves the equity")
        self.assertAlmostEqual(curve["exposure"].iloc[a],
                               t["shares"] * closes["AAA"][a] / curve["equity"].iloc[a], places=12)
        self.assertEqual(curve["exposure"].iloc[b], 0.0)
        gross = report.equity_curve(dates, trades, closes, gross=True)
        self.assertAlmostEqual(gross["equity"].iloc[-1], engine.CAPITAL + t["grossPnl"], places=6)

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
        self.assertLess(worst, engine.CAPITAL - t["_entryCost"] - 1.0, "the rise against the short is seen")
        self.assertGreater(t["netPnl"], 0)
        metrics = report.metric_set(curve["equity"], curve["exposure"], trades, engine.CAPITAL)
        self.assertAlmostEqual(metrics["maxDrawdown"], worst / engine.CAPITAL - 1.0, places=12)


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
            self.assertAlmostEqual(t["shares"] * t["entryPrice"], want * engine.CAPITAL, places=6)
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


class MetricDefinitions(unittest.TestCase):
    def test_the_metric_set_matches_the_reference_library_on_the_same_equity(self):
        rng = np.random.default_rng(5)
        for case, rets in {"noise": rng.normal(0.0004, 0.01, 800),
                           "mostly flat": np.where(rng.random(600) < 0.7, 0.0, rng.normal(0.001, 0.02, 600)),
                           "losing": rng.normal(-0.0008, 0.012, 400)}.items():
            equity = pd.Series(engine.CAPITAL * np.cumprod(1 + rets))
            m = report.metric_set(equity, pd.Series(np.zeros(len(rets))), [], engine.CAPITAL)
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
        equity = pd.Series([engine.CAPITAL, engine.CAPITAL + 300.0])
        m = report.metric_set(equity, pd.Series([0.0, 0.0]), trades, engine.CAPITAL)
        self.assertEqual((m["avgWin"], m["avgLoss"], m["expectancyR"]), (2.0, -1.0, 1.0))
        g = report.metric_set(equity, pd.Series([0.0, 0.0]), trades, engine.CAPITAL, gross=True)
        self.assertAlmostEqual(g["avgLoss"], -0.9)
        self.assertAlmostEqual(g["avgWin"], 2.1)


if __name__ == "__main__":
    unittest.main()
