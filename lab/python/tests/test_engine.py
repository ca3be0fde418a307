"""The backtest's figures held to hand-computed values: the equal-weight benchmark, PBO over distinct return
series, sizing and financing under the exposure cap, the statistics' t quantiles, the studies' days, the refused
orders and the features' causality."""

import json
import sys
import unittest
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from scipy import stats as sps  # noqa: E402

from mivor_lab.data import datasets  # noqa: E402
from mivor_lab.engine import audit, backtest, features, report, simulate, strategy, studies  # noqa: E402
from test_research import HOLDOUT, SPEC, LabHome  # noqa: E402


def frame(dates, closes):
    closes = np.asarray(closes, float)
    return pd.DataFrame({"date": dates, "open": closes, "high": closes, "low": closes, "close": closes,
                         "volume": np.full(len(closes), 1e6)})


class Benchmark(unittest.TestCase):
    def test_the_equal_weight_benchmark_compounds_the_mean_return_of_the_symbols_listed_by_the_day_before(self):
        days = ["2020-01-06", "2020-01-07", "2020-01-08", "2020-01-09", "2020-01-10"]
        frames = {"AAA": frame(days, [100, 110, 121, 121, 133.1]),
                  "BBB": frame([d for d in days if d != "2020-01-09"], [50, 50, 55, 60.5]),  # no bar on the 9th
                  "CCC": frame(days[2:], [10, 20, 20])}  # lists on the 8th
        closes = backtest.close_matrix(frames, np.array(days))
        name, value = backtest.benchmark_series(None, closes, {}, None, frames)
        # Each day's weights are equal again, so it is named for its daily rebalancing, not as a holding.
        self.assertEqual(name, "equal weight, rebalanced daily")
        # The 7th: (10 % + 0 %) / 2; the 8th: (10 % + 10 %) / 2, CCC's first bar has no return; the 9th: AAA 0 %,
        # BBB held at its close of the 8th (0 %) and CCC +100 %; the 10th: AAA +10 %, BBB +10 % from its bar of
        # the 8th, CCC 0 %.
        want = [100_000, 105_000, 115_500, 154_000, 154_000 * (1 + 0.2 / 3)]
        np.testing.assert_allclose(value.to_numpy(), want, rtol=1e-12)
        rows = backtest.benchmark_rows(name, value, pd.Series(np.full(5, 100_000.0), index=days))
        self.assertAlmostEqual(rows[0]["netReturn"], want[-1] / 100_000 - 1, places=12)
        self.assertAlmostEqual(rows[1]["netReturn"], 100_000 / want[-1] - 1, places=12)

    def test_over_a_halt_the_benchmark_holds_the_halted_symbol_at_its_last_close(self):
        # Five symbols over a year; the third is halted for 40 trading days and reopens 30 % lower.
        days = pd.bdate_range("2020-01-06", periods=252).strftime("%Y-%m-%d")
        rng = np.random.default_rng(5)
        paths = 100 * np.exp(np.cumsum(rng.normal(0.0004, 0.015, (252, 5)), axis=0))
        halt = slice(100, 140)
        paths[140:, 2] *= 0.7
        frames = {s: frame(days, paths[:, k]) for k, s in enumerate(("AAA", "BBB", "CCC", "DDD", "EEE"))}
        frames["CCC"] = frames["CCC"].drop(index=range(halt.start, halt.stop)).reset_index(drop=True)
        closes = backtest.close_matrix(frames, np.array(days))
        _, value = backtest.benchmark_series(None, closes, {}, None, frames)
        # The reference: a book of shares rebalanced at every close to equal values, the halted symbol's price
        # carried from its last trade.
        prices = pd.DataFrame({s: f.set_index("date")["close"] for s, f in frames.items()}).reindex(days).ffill()
        book, held = [], None
        for day in days:
            worth = 100_000.0 if held is None else float((held * prices.loc[day]).sum())
            book.append(worth)
            held = worth / 5 / prices.loc[day]
        np.testing.assert_allclose(value.to_numpy(), book, rtol=1e-12)
        # Over the halt it moves as the mean of the four that traded and the halted one's nothing.
        over = value.iloc[halt.stop - 1] / value.iloc[halt.start - 1] - 1
        rets = prices.pct_change().iloc[halt.start:halt.stop]
        self.assertAlmostEqual(over, float((1 + rets.mean(axis=1)).prod() - 1), places=12)

    def test_a_symbol_whose_bars_have_ended_leaves_the_benchmark_and_a_halted_one_stays(self):
        # Six symbols over three years: EEE's bars end after a year and FFF's after two (delisted), CCC is halted
        # for 30 days, and BBB lists after half a year.
        days = pd.bdate_range("2015-01-05", periods=756).strftime("%Y-%m-%d")
        rng = np.random.default_rng(12)
        paths = 100 * np.exp(np.cumsum(rng.normal(0.0006, 0.015, (756, 6)), axis=0))
        names = ("AAA", "BBB", "CCC", "DDD", "EEE", "FFF")
        rows = {"BBB": range(126, 756), "CCC": [*range(0, 300), *range(330, 756)], "EEE": range(0, 252),
                "FFF": range(0, 504)}
        frames = {s: frame(days[list(rows.get(s, range(756)))], paths[list(rows.get(s, range(756))), k])
                  for k, s in enumerate(names)}
        closes = backtest.close_matrix(frames, np.array(days))
        _, value = backtest.benchmark_series(None, closes, {}, None, frames)
        # The reference: a book of shares rebalanced at every close to equal values over the symbols that have
        # listed and whose bars have not ended, a halted one's price carried from its last trade; a symbol
        # whose last bar is today is sold at today's close.
        prices = pd.DataFrame({s: f.set_index("date")["close"] for s, f in frames.items()}).reindex(days).ffill()
        first = {s: f["date"].iloc[0] for s, f in frames.items()}
        last = {s: f["date"].iloc[-1] for s, f in frames.items()}
        book, held = [], {}
        for day in days:
            worth = 100_000.0 if not held else sum(n * prices.loc[day, s] for s, n in held.items())
            book.append(worth)
            live = [s for s in names if first[s] <= day < last[s] or (first[s] <= day and last[s] == days[-1])]
            held = {s: worth / len(live) / prices.loc[day, s] for s in live}
        np.testing.assert_allclose(value.to_numpy(), book, rtol=1e-12)


