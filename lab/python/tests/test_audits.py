"""The automated audits over a backtest's results.json and the bars in the store: the trial count a run is held
to, and the data-integrity findings on a table of faults and real moves."""

import json
import math
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from mivor_lab.data import datasets  # noqa: E402
from mivor_lab.engine import audit, backtest  # noqa: E402
from test_research import HOLDOUT, SPEC, LabHome  # noqa: E402

GRID = {"enabled": True, "trainBars": 300, "testBars": 120, "minTrades": 3,
        "grid": {"exit.maxBars": [10, 20], "risk.stopAtr": [1.5, 3]}}


def checks_of(result) -> dict:
    return {c["id"]: c for c in result["checks"]}


class TrialCount(LabHome):
    def test_a_run_counts_the_trials_before_it_and_its_own_variants_as_the_ledger_does(self):
        # The grid's four combinations and the spec's own rules, which are none of them.
        cases = [({"walkForward": GRID}, 3 + 4 + 1),
                 ({"walkForward": {**GRID, "enabled": False}}, 3 + 1),
                 ({}, 3 + 1)]
        for i, (plan, want) in enumerate(cases):
            bt = f"BT-00{i + 1:02d}"
            backtest.run({"backtestId": bt, "spec": SPEC, "plan": {"mode": "validation", "holdoutStart": HOLDOUT,
                                                                     **plan},
                          "trials": {"family": "M-1", "n": 3, "sharpes": [0.4, 0.9]}})
            folder = self.home / "artifacts" / bt
            doc = json.loads((folder / "results.json").read_text())
            with self.subTest(plan=plan):
                self.assertEqual(doc["stats"]["nTrials"], want)
                # The lab holds the run to the trials before it and its own variants: it passes; a ledger that
                # held more when the run started is a critical failure.
                for context, passed in ((want, True), (want + 1, False)):
                    got = checks_of(audit.run({"kind": "statistical", "artifactDir": str(folder),
                                               "context": {"nTrials": context}}))["trials_counted"]
                    self.assertEqual(got["passed"], passed, got["detail"])


D = 400  # the row a case changes


def scaled_from(bars, ratio: float, volume: float = 1.0):
    """The bars with every price from row D on scaled so that the close moves by exactly `ratio` on row D, and
    the volume from row D on times `volume` (what a split left in does when `volume` is 1 / ratio)."""
    out = bars.copy()
    f = ratio * out.loc[D - 1, "close"] / out.loc[D, "close"]
    out.loc[D:, ["open", "high", "low", "close"]] *= f
    out.loc[D:, "volume"] *= volume
    return out


def twice_split(bars):
    """Two 2:1 splits left in, on row D and 45 rows later."""
    out = scaled_from(bars, 0.5, 2.0)
    f = 0.5 * out.loc[D + 44, "close"] / out.loc[D + 45, "close"]
    out.loc[D + 45:, ["open", "high", "low", "close"]] *= f
    out.loc[D + 45:, "volume"] *= 2.0
    return out


def news_from(bars, ratio: float):
    """A real move: the price steps by `ratio` and the volume jumps for a few days, then settles."""
    out = scaled_from(bars, ratio)
    out.loc[D, "volume"] *= 6
    out.loc[D + 1:D + 3, "volume"] *= 3
    return out


def heavier_for(bars, ratio: float, volume: float, days: int = 60):
    """News: the price steps by `ratio` for good, the volume trades `volume` times heavier for `days` days (six
    times on the day itself), then settles back."""
    out = scaled_from(bars, ratio)
    out.loc[D:D + days - 1, "volume"] *= volume
    out.loc[D, "volume"] *= 6
    return out


def fat_tailed(seed: int, jump: float):
    """Three years of bars with fat-tailed daily moves (t with 3 degrees of freedom) and a persistent volume that
    runs heavier on large moves, with one close-to-close move of `jump` on row D."""
    rng = np.random.default_rng(seed)
    n = 756
    rets = 0.012 * rng.standard_t(3, n)
    rets[D] = math.log(1.0 + jump)
    close = 40.0 * np.exp(np.cumsum(rets))
    prev = np.concatenate(([close[0]], close[:-1]))
    open_ = prev * np.exp(rng.normal(0.0, 0.003, n))
    level = np.zeros(n)
    for k in range(1, n):
        level[k] = 0.8 * level[k - 1] + rng.normal(0.0, 0.25)
    return pd.DataFrame({"date": pd.bdate_range("2010-01-04", periods=n).strftime("%Y-%m-%d"), "open": open_,
                         "high": np.maximum(open_, close) * 1.004, "low": np.minimum(open_, close) * 0.996,
                         "close": close, "volume": 1e6 * np.exp(level + 8 * np.abs(rets))})


