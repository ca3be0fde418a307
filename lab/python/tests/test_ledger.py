"""The variants a backtest names for the lab's trial ledger: one key for rules and days the engine trades alike,
the run's own spec and every cell of its studies among them, and a re-run that adds nothing."""

import datetime as dt
import json
import sys
import unittest
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from mivor_lab.data import datasets  # noqa: E402
from mivor_lab.engine import backtest, ledger, report, strategy  # noqa: E402
from test_research import LabHome  # noqa: E402

SPEC = {"schema": "mivor.strategy/1", "name": "breakout", "universe": {"symbols": ["AAA"]},
        "entry": {"feature": "close", "op": ">", "value": {"feature": "high_20"}},
        "filters": [{"feature": "rsi_14", "op": "<", "value": 80}, {"feature": "close", "op": ">", "value": 1}],
        "risk": {"stopAtr": 2.0}, "exit": {"maxBars": 20, "targetR": 2},
        "costs": {"commissionBps": 1, "slippageBps": 2}}
HOLDOUT = "2003-06-02"
WALK = {"enabled": True, "trainBars": 250, "testBars": 120, "minTrades": 0}


def grid(**axes):
    return {"walkForward": {**WALK, "grid": {k.replace("_", "."): v for k, v in axes.items()}}}


class Ledger(LabHome):
    def setUp(self):
        super().setUp()
        datasets.write_bars("AAA", datasets.synthetic_bars("AAA", years=4, seed=3), "synthetic")
        self.runs = 0

    def run_of(self, spec=None, plan=None, trials=None):
        self.runs += 1
        reply = backtest.run({"backtestId": f"BT-{self.runs:04d}", "spec": spec or SPEC,
                              "plan": {"mode": "research", "holdoutStart": HOLDOUT, **(plan or {})},
                              "trials": trials or {"family": "M-1", "n": 5, "sharpes": []}})
        doc = json.loads((self.home / "artifacts" / reply["backtestId"] / "results.json").read_text())
        return reply, doc

    def test_what_the_engine_trades_alike_is_one_variant(self):
        days = datasets.load_bars("AAA")["date"].tolist()
        saturday = next(d for d in days[30:] if dt.date.fromisoformat(d).weekday() == 4)
        saturday = (dt.date.fromisoformat(saturday) + dt.timedelta(days=1)).isoformat()
        monday = next(d for d in days if d > saturday)

        def spec(**change):
            out = json.loads(json.dumps(SPEC))
            for path, value in change.items():
                *head, last = path.split("__")
                node = out
                for k in head:
                    node = node[k]
                if value is None:
                    node.pop(last, None)
                else:
                    node[last] = value
            return out

        cases = [
            ("a grid value 2 against the spec's 2.0", (SPEC, grid(risk_stopAtr=[2])), (SPEC, {})),
            ("20.0 against 20", (spec(exit__maxBars=20.0), {}), (SPEC, {})),
            ("[2, 2.0] in one grid", (SPEC, grid(risk_stopAtr=[1.5, 2, 2.0])), (SPEC, grid(risk_stopAtr=[1.5, 2]))),
            ("[10, 10, 20] in one grid", (SPEC, grid(exit_maxBars=[10, 10, 20])), (SPEC, grid(exit_maxBars=[10, 20]))),
            ("financingBps 0 given", (spec(costs__financingBps=0), {}), (SPEC, {})),
            ("maxGross 1 given", (spec(risk__maxGross=1), {}), (SPEC, {})),
            ("an empty zones object", (spec(zones={}), {}), (spec(zones=None), {})),
            ("the filters in another order", (spec(filters=SPEC["filters"][::-1]), {}), (SPEC, {})),
            ("a filter listed twice", (spec(filters=SPEC["filters"][::-1] + SPEC["filters"][1:]), {}), (SPEC, {})),
            ("a start on a Saturday", (SPEC, {"start": saturday}), (SPEC, {"start": monday})),
            ("an end past the holdout", (SPEC, {"end": "2030-01-01"}), (SPEC, {"end": None})),
            ("another commission", (spec(costs__commissionBps=5), {}), (SPEC, {})),
            ("another slippage", (spec(costs__slippageBps=0), {}), (SPEC, {})),
        ]
        for what, (spec_a, plan_a), (spec_b, plan_b) in cases:
            with self.subTest(what):
                a, doc_a = self.run_of(spec_a, plan_a)
                b, doc_b = self.run_of(spec_b, plan_b)
                self.assertEqual([v["key"] for v in a["variants"]], [v["key"] for v in b["variants"]])
                # The engine's count is the ledger's: the trials before it and each variant once.
                self.assertEqual(doc_a["stats"]["nTrials"], 5 + len(a["variants"]))
                self.assertEqual(doc_a["stats"]["nTrials"], doc_b["stats"]["nTrials"])
        # And what changes a trade is another variant.
        keys = {self.run_of(s, p)[0]["variants"][0]["key"]
                for s, p in ((SPEC, {}), (spec(exit__maxBars=21), {}), (spec(filters=SPEC["filters"][:1]), {}),
                             (SPEC, {"start": monday}), (SPEC, {"mode": "final_holdout"}))}
        self.assertEqual(len(keys), 5)

    def test_the_base_and_every_cell_shown_count_and_a_pick_run_again_adds_nothing(self):
        # The spec's own stopAtr 2.0 is none of the grid's: four variants, the spec's first.
        reply, doc = self.run_of(plan=grid(risk_stopAtr=[1.5, 2.5, 3.0]))
        self.assertEqual(len(reply["variants"]), 4)
        self.assertEqual(doc["stats"]["nTrials"], 5 + 4)
        self.assertEqual(reply["variants"][0]["sharpe"], reply["trialSharpe"])
        # A sensitivity study of 3 x 2 cells and an ablation of the filters and the target: each shown variant
        # counts once, the spec's own cell among them only once.
        study = {"sensitivity": {"enabled": True, "x": {"path": "exit.maxBars", "values": [10, 20, 30]},
                                 "y": {"path": "exit.targetR", "values": [2, 3]}},
                 "ablation": {"enabled": True}}
        reply, doc = self.run_of(plan=study)
        self.assertEqual(len(reply["variants"]), 6 + 3)
        self.assertTrue(all(v["count"] == 1 and isinstance(v["sharpe"], float) for v in reply["variants"]))
        family = {"family": "M-1", "n": doc["stats"]["nTrials"], "tried": [v["key"] for v in reply["variants"]],
                  "sharpes": [v["sharpe"] for v in reply["variants"]]}
        # The best cell run as a new version tries nothing new; so does the study run again.
        cells = doc["sensitivity"]["grid"]
        best = max(((i, j) for i in range(2) for j in range(3)), key=lambda p: cells[p[0]][p[1]] or -1e9)
        pick = {**SPEC, "name": "the best cell", "exit": {"maxBars": [10, 20, 30][best[1]], "targetR": [2, 3][best[0]]}}
        _, picked = self.run_of(pick, trials=family)
        self.assertEqual(picked["stats"]["nTrials"], family["n"])
        _, again = self.run_of(plan=study, trials=family)
        self.assertEqual(again["stats"]["nTrials"], family["n"])
        self.assertEqual(again["stats"]["trialSharpeVariance"]["sharpes"], len(set(family["sharpes"])))

    def test_a_grid_of_settings_that_never_bind_is_one_trial(self):
        # 6 x 6 cells of a filter no bar reaches and a gross cap no book reaches: 36 keys that trade as one, the
        # research days' series, beside the spec's own over all its days. Two distinct trials for the expected
        # maximum, as for the variance; the ledger still counts every key.
        spec = {**SPEC, "risk": {"maxGross": 1.0}}
        plan = {"sensitivity": {"enabled": True, "metric": "sharpe",
                                "x": {"path": "filters.0.value", "values": [101, 102, 103, 104, 105, 106]},
                                "y": {"path": "risk.maxGross", "values": [5, 6, 7, 8, 9, 10]}}}
        reply, doc = self.run_of(spec, plan, {"family": "M-1", "n": 0, "sharpes": []})
        self.assertEqual(len({v["sharpe"] for v in reply["variants"]}), 2)
        self.assertEqual(doc["stats"]["nTrials"], 37)
        self.assertEqual(doc["stats"]["trialSharpeVariance"]["trials"], 2)
        self.assertIn("35 of the 37 trials trade as another trial does (the same Sharpe ratio) and count with it as "
                      "one: the deflated Sharpe ratio is taken over 2 distinct trials.", doc["warnings"])
        rets = backtest.tested_returns(np.array([p["equity"] for p in doc["equity"]]))
        self.assertAlmostEqual(doc["stats"]["deflatedSharpe"],
                               report.deflated_sharpe(rets, 2, [v["sharpe"] for v in reply["variants"][:2]]), places=9)

    def test_noise_picked_from_a_sensitivity_grid_fails_where_a_sound_rule_passes(self):
        # A mission: a 6 x 6 sensitivity study of a breakout, then its best cell run as a new version for
        # validation, its family the study's. On random walks (the seeds whose best cell looks best) the pick
        # fails; on a symbol that drifts up, which the breakout rides, it passes.
        xs, ys = [5, 10, 15, 20, 25, 30], [1.0, 1.5, 2.0, 2.5, 3.0, 3.5]
        rule = {"schema": "mivor.strategy/1", "name": "breakout", "universe": {"symbols": ["NOI"]},
                "entry": {"feature": "close", "op": ">", "value": {"feature": "high_20"}},
                "exit": {"maxBars": 10, "targetR": None}}
        study = {"holdoutStart": "2030-01-01", "sensitivity": {
            "enabled": True, "metric": "sharpe", "x": {"path": "exit.maxBars", "values": xs},
            "y": {"path": "risk.stopAtr", "values": ys}}}

        def mission(seed, drift):
            datasets.write_bars("NOI", datasets.synthetic_bars("NOI", years=6, seed=seed, drift=drift, vol=0.012),
                                "synthetic")
            reply, doc = self.run_of(rule, study, {"family": "M-1", "n": 0, "sharpes": []})
            cells = doc["sensitivity"]["grid"]
            i, j = max(((i, j) for i in range(6) for j in range(6)), key=lambda p: cells[p[0]][p[1]] or -1e9)
            pick = {**rule, "name": "the best cell", "exit": {"maxBars": xs[j], "targetR": None},
                    "risk": {"stopAtr": ys[i]}}
            family = {"family": "M-1", "n": doc["stats"]["nTrials"], "tried": [v["key"] for v in reply["variants"]],
                      "sharpes": [v["sharpe"] for v in reply["variants"] if v["sharpe"] is not None]}
            _, picked = self.run_of(pick, {"mode": "validation", "holdoutStart": "2030-01-01"}, family)
            self.assertEqual((picked["stats"]["nTrials"], picked["stats"]["trialSharpeVariance"]["from"]),
                             (36, "measured"))
            return cells[i][j], picked["stats"]["deflatedSharpe"]

        for seed in (5, 6, 9):
            with self.subTest(noise=seed):
                sharpe, deflated = mission(seed, 0.0)
                self.assertGreater(sharpe, 0.45)
                self.assertLess(deflated, 0.95)
        sharpe, deflated = mission(3, 0.0012)
        self.assertGreaterEqual(deflated, 0.95)

    def test_past_the_keyed_limit_the_studies_variants_are_one_digest(self):
        spec = strategy.validate(SPEC)["normalized"]
        shown = ledger.Shown()
        shown.add(spec, "2001-01-02", "2003-12-31", 0.4)
        cells = [{**spec, "exit": {"maxBars": 1 + i % 500, "targetR": 5.0 + i // 500}} for i in range(10_001)]
        for v in cells:
            shown.add(v, "2001-01-02", "2003-12-31", 0.1)
        entries = shown.entries()
        self.assertEqual([e["count"] for e in entries], [1, 10_001])
        again = ledger.Shown()
        again.add(spec, "2001-01-02", "2003-12-31", 0.4)
        for v in reversed(cells):
            again.add(v, "2001-01-02", "2003-12-31", 0.1)
        self.assertEqual(again.entries(), entries)
        self.assertEqual(again.new([e["key"] for e in entries]), (0, []))
        n, sharpes = again.new([entries[0]["key"]])
        self.assertEqual((n, len(sharpes)), (10_001, 10_001))


if __name__ == "__main__":
    unittest.main()