def mirrored_blocks():
    """A trial whose four blocks of four days have the means 5, 2, -1 and -3 (per mille) with the same spread
    inside each, and its mirror image."""
    a = np.concatenate([m + np.array([1.0, -1.0, 1.0, -1.0]) for m in (5.0, 2.0, -1.0, -3.0)]) / 1000
    return a, -a


class Overfitting(LabHome):
    def test_pbo_counts_each_distinct_return_series_once(self):
        a, b = mirrored_blocks()
        # Sixteen days make four blocks and six splits. The trial with the positive in-sample mean is chosen and
        # is the worse out of sample in four of them ({0,1}, {0,2}, {1,3}, {2,3} in sample): PBO 4 / 6.
        self.assertAlmostEqual(report.pbo(np.column_stack([a, b])), 4 / 6, places=12)
        np.testing.assert_array_equal(report.distinct_columns(np.column_stack([a, b, b, a, b])),
                                      np.column_stack([a, b]))
        # A sensitivity axis that changes no trade: a target no trade reaches. Its three variants are one series.
        plan = {"mode": "research", "sensitivity": {"enabled": True, "x": {"path": "exit.targetR",
                                                                           "values": [50, 60, 70]},
                                                    "y": {"path": "exit.maxBars", "values": [15]}}}
        backtest.run({"backtestId": "BT-0030", "spec": SPEC, "plan": plan})
        doc = json.loads((self.home / "artifacts" / "BT-0030" / "results.json").read_text())
        spec = strategy.validate(SPEC)["normalized"]
        frames = {s: datasets.load_bars(s) for s in spec["universe"]["symbols"]}
        dates = np.array(sorted(set().union(*[set(f["date"]) for f in frames.values()])))
        runner = studies.Runner(frames, dates, backtest.marks_of(backtest.close_matrix(frames, dates)), 1.0)
        series = [studies.daily_returns(runner.run(studies.set_path(spec, "exit.targetR", r))["equity"])
                  for r in (2, 50, 60, 70)]
        np.testing.assert_array_equal(series[1], series[3])
        self.assertFalse(np.array_equal(series[0], series[1]))
        self.assertEqual(doc["stats"]["pbo"], report.pbo(np.column_stack(series[:2])))