def edit(bars, fn):
    out = bars.copy()
    fn(out)
    return out


def prices_times(bars, rows, by: float):
    out = bars.copy()
    out.loc[rows, ["open", "high", "low", "close"]] = out.loc[rows, ["open", "high", "low", "close"]] * by
    return out


def repeat_bar(bars):
    for k in range(1, 15):
        bars.loc[D + k, ["open", "high", "low", "close", "volume"]] = bars.loc[D, ["open", "high", "low", "close",
                                                                                      "volume"]]


def bad_close(bars):
    bars.loc[D, "close"] = bars.loc[D - 1, "close"] * 1.25
    bars.loc[D, "high"] = max(bars.loc[D, "high"], bars.loc[D, "close"])


def doc_of(frames: dict) -> dict:
    dates = sorted(set().union(*[set(b["date"]) for b in frames.values()]))
    return {"period": {"start": dates[0], "end": dates[-1]}, "trades": [],
            "dataVersions": {datasets.bars_key(s): "v" for s in frames}}


class DataIntegrity(LabHome):
    def audit(self, frames: dict, raws: dict | None = None):
        """The data-integrity audit of a run over these bars, read from the store."""
        for s, bars in frames.items():
            datasets.write_bars(s, bars, "synthetic")
        for s, bars in (raws or {}).items():
            datasets.write_bars(s, bars, "synthetic", adjusted="raw")
        folder = self.home / "artifacts" / "BT-0100"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "results.json").write_text(json.dumps(doc_of(frames)))
        return audit.run({"kind": "data_integrity", "artifactDir": str(folder)})

    def test_each_fault_is_caught_and_each_real_move_and_clean_series_passes(self):
        clean = datasets.synthetic_bars("AAA", start="2010-01-04", years=3, seed=7)
        day = clean["date"].iloc[D]
        after = clean["date"].iloc[D + 1]
        dropped = [clean["date"].iloc[k] for k in (D, D + 50)]
        raw_split = prices_times(clean, slice(None, D - 1), 2.0)  # before a 2:1 split the raw prices were twice
        raw_off = prices_times(clean, slice(D, None), 1.3)
        closed_day = "2010-07-05"  # a weekday the exchange was closed for Independence Day; AAA has a bar on it
        # The small splits' steps (1.5 and 1.25 times the volume) on a volume that varies less from day to day
        # than the synthetic bars' (how often they are found in those is SplitShapes' table).
        quiet = edit(clean, lambda b: b.__setitem__("volume", np.round(np.sqrt(b["volume"] * 1e6))))
        # (name, adjusted bars of AAA, raw bars of AAA, failed checks with their findings, verdict)
        cases = [
            ("clean", clean, None, {}, "pass"),
            ("real fall of 49 %", news_from(clean, 0.51), None, {"price_jumps": [f"AAA {day} (-49%)"]},
             "pass_with_warnings"),
            ("real rise of 102 %", news_from(clean, 2.02), None, {"price_jumps": [f"AAA {day} (+102%)"]},
             "pass_with_warnings"),
            ("real fall of 66 %", news_from(clean, 0.34), None, {"price_jumps": [f"AAA {day} (-66%)"]},
             "pass_with_warnings"),
            # Bad news: a fall by a split's ratio, the volume heavier for 60 days and then as before.
            *[(f"news: {ratio - 1:+.0%} with {heavier:g}x the volume for 60 days", heavier_for(clean, ratio, heavier),
               None, {"price_jumps": [f"AAA {day} ({ratio - 1:+.0%})"]} if ratio < 0.65 else {},
               "pass_with_warnings" if ratio < 0.65 else "pass")
              for ratio, heavier in ((0.8, 1.3), (0.8, 1.5), (0.75, 1.3), (0.75, 1.5), (2 / 3, 1.3), (2 / 3, 1.5),
                                     (0.5, 1.5), (0.5, 2.0))],
            ("a +25 % day in fat-tailed noise", fat_tailed(10, 0.25), None, {}, "pass"),
            ("2:1 split left in", scaled_from(clean, 0.5, 2.0), None, {"split_left": [f"AAA {day} (-50%)"]},
             "invalid"),
            ("2:1 split left in 40 days before the end", scaled_from(clean.iloc[:D + 40], 0.5, 2.0), None,
             {"price_jumps": [f"AAA {day} (-50%) (a split's ratio and volume step; too few later days to tell it "
                              "from news)"]}, "pass_with_warnings"),
            ("3:2 split left in", scaled_from(quiet, 2 / 3, 1.5), None, {"split_left": [f"AAA {day} (-33%)"]},
             "invalid"),
            ("two 2:1 splits left in 45 days apart", twice_split(clean), None,
             {"split_left": [f"AAA {day} (-50%)", f"AAA {clean['date'].iloc[D + 45]} (-50%)"]}, "invalid"),
            ("5:4 split left in", scaled_from(quiet, 0.8, 1.25), None, {"split_left": [f"AAA {day} (-20%)"]},
             "invalid"),
            ("10:1 split left in", scaled_from(clean, 0.1, 10.0), None, {"split_left": [f"AAA {day} (-90%)"]},
             "invalid"),
            ("1:10 reverse split left in", scaled_from(clean, 10.0, 0.1), None,
             {"split_left": [f"AAA {day} (+900%)"]}, "invalid"),
            ("2:1 split applied, the raw bars kept", clean, raw_split, {}, "pass"),
            ("raw bars off by a ratio no split has", clean, raw_off,
             {"adjustment": [f"AAA {day} (raw/adjusted x1.3)"]}, "pass_with_warnings"),
            ("a single low of 0.01", edit(clean, lambda b: b.__setitem__("low", b["low"].where(b.index != D, 0.01))),
             None, {"bad_ticks": [f"AAA {day}"]}, "invalid"),
            ("high under low", edit(clean, lambda b: b.loc.__setitem__((D, ["high", "low"]),
                                                                      b.loc[D, ["low", "high"]].to_numpy())),
             None, {"bar_consistency": [f"AAA {day}"]}, "invalid"),
            ("close above the high", edit(clean, lambda b: b.loc.__setitem__((D, "close"), b.loc[D, "high"] * 1.01)),
             None, {"bar_consistency": [f"AAA {day}"]}, "invalid"),
            ("a +25 % bad close that reverts", edit(clean, bad_close), None,
             {"reverting_spikes": [f"AAA {day} (+25%)"]}, "pass_with_warnings"),
            ("one bar repeated 15 days with volume", edit(clean, repeat_bar), None,
             {"stale_bars": [f"AAA from {day}"]}, "pass_with_warnings"),
            ("missing volume", edit(clean, lambda b: b.loc.__setitem__((slice(D, D + 1), "volume"), np.nan)), None,
             {"missing_volume": [f"AAA {day}", f"AAA {after}"]}, "pass_with_warnings"),
            ("isolated missing days", clean[~clean["date"].isin(dropped)].reset_index(drop=True), None,
             {"missing_days": [f"AAA {d}" for d in dropped]}, "pass_with_warnings"),
            ("the exchange closed, the bar kept", clean, None, {}, "pass"),
        ]
        self.assertIn(closed_day, set(clean["date"]))
        for name, bars, raw, want, verdict in cases:
            with self.subTest(case=name):
                found = audit.findings_of({"AAA": bars}, {"AAA": raw} if raw is not None else None)
                checks = audit.data_checks(doc_of({"AAA": bars}), {}, {}, found)
                self.assertEqual({c["id"] for c in checks if not c["passed"]}, set(want))
                for key, items in want.items():
                    self.assertEqual(found[key], items)
                self.assertEqual(audit.verdict("data_integrity", checks), verdict)
        # The same from the store: the adjusted bars with the raw ones kept beside them.
        left_in = scaled_from(clean, 0.5, 2.0)
        got = self.audit({"AAA": left_in}, {"AAA": left_in})
        self.assertEqual([c["id"] for c in got["checks"] if not c["passed"]], ["split_left"])
        self.assertEqual(got["verdict"], "invalid")
        got = self.audit({"AAA": clean}, {"AAA": raw_split})
        self.assertEqual([c["id"] for c in got["checks"] if not c["passed"]], [])

    def test_a_symbol_missing_a_day_the_others_traded_is_found(self):
        a = datasets.synthetic_bars("AAA", start="2010-01-04", years=1, seed=7)
        b = datasets.synthetic_bars("BBB", start="2010-01-04", years=1, seed=8)
        # BBB lacks a day the exchange was closed (the observed Independence Day) but AAA traded.
        got = self.audit({"AAA": a, "BBB": b[b["date"] != "2010-07-05"].reset_index(drop=True)})
        failed = {c["id"]: c for c in got["checks"] if not c["passed"]}
        self.assertEqual(set(failed), {"missing_days"})
        self.assertEqual(failed["missing_days"]["detail"], "1: BBB 2010-07-05")