def cash_of(curve: pd.DataFrame, trades, closes, dates) -> np.ndarray:
    """The cash at each close: the equity less the longs' value plus the shorts'."""
    index = {d: i for i, d in enumerate(dates)}
    held = np.zeros(len(dates))
    for t in trades:
        a, b = index[t["entryDate"]], index[t["exitDate"]]
        sign = 1.0 if t["direction"] == "long" else -1.0
        held[a:b] += sign * t["shares"] * closes[t["symbol"]][a:b]
    return curve["equity"].to_numpy() - held


class Leverage(unittest.TestCase):
    def test_without_leverage_cash_pays_every_fill_and_its_costs(self):
        from test_metrics import run_portfolio, spec_of
        frames = {s: datasets.synthetic_bars(s, years=6, seed=i + 3) for i, s in enumerate(("AAA", "BBB", "CCC"))}
        spec = spec_of(universe={"symbols": list(frames)}, risk={"riskPerTrade": 0.03, "stopAtr": 1.5},
                       exit={"maxBars": 40, "targetR": None}, costs={"commissionBps": 20, "slippageBps": 30})
        dates, closes, trades, refused = run_portfolio(frames, spec)
        self.assertGreater(len(trades), 30)
        self.assertTrue(any("cap" in t["reason"] for t in trades))
        cash = cash_of(report.equity_curve(dates, trades, closes), trades, closes, dates)
        self.assertGreaterEqual(cash.min(), -1e-6)

    def test_a_symbol_without_bars_yet_adds_nothing_to_the_equity(self):
        days = np.array([f"2020-01-{d:02d}" for d in (6, 7, 8, 9, 10)])
        closes = {"AAA": np.array([100.0, 101.0, 102.0, 103.0, 104.0]), "BBB": np.array([np.nan, np.nan, 10, 11, 12])}
        trade = {"symbol": "AAA", "direction": "long", "entryDate": days[0], "exitDate": days[4], "shares": 10.0,
                 "entryPrice": 100.0, "grossPnl": 40.0, "costs": 0.0, "_entryCost": 0.0}
        curve = report.equity_curve(days, [trade, {**trade, "symbol": "BBB", "entryDate": days[2], "shares": 1.0,
                                                   "entryPrice": 10.0, "grossPnl": 2.0}], closes)
        np.testing.assert_allclose(curve["equity"].to_numpy(), [100_000, 100_010, 100_020, 100_031, 100_042])

    def test_borrowed_cash_is_charged_the_financing_rate(self):
        days = [f"2020-01-{d:02d}" for d in (6, 7, 8, 9, 10)]
        closes = {"AAA": np.full(5, 100.0)}
        # 2,000 shares at 100 held over the closes of the 7th, 8th and 9th: 100,000 of the 200,000 is borrowed.
        trade = {"symbol": "AAA", "direction": "long", "entryDate": days[1], "exitDate": days[4], "shares": 2000.0,
                 "entryPrice": 100.0, "grossPnl": 0.0, "costs": 0.0, "_entryCost": 0.0}
        free = report.equity_curve(np.array(days), [trade], closes)
        self.assertEqual(list(free["equity"]), [100_000.0] * 5)
        charged = report.equity_curve(np.array(days), [trade], closes, financing=0.05)
        d = 0.05 / 252
        c1 = 100_000 * d
        c2 = (100_000 + c1) * d
        c3 = (100_000 + c1 + c2) * d
        np.testing.assert_allclose(charged["equity"].to_numpy(),
                                   [100_000, 100_000 - c1, 100_000 - c1 - c2, 100_000 - c1 - c2 - c3,
                                    100_000 - c1 - c2 - c3], rtol=0, atol=1e-9)
        spec = strategy.validate({**SPEC, "costs": {"financingBps": 500}})
        self.assertTrue(spec["ok"], spec["errors"])
        self.assertEqual(simulate.financing_rate(spec["normalized"]), 0.05)
        self.assertNotIn("financingBps", strategy.validate(SPEC)["normalized"]["costs"])


class FinancedSizing(unittest.TestCase):
    def test_an_order_risks_its_share_of_the_equity_left_after_the_financing_charged(self):
        from test_metrics import bars_from, run_portfolio, spec_of
        # A breakout bought for twice the capital (the cap cuts it) and held flat for its ten bars, so that
        # 100,000 is borrowed at each close it is held; after a choppy stretch a second breakout, within the cap.
        close = [100.0 + 0.001 * (i % 2) for i in range(30)] + [103.0] * 15 + [101.0, 103.0] * 10 + \
            [108.0, 108.5, 109.0, 109.5]
        spec = spec_of(risk={"riskPerTrade": 0.03, "stopAtr": 1.5, "maxGross": 2}, exit={"maxBars": 10, "targetR": None},
                       costs={"commissionBps": 0, "slippageBps": 0, "financingBps": 2520})
        dates, closes, trades, _ = run_portfolio({"AAA": bars_from(close, spread=0.0001)}, spec)
        first, second = trades
        days = list(dates)
        self.assertAlmostEqual(first["shares"] * first["entryPrice"], 200_000.0, places=6)
        self.assertEqual(first["grossPnl"], 0.0)
        self.assertNotIn("cap", second["reason"])
        # 2,520 bps a year is 0.1 % a day, charged on the borrowed cash and on the charges before it.
        charged = 0.0
        for _ in range(days.index(first["exitDate"]) - days.index(first["entryDate"])):
            charged += (100_000.0 + charged) * 0.001
        self.assertAlmostEqual(second["shares"] * (second["entryPrice"] - second["stop"]),
                               0.03 * (100_000.0 - charged), places=6)
        curve = report.equity_curve(dates, trades, closes, financing=simulate.financing_rate(spec))
        self.assertAlmostEqual(curve["equity"].iloc[days.index(second["signalDate"])], 100_000.0 - charged, places=6)

    def test_every_order_risks_its_share_of_the_reported_equity_under_heavy_financing(self):
        from test_metrics import run_portfolio, spec_of
        frames = {s: datasets.synthetic_bars(s, years=6, seed=i + 3) for i, s in enumerate(("AAA", "BBB", "CCC"))}
        for bps in (650, 1500):
            spec = spec_of(universe={"symbols": list(frames)}, risk={"riskPerTrade": 0.03, "stopAtr": 1.5, "maxGross": 3},
                           exit={"maxBars": 40, "targetR": None}, costs={"financingBps": bps})
            dates, closes, trades, _ = run_portfolio(frames, spec)
            curve = report.equity_curve(dates, trades, closes, financing=simulate.financing_rate(spec))
            day = {d: i for i, d in enumerate(dates)}
            uncut = [t for t in trades if "cap" not in t["reason"]]
            self.assertGreater(len(uncut), 20)
            self.assertLess(cash_of(curve, trades, closes, dates).min(), -10_000.0, "the run borrows")
            shares = [t["shares"] * abs(t["entryPrice"] - t["stop"]) / curve["equity"].iloc[day[t["signalDate"]]]
                      for t in uncut]
            np.testing.assert_allclose(shares, 0.03, rtol=1e-9, err_msg=f"{bps} bps")


class Statistics(LabHome):
    def test_the_interval_and_the_t_test_take_the_t_quantile_of_the_trades(self):
        backtest.run({"backtestId": "BT-0040", "spec": SPEC, "plan": {"mode": "research"}})
        doc = json.loads((self.home / "artifacts" / "BT-0040" / "results.json").read_text())
        r = np.array([t["r"] for t in doc["trades"]])
        se = r.std(ddof=1) / np.sqrt(len(r))
        low, high = doc["stats"]["expectancyCi95"]
        self.assertAlmostEqual((high - low) / 2 / se, sps.t.ppf(0.975, len(r) - 1), places=9)
        # Eight trades: 2.365 (7 degrees of freedom), not 1.96 or 2, is the bar a t statistic must pass.
        self.assertAlmostEqual(sps.t.ppf(0.975, 7), 2.364624, places=6)
        for t_stat, passed in ((2.2, False), (2.4, True)):
            checks = audit.stats_checks({"trades": [{}] * 8, "stats": {"tStatR": t_stat, "nTrials": 1}}, {}, {})
            check = next(c for c in checks if c["id"] == "t_stat")
            self.assertEqual(check["passed"], passed, check["detail"])
            self.assertIn("2.365", check["detail"])