class SplitVolume(unittest.TestCase):
    """How often a split left in is found, and news taken for one, over 100 seeds of three years of volume of
    each shape, a move on day 400: the rates, with those the audit had when it kept the trend of its fit only
    where the trend was significant (a mild trend it dropped moved the steps)."""

    DAYS, AT, SEEDS = 756, 400, 100

    def volume(self, rng, shape: str) -> np.ndarray:
        t = np.arange(self.DAYS)
        if shape == "steady":  # as the synthetic bars trade: uniform between 100,000 and 2 million
            return rng.integers(100_000, 2_000_000, self.DAYS).astype(float)
        if shape in ("rising", "falling"):  # log volume 0.2 a year up or down, with noise
            return 1e6 * np.exp((0.2 if shape == "rising" else -0.2) * t / 252 + 0.3 * rng.standard_normal(self.DAYS))
        phi = float(shape.split()[1])  # "AR 0.9": AR(1) log volume with a deviation of 0.4
        shocks = 0.4 * math.sqrt(1 - phi * phi) * rng.standard_normal(self.DAYS)
        level = np.zeros(self.DAYS)
        level[0] = 0.4 * rng.standard_normal()
        for k in range(1, self.DAYS):
            level[k] = phi * level[k - 1] + shocks[k]
        return 1e6 * np.exp(level)

    def rate(self, shape: str, moves: list, edits, judged=None) -> int:
        """In how many seeds every move in `judged` (day, ratio; all of `moves` when None) is found a split, the
        volume of `shape` changed by `edits` (volume -> volume)."""
        found = 0
        for seed in range(self.SEEDS):
            v = edits(self.volume(np.random.default_rng(1000 + seed), shape))
            steps = audit.split_steps(v, moves)
            found += all(steps[d] == [True, True] for d, _ in (judged or moves))
        return found

    def test_a_split_left_in_is_found_whatever_the_volume_does_and_news_is_not_taken_for_one(self):
        at = self.AT

        def split(ratio, day=at):
            def edit(v):
                v = v.copy()
                v[day:] /= ratio
                return v
            return edit

        def news(heavier, day=at, days=60):  # heavier for a while, six times on the day itself
            def edit(v):
                v = v.copy()
                v[day:day + days] *= heavier
                v[day] *= 6
                return v
            return edit

        def spike(day=at):  # six times on the day, three times the next three, then as before
            def edit(v):
                v = v.copy()
                v[day] *= 6
                v[day + 1:day + 4] *= 3
                return v
            return edit

        def both(*edits):
            def edit(v):
                for e in edits:
                    v = e(v)
                return v
            return edit

        # (what, volume shape, moves by a split's ratio, edits, moves to be found, the least rate; the old rate)
        splits = [
            ("2:1", "steady", [(at, 0.5)], split(0.5), None, 93),  # 100
            ("2:1", "rising", [(at, 0.5)], split(0.5), None, 92),  # 82
            ("2:1", "falling", [(at, 0.5)], split(0.5), None, 92),  # 89
            ("2:1", "AR 0.9", [(at, 0.5)], split(0.5), None, 80),  # 82
            ("2:1", "AR 0.97", [(at, 0.5)], split(0.5), None, 85),  # 80
            ("two 2:1, 45 days apart", "steady", [(at, 0.5), (at + 45, 0.5)],
             both(split(0.5), split(0.5, at + 45)), None, 90),  # 94
            ("two 2:1, 45 days apart", "rising", [(at, 0.5), (at + 45, 0.5)],
             both(split(0.5), split(0.5, at + 45)), None, 92),  # 83
            ("3:2", "rising", [(at, 2 / 3)], split(2 / 3), None, 92),  # 82
            ("2:1, then news 20 % down 30 days later", "steady", [(at, 0.5), (at + 30, 0.8)],
             both(split(0.5), news(1.3, at + 30)), [(at, 0.5)], 75),  # 84
            ("2:1, then a 20 % drop 30 days later", "rising", [(at, 0.5), (at + 30, 0.8)],
             both(split(0.5), spike(at + 30)), [(at, 0.5)], 95),  # 93
        ]
        for what, shape, moves, edits, judged, least in splits:
            with self.subTest(f"{what}, {shape} volume"):
                self.assertGreaterEqual(self.rate(shape, moves, edits, judged), least)
        # News: a fall by a split's ratio with the volume heavier for 60 days, or a spike, and then as before.
        for ratio, heavier in ((0.8, 1.3), (0.8, 1.5), (0.75, 1.3), (0.75, 1.5), (2 / 3, 1.3), (2 / 3, 1.5),
                               (0.5, 1.5), (0.5, 2.0)):
            with self.subTest(f"news {ratio - 1:+.0%} with {heavier:g}x the volume"):
                self.assertLessEqual(self.rate("steady", [(at, ratio)], news(heavier)), 3)
        with self.subTest("news -50 % with a spike of volume"):
            self.assertEqual(self.rate("steady", [(at, 0.5)], spike()), 0)