class StudyDays(LabHome):
    PLAN = {"mode": "final_holdout", "holdoutStart": HOLDOUT, "control": {"enabled": True, "n": 50},
            "monteCarlo": {"enabled": True, "n": 100}, "ablation": {"enabled": True},
            "sensitivity": {"enabled": True, "x": {"path": "exit.maxBars", "values": [10, 15]},
                            "y": {"path": "exit.targetR", "values": [2, 3]}},
            "walkForward": {"enabled": True, "trainBars": 300, "testBars": 120, "minTrades": 3,
                            "grid": {"exit.maxBars": [10, 20]}}}

    def run_doc(self):
        backtest.run({"backtestId": "BT-0050", "spec": SPEC, "plan": self.PLAN})
        return json.loads((self.home / "artifacts" / "BT-0050" / "results.json").read_text())

    def test_every_study_of_a_final_holdout_run_sees_the_research_days_only(self):
        before = self.run_doc()
        self.assertTrue(before["segments"]["holdout"]["trades"])
        for s in ("AAA", "BBB", "CCC"):
            bars = datasets.load_bars(s)
            later = bars["date"] >= HOLDOUT
            bars.loc[later, ["open", "high", "low", "close"]] *= np.linspace(1.0, 3.0, later.sum())[:, None]
            datasets.write_bars(s, bars, "synthetic")
        after = self.run_doc()
        self.assertNotEqual(after["segments"]["holdout"], before["segments"]["holdout"])
        for key in ("control", "monteCarlo", "ablation", "sensitivity", "walkForward"):
            self.assertEqual(after[key], before[key], key)
        self.assertEqual(after["stats"]["pbo"], before["stats"]["pbo"])


def step_down(n: int, at: int, spread: float = 0.01):
    """Bars flat at 100 that step down to 95 on row `at` and stay there."""
    from test_metrics import bars_from
    return bars_from(np.where(np.arange(n) < at, 100.0, 95.0), spread=spread)


class DegenerateRuns(LabHome):
    """Runs over inputs a study cannot say much about finish with every record readable, and their warnings name
    what could not be computed."""

    STUDIES = {"walkForward": {"enabled": True, "trainBars": 60, "testBars": 30, "minTrades": 1,
                               "grid": {"exit.maxBars": [5, 10]}},
               "sensitivity": {"enabled": True, "x": {"path": "exit.maxBars", "values": [5, 10]},
                               "y": {"path": "risk.stopAtr", "values": [1.5, 2]}},
               "ablation": {"enabled": True}, "monteCarlo": {"enabled": True, "n": 50},
               "control": {"enabled": True, "n": 20}}

    def test_a_table_of_degenerate_runs_finishes_and_says_what_it_could_not_compute(self):
        from test_metrics import bars_from
        rng = np.random.default_rng(3)
        walk = bars_from(100 * np.exp(np.cumsum(rng.normal(0, 0.02, 300))))
        holed = walk.copy()
        holed.loc[150:170, ["open", "high", "low", "close"]] = np.nan
        # (name, bars by symbol, spec changes, plan, warnings that must be among the run's, check of the document)
        cases = [
            # The same shape a few days apart: every short's R is the same up to rounding.
            ("equal R to rounding", {s: step_down(300, 100 + 3 * k) for k, s in enumerate(("AAA", "BBB", "CCC"))},
             {}, {}, ["No t statistic or confidence interval of the expectancy: every trade's R is the same."],
             lambda doc: (self.assertEqual(len(doc["trades"]), 3),
                          self.assertGreater(len({t["r"] for t in doc["trades"]}), 1),
                          self.assertEqual([b["count"] for b in doc["distribution"]["r"]], [3]))),
            ("one trade", {"AAA": step_down(300, 100)}, {}, {},
             ["No t statistic or confidence interval of the expectancy: 1 trades, and two are needed."],
             lambda doc: self.assertEqual(len(doc["trades"]), 1)),
            ("no trades, flat bars", {"AAA": bars_from(np.full(300, 100.0), spread=0.0)}, {}, {},
             ["No deflated Sharpe ratio: the daily returns do not vary.",
              "The control study drew no random entries: the strategy took no trade on the research days to match.",
              "4 of the 4 sensitivity cells have no sharpe: their variant took too few trades or its returns did "
              "not vary.",
              "No probability of backtest overfitting: the studies' 4 variants trade alike, and two different "
              "return series are needed."],
             lambda doc: (self.assertEqual(doc["distribution"], {"r": [], "pnl": []}),
                          self.assertIsNone(doc["control"]["controlExpectancyR"]))),
            ("a stretch of bars without prices", {"AAA": holed, "BBB": walk}, {}, {},
             [f"AAA: 21 bars without a price were left out (from {walk['date'][150]} to {walk['date'][170]})."],
             lambda doc: self.assertNotIn(walk["date"][160], {t["entryDate"] for t in doc["trades"]})),
            ("every day in the holdout", {"AAA": walk}, {},
             {"mode": "final_holdout", "holdoutStart": walk["date"][0]},
             ["Monte Carlo was not run: the run has no research day before the holdout."],
             lambda doc: (self.assertIsNone(doc["monteCarlo"]), self.assertNotIn("in_sample", doc["segments"]))),
        ]
        for k, (name, frames, change, plan, want, check) in enumerate(cases):
            with self.subTest(case=name):
                for s, bars in frames.items():
                    datasets.write_bars(s, bars, "synthetic")
                spec = {"schema": "mivor.strategy/1", "name": "degenerate", "bias": "short",
                        "universe": {"symbols": list(frames)},
                        "entry": {"feature": "close", "op": "<", "value": {"feature": "low_20"}},
                        "filters": [{"feature": "rsi_14", "op": "<", "value": 80}],
                        "exit": {"maxBars": 10, "targetR": 2}, "risk": {"maxGross": 1.2, "riskPerTrade": 0.01},
                        **change}
                bt = f"BT-09{k:02d}"
                reply = backtest.run({"backtestId": bt, "spec": spec, "plan": {**self.STUDIES, **plan}})
                doc = json.loads((self.home / "artifacts" / bt / "results.json").read_text())
                for text in want:
                    self.assertIn(text, reply["warnings"])
                check(doc)


class RefusedOrders(unittest.TestCase):
    def test_a_signal_refused_on_consecutive_days_is_one_order(self):
        from test_metrics import bars_from, run_portfolio, spec_of
        # AAA breaks out first from a very quiet stretch: its tiny ATR buys the whole cap for 30 bars.
        a = [100.0 + 0.001 * (i % 2) for i in range(30)] + [101.0 + 0.2 * i for i in range(40)]
        # BBB then makes new highs on five days running, dips, and makes new highs twice more.
        b = [50.0 + 0.01 * (i % 2) for i in range(32)] + [51.0, 52.0, 53.0, 54.0, 55.0, 54.0, 53.5, 53.0,
                                                          56.0, 57.0] + [56.5] * 28
        frames = {"AAA": bars_from(a, spread=0.0001), "BBB": bars_from(b, spread=0.0001)}
        spec = spec_of(universe={"symbols": ["AAA", "BBB"]}, risk={"riskPerTrade": 0.05},
                       exit={"maxBars": 30, "targetR": None})
        dates, closes, trades, refused = run_portfolio(frames, spec)
        self.assertEqual({t["symbol"] for t in trades}, {"AAA"})
        self.assertEqual(refused, 2)


class Causality(unittest.TestCase):
    def test_no_feature_value_changes_when_later_bars_are_cut_off(self):
        bars = datasets.synthetic_bars("AAA", years=3, seed=9)
        bars.loc[300:310, "volume"] = 0.0  # a stretch without volume for the ratio's guard
        names = list(features.COLUMNS) + [f"{family}_{n}" for family in features.FAMILIES for n in (2, 14, 50)]
        whole = {name: features.compute(bars, name) for name in names}
        for cut in np.linspace(5, len(bars) - 2, 40).astype(int):
            part = bars.iloc[:cut + 1]
            for name in names:
                with self.subTest(name=name, cut=int(cut)):
                    np.testing.assert_array_equal(features.compute(part, name), whole[name][:cut + 1])


if __name__ == "__main__":
    unittest.main()