def shaped(seed: int, split: float | None = None, volume=(), price=(), thin: float = 0.0,
           noise: str = "steady") -> tuple[np.ndarray, np.ndarray]:
    """Three years of closes and volumes with a volume of a given shape: a random walk of closes (1.5 % a day),
    the volume as the synthetic bars trade it ("steady") or an AR(1) log volume with a deviation of 0.4
    ("AR 0.6"), each of `volume` (days, rng -> log volume added) added, each (day, factor) of `price` applied
    to the close, a split left in from day SplitShapes.AT when `split` is given (its ratio on the close, the
    inverse on the volume), and with `thin` the share of days that do not trade at all (no volume, the close
    kept, the moves of those days landing on the next day that trades)."""
    rng = np.random.default_rng(seed)
    n = SplitShapes.DAYS
    t = np.arange(n)
    moves = rng.normal(0.0003, 0.015, n)
    if noise == "steady":
        log_volume = np.log(rng.integers(100_000, 2_000_000, n).astype(float))
    else:
        phi = float(noise.split()[1])
        shocks = 0.4 * math.sqrt(1 - phi * phi) * rng.standard_normal(n)
        level = np.zeros(n)
        level[0] = 0.4 * rng.standard_normal()
        for k in range(1, n):
            level[k] = phi * level[k - 1] + shocks[k]
        log_volume = math.log(1e6) + level
    for add in volume:
        log_volume = log_volume + add(t, rng)
    for day, factor in price:
        moves[day] += math.log(factor)
    vol = np.exp(log_volume)
    if split is not None:
        moves[SplitShapes.AT] += math.log(split)
        vol[SplitShapes.AT:] /= split
    if thin:
        quiet = rng.random(n) < thin
        vol[quiet] = 0.0
        held = np.cumsum(moves)
        last = np.maximum.accumulate(np.where(~quiet, t, 0))
        moves = np.diff(held[last], prepend=0.0)
    return 40.0 * np.exp(np.cumsum(moves)), np.round(vol)


def step_at(day: int, by: float):
    """A lasting change of the volume by `by` from `day` on."""
    return lambda t, rng: (t >= day) * math.log(by)


def trend(per_year: float):
    return lambda t, rng: per_year * t / 252


def burst_at(day: int, times: float = 3.0, half_life: float = 30.0):
    """News: `times` the volume on `day`, the excess halving every `half_life` days."""
    return lambda t, rng: (t >= day) * np.log1p((times - 1) * 2.0 ** (-np.maximum(t - day, 0) / half_life))


def heavier_at(day: int, by: float, days: int = 60):
    """News: `by` times the volume for `days` days from `day`, six times that on the day itself."""
    return lambda t, rng: ((t >= day) & (t < day + days)) * math.log(by) + (t == day) * math.log(6.0)


def seasons(amplitude: float):
    """A yearly swing of the log volume, its phase drawn."""
    return lambda t, rng: amplitude * np.sin(2 * np.pi * t / 252 + rng.uniform(0, 2 * np.pi))


class SplitShapes(unittest.TestCase):
    """How often the data audit finds a split left in, from the closes and volumes alone, beside what else moves
    a volume (news bursts, lasting changes, trends, seasons, thin trading, a dividend), and how often it takes
    news for a split, over SEEDS seeds of each shape: the least and the most found."""

    DAYS, AT, SEEDS = 756, 400, 50

    def found(self, shape: dict) -> int:
        """In how many seeds a split is found: near day AT (where a thin stock next trades) for a split, anywhere
        for news."""
        count = 0
        for seed in range(self.SEEDS):
            judged = audit.split_judgement(*shaped(2000 + seed, **shape))
            near = {d: v for d, v in judged.items() if "split" not in shape or self.AT <= d < self.AT + 12}
            count += any(v == [True, True] for v in near.values())
        return count

    def test_a_split_is_found_whatever_else_moves_the_volume_and_news_is_not_taken_for_one(self):
        at, seeds = self.AT, self.SEEDS
        # (what, shape, least found, most found; found before, of 50). A 5:4 split's step (1.25 times the volume)
        # stands only about twice its error out of the synthetic bars' day-to-day changes: it is held where it
        # stands, as is a 3:2 on a thin stock.
        table = [
            ("2:1", dict(split=0.5), 45, seeds),  # 46
            ("2:1 in AR(1) volume", dict(split=0.5, noise="AR 0.6"), 43, seeds),  # 46
            ("2:1 in wandering volume", dict(split=0.5, noise="AR 0.97"), 41, seeds),  # 38
            ("3:2", dict(split=2 / 3), 44, seeds),  # 37
            ("5:4", dict(split=0.8), 26, seeds),  # 18
            ("5:4 in AR(1) volume", dict(split=0.8, noise="AR 0.6"), 23, seeds),  # 16
            ("2:1, news 40 days before (3x, half-life 30 days)", dict(split=0.5, volume=[burst_at(at - 40)]),
             45, seeds),  # 12
            ("2:1, the volume doubled for good 120 days before", dict(split=0.5, volume=[step_at(at - 120, 2.0)]),
             42, seeds),  # 8
            ("2:1, the volume 1.6 times from 90 days after", dict(split=0.5, volume=[step_at(at + 90, 1.6)]),
             43, seeds),  # 1
            ("2:1, log volume rising 0.2 a year", dict(split=0.5, volume=[trend(0.2)]), 44, seeds),  # 14
            ("2:1, log volume rising 0.6 a year", dict(split=0.5, volume=[trend(0.6)]), 44, seeds),  # 41
            ("2:1, log volume falling 0.6 a year", dict(split=0.5, volume=[trend(-0.6)]), 44, seeds),  # 42
            ("2:1, a yearly swing of 0.3", dict(split=0.5, volume=[seasons(0.3)]), 45, seeds),  # 10
            ("2:1, no trade on 60 % of days", dict(split=0.5, thin=0.6), 40, seeds),  # 21
            ("3:2, no trade on 60 % of days", dict(split=2 / 3, thin=0.6), 30, seeds),  # 12
            ("3:2, a 4 % dividend the same day", dict(split=2 / 3, price=[(at, 0.96)]), 41, seeds),  # 11
            ("3:2, a 4 % dividend two days later", dict(split=2 / 3, price=[(at + 2, 0.96)]), 44, seeds),  # 37
            *[(f"news {ratio - 1:+.0%}, {by:g}x the volume for 60 days", dict(price=[(at, ratio)],
                                                                              volume=[heavier_at(at, by)]), 0, 2)
              for ratio, by in ((0.8, 1.3), (0.75, 1.5), (2 / 3, 1.5), (0.5, 1.5), (0.5, 2.0))],  # 2, 0, 0, 0, 0
            ("news -50 %, 3x the volume, half-life 30 days", dict(price=[(at, 0.5)], volume=[burst_at(at)]), 0,
             2),  # 3
            ("news -50 %, 2x the volume for 120 days", dict(price=[(at, 0.5)], volume=[heavier_at(at, 2.0, 120)]),
             0, 2),  # 8
            ("news -33 % twice, 40 days apart", dict(price=[(at, 2 / 3), (at + 40, 2 / 3)],
                                                      volume=[heavier_at(at, 1.5), heavier_at(at + 40, 1.5)]),
             0, 2),  # 5
            ("news -20 % on volume rising 0.2 a year", dict(price=[(at, 0.8)], volume=[trend(0.2),
                                                                                      heavier_at(at, 1.3)]),
             0, 2),  # 12
            ("news -20 % on volume rising 0.6 a year", dict(price=[(at, 0.8)], volume=[trend(0.6),
                                                                                      heavier_at(at, 1.3)]),
             0, 2),  # 0
            ("news -50 %, 2x the volume for 60 days, no trade on 60 % of days",
             dict(price=[(at, 0.5)], volume=[heavier_at(at, 2.0)], thin=0.6), 0, 2),  # 1
        ]
        for what, shape, least, at_most in table:
            with self.subTest(what):
                got = self.found(shape)
                self.assertGreaterEqual(got, least)
                self.assertLessEqual(got, at_most)


if __name__ == "__main__":
    unittest.main()
